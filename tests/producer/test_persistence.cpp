// The engine's persistence and file access over the simulated producers' own ports: feature bags of
// every module stored, written as text and loaded into a freshly reset producer; device files read
// and written byte for byte through FileProtocolAdapter in several chunk sizes.
#include <GenApi/GenApi.h>

#include <memory>
#include <sstream>

#include "Fixture.h"
#include "GenTLPort.h"

namespace {

using namespace GenApi;

// Keeps a node map together with the port it reads and writes through. Members are destroyed in
// reverse order, so the map goes before its port; swapping the two would leave the map with a
// dangling port for a moment.
struct ModuleMap {
  std::unique_ptr<GenTLPort> port;
  CNodeMapRef map;
  INodeMap *operator->() { return map._Ptr; }
  // The cast gives nullptr when the node does not implement T. The tests dereference the result
  // directly, so the name must exist in that module and have the requested interface.
  template <class T>
  T *node(const char *name) {
    return dynamic_cast<T *>(map._GetNode(name));
  }
};

class PersistenceTest : public ProducerTest {
 protected:
  // ASSERT_* needs a function returning void, so handles and maps come back through the
  // references. A failed assertion leaves this helper but not the calling test.
  void open(Opened &o, ModuleMap &card, ModuleMap &camera) {
    o = openAll(false);
    // The port must exist before loadModuleMap connects the map to it. The card's map works on the
    // interface handle, the camera's on the remote device handle.
    card.port.reset(new GenTLPort(*c, o.itf));
    camera.port.reset(new GenTLPort(*c, o.remote));
    ASSERT_TRUE(loadModuleMap(*c, o.itf, *card.port, card.map));
    ASSERT_TRUE(loadModuleMap(*c, o.remote, *camera.port, camera.map));
  }
  // Children are closed before their parents: device, interface, system. The maps still point at
  // ports on these handles, so no node may be used afterwards.
  void close(Opened &o) {
    EXPECT_EQ(c->DevClose(o.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(c->IFClose(o.itf), GC_ERR_SUCCESS);
    EXPECT_EQ(c->TLClose(o.tl), GC_ERR_SUCCESS);
  }
  static std::string text(INodeMap *map, int64_t *count = nullptr) {
    CFeatureBag bag;
    // StoreToBag returns how many features it stored, changed or not: the test below writes six
    // camera features but expects at least 13.
    const int64_t n = bag.StoreToBag(map);
    if (count) *count = n;
    std::ostringstream s;
    s << bag;
    return s.str();
  }
  static void load(INodeMap *map, const std::string &text) {
    std::istringstream in(text);
    CFeatureBag bag;
    in >> bag;
    gcstring_vector errors;
    // With verification on, values are read back after loading. Failures are collected in the
    // vector, whose first message explains a failed check; the vector may be empty, hence the
    // guard.
    EXPECT_TRUE(bag.LoadFromBag(map, true, &errors)) << (errors.empty() ? "" : errors[0]);
  }
  // Fetches the file straight from the simulator, so the adapter's results are compared with a
  // copy that did not pass through it. The first call, with a null buffer, asks for the size.
  std::vector<uint8_t> deviceFile(uint32_t target, const char *name) {
    size_t n = 0;
    EXPECT_EQ(c->SimGetDeviceFile(target, name, nullptr, &n), GC_ERR_SUCCESS);
    std::vector<uint8_t> b(n);
    // An empty vector may return a null data pointer, which would turn the second call into
    // another size query.
    if (n) {
      EXPECT_EQ(c->SimGetDeviceFile(target, name, b.data(), &n), GC_ERR_SUCCESS);
    }
    b.resize(n);
    return b;
  }
};

TEST_P(PersistenceTest, ChangedFeaturesReachAFreshlyResetProducer) {
  Opened o;
  ModuleMap card, camera;
  open(o, card, camera);
  card.node<IInteger>("CardUserValue")->SetValue(4242);
  card.node<IInteger>("CardLineDebounce")->SetValue(250);
  card.node<IFloat>("CardGain")->SetValue(6.25);
  card.node<IEnumeration>("CardTriggerMode")->FromString("On");
  card.node<IBoolean>("CardLedEnable")->SetValue(true);
  card.node<IString>("CardUserName")->SetValue("left grabber");
  camera.node<IInteger>("Width")->SetValue(1024);
  camera.node<IInteger>("OffsetX")->SetValue(64);
  camera.node<IEnumeration>("PixelFormat")->FromString("BayerRG12");
  camera.node<IFloat>("ExposureTime")->SetValue(1234.5);
  camera.node<IEnumeration>("TestPattern")->FromString("GreyDiagonalRamp");
  // The tab and the # check that a string survives the text form even with characters that a
  // line-based, tab-separated format could trip over.
  camera.node<IString>("DeviceUserID")->SetValue("cam #7\twith tab");
  int64_t cardCount = 0, cameraCount = 0;
  const std::string cardText = text(card.operator->(), &cardCount);
  const std::string cameraText = text(camera.operator->(), &cameraCount);
  EXPECT_EQ(cardCount, 6);
  EXPECT_GE(cameraCount, 13);
  close(o);

  // The producer starts over after the reset and needs GCInitLib again before anything is opened.
  // Fresh ModuleMaps follow, because the old ports belong to closed handles.
  ASSERT_EQ(c->SimReset(), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
  ModuleMap card2, camera2;
  open(o, card2, camera2);
  // Proves that the reset undid the changes; without this the comparisons below could pass even if
  // load() did nothing.
  EXPECT_NE(text(card2.operator->()), cardText);
  load(card2.operator->(), cardText);
  load(camera2.operator->(), cameraText);
  EXPECT_EQ(text(card2.operator->()), cardText);
  EXPECT_EQ(text(camera2.operator->()), cameraText);
  // The registers of the producer hold the values, not only the engine's caches.
  EXPECT_EQ(remoteReg("Width"), 1024u);
  EXPECT_EQ(remoteReg("OffsetX"), 64u);
  // The bag carries the entry name "BayerRG12"; the register must end up with that entry's numeric
  // value.
  EXPECT_EQ(remoteReg("PixelFormat"), 0x01100011u);
  const uint32_t itf = SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0);
  EXPECT_EQ(c->SimGetRegister64(itf, c->SimGetFeatureAddress(itf, "CardUserValue"), 4), 4242u);
  close(o);
}

// Chunk sizes for reading and writing: the library's own, odd ones, one byte, one whole buffer.
const int64_t kChunks[] = {2112, 777, 1, 4096, 5000};

TEST_P(PersistenceTest, DeviceFilesReadAndWrittenByteForByte) {
  Opened o;
  ModuleMap card, camera;
  open(o, card, camera);
  struct Side {
    ModuleMap *map;
    uint32_t target;
  } sides[] = {{&card, SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0)}, {&camera, SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0)}};
  for (Side &side : sides) {
    SCOPED_TRACE(side.target);
    FileProtocolAdapter fa;
    ASSERT_TRUE(fa.attach(side.map->map._Ptr));
    // The chunk size 5000 exceeds this buffer, so one read call has to be split into several
    // device transfers, while 4096 just fits.
    EXPECT_EQ(fa.getBufSize("DeviceLog", std::ios::in), 4096);

    const std::vector<uint8_t> log = deviceFile(side.target, "DeviceLog");
    ASSERT_EQ(log.size(), 5000u);
    for (int64_t chunk : kChunks) {
      SCOPED_TRACE(chunk);
      ASSERT_TRUE(fa.openFile("DeviceLog", std::ios::in));
      EXPECT_EQ(side.map->node<IInteger>("FileSize")->GetValue(), 5000);
      // Ten spare bytes filled with 'x' show whether a read runs past the end of the file.
      std::vector<char> got(log.size() + 10, 'x');
      int64_t at = 0;
      // Chunk 2112 gives reads of 2112, 2112 and 776 bytes; chunk 777 gives six full reads and one
      // of 338.
      while (at < 5000) {
        const int64_t n = std::min<int64_t>(chunk, 5000 - at);
        ASSERT_EQ(fa.read(got.data() + at, at, n, "DeviceLog"), n);
        at += n;
      }
      EXPECT_EQ(fa.read(got.data() + at, at, 0, "DeviceLog"), 0);
      // Past the end the device has nothing more.
      EXPECT_EQ(fa.read(got.data() + at, at, 10, "DeviceLog"), 0);
      EXPECT_TRUE(fa.closeFile("DeviceLog"));
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 5000), log);
      EXPECT_EQ(got[5000], 'x');
    }
    // A read-only file does not open for writing; an unknown name does not open at all.
    EXPECT_FALSE(fa.openFile("DeviceLog", std::ios::out | std::ios::trunc));
    EXPECT_FALSE(fa.openFile("NoSuchFile", std::ios::in));
    EXPECT_FALSE(fa.openFile(nullptr, std::ios::in));

    // The sizes lie around the 4096-byte buffer: empty, one byte, exactly full, one over, and
    // 5001, which chunk 2112 splits into 2112, 2112 and 777.
    for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(4097), size_t(5001)}) {
      for (int64_t chunk : {int64_t(2112), int64_t(999)}) {
        SCOPED_TRACE(std::to_string(size) + " bytes in chunks of " + std::to_string(chunk));
        std::vector<char> data(size);
        // Size and chunk shift the pattern, so data left from the previous pass does not match:
        // for one byte the value is 65 with chunk 2112 and 232 with chunk 999.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + size + chunk) & 0xFF);
        ASSERT_TRUE(fa.openFile("UserData", std::ios::out | std::ios::trunc));
        for (int64_t at = 0; at < static_cast<int64_t>(size); at += chunk) {
          const int64_t n = std::min<int64_t>(chunk, static_cast<int64_t>(size) - at);
          ASSERT_EQ(fa.write(data.data() + at, at, n, "UserData"), n);
        }
        EXPECT_EQ(fa.write(data.data(), static_cast<int64_t>(size), 0, "UserData"), 0);
        EXPECT_TRUE(fa.closeFile("UserData"));
        EXPECT_EQ(deviceFile(side.target, "UserData"), std::vector<uint8_t>(data.begin(), data.end()));

        ASSERT_TRUE(fa.openFile("UserData", std::ios::in));
        EXPECT_EQ(side.map->node<IInteger>("FileSize")->GetValue(), static_cast<int64_t>(size));
        // The extra byte keeps the vector non-empty for size 0; it is dropped again before the
        // comparison.
        std::vector<char> back(size + 1, 'y');
        EXPECT_EQ(fa.read(back.data(), 0, static_cast<std::streamsize>(size), "UserData"),
                  static_cast<std::streamsize>(size));
        EXPECT_TRUE(fa.closeFile("UserData"));
        back.resize(size);
        EXPECT_EQ(back, data);
      }
    }
    // A closed file is neither read nor written.
    char b[8];
    EXPECT_EQ(fa.read(b, 0, 8, "UserData"), 0);
    EXPECT_EQ(fa.write(b, 0, 8, "UserData"), 0);
    EXPECT_FALSE(fa.closeFile("UserData"));
  }
  close(o);
}

TEST_P(PersistenceTest, FileAccessFailures) {
  Opened o;
  ModuleMap card, camera;
  open(o, card, camera);
  FileProtocolAdapter fa;
  EXPECT_FALSE(fa.openFile("UserData", std::ios::in));  // not attached
  EXPECT_FALSE(fa.attach(nullptr));
  // The system module offers no file access.
  GenTLPort systemPort(*c, o.tl);
  ModuleMap system;
  ASSERT_TRUE(loadModuleMap(*c, o.tl, systemPort, system.map));
  EXPECT_FALSE(fa.attach(system.map._Ptr));
  EXPECT_FALSE(fa.openFile("UserData", std::ios::in));

  // A port failure in the middle of a transfer reaches the caller unchanged.
  ASSERT_TRUE(fa.attach(camera.map._Ptr));
  ASSERT_TRUE(fa.openFile("UserData", std::ios::out | std::ios::trunc));
  const uint32_t remote = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
  // The fault sits on the data buffer's register, so it strikes during the transfer. It fires
  // once: the same write succeeds below without the fault being cleared, and the file is still
  // open.
  ASSERT_EQ(c->SimSetPortWriteFault(remote, c->SimGetFeatureAddress(remote, "FileAccessBuffer"), GC_ERR_IO, 1),
            GC_ERR_SUCCESS);
  std::vector<char> data(3000, 'a');
  EXPECT_THROW(fa.write(data.data(), 0, 3000, "UserData"), std::runtime_error);
  EXPECT_EQ(fa.write(data.data(), 0, 3000, "UserData"), 3000);
  EXPECT_TRUE(fa.closeFile("UserData"));
  close(o);
}

QZ_ALL_PRODUCERS(PersistenceTest);

}  // namespace

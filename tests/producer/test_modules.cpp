// Modules of the simulated producers through the GenTL interface: loading,
// enumeration, information commands, handle and argument checks.
#include <functional>

#include "Fixture.h"

namespace {

// Derives the expected type number from the file name: "QzFGProducerCML.cti" gives 4, and a name
// with none of the three tags gives 16.
uint32_t expectedType(const std::string &file) {
  if (file.find("GEV") != std::string::npos) return 1;
  if (file.find("CML") != std::string::npos) return 4;
  if (file.find("CXP") != std::string::npos) return 8;
  return 16;
}

using ModuleTest = ProducerTest;

TEST_P(ModuleTest, ExportsTheWholeTableAndNamesItsOwnType) {
  EXPECT_EQ(c->missing, 0);
  EXPECT_EQ(c->SimGetProducerType(), expectedType(GetParam()));
  char text[256];
  // The size goes in as the capacity and comes back as the length used, terminator included. It
  // has to be set again before each call.
  size_t n = sizeof text;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(c->GCGetInfo(TL_INFO_NAME, &type, text, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_STRING);
  EXPECT_EQ(std::string(text), GetParam());
  EXPECT_EQ(n, GetParam().size() + 1);
  n = sizeof text;
  ASSERT_EQ(c->GCGetInfo(TL_INFO_TLTYPE, &type, text, &n), GC_ERR_SUCCESS);
  // The reported type text is not always the tag in the file name: a CML producer calls itself
  // "CL", and type 16 answers "Custom".
  const char *tl = expectedType(GetParam()) == 1 ? "GEV" : expectedType(GetParam()) == 4 ? "CL"
                   : expectedType(GetParam()) == 8 ? "CXP" : "Custom";
  EXPECT_STREQ(text, tl);
  uint32_t major = 0;
  n = sizeof major;
  ASSERT_EQ(c->GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &type, &major, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(major, 1u);
}

// Walks the whole tree of two cards, two cameras per card and two streams per camera, leaving
// every handle open. The handle count at the end then shows whether each open made exactly the
// handles it should.
TEST_P(ModuleTest, EnumeratesAndOpensEveryModule) {
  // Must come before TLOpen, as the topology cannot be changed while the system is open.
  ASSERT_EQ(c->SimSetTopology(2, 2, 2), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(c->TLOpen(&tl), GC_ERR_SUCCESS);
  ASSERT_EQ(c->TLUpdateInterfaceList(tl, nullptr, 1000), GC_ERR_SUCCESS);
  uint32_t nIf = 0;
  ASSERT_EQ(c->TLGetNumInterfaces(tl, &nIf), GC_ERR_SUCCESS);
  ASSERT_EQ(nIf, 2u);
  const bool gev = expectedType(GetParam()) == 1;
  for (uint32_t i = 0; i < nIf; ++i) {
    const std::string ifId = interfaceId(tl, i);
    char text[64];
    size_t n = sizeof text;
    INFO_DATATYPE type = 0;
    for (INTERFACE_INFO_CMD cmd :
         {INTERFACE_INFO_DISPLAYNAME, INTERFACE_INFO_SERIAL_NUMBER, INTERFACE_INFO_MODEL_NAME, INTERFACE_INFO_VERSION,
          INTERFACE_INFO_MANUFACTURER, INTERFACE_INFO_USER_DEFINED_NAME}) {
      n = sizeof text;
      ASSERT_EQ(c->TLGetInterfaceInfo(tl, ifId.c_str(), cmd, &type, text, &n), GC_ERR_SUCCESS) << cmd;
      EXPECT_EQ(type, INFO_DATATYPE_STRING);
      EXPECT_GT(strlen(text), 0u) << cmd;
      // The returned size counts the terminator, so a five-letter text reports 6.
      EXPECT_EQ(n, strlen(text) + 1);
    }
    uint32_t pcie[3];
    for (int k = 0; k < 3; ++k) {
      n = sizeof pcie[k];
      // Adding k relies on the three PCIe commands having consecutive numbers, starting with the
      // bus.
      ASSERT_EQ(c->TLGetInterfaceInfo(tl, ifId.c_str(), INTERFACE_INFO_PCIE_BUS + k, &type, &pcie[k], &n),
                GC_ERR_SUCCESS);
      EXPECT_EQ(type, INFO_DATATYPE_UINT32);
    }
    // Bus numbers follow the card index: card 0 is on bus 3 and card 1 on bus 4.
    EXPECT_EQ(pcie[0], 3 + i);

    IF_HANDLE itf = nullptr;
    ASSERT_EQ(c->TLOpenInterface(tl, ifId.c_str(), &itf), GC_ERR_SUCCESS);
    char pv[64], dv[64];
    ASSERT_EQ(c->IFGetVersionString(itf, pv, sizeof pv, dv, sizeof dv), GC_ERR_SUCCESS);
    EXPECT_GT(strlen(pv), 0u);
    EXPECT_GT(strlen(dv), 0u);
    TL_HANDLE parentTl = nullptr;
    ASSERT_EQ(c->IFGetParentTL(itf, &parentTl), GC_ERR_SUCCESS);
    EXPECT_EQ(parentTl, tl);
    ASSERT_EQ(c->IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
    uint32_t nDev = 0;
    ASSERT_EQ(c->IFGetNumDevices(itf, &nDev), GC_ERR_SUCCESS);
    ASSERT_EQ(nDev, 2u);
    for (uint32_t d = 0; d < nDev; ++d) {
      const std::string devId = deviceId(itf, d);
      for (DEVICE_INFO_CMD cmd : {DEVICE_INFO_VENDOR, DEVICE_INFO_MODEL, DEVICE_INFO_USER_DEFINED_NAME,
                                  DEVICE_INFO_SERIAL_NUMBER, DEVICE_INFO_VERSION}) {
        n = sizeof text;
        ASSERT_EQ(c->IFGetDeviceInfo(itf, devId.c_str(), cmd, &type, text, &n), GC_ERR_SUCCESS) << cmd;
        EXPECT_GT(strlen(text), 0u);
      }
      // Runs through the whole range of GEV commands by number, so a command added between these
      // two ends is tested without further change.
      for (DEVICE_INFO_CMD cmd = DEVICE_INFO_GEV_SUPPORT_IP_CONFIG; cmd <= DEVICE_INFO_GEV_DEVICE_PORT; ++cmd) {
        // Cleared to all eight bytes because most answers fill only four. The comparison with zero
        // below then works for both widths.
        uint64_t v = 0;
        n = sizeof v;
        const GC_ERROR rc = c->IFGetDeviceInfo(itf, devId.c_str(), cmd, &type, &v, &n);
        // Producers of the other types must refuse these commands rather than answer with an empty
        // value.
        if (!gev) {
          EXPECT_EQ(rc, GC_ERR_NOT_IMPLEMENTED) << cmd;
          continue;
        }
        ASSERT_EQ(rc, GC_ERR_SUCCESS) << cmd;
        // A MAC address has 48 bits and needs the 64-bit type; the other answers are 32 bits wide.
        EXPECT_EQ(type, cmd == DEVICE_INFO_GEV_MAC_ADDRESS ? INFO_DATATYPE_UINT64 : INFO_DATATYPE_UINT32);
        EXPECT_EQ(n, cmd == DEVICE_INFO_GEV_MAC_ADDRESS ? 8u : 4u);
        EXPECT_NE(v, 0u) << cmd;
      }
      DEV_HANDLE dev = nullptr;
      ASSERT_EQ(c->IFOpenDevice(itf, devId.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
      int32_t status = 0;
      n = sizeof status;
      ASSERT_EQ(c->DevGetInfo(dev, DEVICE_INFO_ACCESS_STATUS, &type, &status, &n), GC_ERR_SUCCESS);
      // The status is read through the device handle itself, so it must show the control access
      // just granted.
      EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
      IF_HANDLE parentIf = nullptr;
      ASSERT_EQ(c->DevGetParentIF(dev, &parentIf), GC_ERR_SUCCESS);
      EXPECT_EQ(parentIf, itf);
      PORT_HANDLE remote = nullptr;
      ASSERT_EQ(c->DevGetPort(dev, &remote), GC_ERR_SUCCESS);
      EXPECT_NE(remote, nullptr);
      // The remote port is a handle of its own, which is why each camera counts twice in the total
      // below.
      EXPECT_NE(remote, dev);
      uint32_t nDs = 0;
      ASSERT_EQ(c->DevGetNumDataStreams(dev, &nDs), GC_ERR_SUCCESS);
      ASSERT_EQ(nDs, 2u);
      for (uint32_t s = 0; s < nDs; ++s) {
        char sid[64];
        n = sizeof sid;
        ASSERT_EQ(c->DevGetDataStreamID(dev, s, sid, &n), GC_ERR_SUCCESS);
        DS_HANDLE ds = nullptr;
        ASSERT_EQ(c->DevOpenDataStream(dev, sid, &ds), GC_ERR_SUCCESS);
        DEV_HANDLE parentDev = nullptr;
        ASSERT_EQ(c->DSGetParentDev(ds, &parentDev), GC_ERR_SUCCESS);
        EXPECT_EQ(parentDev, dev);
      }
      n = sizeof text;
      // With two streams the valid indexes are 0 and 1, so nDs is the first one out of range.
      EXPECT_EQ(c->DevGetDataStreamID(dev, nDs, text, &n), GC_ERR_INVALID_INDEX);
    }
  }
  // system + 2 cards + 4 cameras (device + remote port) + 8 streams
  EXPECT_EQ(c->SimGetLiveHandleCount(), 1u + 2 + 4 * 2 + 8);
  // Nothing was closed one by one, so this single call has to release all 19 handles.
  ASSERT_EQ(c->TLClose(tl), GC_ERR_SUCCESS);
  EXPECT_EQ(c->SimGetLiveHandleCount(), 0u);
}

// Every handle that is null, never issued, closed, or of another module kind
// is answered with GC_ERR_INVALID_HANDLE.
TEST_P(ModuleTest, DeadOrForeignHandlesGetInvalidHandle) {
  // Opens one module of each kind and then closes them from the stream upwards. After each close
  // the handles that died with it are tried again; `o` still holds their old values.
  Opened o = openAll();
  std::vector<uint8_t> mem(1 << 20);
  BUFFER_HANDLE buf = nullptr;
  ASSERT_EQ(c->DSAnnounceBuffer(o.ds, mem.data(), mem.size(), nullptr, &buf), GC_ERR_SUCCESS);
  // Events are registered on the stream and on the device so that each can be tried after its
  // owner has been closed.
  EVENT_HANDLE dsEv = nullptr, devEv = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &dsEv), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(o.dev, EVENT_REMOTE_DEVICE, &devEv), GC_ERR_SUCCESS);
  // A value no call has returned. The producer has to recognise it as unknown without reading from
  // that address.
  void *bogus = reinterpret_cast<void *>(0x1234);

  struct Case {
    const char *what;
    // Wrapped in a function object so that the call runs inside run(), after the handles have
    // reached the state under test.
    std::function<GC_ERROR()> call;
  };
  auto run = [&](const std::vector<Case> &cases) {
    // EXPECT lets the remaining cases run after a failure, and the text names the one that failed.
    for (const auto &k : cases) EXPECT_EQ(k.call(), GC_ERR_INVALID_HANDLE) << k.what;
  };
  uint32_t u32 = 0;
  // Shared by the lambdas through references. The calls may change it, so each lambda that uses it
  // sets it first.
  size_t sz = 8;
  char text[64];
  uint8_t data[96];
  INFO_DATATYPE type;
  // Null, unknown and wrong-kind handles.
  run({{"TLGetNumInterfaces(null)", [&] { return c->TLGetNumInterfaces(nullptr, &u32); }},
       {"IFGetNumDevices(bogus)", [&] { return c->IFGetNumDevices(bogus, &u32); }},
       {"IFGetNumDevices(device)", [&] { return c->IFGetNumDevices(o.dev, &u32); }},
       {"DevGetPort(interface)", [&] {
          PORT_HANDLE p;
          return c->DevGetPort(o.itf, &p);
        }},
       {"DSQueueBuffer(device, buf)", [&] { return c->DSQueueBuffer(o.dev, buf); }},
       {"DSQueueBuffer(ds, ds)", [&] { return c->DSQueueBuffer(o.ds, o.ds); }},
       {"DSGetBufferPartInfo(ds, ds)", [&] {
          // Size, command and pointers are all valid, so the handle is the only reason left for a
          // refusal.
          sz = 8;
          return c->DSGetBufferPartInfo(o.ds, o.ds, 0, BUFFER_PART_INFO_BASE, &type, data, &sz);
        }},
       {"GCReadPort(null)", [&] {
          sz = 4;
          return c->GCReadPort(nullptr, 0x1000, data, &sz);
        }},
       {"GCReadPort(event)", [&] {
          sz = 4;
          return c->GCReadPort(dsEv, 0x1000, data, &sz);
        }},
       {"EventGetData(stream)", [&] {
          sz = 16;
          return c->EventGetData(o.ds, data, &sz, 0);
        }},
       {"EventKill(null)", [&] { return c->EventKill(nullptr); }},
       {"GCRegisterEvent(bogus)", [&] {
          EVENT_HANDLE e;
          return c->GCRegisterEvent(bogus, EVENT_NEW_BUFFER, &e);
        }}});

  // A closed stream takes its buffers and its event with it.
  ASSERT_EQ(c->DSClose(o.ds), GC_ERR_SUCCESS);
  run({{"DSClose twice", [&] { return c->DSClose(o.ds); }},
       {"DSGetInfo", [&] {
          sz = 8;
          return c->DSGetInfo(o.ds, STREAM_INFO_PAYLOAD_SIZE, &type, data, &sz);
        }},
       {"DSGetBufferInfo", [&] {
          sz = 8;
          return c->DSGetBufferInfo(o.ds, buf, BUFFER_INFO_BASE, &type, data, &sz);
        }},
       {"DSRevokeBuffer", [&] { return c->DSRevokeBuffer(o.ds, buf, nullptr, nullptr); }},
       {"EventGetData(ds event)", [&] {
          sz = 16;
          // The event handle is passed directly, which shows that it died with its stream. The
          // zero timeout keeps the test from waiting if the handle were accepted.
          return c->EventGetData(dsEv, data, &sz, 0);
        }}});

  // A closed device takes its remote port and its event with it.
  ASSERT_EQ(c->DevClose(o.dev), GC_ERR_SUCCESS);
  run({{"DevClose twice", [&] { return c->DevClose(o.dev); }},
       {"DevGetNumDataStreams", [&] { return c->DevGetNumDataStreams(o.dev, &u32); }},
       {"GCReadPort(remote)", [&] {
          sz = 4;
          // The remote port was not closed by itself; closing the device must have ended it.
          return c->GCReadPort(o.remote, 0x1000, data, &sz);
        }},
       {"GCGetNumPortURLs(remote)", [&] { return c->GCGetNumPortURLs(o.remote, &u32); }},
       {"EventGetData(device event)", [&] {
          sz = 96;
          return c->EventGetData(devEv, data, &sz, 0);
        }},
       {"GCUnregisterEvent(device)", [&] { return c->GCUnregisterEvent(o.dev, EVENT_REMOTE_DEVICE); }}});

  ASSERT_EQ(c->IFClose(o.itf), GC_ERR_SUCCESS);
  run({{"IFGetDeviceID", [&] {
         sz = sizeof text;
         return c->IFGetDeviceID(o.itf, 0, text, &sz);
       }}});
  ASSERT_EQ(c->TLClose(o.tl), GC_ERR_SUCCESS);
  run({{"TLGetNumInterfaces(closed)", [&] { return c->TLGetNumInterfaces(o.tl, &u32); }}});
  // Zero also shows that none of the refused calls left a new handle behind.
  EXPECT_EQ(c->SimGetLiveHandleCount(), 0u);
}

// Sends short buffers, null pointers, unknown names and bad addresses to calls whose handles are
// valid, so the answer comes from the argument checks.
TEST_P(ModuleTest, ChecksSizesAndPointers) {
  Opened o = openAll(false);
  char small[4];
  size_t n = sizeof small;
  // Too small: the needed size including the terminator.
  EXPECT_EQ(c->TLGetInterfaceID(o.tl, 0, small, &n), GC_ERR_BUFFER_TOO_SMALL);
  // The size is written back even though the call fails. An ID such as "CML_Card0" has 9
  // characters and needs 10 bytes.
  EXPECT_EQ(n, o.ifId.size() + 1);
  n = 0;
  // A null buffer asks only for the size, so it succeeds whatever capacity was passed in.
  EXPECT_EQ(c->TLGetInterfaceID(o.tl, 0, nullptr, &n), GC_ERR_SUCCESS);  // size query
  EXPECT_EQ(n, o.ifId.size() + 1);
  EXPECT_EQ(c->TLGetInterfaceID(o.tl, 0, small, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->TLGetInterfaceID(o.tl, 9, small, &n), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(c->TLGetNumInterfaces(o.tl, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->IFGetNumDevices(o.itf, nullptr), GC_ERR_INVALID_PARAMETER);
  INFO_DATATYPE type;
  uint32_t u = 0;
  // Two bytes cannot hold the 32-bit bus number, and the call must report that 4 are needed.
  n = 2;
  EXPECT_EQ(c->TLGetInterfaceInfo(o.tl, o.ifId.c_str(), INTERFACE_INFO_PCIE_BUS, &type, &u, &n),
            GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(c->TLGetInterfaceInfo(o.tl, o.ifId.c_str(), INTERFACE_INFO_PCIE_BUS, &type, &u, nullptr),
            GC_ERR_INVALID_PARAMETER);
  n = sizeof u;
  // The size is right again here, so the unknown card name is the only error.
  EXPECT_EQ(c->TLGetInterfaceInfo(o.tl, "NoSuchCard", INTERFACE_INFO_PCIE_BUS, &type, &u, &n), GC_ERR_INVALID_ID);
  EXPECT_EQ(c->TLGetInterfaceInfo(o.tl, o.ifId.c_str(), 4711, &type, &u, &n), GC_ERR_NOT_IMPLEMENTED);
  uint8_t reg[8];
  n = 4;
  EXPECT_EQ(c->GCReadPort(o.remote, 0x1000, nullptr, &n), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->GCReadPort(o.remote, 0x1000, reg, nullptr), GC_ERR_INVALID_PARAMETER);
  n = 4;
  EXPECT_EQ(c->GCReadPort(o.remote, 0xFFFFFFF0ULL, reg, &n), GC_ERR_INVALID_ADDRESS);
  n = 8;
  // The start is 2^64 - 4, so adding 8 gives 4 in 64-bit arithmetic. A range check that looked
  // only at this sum would take the read for a valid one.
  EXPECT_EQ(c->GCReadPort(o.remote, UINT64_MAX - 3, reg, &n), GC_ERR_INVALID_ADDRESS);  // wraps
  char pv[64], dv[64];
  EXPECT_EQ(c->IFGetVersionString(o.itf, nullptr, 64, dv, 64), GC_ERR_INVALID_PARAMETER);
  // A size of 0 leaves no room even for the terminator, so it is an error and not a cut text.
  EXPECT_EQ(c->IFGetVersionString(o.itf, pv, 0, dv, 64), GC_ERR_INVALID_PARAMETER);
  // A short buffer holds a cut, terminated text.
  ASSERT_EQ(c->SimSetVersionStrings("1234567890", "abcdefghij"), GC_ERR_SUCCESS);
  // Five bytes hold four characters and the terminator. Unlike the ID and information calls above,
  // this one cuts the text and still reports success.
  ASSERT_EQ(c->IFGetVersionString(o.itf, pv, 5, dv, 64), GC_ERR_SUCCESS);
  EXPECT_STREQ(pv, "1234");
  EXPECT_STREQ(dv, "abcdefghij");
}

// Follows the library through reset, start, stop and restart, and checks at each stage which error
// a call gives. The order matters, as every step builds on the state left by the one before.
TEST_P(ModuleTest, LibraryAndSystemLifecycle) {
  ASSERT_EQ(c->SimReset(), GC_ERR_SUCCESS);  // not initialised now
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(c->TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(c->GCInitLib(), GC_ERR_RESOURCE_IN_USE);
  ASSERT_EQ(c->TLOpen(&tl), GC_ERR_SUCCESS);
  TL_HANDLE tl2 = nullptr;
  // Only one system handle can exist at a time.
  EXPECT_EQ(c->TLOpen(&tl2), GC_ERR_RESOURCE_IN_USE);
  // The system is already open here as well, so the null pointer must be checked before the in-use
  // state.
  EXPECT_EQ(c->TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->SimSetTopology(3, 1, 1), GC_ERR_RESOURCE_IN_USE);
  // The system is still open; closing the library has to succeed and take it along.
  ASSERT_EQ(c->GCCloseLib(), GC_ERR_SUCCESS);
  uint32_t n = 0;
  // The same old handle gives two different errors: without the library the missing start is
  // reported first, and after a restart the handle itself is refused.
  EXPECT_EQ(c->TLGetNumInterfaces(tl, &n), GC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(c->TLGetNumInterfaces(tl, &n), GC_ERR_INVALID_HANDLE);  // closed with the library
  // The last error is kept per thread.
  GC_ERROR last = 0;
  char text[256];
  size_t sz = sizeof text;
  // Has to follow the refused call directly and on the same thread, since a later error would
  // replace the one checked here.
  ASSERT_EQ(c->GCGetLastError(&last, text, &sz), GC_ERR_SUCCESS);
  EXPECT_EQ(last, GC_ERR_INVALID_HANDLE);
  EXPECT_NE(std::string(text).find("TLGetNumInterfaces"), std::string::npos);
}

// A late camera or card must stay hidden until its list is updated, then appear and be reported as
// a change.
TEST_P(ModuleTest, LateCardsAndCamerasAppearAtTheNextUpdate) {
  Opened o = openAll(false);
  ASSERT_EQ(c->SimAddDeviceOnNextUpdate(0), GC_ERR_SUCCESS);
  uint32_t n = 0;
  // Still the two cameras found earlier, although the third is already announced to the simulator.
  ASSERT_EQ(c->IFGetNumDevices(o.itf, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 2u);
  // Starts at 9, neither true nor false, so the check for 1 proves that the call wrote the flag.
  bool8_t changed = 9;
  ASSERT_EQ(c->IFUpdateDeviceList(o.itf, &changed, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(c->IFGetNumDevices(o.itf, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 3u);
  // The second update finds nothing new, so the flag must go from 1 back to 0 and the camera is
  // not added twice.
  ASSERT_EQ(c->IFUpdateDeviceList(o.itf, &changed, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 0);
  // The late camera takes the next index after 0 and 1, and must open like the others.
  const std::string late = deviceId(o.itf, 2);
  DEV_HANDLE dev = nullptr;
  EXPECT_EQ(c->IFOpenDevice(o.itf, late.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);

  ASSERT_EQ(c->SimAddInterfaceOnNextUpdate(), GC_ERR_SUCCESS);
  // The same steps for a card: one before the update, two after it.
  ASSERT_EQ(c->TLGetNumInterfaces(o.tl, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(c->TLUpdateInterfaceList(o.tl, &changed, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(c->TLGetNumInterfaces(o.tl, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 2u);
}

TEST_P(ModuleTest, OpenRulesAndAccessModes) {
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(c->TLOpen(&tl), GC_ERR_SUCCESS);
  const std::string id = interfaceId(tl, 0);
  IF_HANDLE itf = nullptr, again = nullptr;
  // The value 3 is the control access for devices, as the log check below shows, but it is not a
  // valid flag for an interface.
  EXPECT_EQ(c->TLOpenInterfaceWithAccessFlag(tl, id.c_str(), &itf, 3), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(c->TLOpenInterfaceWithAccessFlag(tl, id.c_str(), &itf, INTERFACE_ACCESS_CONTROL), GC_ERR_SUCCESS);
  // The interface was opened through the other call, and both must respect the same lock.
  EXPECT_EQ(c->TLOpenInterface(tl, id.c_str(), &again), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(c->TLOpenInterface(tl, "NoSuchCard", &again), GC_ERR_INVALID_ID);
  const std::string dev = deviceId(itf, 0);
  DEV_HANDLE d = nullptr, d2 = nullptr;
  EXPECT_EQ(c->IFOpenDevice(itf, dev.c_str(), DEVICE_ACCESS_UNKNOWN, &d), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->IFOpenDevice(itf, "NoSuchCam", DEVICE_ACCESS_CONTROL, &d), GC_ERR_INVALID_ID);
  ASSERT_EQ(c->IFOpenDevice(itf, dev.c_str(), DEVICE_ACCESS_CONTROL, &d), GC_ERR_SUCCESS);
  EXPECT_EQ(c->IFOpenDevice(itf, dev.c_str(), DEVICE_ACCESS_CONTROL, &d2), GC_ERR_RESOURCE_IN_USE);
  DS_HANDLE s1 = nullptr, s2 = nullptr;
  ASSERT_EQ(c->DevOpenDataStream(d, "Stream0", &s1), GC_ERR_SUCCESS);
  // A second open is refused by default, and the switch set below lifts exactly this rule.
  EXPECT_EQ(c->DevOpenDataStream(d, "Stream0", &s2), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(c->DevOpenDataStream(d, "Stream9", &s2), GC_ERR_INVALID_ID);
  ASSERT_EQ(c->SimSetAllowStreamReopen(1), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DevOpenDataStream(d, "Stream0", &s2), GC_ERR_SUCCESS);
  // Each open gives its own handle, even though both stand for the same stream.
  EXPECT_NE(s1, s2);
  // Closing the interface closes what was opened through it.
  ASSERT_EQ(c->IFClose(itf), GC_ERR_SUCCESS);
  uint32_t n;
  EXPECT_EQ(c->DevGetNumDataStreams(d, &n), GC_ERR_INVALID_HANDLE);
  // The stream was opened through the device, so closing the interface has to reach two levels
  // down.
  EXPECT_EQ(c->DSClose(s1), GC_ERR_INVALID_HANDLE);
  const std::string log = callLog(*c);
  EXPECT_NE(log.find("TLOpenInterfaceWithAccessFlag(h="), std::string::npos);
  // The refused attempt above logged a different access value and result, so this text can come
  // only from the successful open.
  EXPECT_NE(log.find(", access=2) = 0"), std::string::npos);
  EXPECT_NE(log.find("IFOpenDevice(dev=" + dev + ", access=3) = 0"), std::string::npos);
}

// Asks the same questions of the port of every module kind and compares the answers with the
// description the simulator holds for that module.
TEST_P(ModuleTest, PortInformation) {
  Opened o = openAll();
  struct P {
    const char *name;
    void *h;
    const char *module;
    // Addresses the same module as the handle, but for the simulator's own calls, which take no
    // handle.
    uint32_t target;
  } ports[] = {{"system", o.tl, "TLSystem", SIM_TARGET(SIM_KIND_SYSTEM, 0, 0, 0)},
               {"interface", o.itf, "TLInterface", SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0)},
               {"device", o.dev, "TLDevice", SIM_TARGET(SIM_KIND_DEVICE, 0, 0, 0)},
               {"remote", o.remote, "Device", SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0)},
               {"stream", o.ds, "TLDataStream", SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0)}};
  for (const auto &p : ports) {
    char text[128];
    size_t n = sizeof text;
    INFO_DATATYPE type;
    ASSERT_EQ(c->GCGetPortInfo(p.h, PORT_INFO_MODULE, &type, text, &n), GC_ERR_SUCCESS) << p.name;
    EXPECT_STREQ(text, p.module);
    // A consumer connects the node map to the port under this name, so it is
    // the name the module's description gives its port.
    n = sizeof text;
    ASSERT_EQ(c->GCGetPortInfo(p.h, PORT_INFO_PORTNAME, &type, text, &n), GC_ERR_SUCCESS) << p.name;
    size_t xmlSize = 0;
    // The first call, with a null buffer, fetches the size; the second fills a string of that
    // length.
    ASSERT_EQ(c->SimGetXml(p.target, nullptr, &xmlSize), GC_ERR_SUCCESS) << p.name;
    std::string xml(xmlSize, '\0');
    ASSERT_EQ(c->SimGetXml(p.target, &xml[0], &xmlSize), GC_ERR_SUCCESS) << p.name;
    // The closing quote is part of the search, so a longer port name that merely starts with this
    // text does not match.
    EXPECT_NE(xml.find("<Port Name=\"" + std::string(text) + "\""), std::string::npos) << p.name << ": " << text;
    bool8_t le = 0;
    n = 1;
    ASSERT_EQ(c->GCGetPortInfo(p.h, PORT_INFO_LITTLE_ENDIAN, &type, &le, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(le, 1);
    n = sizeof text;
    ASSERT_EQ(c->GCGetPortURL(p.h, text, &n), GC_ERR_SUCCESS);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(text).rfind("Local:", 0), 0u) << text;
  }
}

// Uses two producer files at once and changes the state of one to see that the other does not
// follow. It is therefore a plain test and not repeated per producer.
TEST(ProducerFiles, EachFileIsItsOwnCopy) {
  Cti &gev = producer("QzFGProducerGEV.cti");
  Cti &cml = producer("QzFGProducerCML.cti");
  ASSERT_NE(gev.module, nullptr);
  ASSERT_NE(cml.module, nullptr);
  ASSERT_NE(gev.module, cml.module);
  // Both copies may carry state from earlier tests, and an initialised CML library would spoil the
  // check below.
  gev.SimReset();
  cml.SimReset();
  ASSERT_EQ(gev.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(cml.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);  // the GEV copy's state is not shared
  ASSERT_EQ(cml.GCInitLib(), GC_ERR_SUCCESS);
  // Changed in the GEV copy only; the CML card is asked for the same field further down.
  ASSERT_EQ(gev.SimSetInterfaceText(0, INTERFACE_INFO_VERSION, "9.9.9"), GC_ERR_SUCCESS);
  ASSERT_EQ(cml.TLOpen(&tl), GC_ERR_SUCCESS);
  char id[64], text[64];
  size_t n = sizeof id;
  ASSERT_EQ(cml.TLGetInterfaceID(tl, 0, id, &n), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "CML_Card0");
  n = sizeof text;
  INFO_DATATYPE type;
  ASSERT_EQ(cml.TLGetInterfaceInfo(tl, id, INTERFACE_INFO_VERSION, &type, text, &n), GC_ERR_SUCCESS);
  EXPECT_STRNE(text, "9.9.9");
  EXPECT_EQ(gev.SimGetProducerType(), 1u);
  EXPECT_EQ(cml.SimGetProducerType(), 4u);
  // dlopen of the same file name returns the copy already loaded.
  void *again = dlopen(gev.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(again, gev.module);
  // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back here.
  if (again) dlclose(again);
  gev.SimReset();
  cml.SimReset();
}

// A producer unloaded and loaded again starts fresh and leaves nothing
// behind (the address-sanitizer build checks for leaks at exit).
TEST(ProducerFiles, UnloadsCleanlyAndReloadsFresh) {
  // The test needs to hold the only reference to this file, because any other one would keep it
  // loaded after dlclose.
  const std::string file = libDir() + "/variants/QzFGProducerNoAccessFlag.cti";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Made anew in each round, since function pointers from the previous load point into a library
    // that is gone.
    Cti c;
    ASSERT_TRUE(c.load(file)) << dlerror();
    ASSERT_EQ(c.GCInitLib(), GC_ERR_SUCCESS);  // refused if the previous round's state were still there
    // The call counter must start over too: it shows this round's call and not 2 in the second
    // round.
    EXPECT_EQ(c.SimGetCallCount("GCInitLib"), 1u);
    // The fast generator runs without triggers, so unloading happens while the stream is active.
    ASSERT_EQ(c.SimSetGenerator(SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0), SIM_GEN_FAST, 0), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(c.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(c.TLOpenInterface(tl, "GEV_Card0", &itf), GC_ERR_SUCCESS);
    ASSERT_EQ(c.IFOpenDevice(itf, "GEV_Card0_Cam0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    ASSERT_EQ(c.DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
    BUFFER_HANDLE b = nullptr;
    // The producer allocates this memory itself, so it also has to free it when unloaded.
    ASSERT_EQ(c.DSAllocAndAnnounceBuffer(ds, 640 * 480, nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(c.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    // Left grabbing and open on purpose: unloading must stop and free it all.
    ASSERT_EQ(c.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // A result of 0 means only that the reference was dropped. The lookup that follows shows
    // whether the library has really left the process.
    ASSERT_EQ(dlclose(c.module), 0);
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // really gone
  }
}

QZ_ALL_PRODUCERS(ModuleTest);

}  // namespace

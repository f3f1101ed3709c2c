// Test-control switches: faults per function and call, port faults, latency,
// counters, the call log, configuration values, upgrades and the refusal
// builds.
#include <chrono>

#include "Fixture.h"

namespace {

const uint32_t kRemote = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
const uint32_t kIf = SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0);

using FaultTest = ProducerTest;

// One row of the fault table: skip, code and count go to SimSetFault unchanged.
struct FaultCase {
  const char *name;
  // Number of calls that still pass before the fault sets in.
  uint32_t skip;
  int32_t code;
  // Number of calls that fail after the skipped ones. -1 sets no limit and 0 leaves no fault
  // behind.
  int32_t count;
  std::vector<GC_ERROR> expected;  // results of five calls
};

TEST_P(FaultTest, FaultsHitTheChosenCallsOnly) {
  // With skip 1 and count 2, call 1 passes, calls 2 and 3 fail, and calls 4 and 5 pass again.
  // Codes must come back exactly as set, including those without a GC_ERR name here.
  const FaultCase cases[] = {
      {"next call once", 0, -90201, 1, {-90201, 0, 0, 0, 0}},
      {"second and third", 1, GC_ERR_IO, 2, {0, GC_ERR_IO, GC_ERR_IO, 0, 0}},
      {"for ever from the fourth", 3, -90004, -1, {0, 0, 0, -90004, -90004}},
      {"count 0 clears", 0, GC_ERR_IO, 0, {0, 0, 0, 0, 0}},
  };
  Opened o = openAll(false);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(c->SimSetFault("TLUpdateInterfaceList", k.skip, k.code, k.count), GC_ERR_SUCCESS);
    std::vector<GC_ERROR> got;
    for (int i = 0; i < 5; ++i) got.push_back(c->TLUpdateInterfaceList(o.tl, nullptr, 100));
    EXPECT_EQ(got, k.expected);
    // Needed between rows: the fault with count -1 would otherwise still be active when the next
    // row starts.
    ASSERT_EQ(c->SimClearFaults(), GC_ERR_SUCCESS);
  }
  // A faulted call does nothing: a failing DevClose leaves the device open.
  ASSERT_EQ(c->SimSetFault("DevClose", 0, GC_ERR_ERROR, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(c->DevClose(o.dev), GC_ERR_ERROR);
  uint32_t n = 0;
  // The query works only if the handle is still valid. The second DevClose then succeeds because
  // the fault was set for one call.
  EXPECT_EQ(c->DevGetNumDataStreams(o.dev, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(c->DevClose(o.dev), GC_ERR_SUCCESS);
  EXPECT_EQ(c->SimSetFault("NoSuchFunction", 0, -1, 1), GC_ERR_INVALID_PARAMETER);
}

TEST_P(FaultTest, PortFaultsByAddressAndCount) {
  Opened o = openAll(false);
  const uint64_t fw = c->SimGetFeatureAddress(kRemote, "DeviceFirmwareVersion");
  const uint64_t up = c->SimGetFeatureAddress(kRemote, "DeviceUptime");
  // The lookup gives 0 when there is no address, and a fault set on that would make the rest of
  // the test meaningless.
  ASSERT_NE(fw, 0u);
  ASSERT_EQ(c->SimSetPortReadFault(kRemote, fw, GC_ERR_IO, -1), GC_ERR_SUCCESS);
  char buf[64];
  size_t n = sizeof buf;
  EXPECT_EQ(c->GCReadPort(o.remote, fw, buf, &n), GC_ERR_IO);
  // The uptime register is read as 8 bytes, while the firmware version may use the whole text
  // buffer.
  n = 8;
  EXPECT_EQ(c->GCReadPort(o.remote, up, buf, &n), GC_ERR_SUCCESS);  // other registers read
  n = sizeof buf;
  EXPECT_EQ(c->GCReadPort(o.remote, fw, buf, &n), GC_ERR_IO);  // still failing
  // Any address, three times, then reads work again (a short loss).
  ASSERT_EQ(c->SimSetPortReadFault(kRemote, fw, 0, 0), GC_ERR_SUCCESS);
  // The line above clears the lasting fault on fw with code 0. UINT64_MAX then matches any
  // address, so up, which was readable a moment ago, fails exactly three times.
  ASSERT_EQ(c->SimSetPortReadFault(kRemote, UINT64_MAX, GC_ERR_TIMEOUT, 3), GC_ERR_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    n = 8;
    EXPECT_EQ(c->GCReadPort(o.remote, up, buf, &n), GC_ERR_TIMEOUT) << i;
  }
  n = 8;
  EXPECT_EQ(c->GCReadPort(o.remote, up, buf, &n), GC_ERR_SUCCESS);
  // Stacked reads stop at the first failing entry.
  ASSERT_EQ(c->SimSetPortReadFault(kRemote, fw, GC_ERR_IO, 1), GC_ERR_SUCCESS);
  uint64_t a = 0, b = 0;
  // The order matters: the good register comes first and the failing one second, so the call has
  // one finished entry to report.
  PORT_REGISTER_STACK_ENTRY e[2] = {{up, &a, 8}, {fw, &b, 8}};
  size_t entries = 2;
  EXPECT_EQ(c->GCReadPortStacked(o.remote, e, &entries), GC_ERR_IO);
  // On failure the count is cut to the entries that were completed, here 1 of 2.
  EXPECT_EQ(entries, 1u);
  // Writes too.
  ASSERT_EQ(c->SimSetPortWriteFault(kRemote, UINT64_MAX, GC_ERR_ACCESS_DENIED, 1), GC_ERR_SUCCESS);
  // The fault lasts for one write, so the same write passes when repeated, and the register then
  // holds 320.
  EXPECT_EQ(writeRemote(o.remote, "Width", 320), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(writeRemote(o.remote, "Width", 320), GC_ERR_SUCCESS);
  EXPECT_EQ(remoteReg("Width"), 320u);
}

TEST_P(FaultTest, LatencyDelaysEachCall) {
  Opened o = openAll(false);
  // The latency is given in microseconds: 20000 are the 20 ms compared below.
  ASSERT_EQ(c->SimSetLatency("IFGetNumDevices", 20000), GC_ERR_SUCCESS);
  uint32_t n = 0;
  // A steady clock cannot be moved by a change of the system time, which could otherwise make the
  // interval look too short.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->IFGetNumDevices(o.itf, &n), GC_ERR_SUCCESS);
  // A lower bound only: the call sleeps at least the set time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  EXPECT_EQ(c->SimSetLatency("Nope", 1), GC_ERR_INVALID_PARAMETER);
}

TEST_P(FaultTest, CountersAndOrderedCallLog) {
  Opened o = openAll(false);
  ASSERT_EQ(c->SimClearCallLog(), GC_ERR_SUCCESS);
  // Taken as a starting value, so writes made while opening the modules do not disturb the
  // difference of 3.
  const uint64_t before = c->SimGetCallCount("GCWritePort");
  ASSERT_EQ(writeRemote(o.remote, "TLParamsLocked", 1), GC_ERR_SUCCESS);
  ASSERT_EQ(writeRemote(o.remote, "AcquisitionStart", 1), GC_ERR_SUCCESS);
  ASSERT_EQ(writeRemote(o.remote, "AcquisitionStop", 1), GC_ERR_SUCCESS);
  EXPECT_EQ(c->SimGetCallCount("GCWritePort"), before + 3);
  const std::string log = callLog(*c);
  // A log line carries the name of the written feature in brackets, so the positions found in the
  // text give the order of the writes.
  const size_t lock = log.find("[TLParamsLocked]"), start = log.find("[AcquisitionStart]"),
               stop = log.find("[AcquisitionStop]");
  ASSERT_NE(lock, std::string::npos) << log;
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(lock, start);
  EXPECT_LT(start, stop);
  // One line per GCWritePort call. The Sim* calls made in between leave no line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  // Switched off, calls are counted but not logged.
  ASSERT_EQ(c->SimSetCallLogEnabled(0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimClearCallLog(), GC_ERR_SUCCESS);
  uint32_t n;
  ASSERT_EQ(c->IFGetNumDevices(o.itf, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(callLog(*c), "");
  // The call made while the log was off still counts.
  EXPECT_EQ(c->SimGetCallCount("IFGetNumDevices"), 1u);
}

TEST_P(FaultTest, ConfigurationValuesAreRecordedPerModule) {
  Opened o = openAll();
  // Any key number is accepted, not only the named CONFIG_KEY_* ones, and the sign of the value
  // must survive.
  ASSERT_EQ(c->GCSetConfigIntValue(o.remote, 17, -5), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCSetConfigIntValue(o.ds, CONFIG_KEY_GRAB_STRATEGY, -1), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCSetConfigIntValue(o.ds, CONFIG_KEY_USE_TRASH_BUFFER, 1), GC_ERR_SUCCESS);
  int64_t v = 0;
  ASSERT_EQ(c->SimGetConfigValue(kRemote, 17, &v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, -5);
  ASSERT_EQ(c->SimGetConfigValue(SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0), CONFIG_KEY_GRAB_STRATEGY, &v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, -1);
  ASSERT_EQ(c->SimGetConfigValue(SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0), CONFIG_KEY_USE_TRASH_BUFFER, &v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1);
  // Key 3 was set above on the stream as the grab strategy, but not on the camera. The error
  // proves that modules do not share their values.
  EXPECT_EQ(c->SimGetConfigValue(kRemote, 3, &v), GC_ERR_INVALID_PARAMETER);  // never set
  EXPECT_EQ(c->GCSetConfigIntValue(nullptr, 1, 1), GC_ERR_INVALID_HANDLE);
  const std::string log = callLog(*c);
  // Grab strategy is key 3 and the trash buffer is key 2. Key 3 was set first, so its line has to
  // come first in the log.
  const size_t k3 = log.find("key=3, value=-1"), k2 = log.find("key=2, value=1");
  ASSERT_NE(k3, std::string::npos);
  EXPECT_LT(k3, k2);
}

TEST_P(FaultTest, UpgradeProgressOnCardsAndCameras) {
  Opened o = openAll(false);
  uint32_t p = 77;
  EXPECT_EQ(c->GCGetUpgradeProcess(o.itf, &p), GC_ERR_NOT_AVAILABLE);  // nothing started
  EXPECT_EQ(c->GCLoadUpgradeFile(o.itf, nullptr), GC_ERR_INVALID_PARAMETER);
  // The system handle is valid, but a system cannot be upgraded. Here only the card and the camera
  // accept a file.
  EXPECT_EQ(c->GCLoadUpgradeFile(o.tl, "/tmp/fw.bin"), GC_ERR_INVALID_HANDLE);
  // Card and camera get different paths, so a path stored under the wrong module is noticed.
  ASSERT_EQ(c->GCLoadUpgradeFile(o.itf, "/data/card_fw_2.bin"), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCLoadUpgradeFile(o.remote, "/data/cam_fw_9.bin"), GC_ERR_SUCCESS);
  char path[128];
  ASSERT_EQ(c->SimGetUpgradePath(kIf, path, sizeof path), GC_ERR_SUCCESS);
  EXPECT_STREQ(path, "/data/card_fw_2.bin");
  ASSERT_EQ(c->SimGetUpgradePath(kRemote, path, sizeof path), GC_ERR_SUCCESS);
  EXPECT_STREQ(path, "/data/cam_fw_9.bin");
  // A card counts up to 100 and stays there.
  std::vector<uint32_t> seen;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(c->GCGetUpgradeProcess(o.itf, &p), GC_ERR_SUCCESS);
    seen.push_back(p);
  }
  // Each query returns the progress and then advances it by 40. After 80 the next step would be
  // 120, which is held at 100.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 40, 80, 100, 100}));
  // A camera counts up and then reports the end as an invalid handle.
  std::vector<GC_ERROR> rc;
  seen.clear();
  for (int i = 0; i < 5; ++i) {
    // Cleared each time so that a failing call cannot record the value of the call before.
    p = 0;
    rc.push_back(c->GCGetUpgradeProcess(o.remote, &p));
    seen.push_back(p);
  }
  EXPECT_EQ(rc, (std::vector<GC_ERROR>{0, 0, 0, GC_ERR_INVALID_HANDLE, GC_ERR_INVALID_HANDLE}));
  // Only the first three values count, as p means nothing after a failed call. The fourth query,
  // where the card says 100, is the camera's first error.
  EXPECT_EQ(std::vector<uint32_t>(seen.begin(), seen.begin() + 3), (std::vector<uint32_t>{0, 40, 80}));
  ASSERT_EQ(c->SimSetUpgradeStep(100), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCLoadUpgradeFile(o.remote, "again.bin"), GC_ERR_SUCCESS);
  EXPECT_EQ(c->GCGetUpgradeProcess(o.remote, &p), GC_ERR_SUCCESS);
  // With a step of 100 the first query still reports 0 and the second one is already past the end.
  EXPECT_EQ(c->GCGetUpgradeProcess(o.remote, &p), GC_ERR_INVALID_HANDLE);
  // The upgrade is over and would give an invalid handle, so this shows that the null pointer is
  // checked first.
  EXPECT_EQ(c->GCGetUpgradeProcess(o.remote, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_P(FaultTest, ModuleInformationFromTheControlInterface) {
  // The values are set before openAll(), so the modules already have them when they are opened.
  ASSERT_EQ(c->SimSetInterfaceText(0, INTERFACE_INFO_VERSION, "7.1.2"), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetInterfacePcie(0, 0x21, 0x1F, 7), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetDeviceText(0, 1, DEVICE_INFO_SERIAL_NUMBER, "SN-42"), GC_ERR_SUCCESS);
  Opened o = openAll(false);
  char text[64];
  size_t n = sizeof text;
  INFO_DATATYPE type;
  ASSERT_EQ(c->IFGetInfo(o.itf, INTERFACE_INFO_VERSION, &type, text, &n), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "7.1.2");
  uint32_t fn = 0;
  n = sizeof fn;
  ASSERT_EQ(c->IFGetInfo(o.itf, INTERFACE_INFO_PCIE_FUNCTION, &type, &fn, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(fn, 7u);
  n = sizeof text;
  // Device 1 is never opened: its serial number is read through the card with the device ID alone.
  ASSERT_EQ(c->IFGetDeviceInfo(o.itf, deviceId(o.itf, 1).c_str(), DEVICE_INFO_SERIAL_NUMBER, &type, text, &n),
            GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "SN-42");
  EXPECT_EQ(c->SimSetInterfaceText(9, INTERFACE_INFO_VERSION, "x"), GC_ERR_INVALID_INDEX);
}

// The refusal builds lack exactly one function each; the rest is the GEV producer.
struct VariantCase {
  const char *file;
  const char *missing;
};

TEST(ProducerVariants, EachLacksExactlyItsFunction) {
  // Each variant is tested twice, once under its own file name and once under the regular
  // producer's name in a separate directory.
  const VariantCase cases[] = {{"variants/QzFGProducerNoAccessFlag.cti", "TLOpenInterfaceWithAccessFlag"},
                               {"variants/QzFGProducerNoConfigInt.cti", "GCSetConfigIntValue"},
                               {"variants/QzFGProducerNoChunkData.cti", "DSGetBufferChunkData"},
                               {"variants/NoAccessFlag/QzFGProducerGEV.cti", "TLOpenInterfaceWithAccessFlag"},
                               {"variants/NoConfigInt/QzFGProducerGEV.cti", "GCSetConfigIntValue"},
                               {"variants/NoChunkData/QzFGProducerGEV.cti", "DSGetBufferChunkData"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.file);
    Cti &v = producer(libDir() + "/" + k.file);
    ASSERT_NE(v.module, nullptr) << dlerror();
    // Comparing the whole list also fails when a second function is missing.
    EXPECT_EQ(v.missingNames, std::vector<std::string>{k.missing});
    EXPECT_EQ(v.SimGetProducerType(), 1u);
    // Still a working producer.
    v.SimReset();
    ASSERT_EQ(v.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(v.TLOpen(&tl), GC_ERR_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(v.TLGetNumInterfaces(tl, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 1u);
    // The system is not closed by hand. The reset clears it away before the next library is tried.
    v.SimReset();
  }
  // The regular files miss nothing and export nothing beyond GenTL and Sim*.
  for (const auto &f : producerFiles()) EXPECT_TRUE(producer(f).missingNames.empty()) << f;
}

// Covers the FaultTest cases only. ProducerVariants is a plain TEST and loads its libraries
// itself.
QZ_ALL_PRODUCERS(FaultTest);

}  // namespace

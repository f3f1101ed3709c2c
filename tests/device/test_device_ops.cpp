// Feature, configuration, upgrade, port and device-file operations on device
// handles through the exports, against the simulated cameras.
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CFGDevice.h"
#include "DeviceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzdev {
namespace {

using qztest::LinesWith;

// These tests exercise an open device handle through the exported functions and compare the
// results with the simulated camera's side: its registers, files, configuration values and upgrade
// path. The fixture opens the first GigE Vision card and its first camera before each test, and
// the test bodies share those two handles. Changes are made either through the library and checked
// in the simulator, or in the simulator and checked through the library. Where log lines are
// checked, the log is fetched at the very end, after the last use of the handles.
class DeviceOpsTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_if = Open(Index(GEV));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
        // handles without checking them again.
        ASSERT_NE(m_if, nullptr);
        m_dev = OpenDev(m_if, 0);
        ASSERT_NE(m_dev, nullptr);
    }
    QZFG_INTERFACE_HANDLE m_if = nullptr;
    QZFG_DEVICE_HANDLE m_dev = nullptr;
};

TEST_F(DeviceOpsTest, FeaturesOfEveryTypeReadAndWrite) {
    EXPECT_EQ(QZ_FG_SetIntValue(m_dev, "Width", 320), QZ_FG_OK);
    QZFG_INT_VALUE i;
    ASSERT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &i), QZ_FG_OK);
    EXPECT_EQ(i.nValue, 320);
    // 320 was just accepted and the camera started at 640, so 321 lies between two valid widths.
    // It is refused because it misses the step, not because it exceeds a limit.
    EXPECT_EQ(QZ_FG_SetIntValue(m_dev, "Width", 321), QZ_FG_ERR_GC_RANGE) << "written with verification";

    EXPECT_EQ(QZ_FG_SetEnumValueByString(m_dev, "TestPattern", "GreyDiagonalRamp"), QZ_FG_OK);
    QZFG_ENUM_VALUE e;
    ASSERT_EQ(QZ_FG_GetEnumValue(m_dev, "TestPattern", &e), QZ_FG_OK);
    EXPECT_STREQ(e.chSymbolic, "GreyDiagonalRamp");
    EXPECT_EQ(QZ_FG_SetEnumValue(m_dev, "TestPattern", 0), QZ_FG_OK);

    EXPECT_EQ(QZ_FG_SetFloatValue(m_dev, "Gain", 6.5f), QZ_FG_OK);
    QZFG_FLOAT_VALUE f;
    ASSERT_EQ(QZ_FG_GetFloatValue(m_dev, "Gain", &f), QZ_FG_OK);
    EXPECT_FLOAT_EQ(f.fValue, 6.5f);

    EXPECT_EQ(QZ_FG_SetBoolValue(m_dev, "ReverseX", true), QZ_FG_OK);
    bool b = false;
    ASSERT_EQ(QZ_FG_GetBoolValue(m_dev, "ReverseX", &b), QZ_FG_OK);
    EXPECT_TRUE(b);

    EXPECT_EQ(QZ_FG_SetStringValue(m_dev, "DeviceUserID", "left camera"), QZ_FG_OK);
    QZFG_STRING_VALUE s;
    ASSERT_EQ(QZ_FG_GetStringValue(m_dev, "DeviceUserID", &s), QZ_FG_OK);
    EXPECT_STREQ(s.chValue, "left camera");

    EXPECT_EQ(QZ_FG_SetCommandValue(m_dev, "AcquisitionStop"), QZ_FG_OK);
    uint32_t mode = 0, type = 0;
    EXPECT_EQ(QZ_FG_GetNodeAccessMode(m_dev, "DeviceUptime", &mode), QZ_FG_OK);
    // In GenApi's numbering of access modes, 3 is read-only; the interface type 5 checked below is
    // a float node.
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(QZ_FG_GetNodeInterfaceType(m_dev, "Gain", &type), QZ_FG_OK);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(QZ_FG_GetIntValue(m_dev, "NoSuchNode", &i), QZ_FG_ERR_GC_GENERIC);
}

// Device reads may come from the node map's cache; interface reads never do.
TEST_F(DeviceOpsTest, DeviceReadsUseTheCacheUntilInvalidated) {
    QZFG_INT_VALUE v;
    ASSERT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &v), QZ_FG_OK);
    const uint64_t addr = S(GEV).FeatureAddress(Cam(0, 0), "Width");
    // The count is taken after the first read has filled the cache, so any later increase would
    // mean that a read went to the port.
    const uint64_t reads = S(GEV).RegisterReads(Cam(0, 0), addr);
    // This changes the register behind the library's back. The node map can't notice it, which is
    // why the next read still gives 640 and the one after the invalidation gives 800.
    ASSERT_EQ(S(GEV).SetRegister64(Cam(0, 0), addr, 800, 4), 0);
    ASSERT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &v), QZ_FG_OK);
    EXPECT_EQ(v.nValue, 640) << "served from the cache";
    EXPECT_EQ(S(GEV).RegisterReads(Cam(0, 0), addr), reads);
    EXPECT_EQ(QZ_FG_InvalidateNodes(m_dev), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &v), QZ_FG_OK);
    EXPECT_EQ(v.nValue, 800);
}

TEST_F(DeviceOpsTest, ConfigurationValuesReachTheRemotePort) {
    // The value needs more than 32 bits and is negative, so a truncation or a lost sign on the way
    // to the producer would show.
    EXPECT_EQ(QZ_FG_SetConfigIntValue(m_dev, 7, -123456789012LL), QZ_FG_OK);
    EXPECT_EQ(X(GEV).ConfigValue(Cam(0, 0), 7), -123456789012LL);
    S(GEV).Fault("GCSetConfigIntValue", 0, -1005);
    EXPECT_EQ(QZ_FG_SetConfigIntValue(m_dev, 7, 5), QZ_FG_ERR_ACCESS_DENIED);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "SetConfigIntValue[5] failed, nRet[0x80190005]").size(), 1u);
}

}  // namespace
}  // namespace qzdev

// A producer without GCSetConfigIntValue (the function is optional): the
// device's copy of the producer's table without it.
struct CFGDeviceTestPeer {
    // Only this device's function table changes; the producer itself keeps the function, so the
    // test can still ask the simulator what arrived.
    static void DropSetConfigIntValue(CFGDevice* p) { p->m_stCtiInfo.stFunc.QZ_GCSetConfigIntValue = nullptr; }
};

namespace qzdev {
namespace {

TEST_F(DeviceOpsTest, ConfigurationValuesWithoutProducerSupport) {
    CFGDeviceTestPeer::DropSetConfigIntValue(CastToDevice(static_cast<IQZFGPort*>(m_dev)));
    EXPECT_EQ(QZ_FG_SetConfigIntValue(m_dev, 1, 42), QZ_FG_ERR_NOT_IMPLEMENTED);
    // The simulator answers -1 for a key that was never set.
    EXPECT_EQ(X(GEV).ConfigValue(Cam(0, 0), 1), -1) << "nothing reached the producer";
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "SetConfigIntValue[42] failed, nRet[0x80190003]").size(), 1u);
}

TEST_F(DeviceOpsTest, AnUpgradeRunsToItsEnd) {
    // Starts at a value that isn't in the expected sequence, so a call that succeeds without
    // storing the progress is noticed.
    uint32_t progress = 7;
    EXPECT_EQ(QZ_FG_GetUpgradeProcess(m_dev, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_LoadUpgradeFile(m_dev, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    ASSERT_EQ(QZ_FG_LoadUpgradeFile(m_dev, "/tmp/cam-fw-1.2.bin"), QZ_FG_OK);
    EXPECT_EQ(S(GEV).UpgradePath(Cam(0, 0)), "/tmp/cam-fw-1.2.bin");
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(QZ_FG_GetUpgradeProcess(m_dev, &progress), QZ_FG_OK) << i;
        seen.push_back(progress);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 40, 80, 100})) << "the port's refusal at the end reads as done";
    // Only the refusal that ends an upgrade is turned into 100. Another producer error, here a
    // time-out, must still reach the caller as an error.
    S(GEV).Fault("GCGetUpgradeProcess", 0, -1011);
    EXPECT_EQ(QZ_FG_GetUpgradeProcess(m_dev, &progress), QZ_FG_ERR_TIMEOUT);
}

TEST_F(DeviceOpsTest, RawPortAccess) {
    const uint64_t addr = S(GEV).FeatureAddress(Cam(0, 0), "Width");
    uint32_t w = 0;
    uint64_t n = 0;
    // Counted at the address: the heart-beat thread reads the port on its own.
    const uint64_t reads = S(GEV).RegisterReads(Cam(0, 0), addr);
    // A read insists on a place to store the number of bytes, whereas the write further down
    // accepts a null pointer for it.
    EXPECT_EQ(QZ_FG_ReadPort(m_dev, &w, static_cast<int64_t>(addr), 4, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(S(GEV).RegisterReads(Cam(0, 0), addr), reads) << "refused before the port";
    ASSERT_EQ(QZ_FG_ReadPort(m_dev, &w, static_cast<int64_t>(addr), 4, &n), QZ_FG_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(w, 640u);
    const uint32_t h = 256;
    EXPECT_EQ(QZ_FG_WritePort(m_dev, &h, static_cast<int64_t>(S(GEV).FeatureAddress(Cam(0, 0), "Height")), 4, nullptr),
              QZ_FG_OK);
    EXPECT_EQ(S(GEV).Register64(Cam(0, 0), S(GEV).FeatureAddress(Cam(0, 0), "Height"), 4), 256u);
    EXPECT_EQ(QZ_FG_ReadPort(m_dev, &w, 0x7FFFFFFFFFFF, 4, &n), QZ_FG_ERR_INVALID_ADDRESS);
}

// ---- device files ----

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}
void WriteLocal(const std::string& path, const std::string& data) {
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete before the library opens it.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST_F(DeviceOpsTest, DeviceFilesRoundTripInChunksOnDeviceAndInterfaceHandles) {
    // Pairs the handle used in the exports with the simulator's number for the same module, so the
    // stored file can be checked on both sides.
    struct Target {
        QZFG_HANDLE h;
        uint32_t sim;
    };
    QZFG_INTERFACE_HANDLE hIf = m_if;
    const Target targets[] = {{m_dev, Cam(0, 0)}, {hIf, Card(0)}};
    auto* dev = CastToDevice(static_cast<IQZFGPort*>(m_dev));
    ASSERT_NE(dev, nullptr);
    for (const Target& t : targets) {
        // The sizes lie around multiples of 2112: 4224 is exactly two, 5000 is two plus 776 bytes,
        // 2111 is one byte short of one, and 0 transfers no data at all.
        for (size_t size : {size_t(5000), size_t(4224), size_t(2112), size_t(2111), size_t(1), size_t(0)}) {
            SCOPED_TRACE("size " + std::to_string(size) + (t.h == m_dev ? " device" : " interface"));
            const std::string data = RandomBytes(size, static_cast<unsigned>(size));
            WriteLocal("up.bin", data);
            QZFG_FILE_ACCESS up = {"up.bin", "UserData"};
            ASSERT_EQ(QZ_FG_FileAccessWrite(t.h, &up), QZ_FG_OK);
            EXPECT_EQ(X(GEV).GetFile(t.sim, "UserData"), data);
            if (t.h == m_dev) {
                // All three start at 1 so that the zeros expected for the result, and for both
                // counts of an empty file, must really have been stored by the call.
                uint64_t done = 1, total = 1;
                uint32_t result = 1;
                dev->GetFileAccessProgress(&done, &total, &result);
                EXPECT_EQ(done, size);
                EXPECT_EQ(total, size);
                EXPECT_EQ(result, 0u);
            }
            QZFG_FILE_ACCESS down = {"down.bin", "UserData"};
            ASSERT_EQ(QZ_FG_FileAccessRead(t.h, &down), QZ_FG_OK);
            EXPECT_EQ(qztest::ReadFile("down.bin"), data);
        }
    }
    // The read-only log reads; writing it is refused.
    QZFG_FILE_ACCESS log = {"log.txt", "DeviceLog"};
    ASSERT_EQ(QZ_FG_FileAccessRead(m_dev, &log), QZ_FG_OK);
    EXPECT_EQ(qztest::ReadFile("log.txt"), X(GEV).GetFile(Cam(0, 0), "DeviceLog"));
    // The read above has just created log.txt, so the refusal comes from the device file and not
    // from a missing local file.
    EXPECT_EQ(QZ_FG_FileAccessWrite(m_dev, &log), QZ_FG_ERR_INVALID_PARAMETER);
}

TEST_F(DeviceOpsTest, DeviceFileFailures) {
    // Files left by an earlier run would spoil the checks: two of the names must not exist after a
    // failed read, and missing.bin must be absent for the write to fail.
    for (const char* f : {"new.bin", "missing.bin", "part.bin"}) std::remove(f);
    // A device file the device does not know: no local file is left behind.
    QZFG_FILE_ACCESS unknown = {"new.bin", "Firmware"};
    EXPECT_EQ(QZ_FG_FileAccessRead(m_dev, &unknown), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(qztest::FileExists("new.bin"));
    QZFG_FILE_ACCESS missing = {"missing.bin", "UserData"};
    EXPECT_EQ(QZ_FG_FileAccessWrite(m_dev, &missing), QZ_FG_ERR_INVALID_PARAMETER);
    QZFG_FILE_ACCESS empty = {"", "UserData"};
    EXPECT_EQ(QZ_FG_FileAccessRead(m_dev, &empty), QZ_FG_ERR_INVALID_PARAMETER);
    QZFG_FILE_ACCESS none = {nullptr, "UserData"};
    EXPECT_EQ(QZ_FG_FileAccessRead(m_dev, &none), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FileAccessRead(m_dev, nullptr), QZ_FG_ERR_INVALID_PARAMETER);

    // A port failure in the middle of a read: its code, and the new local file removed.
    ASSERT_EQ(X(GEV).SetFile(Cam(0, 0), "UserData", RandomBytes(5000, 3)), 0);
    const uint64_t buf = S(GEV).FeatureAddress(Cam(0, 0), "FileAccessBuffer");
    // Address 0 would mean that the camera lacks the feature, and the fault below would then never
    // be hit.
    ASSERT_NE(buf, 0u);
    // The fault fires once, so the first read fails and the repeated read of the same file can
    // succeed.
    ASSERT_EQ(X(GEV).PortReadFault(Cam(0, 0), buf, -1011, 1), 0);
    QZFG_FILE_ACCESS down = {"part.bin", "UserData"};
    EXPECT_EQ(QZ_FG_FileAccessRead(m_dev, &down), QZ_FG_ERR_TIMEOUT);
    EXPECT_FALSE(qztest::FileExists("part.bin"));
    // The device file was closed after the failure: the next transfer works.
    EXPECT_EQ(QZ_FG_FileAccessRead(m_dev, &down), QZ_FG_OK);
    const auto log = LogAfterFinalize();
    // The producer's -1011 appears as 0x80190011, its last digits kept as hexadecimal digits. One
    // line is expected although two reads ran, since the second one succeeded.
    EXPECT_EQ(LinesWith(log, "FileAccess read failed, ErrCode[0x80190011]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "UserFile[missing.bin] dosn't exist ").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Open file failed, pDevFileName[Firmware]").size(), 1u);
}

}  // namespace
}  // namespace qzdev

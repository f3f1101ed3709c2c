// Features, registers and the firmware upgrade of an interface through the
// feature and port exports: every value type, reads that reach the card each
// time, writes refused on a read-access handle without touching the card.
#include <string>
#include <vector>

#include "InterfaceTestSupport.h"

namespace qzif {
namespace {

using qztest::LinesWith;

// Holds two handles to one GEV card, one with control and one with read access. Most tests write
// through the first and read through the second, so a value read back has gone by way of the card.
class InterfaceFeatureTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        m_control = Open(Index(GEV), QZ_FG_ACCESS_CONTROL);
        m_read = Open(Index(GEV), QZ_FG_ACCESS_READ);
        ASSERT_NE(m_control, nullptr);
        ASSERT_NE(m_read, nullptr);
    }
    // Gives the register address of a feature, so a test can look at the simulated card directly,
    // past the library.
    uint64_t Addr(const char* feature) const { return S(GEV).FeatureAddress(Card(0), feature); }

    QZFG_INTERFACE_HANDLE m_control = nullptr;
    QZFG_INTERFACE_HANDLE m_read = nullptr;
};

// Goes through the value types one after the other, writing with control access and reading back
// through the read handle.
TEST_F(InterfaceFeatureTest, EveryValueTypeIsWrittenAndReadBack) {
    ASSERT_EQ(QZ_FG_SetIntValue(m_control, "CardUserValue", 4242), QZ_FG_OK);
    QZFG_INT_VALUE iv;
    ASSERT_EQ(QZ_FG_GetIntValue(m_read, "CardUserValue", &iv), QZ_FG_OK);
    EXPECT_EQ(iv.nValue, 4242);
    EXPECT_EQ(iv.nMax, 1000000);
    // Looks at the 4-byte register itself, which shows that the value reached the card and not
    // only the library.
    EXPECT_EQ(S(GEV).Register64(Card(0), Addr("CardUserValue"), 4), 4242u);

    ASSERT_EQ(QZ_FG_SetFloatValue(m_control, "CardGain", 6.5f), QZ_FG_OK);
    QZFG_FLOAT_VALUE fv;
    ASSERT_EQ(QZ_FG_GetFloatValue(m_read, "CardGain", &fv), QZ_FG_OK);
    EXPECT_FLOAT_EQ(fv.fValue, 6.5f);
    EXPECT_FLOAT_EQ(fv.fMax, 24.0f);

    ASSERT_EQ(QZ_FG_SetEnumValueByString(m_control, "CardTriggerMode", "On"), QZ_FG_OK);
    QZFG_ENUM_VALUE ev;
    ASSERT_EQ(QZ_FG_GetEnumValue(m_read, "CardTriggerMode", &ev), QZ_FG_OK);
    EXPECT_EQ(ev.nValue, 1u);
    EXPECT_STREQ(ev.chSymbolic, "On");
    EXPECT_EQ(ev.nEntryCount, 2u);
    // Set by number this time; reading back Off shows that both ways of setting lead to the same
    // entries.
    ASSERT_EQ(QZ_FG_SetEnumValue(m_control, "CardTriggerMode", 0), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_GetEnumValue(m_control, "CardTriggerMode", &ev), QZ_FG_OK);
    EXPECT_STREQ(ev.chSymbolic, "Off");

    ASSERT_EQ(QZ_FG_SetBoolValue(m_control, "CardLedEnable", true), QZ_FG_OK);
    // Starts false, so the true below can only come from the call.
    bool b = false;
    ASSERT_EQ(QZ_FG_GetBoolValue(m_read, "CardLedEnable", &b), QZ_FG_OK);
    EXPECT_TRUE(b);

    ASSERT_EQ(QZ_FG_SetStringValue(m_control, "CardUserName", "left rig"), QZ_FG_OK);
    QZFG_STRING_VALUE sv;
    ASSERT_EQ(QZ_FG_GetStringValue(m_read, "CardUserName", &sv), QZ_FG_OK);
    EXPECT_STREQ(sv.chValue, "left rig");

    // A command has no value to read back, so the test counts the writes to its register: running
    // it once must add exactly one.
    const uint64_t writes = S(GEV).RegisterWrites(Card(0), Addr("CardReset"));
    ASSERT_EQ(QZ_FG_SetCommandValue(m_control, "CardReset"), QZ_FG_OK);
    EXPECT_EQ(S(GEV).RegisterWrites(Card(0), Addr("CardReset")), writes + 1);

    uint32_t mode = 0, type = 0;
    ASSERT_EQ(QZ_FG_GetNodeAccessMode(m_read, "DeviceUptime", &mode), QZ_FG_OK);
    EXPECT_EQ(mode, static_cast<uint32_t>(QZFG_ACCESS_RO));
    ASSERT_EQ(QZ_FG_GetNodeInterfaceType(m_read, "CardGain", &type), QZ_FG_OK);
    EXPECT_EQ(type, static_cast<uint32_t>(QZFG_INTF_IFLOAT));
    // An unknown node gives the generic feature error, unlike an unknown event name, which is an
    // invalid parameter.
    EXPECT_EQ(QZ_FG_GetIntValue(m_read, "NoSuchNode", &iv), QZ_FG_ERR_GC_GENERIC);
    EXPECT_EQ(QZ_FG_SetConfigIntValue(m_control, 1, 2), QZ_FG_ERR_NOT_IMPLEMENTED);
}

// An interface's reads go to the card every time; its own cache is never used.
TEST_F(InterfaceFeatureTest, EveryReadReachesTheCard) {
    const uint64_t addr = Addr("CardUserValue");
    // The count is taken first because earlier accesses may already have read this register.
    const uint64_t before = S(GEV).RegisterReads(Card(0), addr);
    QZFG_INT_VALUE iv;
    ASSERT_EQ(QZ_FG_GetIntValue(m_read, "CardUserValue", &iv), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_GetIntValue(m_read, "CardUserValue", &iv), QZ_FG_OK);
    // Two reads of an unchanged value must make two register reads; a cached second read would add
    // only one.
    EXPECT_EQ(S(GEV).RegisterReads(Card(0), addr), before + 2);
    // A change behind the library's back is seen at once.
    ASSERT_EQ(S(GEV).SetRegister64(Card(0), addr, 99, 4), 0);
    ASSERT_EQ(QZ_FG_GetIntValue(m_read, "CardUserValue", &iv), QZ_FG_OK);
    // The register was set on the simulated card, so no write through the library could have told
    // it of the 99.
    EXPECT_EQ(iv.nValue, 99);
    EXPECT_EQ(QZ_FG_InvalidateNodes(m_read), QZ_FG_OK);
}

struct Refused {
    const char* name;
    // A plain function pointer, which a lambda fits only without captures. That is why the data
    // the lambdas use is static.
    uint32_t (*call)(QZFG_INTERFACE_HANDLE h);
};

// Tries ten changing calls on the read handle and compares the producer's write counts before and
// after. The same card is then changed through the control handle.
TEST_F(InterfaceFeatureTest, AReadHandleChangesNothing) {
    static const uint8_t kData[4] = {1, 2, 3, 4};
    static QZFG_FILE_ACCESS file = {"local.bin", "UserData"};
    const Refused cases[] = {
        {"SetIntValue", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetIntValue(h, "CardUserValue", 1); }},
        {"SetEnumValue", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetEnumValue(h, "CardTriggerMode", 1); }},
        {"SetEnumValueByString",
         [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetEnumValueByString(h, "CardTriggerMode", "On"); }},
        {"SetFloatValue", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetFloatValue(h, "CardGain", 2.0f); }},
        {"SetBoolValue", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetBoolValue(h, "CardLedEnable", true); }},
        {"SetStringValue", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetStringValue(h, "CardUserName", "x"); }},
        {"SetCommandValue", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_SetCommandValue(h, "CardReset"); }},
        {"FileAccessWrite", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_FileAccessWrite(h, &file); }},
        {"WritePort",
         [](QZFG_INTERFACE_HANDLE h) {
             uint64_t n = 0;
             return QZ_FG_WritePort(h, kData, 0x1000, sizeof(kData), &n);
         }},
        {"LoadUpgradeFile", [](QZFG_INTERFACE_HANDLE h) { return QZ_FG_LoadUpgradeFile(h, "fw.bin"); }},
    };
    // Compared as a difference, since opening the handles may already have written to the port.
    const uint64_t portWrites = S(GEV).Calls("GCWritePort");
    for (const Refused& c : cases) EXPECT_EQ(c.call(m_read), QZ_FG_ERR_ACCESS_DENIED) << c.name;
    EXPECT_EQ(S(GEV).Calls("GCWritePort"), portWrites) << "nothing reached the card";
    // A refused upgrade must not reach the producer either, and it goes by another call than the
    // port write.
    EXPECT_EQ(S(GEV).Calls("GCLoadUpgradeFile"), 0u);

    // The control handle on the same card is not held back by the read handle.
    EXPECT_EQ(QZ_FG_SetIntValue(m_control, "CardUserValue", 1), QZ_FG_OK);
    // Shows that the counter does move when a write gets through, so the equal counts above mean
    // something.
    EXPECT_GT(S(GEV).Calls("GCWritePort"), portWrites);

    // Reads are never refused.
    QZFG_INT_VALUE iv;
    EXPECT_EQ(QZ_FG_GetIntValue(m_read, "CardUserValue", &iv), QZ_FG_OK);
    uint8_t buf[4];
    uint64_t n = 0;
    EXPECT_EQ(QZ_FG_ReadPort(m_read, buf, 0x1000, sizeof(buf), &n), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_InvalidateNodes(m_read), QZ_FG_OK);

    const auto log = LogAfterFinalize();
    // One line for each of the ten refused calls. One of them also logs the result code, which the
    // next check picks out by the longer text.
    EXPECT_EQ(LinesWith(log, "Access denied, need ControlAccess, m_nAccess[1]").size(), 10u);
    EXPECT_EQ(LinesWith(log, "Access denied, need ControlAccess, m_nAccess[1], nRet[0x80190005]").size(), 1u);
}

// Reads and writes a register by address, without the feature layer, and checks how the length
// pointer is treated in each direction.
TEST_F(InterfaceFeatureTest, RawPortAccess) {
    const uint64_t addr = Addr("CardUserValue");
    const uint32_t value = 0x01020304;
    uint64_t n = 0;
    ASSERT_EQ(QZ_FG_WritePort(m_control, &value, static_cast<int64_t>(addr), 4, &n), QZ_FG_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(S(GEV).Register64(Card(0), addr, 4), value);
    const uint32_t other = 0x0A0B0C0D;
    // The length pointer may be null for a write, and the read below proves that the data still
    // arrived.
    ASSERT_EQ(QZ_FG_WritePort(m_control, &other, static_cast<int64_t>(addr), 4, nullptr), QZ_FG_OK);
    uint32_t back = 0;
    ASSERT_EQ(QZ_FG_ReadPort(m_read, &back, static_cast<int64_t>(addr), 4, &n), QZ_FG_OK);
    EXPECT_EQ(back, other);

    const uint64_t reads = S(GEV).Calls("GCReadPort");
    // For a read the length pointer is required. The refusal has to come before the card is
    // touched, as the unchanged count shows.
    EXPECT_EQ(QZ_FG_ReadPort(m_read, &back, static_cast<int64_t>(addr), 4, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(S(GEV).Calls("GCReadPort"), reads) << "no register access";

    // A producer failure leaves the length as it was.
    ASSERT_EQ(S(GEV).PortReadFault(Card(0), addr, -1015, 1), 0);
    // A number no 4-byte read could return, so any change to it would show. The producer's -1015
    // becomes the invalid address code.
    n = 12345;
    EXPECT_EQ(QZ_FG_ReadPort(m_read, &back, static_cast<int64_t>(addr), 4, &n), QZ_FG_ERR_INVALID_ADDRESS);
    EXPECT_EQ(n, 12345u);
}

TEST_F(InterfaceFeatureTest, AnUpgradeReportsItsProgress) {
    uint32_t progress = 7;
    // Until an upgrade has been started there is no progress to ask for, and this call still goes
    // through to the producer.
    EXPECT_EQ(QZ_FG_GetUpgradeProcess(m_read, &progress), QZ_FG_ERR_NOT_AVAILABLE) << "no upgrade yet";
    EXPECT_EQ(QZ_FG_GetUpgradeProcess(m_read, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    ASSERT_EQ(QZ_FG_LoadUpgradeFile(m_control, "/tmp/card-fw-2.4.bin"), QZ_FG_OK);
    EXPECT_EQ(S(GEV).UpgradePath(Card(0)), "/tmp/card-fw-2.4.bin");
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; ++i) {
        // Asked through the read handle: watching an upgrade needs no control access, only
        // starting one does.
        ASSERT_EQ(QZ_FG_GetUpgradeProcess(m_read, &progress), QZ_FG_OK) << i;
        seen.push_back(progress);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 40, 80, 100}));
    // One query before the upgrade and four in the loop make 5; the query with the null pointer is
    // not among them.
    EXPECT_EQ(S(GEV).Calls("GCGetUpgradeProcess"), 5u) << "the null pointer never reached the producer";

    ASSERT_EQ(S(GEV).Fault("GCLoadUpgradeFile", 0, -1010), 0);
    // The null path is passed on, and the injected -1010 comes back as the I/O error. The log must
    // show the path as empty.
    EXPECT_EQ(QZ_FG_LoadUpgradeFile(m_control, nullptr), QZ_FG_ERR_IO);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "LoadUpgradeFile success, strFilePathName[/tmp/card-fw-2.4.bin]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "LoadUpgradeFile failed, strFilePathName[], nRet[0x80190010]").size(), 1u);
    // The one failure logged is the query made before the upgrade; the null pointer leaves no such
    // line.
    EXPECT_EQ(LinesWith(log, "Get upgrade process failed [0x80190014]").size(), 1u);
}

// Device-file transfers check their record and the access; the transfers
// themselves are covered with the device's.
TEST_F(InterfaceFeatureTest, DeviceFileTransfersCheckTheirArguments) {
    QZFG_FILE_ACCESS file = {"local.bin", "UserData"};
    EXPECT_EQ(QZ_FG_FileAccessRead(m_read, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    // The record is valid here, so the refusal comes from the access alone; the same record passes
    // on the control handle below.
    EXPECT_EQ(QZ_FG_FileAccessWrite(m_read, &file), QZ_FG_ERR_ACCESS_DENIED);
    // Reading a file leaves the card unchanged, so read access is enough.
    EXPECT_EQ(QZ_FG_FileAccessRead(m_read, &file), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_FileAccessWrite(m_control, &file), QZ_FG_OK);
}

}  // namespace
}  // namespace qzif

// Start-up, shut-down, the interface list and producer release, through the
// system exports against the simulated producers of <build>/lib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QZFGControl.h"
#include "CFGInterface.h"
#include "CImageManager.h"
#include "QzCtiInfo.h"
#include "QzGlobals.h"
#include "QzHandleRegistry.h"
#include "QzLog.h"
#include "QzMediaLib.h"
#include "QzProducerList.h"
#include "QzSystemOps.h"
#include "QzTestSupport.h"

namespace {

using qztest::CModuleRef;
using qztest::ModuleLoaded;

const char* const kGEV = "QzFGProducerGEV.cti";
const char* const kCML = "QzFGProducerCML.cti";
const char* const kCXP = "QzFGProducerCXP.cti";
const char* const kXoF = "QzFGProducerXoF.cti";
// This is the order in which QZ_FG_Initialize lists the producers, and PrepareDistinctTopologies
// numbers the cards along it. The expected type lists depend on both.
const char* const kAll[] = {kGEV, kCML, kCXP, kXoF};

uint32_t NumInterfaces() {
    // A start value no test expects, so a call that leaves the output alone shows up.
    uint32_t n = 0xDEAD;
    EXPECT_EQ(QZ_FG_GetNumInterfaces(&n), QZ_FG_OK);
    return n;
}

// Transport type of every listed interface, in index order.
std::vector<uint32_t> InterfaceTypes() {
    std::vector<uint32_t> types;
    const uint32_t n = NumInterfaces();
    for (uint32_t i = 0; i < n; ++i) {
        QZFG_INTERFACE_INFO info;
        std::memset(&info, 0, sizeof(info));
        EXPECT_EQ(QZ_FG_GetInterfaceInfo(i, &info), QZ_FG_OK) << i;
        types.push_back(info.nTLayerType);
    }
    return types;
}

// Expands pairs of value and count: {{1, 1}, {4, 2}} gives 1, 4, 4.
std::vector<uint32_t> Repeat(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
    std::vector<uint32_t> v;
    for (const auto& r : runs) v.insert(v.end(), r.second, r.first);
    return v;
}

// Each test starts and ends with nothing loaded.
class StartupTest : public ::testing::Test {
protected:
    // Finalize clears what an earlier test may have left; the checks then prove that no module is
    // still mapped, because a resident producer would bring its old counters and settings along.
    void SetUp() override {
        QZ_FG_Finalize();
        for (const char* f : kAll) ASSERT_FALSE(ModuleLoaded(f)) << f << " still loaded";
        ASSERT_FALSE(PXIsLoaded());
    }
    void TearDown() override {
        // The test's own references have to go too, or they would keep modules mapped and the next
        // SetUp would fail.
        m_prepared.clear();
        QZ_FG_Finalize();
    }
    // Loads a producer ahead of the library so that it can be set up; the
    // reference is kept until the library has taken its own (Release()).
    const CModuleRef& Prepare(const char* file) {
        // The settings live in the loaded module, so it must stay resident until the library opens
        // the same file. The returned reference survives further Prepare calls, because the vector
        // holds pointers, but not ReleasePrepared.
        m_prepared.push_back(std::make_unique<CModuleRef>(file, true));
        EXPECT_TRUE(m_prepared.back()->Valid()) << file;
        return *m_prepared.back();
    }
    // Cards per producer: GEV 1, CML 2, CXP 3, XoF 4, each without cameras.
    void PrepareDistinctTopologies() {
        uint32_t cards = 1;
        for (const char* f : kAll) {
            auto topo = Prepare(f).Fn<int32_t (*)(uint32_t, uint32_t, uint32_t)>("SimSetTopology");
            ASSERT_NE(topo, nullptr);
            // Different card counts let the sequence of types show both the order and the share of
            // each producer: 1 + 2 + 3 + 4 = 10 interfaces.
            ASSERT_EQ(topo(cards++, 0, 1), 0) << f;
        }
    }
    // Call it once the library holds its own references and before any check that a module is
    // gone.
    void ReleasePrepared() { m_prepared.clear(); }

    std::vector<std::unique_ptr<CModuleRef>> m_prepared;
};

TEST_F(StartupTest, InitializeLoadsTheFourProducersAndTheMediaLibrary) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    for (const char* f : kAll) {
        // Without bLoad this finds only what is already loaded, so Valid() proves that start-up
        // loaded the file.
        CModuleRef p(f);
        ASSERT_TRUE(p.Valid()) << f;
        EXPECT_EQ(p.CallCount("GCInitLib"), 1u) << f;
        EXPECT_EQ(p.CallCount("TLOpen"), 1u) << f;
        // Start-up opens the producers but does not count their interfaces; that is left to
        // QZ_FG_UpdateInterfaceList, hence the zero below.
        EXPECT_EQ(p.CallCount("TLGetNumInterfaces"), 0u) << f;
    }
    EXPECT_TRUE(PXIsLoaded());
    // The flag is 0 while a log exists and 1 once it has been destroyed.
    EXPECT_EQ(LogNeedsCreate.load(), 0u);
    // No interface is reported before the list is refreshed.
    EXPECT_EQ(NumInterfaces(), 0u);
    QZFG_INTERFACE_INFO info;
    EXPECT_EQ(QZ_FG_GetInterfaceInfo(0, &info), QZ_FG_ERR_INVALID_INDEX);
}

TEST_F(StartupTest, SecondInitializeKeepsWhatIsLoaded) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    for (const char* f : kAll) {
        CModuleRef p(f);
        // Producers that are already listed are skipped: no second GCInitLib and no close.
        EXPECT_EQ(p.CallCount("GCInitLib"), 1u) << f;
        EXPECT_EQ(p.CallCount("TLClose"), 0u) << f;
    }
    EXPECT_EQ(ListedProducerCount(), 4u);
}

TEST_F(StartupTest, FinalizeClosesAndUnloadsAndInitializeLoadsAfresh) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, nullptr), QZ_FG_OK);
    {
        // Held across the shut-down to see the closes it made.
        std::vector<std::unique_ptr<CModuleRef>> held;
        // The counters vanish with the module, so an extra reference keeps each one mapped through
        // the shut-down.
        for (const char* f : kAll) held.push_back(std::make_unique<CModuleRef>(f));
        ASSERT_EQ(QZ_FG_Finalize(), QZ_FG_OK);
        for (auto& p : held) {
            EXPECT_EQ(p->CallCount("TLClose"), 1u);
            EXPECT_EQ(p->CallCount("GCCloseLib"), 1u);
        }
    }
    // This check works only after the held references are gone, since each of them kept its file
    // mapped.
    for (const char* f : kAll) EXPECT_FALSE(ModuleLoaded(f)) << f;
    EXPECT_FALSE(PXIsLoaded());
    EXPECT_EQ(ListedProducerCount(), 0u);
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    EXPECT_EQ(NumInterfaces(), 0u);

    // A second shut-down changes nothing.
    EXPECT_EQ(QZ_FG_Finalize(), QZ_FG_OK);
    EXPECT_EQ(ListedProducerCount(), 0u);

    // Loaded again from the files: fresh producers, a new log.
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    for (const char* f : kAll) {
        CModuleRef p(f);
        // One and not two: the module was really unmapped, and its counters started over with the
        // new load.
        EXPECT_EQ(p.CallCount("GCInitLib"), 1u) << f;
        EXPECT_EQ(p.CallCount("TLClose"), 0u) << f;
    }
    EXPECT_TRUE(PXIsLoaded());
    EXPECT_EQ(LogNeedsCreate.load(), 0u);
}

TEST_F(StartupTest, InterfacesOfAllFourProducersFollowTheirLoadOrder) {
    PrepareDistinctTopologies();
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ReleasePrepared();
    bool changed = false;
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, &changed), QZ_FG_OK);
    EXPECT_TRUE(changed);
    // GigE Vision takes index 0, Camera Link 1 to 2, CoaXPress 3 to 5 and X over Fiber 6 to 9.
    EXPECT_EQ(InterfaceTypes(), Repeat({{1, 1}, {4, 2}, {8, 3}, {16, 4}}));
    // Every index names a different interface.
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < 10; ++i) {
        QZFG_INTERFACE_INFO info;
        ASSERT_EQ(QZ_FG_GetInterfaceInfo(i, &info), QZ_FG_OK);
        // The length is bounded by the field, so an id without a terminator would not be read past
        // its end.
        ids.emplace_back(info.chInterfaceID, strnlen(info.chInterfaceID, sizeof(info.chInterfaceID)));
        EXPECT_FALSE(ids.back().empty());
    }
    // std::unique drops only neighbouring duplicates, so the ids must be sorted first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    QZFG_INTERFACE_INFO info;
    // With ten interfaces, 10 is the first index past the end.
    EXPECT_EQ(QZ_FG_GetInterfaceInfo(10, &info), QZ_FG_ERR_INVALID_INDEX);
}

TEST_F(StartupTest, RefreshBeforeInitializeLoadsInItsOwnOrder) {
    PrepareDistinctTopologies();
    // The refresh goes X over Fiber, CoaXPress, GigE Vision, Camera Link.
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(0x1D, nullptr), QZ_FG_OK);
    ReleasePrepared();
    EXPECT_EQ(LogNeedsCreate.load(), 0u);
    // Indices follow the order of loading and not a fixed order of types: X over Fiber has 0 to 3,
    // CoaXPress 4 to 6, GigE Vision 7 and Camera Link 8 to 9.
    EXPECT_EQ(InterfaceTypes(), Repeat({{16, 4}, {8, 3}, {1, 1}, {4, 2}}));
    // Start-up then finds every type listed and only adds the media library.
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    EXPECT_EQ(ListedProducerCount(), 4u);
    EXPECT_TRUE(PXIsLoaded());
    for (const char* f : kAll) EXPECT_EQ(CModuleRef(f).CallCount("GCInitLib"), 1u) << f;
    // Release goes newest first: Camera Link was loaded last.
    ASSERT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_ALL), QZ_FG_OK);
    EXPECT_FALSE(ModuleLoaded(kCML));
    EXPECT_TRUE(ModuleLoaded(kGEV));
}

// One refresh on the distinct topologies: an optional earlier refresh, an optional fault that
// strikes once, then the call under test with its expected result and list.
struct MaskCase {
    const char* name;
    uint32_t prior;           // refreshed first (0: none)
    const char* faultFile;    // a fault set after that, or null
    const char* faultFunction;
    int32_t faultCode;
    uint32_t mask;
    uint32_t ret;
    bool changed;
    std::vector<uint32_t> types;  // listed interfaces afterwards
};

class StartupMaskTest : public StartupTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(StartupMaskTest, RefreshCountsTheRequestedTypes) {
    const MaskCase& c = GetParam();
    PrepareDistinctTopologies();
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    if (c.prior != 0) {
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(c.prior, nullptr), QZ_FG_OK);
    }
    if (c.faultFile != nullptr) {
        // Set after the earlier refresh, so that refresh does not use up the fault. Skip 0 and
        // count 1 make just the next call of the function fail.
        ASSERT_EQ(CModuleRef(c.faultFile).SetFault(c.faultFunction, 0, c.faultCode, 1), 0);
    }
    ReleasePrepared();
    // Starts as the opposite of the expected value, so the check also fails when the call does not
    // write it.
    bool changed = !c.changed;
    EXPECT_EQ(QZ_FG_UpdateInterfaceList(c.mask, &changed), c.ret);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(InterfaceTypes(), c.types);
}

// The bits are 1 for GigE Vision, 4 for Camera Link, 8 for CoaXPress and 16 for X over Fiber, so
// 0x1D asks for all four and 0x0C for the middle two. A producer outside the mask counts as zero:
// after 0x1D, mask 1 shrinks ten interfaces to one and reports a change, while a second mask 1
// reports none. Code -90201 fails the call and empties the whole list; -1010 costs only the
// failing producer its share, as with CoaXPress, where 10 - 3 leaves 7.
INSTANTIATE_TEST_SUITE_P(
    Masks, StartupMaskTest,
    ::testing::Values(
        MaskCase{"AllFour", 0, nullptr, nullptr, 0, 0x1D, 0, true, Repeat({{1, 1}, {4, 2}, {8, 3}, {16, 4}})},
        MaskCase{"SameAgain", 0x1D, nullptr, nullptr, 0, 0x1D, 0, false,
                 Repeat({{1, 1}, {4, 2}, {8, 3}, {16, 4}})},
        MaskCase{"OnlyGigEAfterAll", 0x1D, nullptr, nullptr, 0, 1, 0, true, Repeat({{1, 1}})},
        MaskCase{"OnlyGigEAgain", 1, nullptr, nullptr, 0, 1, 0, false, Repeat({{1, 1}})},
        MaskCase{"CameraLinkAndCoaXPress", 0, nullptr, nullptr, 0, 0x0C, 0, true, Repeat({{4, 2}, {8, 3}})},
        MaskCase{"UsbBitIgnored", 0, nullptr, nullptr, 0, 0x1F | 0x100, 0, true,
                 Repeat({{1, 1}, {4, 2}, {8, 3}, {16, 4}})},
        MaskCase{"OnlyUsbIsRefused", 0, nullptr, nullptr, 0, 2, QZ_FG_ERR_NOT_IMPLEMENTED, false, {}},
        MaskCase{"OnlyUsbClearsCounts", 0x1D, nullptr, nullptr, 0, 2, QZ_FG_ERR_NOT_IMPLEMENTED, true, {}},
        MaskCase{"ConditionClearsEveryCount", 0x1D, kCXP, "TLUpdateInterfaceList", -90201, 0x1D,
                 QZ_FG_ERR_PRODUCER_CONDITION, true, {}},
        MaskCase{"ConditionOnFirstRefresh", 0, kGEV, "TLUpdateInterfaceList", -90201, 0x1D,
                 QZ_FG_ERR_PRODUCER_CONDITION, true, {}},
        // Other failures of one producer leave the call successful.
        MaskCase{"OtherRefreshFailure", 0, kCXP, "TLUpdateInterfaceList", -1010, 0x1D, 0, true,
                 Repeat({{1, 1}, {4, 2}, {16, 4}})},
        MaskCase{"CountFailure", 0x1D, kXoF, "TLGetNumInterfaces", -1010, 0x1D, 0, true,
                 Repeat({{1, 1}, {4, 2}, {8, 3}})}),
    [](const ::testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

TEST_F(StartupTest, ProducerContributesAtMostSixtyFourInterfaces) {
    const CModuleRef& gev = Prepare(kGEV);
    ASSERT_EQ(gev.Fn<int32_t (*)(uint32_t, uint32_t, uint32_t)>("SimSetTopology")(1, 0, 1), 0);
    auto add = gev.Fn<int32_t (*)()>("SimAddInterfaceOnNextUpdate");
    // One interface from the topology plus 69 added ones makes 70, six more than the library
    // lists.
    for (int i = 1; i < 70; ++i) ASSERT_EQ(add(), 0);
    bool changed = false;
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, &changed), QZ_FG_OK);
    EXPECT_TRUE(changed);
    ReleasePrepared();
    EXPECT_EQ(NumInterfaces(), 64u);
    QZFG_INTERFACE_INFO info;
    EXPECT_EQ(QZ_FG_GetInterfaceInfo(63, &info), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_GetInterfaceInfo(64, &info), QZ_FG_ERR_INVALID_INDEX);
    // Nothing changed since: the 64 kept are all still there.
    const uint64_t idCalls = CModuleRef(kGEV).CallCount("TLGetInterfaceID");
    // Preset to true, so the false expected below has to be written by the call.
    changed = true;
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, &changed), QZ_FG_OK);
    EXPECT_FALSE(changed);
    // An unchanged list is recognised without asking the producer for any id again.
    EXPECT_EQ(CModuleRef(kGEV).CallCount("TLGetInterfaceID"), idCalls);
    EXPECT_EQ(NumInterfaces(), 64u);
}

TEST_F(StartupTest, InterfaceInformationIsFilledInOrderWithPackedLocation) {
    const CModuleRef& gev = Prepare(kGEV);
    auto text = gev.Fn<int32_t (*)(uint32_t, int32_t, const char*)>("SimSetInterfaceText");
    auto pcie = gev.Fn<int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t)>("SimSetInterfacePcie");
    ASSERT_NE(text, nullptr);
    // The simulated location must be in place before the refresh and the query below; its three
    // numbers differ so that swapped fields would show.
    ASSERT_EQ(pcie(0, 3, 2, 1), 0);
    ASSERT_EQ(text(0, 1, "Card zero"), 0);
    ASSERT_EQ(text(0, 1001, "SN-0001"), 0);
    ASSERT_EQ(text(0, 1005, "Model Z"), 0);
    ASSERT_EQ(text(0, 1006, "V1.2.3"), 0);
    ASSERT_EQ(text(0, 1007, "Maker"), 0);
    ASSERT_EQ(text(0, 1008, "mine"), 0);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr), QZ_FG_OK);
    ReleasePrepared();

    QZFG_INTERFACE_INFO info;
    // A non-zero fill exposes what the call writes: strings must arrive with their own terminator,
    // and untouched words keep the pattern.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(QZ_FG_GetInterfaceInfo(0, &info), QZ_FG_OK);
    EXPECT_EQ(info.nTLayerType, 1u);
    // The values 3, 2 and 1 pack to 0x300 + 0x10 + 1 = 0x311.
    EXPECT_EQ(info.nPCIeInfo, (3u << 8) | (2u << 3) | 1u);
    EXPECT_STREQ(info.chDisplayName, "Card zero");
    EXPECT_STREQ(info.chSerialNumber, "SN-0001");
    EXPECT_STREQ(info.chModelName, "Model Z");
    EXPECT_STREQ(info.chDeviceVersion, "V1.2.3");
    EXPECT_STREQ(info.chManufacturer, "Maker");
    EXPECT_STREQ(info.chUserDefinedName, "mine");
    // A length below the field size proves that there is a terminator inside the field.
    EXPECT_LT(strnlen(info.chInterfaceID, sizeof(info.chInterfaceID)), sizeof(info.chInterfaceID));
    // Reserved words are not written.
    for (uint32_t w : info.nReserved) EXPECT_EQ(w, 0xABABABABu);
    for (uint32_t w : info.nReserved2) EXPECT_EQ(w, 0xABABABABu);
}

// One failing query inside QZ_FG_GetInterfaceInfo. The field is picked by the number of calls let
// through first: skip 5 lets five TLGetInterfaceInfo calls pass and fails the sixth, the model
// name. The skip values therefore depend on the order in which the library asks for the fields and
// must change with it.
struct InfoFaultCase {
    const char* name;
    const char* function;
    uint32_t skip;  // calls of the function that still succeed
    uint32_t ret;
    const char* line;
    bool typeWritten;
};

class StartupInfoFaultTest : public StartupTest, public ::testing::WithParamInterface<InfoFaultCase> {};

TEST_P(StartupInfoFaultTest, RequiredFieldsFailTheCallOthersOnlyWarn) {
    const InfoFaultCase& c = GetParam();
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr), QZ_FG_OK);
    // Set after the refresh, which may call the same producer functions and would use up the
    // fault.
    ASSERT_EQ(CModuleRef(kGEV).SetFault(c.function, c.skip, -1010, 1), 0);
    QZFG_INTERFACE_INFO info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(QZ_FG_GetInterfaceInfo(0, &info), c.ret);
    // The record was zeroed, so a non-zero type means it was written. That happens only when all
    // required fields could be read.
    EXPECT_EQ(info.nTLayerType != 0, c.typeWritten);
    // Shutting down ends the log, so its lines are in the file before it is read.
    QZ_FG_Finalize();
    const auto lines = qztest::LinesWith(qztest::ReadLogLines(), c.line);
    ASSERT_FALSE(lines.empty()) << c.line;
    // The file can hold the same text from earlier cases, so only the last match counts. rfind
    // with position 0 tests for a prefix: "Warning " when the call succeeded, "Error " when it
    // failed.
    EXPECT_EQ(lines.back().rfind(c.ret == 0 ? "Warning " : "Error ", 0), 0u) << lines.back();
}

// The injected -1010 appears in the log as 0x80190010, while the caller of a failed required field
// gets QZ_FG_ERR_IO. Identity, display name and PCIe location are required; model and user-defined
// name are not.
INSTANTIATE_TEST_SUITE_P(
    Fields, StartupInfoFaultTest,
    ::testing::Values(
        InfoFaultCase{"Id", "TLGetInterfaceID", 0, QZ_FG_ERR_IO, "Get chInterfaceID failed nRet[0x80190010]", false},
        InfoFaultCase{"DisplayName", "TLGetInterfaceInfo", 0, QZ_FG_ERR_IO,
                      "Get chDisplayName failed nRet[0x80190010]", false},
        InfoFaultCase{"PcieBus", "TLGetInterfaceInfo", 2, QZ_FG_ERR_IO, "Get PCIE bus info failed nRet[0x80190010]",
                      false},
        InfoFaultCase{"PcieFunction", "TLGetInterfaceInfo", 4, QZ_FG_ERR_IO,
                      "Get PCIE func info failed nRet[0x80190010]", false},
        InfoFaultCase{"ModelName", "TLGetInterfaceInfo", 5, QZ_FG_OK, "Get chModelName failed nRet[0x80190010]",
                      true},
        InfoFaultCase{"UserDefinedName", "TLGetInterfaceInfo", 8, QZ_FG_OK,
                      "Get chUserDefinedName failed nRet[0x80190010]", true}),
    [](const ::testing::TestParamInfo<InfoFaultCase>& i) { return std::string(i.param.name); });

// No start-up comes first, so the null checks and the version string must work with nothing
// loaded.
TEST_F(StartupTest, NullOutputsAreInvalidParameters) {
    EXPECT_EQ(QZ_FG_GetNumInterfaces(nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_GetInterfaceInfo(0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_STREQ(QZ_FG_GetSDKVersion(), "V2.3.3.2 Baseline Build 20240228");
}

// A copy of the listed record of a type, as a layer object would keep it.
CTI_INFO CopyOf(uint32_t type) {
    CTI_INFO copy;
    std::memset(&copy, 0, sizeof(copy));
    const CTI_INFO* p = FindListedProducer(type);
    EXPECT_NE(p, nullptr);
    // A plain copy does not hold the producer. A test that needs it held marks the copy with
    // CtiAddUser or raises the open-interface count.
    if (p != nullptr) copy = *p;
    return copy;
}

TEST_F(StartupTest, ReleaseTakesTheNewestMatchingProducerUnlessItIsInUse) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, nullptr), QZ_FG_OK);
    // A mask without any known type is an invalid parameter, whereas 2 is a known type that no
    // loaded producer serves and so counts as a wrong call order.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(0x20), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(0), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(2), QZ_FG_ERR_CALLORDER);

    // An open interface on the newest producer refuses even though older ones are free.
    const CTI_INFO xof = CopyOf(QZFG_TLAYER_XOF);
    // Simulates an open interface by raising the count directly; the matching -1 below must
    // follow, or the later releases would be refused.
    ProducerAdjustOpenInterfaces(xof, +1);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_ALL), QZ_FG_ERR_RESOURCE_IN_USE);
    for (const char* f : kAll) EXPECT_TRUE(ModuleLoaded(f)) << f;
    // A mask that does not reach it releases the newest one it reaches.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_GEV | QZFG_TLAYER_CML), QZ_FG_OK);
    // Of the two types in the mask, Camera Link was loaded after GigE Vision, so it goes first.
    EXPECT_FALSE(ModuleLoaded(kCML));
    EXPECT_TRUE(ModuleLoaded(kGEV));
    ProducerAdjustOpenInterfaces(xof, -1);

    // A device or stream still working on it refuses as well, with no interface open.
    CtiAddUser(xof);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_XOF), QZ_FG_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(ModuleLoaded(kXoF));
    CtiRemoveUser(xof);

    {
        CModuleRef held(kXoF);
        // Even with every type in the mask, one call releases one producer, here X over Fiber,
        // which is free again.
        ASSERT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_ALL), QZ_FG_OK);
        EXPECT_EQ(held.CallCount("TLClose"), 1u);
        EXPECT_EQ(held.CallCount("GCCloseLib"), 1u);
    }
    EXPECT_FALSE(ModuleLoaded(kXoF));
    // Camera Link and X over Fiber are gone; the other two list one interface each.
    EXPECT_EQ(InterfaceTypes(), (std::vector<uint32_t>{1, 8}));
    EXPECT_EQ(LogNeedsCreate.load(), 0u);

    // Releasing the last one destroys the log; the next refresh makes it again.
    ASSERT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_ALL), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_ALL), QZ_FG_OK);
    EXPECT_EQ(ListedProducerCount(), 0u);
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    // With an empty list the same mask is a wrong call order and not a success.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_ALL), QZ_FG_ERR_CALLORDER);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr), QZ_FG_OK);
    EXPECT_EQ(LogNeedsCreate.load(), 0u);
    EXPECT_TRUE(ModuleLoaded(kGEV));
}

TEST_F(StartupTest, ReleaseAtUnloadTakesEverythingWhenNothingIsOpen) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    {
        // These tests hold SdkLock around each call of ReleaseTransportLayersAtUnload, and the
        // scope gives it back before the checks.
        CLockGuard sdk(&SdkLock);
        EXPECT_EQ(ReleaseTransportLayersAtUnload(), QZ_FG_OK);
    }
    for (const char* f : kAll) EXPECT_FALSE(ModuleLoaded(f)) << f;
    EXPECT_EQ(ListedProducerCount(), 0u);
    EXPECT_FALSE(PXIsLoaded());
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
}

TEST_F(StartupTest, ReleaseAtUnloadKeepsTheMediaLibraryWhileAMediaHandleLives) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    // Only the count of live media handles matters here, so no real handle is made.
    // PXHandleDestroyed at the end balances it.
    PXHandleCreated();
    {
        CLockGuard sdk(&SdkLock);
        EXPECT_EQ(ReleaseTransportLayersAtUnload(), QZ_FG_OK);
    }
    EXPECT_EQ(ListedProducerCount(), 0u);
    EXPECT_TRUE(PXIsLoaded());
    PXHandleDestroyed();
}

TEST_F(StartupTest, ReleaseAtUnloadTakesOnlyTheNewestWhileAProducerIsInUse) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    const CTI_INFO gev = CopyOf(QZFG_TLAYER_GEV);
    // GigE Vision is the oldest producer, so its user does not stand in the way of releasing the
    // newest.
    CtiAddUser(gev);
    {
        CLockGuard sdk(&SdkLock);
        EXPECT_EQ(ReleaseTransportLayersAtUnload(), QZ_FG_OK);
    }
    EXPECT_FALSE(ModuleLoaded(kXoF));
    // Camera Link and CoaXPress have no users, yet they stay: one producer in use anywhere limits
    // the release to the newest one.
    for (const char* f : {kGEV, kCML, kCXP}) EXPECT_TRUE(ModuleLoaded(f)) << f;
    EXPECT_TRUE(PXIsLoaded());
    // No log thread is left to outlive the library.
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    CtiRemoveUser(gev);
}

TEST_F(StartupTest, FailedInitializeUndoesOnlyWhatItLoaded) {
    // X over Fiber is loaded by a refresh and in use; Camera Link then fails to open.
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_XOF, nullptr), QZ_FG_OK);
    const uint32_t before = NumInterfaces();
    const CTI_INFO xof = CopyOf(QZFG_TLAYER_XOF);
    CtiAddUser(xof);
    // The producer is loaded ahead so that the fault is in place when the library opens it.
    // Start-up reaches GigE Vision first, then fails on Camera Link.
    ASSERT_EQ(Prepare(kCML).SetFault("GCInitLib", 0, -1004, 1), 0);
    // An extra reference keeps the counters readable after the library has closed GigE Vision
    // again.
    auto gev = std::make_unique<CModuleRef>(kGEV, true);
    EXPECT_EQ(QZ_FG_Initialize(), QZ_FG_ERR_RESOURCE_IN_USE);
    // GigE Vision, opened by this call, was closed again; Camera Link never opened.
    EXPECT_EQ(gev->CallCount("TLClose"), 1u);
    EXPECT_EQ(gev->CallCount("GCCloseLib"), 1u);
    // GCInitLib failed, so there is nothing for GCCloseLib to undo.
    EXPECT_EQ(m_prepared.back()->CallCount("GCCloseLib"), 0u);
    gev.reset();
    // Both test references must be gone before the unload checks, or the modules would still be
    // mapped.
    ReleasePrepared();
    EXPECT_FALSE(ModuleLoaded(kGEV));
    EXPECT_FALSE(ModuleLoaded(kCML));
    EXPECT_FALSE(PXIsLoaded());
    // X over Fiber and its interfaces are untouched.
    EXPECT_TRUE(ModuleLoaded(kXoF));
    EXPECT_EQ(CModuleRef(kXoF).CallCount("TLClose"), 0u);
    // The interface count from the earlier refresh survives, so an index taken before the failed
    // call stays usable.
    EXPECT_EQ(NumInterfaces(), before);
    EXPECT_EQ(LogNeedsCreate.load(), 0u);
    // From here on nothing protects X over Fiber; it stays only because the failing call is
    // already over.
    CtiRemoveUser(xof);
    // With the fault gone, start-up completes around it.
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    EXPECT_EQ(ListedProducerCount(), 4u);
}

TEST_F(StartupTest, FailedInitializeUndoesEverythingWhenNothingIsInUse) {
    // Loaded before the failing call: X over Fiber by a refresh; in the second round the other three and
    // the media library by a complete start-up, of which Camera Link was released again.
    for (bool afterStartUp : {false, true}) {
        SCOPED_TRACE(afterStartUp ? "after a start-up" : "after a refresh");
        if (afterStartUp) {
            ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
            ASSERT_TRUE(PXIsLoaded());
            // Start-up skips listed producers, so Camera Link has to be released for the next call
            // to open it and meet the fault.
            ASSERT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_CML), QZ_FG_OK);
        } else {
            ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_XOF, nullptr), QZ_FG_OK);
        }
        ASSERT_EQ(Prepare(kCML).SetFault("GCInitLib", 0, -1004, 1), 0);
        // Opened without bLoad: it must find the module already there, and it keeps the close
        // counters readable.
        auto xof = std::make_unique<CModuleRef>(kXoF);
        ASSERT_TRUE(xof->Valid());
        EXPECT_EQ(QZ_FG_Initialize(), QZ_FG_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(ListedProducerCount(), 0u);
        EXPECT_EQ(xof->CallCount("TLClose"), 1u);
        EXPECT_EQ(xof->CallCount("GCCloseLib"), 1u);
        xof.reset();
        ReleasePrepared();
        for (const char* f : kAll) EXPECT_FALSE(ModuleLoaded(f)) << f;
        EXPECT_FALSE(PXIsLoaded());
        EXPECT_EQ(NumInterfaces(), 0u);
        // The failed call emptied the list, and the log went with the last producer.
        EXPECT_EQ(LogNeedsCreate.load(), 1u);
    }
    // Nothing left behind stops the next start-up.
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    EXPECT_EQ(ListedProducerCount(), 4u);
}

// An object with image services and its media handle, registered as a handle.
class CImageUser : public IQZFGPort, public CImageManager {};

TEST_F(StartupTest, FailedSecondInitializeKeepsTheMediaLibraryOfLiveImageObjects) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    auto* obj = new CImageUser;
    // The exports take the object as a handle, so it is registered before SaveBitmap is called on
    // it.
    RegisterHandleLock(obj);
    std::vector<uint8_t> mono(64, 9), out(2048);
    QZFG_SAVE_BITMAP_INFO s;
    std::memset(&s, 0, sizeof(s));
    // 8 x 8 pixels at one byte each match the 64 bytes of mono. A bitmap with a full 256-colour
    // palette would take 54 + 1024 + 64 = 1142 bytes, so the 2048 of out are enough.
    s.stInputImageInfo.nWidth = 8, s.stInputImageInfo.nHeight = 8, s.stInputImageInfo.enPixelType = 0x01080001u;
    s.stInputImageInfo.pImageBuf = mono.data(), s.stInputImageInfo.nImageBufLen = 64;
    s.pImageBufOut = out.data(), s.nImageBufOutSize = 2048;
    // The first save gives the object its media handle, which must still work after the failed
    // start-up.
    ASSERT_EQ(QZ_FG_SaveBitmap(obj, &s), QZ_FG_OK);
    // Camera Link is released and fails to open again: the second start-up fails.
    ASSERT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_CML), QZ_FG_OK);
    ASSERT_EQ(Prepare(kCML).SetFault("GCInitLib", 0, -1004, 1), 0);
    EXPECT_NE(QZ_FG_Initialize(), QZ_FG_OK);
    EXPECT_TRUE(PXIsLoaded()) << "the media library stays under the live media handle";
    // Cleared so that the length checked below can only come from the second save.
    s.nImageBufOutLen = 0;
    EXPECT_EQ(QZ_FG_SaveBitmap(obj, &s), QZ_FG_OK);
    EXPECT_GT(s.nImageBufOutLen, 64u);
    // Unregistered before the delete, so the registry does not keep a pointer to a destroyed
    // object that a later Finalize would reach.
    UnregisterHandleLock(obj);
    delete obj;
}

TEST_F(StartupTest, FinalizeLeavesAProducerThatAnObjectStillUses) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    const CTI_INFO gev = CopyOf(QZFG_TLAYER_GEV);
    CtiAddUser(gev);
    // Success here does not mean that everything is unloaded: a producer in use is left behind,
    // and a second call takes it once its user is gone.
    EXPECT_EQ(QZ_FG_Finalize(), QZ_FG_OK);
    EXPECT_TRUE(ModuleLoaded(kGEV));
    for (const char* f : {kCML, kCXP, kXoF}) EXPECT_FALSE(ModuleLoaded(f)) << f;
    CtiRemoveUser(gev);
    EXPECT_EQ(QZ_FG_Finalize(), QZ_FG_OK);
    EXPECT_FALSE(ModuleLoaded(kGEV));
}

// A registered object that works on a producer through its copy of the record,
// as the layer objects do.
class CProducerUser : public IQZFGPort {
public:
    // Marks itself as a user for its whole lifetime, which makes a release of the producer fail
    // with QZ_FG_ERR_RESOURCE_IN_USE.
    explicit CProducerUser(const CTI_INFO& cti, int* pCallsAtDestruction) : m_cti(cti), m_pCalls(pCallsAtDestruction) {
        CtiAddUser(m_cti);
    }
    ~CProducerUser() override {
        uint32_t n = 0;
        // Called before CtiRemoveUser, because after that the producer may be closed and its
        // function pointers unmapped. The counter rises only when the call succeeds.
        if (m_cti.stFunc.QZ_TLGetNumInterfaces(m_cti.hTL, &n) == 0) ++*m_pCalls;
        CtiRemoveUser(m_cti);
    }

private:
    CTI_INFO m_cti;
    int* m_pCalls;
};

TEST_F(StartupTest, FinalizeDestroysRegisteredObjectsBeforeUnloadingTheirProducers) {
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_TRUE(EnsureFactory<CFGInterface>());
    int calls = 0;
    // The test keeps no pointer to these objects: Finalize takes them out of the registry and
    // destroys them. The counter must therefore outlive that call.
    for (uint32_t type : {QZFG_TLAYER_GEV, QZFG_TLAYER_XOF}) RegisterHandleLock(new CProducerUser(CopyOf(type), &calls));
    ASSERT_EQ(RegisteredHandleCount(), 2u);
    // A release does not touch the registered objects and is refused, whereas Finalize destroys
    // them first and then finds no users.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_XOF), QZ_FG_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(QZ_FG_Finalize(), QZ_FG_OK);
    // Each object could still call its producer while it was destroyed; then all went.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    for (const char* f : kAll) EXPECT_FALSE(ModuleLoaded(f)) << f;
    EXPECT_EQ(ListedProducerCount(), 0u);
}

TEST_F(StartupTest, IndexMapsToProducerAndLocalIndexForInterfaceOpens) {
    PrepareDistinctTopologies();
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ReleasePrepared();
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, nullptr), QZ_FG_OK);
    struct Row {
        uint32_t index, type, local;
    };
    // The local index is the index less the interfaces of the producers before it: 5 - 1 - 2 = 2
    // on CoaXPress and 9 - 1 - 2 - 3 = 3 on X over Fiber. The rows cover the first and last index
    // as well as the borders between producers.
    for (const Row& r : {Row{0, 1, 0}, Row{1, 4, 0}, Row{2, 4, 1}, Row{5, 8, 2}, Row{6, 16, 0}, Row{9, 16, 3}}) {
        CTI_INFO copy;
        uint32_t local = 99;
        ASSERT_TRUE(ProducerMapIndex(r.index, &copy, &local, false)) << r.index;
        EXPECT_EQ(copy.nTLType, r.type) << r.index;
        EXPECT_EQ(local, r.local) << r.index;
    }
    // Ten interfaces end at index 9. The lookup fails before any output is needed, so both may be
    // null.
    EXPECT_FALSE(ProducerMapIndex(10, nullptr, nullptr, false));
    // A mapped copy that is marked as a user holds the producer.
    CTI_INFO copy;
    // With true, the mapping also marks the copy as a user, so each successful call needs a
    // matching CtiRemoveUser before the producer can be released.
    ASSERT_TRUE(ProducerMapIndex(9, &copy, nullptr, true));
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_XOF), QZ_FG_ERR_RESOURCE_IN_USE);
    CtiRemoveUser(copy);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_XOF), QZ_FG_OK);
}

}  // namespace

// The producer loader: which functions land in which slot, which missing
// function refuses a producer, and what the log says about it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "QZFGControl.h"
#include "QzGenTLLoader.h"
#include "QzLog.h"
#include "QzTestSupport.h"

namespace {

// The same string goes to the loader and into the expected log lines, so the path has to appear in
// the log exactly as it is built here.
std::string StubPath(const std::string& name) { return std::string(QZ_LOADER_STUB_DIR) + "/stub_" + name + ".cti"; }

// Compares raw bytes, padding included. That works only because the records under test are cleared
// with memset first; a record set up member by member could differ in its padding and fail here.
bool IsAllZero(const CTI_INFO& r) {
    CTI_INFO zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

// The producer's functions by slot, with the step that resolves each and whether a producer may lack it.
struct SlotRow {
    // Position in GENTL_FUNC_TABLE counted in pointers, from 0 to 59; the byte offset is this
    // times sizeof(void*).
    uint32_t slot;
    const char* name;
    // Place in the resolution order, counted from 1, so the matching index into
    // QzGenTLResolveOrder.nSlot is step - 1.
    uint32_t step;
    // A missing Required function refuses the producer. A missing OptionalWarned one leaves its
    // slot null and logs a warning, and a missing OptionalSilent one leaves it null with no line.
    EGenTLNeed need;
};
// Written out by hand rather than derived from QzGenTLFuncDescs, so that an accidental change
// there is caught; a deliberate one has to be made in both places. Slot and step often differ:
// GCGetInfo has slot 0 but is resolved at step 8, after GCGetLastError at step 1.
const SlotRow kSlots[] = {
    {0, "GCGetInfo", 8, EGenTLNeed::Required},
    {1, "GCGetLastError", 1, EGenTLNeed::Required},
    {2, "GCInitLib", 2, EGenTLNeed::Required},
    {3, "GCCloseLib", 3, EGenTLNeed::Required},
    {4, "GCReadPort", 4, EGenTLNeed::Required},
    {5, "GCWritePort", 5, EGenTLNeed::Required},
    {6, "GCGetPortURL", 9, EGenTLNeed::Required},
    {7, "GCGetPortInfo", 10, EGenTLNeed::Required},
    {8, "GCGetNumPortURLs", 11, EGenTLNeed::Required},
    {9, "GCGetPortURLInfo", 12, EGenTLNeed::Required},
    {10, "GCReadPortStacked", 6, EGenTLNeed::Required},
    {11, "GCWritePortStacked", 7, EGenTLNeed::Required},
    {12, "GCRegisterEvent", 13, EGenTLNeed::Required},
    {13, "GCUnregisterEvent", 14, EGenTLNeed::Required},
    {14, "EventGetData", 15, EGenTLNeed::Required},
    {15, "EventGetDataInfo", 16, EGenTLNeed::Required},
    {16, "EventGetInfo", 17, EGenTLNeed::Required},
    {17, "EventFlush", 18, EGenTLNeed::Required},
    {18, "EventKill", 19, EGenTLNeed::Required},
    {19, "TLOpen", 20, EGenTLNeed::Required},
    {20, "TLClose", 21, EGenTLNeed::Required},
    {21, "TLGetInfo", 22, EGenTLNeed::Required},
    {22, "TLGetNumInterfaces", 24, EGenTLNeed::Required},
    {23, "TLGetInterfaceID", 25, EGenTLNeed::Required},
    {24, "TLGetInterfaceInfo", 26, EGenTLNeed::Required},
    {25, "TLOpenInterface", 27, EGenTLNeed::Required},
    {26, "TLOpenInterfaceWithAccessFlag", 29, EGenTLNeed::OptionalSilent},
    {27, "GCSetConfigIntValue", 28, EGenTLNeed::OptionalWarned},
    {28, "TLUpdateInterfaceList", 23, EGenTLNeed::Required},
    {29, "IFClose", 30, EGenTLNeed::Required},
    {30, "IFGetInfo", 31, EGenTLNeed::Required},
    {31, "IFGetNumDevices", 35, EGenTLNeed::Required},
    {32, "IFGetDeviceID", 36, EGenTLNeed::Required},
    {33, "IFUpdateDeviceList", 34, EGenTLNeed::Required},
    {34, "IFGetDeviceInfo", 37, EGenTLNeed::Required},
    {35, "IFOpenDevice", 38, EGenTLNeed::Required},
    {36, "IFGetParentTL", 32, EGenTLNeed::Required},
    {37, "IFGetVersionString", 33, EGenTLNeed::Required},
    {38, "DevGetPort", 40, EGenTLNeed::Required},
    {39, "DevGetNumDataStreams", 43, EGenTLNeed::Required},
    {40, "DevGetDataStreamID", 44, EGenTLNeed::Required},
    {41, "DevOpenDataStream", 45, EGenTLNeed::Required},
    {42, "DevGetInfo", 41, EGenTLNeed::Required},
    {43, "DevClose", 39, EGenTLNeed::Required},
    {44, "DevGetParentIF", 42, EGenTLNeed::Required},
    {45, "DSAnnounceBuffer", 49, EGenTLNeed::Required},
    {46, "DSAllocAndAnnounceBuffer", 50, EGenTLNeed::Required},
    {47, "DSFlushQueue", 51, EGenTLNeed::Required},
    {48, "DSStartAcquisition", 54, EGenTLNeed::Required},
    {49, "DSStopAcquisition", 55, EGenTLNeed::Required},
    {50, "DSGetInfo", 47, EGenTLNeed::Required},
    {51, "DSGetBufferID", 56, EGenTLNeed::Required},
    {52, "DSClose", 46, EGenTLNeed::Required},
    {53, "DSRevokeBuffer", 53, EGenTLNeed::Required},
    {54, "DSQueueBuffer", 52, EGenTLNeed::Required},
    {55, "DSGetBufferInfo", 57, EGenTLNeed::Required},
    {56, "DSGetBufferChunkData", 58, EGenTLNeed::Required},
    {57, "DSGetParentDev", 48, EGenTLNeed::Required},
    {58, "GCLoadUpgradeFile", 59, EGenTLNeed::Required},
    {59, "GCGetUpgradeProcess", 60, EGenTLNeed::Required},
};

// Turns the names in a MissingCase into slots. A misspelt name gives UINT32_MAX, which no row
// uses, so the slot that is really empty is then reported as unexpected.
uint32_t SlotOf(const char* name) {
    for (const SlotRow& r : kSlots) {
        if (std::strcmp(r.name, name) == 0) return r.slot;
    }
    return UINT32_MAX;
}

// The table's raw pointer at a slot, by position alone.
void* RawSlot(const GENTL_FUNC_TABLE& t, uint32_t slot) {
    // Copies the bytes out instead of reading through a cast pointer, so the typed function
    // members can be compared with what dlsym returns. The slot is not range-checked and must be
    // below 60. With 8-byte pointers, slot 26 is read at byte 208.
    void* p = nullptr;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(&t) + slot * sizeof(void*), sizeof(p));
    return p;
}

TEST(LoaderTable, SlotsStepsAndNeedsAreTheProducerInterfaces) {
    // Both sizes are asserted before the loop because the rows are then used as indexes into the
    // loader's own arrays; a wrong count ends the test here.
    ASSERT_EQ(sizeof(kSlots) / sizeof(kSlots[0]), 60u);
    ASSERT_EQ(sizeof(GENTL_FUNC_TABLE), 60u * sizeof(void*));
    for (const SlotRow& r : kSlots) {
        SCOPED_TRACE(r.name);
        const GENTL_FUNC_DESC& d = QzGenTLFuncDescs[r.slot];
        EXPECT_STREQ(d.pName, r.name);
        EXPECT_EQ(d.nSlot, r.slot);
        EXPECT_EQ(d.nStep, r.step);
        EXPECT_EQ(d.enNeed, r.need);
        EXPECT_EQ(d.nOffset, r.slot * sizeof(void*));
        // Checks the order array as the inverse of the step column: GCGetInfo has step 8, so
        // nSlot[7] must be 0. Two rows sharing a step would need one element to hold two slots, so
        // passing also proves the steps are distinct.
        EXPECT_EQ(QzGenTLResolveOrder.nSlot[r.step - 1], r.slot);
    }
    // A few typed members checked by position, independently of the table.
    EXPECT_EQ(offsetof(GENTL_FUNC_TABLE, QZ_GCGetInfo), 0u);
    // Two members swapped in the struct would leave its size and the descriptor table unchanged;
    // only the offset of a named member shows it.
    EXPECT_EQ(offsetof(GENTL_FUNC_TABLE, QZ_GCInitLib), 2 * sizeof(void*));
    EXPECT_EQ(offsetof(GENTL_FUNC_TABLE, QZ_TLOpenInterfaceWithAccessFlag), 26 * sizeof(void*));
    EXPECT_EQ(offsetof(GENTL_FUNC_TABLE, QZ_TLUpdateInterfaceList), 28 * sizeof(void*));
    EXPECT_EQ(offsetof(GENTL_FUNC_TABLE, QZ_DSGetBufferInfo), 55 * sizeof(void*));
    EXPECT_EQ(offsetof(GENTL_FUNC_TABLE, QZ_GCGetUpgradeProcess), 59 * sizeof(void*));
}

// Each test sees only its own log lines.
class LoaderTest : public ::testing::Test {
protected:
    // Stops a log left running before its file is removed, then starts a new one, so that line
    // counts in a test begin from nothing. The record is cleared with memset because IsAllZero
    // looks at its padding too.
    void SetUp() override {
        QzLogDestroy();
        qztest::RemoveLogFile();
        ASSERT_EQ(QzLogCreate(), QZ_FG_OK);
        std::memset(&m_rec, 0, sizeof(m_rec));
    }
    void TearDown() override {
        // Tests that load into m_rec leave the unloading to this step. After a refused load
        // hModule is null and there is nothing to release.
        if (m_rec.hModule != nullptr) OsFreeLibrary(m_rec.hModule);
        QzLogDestroy();
    }
    // Stops the log (writing every queued line) and returns its lines.
    std::vector<std::string> Lines() {
        // Call this once, after the last load whose lines matter, since the log is no longer
        // running when it returns. The second QzLogDestroy in TearDown then finds nothing to stop.
        QzLogDestroy();
        return qztest::ReadLogLines();
    }
    CTI_INFO m_rec;
};

TEST_F(LoaderTest, CompleteProducerFillsEverySlotWithItsOwnFunction) {
    const std::string path = StubPath("full");
    ASSERT_EQ(LoadGenTLAllFunctions(path.c_str(), &m_rec), QZ_FG_OK);
    ASSERT_NE(m_rec.hModule, nullptr);
    for (const SlotRow& r : kSlots) {
        // Asks the module itself for each address, so a function stored in a neighbouring slot
        // fails even when no slot is empty.
        void* expected = dlsym(m_rec.hModule, r.name);
        ASSERT_NE(expected, nullptr) << r.name;
        EXPECT_EQ(RawSlot(m_rec.stFunc, r.slot), expected) << "slot " << r.slot << " " << r.name;
    }
    // The typed members reach the functions of their names.
    uint32_t n = 0;
    // The stub's TLClose returns 0 only for the handle its TLOpen gave out and -1006 for others,
    // so the round trip shows that both members reach the right functions. The 70 expected below
    // is the stub's default STUB_NUM_IFACES.
    void* hTL = nullptr;
    ASSERT_EQ(m_rec.stFunc.QZ_TLOpen(&hTL), 0);
    EXPECT_EQ(m_rec.stFunc.QZ_TLGetNumInterfaces(hTL, &n), 0);
    EXPECT_EQ(n, 70u);
    EXPECT_EQ(m_rec.stFunc.QZ_TLClose(hTL), 0);
    // Only hModule and the table are written.
    EXPECT_EQ(m_rec.hTL, nullptr);
    EXPECT_EQ(m_rec.nTLType, 0u);
    EXPECT_EQ(m_rec.pProducerLock, nullptr);
    EXPECT_EQ(m_rec.pUsage, nullptr);

    const auto lines = Lines();
    const auto ok = qztest::LinesWith(lines, "Load GenTL Library success, GenTLPath[" + path + "]");
    ASSERT_EQ(ok.size(), 1u);
    // rfind with position 0 can match only at the start of the line, so this tests the level
    // prefix, not just the presence of the word.
    EXPECT_EQ(ok[0].rfind("Info ", 0), 0u) << ok[0];
    EXPECT_TRUE(qztest::LinesWith(lines, "GetProcAddress failed").empty());
}

// One stub build and its expected outcome. A refused case sets refusedName and leaves nullSlots
// empty, because the whole record must then be zero; warned can be filled in either case, since a
// warning may come before the refusal.
struct MissingCase {
    const char* variant;
    uint32_t nRet;
    const char* refusedName;            // the one function the refusal line names, or null
    std::vector<const char*> nullSlots;  // when loaded: the slots left empty
    std::vector<const char*> warned;     // functions named by a warning line
};

// Joins the log and record handling of LoaderTest with a parameter, so each variant runs as its
// own test with a new log.
class LoaderMissingTest : public LoaderTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(LoaderMissingTest, MissingFunctionsAreWarnedOrRefusedInResolutionOrder) {
    const MissingCase& c = GetParam();
    const std::string path = StubPath(c.variant);
    EXPECT_EQ(LoadGenTLAllFunctions(path.c_str(), &m_rec), c.nRet);
    if (c.nRet == QZ_FG_OK) {
        ASSERT_NE(m_rec.hModule, nullptr);
        std::set<uint32_t> empty;
        for (const char* n : c.nullSlots) empty.insert(SlotOf(n));
        for (const SlotRow& r : kSlots) {
            // Checks both directions: an expected gap must be null and every other slot must be
            // filled, so a gap that shifted later functions would show.
            EXPECT_EQ(RawSlot(m_rec.stFunc, r.slot) == nullptr, empty.count(r.slot) == 1) << r.name;
        }
    } else {
        // Nothing of the producer is left: no module, no pointer, the file unloaded.
        EXPECT_TRUE(IsAllZero(m_rec));
        EXPECT_FALSE(qztest::ModuleLoaded(path));
    }
    const auto lines = Lines();
    const auto failures = qztest::LinesWith(lines, "GetProcAddress failed, Func[");
    // Counting the failure lines also proves silence. no_accessflag expects 0 + 0 = 0 lines, and
    // no_config_ifclose expects 1 warning + 1 refusal = 2. Where two required functions are
    // missing the total is still 1, so resolution must stop at the first.
    size_t expectedLines = c.warned.size() + (c.refusedName != nullptr ? 1u : 0u);
    ASSERT_EQ(failures.size(), expectedLines);
    for (const char* w : c.warned) {
        const auto l = qztest::LinesWith(lines, std::string("GetProcAddress failed, Func[") + w + "]");
        ASSERT_EQ(l.size(), 1u) << w;
        EXPECT_EQ(l[0].rfind("Warning ", 0), 0u) << l[0];
        // Only a refusal carries a return code; a warning that showed one would read as a failed
        // load.
        EXPECT_EQ(l[0].find("nRet["), std::string::npos) << l[0];
    }
    if (c.refusedName != nullptr) {
        const auto l = qztest::LinesWith(
            lines, std::string("GetProcAddress failed, Func[") + c.refusedName + "], nRet[0x80190023]");
        ASSERT_EQ(l.size(), 1u) << c.refusedName;
        EXPECT_EQ(l[0].rfind("Error ", 0), 0u) << l[0];
        EXPECT_TRUE(qztest::LinesWith(lines, "Load GenTL Library success").empty());
    } else {
        EXPECT_EQ(qztest::LinesWith(lines, "Load GenTL Library success").size(), 1u);
    }
}

// With both GCGetInfo and GCGetLastError gone, the second is named: step 1 comes before step 8,
// although slot 0 comes before slot 1. The dep_ cases matter because dlsym on a module handle also
// searches the libraries it depends on, so finding a name is not enough to accept it. Variant
// names become test names too, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, LoaderMissingTest,
    ::testing::Values(
        MissingCase{"no_accessflag", QZ_FG_OK, nullptr, {"TLOpenInterfaceWithAccessFlag"}, {}},
        MissingCase{"no_config", QZ_FG_OK, nullptr, {"GCSetConfigIntValue"}, {"GCSetConfigIntValue"}},
        MissingCase{"no_optional", QZ_FG_OK, nullptr,
                    {"TLOpenInterfaceWithAccessFlag", "GCSetConfigIntValue"}, {"GCSetConfigIntValue"}},
        MissingCase{"no_ifversion", QZ_FG_ERR_LOAD_LIBRARY, "IFGetVersionString", {}, {}},
        MissingCase{"no_loadupgrade", QZ_FG_ERR_LOAD_LIBRARY, "GCLoadUpgradeFile", {}, {}},
        MissingCase{"no_upgradeprocess", QZ_FG_ERR_LOAD_LIBRARY, "GCGetUpgradeProcess", {}, {}},
        // Two missing: the one resolved first (by step, not by slot) is named.
        MissingCase{"no_stacked_kill", QZ_FG_ERR_LOAD_LIBRARY, "GCReadPortStacked", {}, {}},
        MissingCase{"no_info_lasterror", QZ_FG_ERR_LOAD_LIBRARY, "GCGetLastError", {}, {}},
        MissingCase{"no_update_num", QZ_FG_ERR_LOAD_LIBRARY, "TLUpdateInterfaceList", {}, {}},
        // The warning of an optional function does not stop resolution.
        MissingCase{"no_config_ifclose", QZ_FG_ERR_LOAD_LIBRARY, "IFClose", {}, {"GCSetConfigIntValue"}},
        // Exported by a library the producer depends on, not by the producer: missing all the same.
        MissingCase{"dep_ifversion", QZ_FG_ERR_LOAD_LIBRARY, "IFGetVersionString", {}, {}},
        MissingCase{"dep_config", QZ_FG_OK, nullptr, {"GCSetConfigIntValue"}, {"GCSetConfigIntValue"}}),
    [](const ::testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.variant); });

TEST_F(LoaderTest, FileThatDoesNotLoadIsRefusedWithItsName) {
    // Absent, and present but with an import no library provides (bound at load).
    const std::string badImport = StubPath("bad_import");
    // Both failures go into one log, which is why the lines are checked in a second loop: reading
    // them inside this one would stop the log before the second load.
    for (const std::string& name : {std::string("QzNoSuchProducer.cti"), badImport}) {
        // Clears the record again so that the second check does not depend on what the first load
        // left behind.
        std::memset(&m_rec, 0, sizeof(m_rec));
        EXPECT_EQ(LoadGenTLAllFunctions(name.c_str(), &m_rec), QZ_FG_ERR_LOAD_LIBRARY) << name;
        EXPECT_TRUE(IsAllZero(m_rec)) << name;
    }
    const auto lines = Lines();
    for (const std::string& name : {std::string("QzNoSuchProducer.cti"), badImport}) {
        const auto l = qztest::LinesWith(lines, "Load library failed, pGenTLPath[" + name + "]");
        ASSERT_EQ(l.size(), 1u) << name;
        EXPECT_EQ(l[0].rfind("Error ", 0), 0u);
    }
}

TEST_F(LoaderTest, NullNameIsAnInvalidParameter) {
    // The null path is turned down before anything is stored in the record, and exactly one line
    // gives the reason.
    EXPECT_EQ(LoadGenTLAllFunctions(nullptr, &m_rec), 87u);
    EXPECT_TRUE(IsAllZero(m_rec));
    EXPECT_EQ(qztest::LinesWith(Lines(), "Invalid param, pGenTLPath is null").size(), 1u);
}

TEST_F(LoaderTest, ProducersKeepTheirSymbolsToThemselves) {
    CTI_INFO other;
    // A second record is needed because both producers must be loaded at the same time; with one
    // unloaded first, a clash of their equal names could not appear.
    std::memset(&other, 0, sizeof(other));
    ASSERT_EQ(LoadGenTLAllFunctions(StubPath("full").c_str(), &m_rec), QZ_FG_OK);
    ASSERT_EQ(LoadGenTLAllFunctions(StubPath("no_config").c_str(), &other), QZ_FG_OK);
    EXPECT_NE(m_rec.hModule, other.hModule);
    EXPECT_NE(reinterpret_cast<void*>(m_rec.stFunc.QZ_GCInitLib), reinterpret_cast<void*>(other.stFunc.QZ_GCInitLib));
    // The addresses being different is not enough; the second producer's pointer must also be the
    // one its own module exports.
    EXPECT_EQ(reinterpret_cast<void*>(other.stFunc.QZ_GCInitLib), dlsym(other.hModule, "GCInitLib"));
    // Loaded locally: the GenTL names do not become visible to the process.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "GCInitLib"), nullptr);
    // TearDown releases only m_rec, so the second module has to be unloaded here.
    OsFreeLibrary(other.hModule);
}

}  // namespace

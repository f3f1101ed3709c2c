// The producer loader: which functions land in which slot, which missing
// function refuses a producer, and what the log says about it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "QZFGControl.h"
#include "QzGenTLLoader.h"
#include "QzLog.h"
#include "QzTestSupport.h"

namespace {

std::string StubPath(const std::string& name) { return std::string(QZ_LOADER_STUB_DIR) + "/stub_" + name + ".cti"; }

bool IsAllZero(const CTI_INFO& r) {
    CTI_INFO zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

uint32_t SlotOf(const char* name) {
    for (const GENTL_FUNC_DESC& d : QzGenTLFuncDescs) {
        if (std::strcmp(d.pName, name) == 0) return d.nSlot;
    }
    return UINT32_MAX;
}

// Each test sees only its own log lines.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QzLogDestroy();
        qztest::RemoveLogFile();
        ASSERT_EQ(QzLogCreate(), QZ_FG_OK);
        std::memset(&m_rec, 0, sizeof(m_rec));
    }
    void TearDown() override {
        if (m_rec.hModule != nullptr) OsFreeLibrary(m_rec.hModule);
        QzLogDestroy();
    }
    // Stops the log (writing every queued line) and returns its lines.
    std::vector<std::string> Lines() {
        QzLogDestroy();
        return qztest::ReadLogLines();
    }
    CTI_INFO m_rec;
};

TEST_F(LoaderTest, CompleteProducerFillsEverySlotWithItsOwnFunction) {
    const std::string path = StubPath("full");
    ASSERT_EQ(LoadGenTLAllFunctions(path.c_str(), &m_rec), QZ_FG_OK);
    ASSERT_NE(m_rec.hModule, nullptr);
    for (const GENTL_FUNC_DESC& d : QzGenTLFuncDescs) {
        void* expected = dlsym(m_rec.hModule, d.pName);
        ASSERT_NE(expected, nullptr) << d.pName;
        EXPECT_EQ(GetGenTLSlot(m_rec.stFunc, d.nSlot), expected) << "slot " << d.nSlot << " " << d.pName;
    }
    // The typed members reach the functions of their names.
    uint32_t n = 0;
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
    EXPECT_EQ(ok[0].rfind("Info ", 0), 0u) << ok[0];
    EXPECT_TRUE(qztest::LinesWith(lines, "GetProcAddress failed").empty());
}

struct MissingCase {
    const char* variant;
    uint32_t nRet;
    const char* refusedName;            // the one function the refusal line names, or null
    std::vector<const char*> nullSlots;  // when loaded: the slots left empty
    std::vector<const char*> warned;     // functions named by a warning line
};

class LoaderMissingTest : public LoaderTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(LoaderMissingTest, MissingFunctionsAreWarnedOrRefusedInResolutionOrder) {
    const MissingCase& c = GetParam();
    const std::string path = StubPath(c.variant);
    EXPECT_EQ(LoadGenTLAllFunctions(path.c_str(), &m_rec), c.nRet);
    if (c.nRet == QZ_FG_OK) {
        ASSERT_NE(m_rec.hModule, nullptr);
        std::set<uint32_t> empty;
        for (const char* n : c.nullSlots) empty.insert(SlotOf(n));
        for (const GENTL_FUNC_DESC& d : QzGenTLFuncDescs) {
            EXPECT_EQ(GetGenTLSlot(m_rec.stFunc, d.nSlot) == nullptr, empty.count(d.nSlot) == 1) << d.pName;
        }
    } else {
        // Nothing of the producer is left: no module, no pointer, the file unloaded.
        EXPECT_TRUE(IsAllZero(m_rec));
        EXPECT_FALSE(qztest::ModuleLoaded(path));
    }
    const auto lines = Lines();
    const auto failures = qztest::LinesWith(lines, "GetProcAddress failed, Func[");
    size_t expectedLines = c.warned.size() + (c.refusedName != nullptr ? 1u : 0u);
    ASSERT_EQ(failures.size(), expectedLines);
    for (const char* w : c.warned) {
        const auto l = qztest::LinesWith(lines, std::string("GetProcAddress failed, Func[") + w + "]");
        ASSERT_EQ(l.size(), 1u) << w;
        EXPECT_EQ(l[0].rfind("Warning ", 0), 0u) << l[0];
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
        MissingCase{"no_config_ifclose", QZ_FG_ERR_LOAD_LIBRARY, "IFClose", {}, {"GCSetConfigIntValue"}}),
    [](const ::testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.variant); });

TEST_F(LoaderTest, FileThatDoesNotLoadIsRefusedWithItsName) {
    // Absent, and present but with an import no library provides (bound at load).
    const std::string badImport = StubPath("bad_import");
    for (const std::string& name : {std::string("QzNoSuchProducer.cti"), badImport}) {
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
    EXPECT_EQ(LoadGenTLAllFunctions(nullptr, &m_rec), 87u);
    EXPECT_TRUE(IsAllZero(m_rec));
    EXPECT_EQ(qztest::LinesWith(Lines(), "Invalid param, pGenTLPath is null").size(), 1u);
}

TEST_F(LoaderTest, ProducersKeepTheirSymbolsToThemselves) {
    CTI_INFO other;
    std::memset(&other, 0, sizeof(other));
    ASSERT_EQ(LoadGenTLAllFunctions(StubPath("full").c_str(), &m_rec), QZ_FG_OK);
    ASSERT_EQ(LoadGenTLAllFunctions(StubPath("no_config").c_str(), &other), QZ_FG_OK);
    EXPECT_NE(m_rec.hModule, other.hModule);
    EXPECT_NE(reinterpret_cast<void*>(m_rec.stFunc.QZ_GCInitLib), reinterpret_cast<void*>(other.stFunc.QZ_GCInitLib));
    EXPECT_EQ(reinterpret_cast<void*>(other.stFunc.QZ_GCInitLib), dlsym(other.hModule, "GCInitLib"));
    // Loaded locally: the GenTL names do not become visible to the process.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "GCInitLib"), nullptr);
    OsFreeLibrary(other.hModule);
}

}  // namespace

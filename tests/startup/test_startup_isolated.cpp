// Start-up scenarios that need a library search path of their own (a file
// missing, a refused producer in place of a real one): each runs the driver in
// a child process over a fresh folder holding copies of the chosen files.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "QzOsNet.h"
#include "QzTestSupport.h"

namespace {

const char* const kNames[] = {"QzFGProducerGEV.cti", "QzFGProducerCML.cti", "QzFGProducerCXP.cti",
                              "QzFGProducerXoF.cti"};

// What goes into the folder in place of each producer file.
enum class Src { Sim, Missing, StubNoIfVersion, StubMany };

std::string SourceOf(const char* name, Src s) {
    switch (s) {
        case Src::Sim: return qztest::LibDir() + "/" + name;
        case Src::StubNoIfVersion: return qztest::LibDir() + "/loader-stubs/stub_no_ifversion.cti";
        case Src::StubMany: return qztest::LibDir() + "/loader-stubs/stub_full.cti";
        case Src::Missing: break;
    }
    return std::string();
}

struct Scenario {
    std::string folder;
    qztest::ChildResult result;
    std::map<std::string, std::string> kv;
    std::vector<std::string> log;
};

// Copies the library with its shared-object neighbours, the chosen producers
// and (unless left out) the media library, then runs the driver there.
Scenario RunScenario(const Src (&producers)[4], bool withMedia, const std::vector<std::string>& args) {
    Scenario s;
    s.folder = qztest::MakeTempDir("startup-case");
    DIR* d = opendir(qztest::LibDir().c_str());
    if (d == nullptr) {
        ADD_FAILURE() << "no lib folder";
        return s;
    }
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() < 4 || n.compare(n.size() - 3, 3, ".so") != 0 || n.rfind("lib", 0) != 0) continue;
        if (!withMedia && n == "libPixmill.so") continue;
        qztest::CopyLibraryTo(qztest::LibDir() + "/" + n, s.folder + "/" + n);
    }
    closedir(d);
    for (int i = 0; i < 4; ++i) {
        const std::string src = SourceOf(kNames[i], producers[i]);
        if (!src.empty()) qztest::CopyFileTo(src, s.folder + "/" + kNames[i]);
    }
    std::vector<std::string> argv{s.folder};
    argv.insert(argv.end(), args.begin(), args.end());
    s.result = qztest::RunChild(QZ_STARTUP_DRIVER, argv, s.folder, s.folder);
    s.kv = qztest::ParseKeyValues(s.result.strOut);
    std::ifstream in(s.folder + "/QzFGSdkLog/QZFGCtrl_00.log");
    std::string line;
    while (std::getline(in, line)) s.log.push_back(line);
    return s;
}

bool LogHas(const Scenario& s, const std::string& text) {
    for (const std::string& l : s.log) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

struct FailureCase {
    const char* name;
    Src producers[4];
    bool withMedia;
    const char* fault;  // --fault=... or null
    const char* ret;
    // GCInitLib, TLOpen, TLClose, GCCloseLib per producer; "" where the file has no counters.
    const char* calls[4];
    std::vector<const char*> logLines;
};

// The driver runs the library with its real log: while anything else on the machine holds the log service's
// port, its lines go there and not to the file these tests read, so they cannot be checked.
bool LogServicePortTaken() { return OsIsLocalUdpPortBound(12355); }
constexpr const char* kPortTaken = "the log service port 12355 is bound by another program; the log file stays empty";

class StartupIsolatedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (LogServicePortTaken()) GTEST_SKIP() << kPortTaken;
    }
};

class StartupFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
        if (LogServicePortTaken()) GTEST_SKIP() << kPortTaken;
    }
};

TEST_P(StartupFailureTest, FailedStartUpLeavesNothingLoaded) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args;
    if (c.fault != nullptr) args.emplace_back(c.fault);
    args.emplace_back("init");
    const Scenario s = RunScenario(c.producers, c.withMedia, args);
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("init"), c.ret);
    for (int i = 0; i < 4; ++i) {
        const std::string calls = c.calls[i];
        if (!calls.empty()) {
            const char* fns[] = {"GCInitLib", "TLOpen", "TLClose", "GCCloseLib"};
            std::string seen;
            for (const char* fn : fns) {
                const auto it = s.kv.find(std::string(kNames[i]) + "." + fn);
                seen += (it == s.kv.end() ? std::string("-") : it->second);
            }
            EXPECT_EQ(seen, calls) << kNames[i] << " (GCInitLib, TLOpen, TLClose, GCCloseLib)";
        }
        EXPECT_EQ(s.kv.at(std::string(kNames[i]) + ".loaded"), "0") << kNames[i];
    }
    // Never loaded: it comes last and only completes a start-up.
    EXPECT_EQ(s.kv.at("libPixmill.so.loaded"), "0");
    // The log existed from the start and was destroyed at the end (its lines are all written).
    for (const char* l : c.logLines) EXPECT_TRUE(LogHas(s, l)) << l;
    EXPECT_TRUE(LogHas(s, std::string("Initializes SDK library failed, nRet[") + c.ret + "]"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    ::testing::Values(
        FailureCase{"CameraLinkFileMissing",
                    {Src::Sim, Src::Missing, Src::Sim, Src::Sim},
                    true,
                    nullptr,
                    "0x80190023",
                    {"1111", "", "0000", "0000"},
                    {"Load library failed, pGenTLPath[QzFGProducerCML.cti]",
                     "LoadGenTLAllFunctions error, nRet[0x80190023]"}},
        FailureCase{"RequiredFunctionMissing",
                    {Src::Sim, Src::Sim, Src::StubNoIfVersion, Src::Sim},
                    true,
                    nullptr,
                    "0x80190023",
                    {"1111", "1111", "", "0000"},
                    {"GetProcAddress failed, Func[IFGetVersionString], nRet[0x80190023]"}},
        FailureCase{"InitLibFails",
                    {Src::Sim, Src::Sim, Src::Sim, Src::Sim},
                    true,
                    "--fault=QzFGProducerCXP.cti:GCInitLib:-1004",
                    "0x80190004",
                    {"1111", "1111", "1000", "0000"},
                    {"QZ_GCInitLib error, nTLType[0x8], Cti[QzFGProducerCXP.cti], nRet[0x80190004]"}},
        FailureCase{"SystemOpenFails",
                    {Src::Sim, Src::Sim, Src::Sim, Src::Sim},
                    true,
                    "--fault=QzFGProducerXoF.cti:TLOpen:-1005",
                    "0x80190005",
                    {"1111", "1111", "1111", "1101"},
                    {"QZ_TLOpen error, nTLType[0x10], Cti[QzFGProducerXoF.cti], nRet[0x80190005]"}},
        FailureCase{"MediaLibraryMissing",
                    {Src::Sim, Src::Sim, Src::Sim, Src::Sim},
                    false,
                    nullptr,
                    "0x80190023",
                    {"1111", "1111", "1111", "1111"},
                    {"LoadPXAllFunctions faild nRet[0x80190023]"}}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(StartupIsolatedTest, CompleteStartUpAndShutDownInAFolderOfCopies) {
    const Src all[4] = {Src::Sim, Src::Sim, Src::Sim, Src::Sim};
    const Scenario s = RunScenario(all, true, {"init", "update:0x1F", "count", "finalize"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("init"), "0x0");
    EXPECT_EQ(s.kv.at("update"), "0x0");
    EXPECT_EQ(s.kv.at("count"), "4");
    EXPECT_EQ(s.kv.at("finalize"), "0x0");
    for (const char* n : kNames) {
        EXPECT_EQ(s.kv.at(std::string(n) + ".TLClose"), "1") << n;
        EXPECT_EQ(s.kv.at(std::string(n) + ".GCCloseLib"), "1") << n;
        EXPECT_EQ(s.kv.at(std::string(n) + ".loaded"), "0") << n;
    }
    EXPECT_TRUE(LogHas(s, "Initializes SDK library success"));
}

// Shut-down really unloads the media library: one removed after it is missed by the next start-up.
TEST_F(StartupIsolatedTest, MediaLibraryRemovedAfterShutDownIsMissedByTheNextStartUp) {
    const Src all[4] = {Src::Sim, Src::Sim, Src::Sim, Src::Sim};
    const Scenario s = RunScenario(all, true, {"init", "finalize", "remove:libPixmill.so", "init"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("removed"), "1");
    EXPECT_EQ(s.kv.at("init"), "0x80190023");
    EXPECT_TRUE(LogHas(s, "LoadPXAllFunctions faild nRet[0x80190023]"));
    EXPECT_EQ(s.kv.at("libPixmill.so.loaded"), "0");
}

TEST_F(StartupIsolatedTest, RefreshGoesOnPastAMissingProducerFile) {
    const Src noCml[4] = {Src::Sim, Src::Missing, Src::Sim, Src::Sim};
    const Scenario s = RunScenario(noCml, false, {"update:0x1D", "count", "finalize"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("update"), "0x0");
    EXPECT_EQ(s.kv.at("changed"), "1");
    EXPECT_EQ(s.kv.at("count"), "3");
    EXPECT_TRUE(LogHas(s, "Load library failed, pGenTLPath[QzFGProducerCML.cti]"));
}

TEST_F(StartupIsolatedTest, UnloadingTheLibraryReleasesTheProducerItLoaded) {
    const Src gevOnly[4] = {Src::Sim, Src::Missing, Src::Missing, Src::Missing};
    const Scenario s = RunScenario(gevOnly, true, {"update:1", "unload"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("update"), "0x0");
    EXPECT_EQ(s.kv.at("changed"), "1");
    EXPECT_EQ(s.kv.at("unloaded"), "1");
    EXPECT_EQ(s.kv.at("QzFGProducerGEV.cti.TLClose"), "1");
    EXPECT_EQ(s.kv.at("QzFGProducerGEV.cti.GCCloseLib"), "1");
    EXPECT_EQ(s.kv.at("QzFGProducerGEV.cti.loaded"), "0");
    EXPECT_TRUE(LogHas(s, "Release success, nTLayerType[1f], Number of remaininge cti[0]"));
}

// With nothing open, unloading releases every producer, not only the newest: one left open would answer
// "in use" to the next load's GCInitLib, and no start-up could succeed again.
TEST_F(StartupIsolatedTest, UnloadWithNothingOpenReleasesEveryProducer) {
    const Src all[4] = {Src::Sim, Src::Sim, Src::Sim, Src::Sim};
    const Scenario s = RunScenario(all, true, {"init", "unload", "sleep:50", "load", "init", "finalize"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("unloaded"), "1");
    // The second start-up after the library came back (the driver keeps the last value of a key).
    EXPECT_EQ(s.kv.at("init"), "0x0");
    for (const char* n : kNames) {
        EXPECT_EQ(s.kv.at(std::string(n) + ".GCInitLib"), "2") << n;
        EXPECT_EQ(s.kv.at(std::string(n) + ".TLClose"), "2") << n;
        EXPECT_EQ(s.kv.at(std::string(n) + ".GCCloseLib"), "2") << n;
        EXPECT_EQ(s.kv.at(std::string(n) + ".loaded"), "0") << n;
    }
    EXPECT_EQ(s.kv.at("libPixmill.so.loaded"), "0");
}

TEST_F(StartupIsolatedTest, UnloadAfterARefreshReleasesOlderProducersToo) {
    const Src gevAndXoF[4] = {Src::Sim, Src::Missing, Src::Missing, Src::Sim};
    // X over Fiber is refreshed first, so GigE Vision is the newest.
    const Scenario s = RunScenario(gevAndXoF, true, {"update:0x11", "unload", "sleep:50"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("unloaded"), "1");
    for (const char* n : {"QzFGProducerGEV.cti", "QzFGProducerXoF.cti"}) {
        EXPECT_EQ(s.kv.at(std::string(n) + ".TLClose"), "1") << n;
        EXPECT_EQ(s.kv.at(std::string(n) + ".loaded"), "0") << n;
    }
}

TEST_F(StartupIsolatedTest, InterfaceIdsAreBoundedAndTerminated) {
    // A producer with 70 interfaces whose IDs fill the whole buffer given.
    const Src only[4] = {Src::StubMany, Src::Missing, Src::Missing, Src::Missing};
    const Scenario s = RunScenario(only, false, {"update:1", "count", "id:63", "finalize"});
    ASSERT_EQ(s.result.nExitCode, 0) << s.result.strOut << s.result.strErr;
    EXPECT_EQ(s.kv.at("update"), "0x0");
    EXPECT_EQ(s.kv.at("count"), "64");
    EXPECT_EQ(s.kv.at("id.ret"), "0x0");
    EXPECT_EQ(s.kv.at("id.len"), "63");
    EXPECT_EQ(s.kv.at("id").rfind("STUB_IF_63_", 0), 0u) << s.kv.at("id");
    EXPECT_EQ(s.kv.at("QzFGProducerGEV.cti.loaded"), "0");
}

}  // namespace

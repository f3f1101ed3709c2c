// The configured level: read from SystemRoot/Temp/QZFGSdkLog/LogServer.ini.
#include <cstdlib>
#include <set>
#include <string>

#include "LogTestSupport.h"

using namespace logtest;

namespace {

// Checks which log levels get through for a given LogServer.ini. The fixture points SystemRoot at
// a private folder. A test writes the ini there, creates the log and calls QzLogReadLevel, and
// PassingLevel then writes one line per level and looks for the ones that arrived. PassingLevel
// also destroys the log and removes its file, so the log has to be created again before the next
// measurement.
class LogLevel : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        m_root = m_cwd / "sysroot";
        fs::remove_all(m_root);
        setenv("SystemRoot", m_root.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process; a value left set would reach the tests
        // that run afterwards.
        unsetenv("SystemRoot");
        fs::remove_all(m_root);
        LogFixture::TearDown();
    }
    fs::path Config() const { return m_root / "Temp" / "QZFGSdkLog" / "LogServer.ini"; }

    // Writes one line at each level 1..7 and returns the highest level that
    // passed (0 for none), checking that exactly the levels up to it passed.
    int PassingLevel() {
        for (int level = 1; level <= 7; ++level) WriteLog(level, "f.cpp", 1, "m", "", "", "L%d", level);
        QzLogDestroy();
        std::set<int> seen;
        for (const std::string& l : Lines(PrimaryText())) {
            // The text follows the method field, as in "[QZFGControl][m]L5": the first "]" is
            // followed by "[", so only the second matches, and the digit lies two characters on.
            size_t p = l.find("]L");
            if (p != std::string::npos) seen.insert(atoi(l.c_str() + p + 2));
        }
        fs::remove_all(Primary());
        int top = seen.empty() ? 0 : *seen.rbegin();
        // The set holds distinct levels, so its size equals its largest member only without a gap:
        // {1,2,4} has size 3 but top 4 and fails.
        EXPECT_EQ(static_cast<int>(seen.size()), top) << "the passing levels are not 1.." << top;
        return top;
    }

    fs::path m_root;
};

TEST_F(LogLevel, ConfigurationFileCases) {
    // A value outside 0..7 leaves the starting level 4, while a file that yields no number gives
    // 0. In the last case the cut drops the final 5 and leaves fifteen zeros.
    struct Case {
        const char* name;
        const char* content;  // null: no file
        int expect;
    } cases[] = {
        {"no file: default", nullptr, 4},
        {"no key: silent", "[Level]\nOther=3\n", 0},
        {"no section: silent", "LogLevel=5\n", 0},
        {"zero: silent", "[Level]\nLogLevel=0\n", 0},
        {"five", "[Level]\nLogLevel=5\n", 5},
        {"seven", "[Level]\r\nLogLevel = 7\r\n", 7},
        {"one", "[level]\nloglevel=1\n", 1},
        {"eight: kept", "[Level]\nLogLevel=8\n", 4},
        {"minus one: kept", "[Level]\nLogLevel=-1\n", 4},
        {"huge: kept", "[Level]\nLogLevel=99999999999999\n", 4},
        {"garbage: silent", "[Level]\nLogLevel=abc\n", 0},
        {"empty: silent", "[Level]\nLogLevel=\n", 0},
        {"leading digits count", "[Level]\nLogLevel=3x\n", 3},
        {"sixteen characters are cut to fifteen", "[Level]\nLogLevel=0000000000000005\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root);
        if (c.content != nullptr) WriteAll(Config(), c.content);
        ASSERT_EQ(QzLogCreate(), 0u);
        QzLogReadLevel();
        EXPECT_EQ(PassingLevel(), c.expect);
    }
}

TEST_F(LogLevel, KeptWhenSystemRootIsMissingOrTooLong) {
    WriteAll(Config(), "[Level]\nLogLevel=1\n");
    // The file asks for level 1, so a result of 4 shows that it was not reached.
    unsetenv("SystemRoot");
    ASSERT_EQ(QzLogCreate(), 0u);
    QzLogReadLevel();
    EXPECT_EQ(PassingLevel(), 4);

    // A real folder holding a configuration file: read only while its path
    // stays within 259 characters.
    struct Case {
        size_t rootLength;
        int expect;
    } cases[] = {{235, 4}, {229, 1}};  // paths of 265 and 259 characters
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootLength);
        std::string root = m_cwd.string() + "/";
        // The part below the root adds 30 characters: 229 + 30 = 259 and 235 + 30 = 265. The
        // subtraction is unsigned, so the working folder's path must not already be longer than
        // rootLength.
        root += std::string(c.rootLength - root.size(), 'd');
        WriteAll(fs::path(root) / "Temp" / "QZFGSdkLog" / "LogServer.ini", "[Level]\nLogLevel=1\n");
        setenv("SystemRoot", root.c_str(), 1);
        ASSERT_EQ(QzLogCreate(), 0u);
        QzLogReadLevel();
        EXPECT_EQ(PassingLevel(), c.expect);
        fs::remove_all(root);
    }
}

TEST_F(LogLevel, ReloadTakesEffectAndCreationResetsToFour) {
    ASSERT_EQ(QzLogCreate(), 0u);
    QzLogReadLevel();  // no file yet
    WriteLog(5, "f.cpp", 1, "m", "", "", "L5 before");
    WriteAll(Config(), "[Level]\nLogLevel=5\n");
    QzLogReadLevel();  // as the next interface-list update does
    WriteLog(5, "f.cpp", 1, "m", "", "", "L5 after");
    WriteAll(Config(), "[Level]\nLogLevel=2\n");
    QzLogReadLevel();
    WriteLog(3, "f.cpp", 1, "m", "", "", "L3 silenced");
    QzLogDestroy();
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("L5 after"), std::string::npos);

    // A new log starts at 4 again until its level is read.
    fs::remove_all(Primary());
    // The file still says 2, so passing up to 4 shows that creation alone does not read it.
    ASSERT_EQ(QzLogCreate(), 0u);
    EXPECT_EQ(PassingLevel(), 4);
}

}  // namespace

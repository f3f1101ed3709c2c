// The exact text of a log line: header fields, spacing, cuts and the 1024-byte bound.
#include <string>
#include <vector>

#include "LogTestSupport.h"

using namespace logtest;

namespace {

// Pins the text of log lines down to the byte. The tests create the log, write through WriteLog or
// the logging macros, destroy the log and only then read the primary file back. The expected
// headers hold one fixed time and the process app(4242), so the comparison relies on the fixture
// supplying both. Without a level file the log passes levels up to 4, which is why the padding
// test configures 7.
class LogLine : public LogFixture {};

// Holds the arguments of one WriteLog call and the whole line they must give, CR LF included. A
// null method, iface or dev prints as empty text.
struct LineCase {
    int32_t level;
    const char* source;
    int32_t line;
    const char* method;
    const char* iface;
    const char* dev;
    const char* message;
    const char* expect;
};

TEST_F(LogLine, GoldenLines) {
    // The source is cut after its last slash or backslash and the method after its last "::", so
    // "mixed/dir\Name.cpp" gives Name.cpp, "A::B::C" gives C, and "X::" or a trailing backslash
    // gives nothing. Line numbers are padded to four digits but not cut, as 12345 shows. Levels 0
    // and -3 pass the filter and are named Trace.
    const LineCase cases[] = {
        {2, "C:\\src\\Device\\FGDevice.cpp", 123, "CFGDevice::OpenDevice", "IF0", "DEV1",
         "Open device error, nRet[0x80190001]",
         "Error   2024-02-28 10:03:04:0056  InterfaceID:IF0  DevID:DEV1  "
         "Source-Line:QzFGControl.dll(FGDevice.cpp-L0123)  ProcessName:app(4242)     "
         "Description:[QZFGControl][OpenDevice]Open device error, nRet[0x80190001]\r\n"},
        {1, "/work/src/Api/QzSystemApi.cpp", 7, "Init", "", "", "x",
         "Fatal   2024-02-28 10:03:04:0056  InterfaceID:  DevID:  "
         "Source-Line:QzFGControl.dll(QzSystemApi.cpp-L0007)  ProcessName:app(4242)     "
         "Description:[QZFGControl][Init]x\r\n"},
        {3, "mixed/dir\\Name.cpp", 12345, "A::B::C", nullptr, nullptr, "",
         "Warning 2024-02-28 10:03:04:0056  InterfaceID:  DevID:  "
         "Source-Line:QzFGControl.dll(Name.cpp-L12345)  ProcessName:app(4242)     "
         "Description:[QZFGControl][C]\r\n"},
        {4, "Plain.cpp", 0, nullptr, "I", nullptr, "m",
         "Info    2024-02-28 10:03:04:0056  InterfaceID:I  DevID:  "
         "Source-Line:QzFGControl.dll(Plain.cpp-L0000)  ProcessName:app(4242)     "
         "Description:[QZFGControl][]m\r\n"},
        {0, "a/b.cpp", 1, "X::", "", "", "level 0",
         "Trace   2024-02-28 10:03:04:0056  InterfaceID:  DevID:  "
         "Source-Line:QzFGControl.dll(b.cpp-L0001)  ProcessName:app(4242)     "
         "Description:[QZFGControl][]level 0\r\n"},
        {-3, "b.cpp\\", 1, "m", "", "", "negative level",
         "Trace   2024-02-28 10:03:04:0056  InterfaceID:  DevID:  "
         "Source-Line:QzFGControl.dll(-L0001)  ProcessName:app(4242)     "
         "Description:[QZFGControl][m]negative level\r\n"},
    };
    ASSERT_EQ(QzLogCreate(), 0u);
    // The message goes in as an argument of "%s", so a percent sign in a case would not be taken
    // as a format.
    for (const LineCase& c : cases) WriteLog(c.level, c.source, c.line, c.method, c.iface, c.dev, "%s", c.message);
    QzLogDestroy();
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expect) << "case " << i;
}

TEST_F(LogLine, LevelNamesPaddedToSeven) {
    fs::path root = m_cwd / "sysroot";
    // At the starting level of 4 the lines for 5 to 7 would be dropped and the count of seven
    // below would fail.
    WriteAll(root / "Temp/QZFGSdkLog/LogServer.ini", "[Level]\nLogLevel=7\n");
    setenv("SystemRoot", root.c_str(), 1);
    ASSERT_EQ(QzLogCreate(), 0u);
    QzLogReadLevel();
    for (int32_t level = 1; level <= 7; ++level) WriteLog(level, "f.cpp", 1, "m", "", "", "L");
    QzLogDestroy();
    // Cleared before the remaining assertions, because a failing ASSERT returns from the test at
    // once and would leave the variable set.
    unsetenv("SystemRoot");
    // Nine characters are compared: the name padded to seven, one space, and the first digit of
    // the year. Levels 6 and 7 share the name Trace.
    const char* expect[] = {"Fatal   2", "Error   2", "Warning 2", "Info    2", "Debug   2", "Trace   2", "Trace   2"};
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i].substr(0, 9), expect[i]) << "level " << i + 1;
}

TEST_F(LogLine, NullSourceWritesNothingAndNullFormatIsEmpty) {
    ASSERT_EQ(QzLogCreate(), 0u);
    WriteLog(2, nullptr, 1, "m", "", "", "never");
    const char* noFormat = nullptr;
    WriteLog(2, "f.cpp", 2, "m", "", "", noFormat);
    QzLogDestroy();
    // Comparing the whole file also proves that the call with the null source left nothing behind:
    // the only line is L0002, from the second call.
    EXPECT_EQ(PrimaryText(),
              "Error   2024-02-28 10:03:04:0056  InterfaceID:  DevID:  Source-Line:QzFGControl.dll(f.cpp-L0002)  "
              "ProcessName:app(4242)     Description:[QZFGControl][m]\r\n");
}

TEST_F(LogLine, MacroFillsFileLineAndMethod) {
    ASSERT_EQ(QzLogCreate(), 0u);
    // The QZ_LOG call must stay on the very next line. Anything put between the two, even a
    // comment, shifts the number the macro records and fails the check on lines[0].
    const int line = __LINE__ + 1;
    QZ_LOG(LOG_LEVEL_ERROR, "IF", "DV", "nRet[0x%x], nIndex[%d]", 0x80190001u, 3);
    // This macro takes the method name from its caller, and the class part is cut off as for
    // WriteLog. QZ_LOG takes the enclosing function instead, which for a TEST_F body is TestBody.
    QZ_LOG_M(LOG_LEVEL_WARNING, "CFGInterface::OpenInterface", "IF", "DV", "plain");
    QzLogDestroy();
    char where[64];
    snprintf(where, sizeof(where), "(test_log_line.cpp-L%04d)", line);
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(where), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[QZFGControl][TestBody]nRet[0x80190001], nIndex[3]\r\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[QZFGControl][OpenInterface]plain\r\n"), std::string::npos) << lines[1];
}

TEST_F(LogLine, OverLongPartsStayWithinTheLine) {
    const std::string longText(5000, 'm');
    const std::string longId(700, 'i');
    struct Case {
        const char* name;
        const char* iface;
        const char* message;
        size_t headerAtMost;
    } cases[] = {
        {"long message", "", longText.c_str(), 511},
        {"long interface ID", longId.c_str(), "tail", 511},
        {"both long", longId.c_str(), longText.c_str(), 511},
    };
    ASSERT_EQ(QzLogCreate(), 0u);
    for (const Case& c : cases) WriteLog(2, "f.cpp", 1, "m", c.iface, "", "%s", c.message);
    QzLogDestroy();
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& l = lines[i];
        EXPECT_LE(l.size(), 1023u);  // with its terminator within 1024 bytes
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
        // A terminator or padding copied from the line buffer into the file would show up here.
        EXPECT_EQ(l.find('\0'), std::string::npos);
    }
    // The message fills the room the header leaves: the line is as long as it may be.
    EXPECT_EQ(lines[0].size(), 1023u);
    // A header cut at 511 characters leaves the rest to the message.
    size_t tail = lines[1].find("tail\r\n");
    // The offset counts from 0, so the header takes exactly 511 characters and the line is 511 + 4
    // + 2 = 517 long. The cut falls inside the interface ID, so the header fields after it are
    // lost.
    EXPECT_EQ(tail, 511u) << lines[1].substr(0, 80);
    // With the header at 511 and two characters for CR LF, 1023 - 511 - 2 = 510 characters of the
    // message remain.
    EXPECT_EQ(lines[2].size(), 1023u);
}

TEST_F(LogLine, LinesWithoutALogAreDropped) {
    WriteLog(1, "f.cpp", 1, "m", "", "", "no log yet");
    QzLogReadLevel();  // harmless without a log
    ASSERT_EQ(QzLogCreate(), 0u);
    WriteLog(1, "f.cpp", 1, "m", "", "", "kept");
    QzLogDestroy();
    WriteLog(1, "f.cpp", 1, "m", "", "", "after");
    std::vector<std::string> lines = Lines(PrimaryText());
    // Lines written before creation or after destruction are not held back for a later log: of the
    // three, only the middle one arrives.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]kept\r\n"), std::string::npos);
}

}  // namespace

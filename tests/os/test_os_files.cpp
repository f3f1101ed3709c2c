// Folders, files that are never opened through a link, and profile reading.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QzOsFile.h"
#include "QzOsProfile.h"

namespace fs = std::filesystem;

namespace {

// Checks the folder, file and profile functions against real files on disk. Tests built on OsFiles
// work in a folder of their own under the current directory, which SetUp empties first, and form
// their paths with P. ReadAll and WriteAll go through the standard streams, so contents are
// prepared and checked without the functions under test. The profile tests parse text held in
// memory, except the last, which writes and removes its own file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. Binary mode keeps line ends as given, which the profile test
// with \r\n relies on.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class OsFiles : public ::testing::Test {
protected:
    // The folder is named after the running test and cleared before use, not afterwards. Leftovers
    // of an earlier run would break tests that expect a name to be absent, such as "fresh" or "y".
    void SetUp() override {
        m_dir = fs::current_path() / ("files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    std::string P(const std::string& rel) const { return (m_dir / rel).string(); }
    fs::path m_dir;
};

TEST_F(OsFiles, MakePathMakesEachComponentAndStopsAtAFile) {
    EXPECT_TRUE(OsMakePath(P("a/b/c").c_str(), 0755));
    EXPECT_TRUE(fs::is_directory(P("a/b/c")));
    EXPECT_TRUE(OsMakePath(P("a/b/c").c_str(), 0755));  // already there
    WriteAll(P("file"), "x");
    // A plain file is refused both as the last component and, on the next line, as a parent.
    EXPECT_FALSE(OsMakePath(P("file").c_str(), 0755));
    EXPECT_FALSE(OsMakePath(P("file/sub").c_str(), 0755));
    EXPECT_FALSE(OsMakePath("", 0755));
    EXPECT_FALSE(OsMakePath(nullptr, 0755));
}

TEST_F(OsFiles, PrivateDirectoryRefusesWhatOthersCouldChange) {
    // Made fresh: mode 0700.
    ASSERT_TRUE(OsMakePrivateDirectory(P("fresh").c_str(), 0700));
    // lstat describes the entry itself, so a link at this path could not pass for the folder. The
    // mask 0777 drops the file type bits from st_mode and leaves the permissions.
    struct stat st;
    ASSERT_EQ(lstat(P("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(OsMakePrivateDirectory(P("fresh").c_str(), 0700));  // reused

    // The target has the right owner and mode, so the link is the one thing left that can cause
    // the refusal.
    fs::create_directory(P("target"));
    chmod(P("target").c_str(), 0700);
    fs::create_directory_symlink(P("target"), P("link"));
    EXPECT_FALSE(OsMakePrivateDirectory(P("link").c_str(), 0700)) << "a link in place of the folder";

    WriteAll(P("plainfile"), "x");
    EXPECT_FALSE(OsMakePrivateDirectory(P("plainfile").c_str(), 0700));

    fs::create_directory(P("open"));
    // The mode is set with chmod because the umask would normally strip write bits from a newly
    // created folder.
    chmod(P("open").c_str(), 0777);
    EXPECT_FALSE(OsMakePrivateDirectory(P("open").c_str(), 0700)) << "writable by others";

    // Giving a folder to another user needs root, so this case runs only then. Mode 0700 leaves
    // the owner as the only reason to refuse.
    if (geteuid() == 0) {
        fs::create_directory(P("foreign"));
        chmod(P("foreign").c_str(), 0700);
        ASSERT_EQ(chown(P("foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(OsMakePrivateDirectory(P("foreign").c_str(), 0700)) << "owned by another user";
    }
    // Unlike OsMakePath, this call does not create missing parents.
    EXPECT_FALSE(OsMakePrivateDirectory(P("missing/parent").c_str(), 0700));
}

TEST_F(OsFiles, OpenAppendsOrTruncatesAndNeverFollowsALink) {
    const std::string f = P("log.txt");
    FILE* a = OsOpenFileNoFollow(f.c_str(), true);
    ASSERT_NE(a, nullptr);
    fputs("one\n", a);
    fclose(a);
    a = OsOpenFileNoFollow(f.c_str(), true);
    ASSERT_NE(a, nullptr);
    fputs("two\n", a);
    // The flush sends the buffered bytes to the file before the position is read. "one\n" from the
    // first open and "two\n" from this one are 4 bytes each, hence 8; a truncating open would give
    // 4.
    fflush(a);
    EXPECT_EQ(ftell(a), 8);  // the position after an appended write is the file's end
    fclose(a);
    EXPECT_EQ(ReadAll(f), "one\ntwo\n");
    EXPECT_EQ(OsFileSize(f.c_str()), 8);

    // Passing false empties the file on open: the 3 bytes of "new" replace all 8 old bytes, where
    // overwriting in place would leave a tail.
    FILE* t = OsOpenFileNoFollow(f.c_str(), false);
    ASSERT_NE(t, nullptr);
    fputs("new", t);
    fclose(t);
    EXPECT_EQ(ReadAll(f), "new");

    // A planted link is neither appended to nor truncated through.
    WriteAll(P("victim"), "keep");
    // Both modes are tried because a truncating open would destroy the target's text even if
    // nothing were written afterwards.
    fs::create_symlink(P("victim"), P("planted"));
    EXPECT_EQ(OsOpenFileNoFollow(P("planted").c_str(), true), nullptr);
    EXPECT_EQ(OsOpenFileNoFollow(P("planted").c_str(), false), nullptr);
    EXPECT_EQ(ReadAll(P("victim")), "keep");
    // Nor is a folder opened as a file.
    fs::create_directory(P("dir"));
    EXPECT_EQ(OsOpenFileNoFollow(P("dir").c_str(), true), nullptr);
}

TEST_F(OsFiles, ExistsSizeRemoveRename) {
    WriteAll(P("x"), "12345");
    // The link's target is never created, so the link exists while the path it leads to does not.
    fs::create_symlink(P("nowhere"), P("dangling"));
    EXPECT_TRUE(OsFileExists(P("x").c_str()));
    EXPECT_TRUE(OsFileExists(P("dangling").c_str()));   // the link itself
    EXPECT_FALSE(OsPathExists(P("dangling").c_str()));  // what it leads to
    EXPECT_FALSE(OsFileExists(P("y").c_str()));
    EXPECT_EQ(OsFileSize(P("x").c_str()), 5);
    // A missing file gives -1, which keeps it distinct from an empty file of size 0.
    EXPECT_EQ(OsFileSize(P("y").c_str()), -1);
    EXPECT_TRUE(OsIsDirectory(m_dir.c_str()));
    EXPECT_FALSE(OsIsDirectory(P("x").c_str()));
    EXPECT_TRUE(OsRenameFile(P("x").c_str(), P("y").c_str()));
    EXPECT_FALSE(OsFileExists(P("x").c_str()));
    EXPECT_EQ(ReadAll(P("y")), "12345");
    EXPECT_TRUE(OsRemoveFile(P("y").c_str()));
    EXPECT_FALSE(OsRemoveFile(P("y").c_str()));
    EXPECT_FALSE(OsRenameFile(P("y").c_str(), P("z").c_str()));
}

// ---------------------------------------------------------------- profiles

TEST(OsProfile, WindowsLookupRules) {
    // Each text is searched for LogLevel in section Level. An expected "dflt" means the lookup
    // found nothing and fell back to the default, while an empty value counts as found.
    struct Case {
        const char* name;
        const char* text;
        const char* expect;
    } cases[] = {
        {"plain", "[Level]\nLogLevel=5\n", "5"},
        {"names ignore case", "[level]\nLOGLEVEL=6\n", "6"},
        {"blanks dropped", "  [ Level ]  \r\n  LogLevel  =   7   \r\n", "7"},
        {"quotes removed", "[Level]\nLogLevel=\"3\"\n", "3"},
        {"single quotes removed", "[Level]\nLogLevel='2'\n", "2"},
        {"unmatched quote kept", "[Level]\nLogLevel=\"2\n", "\"2"},
        {"empty value", "[Level]\nLogLevel=\n", ""},
        {"key in another section", "[Other]\nLogLevel=5\n[Level]\nX=1\n", "dflt"},
        {"first matching key wins", "[Level]\nLogLevel=1\nLogLevel=2\n", "1"},
        {"first section only", "[Level]\nX=1\n[Other]\n[Level]\nLogLevel=4\n", "dflt"},
        {"comment line", "[Level]\n;LogLevel=5\nLogLevel=6\n", "6"},
        {"byte-order mark", "\xEF\xBB\xBF[Level]\nLogLevel=5\n", "5"},
        {"no final newline", "[Level]\nLogLevel=4", "4"},
        {"line without equals", "[Level]\nLogLevel\nLogLevel=3\n", "3"},
        {"value with equals", "[Level]\nLogLevel=a=b\n", "a=b"},
        {"empty text", "", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // The filler keeps a result that lacks its terminator from matching by chance.
        memset(out, 'Z', sizeof(out));
        // The default is passed with two trailing blanks but expected as "dflt", so this also
        // checks that they are dropped.
        uint32_t n = OsGetProfileStringFromText(c.text, "Level", "LogLevel", "dflt  ", out, sizeof(out));
        EXPECT_STREQ(out, c.expect);
        EXPECT_EQ(n, strlen(c.expect));
    }
}

TEST(OsProfile, ResultIsCutToTheBuffer) {
    // Four bytes hold three characters and the terminator, so "123456" is cut to "123" and the
    // count is 3. A zero size or a null buffer gives 0.
    char out[4];
    EXPECT_EQ(OsGetProfileStringFromText("[S]\nK=123456\n", "S", "K", "", out, sizeof(out)), 3u);
    EXPECT_STREQ(out, "123");
    EXPECT_EQ(OsGetProfileStringFromText("[S]\nK=1\n", "S", "K", "", out, 0), 0u);
    EXPECT_EQ(OsGetProfileStringFromText("[S]\nK=1\n", "S", "K", "", nullptr, 4), 0u);
}

TEST(OsProfile, ReadsAFileAndGivesTheDefaultWithoutOne) {
    const std::string f = (fs::current_path() / "profile.ini").string();
    WriteAll(f, "[Level]\r\nLogLevel=5\r\n");
    char out[16];
    // A count of 1 shows that the \r before the line end is not taken as part of the value.
    EXPECT_EQ(OsGetPrivateProfileString("Level", "LogLevel", "", out, sizeof(out), f.c_str()), 1u);
    EXPECT_STREQ(out, "5");
    EXPECT_EQ(OsGetPrivateProfileString("Level", "LogLevel", "none", out, sizeof(out), "/nonexistent/x.ini"), 4u);
    EXPECT_STREQ(out, "none");
    fs::remove(f);
}

}  // namespace

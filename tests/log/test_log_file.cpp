// The file sink: queue bound, drain on stop, rotation at 10 MB, the fallback folder.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "LogTestSupport.h"

using namespace logtest;

namespace {

// 10 * 1024 * 1024 = 10485760 bytes. A file whose size reaches this value after a write is
// rotated; one byte less is not.
constexpr uintmax_t kRotate = 0xA00000;

class LogFile : public LogFixture {
protected:
    // The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
    // Level, source name and the other fields are constant, and with the fixture's fixed clock and
    // process two texts of equal length give lines of equal size.
    static void Line(const char* text) { WriteLog(2, "f.cpp", 1, "m", "", "", "%s", text); }

    // The size of one line of the given text, measured by writing it once.
    uintmax_t MeasuredLength(const char* text) {
        // The file must not exist beforehand, because the log appends and the file size is taken
        // as the line size. The folder is removed again so the caller starts empty. EXPECT is used
        // since ASSERT cannot appear in a function that returns a value.
        EXPECT_EQ(QzLogCreate(), 0u);
        Line(text);
        QzLogDestroy();
        uintmax_t n = fs::file_size(Primary() / "QZFGCtrl_00.log");
        fs::remove_all(Primary());
        return n;
    }
};

TEST_F(LogFile, FullQueueDropsTheSixtyFirstKeepsOrderAndRecovers) {
    // Paused before the log is created, so the worker cannot take a line early and make room for
    // the sixty-first.
    QzLogTestPauseWorker(true);
    ASSERT_EQ(QzLogCreate(), 0u);
    char text[32];
    for (int i = 1; i <= 61; ++i) {
        snprintf(text, sizeof(text), "line %02d", i);
        Line(text);
    }
    QzLogTestPauseWorker(false);
    // The worker empties the queue; a line written after that is taken again.
    for (int i = 0; i < 5000 && Lines(PrimaryText()).size() < 60; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Line("line 62");
    QzLogDestroy();
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), 61u);
    for (int i = 1; i <= 60; ++i) {
        // The bracket before the text and the line end after it make the match exact, so each
        // index proves the order as well as the content.
        snprintf(text, sizeof(text), "]line %02d\r\n", i);
        EXPECT_NE(lines[i - 1].find(text), std::string::npos) << lines[i - 1];
    }
    EXPECT_NE(lines[60].find("]line 62\r\n"), std::string::npos);
}

TEST_F(LogFile, StopWritesEveryQueuedLine) {
    // The worker has taken nothing when the stop begins: all of it is written by the stop.
    QzLogTestPauseWorker(true);
    ASSERT_EQ(QzLogCreate(), 0u);
    // 45 stays below the queue limit of 60, so any line missing from the file was lost by the stop
    // and not by a full queue.
    for (int i = 0; i < 45; ++i) Line("queued");
    QzLogDestroy();
    EXPECT_EQ(Lines(PrimaryText()).size(), 45u);
}

TEST_F(LogFile, AppendsToAnExistingFile) {
    // The seeded line has no log prefix, so finding it unchanged in first place shows that opening
    // neither truncated nor rewrote the file.
    WriteAll(Primary() / "QZFGCtrl_00.log", "earlier\r\n");
    ASSERT_EQ(QzLogCreate(), 0u);
    Line("now");
    QzLogDestroy();
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier\r\n");
}

TEST_F(LogFile, RotatesWhenALineReachesTenMegabytes) {
    // The seeds below are computed from the real line length, so the boundary stays exact if the
    // line format changes.
    const uintmax_t len = MeasuredLength("A");
    struct Case {
        const char* name;
        uintmax_t seed;
        bool rotates;
    } cases[] = {
        {"one byte short", kRotate - len - 1, false},
        {"exactly at the threshold", kRotate - len, true},
        {"far past the threshold", kRotate + 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Primary());
        WriteAll(Primary() / "QZFGCtrl_00.log", std::string(c.seed, 'x'));
        // An older previous file is already there, so the rotating cases also prove that it is
        // replaced and the other case that it is left alone.
        WriteAll(Primary() / "QZFGCtrl_01.log", "old previous\r\n");
        ASSERT_EQ(QzLogCreate(), 0u);
        Line("A");
        QzLogDestroy();
        const fs::path cur = Primary() / "QZFGCtrl_00.log";
        const fs::path prev = Primary() / "QZFGCtrl_01.log";
        if (!c.rotates) {
            EXPECT_EQ(fs::file_size(cur), c.seed + len);
            EXPECT_EQ(ReadAll(prev), "old previous\r\n");
            continue;
        }
        // The line that reached the threshold is the last one of the file that became 01.
        ASSERT_EQ(fs::file_size(prev), c.seed + len);
        std::string old = ReadAll(prev);
        EXPECT_EQ(old.find("old previous"), std::string::npos);
        // Searching from c.seed skips the filler and looks only at what was written after it.
        EXPECT_NE(old.find("]A\r\n", c.seed), std::string::npos);
        // A new, empty current file; the next line starts it.
        ASSERT_TRUE(fs::exists(cur));
        // The empty file shows that rotation follows the write that crossed the limit and does not
        // wait for the next line.
        EXPECT_EQ(fs::file_size(cur), 0u);
        ASSERT_EQ(QzLogCreate(), 0u);
        Line("B");
        QzLogDestroy();
        std::vector<std::string> lines = Lines(ReadAll(cur));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("]B\r\n"), std::string::npos);
    }
}

TEST_F(LogFile, RotationKeepsLinesFlowingWithinOneLife) {
    // One byte below the limit, so the first line of any length rotates the file. A goes to the
    // previous file, and B and C follow in the new one without the log being restarted.
    WriteAll(Primary() / "QZFGCtrl_00.log", std::string(kRotate - 1, 'x'));
    ASSERT_EQ(QzLogCreate(), 0u);
    Line("A");
    Line("B");
    Line("C");
    QzLogDestroy();
    std::vector<std::string> cur = Lines(PrimaryText());
    ASSERT_EQ(cur.size(), 2u);
    EXPECT_NE(cur[0].find("]B\r\n"), std::string::npos);
    EXPECT_NE(cur[1].find("]C\r\n"), std::string::npos);
    std::string prev = ReadAll(Primary() / "QZFGCtrl_01.log");
    EXPECT_EQ(prev.substr(prev.size() - 4), "]A\r\n");
}

TEST_F(LogFile, FallbackFolderWhenTheFolderCannotBeMade) {
    // A regular file with the folder's name makes creating the folder impossible, which forces the
    // log to look elsewhere.
    WriteAll(Primary(), "a file where the folder should be");
    WriteAll(fs::path(Fallback()) / "QZFGCtrl_00.log", std::string(kRotate - 1, 'x'));
    // WriteAll creates the folder with default permissions. They are narrowed to the owner because
    // a folder that others can write to is passed over.
    fs::permissions(Fallback(), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(QzLogCreate(), 0u);
    Line("A");
    Line("B");
    QzLogDestroy();
    EXPECT_EQ(ReadAll(Primary()), "a file where the folder should be");
    // Rotated in the fallback folder just as under the current directory.
    std::vector<std::string> cur = Lines(ReadAll(fs::path(Fallback()) / "QZFGCtrl_00.log"));
    ASSERT_EQ(cur.size(), 1u);
    EXPECT_NE(cur[0].find("]B\r\n"), std::string::npos);
    std::string prev = ReadAll(fs::path(Fallback()) / "QZFGCtrl_01.log");
    // A and B give lines of the same length, so the size of B's line stands for A's: the previous
    // file is the seed of kRotate - 1 bytes plus one line.
    EXPECT_EQ(prev.size(), kRotate - 1 + cur[0].size());
    EXPECT_EQ(prev.substr(prev.size() - 4), "]A\r\n");
    fs::remove(Primary());
}

TEST_F(LogFile, RotatesWhereTheFileWasOpenedNotWhereANameExists) {
    // Under the current directory the current file exists but is a link, which
    // is never opened: the log runs in the fallback folder.
    fs::create_directories(Primary());
    WriteAll(m_cwd / "victim", "victim text");
    fs::create_symlink(m_cwd / "victim", Primary() / "QZFGCtrl_00.log");
    WriteAll(Primary() / "QZFGCtrl_01.log", "primary previous");
    fs::create_directories(Fallback());
    fs::permissions(Fallback(), fs::perms::owner_all, fs::perm_options::replace);
    WriteAll(fs::path(Fallback()) / "QZFGCtrl_00.log", std::string(kRotate - 1, 'x'));
    ASSERT_EQ(QzLogCreate(), 0u);
    Line("A");
    Line("B");
    QzLogDestroy();
    EXPECT_EQ(ReadAll(m_cwd / "victim"), "victim text");
    EXPECT_TRUE(fs::is_symlink(Primary() / "QZFGCtrl_00.log"));
    // The folder in the current directory also holds files with both names. Rotation that picked
    // its folder by looking for those names would have replaced this one.
    EXPECT_EQ(ReadAll(Primary() / "QZFGCtrl_01.log"), "primary previous");
    std::string prev = ReadAll(fs::path(Fallback()) / "QZFGCtrl_01.log");
    EXPECT_EQ(prev.substr(prev.size() - 4), "]A\r\n");
    std::vector<std::string> cur = Lines(ReadAll(fs::path(Fallback()) / "QZFGCtrl_00.log"));
    ASSERT_EQ(cur.size(), 1u);
    EXPECT_NE(cur[0].find("]B\r\n"), std::string::npos);
}

TEST_F(LogFile, UnsafeSharedFallbackGivesWayToTheUsersOwnFolder) {
    WriteAll(Primary(), "blocks the folder");
    // The per-user folder is the shared name plus the effective user id, for example
    // QzFGSdkLog-1000 for user 1000.
    const std::string own = Fallback() + "-" + std::to_string(geteuid());
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything and receive both
        // folders as arguments.
        void (*make)(const std::string& fallback, const fs::path& cwd);
    } cases[] = {
        {"link to a folder",
         [](const std::string& f, const fs::path& cwd) {
             fs::create_directories(cwd / "elsewhere");
             fs::create_directory_symlink(cwd / "elsewhere", f);
         }},
        {"writable by others",
         [](const std::string& f, const fs::path&) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms::all, fs::perm_options::replace);
         }},
        {"writable by the group",
         [](const std::string& f, const fs::path&) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
         }},
        {"current file is a link",
         [](const std::string& f, const fs::path& cwd) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
             WriteAll(cwd / "target", "t");
             fs::create_symlink(cwd / "target", fs::path(f) / "QZFGCtrl_00.log");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a symbolic link remove_all deletes the link and not its target, so "elsewhere"
        // outlives its case and can be checked in each later round.
        fs::remove_all(Fallback());
        fs::remove_all(own);
        c.make(Fallback(), m_cwd);
        ASSERT_EQ(QzLogCreate(), 0u);
        Line("in the user's own folder");
        QzLogDestroy();
        // symlink_status does not follow the last part of the path, so a link planted as the log
        // file is seen as a link; following it would report a regular file.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(fs::path(Fallback()) / "QZFGCtrl_00.log")));
        EXPECT_FALSE(fs::exists(m_cwd / "elsewhere" / "QZFGCtrl_00.log"));
        std::vector<std::string> lines = Lines(ReadAll(fs::path(own) / "QZFGCtrl_00.log"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("]in the user's own folder\r\n"), std::string::npos);
        struct stat st;
        ASSERT_EQ(lstat(own.c_str(), &st), 0);
        // lstat looks at the folder entry itself, so a link would not pass for the folder. The
        // mode must be exactly 0700, with no access for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(ReadAll(m_cwd / "target"), "t");
    fs::remove_all(Fallback());
    fs::remove_all(own);
    // A sound shared fallback is used first.
    ASSERT_EQ(QzLogCreate(), 0u);
    // Both fallback folders were removed just before, so whichever exists now was made by this
    // creation; the per-user one must not appear while the shared one works.
    QzLogDestroy();
    EXPECT_TRUE(fs::exists(fs::path(Fallback()) / "QZFGCtrl_00.log"));
    EXPECT_FALSE(fs::exists(own));
    fs::remove(Primary());
}

TEST_F(LogFile, CreationFailsWhenNoFallbackIsSafe) {
    WriteAll(Primary(), "blocks the folder");
    const std::string own = Fallback() + "-" + std::to_string(geteuid());
    fs::create_directories(m_cwd / "elsewhere");
    fs::create_directory_symlink(m_cwd / "elsewhere", Fallback());
    // Both candidates are now links to the same folder, which leaves nowhere to write; that folder
    // must still be empty at the end.
    fs::create_directory_symlink(m_cwd / "elsewhere", own);
    EXPECT_EQ(QzLogCreate(), 0x80190020u);
    // The flag stays at 1 after a failed creation, so the log still counts as not created.
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    Line("into nothing");  // the half-made log takes no line and does not crash
    QzLogDestroy();
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    EXPECT_TRUE(fs::is_empty(m_cwd / "elsewhere"));
    fs::remove(own);
    fs::remove(Primary());
}

TEST_F(LogFile, LifecycleFlag) {
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    ASSERT_EQ(QzLogCreate(), 0u);
    EXPECT_EQ(LogNeedsCreate.load(), 0u);
    ASSERT_EQ(QzLogCreate(), 0u);  // a second creation keeps the running log
    Line("one");
    QzLogDestroy();
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    QzLogDestroy();  // nothing to destroy
    EXPECT_EQ(LogNeedsCreate.load(), 1u);
    // A second creation that restarted or doubled the log could lose or repeat the line; exactly
    // one is expected.
    EXPECT_EQ(Lines(PrimaryText()).size(), 1u);
}

// Writers run without pause while the log is created, reloaded and destroyed 20 times. Lines
// written between two lives are lost, so the test does not predict a count and checks only that
// what reached the file is whole.
TEST_F(LogFile, ConcurrentWritersReloadsAndRestarts) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            while (!stop.load()) WriteLog(2, "f.cpp", t, "m", "IF", "DEV", "writer %d", t);
        });
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(QzLogCreate(), 0u);
        QzLogReadLevel();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QzLogDestroy();
    }
    // Set after the last destroy, so the writers also run for a while with no log at all; they are
    // joined before the file is read.
    stop = true;
    for (std::thread& w : writers) w.join();
    std::vector<std::string> lines = Lines(PrimaryText());
    EXPECT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        // The fixed clock makes the prefix the same for all writers, with 56 ms printed as 0056.
        // Two lines mixed together would break the prefix or the text searched for below.
        ASSERT_EQ(l.rfind("Error   2024-02-28 10:03:04:0056  InterfaceID:IF  DevID:DEV  ", 0), 0u) << l;
        ASSERT_NE(l.find("]writer "), std::string::npos) << l;
    }
}

}  // namespace

// A virtual X server (Xvfb) of the test binary's own, started on a free display number and named by DISPLAY,
// for tests that show frames in real X11 windows. Tests skip when Running() is false (Xvfb not installed).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace xvfb_support {

inline bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// An Xvfb of its own. -displayfd lets the server pick a free display number and tell it; the server dies with
// this process (PR_SET_PDEATHSIG) even if a test crashes.
class XServer {
public:
    ~XServer() { Stop(); }

    // ":N" on success; empty with a reason in Problem() otherwise.
    std::string Start(const char* logName) {
        if (!OnPath("Xvfb")) {
            problem_ = "Xvfb is not installed";
            return "";
        }
        int fds[2];
        if (pipe(fds) != 0) {
            problem_ = "pipe failed";
            return "";
        }
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(fds[0]);  // may free descriptor 3 itself
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            const int log = open(logName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            problem_ = "fork failed";
            return "";
        }
        pid_ = pid;
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                continue;
            }
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;  // the line is complete, or the server exited before it named a display
            }
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            problem_ = std::string("Xvfb did not start (see ") + logName + ")";
            Stop();
            return "";
        }
        return ":" + number;
    }

    void Stop() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool Running() const { return pid_ > 0; }
    const std::string& Problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::string problem_;
};

// One server for the whole binary, named by DISPLAY.
class Xvfb : public ::testing::Environment {
public:
    static bool Running() { return server_.Running(); }
    static std::string Problem() { return server_.Problem(); }
    static const std::string& Name() { return name_; }

    void SetUp() override {
        name_ = server_.Start("xvfb.log");
        if (!name_.empty()) {
            setenv("DISPLAY", name_.c_str(), 1);
        }
    }
    void TearDown() override { server_.Stop(); }

private:
    static XServer server_;
    static std::string name_;
};

inline XServer Xvfb::server_;
inline std::string Xvfb::name_;

// Registers the server with the test binary; call once at namespace scope:
//   const auto* const kXvfb = xvfb_support::Install();
inline const ::testing::Environment* Install() { return ::testing::AddGlobalTestEnvironment(new Xvfb); }

}  // namespace xvfb_support

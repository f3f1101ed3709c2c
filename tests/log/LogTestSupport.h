// Shared set-up of the log tests: a fixed clock and process, the file sink
// (unless a test asks the real service probe), a private fallback folder under
// the test's working directory, and readers for the files the log writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QzLog.h"
#include "QzLogTesting.h"

namespace logtest {

namespace fs = std::filesystem;

// 2024-02-28 10:03:04.056
inline void FixedClock(OS_LOCAL_TIME* t) { *t = OS_LOCAL_TIME{2024, 2, 28, 10, 3, 4, 56}; }
inline bool ServiceStopped() { return false; }

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The lines of a log text, each with its "\r\n".
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2) {
        out.push_back(text.substr(start, p + 2 - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QzLogDestroy();
        QzLogTestPauseWorker(false);
        QzLogTestSetClock(FixedClock);
        QzLogTestSetProcess("app", 4242);
        QzLogTestSetServiceProbe(ServiceStopped);
        m_cwd = fs::current_path();
        fs::remove_all(Primary());
        fs::remove_all(m_cwd / "private");
        fs::create_directories(m_cwd / "private");
        fs::permissions(m_cwd / "private", fs::perms::owner_all, fs::perm_options::replace);
        QzLogTestSetFallbackFolder(Fallback().c_str());
    }
    void TearDown() override {
        QzLogDestroy();
        QzLogTestPauseWorker(false);
        QzLogTestSetClock(nullptr);
        QzLogTestSetProcess(nullptr, 0);
        QzLogTestSetServiceProbe(nullptr);
        QzLogTestSetFallbackFolder(nullptr);
        fs::remove_all(Primary());
        fs::remove_all(m_cwd / "private");
    }
    fs::path Primary() const { return m_cwd / "QzFGSdkLog"; }
    std::string Fallback() const { return (m_cwd / "private" / "QzFGSdkLog").string(); }
    std::string PrimaryText() const { return ReadAll(Primary() / "QZFGCtrl_00.log"); }

    fs::path m_cwd;
};

}  // namespace logtest

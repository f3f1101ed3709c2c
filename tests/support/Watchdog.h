// Fails a test instead of hanging CI: aborts the process when the scope it guards has not ended in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qztest {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : m_thread([this, limit] {
        std::unique_lock<std::mutex> l(m_mu);
        if (!m_cv.wait_for(l, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "watchdog: test hung for %lld s\n", static_cast<long long>(limit.count()));
            std::abort();
        }
    }) {}
    explicit Watchdog(int seconds) : Watchdog(std::chrono::seconds(seconds)) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> l(m_mu);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;  // last: starts once the members it waits on exist
};

}  // namespace qztest

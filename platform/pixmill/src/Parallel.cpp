#include "Parallel.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace px {
namespace {

constexpr long kMaxBands = 16;

// Workers park on a condition variable between calls. The pool goes with the library: when it is unloaded
// (or the process ends) the workers are stopped and joined, so none is left running in unmapped code.
class Pool {
public:
    Pool() : pid_(getpid()) {
        const unsigned cores = std::thread::hardware_concurrency();
        const long want = (cores > kMaxBands ? kMaxBands : static_cast<long>(cores)) - 1;
        try {
            for (long i = 0; i < want; ++i) workers_.emplace_back([this] { Work(); });
        } catch (...) {  // fewer workers; the caller takes the remaining bands
        }
    }

    ~Pool() {
        if (getpid() != pid_) {
            // A forked child has none of the workers: there is nothing to join, and the thread objects must
            // not be destroyed while they look joinable.
            static std::vector<std::thread>* abandoned = nullptr;
            abandoned = new (std::nothrow) std::vector<std::thread>(std::move(workers_));
            if (abandoned == nullptr) {
                for (std::thread& t : workers_) t.detach();
            }
            return;
        }
        {
            std::lock_guard<std::mutex> busy(runLock_);  // a call still running ends first
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    bool Run(long n, const std::function<void(long)>& band) {
        if (workers_.empty() || getpid() != pid_) return false;
        std::unique_lock<std::mutex> busy(runLock_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        uint64_t gen;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) return false;
            job_ = &band;
            bands_ = n;
            next_ = 0;
            remaining_ = n;
            gen = ++generation_;
        }
        wake_.notify_all();
        Drain(gen);
        std::unique_lock<std::mutex> g(lock_);
        done_.wait(g, [this] { return remaining_ == 0; });
        job_ = nullptr;
        return true;
    }

private:
    // Takes bands of call `gen` until none is left. Bands are handed out under the lock together with the
    // call's generation, so a late worker never takes a band of a later call with an earlier job.
    void Drain(uint64_t gen) {
        for (;;) {
            const std::function<void(long)>* job;
            long i;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (generation_ != gen || !job_ || next_ >= bands_) return;
                i = next_++;
                job = job_;
            }
            (*job)(i);
            std::lock_guard<std::mutex> g(lock_);
            if (--remaining_ == 0) done_.notify_all();
        }
    }

    void Work() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(lock_);
                wake_.wait(g, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            Drain(seen);
        }
    }

    const pid_t pid_;
    std::vector<std::thread> workers_;
    std::mutex runLock_;  // one multi-band call at a time; others run inline
    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::function<void(long)>* job_ = nullptr;
    long bands_ = 0;
    long next_ = 0;
    long remaining_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

Pool& ThePool() {
    static Pool pool;  // started on first use, stopped when the library is unloaded
    return pool;
}

std::atomic<long> gBandLimit{0};

}  // namespace

void LimitBands(long maxBands) { gBandLimit.store(maxBands < 0 ? 0 : maxBands); }

long BandsFor(long rows, long pixels) {
    if (pixels < (1L << 19)) return 1;
    const long limit = gBandLimit.load();
    static const long threads = [] {
        const long cores = static_cast<long>(std::thread::hardware_concurrency());
        return cores < 1 ? 1 : (cores > kMaxBands ? kMaxBands : cores);
    }();
    long n = rows / 32;
    if (n > threads) n = threads;
    if (limit > 0 && n > limit) n = limit;
    return n < 1 ? 1 : n;
}

void RunBands(long n, const std::function<void(long)>& band) {
    if (n > 1 && ThePool().Run(n, band)) return;
    for (long i = 0; i < n; ++i) band(i);
}

}  // namespace px

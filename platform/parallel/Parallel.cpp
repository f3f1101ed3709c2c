#include "Parallel.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qzpar {
namespace {

constexpr long kMaxThreads = 16;
constexpr long kMaxPoolBands = 0xFFFF;  // fits the band fields of the ticket
constexpr long kMaxBands = 4096;
// After a call, workers watch for the next one this long before sleeping: frames processed back to back find
// them awake instead of paying a wake-up each.
constexpr auto kSpin = std::chrono::microseconds(100);
// Past this much of it they yield between looks: on a loaded machine a thread still holding a band may be
// waiting for the very core a watcher spins on.
constexpr auto kSpinAlone = std::chrono::microseconds(20);
// Per-thread scratch up to this size stays with the pool between calls; larger is freed after the call.
constexpr size_t kKeptScratch = size_t{1} << 20;

// Size rounded up to whole cache lines (aligned_alloc wants a multiple of the alignment); 0 on overflow.
size_t AlignedSize(size_t bytes) {
    if (bytes == 0) bytes = 1;
    return bytes > SIZE_MAX - 63 ? 0 : (bytes + 63) & ~size_t{63};
}

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Watches for done() for up to kSpin, yielding between looks after kSpinAlone; false when the time ran out.
template <typename Done>
bool SpinUntil(const Done& done) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0;; ++k) {
        CpuPause();
        if (done()) return true;
        if ((k & 63) != 63) continue;
        const auto spun = std::chrono::steady_clock::now() - start;
        if (spun >= kSpin) return false;
        if (spun >= kSpinAlone) std::this_thread::yield();
    }
}

long Threads() {
    static const long threads = [] {
        const long cores = static_cast<long>(std::thread::hardware_concurrency());
        return cores < 1 ? 1 : (cores > kMaxThreads ? kMaxThreads : cores);
    }();
    return threads;
}

// The ticket packs a call's generation (high 32 bits), its band count and the next band to take (16 bits
// each). Bands are claimed by compare-and-swap on the whole ticket, so a late worker never takes a band of a
// later call, and once it holds a band the call cannot end, so the job it reads stays in place.
inline uint64_t Gen(uint64_t t) { return t >> 32; }
inline long Count(uint64_t t) { return static_cast<long>((t >> 16) & 0xFFFF); }
inline long Next(uint64_t t) { return static_cast<long>(t & 0xFFFF); }

// Workers wait between calls, spinning briefly (yielding after kSpinAlone), then on a condition variable. The
// pool goes with the library: when it is unloaded (or the process ends) the workers are stopped and joined,
// so none is left running in unmapped code.
class Pool {
  public:
    Pool() : pid_(getpid()) {
        const long want = Threads() - 1;
        try {
            workers_.reserve(static_cast<size_t>(want));
            for (long i = 0; i < want; ++i) workers_.emplace_back([this, i] { Work(i + 1); });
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
            stop_.store(true);
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        ReleaseScratch();
    }

    enum class Ran { Yes, Busy, NoMemory };

    // A call's bands: fn(ctx, band, slot), or with per-thread scratch sfn(ctx, band, scratch).
    struct Job {
        void (*fn)(void*, long, long);
        void (*sfn)(void*, long, unsigned char*);
        void* ctx;
        size_t scratchBytes;
    };

    Ran Run(long n, const Job& job) {
        if (workers_.empty() || n > kMaxPoolBands || getpid() != pid_) return Ran::Busy;
        std::unique_lock<std::mutex> busy(runLock_, std::try_to_lock);
        if (!busy.owns_lock() || stop_.load(std::memory_order_relaxed)) return Ran::Busy;
        if (job.sfn != nullptr && !ReserveScratch(job.scratchBytes)) return Ran::NoMemory;
        job_ = job;
        pending_.store(n, std::memory_order_relaxed);
        const uint64_t gen = Gen(ticket_.load(std::memory_order_relaxed)) + 1;
        const uint64_t t = (gen << 32) | (static_cast<uint64_t>(n) << 16);
        ticket_.store(t, std::memory_order_seq_cst);  // publishes the job
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            { std::lock_guard<std::mutex> g(lock_); }
            wake_.notify_all();
        }
        Drain(gen, 0);
        // The caller has taken its share; the last bands finish on workers.
        auto finished = [this] { return pending_.load(std::memory_order_acquire) == 0; };
        if (!finished() && !SpinUntil(finished)) {
            std::unique_lock<std::mutex> g(lock_);
            done_.wait(g, finished);
        }
        if (job.sfn != nullptr && job.scratchBytes > kKeptScratch) ReleaseScratch();
        return Ran::Yes;
    }

  private:
    struct Scratch {
        unsigned char* p = nullptr;
        size_t size = 0;
    };

    // Every slot's scratch at least `bytes`; called with runLock_ held, so no band is using it.
    bool ReserveScratch(size_t bytes) {
        const size_t want = AlignedSize(bytes);
        if (want == 0) return false;
        if (scratch_.size() < static_cast<size_t>(Threads())) {
            try {
                scratch_.resize(static_cast<size_t>(Threads()));
            } catch (...) {
                return false;
            }
        }
        for (Scratch& s : scratch_) {
            if (s.size >= want) continue;
            unsigned char* p = static_cast<unsigned char*>(std::aligned_alloc(64, want));
            if (p == nullptr) return false;
            std::free(s.p);
            s.p = p;
            s.size = want;
        }
        return true;
    }

    void ReleaseScratch() {
        for (Scratch& s : scratch_) {
            std::free(s.p);
            s = Scratch{};
        }
    }

    // Takes bands of call `gen` until none is left.
    void Drain(uint64_t gen, long slot) {
        uint64_t t = ticket_.load(std::memory_order_acquire);
        for (;;) {
            if (Gen(t) != gen || Next(t) >= Count(t)) return;
            if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                continue;
            if (job_.sfn != nullptr)
                job_.sfn(job_.ctx, Next(t), scratch_[static_cast<size_t>(slot)].p);
            else
                job_.fn(job_.ctx, Next(t), slot);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                { std::lock_guard<std::mutex> g(lock_); }  // the caller is waiting or will see zero
                done_.notify_all();
                return;
            }
            t = ticket_.load(std::memory_order_acquire);
        }
    }

    void Work(long slot) {
        uint64_t seen = 0;
        for (;;) {
            uint64_t gen = Gen(ticket_.load(std::memory_order_acquire));
            if (gen == seen && !stop_.load(std::memory_order_relaxed)) {
                SpinUntil([&] {
                    gen = Gen(ticket_.load(std::memory_order_acquire));
                    return gen != seen || stop_.load(std::memory_order_relaxed);
                });
            }
            if (gen == seen) {
                std::unique_lock<std::mutex> g(lock_);
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                wake_.wait(g, [&] {
                    gen = Gen(ticket_.load(std::memory_order_seq_cst));
                    return stop_.load() || gen != seen;
                });
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
            }
            if (stop_.load()) return;
            seen = gen;
            Drain(seen, slot);
        }
    }

    const pid_t pid_;
    std::vector<std::thread> workers_;
    std::mutex runLock_;  // one multi-band call at a time; others run inline
    std::mutex lock_;     // for sleeping only
    std::condition_variable wake_, done_;
    Job job_{};                     // written before the ticket that publishes it
    std::vector<Scratch> scratch_;  // per slot, resized only with runLock_ held
    alignas(64) std::atomic<uint64_t> ticket_{0};
    alignas(64) std::atomic<long> pending_{0};
    alignas(64) std::atomic<long> sleepers_{0};
    std::atomic<bool> stop_{false};
};

Pool& ThePool() {
    static Pool pool;  // started on first use, stopped when the library is unloaded
    return pool;
}

std::atomic<long> gBandLimit{0};

}  // namespace

void LimitBands(long maxBands) { gBandLimit.store(maxBands < 0 ? 0 : maxBands); }

long BandSlots() { return Threads(); }

long BandsFor(long units, long pixels) {
    if (pixels < (1L << 19) || units <= 1) return 1;
    const long limit = gBandLimit.load();
    long n = units < kMaxBands ? units : kMaxBands;
    if (limit > 0 && n > limit) n = limit;
    return n;
}

void RunBandsRaw(long n, void (*fn)(void*, long, long), void* ctx) {
    if (n > 1 && ThePool().Run(n, Pool::Job{fn, nullptr, ctx, 0}) == Pool::Ran::Yes) return;
    for (long i = 0; i < n; ++i) fn(ctx, i, 0);
}

bool RunBandsScratchRaw(long n, size_t bytes, void (*fn)(void*, long, unsigned char*), void* ctx) {
    if (n > 1) {
        const Pool::Ran ran = ThePool().Run(n, Pool::Job{nullptr, fn, ctx, bytes});
        if (ran == Pool::Ran::Yes) return true;
        if (ran == Pool::Ran::NoMemory) return false;
    }
    // Inline: the caller's own scratch for this call.
    const size_t size = AlignedSize(bytes);
    unsigned char* p = size == 0 ? nullptr : static_cast<unsigned char*>(std::aligned_alloc(64, size));
    if (p == nullptr) return false;
    for (long i = 0; i < n; ++i) fn(ctx, i, p);
    std::free(p);
    return true;
}

}  // namespace qzpar

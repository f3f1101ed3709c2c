// Per-frame cost of frame delivery through the library against a bare GenTL
// consumer written here, on the simulated producer in its fastest mode:
//   - BM_Callback vs BM_BareThread: the frame callback on the library's receive
//     thread against a bare thread making the same producer calls per frame
//     (new-buffer wait, the same buffer-information reads, queue again);
//   - BM_Polling vs BM_BarePolling: QZ_FG_GetFrameBuffer + QZ_FG_ReleaseFrameBuffer
//     against the same calls made directly on the benchmark thread.
// Each iteration delivers kBatch frames. "allocs_per_frame" counts heap
// allocations of the whole process (library and producer) while frames flow.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "QzLog.h"
#include "StreamSim.h"

// ---- allocation hook: every malloc-family call of the process passes here ----------------

static std::atomic<uint64_t> g_nAllocs{0};

#ifndef QZ_BENCH_NO_ALLOC_HOOK  // off for profilers that bring their own allocator
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** pp, size_t a, size_t n) {
    void* p = memalign(a, n);
    if (p == nullptr) return 12;
    *pp = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

using namespace qzstream;

constexpr uint32_t kBatch = 256;
constexpr uint32_t kBuffers = 8;

// The buffer information the library reads per delivery, in its order.
const int32_t kInfo[] = {BUFFER_INFO_BASE,         BUFFER_INFO_SIZE,          BUFFER_INFO_SIZE_FILLED,
                         BUFFER_INFO_USER_PTR,     BUFFER_INFO_WIDTH,         BUFFER_INFO_HEIGHT,
                         BUFFER_INFO_PIXELFORMAT,  BUFFER_INFO_NEW_DATA,      BUFFER_INFO_IS_QUEUED,
                         BUFFER_INFO_IS_ACQUIRING, BUFFER_INFO_IS_INCOMPLETE, BUFFER_INFO_FRAMEID,
                         BUFFER_INFO_TIMESTAMP,    BUFFER_INFO_LAST_FRAME_FLAG, BUFFER_INFO_CONTAINS_CHUNKDATA};

// Frames counted by whoever delivers them; the benchmark thread waits for a batch.
struct FrameCounter {
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> target{UINT64_MAX};
    std::mutex mu;
    std::condition_variable cv;

    void Add() {
        const uint64_t n = count.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (n == target.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> l(mu);
            cv.notify_one();
        }
    }
    void WaitBatch() {
        std::unique_lock<std::mutex> l(mu);
        const uint64_t t = count.load() + kBatch;
        target.store(t, std::memory_order_release);
        cv.wait(l, [&] { return count.load(std::memory_order_acquire) >= t; });
    }
};

// The producer, a stand-in device and (for the library's roads) an opened
// stream of the library.
struct Rig {
    LoadedProducer* p = nullptr;
    TestDevice* dev = nullptr;
    QZFG_STREAM_HANDLE h = nullptr;
    bool ok = false;

    explicit Rig(bool bLibraryStream) {
        p = &Producer();
        if (!p->ok) return;
        p->sim.SimReset();
        p->sim.SimSetCallLogEnabled(0);
        p->sim.SimSetGenerator(kStream0, SIM_GEN_FAST, 0);
        p->cti.stFunc.QZ_GCInitLib();
        (void)QzLogCreate();  // as in an application: the log runs at its level
        dev = new TestDevice;
        if (dev->Open(*p) != 0 || !EnsureFactory<CFGDevice>()) return;
        RegisterHandleLock(dev);
        if (!bLibraryStream) {
            ok = true;
            return;
        }
        ok = QZ_FG_OpenStream(static_cast<IQZFGPort*>(dev), 0, &h) == QZ_FG_OK &&
             QZ_FG_SetBufferNum(h, kBuffers) == QZ_FG_OK;
    }
    ~Rig() {
        if (dev != nullptr) {
            dev->CloseStreams();
            UnregisterHandleLock(dev);
            delete dev;
        }
        QZ_FG_Finalize();
        p->sim.SimReset();
    }
};

// A bare consumer of the rig's device: its own stream, buffers and event.
struct Bare {
    const GENTL_FUNC_TABLE& f;
    void* ds = nullptr;
    void* ev = nullptr;
    std::vector<std::vector<uint8_t>> mem;
    bool ok = false;

    explicit Bare(Rig& rig) : f(rig.p->cti.stFunc) {
        if (f.QZ_DevOpenDataStream(rig.dev->hDev, "Stream0", &ds) != 0) return;
        uint64_t payload = 0;
        size_t n = sizeof payload;
        INFO_DATATYPE t;
        f.QZ_DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &t, &payload, &n);
        for (uint32_t i = 0; i < kBuffers; ++i) {
            mem.emplace_back(payload);
            void* b = nullptr;
            f.QZ_DSAnnounceBuffer(ds, mem.back().data(), payload, nullptr, &b);
        }
        f.QZ_DSFlushQueue(ds, ACQ_QUEUE_ALL_TO_INPUT);
        f.QZ_GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev);
        ok = f.QZ_DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == 0;
    }
    ~Bare() {
        f.QZ_DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        f.QZ_GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
        f.QZ_DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
        f.QZ_DSClose(ds);
    }
    // The producer calls the library makes per delivered frame.
    bool Frame(uint32_t nTimeout) {
        void* data[2] = {nullptr, nullptr};
        size_t n = sizeof data;
        if (f.QZ_EventGetData(ev, data, &n, nTimeout) != 0) return false;
        uint64_t v;
        INFO_DATATYPE t;
        for (int32_t cmd : kInfo) {
            v = 0;
            n = (cmd >= BUFFER_INFO_NEW_DATA && cmd <= BUFFER_INFO_IS_INCOMPLETE) ||
                        cmd == BUFFER_INFO_CONTAINS_CHUNKDATA
                    ? 1
                    : 8;
            f.QZ_DSGetBufferInfo(ds, data[0], cmd, &t, &v, &n);
        }
        return f.QZ_DSQueueBuffer(ds, data[0]) == 0;
    }
};

void Report(benchmark::State& state, uint64_t frames, uint64_t allocs) {
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0.0;
}

void QZ_FG_CALL OnFrame(QZFG_BUFFER_INFO* r, void* pUser) {
    benchmark::DoNotOptimize(r->nFrameID);
    static_cast<FrameCounter*>(pUser)->Add();
}

void BM_Callback(benchmark::State& state) {
    Rig rig(true);
    FrameCounter counter;
    if (!rig.ok || QZ_FG_RegisterFrameCallBack(rig.h, &OnFrame, &counter) != QZ_FG_OK ||
        QZ_FG_StartAcquisition(rig.h) != QZ_FG_OK) {
        state.SkipWithError("stream not available");
        return;
    }
    counter.WaitBatch();  // warmed up: buffers made, chunk lists and queues at their size
    const uint64_t a0 = g_nAllocs.load(), f0 = counter.count.load();
    for (auto _ : state) counter.WaitBatch();
    const uint64_t a1 = g_nAllocs.load(), f1 = counter.count.load();
    Report(state, f1 - f0, a1 - a0);
    QZ_FG_StopAcquisition(rig.h);
}
BENCHMARK(BM_Callback)->UseRealTime();

void BM_BareThread(benchmark::State& state) {
    Rig rig(false);
    Bare bare(rig);
    FrameCounter counter;
    std::atomic<bool> run{true};
    if (!rig.ok || !bare.ok) {
        state.SkipWithError("stream not available");
        return;
    }
    std::thread t([&] {
        while (run.load(std::memory_order_acquire)) {
            if (bare.Frame(100)) counter.Add();
        }
    });
    counter.WaitBatch();
    const uint64_t a0 = g_nAllocs.load(), f0 = counter.count.load();
    for (auto _ : state) counter.WaitBatch();
    const uint64_t a1 = g_nAllocs.load(), f1 = counter.count.load();
    Report(state, f1 - f0, a1 - a0);
    run = false;
    t.join();
}
BENCHMARK(BM_BareThread)->UseRealTime();

void BM_Polling(benchmark::State& state) {
    Rig rig(true);
    if (!rig.ok || QZ_FG_StartAcquisition(rig.h) != QZ_FG_OK) {
        state.SkipWithError("stream not available");
        return;
    }
    QZFG_BUFFER_INFO r;
    auto frame = [&] {
        return QZ_FG_GetFrameBuffer(rig.h, &r, 1000) == QZ_FG_OK && QZ_FG_ReleaseFrameBuffer(rig.h, &r) == QZ_FG_OK;
    };
    for (uint32_t i = 0; i < kBatch; ++i) frame();
    const uint64_t a0 = g_nAllocs.load();
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i) frames += frame() ? 1 : 0;
    }
    Report(state, frames, g_nAllocs.load() - a0);
    QZ_FG_StopAcquisition(rig.h);
}
BENCHMARK(BM_Polling)->UseRealTime();

void BM_BarePolling(benchmark::State& state) {
    Rig rig(false);
    Bare bare(rig);
    if (!rig.ok || !bare.ok) {
        state.SkipWithError("stream not available");
        return;
    }
    for (uint32_t i = 0; i < kBatch; ++i) bare.Frame(1000);
    const uint64_t a0 = g_nAllocs.load();
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i) frames += bare.Frame(1000) ? 1 : 0;
    }
    Report(state, frames, g_nAllocs.load() - a0);
}
BENCHMARK(BM_BarePolling)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Frames per second through a bare GenTL consumer loop (queue, wait for the
// new buffer, read its information) on the simulated GigE Vision producer.
// The producer's own cost per frame is what the library's overhead is later
// measured against.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include "Consumer.h"

namespace {

const uint32_t kStream = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0);

Cti &gev() {
  static Cti *c = [] {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, n) : std::string("./bench_producer");
    dir = dir.substr(0, dir.find_last_of('/')) + "/../lib/QzFGProducerGEV.cti";
    Cti *cti = &producer(dir);
    return cti;
  }();
  return *c;
}

// The buffer information a frame consumer reads per delivery.
const BUFFER_INFO_CMD kInfo[] = {BUFFER_INFO_BASE,       BUFFER_INFO_SIZE,         BUFFER_INFO_SIZE_FILLED,
                                 BUFFER_INFO_USER_PTR,   BUFFER_INFO_WIDTH,        BUFFER_INFO_HEIGHT,
                                 BUFFER_INFO_PIXELFORMAT, BUFFER_INFO_NEW_DATA,    BUFFER_INFO_IS_QUEUED,
                                 BUFFER_INFO_IS_ACQUIRING, BUFFER_INFO_IS_INCOMPLETE, BUFFER_INFO_FRAMEID,
                                 BUFFER_INFO_TIMESTAMP,  BUFFER_INFO_LAST_FRAME_FLAG, BUFFER_INFO_CONTAINS_CHUNKDATA};

struct Session {
  Cti &c;
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<std::vector<uint8_t>> mem;
  bool ok = false;

  Session(uint32_t mode, size_t buffers, uint32_t width, uint32_t height, bool log, uint32_t jt = SIM_JT_OFF)
      : c(gev()) {
    if (!c.module || c.missing) return;
    c.SimReset();
    c.SimSetCallLogEnabled(log ? 1 : 0);
    c.SimSetGenerator(kStream, mode, 0);
    c.SimSetJtOutput(kStream, jt);
    const uint32_t rt = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
    c.SimSetRegister64(rt, c.SimGetFeatureAddress(rt, "Width"), width, 4);
    c.SimSetRegister64(rt, c.SimGetFeatureAddress(rt, "Height"), height, 4);
    c.GCInitLib();
    c.TLOpen(&tl);
    char id[64];
    size_t n = sizeof id;
    c.TLGetInterfaceID(tl, 0, id, &n);
    c.TLOpenInterface(tl, id, &itf);
    n = sizeof id;
    c.IFGetDeviceID(itf, 0, id, &n);
    c.IFOpenDevice(itf, id, DEVICE_ACCESS_CONTROL, &dev);
    c.DevOpenDataStream(dev, "Stream0", &ds);
    c.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev);
    size_t payload = 0;
    n = sizeof payload;
    INFO_DATATYPE t;
    c.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &t, &payload, &n);
    for (size_t i = 0; i < buffers; ++i) {
      mem.emplace_back(payload);
      BUFFER_HANDLE b;
      c.DSAnnounceBuffer(ds, mem.back().data(), payload, nullptr, &b);
    }
    c.DSFlushQueue(ds, ACQ_QUEUE_ALL_TO_INPUT);
    ok = c.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }
  ~Session() { c.SimReset(); }

  // The 15 information reads of one buffer, timed alone (seconds).
  double timedReads(BUFFER_HANDLE b) {
    uint64_t v[2];
    INFO_DATATYPE t;
    const auto t0 = std::chrono::steady_clock::now();
    for (BUFFER_INFO_CMD cmd : kInfo) {
      size_t n = sizeof v;
      benchmark::DoNotOptimize(c.DSGetBufferInfo(ds, b, cmd, &t, v, &n));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // One delivery: wait, read the buffer information, queue it again.
  bool frame() {
    EVENT_NEW_BUFFER_DATA d;
    size_t n = sizeof d;
    if (c.EventGetData(ev, &d, &n, 1000) != GC_ERR_SUCCESS) return false;
    uint64_t v[2];
    INFO_DATATYPE t;
    for (BUFFER_INFO_CMD cmd : kInfo) {
      n = sizeof v;
      c.DSGetBufferInfo(ds, d.BufferHandle, cmd, &t, v, &n);
    }
    return c.DSQueueBuffer(ds, d.BufferHandle) == GC_ERR_SUCCESS;
  }
};

// Generator thread filling only the frame header (fastest mode).
void BM_FrameLoopFast(benchmark::State &state) {
  Session s(SIM_GEN_FAST, static_cast<size_t>(state.range(0)), 640, 480, state.range(1) != 0);
  if (!s.ok) {
    state.SkipWithError("producer not available");
    return;
  }
  for (auto _ : state)
    if (!s.frame()) {
      state.SkipWithError("delivery failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameLoopFast)->ArgNames({"buffers", "calllog"})->Args({4, 0})->Args({16, 0})->Args({4, 1})->UseRealTime();

// Frames made on the consumer's own thread: no thread hand-off.
void runStepLoop(benchmark::State &state, uint32_t width, uint32_t height, uint32_t jt = SIM_JT_OFF) {
  Session s(SIM_GEN_STEP, 4, width, height, false, jt);
  if (!s.ok) {
    state.SkipWithError("producer not available");
    return;
  }
  for (auto _ : state) {
    if (s.c.SimTriggerFrames(kStream, 1) != 1 || !s.frame()) {
      state.SkipWithError("delivery failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * width * height);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Small frames: the producer's call cost per frame.
void BM_FrameLoopStep(benchmark::State &state) { runStepLoop(state, 64, 64); }
BENCHMARK(BM_FrameLoopStep)->UseRealTime();

// The full test pattern written into a 640 x 480 Mono8 frame.
void BM_FrameLoopStepPattern(benchmark::State &state) { runStepLoop(state, 640, 480); }
BENCHMARK(BM_FrameLoopStepPattern)->UseRealTime();

// The same frame sent as a JT frame (pattern, then LZ4 or a stored copy).
void BM_FrameLoopStepJt(benchmark::State &state) {
  runStepLoop(state, 640, 480, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_FrameLoopStepJt)->ArgName("jt")->Arg(SIM_JT_LZ4)->Arg(SIM_JT_STORED)->UseRealTime();

// One buffer information call.
void BM_BufferInfo(benchmark::State &state) {
  Session s(SIM_GEN_STEP, 1, 64, 64, false);
  if (!s.ok || s.c.SimTriggerFrames(kStream, 1) != 1) {
    state.SkipWithError("producer not available");
    return;
  }
  EVENT_NEW_BUFFER_DATA d;
  size_t n = sizeof d;
  s.c.EventGetData(s.ev, &d, &n, 1000);
  for (auto _ : state) {
    uint64_t v;
    n = sizeof v;
    INFO_DATATYPE t;
    benchmark::DoNotOptimize(s.c.DSGetBufferInfo(s.ds, d.BufferHandle, BUFFER_INFO_FRAMEID, &t, &v, &n));
  }
}
BENCHMARK(BM_BufferInfo);

// The 15 information reads of each delivered buffer (timed alone), in a frame loop where the generator fills
// the next buffers as soon as they are queued again (generating:1), or of one held buffer while no frame is
// being made (generating:0, the baseline).
void BM_DeliveredBufferInfo(benchmark::State &state) {
  const bool generating = state.range(0) != 0;
  Session s(SIM_GEN_FAST, 8, 64, 64, false);
  if (!s.ok) {
    state.SkipWithError("producer not available");
    return;
  }
  EVENT_NEW_BUFFER_DATA d;
  size_t n = sizeof d;
  if (s.c.EventGetData(s.ev, &d, &n, 1000) != GC_ERR_SUCCESS) {
    state.SkipWithError("no delivery");
    return;
  }
  for (auto _ : state) {
    if (generating) {
      s.c.DSQueueBuffer(s.ds, d.BufferHandle);
      n = sizeof d;
      if (s.c.EventGetData(s.ev, &d, &n, 1000) != GC_ERR_SUCCESS) {
        state.SkipWithError("delivery failed");
        break;
      }
    }
    state.SetIterationTime(s.timedReads(d.BufferHandle));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliveredBufferInfo)->ArgName("generating")->Arg(0)->Arg(1)->UseManualTime();

// The same reads in one loop, alternating two rounds over the eight buffers so that both halves see the same
// machine: in the generating round each buffer is queued again right after its reads, so the generator fills
// it while the next ones are read; in the idle round the eight buffers were filled before the round and the
// generator sleeps until they are queued again after it. Both read records the generator wrote on its own
// thread; only the concurrent generation differs. Reports the reads' time per frame of each round and
// `generating/idle`.
void BM_DeliveredBufferInfoRounds(benchmark::State &state) {
  constexpr size_t kBuffers = 8;
  Session s(SIM_GEN_FAST, kBuffers, 64, 64, false);
  if (!s.ok) {
    state.SkipWithError("producer not available");
    return;
  }
  auto awaiting = [&] {
    size_t v = 0, n = sizeof v;
    INFO_DATATYPE t;
    s.c.DSGetInfo(s.ds, STREAM_INFO_NUM_AWAIT_DELIVERY, &t, &v, &n);
    return v;
  };
  // Until every buffer is delivered and the generator has gone back to waiting for an input buffer.
  auto settle = [&] {
    while (awaiting() < kBuffers) std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  auto next = [&](BUFFER_HANDLE &b) {
    EVENT_NEW_BUFFER_DATA d;
    size_t n = sizeof d;
    if (s.c.EventGetData(s.ev, &d, &n, 1000) != GC_ERR_SUCCESS) return false;
    b = d.BufferHandle;
    return true;
  };
  double gen = 0, idle = 0;
  BUFFER_HANDLE held[kBuffers];
  settle();
  for (auto _ : state) {
    double round = 0;
    for (size_t i = 0; i < kBuffers; ++i) {
      BUFFER_HANDLE b;
      if (!next(b)) {
        state.SkipWithError("delivery failed");
        return;
      }
      const double t = s.timedReads(b);
      gen += t;
      round += t;
      s.c.DSQueueBuffer(s.ds, b);
    }
    settle();
    for (size_t i = 0; i < kBuffers; ++i) {
      if (!next(held[i])) {
        state.SkipWithError("delivery failed");
        return;
      }
      const double t = s.timedReads(held[i]);
      idle += t;
      round += t;
    }
    for (BUFFER_HANDLE b : held) s.c.DSQueueBuffer(s.ds, b);
    settle();
    state.SetIterationTime(round);
  }
  const double frames = static_cast<double>(state.iterations()) * kBuffers;
  state.counters["generating_ns"] = gen / frames * 1e9;
  state.counters["idle_ns"] = idle / frames * 1e9;
  state.counters["generating/idle"] = idle > 0 ? gen / idle : 0;
}
BENCHMARK(BM_DeliveredBufferInfoRounds)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

// The demosaic kernels on one thread, to compare per core with OpenCV's single-thread cvtColor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "BenchFrames.h"
#include "Demosaic.h"
#include "Parallel.h"

namespace {

// Calls px::Demosaic directly, without a library handle, to measure speed on one thread, scaling
// over bands, and cached against streamed output. The band limit and the streaming threshold are
// set through free functions and outlast the call that sets them, so each benchmark sets what it
// needs before demosaicing and passes 0 again after its loop. The single-thread benchmark also
// scores quality once timing is over, by demosaicing mosaics of two known scenes and comparing the
// results with the originals.
void BM_DemosaicKernel1Thread(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    const auto in = pxbench::Scene(w, h, 1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    qzpar::LimitBands(1);
    for (auto _ : st) {
        // The second and last arguments are row strides in bytes, w for the mosaic and 3 * w for
        // BGR8: 1920 and 5760 for the small frame.
        px::Demosaic(in.data(), w, w, h, px::Cfa::BG, static_cast<int>(st.range(1)), out.data(), 3 * w);
        benchmark::DoNotOptimize(out.data());
    }
    qzpar::LimitBands(0);
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
    const auto truth = pxbench::DetailScene(w, h);
    const auto mosaic = pxbench::MosaicBG(truth, w, h);
    // Reuses the output buffer, so the score has to be taken before the next scene overwrites it.
    // A mean squared error of 65.025 would score 30 dB.
    px::Demosaic(mosaic.data(), w, w, h, px::Cfa::BG, static_cast<int>(st.range(1)), out.data(), 3 * w);
    st.counters["psnr"] = pxbench::Psnr(out.data(), truth, w, h);
    const auto zone = pxbench::ZoneScene(w, h);
    const auto zoneMosaic = pxbench::MosaicBG(zone, w, h);
    px::Demosaic(zoneMosaic.data(), w, w, h, px::Cfa::BG, static_cast<int>(st.range(1)), out.data(), 3 * w);
    st.counters["psnr_zone"] = pxbench::Psnr(out.data(), zone, w, h);
}
BENCHMARK(BM_DemosaicKernel1Thread)
    ->ArgNames({"size", "method"})
    ->ArgsProduct({{0, 1}, {0, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// Scaling over the worker pool: the same demosaic at 4096x3000 with the bands capped (0 = the default count).
void BM_DemosaicBands(benchmark::State& st) {
    // The frame size is fixed here, so range(0) is the method and range(1) the band cap, unlike
    // the other benchmarks in which range(0) picks the size.
    const uint32_t w = pxbench::kSizes[1].w, h = pxbench::kSizes[1].h;
    const auto in = pxbench::Scene(w, h, 1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    qzpar::LimitBands(st.range(1));
    for (auto _ : st) {
        px::Demosaic(in.data(), w, w, h, px::Cfa::BG, static_cast<int>(st.range(0)), out.data(), 3 * w);
        benchmark::DoNotOptimize(out.data());
    }
    qzpar::LimitBands(0);
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
}
BENCHMARK(BM_DemosaicBands)
    ->ArgNames({"method", "bands"})
    ->ArgsProduct({{2, 3}, {1, 2, 4, 8, 15, 30, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The edge-aware demosaic threaded with its output written around the cache and through it, in alternate
// iterations (counter streamed/cached): where streaming pays, which sets the output size it starts at.
void BM_DemosaicStreamedOverCached(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    const auto in = pxbench::Scene(w, h, 1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    using Clock = std::chrono::steady_clock;
    Clock::duration streamed{}, cached{};
    for (auto _ : st) {
        for (const bool around : {true, false}) {
            // A threshold of 1 byte streams any output, and SIZE_MAX streams none of these.
            px::StreamOutputsFrom(around ? 1 : SIZE_MAX);
            const auto t0 = Clock::now();
            px::Demosaic(in.data(), w, w, h, px::Cfa::BG, 3, out.data(), 3 * w);
            benchmark::DoNotOptimize(out.data());
            (around ? streamed : cached) += Clock::now() - t0;
        }
    }
    px::StreamOutputsFrom(0);
    // Below 1 means streaming was faster: 12 ms against 15 ms gives 0.8. The benchmark's own time
    // per iteration covers both runs together.
    st.counters["streamed/cached"] =
        static_cast<double>(streamed.count()) / static_cast<double>(cached.count());
}
BENCHMARK(BM_DemosaicStreamedOverCached)
    ->ArgName("size")
    ->DenseRange(0, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

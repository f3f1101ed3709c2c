// The display library's composition on its own, built into the benchmark: a 1080p BGR8 frame with ten
// overlays drawn band by band on one thread or on the pool, or drawn after the whole frame (one band),
// against a memcpy of the frame in the same run.
#include <QzRender.h>
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Compose.h"
#include "Parallel.h"

namespace {

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

// The ten overlays of bench_render's callback.
void TenOverlays(qzr::Overlays& o) {
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 0.5f};
    for (int i = 0; i < 4; ++i) {
        const float e[4] = {0.05f + 0.2f * i, 0.2f + 0.2f * i, 0.1f, 0.9f};
        o.Rect(e, red, 2);
    }
    for (int i = 0; i < 3; ++i) {
        const float c[2] = {0.25f + 0.25f * i, 0.5f};
        o.Ellipse(c, 0.1f, 0.2f, green, 1);
    }
    const float a[2] = {0.0f, 0.0f}, b[2] = {1.0f, 1.0f}, c[2] = {0.0f, 1.0f}, d[2] = {1.0f, 0.0f};
    const float* diag[2] = {a, b};
    const float* anti[2] = {c, d};
    const float* zig[4] = {a, c, b, d};
    o.Polyline(diag, 2, false, red, 2);
    o.Polyline(anti, 2, false, red, 1);
    o.Polyline(zig, 4, true, green, 1);
}

enum class Way { Bands, AfterFrame, NoOverlays };

// A frame-sized buffer on huge pages where the system allows, as the library keeps its frames and canvases.
struct Buffer {
    explicit Buffer(size_t n) : bytes((n + (size_t{2} << 20) - 1) & ~((size_t{2} << 20) - 1)) {
        p.reset(static_cast<uint8_t*>(std::aligned_alloc(size_t{2} << 20, bytes)));
        madvise(p.get(), bytes, MADV_HUGEPAGE);
        std::memset(p.get(), 0, bytes);
    }
    struct Free {
        void operator()(uint8_t* q) const { std::free(q); }
    };
    size_t bytes;
    std::unique_ptr<uint8_t, Free> p;
};

// Two canvases in turn, as a display and its target swap them.
void Compose(benchmark::State& state, Way way, long threads) {
    const size_t size = size_t(kW) * kH * 3;
    Buffer frameBuffer(size), canvas[2] = {Buffer(size), Buffer(size)};
    uint8_t* frame = frameBuffer.p.get();
    for (size_t i = 0; i < size; ++i) frame[i] = uint8_t(i * 31);
    const qzr::Area area = qzr::ImageArea(kW, kH, kW, kH, QZR_SCALE_FIT);
    qzr::Overlays o;
    qzpar::LimitBands(threads);
    int k = 0;
    for (auto _ : state) {
        uint8_t* out = canvas[k ^= 1].p.get();
        o.Reset(kW, kH, area);
        if (way != Way::NoOverlays) TenOverlays(o);
        qzr::Composer c(qzsimd::Detected(), frame, QZR_FORMAT_BGR8, kW, kH, QZR_SAMPLE_BILINEAR, area, out,
                        kW, kH);
        if (way == Way::AfterFrame) {
            qzr::Overlays none;
            none.Reset(kW, kH, area);
            qzr::ComposeWithOverlays(c, none, out, qzr::BandShift(kW));
            o.Prepare(15);
            o.DrawBand(out, 0);
        } else {
            qzr::ComposeWithOverlays(c, o, out, qzr::BandShift(kW));
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    qzpar::LimitBands(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

void BM_ComposeTenOverlaysBandsOneThread(benchmark::State& s) { Compose(s, Way::Bands, 1); }
BENCHMARK(BM_ComposeTenOverlaysBandsOneThread)->Unit(benchmark::kMillisecond);
void BM_ComposeTenOverlaysAfterFrameOneThread(benchmark::State& s) { Compose(s, Way::AfterFrame, 1); }
BENCHMARK(BM_ComposeTenOverlaysAfterFrameOneThread)->Unit(benchmark::kMillisecond);
void BM_ComposeNoOverlaysOneThread(benchmark::State& s) { Compose(s, Way::NoOverlays, 1); }
BENCHMARK(BM_ComposeNoOverlaysOneThread)->Unit(benchmark::kMillisecond);
void BM_ComposeTenOverlaysBandsPool(benchmark::State& s) { Compose(s, Way::Bands, 0); }
BENCHMARK(BM_ComposeTenOverlaysBandsPool)->Unit(benchmark::kMillisecond);
void BM_ComposeTenOverlaysAfterFramePool(benchmark::State& s) { Compose(s, Way::AfterFrame, 0); }
BENCHMARK(BM_ComposeTenOverlaysAfterFramePool)->Unit(benchmark::kMillisecond);
void BM_ComposeNoOverlaysPool(benchmark::State& s) { Compose(s, Way::NoOverlays, 0); }
BENCHMARK(BM_ComposeNoOverlaysPool)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(kW) * kH * 3, 7), b(a.size());  // as bench_render's baseline
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

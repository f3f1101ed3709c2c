// Cost of QZR_Display on an offscreen target: frame conversion, ten overlays from the callback, presentation.
// Large frames are composed on the display library's worker pool.
#include <QzRender.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <vector>

#if defined(QZ_BENCH_SDL2)
#include <SDL.h>
#endif

namespace {

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

// Ten overlays as a viewer draws them: four boxes, three circles, three lines (one of them a polyline).
void TenOverlays(void*, uint32_t port);
QZR_HANDLE g_handle = nullptr;
std::chrono::steady_clock::duration g_drawing{};  // time spent in TenOverlays, which records the shapes

void TenOverlays(void*, uint32_t port) {
    const auto start = std::chrono::steady_clock::now();
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 0.5f};
    for (int i = 0; i < 4; ++i) {
        const float e[4] = {0.05f + 0.2f * i, 0.2f + 0.2f * i, 0.1f, 0.9f};
        QZR_DrawRect(g_handle, port, e, red, 2);
    }
    for (int i = 0; i < 3; ++i) {
        const float c[2] = {0.25f + 0.25f * i, 0.5f};
        QZR_DrawCircle(g_handle, 0, c, 0.1f, 0.2f, green, 1);
    }
    const float a[2] = {0.0f, 0.0f}, b[2] = {1.0f, 1.0f}, c[2] = {0.0f, 1.0f}, d[2] = {1.0f, 0.0f};
    const float* diag[2] = {a, b};
    const float* anti[2] = {c, d};
    const float* zig[4] = {a, c, b, d};
    QZR_DrawLines(g_handle, 0, diag, 2, 0, red, 2);
    QZR_DrawLines(g_handle, 0, anti, 2, 0, red, 1);
    QZR_DrawLines(g_handle, 0, zig, 4, 1, green, 1);
    g_drawing += std::chrono::steady_clock::now() - start;
}

struct Setup {
    Setup(uint32_t format, uint32_t bpp, uint32_t tw, uint32_t th, bool overlays, uint32_t sampling) {
        handle = QZR_CreateHandle();
        g_handle = handle;
        target = QZR_CreateOffscreenTarget(tw, th);
        QZR_Init(handle, format, QZR_SCALE_FIT, sampling);
        QZR_AddSubPort(handle, 0);
        if (overlays) {
            QZR_SetCallBack(handle, 0, 0, &TenOverlays, nullptr);
        }
        frame.resize(size_t(kW) * kH * bpp);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = uint8_t(i * 31);
        }
        QZR_UpdateFrameData(handle, frame.data(), kW, kH, 0);
    }
    ~Setup() {
        QZR_DestroyHandle(handle);
        QZR_DestroyOffscreenTarget(target);
    }
    QZR_HANDLE handle;
    void* target;
    std::vector<uint8_t> frame;
};

// CPU time of the whole process (the calling thread and the display library's workers, spinning included).
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void Run(benchmark::State& state, Setup& s, bool update) {
    g_drawing = {};
    const double cpu0 = ProcessCpuMs();
    for (auto _ : state) {
        if (update) {
            QZR_UpdateFrameData(s.handle, s.frame.data(), kW, kH, 0);
        }
        if (QZR_Display(s.handle, 0, s.target) != 1) {
            state.SkipWithError("QZR_Display failed");
            break;
        }
    }
    state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpu0) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
    if (g_drawing.count() >
        0) {  // the callback's share of each display, in milliseconds (drawing comes later)
        state.counters["overlays_ms"] =
            std::chrono::duration<double, std::milli>(g_drawing).count() / double(state.iterations());
    }
}

void BM_DisplayBgr8TenOverlays(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 0, 0, true, QZR_SAMPLE_BILINEAR);
    Run(state, s, false);
}
BENCHMARK(BM_DisplayBgr8TenOverlays)->Unit(benchmark::kMillisecond);

void BM_DisplayBgr8NoOverlay(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 0, 0, false, QZR_SAMPLE_BILINEAR);
    Run(state, s, false);
}
BENCHMARK(BM_DisplayBgr8NoOverlay)->Unit(benchmark::kMillisecond);

// What the main library pays per frame: the copy at update plus the display.
void BM_UpdateAndDisplayBgr8TenOverlays(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 0, 0, true, QZR_SAMPLE_BILINEAR);
    Run(state, s, true);
}
BENCHMARK(BM_UpdateAndDisplayBgr8TenOverlays)->Unit(benchmark::kMillisecond);

// The update alone: the copy of the frame into the handle.
void BM_UpdateBgr8(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 0, 0, false, QZR_SAMPLE_BILINEAR);
    for (auto _ : state) {
        QZR_UpdateFrameData(s.handle, s.frame.data(), kW, kH, 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_UpdateBgr8)->Unit(benchmark::kMillisecond);

void BM_DisplayMono8TenOverlays(benchmark::State& state) {
    Setup s(QZR_FORMAT_MONO8, 1, 0, 0, true, QZR_SAMPLE_BILINEAR);
    Run(state, s, false);
}
BENCHMARK(BM_DisplayMono8TenOverlays)->Unit(benchmark::kMillisecond);

// Scaled into a 1280 x 720 window-sized target.
void BM_DisplayBgr8ScaledBilinear(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 1280, 720, true, QZR_SAMPLE_BILINEAR);
    Run(state, s, false);
}
BENCHMARK(BM_DisplayBgr8ScaledBilinear)->Unit(benchmark::kMillisecond);

void BM_DisplayBgr8ScaledNearest(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 1280, 720, true, QZR_SAMPLE_NEAREST);
    Run(state, s, false);
}
BENCHMARK(BM_DisplayBgr8ScaledNearest)->Unit(benchmark::kMillisecond);

// The floor of an unscaled display: one copy of the frame's bytes.
void BM_MemcpyFrameBgr8(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(kW) * kH * 3, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_MemcpyFrameBgr8)->Unit(benchmark::kMillisecond);

// The display with ten overlays and the memcpy of the frame in alternate iterations (counter display/memcpy),
// so that both see the same load on a shared machine: the memory traffic of other programs moves both
// together.
void BM_DisplayBgr8OverMemcpy(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 0, 0, true, QZR_SAMPLE_BILINEAR);
    std::vector<uint8_t> copy(s.frame.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration display{}, memcpy{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (QZR_Display(s.handle, 0, s.target) != 1) {
            state.SkipWithError("QZR_Display failed");
            break;
        }
        display += Clock::now() - t0;
        t0 = Clock::now();
        std::memcpy(copy.data(), s.frame.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        memcpy += Clock::now() - t0;
    }
    state.counters["display/memcpy"] =
        double(display.count()) / double(memcpy.count() > 0 ? memcpy.count() : 1);
}
BENCHMARK(BM_DisplayBgr8OverMemcpy)->Unit(benchmark::kMillisecond);

#if defined(QZ_BENCH_SDL2)
// SDL2's software renderer drawing the same BGR8 frame into an RGB24 surface, 1:1 or scaled to 1280 x 720 with
// linear filtering: the peer of BM_DisplayBgr8NoOverlay and BM_DisplayBgr8ScaledBilinear (no overlays).
void SdlCopy(benchmark::State& state, int tw, int th, bool linear) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, tw, th, 24, SDL_PIXELFORMAT_RGB24);
    SDL_Renderer* r = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    SDL_Texture* tex = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, kW, kH) : nullptr;
    if (!tex) {
        state.SkipWithError(SDL_GetError());
    } else {
        SDL_SetTextureScaleMode(tex, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        std::vector<uint8_t> frame(size_t(kW) * kH * 3);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = uint8_t(i * 31);
        }
        SDL_UpdateTexture(tex, nullptr, frame.data(), int(kW * 3));
        for (auto _ : state) {
            SDL_RenderCopy(r, tex, nullptr, nullptr);
            SDL_RenderFlush(r);
            benchmark::DoNotOptimize(surface->pixels);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
    }
    if (tex) SDL_DestroyTexture(tex);
    if (r) SDL_DestroyRenderer(r);
    if (surface) SDL_FreeSurface(surface);
}

void BM_Sdl2SoftwareRenderCopyBgr8(benchmark::State& state) { SdlCopy(state, kW, kH, false); }
BENCHMARK(BM_Sdl2SoftwareRenderCopyBgr8)->Unit(benchmark::kMillisecond);

void BM_Sdl2SoftwareScaledLinearBgr8(benchmark::State& state) { SdlCopy(state, 1280, 720, true); }
BENCHMARK(BM_Sdl2SoftwareScaledLinearBgr8)->Unit(benchmark::kMillisecond);
#endif

// Scaled without overlays, the same work as SDL's scaled copy.
void BM_DisplayBgr8ScaledBilinearNoOverlay(benchmark::State& state) {
    Setup s(QZR_FORMAT_BGR8, 3, 1280, 720, false, QZR_SAMPLE_BILINEAR);
    Run(state, s, false);
}
BENCHMARK(BM_DisplayBgr8ScaledBilinearNoOverlay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

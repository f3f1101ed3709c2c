// OpenCV on the same frames: Bayer demosaic (bilinear and edge-aware, for comparison with BM_Bayer8ToBgr8 and
// BM_DemosaicKernel1Thread) and the quarter turn (for BM_Rotate).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "BenchFrames.h"
#include "Demosaic.h"
#include "Parallel.h"

namespace {

// OpenCV names the pattern by the second row's start: our BayerBG8 (B at 0,0) is its BayerRG.
int CvCode(int64_t method) { return method == 3 ? cv::COLOR_BayerRG2BGR_EA : cv::COLOR_BayerRG2BGR; }

void BM_OpenCV_BayerToBgr(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    auto in = pxbench::Scene(w, h, 1);
    cv::Mat src(static_cast<int>(h), static_cast<int>(w), CV_8UC1, in.data());
    cv::Mat dst(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
    const int code = CvCode(st.range(1));
    for (auto _ : st) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
    st.counters["threads"] = cv::getNumThreads();
    // Quality on a detailed scene, against the scene itself.
    const auto truth = pxbench::DetailScene(w, h);
    auto mosaic = pxbench::MosaicBG(truth, w, h);
    cv::Mat m(static_cast<int>(h), static_cast<int>(w), CV_8UC1, mosaic.data());
    cv::cvtColor(m, dst, code);
    st.counters["psnr"] = pxbench::Psnr(dst.data, truth, w, h);
    const auto zone = pxbench::ZoneScene(w, h);
    auto zoneMosaic = pxbench::MosaicBG(zone, w, h);
    cv::Mat zm(static_cast<int>(h), static_cast<int>(w), CV_8UC1, zoneMosaic.data());
    cv::cvtColor(zm, dst, code);
    st.counters["psnr_zone"] = pxbench::Psnr(dst.data, zone, w, h);
}
BENCHMARK(BM_OpenCV_BayerToBgr)
    ->ArgNames({"size", "method"})
    ->ArgsProduct({{0, 1}, {2, 3}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What any demosaic into BGR8 must move: one byte read and three written per pixel, here by OpenCV's own
// threaded grey to BGR copy. On large frames the demosaics above are bounded by it.
void BM_OpenCV_GrayToBgr(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    auto in = pxbench::Scene(w, h, 1);
    cv::Mat src(static_cast<int>(h), static_cast<int>(w), CV_8UC1, in.data());
    cv::Mat dst(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
    for (auto _ : st) {
        cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR);
        benchmark::DoNotOptimize(dst.data);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
    st.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_OpenCV_GrayToBgr)->ArgName("size")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenCV_BayerToBgr_1Thread(benchmark::State& st) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_OpenCV_BayerToBgr(st);
    cv::setNumThreads(saved);
}
BENCHMARK(BM_OpenCV_BayerToBgr_1Thread)
    ->ArgNames({"size", "method"})
    ->ArgsProduct({{0, 1}, {2, 3}})
    ->Unit(benchmark::kMillisecond);

// The library's demosaic and cvtColor on the same mosaic in alternate iterations, threaded or both on one
// thread, so that the ratio ours/opencv sees the same machine load on a shared machine. With a gap (in
// microseconds) each call comes after a pause, as frames arriving one at a time do (a camera at 100 fps or
// less): both libraries then find their worker threads asleep.
void BM_DemosaicOverOpenCV(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    const int method = static_cast<int>(st.range(1));
    const bool oneThread = st.range(2) != 0;
    const auto gap = std::chrono::microseconds(st.range(3));
    auto in = pxbench::Scene(w, h, 1);
    cv::Mat src(static_cast<int>(h), static_cast<int>(w), CV_8UC1, in.data());
    cv::Mat dst(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    const int saved = cv::getNumThreads();
    if (oneThread) {
        cv::setNumThreads(1);
        qzpar::LimitBands(1);
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    for (auto _ : st) {
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        auto t0 = Clock::now();
        if (!px::Demosaic(in.data(), w, w, h, px::Cfa::BG, method, out.data(), 3 * w)) st.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
        ours += Clock::now() - t0;
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        t0 = Clock::now();
        cv::cvtColor(src, dst, CvCode(method));
        benchmark::DoNotOptimize(dst.data);
        theirs += Clock::now() - t0;
    }
    cv::setNumThreads(saved);
    qzpar::LimitBands(0);
    st.counters["ours/opencv"] = static_cast<double>(ours.count()) / static_cast<double>(theirs.count());
}
BENCHMARK(BM_DemosaicOverOpenCV)
    ->ArgNames({"size", "method", "one_thread", "gap_us"})
    ->ArgsProduct({{0, 1}, {2, 3}, {0, 1}, {0}})
    ->ArgsProduct({{0, 1}, {2, 3}, {0}, {2000}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// cv::rotate on Mono8 and BGR8, clockwise like QZ_PX_ROTATE_90.
void BM_OpenCV_Rotate90(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    const int bpp = static_cast<int>(st.range(1));
    auto in = pxbench::Scene(w, h, bpp);
    cv::Mat src(static_cast<int>(h), static_cast<int>(w), bpp == 1 ? CV_8UC1 : CV_8UC3, in.data());
    cv::Mat dst(static_cast<int>(w), static_cast<int>(h), src.type());
    for (auto _ : st) {
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(dst.data);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
}
BENCHMARK(BM_OpenCV_Rotate90)->ArgNames({"size", "bpp"})->ArgsProduct({{0, 1}, {1, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

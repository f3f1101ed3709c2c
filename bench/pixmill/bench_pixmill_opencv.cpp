// OpenCV's bilinear Bayer demosaic on the same frames, for comparison with BM_Bayer8ToBgr8/method:2.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"

namespace {

void BM_OpenCV_BayerToBgr(benchmark::State& st) {
    const uint32_t w = pxbench::kSizes[st.range(0)].w, h = pxbench::kSizes[st.range(0)].h;
    auto in = pxbench::Scene(w, h, 1);
    cv::Mat src(static_cast<int>(h), static_cast<int>(w), CV_8UC1, in.data());
    cv::Mat dst(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
    // OpenCV names the pattern by the second row's start: our BayerBG8 (B at 0,0) is its COLOR_BayerRG2BGR.
    for (auto _ : st) {
        cv::cvtColor(src, dst, cv::COLOR_BayerRG2BGR);
        benchmark::DoNotOptimize(dst.data);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
    st.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_OpenCV_BayerToBgr)->ArgName("size")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenCV_BayerToBgr_1Thread(benchmark::State& st) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_OpenCV_BayerToBgr(st);
    cv::setNumThreads(saved);
}
BENCHMARK(BM_OpenCV_BayerToBgr_1Thread)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

// Conversion, codec, rotation and JT decode throughput through the exported functions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "BenchFrames.h"
#include "Pixmill.h"

using pxbench::kSizes;
using pxbench::Scene;

namespace {

// Times the library's exported conversion, save, rotate and JT decode calls on synthetic frames,
// with a plain memcpy for comparison. Inputs are built before the timed loop, and range(0) is an
// index into kSizes throughout. The pixel conversion, JPEG and BMP benchmarks only pick formats
// and settings, then hand over to Convert or Save, which own the output buffer and the library
// handle. A handle lives for one benchmark run, so creating and destroying it stays out of the
// measured time. Completed runs end in SetSize, which turns iterations into pixel throughput.
struct Handle {
    QZ_PX_HANDLE h = QZ_PX_CreateHandle();
    ~Handle() { QZ_PX_DestroyHandle(h); }
};

// Counts pixels as items, so items per second reads as pixels per second whatever the format. Mpix
// is the size of one frame: 1920 x 1080 gives 2.0736. The count is widened to 64 bits before
// multiplying, since 400 iterations of the 4096 x 3000 frame already exceed 32 bits.
void SetSize(benchmark::State& st, uint32_t w, uint32_t h) {
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * w * h);
    st.counters["Mpix"] = static_cast<double>(w) * h / 1e6;
}

// The caller must pass a whole frame already laid out in the source format, at the size range(0)
// selects. dstBpp is in whole bytes per output pixel and has to match dst, as the output buffer is
// sized from it: 3 for BGR8, 1 for Mono8.
void Convert(benchmark::State& st, int32_t src, int32_t dst, const std::vector<uint8_t>& in, uint32_t dstBpp,
             uint32_t method) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    Handle hd;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * dstBpp);
    QZ_PX_CONVERT_PARAM p{};
    for (auto _ : st) {
        // Cleared and refilled before each call, so nothing a call leaves in the structure can
        // reach the next one.
        std::memset(&p, 0, sizeof(p));
        p.nWidth = w;
        p.nHeight = h;
        p.enSrcPixelType = src;
        p.pSrcData = const_cast<uint8_t*>(in.data());
        p.nSrcDataLen = static_cast<uint32_t>(in.size());
        p.enDstPixelType = dst;
        p.pDstBuffer = out.data();
        p.nDstBufferSize = static_cast<uint32_t>(out.size());
        p.nMethodValue = method;
        if (QZ_PX_ConvertPixelTypeEx(hd.h, &p) != QZ_PX_OK) st.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetSize(st, w, h);
}

// memcpy of a frame's bytes (half-bytes per pixel as the second argument: 3 for 12-bit packed, 4 for 16-bit,
// 6 for BGR8), the floor of every pass that reads or writes each byte once.
void BM_Memcpy(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    // Multiplies before halving, so that an odd count keeps its half byte: 1920 x 1080 x 3 / 2 is
    // 3,110,400 bytes, whereas 3 / 2 on its own would round down to one byte a pixel.
    const size_t bytes = static_cast<size_t>(w) * h * static_cast<size_t>(st.range(1)) / 2;
    // Both vectors are written in full here, which keeps first-touch page faults out of the timed
    // copies.
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        // Together with the line above, makes the compiler assume the copied bytes are read, so it
        // can't drop the memcpy.
        benchmark::ClobberMemory();
    }
    SetSize(st, w, h);
}
BENCHMARK(BM_Memcpy)->ArgNames({"size", "halfbytes"})->ArgsProduct({{0, 1}, {2, 3, 4, 6}})->Unit(benchmark::kMillisecond);

void BM_Bayer8ToBgr8(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    const auto in = Scene(w, h, 1);
    Convert(st, QZ_PX_BAYER_BG8, QZ_PX_BGR8, in, 3, static_cast<uint32_t>(st.range(1)));
}
BENCHMARK(BM_Bayer8ToBgr8)
    ->ArgNames({"size", "method"})
    ->ArgsProduct({{0, 1}, {QZ_PX_METHOD_NEAREST, QZ_PX_METHOD_BILINEAR, QZ_PX_METHOD_EDGE_AWARE}})
    ->UseRealTime()  // large frames are demosaiced in bands on worker threads
    ->Unit(benchmark::kMillisecond);

// Packed and 16-bit mono and Bayer sources to 8 bits (compare with BM_Memcpy of the bytes read: halfbytes 3 or 4).
void BM_Mono12PackedToMono8(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    const auto in = Scene(w, h * 3 / 2, 1);  // 1.5 bytes a pixel
    Convert(st, QZ_PX_MONO12_PACKED, QZ_PX_MONO8, in, 1, 0);
}
BENCHMARK(BM_Mono12PackedToMono8)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Mono10PackedToMono8(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    // Two pixels share three bytes, so the scene is made half as tall again: 1080 rows become
    // 1620. The heights in kSizes are even, so the division loses nothing.
    const auto in = Scene(w, h * 3 / 2, 1);
    Convert(st, QZ_PX_MONO10_PACKED, QZ_PX_MONO8, in, 1, 0);
}
BENCHMARK(BM_Mono10PackedToMono8)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Mono12ToMono8(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    const auto in = Scene(w, h * 2, 1);  // two bytes a pixel
    Convert(st, QZ_PX_MONO12, QZ_PX_MONO8, in, 1, 0);
}
BENCHMARK(BM_Mono12ToMono8)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void Save(benchmark::State& st, uint32_t type, uint32_t quality) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    const auto in = Scene(w, h, 3);
    Handle hd;
    // Raw BGR8 size plus 1 MiB of headroom for headers and for data that doesn't shrink; 1920 x
    // 1080 gets 7,269,376 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 + (1 << 20));
    size_t bytes = 0;
    for (auto _ : st) {
        QZ_PX_SAVE_IMAGE_PARAM p{};
        p.nWidth = w;
        p.nHeight = h;
        p.enPixelType = QZ_PX_BGR8;
        p.pData = const_cast<uint8_t*>(in.data());
        p.nDataLen = static_cast<uint32_t>(in.size());
        p.enImageType = type;
        p.pImageBuffer = out.data();
        p.nBufferSize = static_cast<uint32_t>(out.size());
        p.nJpgQuality = quality;
        if (QZ_PX_SaveImageEx(hd.h, &p) != QZ_PX_OK) st.SkipWithError("save failed");
        // The length is an output of the call. The input is the same each time, so keeping the
        // last one is enough for outMB.
        bytes = p.nImageLen;
        benchmark::DoNotOptimize(out.data());
    }
    SetSize(st, w, h);
    st.counters["outMB"] = bytes / 1e6;
}

void BM_JpegEncodeQ90(benchmark::State& st) { Save(st, QZ_PX_IMAGE_JPEG, 90); }
BENCHMARK(BM_JpegEncodeQ90)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_BmpEncode(benchmark::State& st) { Save(st, QZ_PX_IMAGE_BMP, 0); }
BENCHMARK(BM_BmpEncode)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_PngLevel1(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    const auto in = Scene(w, h, 3);
    Handle hd;
    char path[] = "/tmp/bench_pixmill_XXXXXX";
    // mkstemp fills in the X characters in place, hence the writable array. The descriptor is
    // closed at once because the library is given the path, not the open file.
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    for (auto _ : st) {
        QZ_PX_SAVE_FILE_PARAM p{};
        p.nWidth = w;
        p.nHeight = h;
        p.enPixelType = QZ_PX_BGR8;
        p.pData = const_cast<uint8_t*>(in.data());
        p.nDataLen = static_cast<uint32_t>(in.size());
        p.enImageType = QZ_PX_IMAGE_PNG;
        p.pcImagePath = path;
        p.nQuality = 1;
        if (QZ_PX_SaveImageToFileEx2(hd.h, &p) != QZ_PX_OK) st.SkipWithError("save failed");
    }
    // Iterations write to the same path, so one removal after the loop cleans up. The measured
    // time includes writing the file.
    std::remove(path);
    SetSize(st, w, h);
}
BENCHMARK(BM_PngLevel1)->ArgName("size")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Rotate(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    // range(1) is bytes per pixel, 1 or 3, and selects the pixel format.
    const int32_t media = st.range(1) == 1 ? QZ_PX_MONO8 : QZ_PX_BGR8;
    const int bpp = media == QZ_PX_MONO8 ? 1 : 3;
    const uint32_t mode = static_cast<uint32_t>(st.range(2));
    const auto in = Scene(w, h, bpp);
    // A quarter turn swaps width and height but keeps the pixel count, so the input's size fits
    // both modes.
    std::vector<uint8_t> out(in.size());
    Handle hd;
    for (auto _ : st) {
        QZ_PX_ROTATE_PARAM p{};
        p.enPixelType = media;
        p.nWidth = w;
        p.nHeight = h;
        p.pSrcData = const_cast<uint8_t*>(in.data());
        p.nSrcDataLen = static_cast<uint32_t>(in.size());
        p.pDstBuf = out.data();
        p.nDstBufSize = static_cast<uint32_t>(out.size());
        p.nMode = mode;
        if (QZ_PX_Rotate(hd.h, &p) != QZ_PX_OK) st.SkipWithError("rotate failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetSize(st, w, h);
}
BENCHMARK(BM_Rotate)
    ->ArgNames({"size", "bpp", "mode"})
    ->ArgsProduct({{0, 1}, {1, 3}, {QZ_PX_ROTATE_90, QZ_PX_ROTATE_180}})
    ->Unit(benchmark::kMillisecond);

void BM_JtDecode(benchmark::State& st) {
    const uint32_t w = kSizes[st.range(0)].w, h = kSizes[st.range(0)].h;
    const auto in = Scene(w, h, 1, static_cast<int>(st.range(1)));  // noise bits decide how well LZ4 does
    const uint32_t bayerRG8 = 0x01080009;
    // EncodeBound gives the buffer size to reserve; the length really used comes back in len.
    // Encoding happens once, before the loop, so only decoding is timed.
    std::vector<uint8_t> frame(QZ_PX_JT_EncodeBound(w, h, bayerRG8));
    uint32_t len = 0;
    if (QZ_PX_JT_Encode(in.data(), static_cast<uint32_t>(in.size()), w, h, bayerRG8, frame.data(),
                        static_cast<uint32_t>(frame.size()), &len) != QZ_PX_OK) {
        st.SkipWithError("encode failed");
        return;
    }
    std::vector<uint8_t> out(in.size());
    Handle hd;
    for (auto _ : st) {
        QZ_PX_JT_DECODE_PARAM p{};
        p.pSrcData = frame.data();
        // Passes the encoded length, not frame.size(), which also counts the unused tail of the
        // buffer.
        p.nSrcDataLen = len;
        p.pDstBuf = out.data();
        p.nDstBufSize = static_cast<uint32_t>(out.size());
        if (QZ_PX_JT_Decode(hd.h, &p) != QZ_PX_OK) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetSize(st, w, h);
    // Raw bytes over encoded bytes, so above 1 means the frame shrank. It helps explain the
    // timings: 0 noise bits leave smooth shading, while 3 add offsets from -4 to 3.
    st.counters["ratio"] = static_cast<double>(in.size()) / len;
}
BENCHMARK(BM_JtDecode)
    ->ArgNames({"size", "noise"})
    ->ArgsProduct({{0, 1}, {0, 1, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main for the program, so another source linked with this one can't define its own.
BENCHMARK_MAIN();

// The image exports against the library functions underneath them, on one 1920x1080 frame in one run: the
// difference is the cost of the handle lookup, the image lock and the record handling. Pairs are named
// <Operation>/Export and <Operation>/Library; the display with ten overlays is compared with the plain display.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CImageManager.h"
#include "Pixmill.h"
#include "QZFGControl.h"
#include "QzHandleRegistry.h"
#include "QzMediaLib.h"
#include "QzPort.h"
#include "QzRender.h"

namespace {

// The buffers in World are sized from these two: the Bayer frame holds 2,073,600 bytes, the Mono12
// frame 4,147,200 and the RGB frame 6,220,800.
constexpr uint32_t kW = 1920, kH = 1080;
// In these GenICam pixel codes the second-highest byte gives the bits a pixel occupies: 0x08 for
// Mono8, 0x10 for Mono12 (12 bits stored in 16) and 0x18 for the two colour types. A buffer passed
// with a code has to match that size.
constexpr uint32_t kMono8 = 0x01080001u, kMono12 = 0x01100005u, kRGB8 = 0x02180014u, kBGR8 = 0x02180015u;
constexpr uint32_t kBayerRG8 = 0x01080009u;

using Bytes = std::vector<uint8_t>;

// One object carries both the port and the image side of a handle. With two bases, the address of
// the object depends on which base it is seen through, so the cast that makes the handle matters.
class BenchLayer : public IQZFGPort, public CImageManager {};

// Fills n bytes with a diagonal ramp that wraps at 256. The period is 1920 bytes, not pixels: at
// the last byte of a Bayer frame 1919 / 8 + 1079 / 6 = 239 + 179 = 418, stored as 162. In an RGB
// frame one line of 5760 bytes spans three periods, so the channels of a pixel nearly agree.
Bytes Frame(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i % 1920) / 8 + (i / 1920) / 6);
    return b;
}

// Everything one run shares: a registered handle, the frames, output memory, media and display handles.
struct World {
    // The order of the steps matters: the frames come before the encoders that read them, and out
    // is sized before JpegRecord, which stores its address and size. Resizing out later would
    // leave such records pointing at freed memory.
    World() {
        LoadPXAllFunctions();
        obj = new BenchLayer;
        RegisterHandleLock(obj);
        // The handle is the address of the IQZFGPort base, fixed by the cast before the type is
        // lost in void*. Assigning obj directly could give another address.
        h = static_cast<IQZFGPort*>(obj);
        media = QZ_PX_CreateHandle();
        rgb = Frame(size_t(kW) * kH * 3);
        bayer = Frame(size_t(kW) * kH);
        mono12.resize(size_t(kW) * kH * 2);
        // Widens each Bayer byte to a 16-bit little-endian sample: the byte itself is the low half
        // and its lower four bits become the high half. 0xAB gives the bytes AB 0B, that is
        // 0x0BAB, so a sample stays within 12 bits.
        for (size_t i = 0; i < mono12.size(); i += 2) mono12[i] = bayer[i / 2], mono12[i + 1] = bayer[i / 2] & 0xF;
        // Four bytes per pixel plus 4096 spare make 8,298,496 bytes, enough for an uncompressed
        // three-byte image with its file header. The benchmarks share this buffer and overwrite
        // each other's results.
        out.resize(size_t(kW) * kH * 4 + 4096);
        // The buffer first gets the encoder's upper bound and is then cut to the n bytes written,
        // because the decode benchmarks pass jt.size() as the length of the stream.
        jt.resize(QZ_PX_JT_EncodeBound(kW, kH, kRGB8));
        uint32_t n = 0;
        QZ_PX_JT_Encode(rgb.data(), static_cast<uint32_t>(rgb.size()), kW, kH, kRGB8, jt.data(),
                        static_cast<uint32_t>(jt.size()), &n);
        jt.resize(n);
        QZ_PX_SAVE_IMAGE_PARAM p = JpegRecord(kRGB8, rgb, 90);
        QZ_PX_SaveImageEx(media, &p);
        // The JPEG is copied out of the shared buffer, since later runs overwrite out and the
        // decoders use it as their destination while reading from jpeg.
        jpeg.assign(out.begin(), out.begin() + p.nImageLen);
        target = QZR_CreateOffscreenTarget(0, 0);
        render = QZR_CreateHandle();
        // The pixel format is given when a render handle is initialised, hence two handles: this
        // one shows the RGB frame, renderBgr the converted Bayer frame.
        QZR_Init(render, QZR_FORMAT_RGB8, QZR_SCALE_FIT, QZR_SAMPLE_BILINEAR);
        QZR_AddSubPort(render, 0);
        renderBgr = QZR_CreateHandle();
        QZR_Init(renderBgr, QZR_FORMAT_BGR8, QZR_SCALE_FIT, QZR_SAMPLE_BILINEAR);
        QZR_AddSubPort(renderBgr, 0);
        // The process id in the name keeps two runs at the same time from writing to each other's
        // files.
        dir = "/tmp/qz-bench-image-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
    }
    // Runs at program exit, as the only World is a static. The object leaves the lock registry
    // before it is deleted, so the registry never holds a dead pointer. The two files go before
    // the folder because rmdir removes only an empty one; a file that a filtered run never wrote
    // just makes remove return an error, which is ignored.
    ~World() {
        UnregisterHandleLock(obj);
        delete obj;
        QZ_PX_DestroyHandle(media);
        QZR_DestroyHandle(render);
        QZR_DestroyHandle(renderBgr);
        QZR_DestroyOffscreenTarget(target);
        std::remove((dir + "/f.png").c_str());
        std::remove((dir + "/f.tif").c_str());
        rmdir(dir.c_str());
    }
    // Builds the library's save record for a full frame, with the shared out as destination. The
    // quality also picks the format: 0 gives a bitmap, 90 a JPEG. The record only points into src
    // and out, so both must outlive its use.
    QZ_PX_SAVE_IMAGE_PARAM JpegRecord(uint32_t type, Bytes& src, uint32_t quality) {
        QZ_PX_SAVE_IMAGE_PARAM p{};
        p.nWidth = kW, p.nHeight = kH, p.enPixelType = PixelTypeToMediaType(type), p.pData = src.data();
        p.nDataLen = static_cast<uint32_t>(src.size()), p.enImageType = quality ? QZ_PX_IMAGE_JPEG : QZ_PX_IMAGE_BMP;
        p.pImageBuffer = out.data(), p.nBufferSize = static_cast<uint32_t>(out.size()), p.nJpgQuality = quality;
        // The full-frame save and conversion exports set nCfaMethod to 2 where their library
        // halves put 3 here. Changing one of them affects only that half of a pair.
        p.nMethodValue = 3;
        return p;
    }
    // Describes a whole kW x kH frame for an export without copying it. The buffer must really
    // hold that many pixels of the given type; the tiny benchmarks fill their records by hand for
    // this reason.
    QZFG_INPUT_IMAGE_INFO Input(uint32_t type, Bytes& b) {
        QZFG_INPUT_IMAGE_INFO in{};
        in.nWidth = kW, in.nHeight = kH, in.enPixelType = type, in.pImageBuf = b.data();
        in.nImageBufLen = static_cast<uint32_t>(b.size());
        return in;
    }
    // Owned by World; h below is the same object seen through its port base and is not freed
    // separately.
    BenchLayer* obj;
    void* h;
    QZ_PX_HANDLE media;
    Bytes rgb, bayer, mono12, out, jt, jpeg;
    void* target;
    QZR_HANDLE render, renderBgr;
    std::string dir;
};

// The world is built on the first call and shared from then on. The benchmarks call this ahead of
// their loops, so the encoding and allocation of the set-up stay out of the measured time.
World& W() {
    static World w;
    return w;
}

// Turns a nonzero result into a benchmark error such as "result 5". The text is built only on
// failure, so a good call costs one comparison inside the loop.
void Check(benchmark::State& st, uint32_t rc) {
    if (rc != 0) st.SkipWithError(("result " + std::to_string(rc)).c_str());
}

// ---- saving ----
void SaveBitmap_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        // The record is zeroed and filled anew in every pass. The library half does the same with
        // its own record, so this work is counted on both sides.
        QZFG_SAVE_BITMAP_INFO s{};
        s.stInputImageInfo = w.Input(kRGB8, w.rgb);
        s.pImageBufOut = w.out.data(), s.nImageBufOutSize = static_cast<uint32_t>(w.out.size()), s.nCfaMethod = 2;
        Check(st, QZ_FG_SaveBitmap(w.h, &s));
    }
}
void SaveBitmap_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        // Quality 0 makes JpegRecord ask for a bitmap, the format the export writes.
        QZ_PX_SAVE_IMAGE_PARAM p = w.JpegRecord(kRGB8, w.rgb, 0);
        Check(st, QZ_PX_SaveImageEx(w.media, &p));
    }
}
void SaveJpeg_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_SAVE_JPEG_INFO s{};
        s.stInputImageInfo = w.Input(kRGB8, w.rgb);
        s.pImageBufOut = w.out.data(), s.nImageBufOutSize = static_cast<uint32_t>(w.out.size());
        // The quality equals the 90 used by the library half; a different value would change the
        // encoder's work and spoil the comparison.
        s.nJpgQuality = 90, s.nCfaMethod = 2;
        Check(st, QZ_FG_SaveJpeg(w.h, &s));
    }
}
void SaveJpeg_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZ_PX_SAVE_IMAGE_PARAM p = w.JpegRecord(kRGB8, w.rgb, 90);
        Check(st, QZ_PX_SaveImageEx(w.media, &p));
    }
}
void SavePng_Export(benchmark::State& st) {
    World& w = W();
    // The record keeps only a pointer to the path, so the string lives outside the loop. Each pass
    // writes the same file, and the file access is part of both figures.
    const std::string path = w.dir + "/f.png";
    for (auto _ : st) {
        QZFG_SAVE_PNG_TO_FILE_INFO s{};
        s.stInputImageInfo = w.Input(kBayerRG8, w.bayer);
        s.pcImagePath = path.c_str(), s.nPngCompression = 1, s.nCfaMethod = 2;
        Check(st, QZ_FG_SavePngToFile(w.h, &s));
    }
}
void SavePng_Library(benchmark::State& st) {
    World& w = W();
    const std::string path = w.dir + "/f.png";
    for (auto _ : st) {
        QZ_PX_SAVE_FILE_PARAM p{};
        p.nWidth = kW, p.nHeight = kH, p.enPixelType = QZ_PX_BAYER_RG8, p.pData = w.bayer.data();
        p.nDataLen = static_cast<uint32_t>(w.bayer.size()), p.enImageType = QZ_PX_IMAGE_PNG;
        // nQuality takes the place of the export's nPngCompression; both are 1, so that both
        // halves compress equally hard.
        p.pcImagePath = path.c_str(), p.nQuality = 1, p.nMethodValue = 3;
        Check(st, QZ_PX_SaveImageToFileEx2(w.media, &p));
    }
}
void SaveTiff_Export(benchmark::State& st) {
    World& w = W();
    const std::string path = w.dir + "/f.tif";
    for (auto _ : st) {
        QZFG_SAVE_TIFF_TO_FILE_INFO s{};
        s.stInputImageInfo = w.Input(kRGB8, w.rgb);
        s.pcImagePath = path.c_str(), s.nCfaMethod = 2;
        Check(st, QZ_FG_SaveTiffToFile(w.h, &s));
    }
}
void SaveTiff_Library(benchmark::State& st) {
    World& w = W();
    const std::string path = w.dir + "/f.tif";
    for (auto _ : st) {
        QZ_PX_SAVE_TIFF_PARAM p{};
        p.nWidth = kW, p.nHeight = kH, p.enPixelType = QZ_PX_RGB8, p.pData = w.rgb.data();
        p.nDataLen = static_cast<uint32_t>(w.rgb.size()), p.pcImagePath = path.c_str(), p.nMethodValue = 3;
        Check(st, QZ_PX_SaveTiffToFileEx(w.media, &p));
    }
}

// ---- conversion and decoding ----
template <uint32_t Src, uint32_t Dst>
void Convert_Export(benchmark::State& st) {
    World& w = W();
    // Any source type other than Mono12 gets the Bayer frame with one byte per pixel. An instance
    // for a source of another size needs its own branch here.
    Bytes& src = Src == kMono12 ? w.mono12 : w.bayer;
    for (auto _ : st) {
        QZFG_CONVERT_PIXEL_INFO c{};
        c.stInputImageInfo = w.Input(Src, src);
        // Only the wanted type and the destination buffer are filled in; the width and height of
        // the output record stay zero.
        c.stOutputImageInfo.enPixelType = Dst;
        c.stOutputImageInfo.pImageBuf = w.out.data();
        c.stOutputImageInfo.nImageBufSize = static_cast<uint32_t>(w.out.size());
        c.nCfaMethod = 2;
        Check(st, QZ_FG_ConvertPixelType(w.h, &c));
    }
}
template <uint32_t Src, uint32_t Dst>
void Convert_Library(benchmark::State& st) {
    World& w = W();
    Bytes& src = Src == kMono12 ? w.mono12 : w.bayer;
    for (auto _ : st) {
        QZ_PX_CONVERT_PARAM p{};
        // The codes go through PixelTypeToMediaType because the library has its own pixel type
        // values. The translation sits inside the loop and is counted with the conversion.
        p.nWidth = kW, p.nHeight = kH, p.enSrcPixelType = PixelTypeToMediaType(Src), p.pSrcData = src.data();
        p.nSrcDataLen = static_cast<uint32_t>(src.size()), p.enDstPixelType = PixelTypeToMediaType(Dst);
        p.pDstBuffer = w.out.data(), p.nDstBufferSize = static_cast<uint32_t>(w.out.size()), p.nMethodValue = 3;
        Check(st, QZ_PX_ConvertPixelTypeEx(w.media, &p));
    }
}
void JtDecode_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_JT_DECODE_PARAM d{};
        // The length is that of the trimmed stream from World, not the encoder's bound, and the
        // output goes to a different buffer than the input.
        d.pSrcBuf = w.jt.data(), d.nSrcLen = static_cast<uint32_t>(w.jt.size());
        d.pDstBuf = w.out.data(), d.nDstBufSize = static_cast<uint32_t>(w.out.size());
        Check(st, QZ_FG_JT_Decode(w.h, &d));
    }
}
void JtDecode_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZ_PX_JT_DECODE_PARAM d{};
        d.pSrcData = w.jt.data(), d.nSrcDataLen = static_cast<uint32_t>(w.jt.size());
        d.pDstBuf = w.out.data(), d.nDstBufSize = static_cast<uint32_t>(w.out.size());
        Check(st, QZ_PX_JT_Decode(w.media, &d));
    }
}
void JpegDecode_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_DECODE_JPEG_PARAM d{};
        d.pSrcBuf = w.jpeg.data(), d.nSrcLen = static_cast<uint32_t>(w.jpeg.size());
        d.pDstBuf = w.out.data(), d.nDstBufSize = static_cast<uint32_t>(w.out.size());
        Check(st, QZ_FG_DecodeJpeg(w.h, &d));
    }
}
void JpegDecode_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZ_PX_DECODE_PARAM d{};
        d.pSrcData = w.jpeg.data(), d.nSrcDataLen = static_cast<uint32_t>(w.jpeg.size()), d.nSrcFormat = 1;
        d.pDstBuf = w.out.data(), d.nDstBufSize = static_cast<uint32_t>(w.out.size());
        Check(st, QZ_PX_Decode(w.media, &d));
    }
}

// ---- rotation and splitting ----
void Rotate90_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_RECONSTRUCT_INFO r{};
        r.stInputImageInfo = w.Input(kRGB8, w.rgb);
        // A rotation yields one image, so only the first output slot is filled; the split below
        // uses two.
        r.stOutputImageInfo[0].pImageBuf = w.out.data();
        r.stOutputImageInfo[0].nImageBufSize = static_cast<uint32_t>(w.out.size());
        r.enReconstructMode = QZ_FG_ROTATE_90;
        Check(st, QZ_FG_ReconstructImage(w.h, &r));
    }
}
void Rotate90_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZ_PX_ROTATE_PARAM p{};
        // Line steps are in bytes. The source line has 1920 * 3 = 5760; after a quarter turn the
        // image is 1080 pixels wide, so the destination line has 3240. Times 1920 lines, that is
        // again 6,220,800 bytes.
        p.enPixelType = QZ_PX_RGB8, p.nWidth = kW, p.nHeight = kH, p.nSrcLineStep = kW * 3;
        p.pSrcData = w.rgb.data(), p.nSrcDataLen = static_cast<uint32_t>(w.rgb.size()), p.nDstLineStep = kH * 3;
        p.pDstBuf = w.out.data(), p.nDstBufSize = static_cast<uint32_t>(w.out.size()), p.nMode = 1, p.nKind = 0x40;
        Check(st, QZ_PX_Rotate(w.media, &p));
    }
}
void Split2_Export(benchmark::State& st) {
    World& w = W();
    // The second half needs memory of its own, as out takes the first. It is allocated before the
    // loop to keep that cost out of the figure.
    Bytes b(w.rgb.size());
    for (auto _ : st) {
        QZFG_RECONSTRUCT_INFO r{};
        r.stInputImageInfo = w.Input(kRGB8, w.rgb);
        // The fifth value is the room in the buffer: half the frame, 3,110,400 bytes, which is
        // exactly 540 lines of 5760.
        r.stOutputImageInfo[0] = {0, 0, 0, w.out.data(), static_cast<uint32_t>(w.rgb.size() / 2), 0, {}};
        r.stOutputImageInfo[1] = {0, 0, 0, b.data(), static_cast<uint32_t>(w.rgb.size() / 2), 0, {}};
        r.enReconstructMode = QZ_FG_SPLIT_2;
        Check(st, QZ_FG_ReconstructImage(w.h, &r));
    }
}
// The same lines copied by a bare loop.
void Split2_Library(benchmark::State& st) {
    World& w = W();
    Bytes b(w.rgb.size());
    const size_t line = kW * 3;
    for (auto _ : st) {
        uint8_t* outs[2] = {w.out.data(), b.data()};
        for (uint32_t r = 0; r < kH; ++r) std::memcpy(outs[r & 1] + (r / 2) * line, &w.rgb[r * line], line);
        benchmark::DoNotOptimize(outs[0][0]);
    }
}

// ---- display ----
void DisplayRgb8_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_INPUT_IMAGE_INFO in = w.Input(kRGB8, w.rgb);
        Check(st, QZ_FG_DisplayOneFrame(w.h, w.target, &in));
    }
}
void DisplayRgb8_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZR_UpdateFrameDataEx(w.render, w.rgb.data(), kW, kH, 0, w.rgb.size());
        // QZR_Display reports success as 1, whereas Check expects 0, so the result is mapped
        // first. The other library displays do the same.
        Check(st, QZR_Display(w.render, 0, w.target) == 1 ? 0 : 1);
    }
}
void DisplayBayer_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_INPUT_IMAGE_INFO in = w.Input(kBayerRG8, w.bayer);
        Check(st, QZ_FG_DisplayOneFrame(w.h, w.target, &in));
    }
}
void DisplayBayer_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZ_PX_CONVERT_PARAM p{};
        p.nWidth = kW, p.nHeight = kH, p.enSrcPixelType = QZ_PX_BAYER_RG8, p.pSrcData = w.bayer.data();
        p.nSrcDataLen = static_cast<uint32_t>(w.bayer.size()), p.enDstPixelType = QZ_PX_BGR8;
        p.pDstBuffer = w.out.data(), p.nDstBufferSize = static_cast<uint32_t>(w.out.size()), p.nMethodValue = 3;
        Check(st, QZ_PX_ConvertPixelTypeEx(w.media, &p));
        // The frame length is the nDstLen that the conversion has just stored in its record, so
        // the conversion must come first. The data is BGR and therefore goes to renderBgr.
        QZR_UpdateFrameDataEx(w.renderBgr, w.out.data(), kW, kH, 0, p.nDstLen);
        Check(st, QZR_Display(w.renderBgr, 0, w.target) == 1 ? 0 : 1);
    }
}
// Four boxes, three circles and three lines queued before each display.
void DisplayTenOverlays_Export(benchmark::State& st) {
    World& w = W();
    const QZFG_COLOR_INFO red{{1, 0, 0, 1}, {}}, green{{0, 1, 0, 0.5f}, {}};
    for (auto _ : st) {
        // The overlays are issued again in each pass, so the figure includes queueing them as well
        // as drawing them. The first two values move by 0.2 per box: the last one has 0.65 and
        // 0.8, still within 0 to 1.
        for (int i = 0; i < 4; ++i) {
            QZFG_RECT_INFO r{0.05f + 0.2f * i, 0.2f + 0.2f * i, 0.1f, 0.9f, red, 2, {}};
            QZ_FG_DrawRect(w.h, &r);
        }
        for (int i = 0; i < 3; ++i) {
            QZFG_CIRCLE_INFO c{{0.25f + 0.25f * i, 0.5f, {}}, 0.1f, 0.2f, green, 1, {}};
            QZ_FG_DrawCircle(w.h, &c);
        }
        for (int i = 0; i < 3; ++i) {
            QZFG_LINES_INFO l{{0.0f, 0.1f * i, {}}, {1.0f, 1.0f - 0.1f * i, {}}, red, 2, {}};
            QZ_FG_DrawLines(w.h, &l);
        }
        QZFG_INPUT_IMAGE_INFO in = w.Input(kRGB8, w.rgb);
        Check(st, QZ_FG_DisplayOneFrame(w.h, w.target, &in));
    }
}

// The same ten overlays drawn straight from a display-library callback.
QZR_HANDLE g_overlayHandle = nullptr;
// Repeats the coordinates, colours and widths of the export half; a change in one has to be made
// in the other. The render handle is not among the arguments, so it comes from g_overlayHandle,
// which must be set before the first display.
void DrawTenDirect(void*, uint32_t port) {
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 0.5f};
    for (int i = 0; i < 4; ++i) {
        const float e[4] = {0.05f + 0.2f * i, 0.2f + 0.2f * i, 0.1f, 0.9f};
        QZR_DrawRect(g_overlayHandle, port, e, red, 2);
    }
    for (int i = 0; i < 3; ++i) {
        const float c[2] = {0.25f + 0.25f * i, 0.5f};
        QZR_DrawCircle(g_overlayHandle, 0, c, 0.1f, 0.2f, green, 1);
    }
    for (int i = 0; i < 3; ++i) {
        const float a[2] = {0.0f, 0.1f * i}, b[2] = {1.0f, 1.0f - 0.1f * i};
        // The library takes a line as an array of pointers to its points, with the count passed
        // beside it.
        const float* pts[2] = {a, b};
        QZR_DrawLines(g_overlayHandle, 0, pts, 2, 0, red, 2);
    }
}
void DisplayTenOverlays_Library(benchmark::State& st) {
    World& w = W();
    // A handle of its own keeps the callback away from w.render; there the overlays would also be
    // drawn in the plain display benchmarks.
    QZR_HANDLE h = QZR_CreateHandle();
    QZR_Init(h, QZR_FORMAT_RGB8, QZR_SCALE_FIT, QZR_SAMPLE_BILINEAR);
    QZR_AddSubPort(h, 0);
    g_overlayHandle = h;
    QZR_SetCallBack(h, 0, 0, &DrawTenDirect, nullptr);
    for (auto _ : st) {
        QZR_UpdateFrameDataEx(h, w.rgb.data(), kW, kH, 0, w.rgb.size());
        Check(st, QZR_Display(h, 0, w.target) == 1 ? 0 : 1);
    }
    QZR_DestroyHandle(h);
}

// The fixed cost of an export (handle, lock, records) shows best on a frame of a few pixels.
constexpr uint32_t kTiny = 8;
void Tiny_SaveBitmap_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_SAVE_BITMAP_INFO s{};
        // The first 64 bytes of the Bayer frame serve as an 8x8 Mono8 image. The sizes are written
        // out because Input always describes a full frame.
        s.stInputImageInfo = {kTiny, kTiny, kMono8, w.bayer.data(), kTiny * kTiny, {}};
        s.pImageBufOut = w.out.data(), s.nImageBufOutSize = 4096;
        Check(st, QZ_FG_SaveBitmap(w.h, &s));
    }
}
void Tiny_SaveBitmap_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZ_PX_SAVE_IMAGE_PARAM p{};
        p.nWidth = kTiny, p.nHeight = kTiny, p.enPixelType = QZ_PX_MONO8, p.pData = w.bayer.data();
        p.nDataLen = kTiny * kTiny, p.pImageBuffer = w.out.data(), p.nBufferSize = 4096;
        Check(st, QZ_PX_SaveImageEx(w.media, &p));
    }
}
void Tiny_Convert_Export(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        QZFG_CONVERT_PIXEL_INFO c{};
        c.stInputImageInfo = {kTiny, kTiny, kBayerRG8, w.bayer.data(), kTiny * kTiny, {}};
        // 4096 is the room offered, ample for the 8 * 8 * 3 = 192 bytes of the result.
        c.stOutputImageInfo = {0, 0, kRGB8, w.out.data(), 4096, 0, {}};
        c.nCfaMethod = 2;
        Check(st, QZ_FG_ConvertPixelType(w.h, &c));
    }
}
void Tiny_Convert_Library(benchmark::State& st) {
    World& w = W();
    for (auto _ : st) {
        // The export also hands the three Bayer settings to the media handle.
        QZ_PX_SetBayerFilterEnable(w.media, 0);
        // The gamma and colour matrix records are passed zeroed. Setting them inside the loop
        // counts these calls in each pass, so the pair differs less by work that is not the
        // export's own.
        QZ_PX_GAMMA_PARAM g{};
        QZ_PX_SetBayerGammaParam(w.media, &g);
        QZ_PX_CCM_PARAM m{};
        QZ_PX_SetBayerCCMParamEx(w.media, &m);
        QZ_PX_CONVERT_PARAM p{};
        p.nWidth = kTiny, p.nHeight = kTiny, p.enSrcPixelType = QZ_PX_BAYER_RG8, p.pSrcData = w.bayer.data();
        p.nSrcDataLen = kTiny * kTiny, p.enDstPixelType = QZ_PX_RGB8, p.pDstBuffer = w.out.data();
        p.nDstBufferSize = 4096, p.nMethodValue = 3;
        Check(st, QZ_PX_ConvertPixelTypeEx(w.media, &p));
    }
}
void Tiny_Display_Export(benchmark::State& st) {
    World& w = W();
    // A separate target keeps the small frames off the shared one. It is created and destroyed
    // outside the loop, so only the displays are timed.
    void* t = QZR_CreateOffscreenTarget(0, 0);
    for (auto _ : st) {
        QZFG_INPUT_IMAGE_INFO in{kTiny, kTiny, kRGB8, w.rgb.data(), kTiny * kTiny * 3, {}};
        Check(st, QZ_FG_DisplayOneFrame(w.h, t, &in));
    }
    QZR_DestroyOffscreenTarget(t);
}
void Tiny_Display_Library(benchmark::State& st) {
    World& w = W();
    void* t = QZR_CreateOffscreenTarget(0, 0);
    for (auto _ : st) {
        // The shared RGB handle is reused with a smaller frame; size and length are passed with
        // each update, here 8x8 and 192 bytes.
        QZR_UpdateFrameDataEx(w.render, w.rgb.data(), kTiny, kTiny, 0, kTiny * kTiny * 3);
        Check(st, QZR_Display(w.render, 0, t) == 1 ? 0 : 1);
    }
    QZR_DestroyOffscreenTarget(t);
}

}  // namespace

// Benchmarks run in the order of registration. The tiny ones keep the default unit of nanoseconds,
// as milliseconds would hide their small differences.
BENCHMARK(Tiny_SaveBitmap_Export);
BENCHMARK(Tiny_SaveBitmap_Library);
BENCHMARK(Tiny_Convert_Export);
BENCHMARK(Tiny_Convert_Library);
BENCHMARK(Tiny_Display_Export);
BENCHMARK(Tiny_Display_Library);
BENCHMARK(SaveBitmap_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveBitmap_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveJpeg_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveJpeg_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(SavePng_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(SavePng_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveTiff_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveTiff_Library)->Unit(benchmark::kMillisecond);
// The explicit name replaces the one made from the template arguments and gives the pair the form
// <Operation>/Export and <Operation>/Library.
BENCHMARK(Convert_Export<kBayerRG8, kRGB8>)->Name("ConvertBayerRG8/Export")->Unit(benchmark::kMillisecond);
BENCHMARK(Convert_Library<kBayerRG8, kRGB8>)->Name("ConvertBayerRG8/Library")->Unit(benchmark::kMillisecond);
BENCHMARK(Convert_Export<kMono12, kMono8>)->Name("ConvertMono12/Export")->Unit(benchmark::kMillisecond);
BENCHMARK(Convert_Library<kMono12, kMono8>)->Name("ConvertMono12/Library")->Unit(benchmark::kMillisecond);
BENCHMARK(JtDecode_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(JtDecode_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(Rotate90_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(Rotate90_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(Split2_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(Split2_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayRgb8_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayRgb8_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayBayer_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayBayer_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayTenOverlays_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayTenOverlays_Library)->Unit(benchmark::kMillisecond);

// Supplies main, which reads the usual benchmark flags, such as a filter for running a single
// pair.
BENCHMARK_MAIN();

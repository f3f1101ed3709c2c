// Saves of every pixel type read back by libpng, libtiff, libjpeg-turbo and the
// BMP reader; conversions with each Bayer method, gamma and colour matrix
// against references computed here; JT and JPEG decoding.
#include <gtest/gtest.h>

#include <cmath>

#include "ImageTestSupport.h"
#include "Pixmill.h"
#include "QzMediaLib.h"
#include "QzTestSupport.h"

using namespace imgtest;

namespace {

// Runs frames through the save, convert and decode exports and checks what comes out. The
// parameterised suite sends a smooth frame of each entry of AllPixelTypes through a save, reads
// the result back with an independent reader and compares size, channels and samples with an
// expected picture. The expected picture comes from the samples unpacked here or from
// MediaConvert. A second fixture converts RG mosaics and holds them against demosaics, gamma and
// matrix results computed in the test. LoadPXAllFunctions must return 0 before the rest of a test
// means anything, so each fixture or test asserts it first.
bool IsMonoSource(uint32_t t) {
    return t == kMono8 || t == kMono10 || t == kMono12 || t == kMono16 || t == kMono10p || t == kMono12p;
}
// The default of 16 also catches kMono8, so callers must treat that type apart: MonoSamples takes
// its own branch, and the tests use a shift of 0 or a separate case.
int SignificantBits(uint32_t t) {
    switch (t) {
        case kMono10: case kMono10p: return 10;
        case kMono12: case kMono12p: return 12;
        default: return 16;
    }
}

// Samples of a mono source at their own bit depth.
std::vector<uint32_t> MonoSamples(uint32_t t, const Bytes& b, size_t n) {
    // The result holds one value a pixel, right-aligned at the source's own depth, so a Mono10
    // sample lies in 0..1023 whether it was stored packed or in two bytes.
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        if (t == kMono8) {
            v[i] = b[i];
        } else if (t == kMono10p || t == kMono12p) {
            // Two packed pixels share three bytes, so both pixels of a pair start from the same
            // address: i = 4 and i = 5 both read bytes 6 to 8.
            const uint8_t* p = &b[i / 2 * 3];
            if (t == kMono12p) {
                // The outer bytes carry the high 8 bits and the middle byte the two low nibbles,
                // the even pixel's in its lower half. Bytes AB 21 CD give 0xAB1 for the even pixel
                // and 0xCD2 for the odd one.
                v[i] = (i & 1) ? (static_cast<uint32_t>(p[2]) << 4 | p[1] >> 4) : (static_cast<uint32_t>(p[0]) << 4 | (p[1] & 0xF));
            } else {
                // The same layout with two low bits a pixel: bits 0-1 of the middle byte for the
                // even pixel, bits 4-5 for the odd. Bytes FF 21 80 give 0x3FD and 0x202.
                v[i] = (i & 1) ? (static_cast<uint32_t>(p[2]) << 2 | ((p[1] >> 4) & 3)) : (static_cast<uint32_t>(p[0]) << 2 | (p[1] & 3));
            }
        } else {
            // Unpacked samples are little-endian. The mask drops what lies above the type's depth:
            // bytes 34 12 read as Mono10 give 0x1234 & 0x3FF = 0x234.
            v[i] = (b[2 * i] | b[2 * i + 1] << 8) & ((1u << SignificantBits(t)) - 1);
        }
    }
    return v;
}

// GoogleTest builds a new fixture for each test and pixel type, so settings left on one object's
// media handle cannot reach the next case.
class ImageCodec : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no export is called when
        // the library did not load.
        ASSERT_EQ(LoadPXAllFunctions(), 0u);
        dir = qztest::MakeTempDir("image-codec");
    }
    // Both sides are even, which gives whole 2x2 Bayer cells and, with 384 pixels, whole pairs for
    // the packed types.
    static constexpr uint32_t W = 24, H = 16;
    std::string dir;
    Registered<ImageLayer> obj{Kind::Device};
};

// 8-bit reference of a save: grey for mono sources, RGB otherwise (Bayer demosaiced with the save's method).
Bytes EightBitReference(uint32_t t, const Bytes& src, uint32_t w, uint32_t h, uint32_t cfa) {
    return MediaConvert(t, src, w, h, IsMonoSource(t) ? kMono8 : kRGB8, cfa);
}

TEST_P(ImageCodec, BitmapHoldsTheExactPixels) {
    const uint32_t t = GetParam();
    const Bytes src = SmoothImage(t, W, H);
    for (uint32_t cfa : {0u, 1u, 2u}) {
        // The pixels take at most 24 * 16 * 3 = 1152 bytes. The spare 2048 cover the file headers
        // and, for grey pictures, the 1024-byte palette of an 8-bit BMP.
        Bytes out(W * H * 3 + 2048);
        QZFG_SAVE_BITMAP_INFO s{};
        s.stInputImageInfo = Input(t, src, W, H);
        s.pImageBufOut = out.data(), s.nImageBufOutSize = static_cast<uint32_t>(out.size()), s.nCfaMethod = cfa;
        const uint32_t rc = QZ_FG_SaveBitmap(obj.handle(), &s);
        // This type has no bilinear demosaic, so the refusal is the expected result and there is
        // no picture to read back.
        if (t == kBayerVariant && cfa == 1) {
            EXPECT_EQ(rc, QZ_FG_ERR_IMG_SUPPORT);
            continue;
        }
        ASSERT_EQ(rc, 0u) << std::hex << t << " cfa " << cfa;
        const Decoded d = ReadBmpImage(out.data(), s.nImageBufOutLen);
        ASSERT_TRUE(d.error.empty()) << d.error;
        EXPECT_EQ(d.width, W);
        EXPECT_EQ(d.height, H);
        EXPECT_EQ(d.channels, IsMonoSource(t) ? 1u : 3u);
        // A BMP is lossless, so the comparison is exact. The reference must use the same method as
        // the save, or Bayer types would differ.
        EXPECT_EQ(d.data, EightBitReference(t, src, W, H, cfa)) << std::hex << t << " cfa " << cfa;
        if (IsMonoSource(t)) {
            // And independently of the media library: the top 8 significant bits.
            const auto v = MonoSamples(t, src, W * H);
            // Mono12 shifts by 4, so 0xABC must appear as 0xAB, and Mono16 shifts by 8. Mono8
            // needs its own 0 because SignificantBits returns 16 for it.
            const int shift = t == kMono8 ? 0 : SignificantBits(t) - 8;
            for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(d.data[i], v[i] >> shift) << i;
        }
    }
}

TEST_P(ImageCodec, JpegIsCloseToTheFrame) {
    const uint32_t t = GetParam();
    const Bytes src = SmoothImage(t, W, H);
    Bytes out(64 * 1024);
    QZFG_SAVE_JPEG_INFO s{};
    s.stInputImageInfo = Input(t, src, W, H);
    s.pImageBufOut = out.data(), s.nImageBufOutSize = static_cast<uint32_t>(out.size()), s.nJpgQuality = 95;
    s.nCfaMethod = 2;
    ASSERT_EQ(QZ_FG_SaveJpeg(obj.handle(), &s), 0u);
    const Decoded d = ReadJpeg(out.data(), s.nImageBufOutLen);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.width, W);
    EXPECT_EQ(d.height, H);
    // The reference has one channel for mono and three for the rest, as ReadJpeg delivers them, so
    // Psnr gets equal sizes. The limits of 38 and 30 dB allow a mean squared error of about 10 and
    // 65.
    const Bytes ref = EightBitReference(t, src, W, H, 2);
    // Quality 95 on a smooth picture; colour is subsampled 4:2:0.
    EXPECT_GE(Psnr(d.data, ref), IsMonoSource(t) ? 38.0 : 30.0) << std::hex << t;
}

TEST_P(ImageCodec, PngAndTiffKeepTheSamples) {
    const uint32_t t = GetParam();
    const Bytes src = SmoothImage(t, W, H);
    const std::string png = dir + "/p.png", tif = dir + "/t.tif";
    QZFG_SAVE_PNG_TO_FILE_INFO sp{};
    sp.stInputImageInfo = Input(t, src, W, H);
    sp.pcImagePath = png.c_str();
    sp.nPngCompression = 6;
    ASSERT_EQ(QZ_FG_SavePngToFile(obj.handle(), &sp), 0u) << std::hex << t;
    QZFG_SAVE_TIFF_TO_FILE_INFO st{};
    st.stInputImageInfo = Input(t, src, W, H);
    st.pcImagePath = tif.c_str();
    st.nTiffParam3 = 5;  // LZW
    ASSERT_EQ(QZ_FG_SaveTiffToFile(obj.handle(), &st), 0u) << std::hex << t;
    // What each file must hold.
    Bytes expect;
    uint32_t channels = 3, depth = 8;
    // The expected depth and channel count depend on the source: deeper mono becomes 16-bit grey,
    // Mono8 and RGB16 stay as they are, the alpha types keep four channels, and the rest become
    // 8-bit RGB.
    if (IsMonoSource(t) && t != kMono8) {
        channels = 1, depth = 16;
        const auto v = MonoSamples(t, src, W * H);
        expect.resize(W * H * 2);
        for (size_t i = 0; i < v.size(); ++i) {
            // Samples are moved to the top of the 16-bit word so that full scale stays bright: a
            // Mono10 value of 1023 becomes 1023 << 6 = 65472, and Mono12's 4095 becomes 65520.
            const uint16_t s = static_cast<uint16_t>(v[i] << (16 - SignificantBits(t)));
            // Copying the word keeps host byte order, which is how the readers return 16-bit
            // samples.
            std::memcpy(&expect[2 * i], &s, 2);
        }
    } else if (t == kMono8) {
        channels = 1, expect = src;
    } else if (t == kRGB16) {
        depth = 16, expect = src;
    } else if (t == kRGBa8 || t == kBGRa8) {
        channels = 4, expect = src;
        if (t == kBGRa8) {
            // The files hold RGBA, so blue and red trade places in each pixel. The alpha byte at i
            // + 3 is compared unchanged.
            for (size_t i = 0; i < expect.size(); i += 4) std::swap(expect[i], expect[i + 2]);
        }
    } else {
        // Neither save block sets a Bayer method and both start zeroed, so the reference is
        // demosaiced with method 0, unlike the JPEG test, which uses 2.
        expect = MediaConvert(t, src, W, H, kRGB8, 0);
    }
    // One expectation serves both readers, so a PNG and a TIFF of the same frame must also agree
    // with each other.
    for (const Decoded& d : {ReadPng(png), ReadTiff(tif)}) {
        ASSERT_TRUE(d.error.empty()) << d.error;
        EXPECT_EQ(d.width, W);
        EXPECT_EQ(d.height, H);
        EXPECT_EQ(d.channels, channels) << std::hex << t;
        EXPECT_EQ(d.depth, depth) << std::hex << t;
        EXPECT_EQ(d.data, expect) << std::hex << t;
    }
}

// Each saved from its JT-compressed form gives the same file as the plain frame.
TEST_P(ImageCodec, JtFramesSaveAsThePlainFrame) {
    const uint32_t t = GetParam();
    // A bound of 0 means the encoder has no form for this type, so the case is skipped and not
    // failed.
    if (QZ_PX_JT_EncodeBound(W, H, t) == 0) GTEST_SKIP() << "no JT form";
    const Bytes src = SmoothImage(t, W, H);
    Bytes jt = EncodeJt(t, src, W, H);
    ASSERT_FALSE(jt.empty());
    const uint32_t n = static_cast<uint32_t>(jt.size());
    // Both buffers are zero-filled and equally long. The later comparison covers them whole, so
    // bytes written past the end of just one picture show up too.
    Bytes a(W * H * 3 + 2048), b(a.size());
    QZFG_SAVE_BITMAP_INFO s{};
    s.stInputImageInfo = Input(t, src, W, H);
    s.pImageBufOut = a.data(), s.nImageBufOutSize = static_cast<uint32_t>(a.size());
    ASSERT_EQ(QZ_FG_SaveBitmap(obj.handle(), &s), 0u);
    QZFG_SAVE_BITMAP_INFO sj = s;
    // The top bit marks compressed data and the rest names the type inside: RGB8, 0x02180014, is
    // passed as 0x82180014.
    sj.stInputImageInfo = Input(0x80000000u | t, jt, W, H);
    // The export has to decode into memory of its own. This copy shows whether it replaced the
    // pointer, length or type in the caller's input block.
    const QZFG_INPUT_IMAGE_INFO before = sj.stInputImageInfo;
    sj.pImageBufOut = b.data();
    ASSERT_EQ(QZ_FG_SaveBitmap(obj.handle(), &sj), 0u);
    EXPECT_EQ(std::memcmp(&before, &sj.stInputImageInfo, sizeof(before)), 0) << "the caller's block stays";
    ASSERT_EQ(sj.nImageBufOutLen, s.nImageBufOutLen);
    EXPECT_EQ(a, b);
    // And decoded byte for byte.
    Bytes raw(src.size());
    QZFG_JT_DECODE_PARAM d{};
    // The destination is exactly the raw size, so the decode has to work without spare room.
    d.pSrcBuf = jt.data(), d.nSrcLen = n, d.pDstBuf = raw.data(), d.nDstBufSize = static_cast<uint32_t>(raw.size());
    ASSERT_EQ(QZ_FG_JT_Decode(obj.handle(), &d), 0u);
    EXPECT_EQ(d.nWidth, W);
    EXPECT_EQ(d.nHeight, H);
    // The reported type is the plain one, without the compression bit that the save above had to
    // pass.
    EXPECT_EQ(d.enDstPixelType, t);
    EXPECT_EQ(d.nDstBufLen, src.size());
    EXPECT_EQ(raw, src);
}

INSTANTIATE_TEST_SUITE_P(EveryPixelType, ImageCodec, ::testing::ValuesIn(AllPixelTypes()),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ. 0x01080001 becomes x01080001, ten bytes with the
                             // terminator, which fits the buffer.
                             char b[16];
                             std::snprintf(b, sizeof(b), "x%08X", i.param);
                             return std::string(b);
                         });

TEST(ImageDecode, FailedJtDecodeStillReportsWhatTheDecoderSaw) {
    ASSERT_EQ(LoadPXAllFunctions(), 0u);
    Registered<ImageLayer> dev(Kind::Device);
    // No device is opened here, so the mask that an open would set is put in by hand.
    dev->SetFrameSpecMask(0x1FF);
    const uint32_t w = 10, h = 6;
    const Bytes src = SmoothImage(kRGB8, w, h);
    Bytes jt = EncodeJt(kRGB8, src, w, h);
    const uint32_t n = static_cast<uint32_t>(jt.size());
    // The frame needs 10 * 6 * 3 = 180 bytes, so 100 forces the decode to fail after the stream's
    // size and type are already known.
    Bytes out(100);
    QZFG_JT_DECODE_PARAM d{};
    d.pSrcBuf = jt.data(), d.nSrcLen = n, d.pDstBuf = out.data(), d.nDstBufSize = 100;
    // A marker other than zero tells a field that was left alone from one that was cleared.
    d.stFrameSpecInfo.nSpec3 = 0x5A5A;
    EXPECT_EQ(QZ_FG_JT_Decode(dev.handle(), &d), 0x80190204u);
    EXPECT_EQ(d.nWidth, w);
    EXPECT_EQ(d.nHeight, h);
    EXPECT_EQ(d.nDstBufLen, 180u) << "the size needed";
    EXPECT_EQ(d.enDstPixelType, kRGB8);
    EXPECT_EQ(d.stFrameSpecInfo.nSpec3, 0x5A5Au) << "written only on success";
}

TEST(ImageDecode, JpegDecodesAsLibjpegTurboDoes) {
    ASSERT_EQ(LoadPXAllFunctions(), 0u);
    Registered<ImageLayer> s(Kind::Stream);
    const uint32_t w = 40, h = 24;
    // Grey and colour take different paths: a grey JPEG decodes to one Mono8 channel, a colour one
    // to BGR8.
    for (uint32_t t : {kMono8, kRGB8}) {
        const Bytes src = SmoothImage(t, w, h);
        Bytes jpg(32 * 1024);
        QZFG_SAVE_JPEG_INFO sj{};
        sj.stInputImageInfo = Input(t, src, w, h);
        sj.pImageBufOut = jpg.data(), sj.nImageBufOutSize = static_cast<uint32_t>(jpg.size()), sj.nJpgQuality = 85;
        ASSERT_EQ(QZ_FG_SaveJpeg(s.handle(), &sj), 0u);
        // Cutting the buffer to the written length hands both decoders exactly the JPEG stream,
        // with no trailing zeros.
        jpg.resize(sj.nImageBufOutLen);
        Bytes out(w * h * 3);
        QZFG_DECODE_JPEG_PARAM d{};
        d.pSrcBuf = jpg.data(), d.nSrcLen = static_cast<uint32_t>(jpg.size());
        d.pDstBuf = out.data(), d.nDstBufSize = static_cast<uint32_t>(out.size());
        ASSERT_EQ(QZ_FG_DecodeJpeg(s.handle(), &d), 0u);
        EXPECT_EQ(d.nWidth, w);
        EXPECT_EQ(d.nHeight, h);
        EXPECT_EQ(d.enDstPixelType, t == kMono8 ? kMono8 : kBGR8);
        const Decoded ref = ReadJpeg(jpg.data(), jpg.size());
        ASSERT_EQ(d.nDstBufLen, ref.data.size());
        out.resize(d.nDstBufLen);
        if (t == kRGB8) {
            // The export returns blue first, while both the reader and the source frame have red
            // first, so the order is changed once before the two comparisons.
            for (size_t i = 0; i < out.size(); i += 3) std::swap(out[i], out[i + 2]);
        }
        // 45 dB allows a mean squared error of about 2, far tighter than the 30 dB against the
        // source, which also has to absorb the compression loss.
        EXPECT_GE(Psnr(out, ref.data), 45.0) << "the same decoder up to its upsampling";
        EXPECT_GE(Psnr(out, src), 30.0) << "close to the frame";
    }
}

// ---- conversions against references computed here ----------------------------

struct Rgb {
    int r, g, b;
};

// Colour (0 R, 1 G, 2 B) of the RG mosaic at (x, y).
int RgColour(int x, int y) { return (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2); }

// Reflect-101 index.
int Mirror(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }

// Bilinear demosaic of an RG mosaic: each missing colour the rounded mean of its nearest samples.
std::vector<Rgb> BilinearRg(const Bytes& m, int w, int h) {
    std::vector<Rgb> out(static_cast<size_t>(w) * h);
    // Reads outside the picture are mirrored about the edge sample: with w = 12, x = -1 reads 1
    // and x = 12 reads 10. Parity is kept, so the sample still has the colour the mosaic would
    // have there. This holds for one step outside, which is all the loops need.
    auto at = [&](int x, int y) { return static_cast<int>(m[Mirror(y, h) * w + Mirror(x, w)]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c[3];
            const int own = RgColour(x, y);
            c[own] = at(x, y);
            // Adding half the divisor first rounds to nearest: neighbours 1, 2, 2, 2 sum to 7, and
            // (7 + 2) / 4 is 2. The diagonal and two-sample means below round the same way.
            const int cross = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) / 4;
            const int diag = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) / 4;
            const int horiz = (at(x - 1, y) + at(x + 1, y) + 1) / 2, vert = (at(x, y - 1) + at(x, y + 1) + 1) / 2;
            if (own == 1) {
                // At a green pixel the two missing colours lie on different axes: on a red row red
                // is left and right and blue above and below, and on a blue row the reverse.
                const bool redRow = (y & 1) == 0;
                c[0] = redRow ? horiz : vert;
                c[2] = redRow ? vert : horiz;
            } else {
                c[1] = cross;
                // Here own is 0 or 2, so 2 - own is the opposite colour, whose nearest samples are
                // the four diagonal ones. Green comes from the four direct neighbours.
                c[2 - own] = diag;
            }
            out[static_cast<size_t>(y) * w + x] = {c[0], c[1], c[2]};
        }
    return out;
}

// Nearest neighbour: each 2x2 cell's R, B and the G of its first row over the cell.
std::vector<Rgb> NearestRg(const Bytes& m, int w, int h) {
    std::vector<Rgb> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixel (5, 3) lies in the cell at (4, 2): red comes from (4, 2), blue from (5, 3) and
            // green from (4, 3), while (5, 2) above it takes green from (5, 2). Width and height
            // must be even, or the cell would reach outside the mosaic.
            const int cx = x & ~1, cy = y & ~1;
            // Green from the pixel's own row: right of red on red rows, left of blue on blue rows.
            const int g = m[y * w + cx + ((y & 1) == 0 ? 1 : 0)];
            out[static_cast<size_t>(y) * w + x] = {m[cy * w + cx], g, m[(cy + 1) * w + cx + 1]};
        }
    return out;
}

// All conversions of one test share one object and so one media handle, which is why a setting
// from an earlier call can matter to a later one.
class ImageConvert : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LoadPXAllFunctions(), 0u); }
    // Converts an RG8 mosaic to RGB8 through the export with the record's settings.
    Bytes Convert(const Bytes& m, uint32_t w, uint32_t h, QZFG_CONVERT_PIXEL_INFO c) {
        // The record arrives by value, so only this copy gets the image blocks and the caller can
        // change one setting and pass its own record again.
        Bytes out(w * h * 3);
        c.stInputImageInfo = Input(kBayerRG8, m, w, h);
        c.stOutputImageInfo = {0, 0, kRGB8, out.data(), static_cast<uint32_t>(out.size()), 0, {}};
        // EXPECT and not ASSERT, because a function that returns a value cannot contain a fatal
        // assertion.
        EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), 0u);
        EXPECT_EQ(c.stOutputImageInfo.nWidth, w);
        EXPECT_EQ(c.stOutputImageInfo.nHeight, h);
        EXPECT_EQ(c.stOutputImageInfo.nImageBufLen, out.size());
        return out;
    }
    Registered<ImageLayer> obj{Kind::Device};
};

// The narrowing to bytes loses nothing, since both reference demosaics yield only samples or means
// of samples, all within 0..255.
Bytes Flatten(const std::vector<Rgb>& v) {
    Bytes b;
    for (const Rgb& p : v) b.insert(b.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g), static_cast<uint8_t>(p.b)});
    return b;
}

TEST_F(ImageConvert, EachBayerMethodAgainstItsReference) {
    const int w = 12, h = 10;
    Bytes m(w * h);
    // Neighbouring samples differ clearly, so a value fetched from the wrong place changes the
    // result: i = 13 gives (377 + 7) % 251 = 133.
    for (int i = 0; i < w * h; ++i) m[i] = static_cast<uint8_t>((i * 29 + (i / w) * 7) % 251);
    QZFG_CONVERT_PIXEL_INFO c{};
    c.nCfaMethod = 0;
    EXPECT_EQ(Convert(m, w, h, c), Flatten(NearestRg(m, w, h))) << "nearest neighbour";
    c.nCfaMethod = 1;
    EXPECT_EQ(Convert(m, w, h, c), Flatten(BilinearRg(m, w, h))) << "bilinear";
    // Edge-aware: exact on a picture of flat colour, and the library's own method 3 elsewhere.
    c.nCfaMethod = 2;
    EXPECT_EQ(Convert(m, w, h, c), MediaConvert(kBayerRG8, m, w, h, kRGB8, 2));
    Bytes flat(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) flat[y * w + x] = static_cast<uint8_t>(RgColour(x, y) == 0 ? 200 : RgColour(x, y) == 1 ? 120 : 40);
    // A mean of equal samples is that sample, so each method must return the flat colour exactly,
    // borders included. Method 7 lies outside 0..2 and must still be accepted.
    for (uint32_t method : {0u, 1u, 2u, 7u}) {
        c.nCfaMethod = method;
        const Bytes out = Convert(flat, w, h, c);
        for (size_t i = 0; i < out.size(); i += 3) {
            ASSERT_EQ(out[i], 200) << method;
            ASSERT_EQ(out[i + 1], 120) << method;
            ASSERT_EQ(out[i + 2], 40) << method;
        }
    }
}

TEST_F(ImageConvert, GammaAndColourMatrixOnADemosaicedPicture) {
    const int w = 8, h = 8;
    Bytes m(w * h);
    // Gives the 64 distinct odd values 1 to 253. Nearest neighbour copies them without averaging,
    // so the later results follow directly from single samples.
    for (int i = 0; i < w * h; ++i) m[i] = static_cast<uint8_t>(i * 4 + 1);
    const std::vector<Rgb> plain = NearestRg(m, w, h);
    QZFG_CONVERT_PIXEL_INFO c{};
    c.nCfaMethod = 0;
    // Gamma value 2.2.
    c.enGammaType = 1;
    c.fGammaValue = 2.2f;
    Bytes out = Convert(m, w, h, c);
    for (size_t i = 0; i < plain.size(); ++i) {
        const int ch[3] = {plain[i].r, plain[i].g, plain[i].b};
        for (int k = 0; k < 3; ++k) {
            // The reference divides by the same float 2.2f that the record carries. A sample of 1
            // becomes 255 * (1 / 255)^(1 / 2.2) = 20.5, rounded to 21.
            const int ref = static_cast<int>(std::lround(255.0 * std::pow(ch[k] / 255.0, 1.0 / 2.2f)));
            ASSERT_EQ(out[3 * i + k], ref) << i << "," << k;
        }
    }
    // A curve: an inverted ramp.
    Bytes curve(256);
    for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(255 - i);
    c.enGammaType = 2;
    c.pGammaCurveBuf = curve.data();
    c.nGammaCurveBufLen = 256;
    out = Convert(m, w, h, c);
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(out[3 * i], 255 - plain[i].r) << i;
    // A matrix (only when bCCMEnable is exactly 1), gamma off: swap red and blue, halve green, scale 1024.
    c.enGammaType = 0;
    c.pGammaCurveBuf = nullptr;
    c.nGammaCurveBufLen = 0;
    // Each row makes one output channel from R, G and B, divided by the scale. The first pixel (1,
    // 5, 37) becomes (37, 2, 1): half of 5 is cut to 2, and as the samples are all odd, each green
    // value tests that truncation.
    const int32_t mat[9] = {0, 0, 1024, 0, 512, 0, 1024, 0, 0};
    std::memcpy(c.nCCMat, mat, sizeof(mat));
    c.nCCMScale = 1024;
    c.bCCMEnable = 2;
    EXPECT_EQ(Convert(m, w, h, c), Flatten(plain)) << "enable 2 is off";
    c.bCCMEnable = 1;
    out = Convert(m, w, h, c);
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(out[3 * i], plain[i].b);
        ASSERT_EQ(out[3 * i + 1], plain[i].g / 2);
        ASSERT_EQ(out[3 * i + 2], plain[i].r);
    }
    // The settings stay on the object's media handle: a later conversion without them would still apply
    // them, so switching off is explicit.
    c.bCCMEnable = 0;
    EXPECT_EQ(Convert(m, w, h, c), Flatten(plain));
}

TEST_F(ImageConvert, EveryTypeToEveryEightBitTarget) {
    const uint32_t w = 6, h = 4;
    for (uint32_t t : AllPixelTypes()) {
        const Bytes src = SmoothImage(t, w, h);
        for (uint32_t dst : {kMono8, kRGB8, kBGR8, kRGBa8, kBGRa8}) {
            // Four bytes a pixel fit the widest target. The buffer is then cut to the reported
            // length, so a wrong length fails the comparison as well.
            Bytes out(w * h * 4);
            QZFG_CONVERT_PIXEL_INFO c{};
            const uint32_t method = t == kBayerVariant ? 2 : 1;  // bilinear is refused for the variant
            c.nCfaMethod = method;
            c.stInputImageInfo = Input(t, src, w, h);
            c.stOutputImageInfo = {0, 0, dst, out.data(), static_cast<uint32_t>(out.size()), 0, {}};
            ASSERT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), 0u) << std::hex << t << " -> " << dst;
            out.resize(c.stOutputImageInfo.nImageBufLen);
            EXPECT_EQ(out, MediaConvert(t, src, w, h, dst, method)) << std::hex << t << " -> " << dst;
        }
    }
}

}  // namespace

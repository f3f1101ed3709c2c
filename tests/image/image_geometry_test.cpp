// Rotation, flipping and row splitting through QZ_FG_ReconstructImage, composed
// back to the original image.
#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "QzMediaLib.h"

using namespace imgtest;

namespace {

// Run sends one image through QZ_FG_ReconstructImage into a single output block and returns the
// code, the bytes and the size and type the library reported, so a result can go straight in as
// the next input. The rotation and flip tests chain such calls until the source must reappear. The
// split tests fill the record themselves, because they need several output blocks at once.
class Geometry : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls the library
    // without the loaded functions.
    void SetUp() override { ASSERT_EQ(LoadPXAllFunctions(), 0u); }

    struct Result {
        uint32_t rc;
        Bytes data;
        uint32_t w, h, type;
    };
    // The record starts zeroed, so a call that fails without filling the block comes back with
    // size 0 and empty data.
    Result Run(uint32_t mode, uint32_t type, const Bytes& src, uint32_t w, uint32_t h) {
        Result r{};
        // The 0xEE filler makes pixels the library skipped differ from zeroed memory.
        Bytes out(src.size() + 16, 0xEE);
        QZFG_RECONSTRUCT_INFO rec{};
        rec.stInputImageInfo = Input(type, src, w, h);
        rec.stOutputImageInfo[0].pImageBuf = out.data();
        rec.stOutputImageInfo[0].nImageBufSize = static_cast<uint32_t>(out.size());
        rec.enReconstructMode = mode;
        r.rc = QZ_FG_ReconstructImage(obj.handle(), &rec);
        const QZFG_OUTPUT_IMAGE_INFO& o = rec.stOutputImageInfo[0];
        r.w = o.nWidth, r.h = o.nHeight, r.type = o.enPixelType;
        // Cutting the buffer to the reported length makes each later comparison of data check the
        // length as well as the pixels.
        out.resize(o.nImageBufLen);
        r.data = out;
        return r;
    }
    Registered<ImageLayer> obj{Kind::Stream};
};

TEST_F(Geometry, RotationsAndFlipsComposeBackToTheOriginal) {
    const uint32_t w = 7, h = 5;  // not square: the sizes swap
    for (uint32_t type : {kMono8, kRGB8, kBGR8}) {
        const Bytes src = SmoothImage(type, w, h, 3);
        const uint32_t bpp = type == kMono8 ? 1 : 3;
        // 90 degrees clockwise: output pixel (x, y) is input (y, h - 1 - x).
        Result r90 = Run(QZ_FG_ROTATE_90, type, src, w, h);
        ASSERT_EQ(r90.rc, 0u);
        EXPECT_EQ(r90.w, h);
        EXPECT_EQ(r90.h, w);
        EXPECT_EQ(r90.type, type);
        // Fatal, because the loops below index r90.data by the source's pixel count.
        ASSERT_EQ(r90.data.size(), src.size());
        // The loops run over the output, which has w rows of h pixels. With 7 x 5, output (0, 0)
        // is input (0, 4), pixel 28 of the source, and output (4, 6) is input (6, 0), pixel 6.
        for (uint32_t y = 0; y < w; ++y)
            for (uint32_t x = 0; x < h; ++x)
                for (uint32_t c = 0; c < bpp; ++c)
                    ASSERT_EQ(r90.data[(y * h + x) * bpp + c], src[((h - 1 - x) * w + y) * bpp + c]);
        // The rotated image is 5 wide and 7 high, so the size goes in as h, w.
        EXPECT_EQ(Run(QZ_FG_ROTATE_270, type, r90.data, h, w).data, src);
        Result r180 = Run(QZ_FG_ROTATE_180, type, src, w, h);
        EXPECT_EQ(r180.w, w);
        EXPECT_EQ(Run(QZ_FG_ROTATE_180, type, r180.data, w, h).data, src);
        // Four quarter turns.
        Bytes cur = src;
        // The size must follow each result: 7 x 5, 5 x 7, 7 x 5, 5 x 7 and back to 7 x 5.
        uint32_t cw = w, ch = h;
        for (int i = 0; i < 4; ++i) {
            Result r = Run(QZ_FG_ROTATE_90, type, cur, cw, ch);
            ASSERT_EQ(r.rc, 0u);
            cur = r.data, cw = r.w, ch = r.h;
        }
        EXPECT_EQ(cur, src);
        // Flip 1 reverses the rows, flip 2 the columns; each twice gives the original back.
        Result f1 = Run(QZ_FG_FLIP_1, type, src, w, h);
        ASSERT_EQ(f1.rc, 0u);
        // Flipping twice would also give the source back if the flip did nothing, so the first row
        // is checked against the last source row, at byte 28 for one byte a pixel and 84 for
        // three.
        EXPECT_EQ(0, std::memcmp(f1.data.data(), &src[(h - 1) * w * bpp], w * bpp));
        EXPECT_EQ(Run(QZ_FG_FLIP_1, type, f1.data, w, h).data, src);
        Result f2 = Run(QZ_FG_FLIP_2, type, src, w, h);
        ASSERT_EQ(f2.rc, 0u);
        // The first pixel must be the last one of the first source row, at byte 18 for three bytes
        // a pixel.
        EXPECT_EQ(0, std::memcmp(&f2.data[0], &src[(w - 1) * bpp], bpp));
        EXPECT_EQ(Run(QZ_FG_FLIP_2, type, f2.data, w, h).data, src);
        // Both flips are a half turn.
        EXPECT_EQ(Run(QZ_FG_FLIP_2, type, f1.data, w, h).data, r180.data);
    }
}

TEST_F(Geometry, OtherTypesModesAndSizes) {
    const Bytes m16 = SmoothImage(kMono16, 4, 4);
    LogCapture log;
    EXPECT_EQ(Run(QZ_FG_ROTATE_90, kMono16, m16, 4, 4).rc, QZ_FG_ERR_IMG_PIXEL_TYPE);
    EXPECT_EQ(Run(QZ_FG_FLIP_1, kMono16, m16, 4, 4).rc, QZ_FG_ERR_IMG_PIXEL_TYPE);
    // Splits use 0x3000 with the number of blocks in the low bits, so this asks for a split into
    // one.
    EXPECT_EQ(Run(0x3001, kMono8, m16, 4, 4).rc, QZ_FG_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Run(0x1004, kMono8, m16, 4, 4).rc, QZ_FG_ERR_NOT_IMPLEMENTED);
    // Capture ends before the size checks below, so the count of one line covers just the four
    // calls above.
    const auto lines = log.Stop();
    EXPECT_EQ(LinesWith(lines, "is not support").size(), 1u) << "only the rotation logs the type";
    EXPECT_EQ(lines.size(), 1u);
    // A line step above 32 bits is refused before the media library sees it.
    Bytes small(64);
    // 0x60000000 pixels of 3 bytes make a line of 0x120000000 bytes, which no longer fits in 32
    // bits.
    EXPECT_EQ(Run(QZ_FG_ROTATE_90, kRGB8, small, 0x60000000u, 1).rc, QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Run(QZ_FG_FLIP_2, kRGB8, small, 0x60000000u, 1).rc, QZ_FG_ERR_INVALID_PARAMETER);
    // Sizes that lie are caught by the media library.
    EXPECT_EQ(Run(QZ_FG_ROTATE_90, kRGB8, small, 8, 8).rc, 0x80190208u);
}

// Splitting by lines into N images and dealing them back gives the original.
TEST_F(Geometry, SplitsDealLinesInTurn) {
    struct Case {
        uint32_t type, w, h, n;
    };
    // No height here divides evenly by its n, so the first blocks must take the extra lines: 481
    // lines in 2 give 241 and 240.
    for (const Case& c : {Case{kMono8, 640, 481, 2}, Case{kMono8, 9, 10, 3}, Case{kRGB8, 5, 11, 4},
                          Case{kMono16, 6, 7, 3}, Case{kRGBa8, 3, 9, 4}}) {
        const Bytes src = SmoothImage(c.type, c.w, c.h, c.n);
        // Bytes per line come from the image itself, which covers one to four bytes a pixel
        // without a table.
        const uint32_t line = static_cast<uint32_t>(src.size() / c.h);
        std::vector<Bytes> outs(c.n, Bytes(src.size()));
        QZFG_RECONSTRUCT_INFO rec{};
        rec.stInputImageInfo = Input(c.type, src, c.w, c.h);
        for (uint32_t i = 0; i < c.n; ++i) {
            rec.stOutputImageInfo[i].pImageBuf = outs[i].data();
            rec.stOutputImageInfo[i].nImageBufSize = static_cast<uint32_t>(outs[i].size());
        }
        rec.enReconstructMode = 0x3000 | c.n;
        ASSERT_EQ(QZ_FG_ReconstructImage(obj.handle(), &rec), 0u);
        Bytes back(src.size());
        uint32_t total = 0;
        for (uint32_t i = 0; i < c.n; ++i) {
            const QZFG_OUTPUT_IMAGE_INFO& o = rec.stOutputImageInfo[i];
            // The remainder goes to the first blocks one line each: 11 lines in 4 blocks give 3,
            // 3, 3 and 2.
            EXPECT_EQ(o.nHeight, c.h / c.n + (i < c.h % c.n ? 1 : 0));
            EXPECT_EQ(o.nWidth, c.w);
            EXPECT_EQ(o.enPixelType, c.type);
            EXPECT_EQ(o.nImageBufLen, o.nHeight * line);
            total += o.nHeight;
        }
        EXPECT_EQ(total, c.h);
        for (uint32_t r = 0; r < c.h; ++r) std::memcpy(&back[r * line], &outs[r % c.n][(r / c.n) * line], line);
        EXPECT_EQ(back, src) << c.w << "x" << c.h << " / " << c.n;
        EXPECT_EQ(rec.stOutputImageInfo[4].nImageBufLen, 0u) << "blocks beyond N untouched";
    }
}

TEST_F(Geometry, SplitChecksLeaveEveryBlockUnchanged) {
    const Bytes src = SmoothImage(kMono8, 8, 8);
    Bytes buf(64);
    // Builds a split into four that is valid for Mono8, 8 x 8 and length 64, with marker values in
    // every block so that any write shows. The blocks can share one buffer because each call is
    // expected to be refused.
    auto record = [&](uint32_t type, uint32_t w, uint32_t h, uint32_t len) {
        QZFG_RECONSTRUCT_INFO rec{};
        rec.stInputImageInfo = Input(type, src, w, h);
        // Replaces the length that belongs to src, so a case can state a length that contradicts
        // its size.
        rec.stInputImageInfo.nImageBufLen = len;
        for (auto& o : rec.stOutputImageInfo) o = {0xA, 0xB, 0xC, buf.data(), 64, 0xD, {}};
        rec.enReconstructMode = QZ_FG_SPLIT_4;
        return rec;
    };
    // Looks at all blocks, including those before the faulty one, so the library must finish its
    // checks before it fills in any block.
    auto untouched = [](const QZFG_RECONSTRUCT_INFO& r) {
        for (const auto& o : r.stOutputImageInfo)
            if (o.nWidth != 0xA || o.nHeight != 0xB || o.enPixelType != 0xC || o.nImageBufLen != 0xD) return false;
        return true;
    };
    struct Case {
        const char* what;
        QZFG_RECONSTRUCT_INFO rec;
        uint32_t code;
    };
    std::vector<Case> cases = {
        {"packed type: 1.5 bytes a pixel", record(kMono12p, 8, 8, 96), 0x80190009u},
        {"length differs", record(kMono8, 8, 8, 63), 0x80190009u},
        {"zero height", record(kMono8, 8, 0, 64), 0x80190009u},
        // 2^20 x (2^13 + 1) wraps to 2^20 in 32 bits.
        {"product wraps", record(kMono8, 1u << 20, (1u << 13) + 1, 1u << 20), 0x80190009u},
        {"block 2 without room", record(kMono8, 8, 8, 64), 0x80190009u},
        {"block 3 too small", record(kMono8, 8, 8, 64), 0x80190016u},
    };
    // These two lines pick cases by position, so a case inserted before them in the list shifts
    // the indexes.
    cases[4].rec.stOutputImageInfo[2].nImageBufSize = 0;
    // Four blocks of an 8 x 8 Mono8 image take 2 lines of 8 bytes, 16 in all, so 15 is one byte
    // short.
    cases[5].rec.stOutputImageInfo[3].nImageBufSize = 15;
    LogCapture log;
    for (Case& c : cases) {
        EXPECT_EQ(QZ_FG_ReconstructImage(obj.handle(), &c.rec), c.code) << c.what;
        EXPECT_TRUE(untouched(c.rec)) << c.what;
    }
    const auto lines = log.Stop();
    // Five cases return 0x80190009, but just the block without room may log this line, and it must
    // name that block.
    ASSERT_EQ(LinesWith(lines, "Param is invalid").size(), 1u);
    EXPECT_NE(LinesWith(lines, "Param is invalid")[0].find("stOutputImageInfo[2]"), std::string::npos);
    ASSERT_EQ(LinesWith(lines, "Buffer is too small").size(), 1u);
    EXPECT_NE(LinesWith(lines, "Buffer is too small")[0].find("stOutputImageInfo[3]"), std::string::npos);
}

}  // namespace

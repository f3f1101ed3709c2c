// Rotation and flipping: the documented directions on a tiny image, compositions that must give the
// original back on images larger than one tile, line steps, and refusals.
#include "PxTestUtil.h"

using namespace pxtest;

namespace {

// One call's outcome: the returned code, the destination bytes and the parameter record as the
// call left it. The record still holds raw pointers into the source and into data, so read its
// sizes and lengths, but don't follow its pointers once the source is gone or the Result has been
// copied.
struct Result {
    uint32_t code;
    Bytes data;
    QZ_PX_ROTATE_PARAM rec;
};

// Runs one rotation or flip into a fresh buffer. A step of 0 goes through unchanged and stands for
// tightly packed rows; a dstSize of 0 gives a buffer of exactly w * ht * bpp bytes.
Result Apply(QZ_PX_HANDLE h, bool rotate, uint32_t mode, int32_t media, const Bytes& src, uint32_t w, uint32_t ht,
             uint32_t srcStep = 0, uint32_t dstStep = 0, size_t dstSize = 0) {
    Result r;
    // Everything except Mono8 is sized as three bytes per pixel, so a test using another format
    // has to pass dstSize itself.
    const int bpp = media == QZ_PX_MONO8 ? 1 : 3;
    // The 0xEE fill makes untouched bytes recognisable, which the padding and refusal checks
    // depend on.
    r.data.assign(dstSize ? dstSize : static_cast<size_t>(w) * ht * bpp, 0xEE);
    std::memset(&r.rec, 0, sizeof(r.rec));
    r.rec.enPixelType = media;
    r.rec.nWidth = w;
    r.rec.nHeight = ht;
    r.rec.nSrcLineStep = srcStep;
    r.rec.pSrcData = const_cast<uint8_t*>(src.data());
    r.rec.nSrcDataLen = static_cast<uint32_t>(src.size());
    r.rec.nDstLineStep = dstStep;
    r.rec.pDstBuf = r.data.data();
    r.rec.nDstBufLen = 12345;  // the caller's length goes in; bytes written come out
    r.rec.nDstBufSize = static_cast<uint32_t>(r.data.size());
    r.rec.nMode = mode;
    r.rec.nKind = rotate ? 0x40 : 0;
    r.code = rotate ? QZ_PX_Rotate(h, &r.rec) : QZ_PX_Flip(h, &r.rec);
    return r;
}

struct Op {
    bool rotate;
    uint32_t mode;
};

// Applies the operations in turn, returning the image and its final size.
Bytes Chain(QZ_PX_HANDLE h, int32_t media, Bytes img, uint32_t* w, uint32_t* ht, std::initializer_list<Op> ops) {
    // Each step takes the size reported by the step before: a quarter turn makes 131 x 67 into 67
    // x 131, and the next call would misread the rows with the old size.
    for (const Op& op : ops) {
        Result r = Apply(h, op.rotate, op.mode, media, img, *w, *ht);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns an image.
        EXPECT_EQ(r.code, QZ_PX_OK);
        *w = r.rec.nWidth;
        *ht = r.rec.nHeight;
        img = r.data;
    }
    return img;
}

}  // namespace

class PixmillGeometry : public PixmillTest {};

TEST_F(PixmillGeometry, DirectionsOnASmallImage) {
    const Bytes img = {1, 2, 3, 4, 5, 6};  // 3 x 2: rows "1 2 3" and "4 5 6"
    struct Case {
        const char* name;
        bool rotate;
        uint32_t mode, w, h;
        Bytes want;
    };
    // A clockwise turn puts the source pixel at column x, row y into row x, column height - 1 - y.
    // The value 4 at (0, 1) lands in row 0, column 0, so the first result row is 4, 1.
    const Case cases[] = {
        {"90 clockwise", true, QZ_PX_ROTATE_90, 2, 3, {4, 1, 5, 2, 6, 3}},
        {"180", true, QZ_PX_ROTATE_180, 3, 2, {6, 5, 4, 3, 2, 1}},
        {"270 clockwise", true, QZ_PX_ROTATE_270, 2, 3, {3, 6, 2, 5, 1, 4}},
        {"top-bottom", false, QZ_PX_FLIP_TOP_BOTTOM, 3, 2, {4, 5, 6, 1, 2, 3}},
        {"left-right", false, QZ_PX_FLIP_LEFT_RIGHT, 3, 2, {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Apply(h_, c.rotate, c.mode, QZ_PX_MONO8, img, 3, 2);
        ASSERT_EQ(r.code, QZ_PX_OK);
        EXPECT_EQ(r.rec.nWidth, c.w);
        EXPECT_EQ(r.rec.nHeight, c.h);
        EXPECT_EQ(r.rec.nDstBufLen, 6u);
        EXPECT_EQ(r.data, c.want);
    }
    // Three-byte pixels move as a whole.
    const Bytes rgb = {1, 2, 3, 4, 5, 6};  // 2 x 1
    // The single row becomes a column, left pixel on top, so the bytes keep their order exactly.
    // Handling the bytes singly would show up here.
    const Result r = Apply(h_, true, QZ_PX_ROTATE_90, QZ_PX_RGB8, rgb, 2, 1);
    ASSERT_EQ(r.code, QZ_PX_OK);
    EXPECT_EQ(r.rec.nWidth, 1u);
    EXPECT_EQ(r.rec.nHeight, 2u);
    EXPECT_EQ(r.data, rgb);
    // The pixels swap places but the bytes inside each keep their order; reversing the whole row
    // would give 6 5 4 3 2 1.
    const Result f = Apply(h_, false, QZ_PX_FLIP_LEFT_RIGHT, QZ_PX_BGR8, rgb, 2, 1);
    EXPECT_EQ(f.data, (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST_F(PixmillGeometry, QuarterTurnsMapEveryPixelOfLargeImages) {
    // Big enough for the blocked paths, with ragged edges in both directions.
    const uint32_t W = 131, H = 67;
    for (int32_t media : {QZ_PX_MONO8, QZ_PX_BGR8}) {
        const int B = media == QZ_PX_MONO8 ? 1 : 3;
        const Bytes img = RandomBytes(static_cast<size_t>(W) * H * B, 11);
        const Result cw = Apply(h_, true, QZ_PX_ROTATE_90, media, img, W, H);
        const Result ccw = Apply(h_, true, QZ_PX_ROTATE_270, media, img, W, H);
        ASSERT_EQ(cw.code, QZ_PX_OK);
        ASSERT_EQ(ccw.code, QZ_PX_OK);
        // Result rows are H pixels long. Pixel (0, 0) goes to index 66 in the clockwise image, the
        // end of its first row, and to 130 * 67 = 8710 in the other, the start of its last row.
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (int k = 0; k < B; ++k) {
                    const uint8_t v = img[(static_cast<size_t>(y) * W + x) * B + k];
                    ASSERT_EQ(cw.data[(static_cast<size_t>(x) * H + (H - 1 - y)) * B + k], v) << x << "," << y;
                    ASSERT_EQ(ccw.data[(static_cast<size_t>(W - 1 - x) * H + y) * B + k], v) << x << "," << y;
                }
    }
    // Padded rows on both sides through the blocked Mono8 path.
    const uint32_t ss = W + 5, ds = H + 3;
    const Bytes padded = RandomBytes(static_cast<size_t>(ss) * H, 12);
    const Result r = Apply(h_, true, QZ_PX_ROTATE_90, QZ_PX_MONO8, padded, W, H, ss, ds, static_cast<size_t>(ds) * W);
    ASSERT_EQ(r.code, QZ_PX_OK);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(r.data[static_cast<size_t>(x) * ds + (H - 1 - y)], padded[y * ss + x]);
    // Checks the three padding bytes, columns 67 to 69, of each result row but the last.
    for (uint32_t x = 0; x < W; ++x)
        for (uint32_t pad = H; pad < ds && x + 1 < W; ++pad) ASSERT_EQ(r.data[static_cast<size_t>(x) * ds + pad], 0xEE);
}

TEST_F(PixmillGeometry, CompositionsGiveTheOriginalBack) {
    const uint32_t W = 131, H = 67;  // several tiles with partial ones at the edges
    for (int32_t media : {QZ_PX_MONO8, QZ_PX_RGB8, QZ_PX_BGR8}) {
        SCOPED_TRACE(media);
        const Bytes img = RandomBytes(static_cast<size_t>(W) * H * (media == QZ_PX_MONO8 ? 1 : 3), 7);
        struct Case {
            const char* name;
            // The list only refers to its backing array, which lives as long as the identities
            // array initialised in place below. Copying a Case somewhere longer-lived would leave
            // the list dangling.
            std::initializer_list<Op> ops;
        };
        // In the last case, a clockwise turn followed by a left-right flip is a transposition,
        // swapping x and y, and doing that twice restores the image.
        const Case identities[] = {
            {"90 then 270", {{true, 1}, {true, 3}}},
            {"270 then 90", {{true, 3}, {true, 1}}},
            {"four times 90", {{true, 1}, {true, 1}, {true, 1}, {true, 1}}},
            {"twice 180", {{true, 2}, {true, 2}}},
            {"twice top-bottom", {{false, 1}, {false, 1}}},
            {"twice left-right", {{false, 2}, {false, 2}}},
            {"180 then both flips", {{true, 2}, {false, 1}, {false, 2}}},
            {"90, left-right, 90, left-right", {{true, 1}, {false, 2}, {true, 1}, {false, 2}}},
        };
        for (const Case& c : identities) {
            SCOPED_TRACE(c.name);
            // Chain overwrites the size, so every case starts from fresh copies.
            uint32_t w = W, h = H;
            const Bytes back = Chain(h_, media, img, &w, &h, c.ops);
            EXPECT_EQ(w, W);
            EXPECT_EQ(h, H);
            EXPECT_EQ(back, img);
        }
        uint32_t w = W, h = H;
        const Bytes twice90 = Chain(h_, media, img, &w, &h, {{true, 1}, {true, 1}});
        w = W, h = H;
        // Ties the quarter turn to the half turn. Swapping 90 and 270 would still pass this whole
        // test, so direction rests on the tests above.
        EXPECT_EQ(twice90, Chain(h_, media, img, &w, &h, {{true, 2}}));
    }
}

TEST_F(PixmillGeometry, LineStepsAreHonouredAndPaddingIsLeftAlone) {
    const uint32_t w = 5, h = 3, srcStep = 8, dstStep = 4;  // 90 degrees: result 3 x 5, rows of 3 bytes in 4
    // Pixel values reach only 24, so a padding byte of 0xAA read as a pixel would stand out.
    Bytes src(srcStep * h, 0xAA);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) src[y * srcStep + x] = static_cast<uint8_t>(10 * y + x);
    const Result r = Apply(h_, true, QZ_PX_ROTATE_90, QZ_PX_MONO8, src, w, h, srcStep, dstStep, dstStep * 5);
    ASSERT_EQ(r.code, QZ_PX_OK);
    // The written length stops at the last pixel: four full steps plus 3 bytes is 19, although the
    // buffer holds 20.
    EXPECT_EQ(r.rec.nDstBufLen, dstStep * 4 + 3);
    for (uint32_t y = 0; y < 5; ++y) {
        // Result row 0 starts with 20, the bottom-left source pixel, and row 4 ends with 4, the
        // top-right one.
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(r.data[y * dstStep + x], 10 * (h - 1 - x) + y);
        EXPECT_EQ(r.data[y * dstStep + 3], 0xEE) << "padding of row " << y;
    }
}

TEST_F(PixmillGeometry, RefusalsWriteNothingAndReportLengthZero) {
    const Bytes img(12, 1);
    struct Case {
        const char* what;
        bool rotate;
        uint32_t mode;
        int32_t media;
        uint32_t w, h, srcStep, dstStep;
        size_t dstSize;
        uint32_t want;
    };
    // The source always holds 12 bytes. A step of 10 needs 10 + 3 = 13, and 0x55555556 * 3 is 2 in
    // 32 bits. The oversized images also exceed the destination, so the data length error must
    // come first. For the step of 7, the turned image has 3 rows of 2 and needs 7 * 2 + 2 = 16
    // bytes.
    const Case cases[] = {
        {"Mono16", true, 1, QZ_PX_MONO16, 3, 2, 0, 0, 12, QZ_PX_E_PIXEL_TYPE},
        {"rotation mode 0", true, 0, QZ_PX_MONO8, 3, 2, 0, 0, 12, QZ_PX_E_MODE},
        {"rotation mode 4", true, 4, QZ_PX_MONO8, 3, 2, 0, 0, 12, QZ_PX_E_MODE},
        {"flip mode 3", false, 3, QZ_PX_MONO8, 3, 2, 0, 0, 12, QZ_PX_E_MODE},
        {"zero height", true, 1, QZ_PX_MONO8, 3, 0, 0, 0, 12, QZ_PX_E_PARAM},
        {"source step below a row", true, 1, QZ_PX_MONO8, 3, 2, 2, 0, 12, QZ_PX_E_PARAM},
        {"destination step below a row", false, 1, QZ_PX_MONO8, 3, 2, 0, 2, 12, QZ_PX_E_PARAM},
        {"source shorter than claimed", true, 2, QZ_PX_RGB8, 3, 2, 0, 0, 18, QZ_PX_E_DATA_LEN},
        {"source step beyond the data", false, 2, QZ_PX_MONO8, 3, 2, 10, 0, 12, QZ_PX_E_DATA_LEN},
        {"width x 3 beyond 32 bits", true, 1, QZ_PX_RGB8, 0x55555556u, 1, 0, 0, 12, QZ_PX_E_DATA_LEN},
        {"width x height wraps in 32 bits", true, 1, QZ_PX_MONO8, 65536, 65537, 0, 0, 12, QZ_PX_E_DATA_LEN},
        {"destination too small", true, 3, QZ_PX_MONO8, 3, 4, 0, 0, 11, QZ_PX_E_BUFFER_SMALL},
        {"destination step too large", true, 1, QZ_PX_MONO8, 3, 2, 0, 7, 12, QZ_PX_E_BUFFER_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gives a nonzero dstSize; otherwise Apply would size the buffer from the
        // claimed dimensions, about 4 GB for 65536 x 65537.
        const Result r = Apply(h_, c.rotate, c.mode, c.media, img, c.w, c.h, c.srcStep, c.dstStep, c.dstSize);
        EXPECT_EQ(r.code, c.want);
        EXPECT_EQ(r.rec.nDstBufLen, 0u);
        // A refused quarter turn must leave width and height unswapped.
        EXPECT_EQ(r.rec.nWidth, c.w);
        EXPECT_EQ(r.rec.nHeight, c.h);
        EXPECT_EQ(r.data, Bytes(c.dstSize, 0xEE));
    }
    // In place is refused, not silently corrupted.
    Bytes same = {1, 2, 3, 4, 5, 6};
    // Filled by hand because Apply always allocates a separate destination. Sizes, mode and format
    // are valid, leaving the shared buffer as the reason for refusal.
    QZ_PX_ROTATE_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.enPixelType = QZ_PX_MONO8;
    p.nWidth = 3;
    p.nHeight = 2;
    p.pSrcData = same.data();
    p.nSrcDataLen = 6;
    p.pDstBuf = same.data();
    p.nDstBufSize = 6;
    p.nMode = 1;
    EXPECT_EQ(QZ_PX_Rotate(h_, &p), QZ_PX_E_PARAM);
    EXPECT_EQ(same, (Bytes{1, 2, 3, 4, 5, 6}));
}

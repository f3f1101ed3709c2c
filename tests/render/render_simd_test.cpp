// The vector paths of frame composition against the scalar ones: odd widths, one pixel, unaligned rows,
// scaling both ways; and the canvas composed and drawn on in bands, on one thread or on the pool, against one
// band.
#include <gtest/gtest.h>

#include <QzRender.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Compose.h"
#include "Parallel.h"

namespace {

TEST(RenderSimd, Bgr8RowsMatchTheScalarPathAtEveryWidthAndAlignment) {
    for (const qzsimd::Level level : {qzsimd::Level::Ssse3, qzsimd::Level::Avx2}) {
        if (!qzsimd::Supported(level)) continue;  // a level this CPU lacks
        for (uint32_t n = 1; n <= 140; ++n)
            for (size_t misalign = 0; misalign < 4; ++misalign) {
                std::vector<uint8_t> src(3 * n + 8), fast(3 * n + 8, 0xA5), slow(3 * n + 8, 0xA5);
                for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + n);
                qzr::ConvertRowAt(level, src.data() + misalign, fast.data() + 3 - misalign, n,
                                  QZR_FORMAT_BGR8);
                qzr::ConvertRowAt(qzsimd::Level::Scalar, src.data() + misalign, slow.data() + 3 - misalign, n,
                                  QZR_FORMAT_BGR8);
                // Nothing written past the row either.
                ASSERT_EQ(fast, slow)
                    << "level " << int(level) << ", " << n << " pixels, offset " << misalign;
                EXPECT_EQ(slow[3 - misalign], src[misalign + 2]);
            }
    }
}

TEST(RenderSimd, BilinearScalingMatchesTheScalarPathForEveryShape) {
    if (!qzsimd::Supported(qzsimd::Level::Ssse3)) GTEST_SKIP() << "SSSE3 not on this CPU";
    struct Case {
        uint32_t fw, fh, cw, ch, mode;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720, QZR_SCALE_FIT}, {37, 23, 101, 77, QZR_SCALE_STRETCH}, {101, 77, 37, 23, QZR_SCALE_FIT},
        {1, 1, 9, 5, QZR_SCALE_STRETCH},        {2, 3, 1, 1, QZR_SCALE_STRETCH},     {64, 48, 65, 47, QZR_SCALE_FIT},
        {33, 1, 70, 3, QZR_SCALE_STRETCH},      {5, 40, 3, 90, QZR_SCALE_FIT},
    };
    for (const Case& c : cases)
        for (const uint32_t format : {QZR_FORMAT_BGR8, QZR_FORMAT_RGB8, QZR_FORMAT_MONO8}) {
            const uint32_t bpp = qzr::BytesPerPixel(format);
            std::vector<uint8_t> frame(size_t(c.fw) * c.fh * bpp);
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 131 + (i >> 7) * 17);
            const qzr::Area area = qzr::ImageArea(c.fw, c.fh, c.cw, c.ch, c.mode);
            std::vector<uint8_t> fast(size_t(c.cw) * c.ch * 3, 1), slow(fast.size(), 2);
            qzr::ComposeFrameAt(qzsimd::Level::Ssse3, frame.data(), format, c.fw, c.fh, QZR_SAMPLE_BILINEAR, area,
                                fast.data(), c.cw, c.ch);
            qzr::ComposeFrameAt(qzsimd::Level::Scalar, frame.data(), format, c.fw, c.fh, QZR_SAMPLE_BILINEAR, area,
                                slow.data(), c.cw, c.ch);
            ASSERT_EQ(fast, slow) << c.fw << "x" << c.fh << " into " << c.cw << "x" << c.ch << ", format " << format;
        }
}

// A scene of a dozen overlays: rectangles, ellipses and polylines in both widths, opaque and translucent,
// some leaving the image, so that shapes cross bands, overlap each other and are clipped.
void RandomScene(uint32_t seed, qzr::Overlays& o) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-0.3f, 1.3f), unit(0.0f, 1.0f), radius(0.0f, 0.8f);
    const float alphas[] = {1.0f, 0.5f, 0.3f};
    for (int i = 0; i < 12; ++i) {
        const float col[4] = {unit(rng), unit(rng), unit(rng), alphas[rng() % 3]};
        const uint32_t lw = 1 + rng() % 2;
        switch (rng() % 3) {
            case 0: {
                const float e[4] = {coord(rng), coord(rng), coord(rng), coord(rng)};
                ASSERT_TRUE(o.Rect(e, col, lw));
                break;
            }
            case 1: {
                const float c[2] = {coord(rng), coord(rng)};
                ASSERT_TRUE(o.Ellipse(c, radius(rng), radius(rng), col, lw));
                break;
            }
            default: {
                const uint32_t n = 2 + rng() % 5;
                std::vector<float> pts(2 * n);
                std::vector<const float*> pp;
                for (float& v : pts) v = coord(rng);
                for (uint32_t k = 0; k < n; ++k) pp.push_back(&pts[2 * k]);
                ASSERT_TRUE(o.Polyline(pp.data(), n, rng() % 2 == 1, col, lw));
            }
        }
    }
}

std::vector<uint8_t> ComposeScene(const std::vector<uint8_t>& frame, uint32_t fw, uint32_t fh, uint32_t cw,
                                  uint32_t ch, uint32_t seed, uint32_t bandShift) {
    const qzr::Area area = qzr::ImageArea(fw, fh, cw, ch, QZR_SCALE_FIT);
    std::vector<uint8_t> canvas(size_t(cw) * ch * 3, 0x5A);
    qzr::Overlays o;
    o.Reset(cw, ch, area);
    RandomScene(seed, o);
    qzr::Composer c(qzsimd::Detected(), frame.data(), QZR_FORMAT_BGR8, fw, fh, QZR_SAMPLE_BILINEAR, area,
                    canvas.data(), cw, ch);
    EXPECT_TRUE(qzr::ComposeWithOverlays(c, o, canvas.data(), bandShift));
    return canvas;
}

TEST(RenderBands, EveryBandHeightAndThreadCountGivesThePixelsOfOneBand) {
    struct Case {
        uint32_t fw, fh, cw, ch;
    };
    // 1:1 large enough for the pool, scaled with bars at the sides, and a small odd one with bars above and
    // below.
    const Case cases[] = {{1024, 640, 1024, 640}, {900, 700, 1024, 640}, {37, 23, 41, 60}};
    for (const Case& k : cases) {
        std::vector<uint8_t> frame(size_t(k.fw) * k.fh * 3);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 131 + (i >> 9) * 7);
        const long rows = 1L << qzr::BandShift(k.cw);
        const bool pooled = qzpar::BandsFor(long((k.ch + 4 * rows - 1) / (4 * rows)), long(k.cw) * k.ch) > 1;
        if (k.cw == 1024 && k.ch == 640) {
            ASSERT_TRUE(pooled);  // the pool's case is really covered
        }
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            qzpar::LimitBands(1);
            const std::vector<uint8_t> whole = ComposeScene(frame, k.fw, k.fh, k.cw, k.ch, seed, 15);
            for (const uint32_t shift : {0u, 1u, 2u, 3u, 5u}) {
                ASSERT_EQ(ComposeScene(frame, k.fw, k.fh, k.cw, k.ch, seed, shift), whole)
                    << k.cw << "x" << k.ch << ", scene " << seed << ", bands of " << (1u << shift) << " rows";
            }
            qzpar::LimitBands(0);
            ASSERT_EQ(ComposeScene(frame, k.fw, k.fh, k.cw, k.ch, seed, qzr::BandShift(k.cw)), whole)
                << k.cw << "x" << k.ch << ", scene " << seed << " on the pool";
        }
    }
}

// Lines of every slope and direction (from inside and from outside the image to each point of a ring around
// it), resumed at every band: where a band takes up a line must be where the line's own walk is.
TEST(RenderBands, LinesOfEverySlopeResumeExactlyAtEachBand) {
    const uint32_t w = 48, h = 40;
    const std::vector<uint8_t> frame(size_t(w) * h * 3, 60);
    const qzr::Area area = qzr::ImageArea(w, h, w, h, QZR_SCALE_FIT);
    const float starts[][2] = {{0.5f, 0.5f}, {0.1f, 0.9f}, {-0.4f, 0.3f}, {0.7f, 1.6f}};
    for (const auto& from : starts)
        for (const uint32_t lw : {1u, 2u}) {
            std::vector<uint8_t> want;
            for (const uint32_t shift : {15u, 0u, 1u, 2u}) {
                std::vector<uint8_t> canvas(size_t(w) * h * 3);
                qzr::Overlays o;
                o.Reset(w, h, area);
                for (int t = 0; t < 160;
                     ++t) {  // a ring of points, one image span past the centre on each side
                    const float u = float(t % 40) / 40.0f;
                    const float to[2] = {t < 40    ? u * 2.0f - 0.5f
                                         : t < 80  ? 1.5f
                                         : t < 120 ? 1.5f - u * 2.0f
                                                   : -0.5f,
                                         t < 40    ? -0.5f
                                         : t < 80  ? u * 2.0f - 0.5f
                                         : t < 120 ? 1.5f
                                                   : 1.5f - u * 2.0f};
                    const float* pts[2] = {from, to};
                    const float col[4] = {float(t % 7) / 7.0f, 0.5f, 1.0f, 0.5f};
                    ASSERT_TRUE(o.Polyline(pts, 2, false, col, lw));
                }
                qzr::Composer c(qzsimd::Detected(), frame.data(), QZR_FORMAT_BGR8, w, h, QZR_SAMPLE_NEAREST,
                                area, canvas.data(), w, h);
                ASSERT_TRUE(qzr::ComposeWithOverlays(c, o, canvas.data(), shift));
                if (shift == 15) {
                    want = canvas;
                } else {
                    ASSERT_EQ(canvas, want) << "from (" << from[0] << ", " << from[1] << "), width " << lw
                                            << ", bands of " << (1u << shift) << " rows";
                }
            }
        }
}

// A polyline of thousands of points from top to bottom and back, on bands of one row: more band entries than
// are kept, so the overlays are drawn after the frame instead, to the same pixels.
TEST(RenderBands, ThousandsOfLongLinesAreDrawnAfterTheFrame) {
    const uint32_t w = 64, h = 600;
    std::vector<uint8_t> frame(size_t(w) * h * 3, 77);
    const qzr::Area area = qzr::ImageArea(w, h, w, h, QZR_SCALE_FIT);
    std::vector<float> pts(2 * QZR_MAX_POINTS);
    std::vector<const float*> pp;
    for (uint32_t i = 0; i < QZR_MAX_POINTS; ++i) {
        pts[2 * i] = float(i % 61) / 61.0f;
        pts[2 * i + 1] = i % 2 ? 1.0f : 0.0f;
        pp.push_back(&pts[2 * i]);
    }
    const float col[4] = {0.2f, 0.9f, 0.4f, 0.5f};
    std::vector<uint8_t> want, got;
    for (const uint32_t shift : {15u, 0u}) {
        std::vector<uint8_t> canvas(size_t(w) * h * 3);
        qzr::Overlays o;
        o.Reset(w, h, area);
        ASSERT_TRUE(o.Polyline(pp.data(), QZR_MAX_POINTS, true, col, 2));
        if (shift == 0) {
            ASSERT_GT(o.LineEntries(shift), size_t{1} << 20);
        }
        qzr::Composer c(qzsimd::Detected(), frame.data(), QZR_FORMAT_BGR8, w, h, QZR_SAMPLE_BILINEAR, area,
                        canvas.data(), w, h);
        ASSERT_TRUE(qzr::ComposeWithOverlays(c, o, canvas.data(), shift));
        (shift == 15 ? want : got) = canvas;
    }
    EXPECT_EQ(got, want);
    EXPECT_NE(want, std::vector<uint8_t>(want.size(), 77));  // the lines are there
}

}  // namespace

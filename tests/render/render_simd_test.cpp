// The vector paths of frame composition against the scalar ones: odd widths, one pixel, unaligned rows, scaling
// both ways.
#include <gtest/gtest.h>

#include <QzRender.h>

#include <cstdint>
#include <vector>

#include "Compose.h"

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

}  // namespace

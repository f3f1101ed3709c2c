// The vector path of the frame row conversion against the scalar one: odd widths, one pixel, unaligned rows.
#include <gtest/gtest.h>

#include <QzRender.h>

#include <cstdint>
#include <vector>

#include "Compose.h"

namespace {

TEST(RenderSimd, Bgr8RowsMatchTheScalarPathAtEveryWidthAndAlignment) {
    if (!qzsimd::Supported(qzsimd::Level::Ssse3)) GTEST_SKIP() << "SSSE3 not on this CPU";
    for (uint32_t n = 1; n <= 70; ++n)
        for (size_t misalign = 0; misalign < 4; ++misalign) {
            std::vector<uint8_t> src(3 * n + 8), fast(3 * n + 8, 0xA5), slow(3 * n + 8, 0xA5);
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + n);
            qzr::ConvertRowAt(qzsimd::Level::Ssse3, src.data() + misalign, fast.data() + 3 - misalign, n,
                              QZR_FORMAT_BGR8);
            qzr::ConvertRowAt(qzsimd::Level::Scalar, src.data() + misalign, slow.data() + 3 - misalign, n,
                              QZR_FORMAT_BGR8);
            ASSERT_EQ(fast, slow) << n << " pixels, offset " << misalign;  // nothing written past the row either
            EXPECT_EQ(slow[3 - misalign], src[misalign + 2]);
        }
}

}  // namespace

// Rotation and flipping of 1- and 3-byte pixels. Rotations are clockwise as seen with row 0 at the top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QzSimd.h"

namespace px {

// quarterTurns 1, 2, 3 = 90, 180, 270 degrees clockwise; the result is (h x w) for 1 and 3.
void Rotate(const uint8_t* src, size_t srcStep, uint32_t w, uint32_t h, int bpp, int quarterTurns, uint8_t* dst,
            size_t dstStep);
// Rotate with the kernels of one SIMD level, for tests that compare each level with the scalar code.
void RotateAt(qzsimd::Level level, const uint8_t* src, size_t srcStep, uint32_t w, uint32_t h, int bpp,
              int quarterTurns, uint8_t* dst, size_t dstStep);
// topBottom: rows reversed; otherwise columns reversed.
void Flip(const uint8_t* src, size_t srcStep, uint32_t w, uint32_t h, int bpp, bool topBottom, uint8_t* dst,
          size_t dstStep);

}  // namespace px

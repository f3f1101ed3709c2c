// Bayer demosaicing of an 8-bit mosaic into BGR8, and the Bayer post-processing passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixelTable.h"
#include "QzSimd.h"

namespace px {

// Mirror index without repeating the edge sample, which keeps the mosaic phase; images too small to mirror
// into are clamped to the nearest sample of the same phase.
inline long ReflectIndex(long i, long n) {
    long r = i < 0 ? -i : i;
    if (r >= n) r = 2 * (n - 1) - r;
    if (r < 0) r = 0;
    if (r >= n) r = n - 1;
    if (n >= 2 && ((r ^ i) & 1)) r += r > 0 ? -1 : 1;
    return r;
}

// Colour of the mosaic sample at (x, y): 0 red, 1 green, 2 blue.
int CfaColor(Cfa cfa, uint32_t x, uint32_t y);

// method: 0 nearest, 2 bilinear, 3 edge-aware. dst rows hold 3*w bytes at dstStride. Returns false when the
// scratch memory of a method cannot be had. Any w, h >= 1 is safe; borders mirror (reflect-101).
bool Demosaic(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, Cfa cfa, int method, uint8_t* dst,
              size_t dstStride);

// Demosaic with the kernels of one SIMD level (a level the CPU lacks falls back to the best it has), for tests
// that compare each level with the scalar code.
bool DemosaicAt(qzsimd::Level level, const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, Cfa cfa,
                int method, uint8_t* dst, size_t dstStride);

// The bilinear kernel without the SIMD path, for tests that compare the two.
void DemosaicBilinearScalar(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, Cfa cfa, uint8_t* dst,
                            size_t dstStride);

// Outputs of at least `bytes` (rows times stride) are written around the cache; 0 restores the default (half
// the largest cache), SIZE_MAX never. For tests and benchmarks.
void StreamOutputsFrom(size_t bytes);

// False-colour suppression on a tight BGR8 image: [1 2 1] x [1 2 1] / 16 low-pass of R-G and B-G, G kept.
bool SuppressFalseColour(uint8_t* bgr, uint32_t w, uint32_t h);

}  // namespace px

// The vector kernels of the pixel passes, once per SIMD level. Each does the part of a row it can and returns
// where it stopped; the scalar code finishes the row, and at Level::Scalar does all of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QzSimd.h"

namespace px {

struct Kernels {
    // Bilinear demosaic of row c (u above, d below) from even x (2 <= x); pixels up to w - 2. `stream` as for
    // edgeColour.
    long (*bilinear)(const uint8_t* u, const uint8_t* c, const uint8_t* d, long x, long w, bool greenEven,
                     bool ownIsRed, uint8_t* out, bool stream);
    // Edge-aware green at colour sites xc, xc + 2, ... of a mosaic row (rows pw apart), as the differences
    // p - green written to d[0], d[1], ...: reads the two samples on each side of a site, the two rows above and
    // below, and p[xc - 3], but nothing past p[w] (so w is one less than the row's width where it has no border).
    long (*edgeGreen)(const uint8_t* p, size_t pw, long xc, long w, int16_t* d);
    // Edge-aware output row from even x: p is the mosaic row (read from x on); du, dc and dd are the
    // differences of the rows above, this one and below, one entry per colour site (entry 0 the row's first),
    // with two mirrored entries before and after. With `stream` the row is written around the cache where it
    // is aligned for that (the caller fences before others read it).
    long (*edgeColour)(const uint8_t* p, const int16_t* du, const int16_t* dc, const int16_t* dd, long x,
                       long w, bool greenEven, bool ownIsRed, uint8_t* out, bool stream);
    // 12-bit packed pairs (3 bytes) to the high 8 bits of each: returns the pixels done (even).
    uint64_t (*packed12To8)(const uint8_t* s, uint64_t n, uint8_t* out);
    // Little-endian 16-bit samples: (v & mask) >> shift, pixels done.
    uint64_t (*wordsTo8)(const uint8_t* s, uint64_t n, unsigned mask, int shift, uint8_t* out);
    // Quarter turn of an 8 x 8 block of BGR8 pixels: source rows bottom to top for clockwise, transposed column j
    // to d + j * dRowStep.
    void (*turnBgr8x8)(const uint8_t* s, size_t ss, bool clockwise, uint8_t* d, ptrdiff_t dRowStep);
    // Pixels of one step of the 8-bit row kernels (0: they do nothing).
    long stepPixels;
};

// The kernels of a level; a level the CPU lacks gives the best it has.
const Kernels& KernelsFor(qzsimd::Level level);

}  // namespace px

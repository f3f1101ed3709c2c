/*
 * Copies an image of 1- or 3-byte pixels into a second buffer, turned by quarter turns or
 * mirrored. Rotate passes the detected SIMD level to RotateAt, which fetches the kernel table and
 * picks the pixel size; RotateT then picks the path. Quarter turns work through small tiles,
 * because walking source columns over a whole large image would touch a new cache line for nearly
 * each pixel. Half turns and flips go row by row. Steps are in bytes, and source and destination
 * must not overlap.
 */
#include "Geometry.h"

#include <cstddef>
#include <cstring>

#include "Kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifndef PX_ROTATE_TY
// A build that sets PX_ROTATE_TY must set PX_ROTATE_TX as well, since both defaults hang on this
// one test. Both must be above zero or the tile loops never advance.
#define PX_ROTATE_TY 32
#define PX_ROTATE_TX 32
#endif

namespace px {
namespace {

template <int B>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    // B is a compile-time constant, so the branch costs nothing per pixel.
    if (B == 1) {
        *d = *s;
    } else {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
}

// Quarter turns through tiles: each destination row segment of a tile is written contiguously while the
// tile's source rows stay in cache.
template <int B>
void RotateQuarter(const uint8_t* src, size_t ss, size_t w, size_t h, bool clockwise, uint8_t* dst, size_t ds) {
    constexpr size_t TY = PX_ROTATE_TY, TX = PX_ROTATE_TX;
    for (size_t ty = 0; ty < h; ty += TY) {
        // The last tile is cut at the image edge: h = 70 gives rows 0-31, 32-63 and 64-69.
        const size_t ey = ty + TY < h ? ty + TY : h;
        for (size_t tx = 0; tx < w; tx += TX) {
            const size_t ex = tx + TX < w ? tx + TX : w;
            for (size_t x = tx; x < ex; ++x) {
                if (clockwise) {
                    // (x, y) -> column h-1-y, row x
                    uint8_t* d = dst + x * ds;
                    for (size_t y = ty; y < ey; ++y) CopyPixel<B>(d + (h - 1 - y) * B, src + y * ss + x * B);
                } else {
                    // (x, y) -> column y, row w-1-x
                    uint8_t* d = dst + (w - 1 - x) * ds;
                    for (size_t y = ty; y < ey; ++y) CopyPixel<B>(d + y * B, src + y * ss + x * B);
                }
            }
        }
    }
}

#if defined(__SSE2__)
// One 8x8 block of bytes turned a quarter: rows are loaded in the order that makes each transposed column a
// destination row segment (bottom to top for clockwise).
inline void Turn8x8(const uint8_t* s, size_t ss, bool clockwise, uint8_t* d, ptrdiff_t dRowStep) {
    __m128i a[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (clockwise ? 7 - i : i) * ss));
    // Each round of unpacking doubles the run taken from one source column: pairs from two rows,
    // then fours from four rows, then all eight bytes. Each final register holds two complete
    // columns.
    const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
    const __m128i d01 = _mm_unpacklo_epi32(c0, c2), d23 = _mm_unpackhi_epi32(c0, c2);
    const __m128i d45 = _mm_unpacklo_epi32(c1, c3), d67 = _mm_unpackhi_epi32(c1, c3);
    const __m128i cols[4] = {d01, d23, d45, d67};
    for (int j = 0; j < 8; ++j) {
        // The store writes only the low 8 bytes, so odd columns are first moved down from the
        // upper half.
        const __m128i v = (j & 1) ? _mm_unpackhi_epi64(cols[j / 2], cols[j / 2]) : cols[j / 2];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + j * dRowStep), v);
    }
}

#endif

// Quarter turns by 8x8 blocks turned in registers, inside 64x64 tiles; the ragged edges go pixel by pixel.
template <int B, typename Turn>
void RotateQuarterBlocks(const uint8_t* src, size_t ss, size_t w, size_t h, bool clockwise, uint8_t* dst, size_t ds,
                         Turn turn) {
    // Rounds down to whole blocks: w = 21 gives w8 = 16 and leaves five columns for the pixel
    // loop.
    const size_t w8 = w & ~size_t(7), h8 = h & ~size_t(7);
    constexpr size_t T = 64;
    for (size_t ty = 0; ty < h8; ty += T)
        for (size_t tx = 0; tx < w8; tx += T)
            for (size_t y = ty; y < ty + T && y < h8; y += 8)
                for (size_t x = tx; x < tx + T && x < w8; x += 8) {
                    // The block's bottom row becomes its leftmost column, hence h - 8 - y: with h
                    // = 20 and y = 8, source rows 8-15 fill columns 11 down to 4.
                    if (clockwise)  // (x, y) -> column h-1-y, row x
                        turn(src + y * ss + x * B, ss, true, dst + x * ds + (h - 8 - y) * B, static_cast<ptrdiff_t>(ds));
                    else  // (x, y) -> column y, row w-1-x
                        turn(src + y * ss + x * B, ss, false, dst + (w - 1 - x) * ds + y * B, -static_cast<ptrdiff_t>(ds));
                }
    auto one = [&](size_t x, size_t y) {
        const uint8_t* s = src + y * ss + x * B;
        if (clockwise) CopyPixel<B>(dst + x * ds + (h - 1 - y) * B, s);
        else CopyPixel<B>(dst + (w - 1 - x) * ds + y * B, s);
    };
    // The right-hand strip stops at h8; the loop after it takes the bottom rows at full width, so
    // the corner is copied once.
    for (size_t y = 0; y < h8; ++y)
        for (size_t x = w8; x < w; ++x) one(x, y);
    for (size_t y = h8; y < h; ++y)
        for (size_t x = 0; x < w; ++x) one(x, y);
}

template <int B>
void ReverseRow(const uint8_t* s, size_t w, uint8_t* d) {
    for (size_t x = 0; x < w; ++x) CopyPixel<B>(d + (w - 1 - x) * B, s + x * B);
}

template <int B>
void RotateT(const uint8_t* src, size_t ss, size_t w, size_t h, int turns, uint8_t* dst, size_t ds,
             const Kernels& kern) {
    if (turns == 1 || turns == 3) {
        // Both pixel sizes compile this body, so the block calls name their size as a literal to
        // match the kernel they pass.
        if (B == 3) {
            RotateQuarterBlocks<3>(src, ss, w, h, turns == 1, dst, ds, kern.turnBgr8x8);
            return;
        }
#if defined(__SSE2__)
        RotateQuarterBlocks<1>(src, ss, w, h, turns == 1, dst, ds, Turn8x8);
        return;
#endif
        RotateQuarter<B>(src, ss, w, h, turns == 1, dst, ds);
    } else {
        // A half turn is both mirrorings at once: row y is reversed and goes to row h - 1 - y.
        for (size_t y = 0; y < h; ++y) ReverseRow<B>(src + y * ss, w, dst + (h - 1 - y) * ds);
    }
}

}  // namespace

void RotateAt(qzsimd::Level level, const uint8_t* src, size_t srcStep, uint32_t w, uint32_t h, int bpp,
              int quarterTurns, uint8_t* dst, size_t dstStep) {
    // The level matters only for quarter turns of 3-byte pixels; the other paths do not use the
    // table.
    const Kernels& kern = KernelsFor(level);
    if (bpp == 1) RotateT<1>(src, srcStep, w, h, quarterTurns, dst, dstStep, kern);
    else RotateT<3>(src, srcStep, w, h, quarterTurns, dst, dstStep, kern);
}

void Rotate(const uint8_t* src, size_t srcStep, uint32_t w, uint32_t h, int bpp, int quarterTurns, uint8_t* dst,
            size_t dstStep) {
    RotateAt(qzsimd::Detected(), src, srcStep, w, h, bpp, quarterTurns, dst, dstStep);
}

void Flip(const uint8_t* src, size_t srcStep, uint32_t w, uint32_t h, int bpp, bool topBottom, uint8_t* dst,
          size_t dstStep) {
    const size_t row = static_cast<size_t>(w) * bpp;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcStep;
        if (topBottom) {
            // Row 0 is written over the last row before that one is read, so a flip in place would
            // lose rows even though memmove allows overlap within one copy.
            std::memmove(dst + (h - 1 - y) * dstStep, s, row);
        } else if (bpp == 1) {
            ReverseRow<1>(s, w, dst + y * dstStep);
        } else {
            ReverseRow<3>(s, w, dst + y * dstStep);
        }
    }
}

}  // namespace px

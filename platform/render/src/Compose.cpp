#include "Compose.h"

#include <QzRender.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qzr {

namespace {

// Accepted coordinate range: one image span past each edge, so shapes may leave the image and are clipped, while
// every mapped pixel value stays far from integer overflow.
constexpr float kCoordMin = -1.0f;
constexpr float kCoordMax = 2.0f;
constexpr float kRadiusMax = 2.0f;

bool InRange(float v, float lo, float hi) {
    return v >= lo && v <= hi;  // false for NaN
}

#if defined(__x86_64__) || defined(__i386__)
// Shuffles of the 16-pixel loop below: output vector k (bytes 16k..16k+15 of 48) gathers from input vectors
// k-1, k and k+1, since swapping R and B moves a byte by at most two places. m[k][d] (d = 0, 1, 2) is the
// mask on input vector k+d-1; a lane not taken from that vector is 0x80 (zero).
struct SwapMasks {
    alignas(16) uint8_t m[3][3][16];
};
constexpr SwapMasks MakeSwapMasks() {
    SwapMasks t{};
    for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d)
            for (int j = 0; j < 16; ++j) {
                const int J = 16 * k + j, from = 3 * (J / 3) + 2 - J % 3, v = from / 16;
                t.m[k][d][j] = v == k + d - 1 ? uint8_t(from % 16) : uint8_t(0x80);
            }
    return t;
}
constexpr SwapMasks kSwap = MakeSwapMasks();

// Sixteen pixels per three loads and three stores that do not overlap, then five pixels per 16-byte load and
// store (each store's last byte is rewritten by the next one, so that loop stops while a whole vector still
// fits). Returns the pixels done.
__attribute__((target("ssse3"))) uint32_t SwapRbSsse3(const uint8_t* src, uint8_t* dst, uint32_t n) {
    auto mask = [](int k, int d) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kSwap.m[k][d])); };
    const __m128i m00 = mask(0, 1), m01 = mask(0, 2), m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2),
                  m21 = mask(2, 0), m22 = mask(2, 1);
    uint32_t i = 0;
    for (; size_t(i) + 16 <= n; i += 16) {
        const uint8_t* s = src + size_t(i) * 3;
        uint8_t* d = dst + size_t(i) * 3;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                      _mm_shuffle_epi8(c, m12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22)));
    }
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    for (; size_t(i) * 3 + 16 <= size_t(n) * 3; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(i) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(i) * 3), _mm_shuffle_epi8(v, m));
    }
    return i;
}

// A mask of the loop above in both 128-bit lanes.
__attribute__((target("avx2"))) inline __m256i SwapMask2(int k, int d) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSwap.m[k][d])));
}

// Thirty-two pixels per step: the loop above on two 16-pixel blocks at once, one in each 128-bit lane (lane
// crossings only to bring the blocks' thirds together and back), then that loop for the rest.
__attribute__((target("avx2"))) uint32_t SwapRbAvx2(const uint8_t* src, uint8_t* dst, uint32_t n) {
    const __m256i m00 = SwapMask2(0, 1), m01 = SwapMask2(0, 2), m10 = SwapMask2(1, 0), m11 = SwapMask2(1, 1),
                  m12 = SwapMask2(1, 2), m21 = SwapMask2(2, 0), m22 = SwapMask2(2, 1);
    uint32_t i = 0;
    for (; size_t(i) + 32 <= n; i += 32) {
        const uint8_t* s = src + size_t(i) * 3;
        uint8_t* d = dst + size_t(i) * 3;
        // Memory holds the thirds A0 A1 A2 of block A, then B0 B1 B2; lanes become [A0|B0], [A1|B1], [A2|B2].
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
        const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
        const __m256i a = _mm256_permute2x128_si256(x, y, 0x30);
        const __m256i b = _mm256_permute2x128_si256(x, z, 0x21);
        const __m256i c = _mm256_permute2x128_si256(y, z, 0x30);
        const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(a, m00), _mm256_shuffle_epi8(b, m01));
        const __m256i o1 =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m10), _mm256_shuffle_epi8(b, m11)),
                            _mm256_shuffle_epi8(c, m12));
        const __m256i o2 = _mm256_or_si256(_mm256_shuffle_epi8(b, m21), _mm256_shuffle_epi8(c, m22));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(o0, o1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(o2, o0, 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(o1, o2, 0x31));
    }
    return i + SwapRbSsse3(src + size_t(i) * 3, dst + size_t(i) * 3, n - i);
}

struct alignas(16) Taps {
    uint16_t w[8];
};

// Pixels [0, end) of a bilinear row from the blended columns v: the 16-byte load at a pixel's first column
// holds its two neighbouring columns (6 values), each weighted, summed in 32 bits and rounded.
__attribute__((target("ssse3"))) uint32_t BlendColumnsSsse3(const uint16_t* v, const uint32_t* xa, const Taps* taps,
                                                             uint32_t end, uint8_t* dst) {
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i pick = _mm_setr_epi8(2, 6, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (uint32_t i = 0; i < end; ++i) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + xa[i]));
        const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(taps[i].w));
        const __m128i lo = _mm_mullo_epi16(l, w), hi = _mm_mulhi_epu16(l, w);
        const __m128i p = _mm_unpacklo_epi16(lo, hi), q = _mm_unpackhi_epi16(lo, hi);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(p, _mm_alignr_epi8(q, p, 12)), half);
        // Bits 16..23 of each 32-bit sum are the result.
        const int32_t bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(sum, pick));
        std::memcpy(dst + 3 * size_t(i), &bytes, 4);  // the fourth byte is the next pixel's, written next
    }
    return end;
}
#endif

}  // namespace

void ConvertRowAt(qzsimd::Level level, const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t format) {
    switch (format) {
    case QZR_FORMAT_RGB8:
        std::memcpy(dst, src, size_t(n) * 3);
        break;
    case QZR_FORMAT_BGR8: {
        uint32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (level == qzsimd::Level::Avx2 && qzsimd::Supported(level)) {
            i = SwapRbAvx2(src, dst, n);
        } else if (level != qzsimd::Level::Scalar && qzsimd::Supported(qzsimd::Level::Ssse3)) {
            i = SwapRbSsse3(src, dst, n);
        }
#else
        (void)level;
#endif
        for (; i < n; ++i) {
            dst[3 * i] = src[3 * i + 2];
            dst[3 * i + 1] = src[3 * i + 1];
            dst[3 * i + 2] = src[3 * i];
        }
        break;
    }
    default:  // Mono8
        for (uint32_t i = 0; i < n; ++i) {
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
        }
        break;
    }
}

namespace {

void ConvertRow(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t format) {
    ConvertRowAt(qzsimd::Detected(), src, dst, n, format);
}

// Source rows converted to RGB8 once, however many canvas rows sample them.
class RowCache {
public:
    RowCache(const uint8_t* frame, uint32_t format, uint32_t fw)
        : frame_(frame), format_(format), fw_(fw), bpp_(BytesPerPixel(format)) {
        for (auto& s : slot_) {
            s.rgb.resize(size_t(fw) * 3);
        }
    }
    const uint8_t* Row(uint32_t sy) {
        for (auto& s : slot_) {
            if (s.row == int64_t(sy)) {
                return s.rgb.data();
            }
        }
        Slot& s = slot_[next_];
        next_ ^= 1;
        ConvertRow(frame_ + uint64_t(sy) * fw_ * bpp_, s.rgb.data(), fw_, format_);
        s.row = sy;
        return s.rgb.data();
    }

private:
    struct Slot {
        int64_t row = -1;
        std::vector<uint8_t> rgb;
    };
    const uint8_t* frame_;
    uint32_t format_;
    uint32_t fw_;
    uint32_t bpp_;
    Slot slot_[2];
    unsigned next_ = 0;
};

// Bilinear source position of canvas offset d (0 .. dn-1) over sn source samples: index pair and weight 0..256.
void BilinearTap(int64_t d, int64_t dn, uint32_t sn, uint32_t* i0, uint32_t* i1, uint32_t* wgt) {
    double f = (double(d) + 0.5) * double(sn) / double(dn) - 0.5;
    f = std::clamp(f, 0.0, double(sn - 1));
    uint32_t a = uint32_t(f);
    *i0 = a;
    *i1 = std::min(a + 1, sn - 1);
    *wgt = uint32_t(std::lround((f - a) * 256.0));
}

uint32_t NearestTap(int64_t d, int64_t dn, uint32_t sn) {
    return uint32_t(((2 * d + 1) * int64_t(sn)) / (2 * dn));
}

}  // namespace

uint32_t BytesPerPixel(uint32_t format) {
    switch (format) {
    case QZR_FORMAT_RGB8:
    case QZR_FORMAT_BGR8:
        return 3;
    case QZR_FORMAT_MONO8:
        return 1;
    default:
        return 0;
    }
}

Area ImageArea(uint32_t fw, uint32_t fh, uint32_t cw, uint32_t ch, uint32_t scaleMode) {
    Area a;
    if (scaleMode == QZR_SCALE_NONE || (fw == cw && fh == ch)) {
        a.w = int32_t(fw);
        a.h = int32_t(fh);
        return a;
    }
    if (scaleMode == QZR_SCALE_STRETCH) {
        a.w = int32_t(cw);
        a.h = int32_t(ch);
        return a;
    }
    // Fit: the side that limits decides, the other is rounded and never 0.
    if (uint64_t(fw) * ch <= uint64_t(cw) * fh) {
        a.h = int32_t(ch);
        a.w = int32_t(std::max<uint64_t>(1, (uint64_t(fw) * ch + fh / 2) / fh));
    } else {
        a.w = int32_t(cw);
        a.h = int32_t(std::max<uint64_t>(1, (uint64_t(fh) * cw + fw / 2) / fw));
    }
    a.x = (int32_t(cw) - a.w) / 2;
    a.y = (int32_t(ch) - a.h) / 2;
    return a;
}

void ComposeFrame(const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh, uint32_t sampling, const Area& area,
                  uint8_t* canvas, uint32_t cw, uint32_t ch) {
    ComposeFrameAt(qzsimd::Detected(), frame, format, fw, fh, sampling, area, canvas, cw, ch);
}

void ComposeFrameAt(qzsimd::Level level, const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh,
                    uint32_t sampling, const Area& area, uint8_t* canvas, uint32_t cw, uint32_t ch) {
    const int32_t x0 = std::max(area.x, 0);
    const int32_t x1 = std::min<int64_t>(int64_t(area.x) + area.w, cw);  // exclusive
    const int32_t y0 = std::max(area.y, 0);
    const int32_t y1 = std::min<int64_t>(int64_t(area.y) + area.h, ch);
    const size_t stride = size_t(cw) * 3;
    if (x0 >= x1 || y0 >= y1) {
        std::memset(canvas, 0, stride * ch);
        return;
    }
    if (x0 > 0 || y0 > 0 || x1 < int32_t(cw) || y1 < int32_t(ch)) {
        std::memset(canvas, 0, stride * ch);  // the bars; the image rows are overwritten below
    }
    const uint32_t n = uint32_t(x1 - x0);
    const uint32_t bpp = BytesPerPixel(format);

    if (uint32_t(area.w) == fw && uint32_t(area.h) == fh) {
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* src = frame + (uint64_t(y - area.y) * fw + uint64_t(x0 - area.x)) * bpp;
            ConvertRow(src, canvas + size_t(y) * stride + size_t(x0) * 3, n, format);
        }
        return;
    }

    RowCache rows(frame, format, fw);
    if (sampling == QZR_SAMPLE_NEAREST) {
        std::vector<uint32_t> sx(n);
        for (uint32_t i = 0; i < n; ++i) {
            sx[i] = NearestTap(int64_t(x0) + i - area.x, area.w, fw) * 3;
        }
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* src = rows.Row(NearestTap(y - area.y, area.h, fh));
            uint8_t* dst = canvas + size_t(y) * stride + size_t(x0) * 3;
            for (uint32_t i = 0; i < n; ++i) {
                std::memcpy(dst + 3 * i, src + sx[i], 3);
            }
        }
        return;
    }

    std::vector<uint32_t> xa(n), xb(n), xw(n);
    for (uint32_t i = 0; i < n; ++i) {
        BilinearTap(int64_t(x0) + i - area.x, area.w, fw, &xa[i], &xb[i], &xw[i]);
        xa[i] *= 3;
        xb[i] *= 3;
    }
    // The four taps' weighted sum is rounded once, so the two source rows are blended first (exactly, in 16
    // bits: the weights add up to 256) over the columns the taps reach, then each pixel takes its two columns.
    const uint32_t c0 = xa[0], c1 = xb[n - 1] + 3;
    std::vector<uint16_t> blend(c1 - c0 + 8);  // the vector loads read up to 8 values from a pixel's first column
#if defined(__x86_64__) || defined(__i386__)
    // Per pixel, the weights of its two neighbouring columns as one vector; the vector path stops at the first
    // pixel whose second column is not the next one (the clamped right edge) and at the last pixel, whose
    // 4-byte store would pass the row.
    std::vector<Taps> taps;
    uint32_t simdEnd = 0;
    if (level != qzsimd::Level::Scalar && qzsimd::Supported(qzsimd::Level::Ssse3)) {
        while (simdEnd + 1 < n && xb[simdEnd] == xa[simdEnd] + 3) {
            ++simdEnd;
        }
        taps.resize(simdEnd);
        for (uint32_t i = 0; i < simdEnd; ++i) {
            const uint16_t wa = uint16_t(256 - xw[i]), wb = uint16_t(xw[i]);
            taps[i] = Taps{{wa, wa, wa, wb, wb, wb, 0, 0}};
        }
    }
#else
    (void)level;
#endif
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t ya, yb, yw;
        BilinearTap(y - area.y, area.h, fh, &ya, &yb, &yw);
        const uint8_t* r0 = rows.Row(ya) + c0;
        const uint8_t* r1 = rows.Row(yb) + c0;
        const uint16_t ka = uint16_t(256 - yw), kb = uint16_t(yw);
        uint16_t* v = blend.data();
        for (uint32_t j = 0; j < c1 - c0; ++j) {
            v[j] = uint16_t(r0[j] * ka + r1[j] * kb);
        }
        v -= c0;
        uint8_t* dst = canvas + size_t(y) * stride + size_t(x0) * 3;
        uint32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (!taps.empty()) {
            i = BlendColumnsSsse3(v, xa.data(), taps.data(), simdEnd, dst);
        }
#endif
        for (; i < n; ++i) {
            const uint32_t wx = xw[i], a = xa[i], b = xb[i];
            for (uint32_t c = 0; c < 3; ++c) {
                dst[3 * i + c] = uint8_t((v[a + c] * (256 - wx) + v[b + c] * wx + 32768) >> 16);
            }
        }
    }
}

Canvas::Canvas(uint8_t* rgb, uint32_t w, uint32_t h, const Area& area)
    : rgb_(rgb), w_(int32_t(w)), h_(int32_t(h)), area_(area) {
    clipX0_ = std::max(0, area.x);
    clipY0_ = std::max(0, area.y);
    clipX1_ = int32_t(std::min<int64_t>(int64_t(area.x) + area.w, w_) - 1);
    clipY1_ = int32_t(std::min<int64_t>(int64_t(area.y) + area.h, h_) - 1);
}

bool Canvas::MakeInk(const float* color, Ink* ink) {
    if (!color) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (!InRange(color[i], 0.0f, 1.0f)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        ink->c[i] = uint8_t(std::lround(color[i] * 255.0f));
    }
    ink->a = uint32_t(std::lround(color[3] * 256.0f));
    ink->keep = 256 - ink->a;
    for (int i = 0; i < 3; ++i) {
        ink->add[i] = ink->c[i] * ink->a + 128;
    }
    return true;
}

// A float fraction such as 0.7f is a hair below 0.7: 1/256 pixel of slack puts it on the pixel it names.
constexpr double kSnap = 1.0 / 256.0;

int32_t Canvas::MapX(float x) const {
    int32_t i = int32_t(std::floor(double(x) * area_.w + kSnap));
    if (x >= 0.0f && x <= 1.0f && i >= area_.w) {
        i = area_.w - 1;  // the right edge itself belongs to the last column
    }
    return area_.x + i;
}

int32_t Canvas::MapY(float y) const {
    int32_t i = int32_t(std::floor(double(y) * area_.h + kSnap));
    if (y >= 0.0f && y <= 1.0f && i >= area_.h) {
        i = area_.h - 1;
    }
    return area_.y + i;
}

namespace {

// One pixel and a run of n pixels in the ink; the callers have clipped them and skip an ink of alpha 0.
template <typename I>
inline void Put(uint8_t* p, const I& ink) {
    if (ink.a >= 256) {
        p[0] = ink.c[0];
        p[1] = ink.c[1];
        p[2] = ink.c[2];
    } else {
        p[0] = uint8_t((p[0] * ink.keep + ink.add[0]) >> 8);
        p[1] = uint8_t((p[1] * ink.keep + ink.add[1]) >> 8);
        p[2] = uint8_t((p[2] * ink.keep + ink.add[2]) >> 8);
    }
}

template <typename I>
inline void Fill(uint8_t* p, size_t n, const I& ink) {
    if (ink.a >= 256) {
        for (size_t i = 0; i < n; ++i, p += 3) {
            p[0] = ink.c[0];
            p[1] = ink.c[1];
            p[2] = ink.c[2];
        }
        return;
    }
    const uint32_t keep = ink.keep, a0 = ink.add[0], a1 = ink.add[1], a2 = ink.add[2];
    for (size_t i = 0; i < n; ++i, p += 3) {
        p[0] = uint8_t((p[0] * keep + a0) >> 8);
        p[1] = uint8_t((p[1] * keep + a1) >> 8);
        p[2] = uint8_t((p[2] * keep + a2) >> 8);
    }
}

}  // namespace

void Canvas::Span(int32_t y, int32_t x0, int32_t x1, const Ink& ink) {
    if (y < clipY0_ || y > clipY1_) {
        return;
    }
    x0 = std::max(x0, clipX0_);
    x1 = std::min(x1, clipX1_);
    if (x0 > x1 || ink.a == 0) {
        return;
    }
    Fill(At(x0, y), size_t(x1 - x0 + 1), ink);
}

void Canvas::Plot(int32_t x, int32_t y, const Ink& ink) {
    if (x < clipX0_ || x > clipX1_ || y < clipY0_ || y > clipY1_ || ink.a == 0) {
        return;
    }
    Put(At(x, y), ink);
}

bool Canvas::Rect(const float* edge, const float* color, uint32_t lineWidth) {
    Ink ink;
    if (!edge || (lineWidth != 1 && lineWidth != 2) || !MakeInk(color, &ink)) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (!InRange(edge[i], kCoordMin, kCoordMax)) {
            return false;
        }
    }
    int32_t xa = MapX(edge[0]), xb = MapX(edge[1]);
    int32_t ya = MapY(edge[2]), yb = MapY(edge[3]);
    if (xa > xb) {
        std::swap(xa, xb);
    }
    if (ya > yb) {
        std::swap(ya, yb);
    }
    const int32_t lw = int32_t(lineWidth);
    // Each row is one full span (top or bottom band) or the two side spans, so no pixel is blended twice.
    const int32_t yEnd = std::min(yb, clipY1_);
    int32_t y = std::max(ya, clipY0_);
    for (; y <= yEnd && y < ya + lw; ++y) {
        Span(y, xa, xb, ink);
    }
    // The side rows: both runs clipped once, then drawn down the rows.
    const int32_t sideEnd = std::min(yEnd, yb - lw);
    if (y <= sideEnd && ink.a != 0) {
        const int32_t leftEnd = std::min(xa + lw - 1, xb);
        const int32_t l0 = std::max(xa, clipX0_), l1 = std::min(leftEnd, clipX1_);
        const int32_t r0 = std::max(std::max(xb - lw + 1, leftEnd + 1), clipX0_), r1 = std::min(xb, clipX1_);
        const size_t stride = size_t(w_) * 3;
        uint8_t* pl = l0 <= l1 ? At(l0, y) : nullptr;
        uint8_t* pr = r0 <= r1 ? At(r0, y) : nullptr;
        const size_t nl = pl ? size_t(l1 - l0 + 1) : 0, nr = pr ? size_t(r1 - r0 + 1) : 0;
        for (; y <= sideEnd; ++y) {
            if (pl) {
                Fill(pl, nl, ink);
                pl += stride;
            }
            if (pr) {
                Fill(pr, nr, ink);
                pr += stride;
            }
        }
    }
    y = std::max(y, std::max(ya, clipY0_));
    for (; y <= yEnd; ++y) {
        Span(y, xa, xb, ink);
    }
    return true;
}

bool Canvas::Ellipse(const float* center, float rx, float ry, const float* color, uint32_t lineWidth) {
    Ink ink;
    if (!center || (lineWidth != 1 && lineWidth != 2) || !MakeInk(color, &ink) ||
        !InRange(center[0], kCoordMin, kCoordMax) || !InRange(center[1], kCoordMin, kCoordMax) ||
        !InRange(rx, 0.0f, kRadiusMax) || !InRange(ry, 0.0f, kRadiusMax)) {
        return false;
    }
    const int32_t ci = MapX(center[0]);
    const int32_t cj = MapY(center[1]);
    // Pixel (ci + dx, cj + dy) is on the outline when it lies inside the ellipse with radii + 1/2 and not strictly
    // inside the one with radii - width + 1/2: the stroke grows inwards.
    const double a = double(rx) * area_.w + 0.5;
    const double b = double(ry) * area_.h + 0.5;
    const double ai = a - lineWidth;
    const double bi = b - lineWidth;
    const bool hollow = ai > 0.0 && bi > 0.0;
    const int32_t reach = int32_t(std::floor(b));
    for (int32_t y = std::max(cj - reach, clipY0_); y <= std::min(cj + reach, clipY1_); ++y) {
        const double dy = double(y - cj);
        const double q = 1.0 - dy * dy / (b * b);
        if (q < 0.0) {
            continue;
        }
        const int32_t outer = int32_t(std::floor(a * std::sqrt(q)));
        int32_t inner = 0;
        if (hollow && dy * dy < bi * bi) {
            inner = int32_t(std::ceil(ai * std::sqrt(1.0 - dy * dy / (bi * bi))));
            inner = std::min(inner, outer);  // a row never loses its outermost pixel
        }
        if (inner == 0) {
            Span(y, ci - outer, ci + outer, ink);
        } else {
            Span(y, ci - outer, ci - inner, ink);
            Span(y, ci + inner, ci + outer, ink);
        }
    }
    return true;
}

void Canvas::Segment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool skipFirst, bool skipLast,
                     uint32_t lineWidth, const Ink& ink) {
    const int32_t dx = std::abs(x1 - x0);
    const int32_t dy = -std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1;
    const int32_t sy = y0 < y1 ? 1 : -1;
    const bool xMajor = dx >= -dy;
    const int32_t steps = std::max(dx, -dy);
    int32_t err = dx + dy;
    int32_t x = x0, y = y0;
    if (ink.a == 0) {
        return;
    }
    // Wholly inside the clip (with the second pixel of a wide line on its +y or +x side): no per-pixel checks.
    const bool wide = lineWidth == 2;
    if (std::min(x0, x1) >= clipX0_ && std::max(x0, x1) + (wide && !xMajor ? 1 : 0) <= clipX1_ &&
        std::min(y0, y1) >= clipY0_ && std::max(y0, y1) + (wide && xMajor ? 1 : 0) <= clipY1_) {
        const ptrdiff_t stepX = 3 * sx, stepY = ptrdiff_t(w_) * 3 * sy;
        const ptrdiff_t across = !wide ? 0 : xMajor ? ptrdiff_t(w_) * 3 : 3;
        uint8_t* p = At(x0, y0);
        for (int32_t k = 0; k <= steps; ++k) {
            if (!(k == 0 && skipFirst) && !(k == steps && skipLast)) {
                Put(p, ink);
                if (wide) {
                    Put(p + across, ink);
                }
            }
            const int32_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                p += stepX;
            }
            if (e2 <= dx) {
                err += dx;
                p += stepY;
            }
        }
        return;
    }
    for (int32_t k = 0; k <= steps; ++k) {
        if (!(k == 0 && skipFirst) && !(k == steps && skipLast)) {
            Plot(x, y, ink);
            if (lineWidth == 2) {
                // The second pixel goes across the line, towards +y (+x for steep lines), or back when that
                // side is outside the image, so a line along the last row or column keeps its width.
                if (xMajor) {
                    Plot(x, y + 1 <= clipY1_ ? y + 1 : y - 1, ink);
                } else {
                    Plot(x + 1 <= clipX1_ ? x + 1 : x - 1, y, ink);
                }
            }
        }
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

bool Canvas::Polyline(const float* const* points, uint32_t count, bool closed, const float* color,
                      uint32_t lineWidth) {
    Ink ink;
    if (!points || count < 2 || count > QZR_MAX_POINTS || (lineWidth != 1 && lineWidth != 2) ||
        !MakeInk(color, &ink)) {
        return false;
    }
    std::vector<int32_t> px(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        const float* p = points[i];
        if (!p || !InRange(p[0], kCoordMin, kCoordMax) || !InRange(p[1], kCoordMin, kCoordMax)) {
            return false;
        }
        px[2 * i] = MapX(p[0]);
        px[2 * i + 1] = MapY(p[1]);
    }
    // A joint belongs to the segment before it, so translucent lines are not darker at their corners.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        Segment(px[2 * i], px[2 * i + 1], px[2 * i + 2], px[2 * i + 3], i > 0, false, lineWidth, ink);
    }
    if (closed && count > 2) {
        const size_t l = size_t(count - 1) * 2;
        Segment(px[l], px[l + 1], px[0], px[1], true, true, lineWidth, ink);
    }
    return true;
}

}  // namespace qzr

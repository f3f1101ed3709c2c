#include "Compose.h"

#include "Parallel.h"

#include <QzRender.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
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

void ComposeFrameAt(qzsimd::Level level, const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh,
                    uint32_t sampling, const Area& area, uint8_t* canvas, uint32_t cw, uint32_t ch) {
    Composer(level, frame, format, fw, fh, sampling, area, canvas, cw, ch).Rows(0, int32_t(ch));
}

// Per-column taps of a scaled frame.
struct Composer::Tables {
    bool nearest = false;
    std::vector<uint32_t> sx;          // nearest: source byte offset per pixel
    std::vector<uint32_t> xa, xb, xw;  // bilinear: the two source columns' byte offsets and the weight of xb
    uint32_t c0 = 0, c1 = 0;           // the source bytes the taps reach
#if defined(__x86_64__) || defined(__i386__)
    std::vector<Taps> taps;
    uint32_t simdEnd = 0;
#endif
};

struct Composer::Part::State {
    State(const uint8_t* frame, uint32_t format, uint32_t fw, size_t blendValues)
        : rows(frame, format, fw), blend(blendValues) {}
    RowCache rows;
    std::vector<uint16_t> blend;
};

Composer::Part::Part(const Composer& c) {
    if (c.tables_) {
        // The vector loads read up to 8 values from a pixel's first column.
        const size_t blend = c.tables_->nearest ? 0 : size_t(c.tables_->c1 - c.tables_->c0) + 8;
        state_.reset(new State(c.frame_, c.format_, c.fw_, blend));
    }
}

Composer::Part::~Part() = default;

Composer::Composer(qzsimd::Level level, const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh,
                   uint32_t sampling, const Area& area, uint8_t* canvas, uint32_t cw, uint32_t ch)
    : level_(level),
      frame_(frame),
      format_(format),
      fw_(fw),
      fh_(fh),
      area_(area),
      canvas_(canvas),
      cw_(cw),
      ch_(ch) {
    x0_ = std::max(area.x, 0);
    x1_ = int32_t(std::min<int64_t>(int64_t(area.x) + area.w, cw));
    y0_ = std::max(area.y, 0);
    y1_ = int32_t(std::min<int64_t>(int64_t(area.y) + area.h, ch));
    bars_ = x0_ >= x1_ || y0_ >= y1_ || x0_ > 0 || y0_ > 0 || x1_ < int32_t(cw) || y1_ < int32_t(ch);
    if (x0_ >= x1_ || y0_ >= y1_ || (uint32_t(area.w) == fw && uint32_t(area.h) == fh)) {
        return;
    }
    const uint32_t n = uint32_t(x1_ - x0_);
    std::unique_ptr<Tables> tables(new Tables);  // kept only once complete
    Tables& t = *tables;
    if (sampling == QZR_SAMPLE_NEAREST) {
        t.nearest = true;
        t.sx.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            t.sx[i] = NearestTap(int64_t(x0_) + i - area.x, area.w, fw) * 3;
        }
        tables_ = std::move(tables);
        return;
    }
    t.xa.resize(n);
    t.xb.resize(n);
    t.xw.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        BilinearTap(int64_t(x0_) + i - area.x, area.w, fw, &t.xa[i], &t.xb[i], &t.xw[i]);
        t.xa[i] *= 3;
        t.xb[i] *= 3;
    }
    // The four taps' weighted sum is rounded once, so the two source rows are blended first (exactly, in 16
    // bits: the weights add up to 256) over the columns the taps reach, then each pixel takes its two columns.
    t.c0 = t.xa[0];
    t.c1 = t.xb[n - 1] + 3;
#if defined(__x86_64__) || defined(__i386__)
    // Per pixel, the weights of its two neighbouring columns as one vector; the vector path stops at the
    // first pixel whose second column is not the next one (the clamped right edge) and at the last pixel,
    // whose 4-byte store would pass the row.
    if (level != qzsimd::Level::Scalar && qzsimd::Supported(qzsimd::Level::Ssse3)) {
        while (t.simdEnd + 1 < n && t.xb[t.simdEnd] == t.xa[t.simdEnd] + 3) {
            ++t.simdEnd;
        }
        t.taps.resize(t.simdEnd);
        for (uint32_t i = 0; i < t.simdEnd; ++i) {
            const uint16_t wa = uint16_t(256 - t.xw[i]), wb = uint16_t(t.xw[i]);
            t.taps[i] = Taps{{wa, wa, wa, wb, wb, wb, 0, 0}};
        }
    }
#endif
    tables_ = std::move(tables);
}

Composer::~Composer() = default;

void Composer::Rows(int32_t first, int32_t end, Part& part) const {
    first = std::max(first, 0);
    end = std::min(end, int32_t(ch_));
    if (first >= end) {
        return;
    }
    const size_t stride = size_t(cw_) * 3;
    if (bars_) {
        std::memset(canvas_ + size_t(first) * stride, 0,
                    stride * size_t(end - first));  // image rows are overwritten
    }
    const int32_t from = std::max(first, y0_), to = std::min(end, y1_);
    if (x0_ >= x1_ || from >= to) {
        return;
    }
    const uint32_t n = uint32_t(x1_ - x0_);
    if (!tables_) {
        const uint32_t bpp = BytesPerPixel(format_);
        for (int32_t y = from; y < to; ++y) {
            const uint8_t* src = frame_ + (uint64_t(y - area_.y) * fw_ + uint64_t(x0_ - area_.x)) * bpp;
            ConvertRowAt(level_, src, canvas_ + size_t(y) * stride + size_t(x0_) * 3, n, format_);
        }
        return;
    }
    const Tables& t = *tables_;
    Part::State& st = *part.state_;
    if (t.nearest) {
        for (int32_t y = from; y < to; ++y) {
            const uint8_t* src = st.rows.Row(NearestTap(y - area_.y, area_.h, fh_));
            uint8_t* dst = canvas_ + size_t(y) * stride + size_t(x0_) * 3;
            for (uint32_t i = 0; i < n; ++i) {
                std::memcpy(dst + 3 * i, src + t.sx[i], 3);
            }
        }
        return;
    }
    for (int32_t y = from; y < to; ++y) {
        uint32_t ya, yb, yw;
        BilinearTap(y - area_.y, area_.h, fh_, &ya, &yb, &yw);
        const uint8_t* r0 = st.rows.Row(ya) + t.c0;
        const uint8_t* r1 = st.rows.Row(yb) + t.c0;
        const uint16_t ka = uint16_t(256 - yw), kb = uint16_t(yw);
        uint16_t* v = st.blend.data();
        for (uint32_t j = 0; j < t.c1 - t.c0; ++j) {
            v[j] = uint16_t(r0[j] * ka + r1[j] * kb);
        }
        v -= t.c0;
        uint8_t* dst = canvas_ + size_t(y) * stride + size_t(x0_) * 3;
        uint32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (!t.taps.empty()) {
            i = BlendColumnsSsse3(v, t.xa.data(), t.taps.data(), t.simdEnd, dst);
        }
#endif
        for (; i < n; ++i) {
            const uint32_t wx = t.xw[i], a = t.xa[i], b = t.xb[i];
            for (uint32_t c = 0; c < 3; ++c) {
                dst[3 * i + c] = uint8_t((v[a + c] * (256 - wx) + v[b + c] * wx + 32768) >> 16);
            }
        }
    }
}

void Overlays::Reset(uint32_t w, uint32_t h, const Area& area) {
    w_ = int32_t(w);
    area_ = area;
    clipX0_ = std::max(0, area.x);
    clipY0_ = std::max(0, area.y);
    clipX1_ = int32_t(std::min<int64_t>(int64_t(area.x) + area.w, w) - 1);
    clipY1_ = int32_t(std::min<int64_t>(int64_t(area.y) + area.h, h) - 1);
    shapes_.clear();
    walks_.clear();
    rows_.clear();
}

bool Overlays::MakeInk(const float* color, Ink* ink) {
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

int32_t Overlays::MapX(float x) const {
    int32_t i = int32_t(std::floor(double(x) * area_.w + kSnap));
    if (x >= 0.0f && x <= 1.0f && i >= area_.w) {
        i = area_.w - 1;  // the right edge itself belongs to the last column
    }
    return area_.x + i;
}

int32_t Overlays::MapY(float y) const {
    int32_t i = int32_t(std::floor(double(y) * area_.h + kSnap));
    if (y >= 0.0f && y <= 1.0f && i >= area_.h) {
        i = area_.h - 1;
    }
    return area_.y + i;
}

namespace {

// One pixel and a run of n pixels in the ink; the callers have clipped them. Inks of alpha 0 are not
// recorded. The ink is read into locals first: the pixel stores could alias it.
inline void Put(uint8_t* p, const Ink& ink) {
    if (ink.a >= 256) {
        const uint8_t c0 = ink.c[0], c1 = ink.c[1], c2 = ink.c[2];
        p[0] = c0;
        p[1] = c1;
        p[2] = c2;
    } else {
        const uint32_t keep = ink.keep, a0 = ink.add[0], a1 = ink.add[1], a2 = ink.add[2];
        p[0] = uint8_t((p[0] * keep + a0) >> 8);
        p[1] = uint8_t((p[1] * keep + a1) >> 8);
        p[2] = uint8_t((p[2] * keep + a2) >> 8);
    }
}

inline void Fill(uint8_t* p, size_t n, const Ink& ink) {
    if (ink.a >= 256) {
        const uint8_t c0 = ink.c[0], c1 = ink.c[1], c2 = ink.c[2];
        for (size_t i = 0; i < n; ++i, p += 3) {
            p[0] = c0;
            p[1] = c1;
            p[2] = c2;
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

// Where one band is drawn: the clip's columns and the band's rows inside the clip.
struct Overlays::Pen {
    uint8_t* rgb;
    size_t stride;   // bytes per row
    int32_t x0, x1;  // inclusive
    int32_t lo, hi;  // inclusive; the band is empty when lo > hi

    uint8_t* At(int32_t x, int32_t y) const { return rgb + size_t(y) * stride + size_t(x) * 3; }
    void Span(int32_t y, int32_t a, int32_t b, const Ink& ink) const {
        if (y < lo || y > hi) {
            return;
        }
        a = std::max(a, x0);
        b = std::min(b, x1);
        if (a <= b) {
            Fill(At(a, y), size_t(b - a + 1), ink);
        }
    }
    void Plot(int32_t x, int32_t y, const Ink& ink) const {
        if (x >= x0 && x <= x1 && y >= lo && y <= hi) {
            Put(At(x, y), ink);
        }
    }
};

Overlays::Shape Overlays::NewShape(Kind kind, uint32_t lineWidth, const Ink& ink) {
    Shape s{};
    s.kind = kind;
    s.lineWidth = uint8_t(lineWidth);
    s.ink = ink;
    return s;
}

bool Overlays::Rect(const float* edge, const float* color, uint32_t lineWidth) {
    Ink ink;
    if (!edge || (lineWidth != 1 && lineWidth != 2) || !MakeInk(color, &ink)) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (!InRange(edge[i], kCoordMin, kCoordMax)) {
            return false;
        }
    }
    if (ink.a == 0) {
        return true;  // draws nothing
    }
    Shape s = NewShape(Kind::Rect, lineWidth, ink);
    s.x0 = MapX(edge[0]);
    s.x1 = MapX(edge[1]);
    s.y0 = MapY(edge[2]);
    s.y1 = MapY(edge[3]);
    if (s.x0 > s.x1) {
        std::swap(s.x0, s.x1);
    }
    if (s.y0 > s.y1) {
        std::swap(s.y0, s.y1);
    }
    shapes_.push_back(s);
    return true;
}

void Overlays::DrawRect(const Pen& pen, const Shape& s) const {
    const int32_t xa = s.x0, xb = s.x1, ya = s.y0, yb = s.y1, lw = s.lineWidth;
    const Ink& ink = s.ink;
    // Each row is one full span (top or bottom band) or the two side spans, so no pixel is blended twice.
    const int32_t yEnd = std::min(yb, pen.hi);
    int32_t y = std::max(ya, pen.lo);
    for (; y <= yEnd && y < ya + lw; ++y) {
        pen.Span(y, xa, xb, ink);
    }
    // The side rows: both runs clipped once, then drawn down the rows.
    const int32_t sideEnd = std::min(yEnd, yb - lw);
    if (y <= sideEnd) {
        const int32_t leftEnd = std::min(xa + lw - 1, xb);
        const int32_t l0 = std::max(xa, pen.x0), l1 = std::min(leftEnd, pen.x1);
        const int32_t r0 = std::max(std::max(xb - lw + 1, leftEnd + 1), pen.x0), r1 = std::min(xb, pen.x1);
        uint8_t* pl = l0 <= l1 ? pen.At(l0, y) : nullptr;
        uint8_t* pr = r0 <= r1 ? pen.At(r0, y) : nullptr;
        const size_t nl = pl ? size_t(l1 - l0 + 1) : 0, nr = pr ? size_t(r1 - r0 + 1) : 0;
        for (; y <= sideEnd; ++y) {
            if (pl) {
                Fill(pl, nl, ink);
                pl += pen.stride;
            }
            if (pr) {
                Fill(pr, nr, ink);
                pr += pen.stride;
            }
        }
    }
    y = std::max(y, std::max(ya, pen.lo));
    for (; y <= yEnd; ++y) {
        pen.Span(y, xa, xb, ink);
    }
}

bool Overlays::Ellipse(const float* center, float rx, float ry, const float* color, uint32_t lineWidth) {
    Ink ink;
    if (!center || (lineWidth != 1 && lineWidth != 2) || !MakeInk(color, &ink) ||
        !InRange(center[0], kCoordMin, kCoordMax) || !InRange(center[1], kCoordMin, kCoordMax) ||
        !InRange(rx, 0.0f, kRadiusMax) || !InRange(ry, 0.0f, kRadiusMax)) {
        return false;
    }
    if (ink.a == 0) {
        return true;
    }
    Shape s = NewShape(Kind::Ellipse, lineWidth, ink);
    s.x0 = MapX(center[0]);
    s.y0 = MapY(center[1]);
    // Pixel (x0 + dx, y0 + dy) is on the outline when it lies inside the ellipse with radii + 1/2 and not
    // strictly inside the one with radii - width + 1/2: the stroke grows inwards.
    s.a = double(rx) * area_.w + 0.5;
    s.b = double(ry) * area_.h + 0.5;
    shapes_.push_back(s);
    return true;
}

Overlays::Reach Overlays::EllipseRow(const Shape& s, int32_t d) {
    const double a = s.a, b = s.b;
    const double ai = a - s.lineWidth;
    const double bi = b - s.lineWidth;
    const double dy = double(d);
    const double q = 1.0 - dy * dy / (b * b);
    if (q < 0.0) {
        return Reach{-1, 0};
    }
    const int32_t outer = int32_t(std::floor(a * std::sqrt(q)));
    int32_t inner = 0;
    if (ai > 0.0 && bi > 0.0 && dy * dy < bi * bi) {
        inner = int32_t(std::ceil(ai * std::sqrt(1.0 - dy * dy / (bi * bi))));
        inner = std::min(inner, outer);  // a row never loses its outermost pixel
    }
    return Reach{outer, inner};
}

void Overlays::DrawEllipse(const Pen& pen, const Shape& s) const {
    const int32_t ci = s.x0, cj = s.y0;
    const int32_t reach = int32_t(std::floor(s.b));
    for (int32_t y = std::max(cj - reach, pen.lo); y <= std::min(cj + reach, pen.hi); ++y) {
        const int32_t d = std::abs(y - cj);
        const Reach r = s.walk == kNoTable ? EllipseRow(s, d) : rows_[s.walk + uint32_t(d)];
        if (r.outer < 0) {
            continue;
        }
        if (r.inner == 0) {
            pen.Span(y, ci - r.outer, ci + r.outer, s.ink);
        } else {
            pen.Span(y, ci - r.outer, ci - r.inner, s.ink);
            pen.Span(y, ci + r.inner, ci + r.outer, s.ink);
        }
    }
}

void Overlays::AddSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool skipFirst, bool skipLast,
                          uint32_t lineWidth, const Ink& ink) {
    Shape s = NewShape(Kind::Segment, lineWidth, ink);
    s.skipFirst = skipFirst;
    s.skipLast = skipLast;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    shapes_.push_back(s);
}

namespace {

// The line walk of a segment (Bresenham over all octants): the same steps wherever a walk is resumed.
struct Line {
    int32_t dx, dy, sx, sy, steps;
    bool xMajor;
    Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
        : dx(std::abs(x1 - x0)),
          dy(-std::abs(y1 - y0)),
          sx(x0 < x1 ? 1 : -1),
          sy(y0 < y1 ? 1 : -1),
          steps(std::max(dx, -dy)),
          xMajor(dx >= -dy) {}
    // Where the walk is after k steps, without walking. Along the major axis every step moves; the minor axis
    // has moved by its ideal offset rounded half up: floor((2 * minor * k + major) / (2 * major)), as the
    // error term decides (err = dx * (j + 1) + dy * (i + 1) after i steps in x and j in y).
    void At(int32_t x0, int32_t y0, int32_t k, int32_t* x, int32_t* y, int32_t* err) const {
        const int64_t a = dx, b = -int64_t(dy);
        int64_t i = k, j = k;
        if (xMajor) {
            j = a == 0 ? 0 : (2 * b * k + a) / (2 * a);
        } else {
            i = (2 * a * k + b) / (2 * b);  // b > a >= 0
        }
        *x = x0 + sx * int32_t(i);
        *y = y0 + sy * int32_t(j);
        *err = int32_t(a * (j + 1) - b * (i + 1));
    }
    // The first step at which the walk has moved rise rows along y (0 for rise <= 0).
    int32_t StepsToRise(int64_t rise) const {
        if (rise <= 0 || dy == 0) {
            return 0;
        }
        if (!xMajor) {
            return int32_t(rise);
        }
        // The least k with floor((2 * b * k + a) / (2 * a)) >= rise.
        const int64_t a = dx, b = -int64_t(dy);
        return int32_t((a * (2 * rise - 1) + 2 * b - 1) / (2 * b));
    }
    // One step without branches (which way a step goes follows no pattern the CPU could predict): the error
    // term moves, and the masks say whether x and y move (all ones) or not (zero).
    void Step(int32_t& err, int32_t* mx, int32_t* my) const {
        const int32_t e2 = 2 * err;
        *mx = -int32_t(e2 >= dy);
        *my = -int32_t(e2 <= dx);
        err += (dy & *mx) + (dx & *my);
    }
    void Step(int32_t& x, int32_t& y, int32_t& err) const {
        int32_t mx, my;
        Step(err, &mx, &my);
        x += sx & mx;
        y += sy & my;
    }
};

}  // namespace

void Overlays::DrawSegment(const Pen& pen, const Shape& s, Walk w) const {
    const Line line(s.x0, s.y0, s.x1, s.y1);
    const bool wide = s.lineWidth == 2;
    const Ink& ink = s.ink;
    if (w.k < 0) {
        return;
    }
    // Wholly inside the clip and the band (with the second pixel of a wide line on its +y or +x side): no
    // per-pixel checks.
    if (w.k == 0 && std::min(s.x0, s.x1) >= pen.x0 &&
        std::max(s.x0, s.x1) + (wide && !line.xMajor ? 1 : 0) <= pen.x1 && std::min(s.y0, s.y1) >= pen.lo &&
        std::max(s.y0, s.y1) + (wide && line.xMajor ? 1 : 0) <= pen.hi) {
        const ptrdiff_t stepX = 3 * line.sx, stepY = ptrdiff_t(pen.stride) * line.sy;
        const ptrdiff_t across = !wide ? 0 : line.xMajor ? ptrdiff_t(pen.stride) : 3;
        uint8_t* p = pen.At(s.x0, s.y0);
        int32_t err = line.dx + line.dy;
        for (int32_t k = 0; k <= line.steps; ++k) {
            if (!(k == 0 && s.skipFirst) && !(k == line.steps && s.skipLast)) {
                Put(p, ink);
                if (wide) {
                    Put(p + across, ink);
                }
            }
            int32_t mx, my;
            line.Step(err, &mx, &my);
            p += (stepX & ptrdiff_t(mx)) + (stepY & ptrdiff_t(my));
        }
        return;
    }
    // From the first step that may draw in the band to the first that cannot: every pixel of a step lies
    // within one row of it, and the rows only ever move one way.
    int32_t x = w.x, y = w.y, err = w.err;
    for (int32_t k = w.k; k <= line.steps && y >= pen.lo - 1 && y <= pen.hi + 1; ++k) {
        if (!(k == 0 && s.skipFirst) && !(k == line.steps && s.skipLast)) {
            pen.Plot(x, y, ink);
            if (wide) {
                // The second pixel goes across the line, towards +y (+x for steep lines), or back when that
                // side is outside the image, so a line along the last row or column keeps its width.
                if (line.xMajor) {
                    pen.Plot(x, y + 1 <= clipY1_ ? y + 1 : y - 1, ink);
                } else {
                    pen.Plot(x + 1 <= clipX1_ ? x + 1 : x - 1, y, ink);
                }
            }
        }
        line.Step(x, y, err);
    }
}

bool Overlays::Polyline(const float* const* points, uint32_t count, bool closed, const float* color,
                        uint32_t lineWidth) {
    Ink ink;
    if (!points || count < 2 || count > QZR_MAX_POINTS || (lineWidth != 1 && lineWidth != 2) ||
        !MakeInk(color, &ink)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const float* p = points[i];
        if (!p || !InRange(p[0], kCoordMin, kCoordMax) || !InRange(p[1], kCoordMin, kCoordMax)) {
            return false;
        }
    }
    if (ink.a == 0) {
        return true;
    }
    // All or nothing: the polyline's segments are recorded only if all of them can be.
    shapes_.reserve(shapes_.size() + count);
    // A joint belongs to the segment before it, so translucent lines are not darker at their corners.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        AddSegment(MapX(points[i][0]), MapY(points[i][1]), MapX(points[i + 1][0]), MapY(points[i + 1][1]),
                   i > 0, false, lineWidth, ink);
    }
    if (closed && count > 2) {
        AddSegment(MapX(points[count - 1][0]), MapY(points[count - 1][1]), MapX(points[0][0]),
                   MapY(points[0][1]), true, true, lineWidth, ink);
    }
    return true;
}

bool Overlays::RowsOf(const Shape& s, int32_t* lo, int32_t* hi) const {
    switch (s.kind) {
        case Kind::Rect:
            *lo = s.y0;
            *hi = s.y1;
            break;
        case Kind::Ellipse: {
            const int32_t reach = int32_t(std::floor(s.b));
            *lo = s.y0 - reach;
            *hi = s.y0 + reach;
            break;
        }
        case Kind::Segment:
            *lo = std::min(s.y0, s.y1) - 1;  // the second pixel of a wide line may lie a row off
            *hi = std::max(s.y0, s.y1) + 1;
            break;
    }
    *lo = std::max(*lo, clipY0_);
    *hi = std::min(*hi, clipY1_);
    return *lo <= *hi && clipX0_ <= clipX1_;
}

size_t Overlays::LineEntries(uint32_t bandShift) const {
    size_t n = 0;
    int32_t lo = 0, hi = -1;
    for (const Shape& s : shapes_) {
        if (s.kind == Kind::Segment && RowsOf(s, &lo, &hi)) {
            n += size_t((hi >> bandShift) - (lo >> bandShift)) + 1;
        }
    }
    return n;
}

void Overlays::Prepare(uint32_t bandShift) {
    shift_ = bandShift;
    walks_.clear();
    rows_.clear();
    for (Shape& s : shapes_) {
        int32_t lo = 0, hi = -1;
        if (!RowsOf(s, &lo, &hi)) {
            s.bandLo = 0;
            s.bandHi = -1;
            continue;
        }
        s.bandLo = lo >> shift_;
        s.bandHi = hi >> shift_;
        if (s.kind == Kind::Ellipse) {
            // Rows dy above and below the centre reach equally far: each distance is worked out once, unless
            // the ellipses' tables grow past a bound (thousands of tall ellipses), when rows are worked out
            // as drawn.
            const size_t far = size_t(std::max(std::abs(lo - s.y0), std::abs(hi - s.y0)));
            if (rows_.size() + far + 1 > kMaxEllipseRows) {
                s.walk = kNoTable;
                continue;
            }
            s.walk = uint32_t(rows_.size());
            for (size_t d = 0; d <= far; ++d) {
                rows_.push_back(EllipseRow(s, int32_t(d)));
            }
            continue;
        }
        if (s.kind != Kind::Segment) {
            continue;
        }
        // For each band, the first step with a pixel row in it. The rows of a step are y - 1 to y + 1 and
        // move one way: the band is entered when the row ahead of the walk reaches its first row (its last,
        // upwards).
        s.walk = uint32_t(walks_.size());
        walks_.resize(walks_.size() + size_t(s.bandHi - s.bandLo + 1), Walk{-1, 0, 0, 0});
        const Line line(s.x0, s.y0, s.x1, s.y1);
        for (int32_t b = s.bandLo; b <= s.bandHi; ++b) {
            // How far the walk must have moved along y.
            const int64_t rise = line.sy > 0 ? int64_t(std::max(b << shift_, lo)) - 1 - s.y0
                                             : int64_t(s.y0) - 1 - std::min(((b + 1) << shift_) - 1, hi);
            const int32_t k = line.StepsToRise(rise);
            Walk& e = walks_[s.walk + uint32_t(b - s.bandLo)];
            e.k = k;
            line.At(s.x0, s.y0, k, &e.x, &e.y, &e.err);
        }
    }
}

void Overlays::DrawBand(uint8_t* rgb, int32_t band) const {
    const int32_t top = band << shift_;
    const int32_t bottom = top + (int32_t(1) << shift_) - 1;
    const Pen pen{rgb, size_t(w_) * 3, clipX0_, clipX1_, std::max(top, clipY0_), std::min(bottom, clipY1_)};
    if (pen.lo > pen.hi || pen.x0 > pen.x1) {
        return;
    }
    for (const Shape& s : shapes_) {
        if (band < s.bandLo || band > s.bandHi) {
            continue;
        }
        switch (s.kind) {
            case Kind::Rect:
                DrawRect(pen, s);
                break;
            case Kind::Ellipse:
                DrawEllipse(pen, s);
                break;
            case Kind::Segment:
                DrawSegment(pen, s, walks_[s.walk + uint32_t(band - s.bandLo)]);
                break;
        }
    }
}

bool ComposeWithOverlays(Composer& composer, Overlays& overlays, uint8_t* canvas, uint32_t bandShift) {
    const int64_t ch = composer.Height();
    const int64_t rows = int64_t(1) << bandShift;
    const int64_t bands = (ch + rows - 1) / rows;
    // Thousands of long lines on a canvas of many bands would keep more band entries than the canvas is
    // worth: those overlays are drawn in one band after the whole frame.
    constexpr size_t kMaxLineEntries = size_t{1} << 20;
    const bool drawing = !overlays.Empty();
    const bool afterwards = drawing && overlays.LineEntries(bandShift) > kMaxLineEntries;
    std::atomic<bool> failed{false};
    try {
        if (drawing) {
            overlays.Prepare(afterwards ? kOneBand : bandShift);
        }
        // Runs of four bands: enough of them to keep every worker busy to the end, few enough that taking one
        // costs nothing next to composing it.
        const long runs = qzpar::BandsFor(long((bands + 3) / 4), long(int64_t(composer.Width()) * ch));
        auto run = [&](long r, long) {
            try {
                Composer::Part part(composer);
                const int64_t end = (int64_t(r) + 1) * bands / runs;
                for (int64_t b = int64_t(r) * bands / runs; b < end; ++b) {
                    composer.Rows(int32_t(b * rows), int32_t(std::min(b * rows + rows, ch)), part);
                    if (drawing && !afterwards) {
                        overlays.DrawBand(canvas, int32_t(b));
                    }
                }
            } catch (...) {  // a worker's bands: nothing may leave the pool's threads
                failed.store(true);
            }
        };
        qzpar::RunBands(runs, run);
        if (afterwards && !failed.load()) {
            overlays.DrawBand(canvas, 0);
        }
    } catch (...) {
        return false;
    }
    return !failed.load();
}

uint32_t BandShift(uint32_t cw) {
    // A band of the canvas and the frame rows it samples fit in a core's second-level cache with room to
    // spare.
    constexpr size_t kBandBytes = size_t{64} << 10;
    const size_t row = std::max<size_t>(size_t(cw) * 3, 1);
    uint32_t shift = 0;
    while (shift < 15 && (row << (shift + 1)) <= kBandBytes) {
        ++shift;
    }
    return shift;
}

uint32_t DisplayBandShift(uint32_t cw, uint32_t ch) {
    return qzpar::BandsFor(2, long(int64_t(cw) * ch)) > 1 ? BandShift(cw) : kOneBand;
}

}  // namespace qzr

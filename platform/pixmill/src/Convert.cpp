/*
 * Converts images between pixel types, choosing the path by the kind of the source. Identical
 * types are copied; grey is reduced to 8 bits and spread over the channels; YUV and colour go
 * straight to the destination layout; Bayer is demosaiced to BGR, optionally corrected, then
 * reordered. Convert makes its parameter and size checks before it writes, and the helpers rely on
 * that. Temporary buffers exist only where a step needs 8-bit input or BGR output that the
 * caller's memory does not provide. UnpackTo16 is a separate route that keeps the full sample
 * precision.
 */
#include "Convert.h"

#include <cstring>
#include <memory>
#include <new>

#include "Demosaic.h"
#include "Kernels.h"
#include "Pixmill.h"

namespace px {
namespace {

// A plain cast would wrap instead of saturating: 260 would become 4.
inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// The weights add up to 256, so the shift divides exactly and grey stays unchanged: white gives
// (65280 + 128) >> 8 = 255. The 128 rounds to nearest.
inline uint8_t Luma(int r, int g, int b) { return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8); }
// Assembled from bytes, so p needs no alignment and the host order does not matter.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Byte offsets of the channels of an 8-bit interleaved layout; a < 0: no alpha; mono: one grey sample.
struct Layout {
    int stride;
    int r, g, b, a;
    bool mono;
};

// Fills *l and returns true for the types listed; for others *l is untouched. RGB16 is usable as a
// source only, and Convert refuses it as a destination.
bool LayoutOf(int32_t media, Layout* l) {
    switch (media) {
        case QZ_PX_MONO8: *l = {1, 0, 0, 0, -1, true}; return true;
        case QZ_PX_RGB8: *l = {3, 0, 1, 2, -1, false}; return true;
        case QZ_PX_BGR8: *l = {3, 2, 1, 0, -1, false}; return true;
        case QZ_PX_RGBA8: *l = {4, 0, 1, 2, 3, false}; return true;
        case QZ_PX_BGRA8: *l = {4, 2, 1, 0, 3, false}; return true;
        case QZ_PX_RGB16: *l = {6, 1, 3, 5, -1, false}; return true;  // high bytes of the LE samples
        default: return false;
    }
}

// Interleaved 8-bit colour to any destination layout.
void ColorToLayout(const uint8_t* s, const Layout& sl, uint64_t n, uint8_t* d, const Layout& dl) {
    if (dl.mono) {
        for (uint64_t i = 0; i < n; ++i, s += sl.stride) d[i] = Luma(s[sl.r], s[sl.g], s[sl.b]);
        return;
    }
    // Both three-byte layouts keep green in the middle, so only the outer two offsets vary.
    if (sl.stride == 3 && dl.stride == 3) {  // the common RGB <-> BGR swap
        for (uint64_t i = 0; i < n; ++i, s += 3, d += 3) {
            const uint8_t r = s[sl.r], g = s[1], b = s[sl.b];
            d[dl.r] = r, d[1] = g, d[dl.b] = b;
        }
        return;
    }
    for (uint64_t i = 0; i < n; ++i, s += sl.stride, d += dl.stride) {
        const uint8_t r = s[sl.r], g = s[sl.g], b = s[sl.b];
        d[dl.r] = r, d[dl.g] = g, d[dl.b] = b;
        // Alpha is carried over when the source has it; otherwise the pixel becomes opaque.
        if (dl.a >= 0) d[dl.a] = sl.a >= 0 ? s[sl.a] : 255;
    }
}

void GreyToLayout(const uint8_t* s, uint64_t n, uint8_t* d, const Layout& dl) {
    if (dl.mono) {
        std::memcpy(d, s, n);
        return;
    }
    for (uint64_t i = 0; i < n; ++i, d += dl.stride) {
        // In the 8-bit colour layouts the three colours fill bytes 0 to 2 in some order, and with
        // equal values the order does not matter.
        d[0] = d[1] = d[2] = s[i];
        if (dl.a >= 0) d[dl.a] = 255;
    }
}

}  // namespace

// Truncates to the top 8 bits without rounding. The vector kernel handles as many samples as it
// can and returns that count; the scalar loop continues from there with the same result. out must
// hold n bytes.
void To8At(qzsimd::Level level, const Image& src, uint64_t n, uint8_t* out) {
    const Kernels& kern = KernelsFor(level);
    const PixelInfo& t = *src.type;
    const uint8_t* s = src.data;
    if (t.storage == 8) {
        std::memcpy(out, s, n);
    } else if (t.storage == 16) {
        // For 12-bit samples the shift is 4 and the mask 0xFFF, so 0xABC becomes 0xAB. The mask
        // drops stray bits above the sample, which would otherwise spill into the result.
        const int shift = t.bits - 8;
        const unsigned mask = (1u << t.bits) - 1;
        for (uint64_t i = kern.wordsTo8(s, n, mask, shift, out); i < n; ++i)
            out[i] = static_cast<uint8_t>((Le16(s + 2 * i) & mask) >> shift);
    } else {  // packed: the first and third byte of each triple hold the high bits of the two pixels
        const uint64_t pairs = n / 2;
        // The kernel counts pixels, and halving turns that into the index of the next triple.
        for (uint64_t i = kern.packed12To8(s, n, out) / 2; i < pairs; ++i) {
            out[2 * i] = s[3 * i];
            out[2 * i + 1] = s[3 * i + 2];
        }
        // An odd last pixel has its high bits in the first byte of an unfinished triple: with n =
        // 5 that is s[6].
        if (n & 1) out[n - 1] = s[3 * pairs];
    }
}

namespace {

// 8 significant bits of each sample of a mono or Bayer source (n samples).
void To8(const Image& src, uint64_t n, uint8_t* out) { To8At(qzsimd::Detected(), src, n, out); }

// Every four bytes hold two luma samples and one U, V pair that both pixels share. Pairs run
// through the whole image rather than restarting per row, so with an odd width one pair spans a
// row end.
void YuvToLayout(const Image& src, uint64_t n, uint8_t* d, const Layout& dl) {
    const bool uyvy = src.type->media == QZ_PX_YUV422_8_UYVY;
    const int oy0 = uyvy ? 1 : 0, oy1 = uyvy ? 3 : 2, ou = uyvy ? 0 : 1, ov = uyvy ? 2 : 3;
    const uint8_t* s = src.data;
    for (uint64_t i = 0; i < n; i += 2, s += 4) {
        // With an odd count the last pixel has only two bytes, its luma and U in either byte
        // order. Its V is taken as neutral instead of being read past the data.
        const bool pair = i + 1 < n;
        const int y0 = s[oy0], y1 = pair ? s[oy1] : 0, u = s[ou] - 128, v = pair ? s[ov] - 128 : 0;
        if (dl.mono) {
            d[i] = static_cast<uint8_t>(y0);
            if (pair) d[i + 1] = static_cast<uint8_t>(y1);
            continue;
        }
        // BT.601 full range, 8 fractional bits.
        const int dr = (359 * v + 128) >> 8, dg = (88 * u + 183 * v + 128) >> 8, db = (454 * u + 128) >> 8;
        // The colour terms are shared by both pixels. With v = 100, dr is (35900 + 128) >> 8 =
        // 140, so a luma of 200 gives 340 and is clamped to 255.
        uint8_t* o = d + i * dl.stride;
        o[dl.r] = Clamp8(y0 + dr), o[dl.g] = Clamp8(y0 - dg), o[dl.b] = Clamp8(y0 + db);
        if (dl.a >= 0) o[dl.a] = 255;
        if (pair) {
            o += dl.stride;
            o[dl.r] = Clamp8(y1 + dr), o[dl.g] = Clamp8(y1 - dg), o[dl.b] = Clamp8(y1 + db);
            if (dl.a >= 0) o[dl.a] = 255;
        }
    }
}

// Corrects BGR pixels in place, matrix first and gamma second, so the table sees the corrected
// colours. Either step can be off. The scale must not be zero when the matrix is on.
void ApplyCcmGamma(uint8_t* bgr, uint64_t n, const BayerSettings& s) {
    if (s.ccm) {
        // Matrix entries are multiples of 1 / scale: with scale 1024, an entry of 1536 means 1.5
        // and turns 100 into 150. 64-bit sums keep large entries from overflowing.
        const int64_t scale = s.scale;
        const int32_t* m = s.matrix;
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t* p = bgr + 3 * i;
            // The matrix works in R, G, B order while the pixel is stored B, G, R. All three
            // values are read before one is overwritten.
            const int64_t r = p[2], g = p[1], b = p[0];
            const int64_t nr = (m[0] * r + m[1] * g + m[2] * b) / scale;
            const int64_t ng = (m[3] * r + m[4] * g + m[5] * b) / scale;
            const int64_t nb = (m[6] * r + m[7] * g + m[8] * b) / scale;
            p[2] = static_cast<uint8_t>(nr < 0 ? 0 : nr > 255 ? 255 : nr);
            p[1] = static_cast<uint8_t>(ng < 0 ? 0 : ng > 255 ? 255 : ng);
            p[0] = static_cast<uint8_t>(nb < 0 ? 0 : nb > 255 ? 255 : nb);
        }
    }
    if (s.gamma) {
        for (uint64_t i = 0; i < 3 * n; ++i) bgr[i] = s.lut[bgr[i]];
    }
}

// Runs the mosaic through Demosaic, the optional corrections and the final reordering. The 8-bit
// mosaic and the BGR image use the caller's memory where the types already fit. An allocation
// failure in a later step can leave dst partly written.
uint32_t ConvertBayer(const Image& src, uint64_t n, const PixelInfo* dstType, const Layout& dl, uint8_t* dst,
                      uint32_t method, const BayerSettings* bayer) {
    std::unique_ptr<uint8_t[]> mosaicMem;
    const uint8_t* mosaic = src.data;
    if (src.type->storage != 8) {
        mosaicMem.reset(new (std::nothrow) uint8_t[n]);
        if (!mosaicMem) return QZ_PX_E_NO_MEMORY;
        To8(src, n, mosaicMem.get());
        mosaic = mosaicMem.get();
    }
    std::unique_ptr<uint8_t[]> bgrMem;
    uint8_t* bgr = dst;
    if (dstType->media != QZ_PX_BGR8) {
        bgrMem.reset(new (std::nothrow) uint8_t[3 * n]);
        if (!bgrMem) return QZ_PX_E_NO_MEMORY;
        bgr = bgrMem.get();
    }
    const uint32_t w = src.width, h = src.height;
    // Both strides are exact row lengths, since neither image has row padding. False means that
    // scratch memory could not be allocated.
    if (!Demosaic(mosaic, w, w, h, src.type->cfa, static_cast<int>(method), bgr, 3 * static_cast<size_t>(w)))
        return QZ_PX_E_NO_MEMORY;
    if (bayer) {
        // The false colour filter works on the demosaiced colours, before the matrix and gamma
        // change them.
        if (bayer->filter && !SuppressFalseColour(bgr, w, h)) return QZ_PX_E_NO_MEMORY;
        ApplyCcmGamma(bgr, n, *bayer);
    }
    // True only when the BGR image was built in temporary memory and still has to be brought into
    // the destination layout.
    if (bgr != dst) {
        Layout sl;
        LayoutOf(QZ_PX_BGR8, &sl);
        ColorToLayout(bgr, sl, n, dst, dl);
    }
    return QZ_PX_OK;
}

}  // namespace

// Demosaic treats every number other than 0 and 2 as edge-aware, so unknown methods have to be
// stopped by this test.
bool IsSupportedMethod(uint32_t method) {
    return method == QZ_PX_METHOD_NEAREST || method == QZ_PX_METHOD_BILINEAR || method == QZ_PX_METHOD_EDGE_AWARE;
}

// The type is tested first because the length calculation dereferences it.
uint32_t CheckSource(const Image& src) {
    if (!src.type) return QZ_PX_E_PIXEL_TYPE;
    if (src.width == 0 || src.height == 0 || !src.data) return QZ_PX_E_PARAM;
    if (src.length < ImageBytes(*src.type, src.width, src.height)) return QZ_PX_E_DATA_LEN;
    return QZ_PX_OK;
}

// Moves each sample to the top of its 16-bit word and leaves the low bits zero: 12-bit 0xABC
// becomes 0xABC0. out must have room for one word per sample, three per pixel for colour.
void UnpackTo16(const Image& src, uint16_t* out) {
    const PixelInfo& t = *src.type;
    const uint64_t n = static_cast<uint64_t>(src.width) * src.height * (t.kind == Kind::Color ? 3 : 1);
    const uint8_t* s = src.data;
    const int shift = 16 - t.bits;
    if (t.storage == 12) {
        // The outer bytes hold the high bits of the two pixels and the middle byte their low bits,
        // the first pixel's at the bottom. As 12-bit data, AB 21 CD unpacks to 0xAB1 and 0xCD2; as
        // 10-bit data, to 0x2AD and 0x336.
        const bool ten = t.bits == 10;
        const uint64_t pairs = n / 2;
        for (uint64_t i = 0; i < pairs; ++i) {
            const uint8_t* b = s + 3 * i;
            const unsigned p0 = ten ? (b[0] << 2 | (b[1] & 3)) : (b[0] << 4 | (b[1] & 0xF));
            const unsigned p1 = ten ? (b[2] << 2 | ((b[1] >> 4) & 3)) : (b[2] << 4 | (b[1] >> 4));
            out[2 * i] = static_cast<uint16_t>(p0 << shift);
            out[2 * i + 1] = static_cast<uint16_t>(p1 << shift);
        }
        // The odd last pixel needs only two bytes, so a third is not read.
        if (n & 1) {
            const uint8_t* b = s + 3 * pairs;
            const unsigned p0 = ten ? (b[0] << 2 | (b[1] & 3)) : (b[0] << 4 | (b[1] & 0xF));
            out[n - 1] = static_cast<uint16_t>(p0 << shift);
        }
        return;
    }
    if (t.storage == 8) {
        for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(s[i] << 8);
        return;
    }
    const unsigned mask = (1u << t.bits) - 1;
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>((Le16(s + 2 * i) & mask) << shift);
}

uint32_t Convert(const Image& src, const PixelInfo* dstType, uint8_t* dst, uint64_t dstSize, uint32_t method,
                 const BayerSettings* bayer, uint64_t* written) {
    *written = 0;
    uint32_t r = CheckSource(src);
    if (r != QZ_PX_OK) return r;
    if (!dstType) return QZ_PX_E_PIXEL_TYPE;
    if (!dst) return QZ_PX_E_PARAM;
    const uint64_t n = static_cast<uint64_t>(src.width) * src.height;
    const uint64_t need = ImageBytes(*dstType, src.width, src.height);
    // Results of 4 GiB or more are refused.
    if (need > 0xFFFFFFFFull) return QZ_PX_E_SUPPORT;

    Layout dl{};
    // Types are compared by the address of their table entry. An identical type needs no layout,
    // so even types that cannot be a conversion target can be copied.
    const bool identity = dstType == src.type;
    if (!identity && !LayoutOf(dstType->media, &dl)) return QZ_PX_E_PIXEL_TYPE;
    if (!identity && dstType->media == QZ_PX_RGB16) return QZ_PX_E_PIXEL_TYPE;  // 8-bit destinations only
    const bool bayerSrc = src.type->kind == Kind::Bayer || src.type->kind == Kind::BayerPacked;
    if (!identity && bayerSrc && !IsSupportedMethod(method)) return QZ_PX_E_SUPPORT;
    // The last check, so an unsupported request is reported as such even when the buffer is also
    // too small.
    if (dstSize < need) return QZ_PX_E_BUFFER_SMALL;

    if (identity) {  // the one conversion allowed in place or into memory overlapping its source
        std::memmove(dst, src.data, need);
        *written = need;
        return QZ_PX_OK;
    }
    switch (src.type->kind) {
        case Kind::Mono:
        case Kind::MonoPacked:
            if (dl.mono) {
                To8(src, n, dst);
            } else {
                // Samples wider than 8 bits are reduced into a temporary buffer first; an 8-bit
                // source is read directly.
                std::unique_ptr<uint8_t[]> grey;
                const uint8_t* g = src.data;
                if (src.type->storage != 8) {
                    grey.reset(new (std::nothrow) uint8_t[n]);
                    if (!grey) return QZ_PX_E_NO_MEMORY;
                    To8(src, n, grey.get());
                    g = grey.get();
                }
                GreyToLayout(g, n, dst, dl);
            }
            break;
        case Kind::Bayer:
        case Kind::BayerPacked:
            r = ConvertBayer(src, n, dstType, dl, dst, method, bayer);
            if (r != QZ_PX_OK) return r;
            break;
        case Kind::Yuv:
            YuvToLayout(src, n, dst, dl);
            break;
        case Kind::Color: {
            Layout sl;
            // The result is not tested, so every type of kind Color must have an entry in
            // LayoutOf.
            LayoutOf(src.type->media, &sl);
            ColorToLayout(src.data, sl, n, dst, dl);
            break;
        }
    }
    *written = need;
    return QZ_PX_OK;
}

}  // namespace px

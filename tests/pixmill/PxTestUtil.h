// Helpers of the media library tests: a handle fixture, synthetic images, mosaics, and a BMP reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Pixmill.h"

namespace pxtest {

using Bytes = std::vector<uint8_t>;

class PixmillTest : public ::testing::Test {
protected:
    void SetUp() override {
        h_ = QZ_PX_CreateHandle();
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override {
        if (h_) QZ_PX_DestroyHandle(h_);
    }
    QZ_PX_HANDLE h_ = nullptr;
};

struct Rgb {
    uint8_t r, g, b;
};

// Colour index of a mosaic sample for the colour at (0,0): 0 R, 1 G, 2 B.
enum class Pattern { RG, GR, GB, BG };
inline int MosaicColor(Pattern p, uint32_t x, uint32_t y) {
    static const int t[4][2][2] = {{{0, 1}, {1, 2}}, {{1, 0}, {2, 1}}, {{1, 2}, {0, 1}}, {{2, 1}, {1, 0}}};
    return t[static_cast<int>(p)][y & 1][x & 1];
}

// Samples a full-colour scene (function of x, y) through a Bayer filter into 8-bit samples.
template <typename Scene>
Bytes Mosaic8(Pattern p, uint32_t w, uint32_t h, Scene scene) {
    Bytes m(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = scene(x, y);
            const int k = MosaicColor(p, x, y);
            m[static_cast<size_t>(y) * w + x] = k == 0 ? c.r : (k == 1 ? c.g : c.b);
        }
    return m;
}

// 8-bit samples widened to a little-endian u16 layout of `bits` significant bits (low bits filled with lo).
inline Bytes Widen16(const Bytes& s8, int bits, unsigned lo = 0) {
    Bytes out(s8.size() * 2);
    for (size_t i = 0; i < s8.size(); ++i) {
        const unsigned v = (static_cast<unsigned>(s8[i]) << (bits - 8)) | (lo & ((1u << (bits - 8)) - 1));
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

// GigE Vision packing of samples v (bits 10 or 12): two pixels in three bytes over the whole image.
inline Bytes Pack(const std::vector<uint16_t>& v, int bits) {
    Bytes out((v.size() * 3 + 1) / 2);
    for (size_t i = 0; i < v.size(); i += 2) {
        const unsigned p0 = v[i], p1 = i + 1 < v.size() ? v[i + 1] : 0;
        uint8_t* b = &out[i / 2 * 3];
        if (bits == 12) {
            b[0] = static_cast<uint8_t>(p0 >> 4);
            b[1] = static_cast<uint8_t>((p0 & 0xF) | (p1 & 0xF) << 4);
            if (i + 1 < v.size()) b[2] = static_cast<uint8_t>(p1 >> 4);
        } else {
            b[0] = static_cast<uint8_t>(p0 >> 2);
            b[1] = static_cast<uint8_t>((p0 & 3) | (p1 & 3) << 4);
            if (i + 1 < v.size()) b[2] = static_cast<uint8_t>(p1 >> 2);
        }
    }
    return out;
}

// Where byte i of a BGR8 or RGB8 image of width w lies, for failure messages.
inline std::string Where(uint32_t w, size_t i) {
    return "pixel (" + std::to_string(i / 3 % w) + ", " + std::to_string(i / 3 / w) + ") channel " +
           std::to_string(i % 3);
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// A smooth colour test picture (gradients, compressible, JPEG-friendly).
inline Bytes SmoothRgb(uint32_t w, uint32_t h) {
    Bytes b(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<uint8_t>(128 + (x + y) % 64);
        }
    return b;
}

struct Converted {
    uint32_t result;
    Bytes data;
    QZ_PX_CONVERT_PARAM rec;
};

// The conversion record of in (src, w x ht) into out (dst).
inline QZ_PX_CONVERT_PARAM ConvertRecord(int32_t src, const Bytes& in, uint32_t w, uint32_t ht, int32_t dst,
                                         uint8_t* out, size_t outSize, uint32_t method = QZ_PX_METHOD_BILINEAR) {
    QZ_PX_CONVERT_PARAM r;
    std::memset(&r, 0, sizeof(r));
    r.nWidth = w;
    r.nHeight = ht;
    r.enSrcPixelType = src;
    r.pSrcData = const_cast<uint8_t*>(in.data());
    r.nSrcDataLen = static_cast<uint32_t>(in.size());
    r.enDstPixelType = dst;
    r.pDstBuffer = out;
    r.nDstBufferSize = static_cast<uint32_t>(outSize);
    r.nMethodValue = method;
    return r;
}

inline Converted Convert(QZ_PX_HANDLE h, int32_t src, const Bytes& in, uint32_t w, uint32_t ht, int32_t dst,
                         size_t dstSize, uint32_t method = QZ_PX_METHOD_BILINEAR) {
    Converted c;
    c.data.assign(dstSize ? dstSize : 1, 0xEE);
    c.rec = ConvertRecord(src, in, w, ht, dst, c.data.data(), dstSize, method);
    c.result = QZ_PX_ConvertPixelTypeEx(h, &c.rec);
    return c;
}

// Minimal reader of the BMP files the library writes: 8-bit paletted or 24-bit, bottom-up or top-down.
struct BmpImage {
    uint32_t width = 0, height = 0;
    int bits = 0;
    std::vector<uint8_t> palette;  // 256 x BGRA for 8-bit
    Bytes pixels;                  // top-down, tight: 1 byte (index) or 3 bytes (BGR) per pixel
};

inline bool ReadBmp(const uint8_t* p, size_t n, BmpImage* out, std::string* why) {
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(p[o] | p[o + 1] << 8); };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (n < 54 || p[0] != 'B' || p[1] != 'M') return *why = "not a BMP", false;
    if (u32(2) != n) return *why = "file size field " + std::to_string(u32(2)) + " != " + std::to_string(n), false;
    const uint32_t off = u32(10);
    if (u32(14) != 40) return *why = "info header size", false;
    const int32_t w = static_cast<int32_t>(u32(18)), hs = static_cast<int32_t>(u32(22));
    const int bits = static_cast<int>(u16(28));
    if (u16(26) != 1 || u32(30) != 0 || (bits != 8 && bits != 24) || w <= 0 || hs == 0)
        return *why = "unsupported header", false;
    const uint32_t h = static_cast<uint32_t>(hs < 0 ? -hs : hs);
    const size_t rowIn = static_cast<size_t>(w) * bits / 8, row = (rowIn + 3) & ~size_t(3);
    if (bits == 8) {
        if (off < 54 + 1024) return *why = "palette missing", false;
        out->palette.assign(p + 54, p + 54 + 1024);
    }
    if (off + row * h > n) return *why = "pixel data truncated", false;
    out->width = static_cast<uint32_t>(w);
    out->height = h;
    out->bits = bits;
    out->pixels.resize(rowIn * h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t src = hs > 0 ? h - 1 - y : y;
        std::memcpy(&out->pixels[rowIn * y], p + off + row * src, rowIn);
    }
    return true;
}

}  // namespace pxtest

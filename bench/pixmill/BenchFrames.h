// Synthetic camera-like frames shared by the media library benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace pxbench {

struct Size {
    uint32_t w, h;
};
constexpr Size kSizes[] = {{1920, 1080}, {4096, 3000}};

// Smooth shading with a little sensor noise: neither trivially compressible nor pure noise.
inline std::vector<uint8_t> Scene(uint32_t w, uint32_t h, int channels, int noiseBits = 3) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * channels);
    uint32_t seed = 12345;
    size_t i = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int base = static_cast<int>((x * (c + 1) * 255 / w + y * 255 / h) / 2);
                const int noise = noiseBits ? static_cast<int>(seed >> (32 - noiseBits)) - (1 << (noiseBits - 1)) : 0;
                const int s = base + noise;
                v[i++] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
            }
    return v;
}

// A colour scene with detail up to the sampling limit (rings, hard-edged blocks, ramps) as ground truth for demosaic quality.
inline std::vector<uint8_t> DetailScene(uint32_t w, uint32_t h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double ring = 0.5 + 0.5 * std::cos((dx * dx + dy * dy) / (8.0 * w));  // below Nyquist
            const bool block = ((x / 37) + (y / 23)) & 1;
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(40 + 180 * ring);
            p[1] = static_cast<uint8_t>(block ? 200 - 100 * ring : 60 + 100 * ring);
            p[2] = static_cast<uint8_t>(block ? 230 : 30 + (x * 200) / w);
        }
    return v;
}

// A grey zone plate as in the demosaic tests, its rings up to half the sampling rate at the corners.
inline std::vector<uint8_t> ZoneScene(uint32_t w, uint32_t h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    const double r2max = (w * w + h * h) / 4.0, k = 3.14159265358979 / (4.0 * std::sqrt(r2max));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const uint8_t g = static_cast<uint8_t>(127.5 + 127.5 * std::cos((dx * dx + dy * dy) * k));
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = p[1] = p[2] = g;
        }
    return v;
}

// The BayerBG8 mosaic of a BGR8 scene: B at (0,0), G at (1,0) and (0,1), R at (1,1).
inline std::vector<uint8_t> MosaicBG(const std::vector<uint8_t>& bgr, uint32_t w, uint32_t h) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            m[static_cast<size_t>(y) * w + x] = bgr[(static_cast<size_t>(y) * w + x) * 3 + c];
        }
    return m;
}

// PSNR in dB of a BGR8 result against the truth, leaving out a border where methods treat edges differently.
inline double Psnr(const uint8_t* a, const std::vector<uint8_t>& truth, uint32_t w, uint32_t h, uint32_t border = 4) {
    double se = 0;
    size_t n = 0;
    for (uint32_t y = border; y + border < h; ++y)
        for (uint32_t x = border; x + border < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
                const double d = double(a[i]) - truth[i];
                se += d * d;
                ++n;
            }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace pxbench

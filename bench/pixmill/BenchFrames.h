// Synthetic camera-like frames shared by the media library benchmarks.
#pragma once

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

}  // namespace pxbench

// Pixel types known to the media library: media value, PFNC code and storage layout.
#pragma once

#include <cstdint>

namespace px {

enum class Kind : uint8_t { Mono, MonoPacked, Bayer, BayerPacked, Yuv, Color };

// Colour at (0,0) of a Bayer mosaic; the 2x2 cell repeats over the image.
enum class Cfa : uint8_t { None, RG, GR, GB, BG };

struct PixelInfo {
    int32_t media;      // QZ_PX_PIXEL_TYPE
    uint32_t pfnc;      // GenICam pixel-format code
    Kind kind;
    uint8_t bits;       // significant bits per sample: 8, 10, 12, 16
    uint8_t storage;    // stored bits per pixel: 8, 12, 16, 24, 32, 48
    Cfa cfa;
    bool jtCapable;     // may be carried in a JT frame
    const char* name;
};

const PixelInfo* FindByMedia(int32_t media);
const PixelInfo* FindByPfnc(uint32_t pfnc);
// All rows, for tests and enumeration.
const PixelInfo* AllPixelTypes(int* count);

// Bytes of a w x h image of the type without row padding: ceil(w*h*storage/8). w*h*storage can pass 2^64 for
// 32-bit sizes (and would wrap to a small number), so it is taken in 128 bits and saturates.
inline uint64_t ImageBytes(const PixelInfo& p, uint64_t w, uint64_t h) {
    const unsigned __int128 bytes = (static_cast<unsigned __int128>(w) * h * p.storage + 7) / 8;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

}  // namespace px

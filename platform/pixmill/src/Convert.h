// Pixel conversion between the media library's types.
#pragma once

#include <cstdint>

#include "PixelTable.h"
#include "QzSimd.h"

namespace px {

// Bayer post-processing of one conversion, copied from the handle when the call starts.
struct BayerSettings {
    bool filter = false;
    bool ccm = false;
    int32_t matrix[9] = {0};
    uint32_t scale = 1;
    bool gamma = false;
    uint8_t lut[256] = {0};
};

struct Image {
    const PixelInfo* type = nullptr;
    uint32_t width = 0, height = 0;
    const uint8_t* data = nullptr;
    uint64_t length = 0;  // bytes available at data
};

// Converts src into dst (dstSize bytes) as dstType; sets *written on success (0 otherwise). bayer may be null
// (plain demosaicing). Sizes are checked here; the caller checks pointers and the handle.
uint32_t Convert(const Image& src, const PixelInfo* dstType, uint8_t* dst, uint64_t dstSize, uint32_t method,
                 const BayerSettings* bayer, uint64_t* written);

// Source length check shared by every user: the type is known and length covers width x height.
uint32_t CheckSource(const Image& src);

bool IsSupportedMethod(uint32_t method);

// The 8 significant bits of each of the n samples of a mono or Bayer source, with the kernels of one SIMD level
// (tests compare the levels).
void To8At(qzsimd::Level level, const Image& src, uint64_t n, uint8_t* out);

// 16-bit samples scaled to the full range (v << (16 - bits)), for mono and RGB16 sources; n = samples.
void UnpackTo16(const Image& src, uint16_t* out);

}  // namespace px

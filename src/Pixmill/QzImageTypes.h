// Pixel-type groups and size arithmetic shared by the image operations.
#pragma once

#include <cstdint>

#include "QzMediaLib.h"

namespace qzimg {

constexpr uint32_t kMono8 = 0x01080001u;
constexpr uint32_t kRGB8 = 0x02180014u;
constexpr uint32_t kBGR8 = 0x02180015u;
constexpr uint32_t kJpeg = 0x80180001u;
constexpr uint32_t kJtFlag = 0x80000000u;
constexpr uint64_t kMaxU32 = 0xFFFFFFFFull;

// Bits per pixel of a PFNC code (bits 16 to 23).
inline uint32_t BitsPerPixel(uint32_t nPixelType) { return (nPixelType >> 16) & 0xFFu; }

// The 25 Bayer types: media values 5 to 24, 50 to 53 and 56.
inline bool IsBayer(uint32_t nPixelType) {
    const int32_t m = PixelTypeToMediaType(nPixelType);
    return (m >= 5 && m <= 24) || (m >= 50 && m <= 53) || m == 56;
}

// The JT flag on a type of the pixel table other than the 16-bit Bayer types.
inline bool IsJt(uint32_t nPixelType) {
    if ((nPixelType & kJtFlag) == 0) return false;
    const int32_t m = PixelTypeToMediaType(nPixelType & ~kJtFlag);
    return m >= 0 && !(m >= 50 && m <= 53);
}

// Bytes per pixel of the three types that are shown, rotated and flipped as they are; 0 for others.
inline uint32_t PlainBytesPerPixel(uint32_t nPixelType) {
    if (nPixelType == kMono8) return 1;
    if (nPixelType == kRGB8 || nPixelType == kBGR8) return 3;
    return 0;
}

// The interpolation guard: methods the media library cannot apply to a media type.
inline bool CfaMethodRefused(uint32_t nCfaMethod, int32_t nMediaType) {
    return (nCfaMethod == 0 && nMediaType >= 57 && nMediaType <= 59) ||
           (nCfaMethod == 1 && nMediaType >= 56 && nMediaType <= 59);
}

}  // namespace qzimg

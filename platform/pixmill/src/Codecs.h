// Encoders and the JPEG decoder over an interleaved raster without row padding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

struct Raster {
    uint32_t width = 0, height = 0;
    int channels = 1;      // 1 grey, 3 colour, 4 colour + alpha
    int depth = 8;         // 8, or 16 (host-order samples)
    bool bgr = false;      // 8-bit colour stored B, G, R (A)
    int significantBits = 8;
    const uint8_t* data = nullptr;
};

// Each returns a media result; written is the encoded size (0 on failure).
uint32_t EncodeBmp(const Raster& img, uint8_t* out, uint64_t outSize, uint64_t* written);
uint32_t EncodeJpeg(const Raster& img, int quality, uint8_t* out, uint64_t outSize, uint64_t* written);
uint32_t WritePng(const Raster& img, const char* path, int level);
// compression: 0 or 1 none, 5 LZW, 8 deflate; resolution in dpi, written when both > 0.
uint32_t WriteTiff(const Raster& img, const char* path, float xdpi, float ydpi, uint32_t compression);

// JPEG into Mono8 (grey) or BGR8 (colour). The header is read first: width, height, media type and the size
// needed are reported whenever the header is valid.
struct JpegInfo {
    uint32_t width = 0, height = 0;
    int32_t media = -1;
    uint64_t need = 0;
};
uint32_t DecodeJpeg(const uint8_t* src, uint64_t srcLen, uint8_t* dst, uint64_t dstSize, JpegInfo* info);

}  // namespace px

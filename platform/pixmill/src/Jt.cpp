// JT frames: a 32-byte little-endian header and an LZ4 block (or stored) payload, CRC-32 over both.
#include "PixmillJt.h"

#include <lz4.h>
#include <zlib.h>

#include <cstring>

#include "Pixmill.h"
#include "PixelTable.h"

namespace {

// Writing byte by byte keeps the frame little-endian on any host and needs no alignment:
// 0x0110000C is stored as 0C 00 10 01.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// zlib's crc32 takes a uInt length; feed large payloads in pieces.
uint32_t Crc(uint32_t crc, const uint8_t* p, uint64_t n) {
    while (n > 0) {
        // Pieces of 1 GiB fit a uInt, and the running value carries over, so the result equals one
        // pass over all the bytes.
        const uInt chunk = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        crc = static_cast<uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        n -= chunk;
    }
    return crc;
}

// Covers header bytes 0-27 and then the payload, skipping the checksum's own field at offset 28.
// The other header fields and the payload must be in place before it is called.
uint32_t FrameCrc(const uint8_t* frame, uint64_t payloadLen) {
    uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    crc = Crc(crc, frame, 28);
    return Crc(crc, frame + PX_JT_HEADER_SIZE, payloadLen);
}

// Raw image size of a JT-capable type, 0 when the type or the size cannot be carried.
uint64_t RawBytes(uint32_t width, uint32_t height, uint32_t pixelType, const px::PixelInfo** info) {
    const px::PixelInfo* p = px::FindByPfnc(pixelType);
    // Set even when the result is 0, so callers can tell an unfit type from an unfit size.
    if (info) *info = p;
    if (!p || !p->jtCapable || width == 0 || height == 0) return 0;
    const uint64_t raw = px::ImageBytes(*p, width, height);
    // LZ4 takes lengths as int; this limit is what makes the later casts of the raw size lossless.
    // It holds for stored frames too.
    return raw > LZ4_MAX_INPUT_SIZE ? 0 : raw;
}

}  // namespace

extern "C" uint64_t PxJtEncodeBound(uint32_t width, uint32_t height, uint32_t pixelType) {
    const uint64_t raw = RawBytes(width, height, pixelType, nullptr);
    if (raw == 0) return 0;
    const uint64_t lz = static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(raw)));
    // The larger of the two sizes leaves room for either codec, including the fallback from LZ4 to
    // stored.
    return PX_JT_HEADER_SIZE + (lz > raw ? lz : raw);
}

extern "C" uint32_t PxJtEncode(const uint8_t* src, uint64_t srcLen, uint32_t width, uint32_t height,
                               uint32_t pixelType, uint32_t codec, uint8_t* dst, uint64_t dstSize,
                               uint64_t* written) {
    // Cleared before any check, so a failed call reports 0 bytes.
    if (written) *written = 0;
    if (!src || !dst || !written || width == 0 || height == 0) return QZ_PX_E_PARAM;
    const px::PixelInfo* info = nullptr;
    const uint64_t raw = RawBytes(width, height, pixelType, &info);
    if (!info || !info->jtCapable) return QZ_PX_E_PIXEL_TYPE;
    // Zero dimensions and unfit types are already ruled out, so this is about the image size.
    if (raw == 0) return QZ_PX_E_SUPPORT;
    if (srcLen < raw) return QZ_PX_E_DATA_LEN;
    if (codec != PX_JT_CODEC_LZ4 && codec != PX_JT_CODEC_STORED) return QZ_PX_E_SUPPORT;
    if (dstSize < PX_JT_HEADER_SIZE) return QZ_PX_E_BUFFER_SMALL;

    uint64_t payload = 0;
    const uint64_t room = dstSize - PX_JT_HEADER_SIZE;
    if (codec == PX_JT_CODEC_LZ4) {
        // The capacity is an int as well, so a larger buffer is clamped rather than wrapped to a
        // negative number.
        const int cap = room > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(room);
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(src),
                                           reinterpret_cast<char*>(dst + PX_JT_HEADER_SIZE),
                                           static_cast<int>(raw), cap);
        // LZ4 returns 0 when its output does not fit. A result as large as the raw image gains
        // nothing and is treated the same way.
        if (n > 0 && static_cast<uint64_t>(n) < raw) {
            payload = static_cast<uint64_t>(n);
        } else if (room >= raw) {  // LZ4 does not shrink this image: store it
            // Changing codec sends control into the next block, which overwrites what LZ4 left
            // behind, and puts the codec really used in the header.
            codec = PX_JT_CODEC_STORED;
        } else {
            return QZ_PX_E_BUFFER_SMALL;
        }
    }
    if (codec == PX_JT_CODEC_STORED) {
        if (room < raw) return QZ_PX_E_BUFFER_SMALL;
        std::memcpy(dst + PX_JT_HEADER_SIZE, src, raw);
        payload = raw;
    }
    dst[0] = PX_JT_MAGIC0;
    dst[1] = PX_JT_MAGIC1;
    dst[2] = PX_JT_MAGIC2;
    dst[3] = PX_JT_MAGIC3;
    dst[4] = static_cast<uint8_t>(PX_JT_VERSION);
    dst[5] = 0;
    dst[6] = static_cast<uint8_t>(PX_JT_HEADER_SIZE);
    dst[7] = 0;
    Put32(dst + 8, width);
    Put32(dst + 12, height);
    Put32(dst + 16, pixelType);
    Put32(dst + 20, codec);
    // The payload is never larger than the raw image, so it fits in 32 bits.
    Put32(dst + 24, static_cast<uint32_t>(payload));
    // Must come last, since it reads the fields written above.
    Put32(dst + 28, FrameCrc(dst, payload));
    *written = PX_JT_HEADER_SIZE + payload;
    return QZ_PX_OK;
}

extern "C" uint32_t PxJtReadHeader(const uint8_t* src, uint64_t srcLen, PxJtInfo* info) {
    if (info) std::memset(info, 0, sizeof(*info));
    // 0 is a real media number (Mono8), so -1 marks that no type was found.
    if (info) info->mediaType = -1;
    if (!src || !info) return QZ_PX_E_PARAM;
    if (srcLen < PX_JT_HEADER_SIZE) return QZ_PX_E_CORRUPT;
    if (src[0] != PX_JT_MAGIC0 || src[1] != PX_JT_MAGIC1 || src[2] != PX_JT_MAGIC2 || src[3] != PX_JT_MAGIC3)
        return QZ_PX_E_CORRUPT;
    const uint16_t version = Get16(src + 4);
    const uint16_t headerSize = Get16(src + 6);
    if (headerSize != PX_JT_HEADER_SIZE) return QZ_PX_E_CORRUPT;
    if (version != PX_JT_VERSION) return QZ_PX_E_SUPPORT;
    const uint32_t width = Get32(src + 8), height = Get32(src + 12), type = Get32(src + 16);
    const uint32_t codec = Get32(src + 20), payload = Get32(src + 24), crc = Get32(src + 28);
    // The subtraction cannot wrap because srcLen was checked against the header size. Bytes after
    // the payload are allowed and ignored.
    if (payload > srcLen - PX_JT_HEADER_SIZE) return QZ_PX_E_CORRUPT;
    // Checked before the image fields are interpreted, so a damaged frame is reported as corrupt
    // and not as an unknown type or codec.
    if (FrameCrc(src, payload) != crc) return QZ_PX_E_CORRUPT;
    const px::PixelInfo* p = nullptr;
    const uint64_t raw = RawBytes(width, height, type, &p);
    if (!p || !p->jtCapable) return QZ_PX_E_PIXEL_TYPE;
    if (raw == 0) return QZ_PX_E_CORRUPT;
    if (codec != PX_JT_CODEC_LZ4 && codec != PX_JT_CODEC_STORED) return QZ_PX_E_SUPPORT;
    if (codec == PX_JT_CODEC_STORED && payload != raw) return QZ_PX_E_CORRUPT;
    // An LZ4 block expands at most about 255 times, so dimensions far beyond the payload are a lie.
    if (codec == PX_JT_CODEC_LZ4 &&
        (payload == 0 || payload > static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(raw))) ||
         raw > static_cast<uint64_t>(payload) * 256 + 256))
        return QZ_PX_E_CORRUPT;
    // Filled only once every check has passed; after a failure the caller sees the cleared values.
    info->width = width;
    info->height = height;
    info->pixelType = type;
    info->mediaType = p->media;
    info->codec = codec;
    info->payloadLen = payload;
    info->rawLen = raw;
    return QZ_PX_OK;
}

extern "C" uint32_t PxJtDecode(const uint8_t* src, uint64_t srcLen, uint8_t* dst, uint64_t dstSize,
                               PxJtInfo* info, uint64_t* written) {
    if (written) *written = 0;
    if (!dst || !written) {
        // Leaves info in the same state as a failed PxJtReadHeader, which is not reached on this
        // path.
        if (info) {
            std::memset(info, 0, sizeof(*info));
            info->mediaType = -1;
        }
        return QZ_PX_E_PARAM;
    }
    const uint32_t r = PxJtReadHeader(src, srcLen, info);
    if (r != QZ_PX_OK) return r;
    // info is already filled here, so the caller can read rawLen and retry with a larger buffer.
    if (dstSize < info->rawLen) return QZ_PX_E_BUFFER_SMALL;
    const uint8_t* payload = src + PX_JT_HEADER_SIZE;
    if (info->codec == PX_JT_CODEC_STORED) {
        std::memcpy(dst, payload, info->rawLen);
    } else {
        // The limit is rawLen, not dstSize, so a block cannot write past the image even in a
        // larger buffer. A block that ends early fails the length test below.
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(dst),
                                          static_cast<int>(info->payloadLen), static_cast<int>(info->rawLen));
        if (n < 0 || static_cast<uint64_t>(n) != info->rawLen) return QZ_PX_E_CORRUPT;
    }
    *written = info->rawLen;
    return QZ_PX_OK;
}

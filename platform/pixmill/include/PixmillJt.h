/*
 * The JT frame format (JT-FORMAT.md): encoder and decoder, with no other dependency than LZ4 and zlib.
 * Linked statically by the simulated producer (target pixmill_jt); the media library uses the same code.
 * Results are the media library's codes (Pixmill.h). Pixel types here are PFNC codes without the JT flag.
 */
#ifndef PIXMILL_JT_H
#define PIXMILL_JT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PX_JT_MAGIC0 'Q'
#define PX_JT_MAGIC1 'Z'
#define PX_JT_MAGIC2 'J'
#define PX_JT_MAGIC3 'T'
#define PX_JT_VERSION 1u
#define PX_JT_HEADER_SIZE 32u
#define PX_JT_CODEC_STORED 0u
#define PX_JT_CODEC_LZ4 1u
#define PX_JT_FLAG 0x80000000u  /* QZFG pixel types with this bit set are JT frames of the base type */

typedef struct PxJtInfo {
    uint32_t width;
    uint32_t height;
    uint32_t pixelType;   /* PFNC code of the decoded image */
    int32_t mediaType;    /* its QZ_PX_PIXEL_TYPE */
    uint32_t codec;       /* PX_JT_CODEC_* */
    uint32_t payloadLen;  /* bytes after the header */
    uint64_t rawLen;      /* bytes of the decoded image */
} PxJtInfo;

/* Largest frame PxJtEncode can write for this image; 0 when the type or the size is not supported. */
uint64_t PxJtEncodeBound(uint32_t width, uint32_t height, uint32_t pixelType);

/* Encodes the width x height image of pixelType (srcLen at least its size) with codec PX_JT_CODEC_LZ4 or
 * PX_JT_CODEC_STORED. Writes at most dstSize bytes and sets *written (0 on failure). */
uint32_t PxJtEncode(const uint8_t* src, uint64_t srcLen, uint32_t width, uint32_t height, uint32_t pixelType,
                    uint32_t codec, uint8_t* dst, uint64_t dstSize, uint64_t* written);

/* Checks the header and the CRC of a whole frame and fills *info. */
uint32_t PxJtReadHeader(const uint8_t* src, uint64_t srcLen, PxJtInfo* info);

/* Decodes a whole frame into dst. *info is filled whenever the header is valid (also when dst is too small, so
 * the caller can size its next call); *written is the decoded length on success, else 0. */
uint32_t PxJtDecode(const uint8_t* src, uint64_t srcLen, uint8_t* dst, uint64_t dstSize, PxJtInfo* info,
                    uint64_t* written);

#ifdef __cplusplus
}
#endif

#endif /* PIXMILL_JT_H */

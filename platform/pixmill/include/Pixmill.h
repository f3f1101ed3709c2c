/*
 * Pixmill: the media library of QZFGControl.
 *
 * A C interface over image saving (BMP, JPEG, PNG, TIFF), pixel conversion (Bayer demosaicing, packed and
 * high-bit-depth mono, YUV 4:2:2, RGB/BGR with and without alpha), JPEG and JT decoding, rotation and flipping.
 * The main library loads it with dlopen("libPixmill.so") and resolves the sixteen QZ_PX_* functions by name, so
 * every record below is laid out byte for byte as the main library fills it (x86-64, little-endian). The
 * reserved words are part of the layout: callers zero-fill them and the library never reads them.
 *
 * General rules:
 * - Every function but QZ_PX_CreateHandle returns a 32-bit result: 0 on success, otherwise one of QZ_PX_E_*.
 * - A handle is an opaque value from QZ_PX_CreateHandle; an unknown or destroyed handle gives QZ_PX_E_HANDLE.
 *   Handles may be used from several threads; a handle destroyed while another thread is inside a call on it
 *   stays valid until that call returns.
 * - Every size the caller claims is checked in 64-bit arithmetic against the lengths in the record: nothing is
 *   read past a source or written past a destination.
 * - Output fields (bytes written; for decoding also width, height and type) are always set, on failure too:
 *   bytes written 0 (a decoder whose destination is too small reports the size it needs), width and height of a
 *   conversion unchanged, decoded width/height/type 0/0/-1 when the source could not be read.
 *
 * Pixel data layouts (N = width x height pixels, rows without padding):
 * - Mono10/Mono12/Mono16, the unpacked 10/12/16-bit Bayer types and RGB16: little-endian u16 per sample.
 * - "Packed" 10/12-bit types: GigE Vision layout, two pixels in three bytes over the whole image (a pair may
 *   span two rows): 12-bit B0 = p0[11:4], B1 = p0[3:0] | p1[3:0] << 4, B2 = p1[11:4]; 10-bit B0 = p0[9:2],
 *   B1 = p0[1:0] | p1[1:0] << 4, B2 = p1[9:2]. The image takes ceil(1.5 N) bytes.
 * - YUV422_8_UYVY: U Y0 V Y1; YUV422_8: Y0 U Y1 V; a pair may span two rows (odd width); BT.601 full range.
 * - QZ_PX_BAYER_8_VARIANT (56) is demosaiced as BayerRG8.
 *
 * Conversions (QZ_PX_ConvertPixelTypeEx): every type of QZ_PX_PIXEL_TYPE converts to Mono8, RGB8, BGR8, RGBa8
 * and BGRa8 (alpha 255), and to itself (a copy). High bit depths become 8 bits by dropping low bits (v >> (bits-8));
 * colour to Mono8 uses Y = (77 R + 150 G + 29 B + 128) >> 8; Bayer to Mono8 demosaics first.
 * Bayer interpolation methods (nMethodValue):
 *   0 nearest neighbour: each 2x2 cell's R, B and (same-row) G are replicated over the cell;
 *   2 bilinear: missing colours are the rounded mean of the nearest 2 or 4 samples of that colour;
 *   3 edge-aware: gradient-corrected green chosen along the smoother direction (Hamilton-Adams), then red and
 *     blue by bilinear interpolation of the colour differences R-G, B-G.
 *   Image borders use mirrored samples (reflect-101, which keeps the mosaic phase). Other values are refused.
 * Bayer post-processing, in this order and only in conversions of Bayer sources (saves demosaic plainly):
 *   filter (QZ_PX_SetBayerFilterEnable != 0): false-colour suppression, a 3x3 [1 2 1] low-pass on R-G and B-G
 *     with G kept; colour correction (QZ_PX_SetBayerCCMParamEx); gamma (QZ_PX_SetBayerGammaParam).
 *
 * Saving: BMP and JPEG are 8-bit (Mono8 with a grey palette / grey JPEG for mono sources, 24-bit BGR otherwise;
 * colour JPEG uses 4:2:0 chroma subsampling). PNG and TIFF keep 16 bits for Mono10/12/16, the packed mono
 * types and RGB16 (samples scaled to the full 16-bit range by a left shift; PNG also records sBIT), keep alpha
 * for RGBa8/BGRa8, and are 8-bit grey or RGB otherwise.
 *
 * Rotation (mode 1, 2, 3): 90, 180, 270 degrees clockwise as seen on screen (row 0 at the top). Flip: mode 1
 * mirrors top to bottom (rows reversed), mode 2 mirrors left to right (columns reversed). Neither works in place.
 *
 * Threads: frames of 512K pixels or more are demosaiced in row bands on a pool of worker threads (one per core,
 * at most 16, started on first use, parked between calls; a forked child works without them, and a child
 * forked while other threads are inside calls works too). The workers keep the edge-aware method's scratch
 * (40 to 75 bytes per pixel of row width, per thread) between calls, up to 1 MiB each; more is freed after
 * the call. When the library is unloaded the workers are stopped and joined and every handle is freed: a later
 * load starts afresh, with no handle of the earlier one.
 */
#ifndef PIXMILL_H
#define PIXMILL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QZ_PX_API __attribute__((visibility("default")))
#else
#define QZ_PX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* QZ_PX_HANDLE;

/* Results. The main library maps them to its own codes; each kind of failure has its own value. */
#define QZ_PX_OK 0u
#define QZ_PX_E_HANDLE 0x80000000u        /* unknown or destroyed handle */
#define QZ_PX_E_SUPPORT 0x80000001u       /* operation, format, mode or method not supported */
#define QZ_PX_E_PARAM 0x80000002u         /* null pointer, zero size or invalid parameter value */
#define QZ_PX_E_BUFFER_SMALL 0x80000003u  /* destination too small */
#define QZ_PX_E_NO_MEMORY 0x80000004u     /* allocation failed */
#define QZ_PX_E_FILE 0x80000006u          /* file cannot be created or written */
#define QZ_PX_E_CORRUPT 0x8000000Eu       /* source data corrupt or not decodable */
#define QZ_PX_E_PIXEL_TYPE 0x10000007u    /* pixel type unknown or not allowed here (including -1) */
#define QZ_PX_E_DATA_LEN 0x10000008u      /* source shorter than width x height needs */
#define QZ_PX_E_QUALITY 0x10000009u       /* JPEG quality or compression level out of range */
#define QZ_PX_E_MODE 0x1000000Au          /* rotation or flip mode out of range */

/* The media library's pixel types. */
typedef enum QZ_PX_PIXEL_TYPE {
    QZ_PX_PIXEL_UNDEFINED = -1,
    QZ_PX_MONO8 = 0,
    QZ_PX_MONO10 = 1,
    QZ_PX_MONO12 = 2,
    QZ_PX_MONO10_PACKED = 3,
    QZ_PX_MONO12_PACKED = 4,
    QZ_PX_BAYER_GR8 = 5,
    QZ_PX_BAYER_RG8 = 6,
    QZ_PX_BAYER_GB8 = 7,
    QZ_PX_BAYER_BG8 = 8,
    QZ_PX_BAYER_GB10 = 9,
    QZ_PX_BAYER_GB10_PACKED = 10,
    QZ_PX_BAYER_BG10 = 11,
    QZ_PX_BAYER_BG10_PACKED = 12,
    QZ_PX_BAYER_RG10 = 13,
    QZ_PX_BAYER_RG10_PACKED = 14,
    QZ_PX_BAYER_GR10 = 15,
    QZ_PX_BAYER_GR10_PACKED = 16,
    QZ_PX_BAYER_GB12 = 17,
    QZ_PX_BAYER_GB12_PACKED = 18,
    QZ_PX_BAYER_BG12 = 19,
    QZ_PX_BAYER_BG12_PACKED = 20,
    QZ_PX_BAYER_RG12 = 21,
    QZ_PX_BAYER_RG12_PACKED = 22,
    QZ_PX_BAYER_GR12 = 23,
    QZ_PX_BAYER_GR12_PACKED = 24,
    QZ_PX_YUV422_8_UYVY = 25,
    QZ_PX_YUV422_8 = 26,
    QZ_PX_RGB8 = 27,
    QZ_PX_BGR8 = 30,
    QZ_PX_RGBA8 = 31,
    QZ_PX_BGRA8 = 32,
    QZ_PX_MONO16 = 44,
    QZ_PX_RGB16 = 45,
    QZ_PX_BAYER_GR16 = 50,
    QZ_PX_BAYER_RG16 = 51,
    QZ_PX_BAYER_GB16 = 52,
    QZ_PX_BAYER_BG16 = 53,
    QZ_PX_BAYER_8_VARIANT = 56
} QZ_PX_PIXEL_TYPE;

/* Image types of the save records. */
typedef enum QZ_PX_IMAGE_TYPE {
    QZ_PX_IMAGE_BMP = 0,
    QZ_PX_IMAGE_JPEG = 1,
    QZ_PX_IMAGE_PNG = 3
} QZ_PX_IMAGE_TYPE;

/* Bayer interpolation methods (nMethodValue). */
enum {
    QZ_PX_METHOD_NEAREST = 0,
    QZ_PX_METHOD_BILINEAR = 2,
    QZ_PX_METHOD_EDGE_AWARE = 3
};

/* Gamma types (QZ_PX_GAMMA_PARAM.nGammaType). */
enum {
    QZ_PX_GAMMA_OFF = 0,
    QZ_PX_GAMMA_VALUE = 1,  /* out = 255 * (in / 255) ^ (1 / fGammaValue), fGammaValue in (0, 10] */
    QZ_PX_GAMMA_CURVE = 2,  /* out = pCurve[in], at least 256 bytes (only the first 256 are used) */
    QZ_PX_GAMMA_SRGB = 3    /* linear to sRGB transfer curve */
};

/* JPEG decoding source format (QZ_PX_DECODE_PARAM.nSrcFormat). */
enum { QZ_PX_SOURCE_JPEG = 1 };

/* QZ_PX_SaveImageEx: BMP or JPEG into memory. */
typedef struct QZ_PX_SAVE_IMAGE_PARAM {
    uint32_t nWidth;           /* 0 */
    uint32_t nHeight;          /* 4 */
    int32_t enPixelType;       /* 8: QZ_PX_PIXEL_TYPE */
    uint32_t nReserved0;       /* 12 */
    uint8_t* pData;            /* 16 */
    uint32_t nDataLen;         /* 24 */
    uint32_t enImageType;      /* 28: QZ_PX_IMAGE_BMP or QZ_PX_IMAGE_JPEG */
    uint8_t* pImageBuffer;     /* 32 */
    uint32_t nImageLen;        /* 40: out, bytes written */
    uint32_t nBufferSize;      /* 44 */
    uint32_t nJpgQuality;      /* 48: 1 to 100 for JPEG */
    uint32_t nMethodValue;     /* 52: Bayer interpolation method */
    uint32_t nReserved[8];     /* 56 */
} QZ_PX_SAVE_IMAGE_PARAM;

/* QZ_PX_SaveTiffToFileEx. fTiffParam1/fTiffParam2: X/Y resolution in dots per inch (written when > 0);
 * nTiffParam3: compression, 0 or 1 none, 5 LZW, 8 deflate. */
typedef struct QZ_PX_SAVE_TIFF_PARAM {
    uint32_t nWidth;           /* 0 */
    uint32_t nHeight;          /* 4 */
    int32_t enPixelType;       /* 8 */
    uint32_t nReserved0;       /* 12 */
    uint8_t* pData;            /* 16 */
    uint32_t nDataLen;         /* 24 */
    uint32_t nReserved1;       /* 28 */
    const char* pcImagePath;   /* 32 */
    float fTiffParam1;         /* 40 */
    float fTiffParam2;         /* 44 */
    uint32_t nTiffParam3;      /* 48 */
    uint32_t nMethodValue;     /* 52 */
    uint32_t nReserved[8];     /* 56 */
} QZ_PX_SAVE_TIFF_PARAM;

/* QZ_PX_SaveImageToFileEx2: PNG file (image type 3) with zlib level 0 to 9. */
typedef struct QZ_PX_SAVE_FILE_PARAM {
    uint32_t nWidth;           /* 0 */
    uint32_t nHeight;          /* 4 */
    int32_t enPixelType;       /* 8 */
    uint32_t nReserved0;       /* 12 */
    uint8_t* pData;            /* 16 */
    uint32_t nDataLen;         /* 24 */
    uint32_t enImageType;      /* 28: QZ_PX_IMAGE_PNG */
    const char* pcImagePath;   /* 32 */
    uint32_t nQuality;         /* 40: compression level */
    uint32_t nMethodValue;     /* 44 */
    uint32_t nReserved[8];     /* 48 */
} QZ_PX_SAVE_FILE_PARAM;

/* QZ_PX_ConvertPixelTypeEx. */
typedef struct QZ_PX_CONVERT_PARAM {
    uint32_t nWidth;           /* 0: in and out */
    uint32_t nHeight;          /* 4: in and out */
    int32_t enSrcPixelType;    /* 8 */
    uint32_t nReserved0;       /* 12 */
    uint8_t* pSrcData;         /* 16 */
    uint32_t nSrcDataLen;      /* 24 */
    int32_t enDstPixelType;    /* 28 */
    uint8_t* pDstBuffer;       /* 32 */
    uint32_t nDstLen;          /* 40: out, bytes written */
    uint32_t nDstBufferSize;   /* 44 */
    uint32_t nMethodValue;     /* 48 */
    uint32_t nReserved[9];     /* 52 */
} QZ_PX_CONVERT_PARAM;

/* QZ_PX_SetBayerGammaParam. */
typedef struct QZ_PX_GAMMA_PARAM {
    uint32_t nGammaType;       /* 0: QZ_PX_GAMMA_* */
    float fGammaValue;         /* 4 */
    uint8_t* pGammaCurveBuf;   /* 8: copied by the call */
    uint32_t nGammaCurveBufLen; /* 16 */
    uint32_t nReserved[9];     /* 20 */
} QZ_PX_GAMMA_PARAM;

/* QZ_PX_SetBayerCCMParamEx: out = clamp((m[0] R + m[1] G + m[2] B) / scale), rows R, G, B; scale > 0. */
typedef struct QZ_PX_CCM_PARAM {
    uint8_t bCCMEnable;        /* 0: 1 on, 0 off */
    uint8_t nReserved0[3];     /* 1 */
    int32_t nCCMat[9];         /* 4 */
    uint32_t nCCMScale;        /* 40 */
    uint32_t nReserved[8];     /* 44 */
} QZ_PX_CCM_PARAM;

/* QZ_PX_JT_Decode: the source carries width, height and type (see JT-FORMAT.md). */
typedef struct QZ_PX_JT_DECODE_PARAM {
    uint8_t* pSrcData;         /* 0 */
    uint32_t nSrcDataLen;      /* 8 */
    uint32_t nWidth;           /* 12: out */
    uint32_t nHeight;          /* 16: out */
    uint32_t nReserved0;       /* 20 */
    uint8_t* pDstBuf;          /* 24 */
    uint32_t nDstBufSize;      /* 32 */
    uint32_t nDstBufLen;       /* 36: out, bytes written (the size needed when too small) */
    int32_t enDstPixelType;    /* 40: out, QZ_PX_PIXEL_TYPE of the decoded image */
    uint32_t nReserved[9];     /* 44 */
} QZ_PX_JT_DECODE_PARAM;

/* QZ_PX_Decode: JPEG (source format 1) into Mono8 (grey JPEG) or BGR8 (colour JPEG); a progressive JPEG of more
 * than 500 scans is refused as corrupt. */
typedef struct QZ_PX_DECODE_PARAM {
    uint8_t* pSrcData;         /* 0 */
    uint32_t nSrcDataLen;      /* 8 */
    uint32_t nSrcFormat;       /* 12: QZ_PX_SOURCE_JPEG */
    uint32_t nWidth;           /* 16: out */
    uint32_t nHeight;          /* 20: out */
    uint8_t* pDstBuf;          /* 24 */
    uint32_t nDstBufSize;      /* 32 */
    uint32_t nDstBufLen;       /* 36: out, bytes written (the size needed when too small) */
    int32_t enDstPixelType;    /* 40: out */
    uint32_t nReserved[9];     /* 44 */
} QZ_PX_DECODE_PARAM;

/* QZ_PX_Rotate and QZ_PX_Flip: Mono8, RGB8 or BGR8. A line step of 0 means rows without padding. */
typedef struct QZ_PX_ROTATE_PARAM {
    int32_t enPixelType;       /* 0 */
    uint32_t nWidth;           /* 4: in, then the result's */
    uint32_t nHeight;          /* 8: in, then the result's */
    uint32_t nSrcLineStep;     /* 12 */
    uint8_t* pSrcData;         /* 16 */
    uint32_t nSrcDataLen;      /* 24 */
    uint32_t nDstLineStep;     /* 28 */
    uint8_t* pDstBuf;          /* 32 */
    uint32_t nDstBufLen;       /* 40: out, bytes written */
    uint32_t nDstBufSize;      /* 44 */
    uint32_t nMode;            /* 48: rotation 1, 2, 3 = 90, 180, 270 clockwise; flip 1 top-bottom, 2 left-right */
    uint32_t nKind;            /* 52: 0x40 for a rotation, 0 for a flip (informative) */
    uint32_t nReserved[8];     /* 56 */
} QZ_PX_ROTATE_PARAM;
typedef QZ_PX_ROTATE_PARAM QZ_PX_FLIP_PARAM;

enum { QZ_PX_ROTATE_90 = 1, QZ_PX_ROTATE_180 = 2, QZ_PX_ROTATE_270 = 3 };
enum { QZ_PX_FLIP_TOP_BOTTOM = 1, QZ_PX_FLIP_LEFT_RIGHT = 2 };

QZ_PX_API QZ_PX_HANDLE QZ_PX_CreateHandle(void);
QZ_PX_API uint32_t QZ_PX_DestroyHandle(QZ_PX_HANDLE handle);
QZ_PX_API uint32_t QZ_PX_SaveImageEx(QZ_PX_HANDLE handle, QZ_PX_SAVE_IMAGE_PARAM* param);
QZ_PX_API uint32_t QZ_PX_SaveTiffToFileEx(QZ_PX_HANDLE handle, QZ_PX_SAVE_TIFF_PARAM* param);
QZ_PX_API uint32_t QZ_PX_SaveImageToFileEx2(QZ_PX_HANDLE handle, QZ_PX_SAVE_FILE_PARAM* param);
QZ_PX_API uint32_t QZ_PX_SetBayerFilterEnable(QZ_PX_HANDLE handle, uint32_t enable);
QZ_PX_API uint32_t QZ_PX_SetBayerGammaParam(QZ_PX_HANDLE handle, QZ_PX_GAMMA_PARAM* param);
QZ_PX_API uint32_t QZ_PX_SetBayerCCMParamEx(QZ_PX_HANDLE handle, QZ_PX_CCM_PARAM* param);
QZ_PX_API uint32_t QZ_PX_ConvertPixelTypeEx(QZ_PX_HANDLE handle, QZ_PX_CONVERT_PARAM* param);
QZ_PX_API uint32_t QZ_PX_JT_Decode(QZ_PX_HANDLE handle, QZ_PX_JT_DECODE_PARAM* param);
QZ_PX_API uint32_t QZ_PX_Decode(QZ_PX_HANDLE handle, QZ_PX_DECODE_PARAM* param);
QZ_PX_API uint32_t QZ_PX_Rotate(QZ_PX_HANDLE handle, QZ_PX_ROTATE_PARAM* param);
QZ_PX_API uint32_t QZ_PX_Flip(QZ_PX_HANDLE handle, QZ_PX_FLIP_PARAM* param);
/* Recording is not supported: these exist so that the name lookup succeeds and return QZ_PX_E_SUPPORT
 * (QZ_PX_E_HANDLE for an unknown handle). */
QZ_PX_API uint32_t QZ_PX_SetRecordParam(QZ_PX_HANDLE handle, void* param);
QZ_PX_API uint32_t QZ_PX_InputData(QZ_PX_HANDLE handle, void* param);
QZ_PX_API uint32_t QZ_PX_StopRecord(QZ_PX_HANDLE handle);

/* JT encoding (see JT-FORMAT.md), for producers and tests. nPixelType is the PFNC code of the raw image (a
 * JT-capable type of the pixel table, without the JT flag 0x80000000); nSrcLen must be at least the image size.
 * QZ_PX_JT_EncodeBound gives the largest frame QZ_PX_JT_Encode can write (0: type or size not supported). */
QZ_PX_API uint32_t QZ_PX_JT_EncodeBound(uint32_t nWidth, uint32_t nHeight, uint32_t nPixelType);
QZ_PX_API uint32_t QZ_PX_JT_Encode(const uint8_t* pSrc, uint32_t nSrcLen, uint32_t nWidth, uint32_t nHeight,
                                   uint32_t nPixelType, uint8_t* pDst, uint32_t nDstSize, uint32_t* pnDstLen);

#ifdef __cplusplus
}  /* extern "C" */

#include <cstddef>
#define QZ_PX_CHECK_(T, f, o) static_assert(offsetof(T, f) == (o), #T "." #f)
static_assert(sizeof(QZ_PX_SAVE_IMAGE_PARAM) == 88, "QZ_PX_SAVE_IMAGE_PARAM");
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, enPixelType, 8);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, pData, 16);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, nDataLen, 24);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, enImageType, 28);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, pImageBuffer, 32);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, nImageLen, 40);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, nBufferSize, 44);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, nJpgQuality, 48);
QZ_PX_CHECK_(QZ_PX_SAVE_IMAGE_PARAM, nMethodValue, 52);
static_assert(sizeof(QZ_PX_SAVE_TIFF_PARAM) == 88, "QZ_PX_SAVE_TIFF_PARAM");
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, pData, 16);
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, nDataLen, 24);
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, pcImagePath, 32);
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, fTiffParam1, 40);
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, fTiffParam2, 44);
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, nTiffParam3, 48);
QZ_PX_CHECK_(QZ_PX_SAVE_TIFF_PARAM, nMethodValue, 52);
static_assert(sizeof(QZ_PX_SAVE_FILE_PARAM) == 80, "QZ_PX_SAVE_FILE_PARAM");
QZ_PX_CHECK_(QZ_PX_SAVE_FILE_PARAM, enImageType, 28);
QZ_PX_CHECK_(QZ_PX_SAVE_FILE_PARAM, pcImagePath, 32);
QZ_PX_CHECK_(QZ_PX_SAVE_FILE_PARAM, nQuality, 40);
QZ_PX_CHECK_(QZ_PX_SAVE_FILE_PARAM, nMethodValue, 44);
static_assert(sizeof(QZ_PX_CONVERT_PARAM) == 88, "QZ_PX_CONVERT_PARAM");
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, enSrcPixelType, 8);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, pSrcData, 16);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, nSrcDataLen, 24);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, enDstPixelType, 28);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, pDstBuffer, 32);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, nDstLen, 40);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, nDstBufferSize, 44);
QZ_PX_CHECK_(QZ_PX_CONVERT_PARAM, nMethodValue, 48);
static_assert(sizeof(QZ_PX_GAMMA_PARAM) == 56, "QZ_PX_GAMMA_PARAM");
QZ_PX_CHECK_(QZ_PX_GAMMA_PARAM, fGammaValue, 4);
QZ_PX_CHECK_(QZ_PX_GAMMA_PARAM, pGammaCurveBuf, 8);
QZ_PX_CHECK_(QZ_PX_GAMMA_PARAM, nGammaCurveBufLen, 16);
static_assert(sizeof(QZ_PX_CCM_PARAM) == 76, "QZ_PX_CCM_PARAM");
QZ_PX_CHECK_(QZ_PX_CCM_PARAM, nCCMat, 4);
QZ_PX_CHECK_(QZ_PX_CCM_PARAM, nCCMScale, 40);
static_assert(sizeof(QZ_PX_JT_DECODE_PARAM) == 80, "QZ_PX_JT_DECODE_PARAM");
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, nSrcDataLen, 8);
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, nWidth, 12);
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, nHeight, 16);
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, pDstBuf, 24);
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, nDstBufSize, 32);
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, nDstBufLen, 36);
QZ_PX_CHECK_(QZ_PX_JT_DECODE_PARAM, enDstPixelType, 40);
static_assert(sizeof(QZ_PX_DECODE_PARAM) == 80, "QZ_PX_DECODE_PARAM");
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, nSrcFormat, 12);
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, nWidth, 16);
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, nHeight, 20);
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, pDstBuf, 24);
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, nDstBufSize, 32);
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, nDstBufLen, 36);
QZ_PX_CHECK_(QZ_PX_DECODE_PARAM, enDstPixelType, 40);
static_assert(sizeof(QZ_PX_ROTATE_PARAM) == 88, "QZ_PX_ROTATE_PARAM");
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nWidth, 4);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nHeight, 8);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nSrcLineStep, 12);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, pSrcData, 16);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nSrcDataLen, 24);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nDstLineStep, 28);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, pDstBuf, 32);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nDstBufLen, 40);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nDstBufSize, 44);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nMode, 48);
QZ_PX_CHECK_(QZ_PX_ROTATE_PARAM, nKind, 52);
#undef QZ_PX_CHECK_
#endif

#endif /* PIXMILL_H */

/*
 * QZFGControl: control of frame grabbers through GenTL producers.
 *
 * Every function but QZ_FG_GetSDKVersion returns a 32-bit result code (QZ_FG_OK or a QZ_FG_ERR_* value).
 * Handles are opaque; a handle that is NULL, closed, or of the wrong kind gives QZ_FG_ERR_INVALID_HANDLE.
 *
 * Callbacks: frame, event and exception callbacks run on the library's own threads with no library lock
 * held. A callback may call exports on other objects; it must not close the object that calls it (nor its
 * parents), since the close waits for the thread that is running the callback.
 *
 * Call QZ_FG_Finalize before the process exits or the library is unloaded while objects are open: it stops
 * the library's threads and closes every object; unloading tears down the locks those threads would use.
 */
#ifndef QZFGCONTROL_H
#define QZFGCONTROL_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define QZ_FG_API __declspec(dllexport)
#define QZ_FG_CALL __stdcall
#else
#define QZ_FG_API __attribute__((visibility("default")))
#define QZ_FG_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------------------------------------------- */
#define QZ_FG_OK                        0x00000000u
#define QZ_FG_ERR_ERROR                 0x80190001u
#define QZ_FG_ERR_NOT_INITIALIZED       0x80190002u
#define QZ_FG_ERR_NOT_IMPLEMENTED       0x80190003u
#define QZ_FG_ERR_RESOURCE_IN_USE       0x80190004u
#define QZ_FG_ERR_ACCESS_DENIED         0x80190005u
#define QZ_FG_ERR_INVALID_HANDLE        0x80190006u
#define QZ_FG_ERR_INVALID_ID            0x80190007u
#define QZ_FG_ERR_NO_DATA               0x80190008u
#define QZ_FG_ERR_INVALID_PARAMETER     0x80190009u
#define QZ_FG_ERR_IO                    0x80190010u
#define QZ_FG_ERR_TIMEOUT               0x80190011u
#define QZ_FG_ERR_ABORT                 0x80190012u
#define QZ_FG_ERR_INVALID_BUFFER        0x80190013u
#define QZ_FG_ERR_NOT_AVAILABLE         0x80190014u
#define QZ_FG_ERR_INVALID_ADDRESS       0x80190015u
#define QZ_FG_ERR_BUFFER_TOO_SMALL      0x80190016u
#define QZ_FG_ERR_INVALID_INDEX         0x80190017u
#define QZ_FG_ERR_PARSING_CHUNK_DATA    0x80190018u
#define QZ_FG_ERR_INVALID_VALUE         0x80190019u
#define QZ_FG_ERR_RESOURCE_EXHAUSTED    0x80190020u
#define QZ_FG_ERR_OUT_OF_MEMORY         0x80190021u
#define QZ_FG_ERR_BUSY                  0x80190022u
#define QZ_FG_ERR_LOAD_LIBRARY          0x80190023u
#define QZ_FG_ERR_CALLORDER             0x80190024u
#define QZ_FG_ERR_PRODUCER_CONDITION    0x80190025u

#define QZ_FG_ERR_GC_GENERIC            0x80190100u
#define QZ_FG_ERR_GC_ARGUMENT           0x80190101u
#define QZ_FG_ERR_GC_RANGE              0x80190102u
#define QZ_FG_ERR_GC_PROPERTY           0x80190103u
#define QZ_FG_ERR_GC_RUNTIME            0x80190104u
#define QZ_FG_ERR_GC_LOGICAL            0x80190105u
#define QZ_FG_ERR_GC_ACCESS             0x80190106u
#define QZ_FG_ERR_GC_TIMEOUT            0x80190107u
#define QZ_FG_ERR_GC_DYNAMICCAST        0x80190108u

#define QZ_FG_ERR_IMG_HANDLE            0x80190200u
#define QZ_FG_ERR_IMG_SUPPORT           0x80190201u
#define QZ_FG_ERR_IMG_202               0x80190202u
#define QZ_FG_ERR_IMG_203               0x80190203u
#define QZ_FG_ERR_IMG_204               0x80190204u
#define QZ_FG_ERR_IMG_205               0x80190205u
#define QZ_FG_ERR_IMG_206               0x80190206u
#define QZ_FG_ERR_IMG_PIXEL_TYPE        0x80190207u
#define QZ_FG_ERR_IMG_208               0x80190208u
#define QZ_FG_ERR_IMG_209               0x80190209u
#define QZ_FG_ERR_IMG_210               0x80190210u
#define QZ_FG_ERR_IMG_211               0x80190211u
#define QZ_FG_ERR_IMG_UNKNOWN           0x801902FFu

#define QZ_FG_ERR_PRODUCER_300          0x80190300u
#define QZ_FG_ERR_PRODUCER_302          0x80190302u
#define QZ_FG_ERR_PRODUCER_303          0x80190303u
#define QZ_FG_ERR_PRODUCER_3FF          0x801903FFu

/* Outside the block: a zipped XML description that cannot be unpacked. */
#define QZ_FG_ERR_ZIP_DATA              0x80000006u

/* Exception ID handed to a device's exception callback when the device is lost. */
#define QZ_FG_EXCEPTION_DEVICE_LOST     0x10000001u

/* ---------------------------------------------------------------------------------------------------------------
 * Handles and transport types
 * ------------------------------------------------------------------------------------------------------------- */
typedef void* QZFG_INTERFACE_HANDLE;
typedef void* QZFG_DEVICE_HANDLE;
typedef void* QZFG_STREAM_HANDLE;
typedef void* QZFG_BUFFER_HANDLE;
/* Any of the four handle kinds: the feature and port functions accept each of them. */
typedef void* QZFG_HANDLE;

typedef enum QZFG_TLAYER_TYPE {
    QZFG_TLAYER_GEV = 1,   /* GigE Vision */
    QZFG_TLAYER_CML = 4,   /* Camera Link */
    QZFG_TLAYER_CXP = 8,   /* CoaXPress */
    QZFG_TLAYER_XOF = 16,  /* X over Fiber */
    QZFG_TLAYER_ALL = 0x1F
} QZFG_TLAYER_TYPE;

/* ---------------------------------------------------------------------------------------------------------------
 * Feature value records
 * ------------------------------------------------------------------------------------------------------------- */
typedef struct QZFG_INT_VALUE {
    int64_t nValue;
    int64_t nMax;
    int64_t nMin;
    int64_t nInc;
    uint32_t nReserved[16];
} QZFG_INT_VALUE;

typedef struct QZFG_FLOAT_VALUE {
    float fValue;
    float fMax;
    float fMin;
    uint32_t nReserved[4];
} QZFG_FLOAT_VALUE;

#define QZFG_MAX_ENUM_ENTRIES 64
#define QZFG_MAX_SYMBOLIC_LEN 64
typedef struct QZFG_ENUM_VALUE {
    uint32_t nValue;
    char chSymbolic[QZFG_MAX_SYMBOLIC_LEN];
    uint32_t nEntryCount;
    uint32_t nEntryValue[QZFG_MAX_ENUM_ENTRIES];
    char chEntrySymbolic[QZFG_MAX_ENUM_ENTRIES][QZFG_MAX_SYMBOLIC_LEN];
    uint32_t nReserved[4];
} QZFG_ENUM_VALUE;

#define QZFG_MAX_STRING_LEN 256
typedef struct QZFG_STRING_VALUE {
    char chValue[QZFG_MAX_STRING_LEN];
    int64_t nMaxLength;
    uint32_t nReserved[4];
} QZFG_STRING_VALUE;

/* GenApi access mode of a node. */
typedef enum QZFG_NODE_ACCESS_MODE {
    QZFG_ACCESS_NI = 0, /* not implemented */
    QZFG_ACCESS_NA = 1, /* not available */
    QZFG_ACCESS_WO = 2, /* write only */
    QZFG_ACCESS_RO = 3, /* read only */
    QZFG_ACCESS_RW = 4  /* read and write */
} QZFG_NODE_ACCESS_MODE;

/* GenApi principal interface type of a node. */
typedef enum QZFG_NODE_INTERFACE_TYPE {
    QZFG_INTF_IVALUE = 0,
    QZFG_INTF_IBASE = 1,
    QZFG_INTF_IINTEGER = 2,
    QZFG_INTF_IBOOLEAN = 3,
    QZFG_INTF_ICOMMAND = 4,
    QZFG_INTF_IFLOAT = 5,
    QZFG_INTF_ISTRING = 6,
    QZFG_INTF_IREGISTER = 7,
    QZFG_INTF_ICATEGORY = 8,
    QZFG_INTF_IENUMERATION = 9,
    QZFG_INTF_IENUMENTRY = 10,
    QZFG_INTF_IPORT = 11
} QZFG_NODE_INTERFACE_TYPE;

typedef struct QZFG_FILE_ACCESS {
    const char* pUserFileName; /* the local file */
    const char* pDevFileName;  /* the file on the module */
} QZFG_FILE_ACCESS;

/* ---------------------------------------------------------------------------------------------------------------
 * Interfaces (capture cards)
 * ------------------------------------------------------------------------------------------------------------- */
typedef struct QZFG_INTERFACE_INFO {
    uint32_t nTLayerType;
    uint32_t nReserved[4];
    char chInterfaceID[64];
    char chDisplayName[64];
    char chSerialNumber[64];
    uint32_t nPCIeInfo; /* bus << 8 | device << 3 | function */
    char chModelName[64];
    char chManufacturer[64];
    char chDeviceVersion[64];
    char chUserDefinedName[64];
    uint32_t nReserved2[143];
} QZFG_INTERFACE_INFO;

/* Access of an interface handle: a read handle reads features and registers, a control handle also changes them. */
typedef enum QZFG_ACCESS_MODE {
    QZ_FG_ACCESS_READ = 1,
    QZ_FG_ACCESS_CONTROL = 2
} QZFG_ACCESS_MODE;

/* ---------------------------------------------------------------------------------------------------------------
 * Devices (cameras) behind an interface
 * ------------------------------------------------------------------------------------------------------------- */
typedef enum QZFG_DEVICE_TYPE {
    QZ_FG_DEV_GEV = 1, /* GigE Vision */
    QZ_FG_DEV_CML = 3, /* Camera Link */
    QZ_FG_DEV_CXP = 4, /* CoaXPress */
    QZ_FG_DEV_XOF = 5  /* X over Fiber */
} QZFG_DEVICE_TYPE;

/* The values of the GigE Vision fields are the producer's, passed through unchanged (byte order included). */
typedef struct QZFG_GEV_DEVICE_INFO {
    uint32_t nSupportIpConfig;
    uint32_t nCurrentIpConfig;
    uint32_t nCurrentIp;
    uint32_t nSubnetMask;
    uint32_t nDefaultGateway;
    uint32_t nNetPortAddress; /* address of the host's network port */
    uint64_t nMacAddress;
    char chVendorName[64];
    char chModelName[64];
    char chManufacturerInfo[64];
    char chDeviceVersion[64];
    char chSerialNumber[64];
    char chUserDefinedName[64];
    char chDeviceID[64];
    uint32_t nDevicePort;
    uint32_t nReserved[135];
} QZFG_GEV_DEVICE_INFO;

/* Camera Link, CoaXPress and X over Fiber devices share one layout. */
typedef struct QZFG_CML_DEVICE_INFO {
    char chVendorName[64];
    char chModelName[64];
    char chManufacturerInfo[64];
    char chDeviceVersion[64];
    char chSerialNumber[64];
    char chUserDefinedName[64];
    char chDeviceID[64];
    uint32_t nReserved[144];
} QZFG_CML_DEVICE_INFO;
typedef QZFG_CML_DEVICE_INFO QZFG_CXP_DEVICE_INFO;
typedef QZFG_CML_DEVICE_INFO QZFG_XOF_DEVICE_INFO;

/* nDevType names the part of the union that is filled; it is written only when the whole record was read, so a
 * record zeroed before the call holds a non-zero nDevType exactly when it is complete. */
typedef struct QZFG_DEVICE_INFO {
    uint32_t nDevType; /* QZFG_DEVICE_TYPE */
    uint32_t nReserved[3];
    union {
        QZFG_GEV_DEVICE_INFO stGEVInfo;
        QZFG_CML_DEVICE_INFO stCMLInfo;
        QZFG_CXP_DEVICE_INFO stCXPInfo;
        QZFG_XOF_DEVICE_INFO stXoFInfo;
    } DevInfo;
} QZFG_DEVICE_INFO;

/* ---------------------------------------------------------------------------------------------------------------
 * Events and exceptions
 *
 * On an interface, QZ_FG_RegisterEventCallBack takes a name of the card's "EventSelector" entries (exact case);
 * each callback gets that name's events in the order the card sent them, on one library thread; a null callback
 * removes the registration. The exception callback gets the low 32 bits of the ID of each abnormal event (ID bit 7
 * set), on another thread. Events that arrive while no callback is registered are dropped.
 *
 * An interface's callbacks may call exports on their own interface (feature reads, registrations, removing their
 * own registration), but closing it from a callback is refused (QZ_FG_ERR_CALLORDER). QZ_FG_CloseInterface waits
 * for a callback that is running, without holding the handle, so a callback that calls into the interface meanwhile
 * is served; QZ_FG_Finalize stops every interface's callbacks the same way before it closes the objects. Callbacks
 * must not call QZ_FG_Finalize, nor the system functions while QZ_FG_Finalize may run (those wait for it).
 * ------------------------------------------------------------------------------------------------------------- */
typedef struct QZFG_EVENT_INFO {
    char chEventName[128];
    uint64_t nEventID;
    uint64_t nEventParam1;
    uint64_t nEventParam2;
    uint64_t nEventParam3;
    uint32_t nEventParam4;
    uint32_t nReserved[5];
} QZFG_EVENT_INFO;

typedef void (QZ_FG_CALL *QZFG_EVENT_CALLBACK)(QZFG_EVENT_INFO* pstEventInfo, void* pUser);
typedef void (QZ_FG_CALL *QZFG_EXCEPTION_CALLBACK)(uint32_t nExceptionID, void* pUser);

/* ---------------------------------------------------------------------------------------------------------------
 * Image services: display, save, convert, decode, rotate, flip and split frames, and overlays for the next
 * display. They take an interface, device or stream handle (a buffer handle gives QZ_FG_ERR_INVALID_HANDLE);
 * each handle has image state of its own (media handle, reusable buffers, display handle, overlay queues).
 * Image calls on one handle run one after another and never wait for acquisition or feature calls on it.
 * Every size is checked in 64-bit arithmetic: a product above 0xFFFFFFFF is refused with
 * QZ_FG_ERR_INVALID_PARAMETER, and a media or display function that is missing gives QZ_FG_ERR_LOAD_LIBRARY.
 * ------------------------------------------------------------------------------------------------------------- */
/* Pixel types are 32-bit GenICam pixel-format (PFNC) codes. */
#ifndef QZ_FG_PIXEL_JT_FLAG
#define QZ_FG_PIXEL_JT_FLAG 0x80000000u /* bit 31: the JT-compressed variant of the type in the low bits */
#endif
#ifndef QZ_FG_PIXEL_JPEG
#define QZ_FG_PIXEL_JPEG 0x80180001u /* a JPEG frame */
#endif

/* An input image; the library reads it and never writes it. */
typedef struct QZFG_INPUT_IMAGE_INFO {
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t enPixelType;
    uint8_t* pImageBuf;
    uint32_t nImageBufLen; /* bytes of image data at pImageBuf */
    uint32_t nReserved[5];
} QZFG_INPUT_IMAGE_INFO;

/* An output image in the caller's memory. */
typedef struct QZFG_OUTPUT_IMAGE_INFO {
    uint32_t nWidth;        /* out */
    uint32_t nHeight;       /* out */
    uint32_t enPixelType;   /* conversion: the requested type (in); rotation, flipping, splitting: out */
    uint8_t* pImageBuf;
    uint32_t nImageBufSize; /* bytes at pImageBuf */
    uint32_t nImageBufLen;  /* out: bytes written */
    uint32_t nReserved[4];
} QZFG_OUTPUT_IMAGE_INFO;

/* nCfaMethod: Bayer interpolation of a Bayer source, 0 nearest neighbour, 1 bilinear, others edge-aware. */
typedef struct QZFG_SAVE_BITMAP_INFO {
    QZFG_INPUT_IMAGE_INFO stInputImageInfo;
    uint8_t* pImageBufOut;     /* the BMP image is written here */
    uint32_t nImageBufOutSize;
    uint32_t nImageBufOutLen;  /* out: bytes written */
    uint32_t nCfaMethod;
} QZFG_SAVE_BITMAP_INFO;

typedef struct QZFG_SAVE_JPEG_INFO {
    QZFG_INPUT_IMAGE_INFO stInputImageInfo;
    uint8_t* pImageBufOut;
    uint32_t nImageBufOutSize;
    uint32_t nImageBufOutLen;  /* out */
    uint32_t nJpgQuality;      /* 1 to 100 */
    uint32_t nCfaMethod;
} QZFG_SAVE_JPEG_INFO;

typedef struct QZFG_SAVE_TIFF_TO_FILE_INFO {
    QZFG_INPUT_IMAGE_INFO stInputImageInfo;
    const char* pcImagePath;
    float fTiffParam1;         /* X resolution in dots per inch (written when > 0) */
    float fTiffParam2;         /* Y resolution */
    uint32_t nTiffParam3;      /* compression: 0 or 1 none, 5 LZW, 8 deflate */
    uint32_t nCfaMethod;
} QZFG_SAVE_TIFF_TO_FILE_INFO;

typedef struct QZFG_SAVE_PNG_TO_FILE_INFO {
    QZFG_INPUT_IMAGE_INFO stInputImageInfo;
    const char* pcImagePath;
    uint32_t nPngCompression;  /* 1 to 9; 0 stands for 1 and is replaced by 1 in the record */
    uint32_t nCfaMethod;
} QZFG_SAVE_PNG_TO_FILE_INFO;

typedef struct QZFG_CONVERT_PIXEL_INFO {
    QZFG_INPUT_IMAGE_INFO stInputImageInfo;
    QZFG_OUTPUT_IMAGE_INFO stOutputImageInfo; /* enPixelType: the type wanted; nWidth, nHeight, nImageBufLen out */
    uint32_t nCfaMethod;
    uint32_t bFilterEnable;      /* Bayer sources: false-colour filter on when non-zero */
    uint32_t enGammaType;        /* Bayer sources: 0 off, 1 value, 2 curve, 3 sRGB */
    float fGammaValue;
    uint8_t* pGammaCurveBuf;     /* 256 bytes for a curve */
    uint32_t nGammaCurveBufLen;
    uint32_t nReserved[5];
    uint32_t bCCMEnable;         /* Bayer sources: colour correction on only when exactly 1 */
    int32_t nCCMat[9];           /* rows R, G, B */
    uint32_t nCCMScale;
} QZFG_CONVERT_PIXEL_INFO;

/* Frame information embedded at the start of a JT-decoded image; only the items the device selects are set. */
typedef struct QZFG_FRAME_SPEC_INFO {
    uint32_t nSpec0High;
    uint32_t nSpec0Mid;
    uint32_t nSpec0Low;
    float fSpec1;
    float fSpec2;
    uint32_t nSpec3;
    uint32_t nSpec4Word0;
    uint32_t nSpec4Word1;
    uint32_t nSpec4Dword;
    uint32_t nSpec5;
    uint32_t nSpec6;
    uint32_t nSpec7Byte0;
    uint32_t nSpec7Byte1;
    uint16_t nSpec8Value[4];
} QZFG_FRAME_SPEC_INFO;

typedef struct QZFG_JT_DECODE_PARAM {
    uint8_t* pSrcBuf;
    uint32_t nSrcLen;
    uint32_t nReserved0;
    uint32_t nWidth;          /* out */
    uint32_t nHeight;         /* out */
    uint32_t enDstPixelType;  /* out */
    uint8_t* pDstBuf;
    uint32_t nDstBufSize;
    uint32_t nDstBufLen;      /* out */
    uint32_t nReserved1[4];
    QZFG_FRAME_SPEC_INFO stFrameSpecInfo; /* out */
    uint32_t nReserved2[25];
} QZFG_JT_DECODE_PARAM;

typedef struct QZFG_DECODE_JPEG_PARAM {
    uint8_t* pSrcBuf;
    uint32_t nSrcLen;
    uint32_t nReserved0;
    uint32_t nWidth;          /* out */
    uint32_t nHeight;         /* out */
    uint32_t enDstPixelType;  /* out: Mono8 or BGR8 */
    uint8_t* pDstBuf;
    uint32_t nDstBufSize;
    uint32_t nDstBufLen;      /* out */
    uint32_t nReserved[12];
} QZFG_DECODE_JPEG_PARAM;

/* Rotations are clockwise as seen on screen; flip 1 reverses the rows, flip 2 the columns; a split deals the
 * lines out in turn (line r to image r mod N). Rotation and flipping take Mono8, RGB8 and BGR8. */
typedef enum QZFG_RECONSTRUCT_MODE {
    QZ_FG_ROTATE_90 = 0x1001,
    QZ_FG_ROTATE_180 = 0x1002,
    QZ_FG_ROTATE_270 = 0x1003,
    QZ_FG_FLIP_1 = 0x2001,
    QZ_FG_FLIP_2 = 0x2002,
    QZ_FG_SPLIT_2 = 0x3002,
    QZ_FG_SPLIT_3 = 0x3003,
    QZ_FG_SPLIT_4 = 0x3004
} QZFG_RECONSTRUCT_MODE;

typedef struct QZFG_RECONSTRUCT_INFO {
    QZFG_INPUT_IMAGE_INFO stInputImageInfo;
    QZFG_OUTPUT_IMAGE_INFO stOutputImageInfo[8]; /* rotation and flipping write block 0, a split blocks 0..N-1 */
    uint32_t enReconstructMode;                  /* QZFG_RECONSTRUCT_MODE */
} QZFG_RECONSTRUCT_INFO;

/* Overlays, drawn once on the next frame displayed through the same handle. Coordinates are fractions of the
 * image, 0 to 1 (x from the left edge, y from the top); colours {red, green, blue, alpha}, each 0 to 1. */
typedef struct QZFG_COLOR_INFO {
    float fColor[4];
    uint32_t nReserved[4];
} QZFG_COLOR_INFO;

typedef struct QZFG_POINT_INFO {
    float fX;
    float fY;
    uint32_t nReserved[4];
} QZFG_POINT_INFO;

typedef struct QZFG_RECT_INFO {
    float fEdge1;  /* left x, below fEdge2 */
    float fEdge2;  /* right x */
    float fEdge3;  /* top y, below fEdge4 */
    float fEdge4;  /* bottom y */
    QZFG_COLOR_INFO stColor;
    uint32_t nLineWidth; /* 1 or 2 */
    uint32_t nReserved[4];
} QZFG_RECT_INFO;

typedef struct QZFG_CIRCLE_INFO {
    QZFG_POINT_INFO stCenterPoint;
    float fRadiusX; /* fraction of the width */
    float fRadiusY; /* fraction of the height */
    QZFG_COLOR_INFO stColor;
    uint32_t nLineWidth;
    uint32_t nReserved[4];
} QZFG_CIRCLE_INFO;

typedef struct QZFG_LINES_INFO {
    QZFG_POINT_INFO stStartPoint;
    QZFG_POINT_INFO stEndPoint;
    QZFG_COLOR_INFO stColor;
    uint32_t nLineWidth;
    uint32_t nReserved[4];
} QZFG_LINES_INFO;

/* hWnd: an X11 window id, or an offscreen target of the display library. */
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_DisplayOneFrame(QZFG_HANDLE hHandle, void* hWnd, QZFG_INPUT_IMAGE_INFO* pstDisplayFrameInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SaveBitmap(QZFG_HANDLE hHandle, QZFG_SAVE_BITMAP_INFO* pstSaveBitmapInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SaveJpeg(QZFG_HANDLE hHandle, QZFG_SAVE_JPEG_INFO* pstSaveJpegInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SaveTiffToFile(QZFG_HANDLE hHandle, QZFG_SAVE_TIFF_TO_FILE_INFO* pstSaveTiffInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SavePngToFile(QZFG_HANDLE hHandle, QZFG_SAVE_PNG_TO_FILE_INFO* pstSavePngInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_DrawRect(QZFG_HANDLE hHandle, QZFG_RECT_INFO* pstRectInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_DrawCircle(QZFG_HANDLE hHandle, QZFG_CIRCLE_INFO* pstCircleInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_DrawLines(QZFG_HANDLE hHandle, QZFG_LINES_INFO* pstLinesInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ConvertPixelType(QZFG_HANDLE hHandle, QZFG_CONVERT_PIXEL_INFO* pstConvertInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_JT_Decode(QZFG_HANDLE hHandle, QZFG_JT_DECODE_PARAM* pstDecodeParam);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_DecodeJpeg(QZFG_HANDLE hHandle, QZFG_DECODE_JPEG_PARAM* pstDecodeParam);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ReconstructImage(QZFG_HANDLE hHandle, QZFG_RECONSTRUCT_INFO* pstReconstructInfo);

#ifdef __cplusplus
#define QZFG_IMAGE_OFFSET_(T, f, o) static_assert(offsetof(T, f) == (o), #T "." #f)
#else
#define QZFG_IMAGE_OFFSET_(T, f, o) _Static_assert(offsetof(T, f) == (o), #T "." #f)
#endif
QZFG_IMAGE_OFFSET_(QZFG_INPUT_IMAGE_INFO, pImageBuf, 16);
QZFG_IMAGE_OFFSET_(QZFG_INPUT_IMAGE_INFO, nImageBufLen, 24);
QZFG_IMAGE_OFFSET_(QZFG_INPUT_IMAGE_INFO, nReserved, 28);
QZFG_IMAGE_OFFSET_(QZFG_OUTPUT_IMAGE_INFO, pImageBuf, 16);
QZFG_IMAGE_OFFSET_(QZFG_OUTPUT_IMAGE_INFO, nImageBufSize, 24);
QZFG_IMAGE_OFFSET_(QZFG_OUTPUT_IMAGE_INFO, nImageBufLen, 28);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_BITMAP_INFO, pImageBufOut, 48);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_BITMAP_INFO, nImageBufOutSize, 56);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_BITMAP_INFO, nImageBufOutLen, 60);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_BITMAP_INFO, nCfaMethod, 64);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_JPEG_INFO, nJpgQuality, 64);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_JPEG_INFO, nCfaMethod, 68);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_TIFF_TO_FILE_INFO, pcImagePath, 48);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_TIFF_TO_FILE_INFO, fTiffParam1, 56);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_TIFF_TO_FILE_INFO, fTiffParam2, 60);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_TIFF_TO_FILE_INFO, nTiffParam3, 64);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_TIFF_TO_FILE_INFO, nCfaMethod, 68);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_PNG_TO_FILE_INFO, pcImagePath, 48);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_PNG_TO_FILE_INFO, nPngCompression, 56);
QZFG_IMAGE_OFFSET_(QZFG_SAVE_PNG_TO_FILE_INFO, nCfaMethod, 60);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, stOutputImageInfo, 48);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, nCfaMethod, 96);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, bFilterEnable, 100);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, enGammaType, 104);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, fGammaValue, 108);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, pGammaCurveBuf, 112);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, nGammaCurveBufLen, 120);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, bCCMEnable, 144);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, nCCMat, 148);
QZFG_IMAGE_OFFSET_(QZFG_CONVERT_PIXEL_INFO, nCCMScale, 184);
QZFG_IMAGE_OFFSET_(QZFG_FRAME_SPEC_INFO, nSpec7Byte1, 48);
QZFG_IMAGE_OFFSET_(QZFG_FRAME_SPEC_INFO, nSpec8Value, 52);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, nSrcLen, 8);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, nWidth, 16);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, nHeight, 20);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, enDstPixelType, 24);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, pDstBuf, 32);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, nDstBufSize, 40);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, nDstBufLen, 44);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, stFrameSpecInfo, 64);
QZFG_IMAGE_OFFSET_(QZFG_JT_DECODE_PARAM, nReserved2, 124);
QZFG_IMAGE_OFFSET_(QZFG_DECODE_JPEG_PARAM, pDstBuf, 32);
QZFG_IMAGE_OFFSET_(QZFG_DECODE_JPEG_PARAM, nDstBufLen, 44);
QZFG_IMAGE_OFFSET_(QZFG_RECONSTRUCT_INFO, stOutputImageInfo, 48);
QZFG_IMAGE_OFFSET_(QZFG_RECONSTRUCT_INFO, enReconstructMode, 432);
QZFG_IMAGE_OFFSET_(QZFG_RECT_INFO, stColor, 16);
QZFG_IMAGE_OFFSET_(QZFG_RECT_INFO, nLineWidth, 48);
QZFG_IMAGE_OFFSET_(QZFG_CIRCLE_INFO, fRadiusX, 24);
QZFG_IMAGE_OFFSET_(QZFG_CIRCLE_INFO, stColor, 32);
QZFG_IMAGE_OFFSET_(QZFG_CIRCLE_INFO, nLineWidth, 64);
QZFG_IMAGE_OFFSET_(QZFG_LINES_INFO, stEndPoint, 24);
QZFG_IMAGE_OFFSET_(QZFG_LINES_INFO, stColor, 48);
QZFG_IMAGE_OFFSET_(QZFG_LINES_INFO, nLineWidth, 80);
#undef QZFG_IMAGE_OFFSET_
#ifdef __cplusplus
#define QZFG_IMAGE_SIZE_(T, n) static_assert(sizeof(T) == (n), #T " layout")
#else
#define QZFG_IMAGE_SIZE_(T, n) _Static_assert(sizeof(T) == (n), #T " layout")
#endif
QZFG_IMAGE_SIZE_(QZFG_INPUT_IMAGE_INFO, 48);
QZFG_IMAGE_SIZE_(QZFG_OUTPUT_IMAGE_INFO, 48);
QZFG_IMAGE_SIZE_(QZFG_SAVE_BITMAP_INFO, 72);
QZFG_IMAGE_SIZE_(QZFG_SAVE_JPEG_INFO, 72);
QZFG_IMAGE_SIZE_(QZFG_SAVE_TIFF_TO_FILE_INFO, 72);
QZFG_IMAGE_SIZE_(QZFG_SAVE_PNG_TO_FILE_INFO, 64);
QZFG_IMAGE_SIZE_(QZFG_CONVERT_PIXEL_INFO, 192);
QZFG_IMAGE_SIZE_(QZFG_FRAME_SPEC_INFO, 60);
QZFG_IMAGE_SIZE_(QZFG_JT_DECODE_PARAM, 224);
QZFG_IMAGE_SIZE_(QZFG_DECODE_JPEG_PARAM, 96);
QZFG_IMAGE_SIZE_(QZFG_RECONSTRUCT_INFO, 440);
QZFG_IMAGE_SIZE_(QZFG_COLOR_INFO, 32);
QZFG_IMAGE_SIZE_(QZFG_POINT_INFO, 24);
QZFG_IMAGE_SIZE_(QZFG_RECT_INFO, 68);
QZFG_IMAGE_SIZE_(QZFG_CIRCLE_INFO, 84);
QZFG_IMAGE_SIZE_(QZFG_LINES_INFO, 100);
#undef QZFG_IMAGE_SIZE_

/* ---------------------------------------------------------------------------------------------------------------
 * System
 * ------------------------------------------------------------------------------------------------------------- */
/* The library version text; the one function that returns no result code. */
QZ_FG_API const char* QZ_FG_CALL QZ_FG_GetSDKVersion(void);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_Initialize(void);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_Finalize(void);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_UpdateInterfaceList(uint32_t nTLayerType, bool* pbChanged);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumInterfaces(uint32_t* pnNumInterfaces);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetInterfaceInfo(uint32_t nIndex, QZFG_INTERFACE_INFO* pstInterfaceInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ReleaseTLayerResource(uint32_t nTLayerType);

/* ---------------------------------------------------------------------------------------------------------------
 * Interfaces: open, close and the devices behind them
 *
 * nIndex is the global interface index of QZ_FG_GetInterfaceInfo. Several handles may be open on one interface;
 * they share the producer's interface (and its device list), each with its own access. A read-access open of an
 * interface that no handle holds needs a producer that opens interfaces with an access flag
 * (QZ_FG_ERR_ACCESS_DENIED otherwise).
 *
 * QZ_FG_CloseInterface first closes the devices opened on the interface and stops its event threads, waiting for
 * a callback that is running. Called from one of the interface's own event or exception callbacks it is refused
 * with QZ_FG_ERR_CALLORDER: close the interface from another thread.
 * ------------------------------------------------------------------------------------------------------------- */
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterface(uint32_t nIndex, QZFG_INTERFACE_HANDLE* phInterface);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceEx(uint32_t nIndex, uint32_t nAccess, QZFG_INTERFACE_HANDLE* phInterface);
/* Opens with control access and applies a feature file (QZ_FG_FeatureLoad); when the file cannot be applied the
 * interface is closed again and the load's code returned. */
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceWithConfig(uint32_t nIndex, const char* pcConfigFile, QZFG_INTERFACE_HANDLE* phInterface);
/* Opens the first interface (by index) whose ID contains the text; refreshes the interface list once when none does. */
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceByID(const char* pcInterfaceID, uint32_t nAccess, QZFG_INTERFACE_HANDLE* phInterface);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseInterface(QZFG_INTERFACE_HANDLE hInterface);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_UpdateDeviceList(QZFG_INTERFACE_HANDLE hInterface, uint8_t* pbChanged);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumDevices(QZFG_INTERFACE_HANDLE hInterface, uint32_t* pnNumDevices);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetDeviceInfo(QZFG_INTERFACE_HANDLE hInterface, uint32_t nIndex, QZFG_DEVICE_INFO* pstDeviceInfo);

/* ---------------------------------------------------------------------------------------------------------------
 * Devices (cameras): open, close and their data streams
 *
 * A device is opened on an open interface, by index (as QZ_FG_GetDeviceInfo counts) or by the first device whose
 * ID contains the text (the device list is refreshed once when none does). A device opened with an index of 32 or
 * more is not closed by its interface's close; close it itself.
 *
 * Every open device has a heartbeat: when four reads in a row of its heartbeat feature fail, the device is lost.
 * The exception callback registered on the device is then called once with QZ_FG_EXCEPTION_DEVICE_LOST on a thread
 * of its own, the device's streams and the GenTL device are closed, and every later call on the device that would
 * reach the camera returns QZ_FG_ERR_INVALID_HANDLE; QZ_FG_CloseDevice (and the close and acquisition stop of its
 * streams) still return QZ_FG_OK and must be called. The exception callback may close the device.
 *
 * Device event callbacks run one at a time on the device's send thread, in the order the events came; each call
 * gets its own copy of the event record. A callback must not close its own device (refused with
 * QZ_FG_ERR_CALLORDER) and should not call exports on its own device while another thread removes its
 * registration or closes the device's interface: both wait for the running callback.
 * ------------------------------------------------------------------------------------------------------------- */
#define QZ_FG_EXCEPTION_DEVICE_LOST 0x10000001u

QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenDevice(QZFG_INTERFACE_HANDLE hInterface, uint32_t nIndex, QZFG_DEVICE_HANDLE* phDevice);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenDeviceByID(QZFG_INTERFACE_HANDLE hInterface, const char* pcDeviceID, QZFG_DEVICE_HANDLE* phDevice);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseDevice(QZFG_DEVICE_HANDLE hDevice);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumStreams(QZFG_DEVICE_HANDLE hDevice, uint32_t* pnNumStreams);

/* ---------------------------------------------------------------------------------------------------------------
 * Features and ports: on interface and device handles; stream and buffer handles answer
 * QZ_FG_ERR_NOT_IMPLEMENTED. QZ_FG_SetConfigIntValue works on device handles only.
 * ------------------------------------------------------------------------------------------------------------- */
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetXMLFile(QZFG_HANDLE hHandle, uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNodeAccessMode(QZFG_HANDLE hHandle, const char* pstrName, uint32_t* pAccessMode);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNodeInterfaceType(QZFG_HANDLE hHandle, const char* pstrName, uint32_t* pInterfaceType);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetIntValue(QZFG_HANDLE hHandle, const char* strValue, QZFG_INT_VALUE* pstValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetIntValue(QZFG_HANDLE hHandle, const char* strValue, int64_t nValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetEnumValue(QZFG_HANDLE hHandle, const char* strValue, QZFG_ENUM_VALUE* pstValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetEnumValue(QZFG_HANDLE hHandle, const char* strValue, uint32_t nValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetEnumValueByString(QZFG_HANDLE hHandle, const char* strValue, const char* chValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetFloatValue(QZFG_HANDLE hHandle, const char* strValue, QZFG_FLOAT_VALUE* pstValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetFloatValue(QZFG_HANDLE hHandle, const char* strValue, float fValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetBoolValue(QZFG_HANDLE hHandle, const char* strValue, bool* pbValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetBoolValue(QZFG_HANDLE hHandle, const char* strValue, bool bValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetStringValue(QZFG_HANDLE hHandle, const char* strValue, QZFG_STRING_VALUE* pstValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetStringValue(QZFG_HANDLE hHandle, const char* strValue, const char* chValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetCommandValue(QZFG_HANDLE hHandle, const char* strValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetConfigIntValue(QZFG_HANDLE hHandle, uint32_t nKey, int64_t nValue);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FeatureSave(QZFG_HANDLE hHandle, const char* strFileName);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FeatureLoad(QZFG_HANDLE hHandle, const char* strFileName);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FileAccessRead(QZFG_HANDLE hHandle, QZFG_FILE_ACCESS* pstFileAccess);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FileAccessWrite(QZFG_HANDLE hHandle, QZFG_FILE_ACCESS* pstFileAccess);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_InvalidateNodes(QZFG_HANDLE hHandle);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_LoadUpgradeFile(QZFG_HANDLE hHandle, const char* strFilePathName);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetUpgradeProcess(QZFG_HANDLE hHandle, uint32_t* pnProcess);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RegisterExceptionCallBack(QZFG_HANDLE hHandle, QZFG_EXCEPTION_CALLBACK cbException, void* pUser);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RegisterEventCallBack(QZFG_HANDLE hHandle, const char* strEventName, QZFG_EVENT_CALLBACK cbEvent, void* pUser);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ReadPort(QZFG_HANDLE hHandle, void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnReadLen);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_WritePort(QZFG_HANDLE hHandle, const void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnWriteLen);

/* ---------------------------------------------------------------------------------------------------------------
 * Data streams and buffers
 *
 * A stream delivers frames in one of two buffer modes:
 *  - own buffers: QZ_FG_SetBufferNum(n) before QZ_FG_StartAcquisition; every start makes n buffers of the
 *    library's own, announces and queues them. Frames reach the frame callback (on the stream's receive
 *    thread) or QZ_FG_GetFrameBuffer, and go back with QZ_FG_ReleaseFrameBuffer (the callback's buffer is
 *    queued again by the library when buffer release is on, the default).
 *  - announced buffers: the application hands in its own memory with QZ_FG_AnnounceBuffer, sized with
 *    QZ_FG_GetPayloadSize; frames are fetched with QZ_FG_GetImageBuffer, read with QZ_FG_GetBufferInfo and
 *    queued again with QZ_FG_QueueBuffer. A revoked buffer handle is freed: it is no longer valid.
 *    After its stream is closed a buffer handle answers QZ_FG_ERR_NOT_INITIALIZED until QZ_FG_Finalize.
 *
 * Own buffers the application still holds (fetched and not released) when a start makes new ones stay valid
 * until they are released; closing the stream ends every hold. QZ_FG_GetFrameBuffer and QZ_FG_GetImageBuffer
 * hold the stream for up to their time-out: other calls on the stream wait meanwhile, except
 * QZ_FG_ReleaseFrameBuffer, which never waits behind them.
 *
 * The frame callback may call any export, on its own stream too (QZ_FG_GetBufferChunkData with its record,
 * QZ_FG_StopAcquisition, QZ_FG_CloseStream, QZ_FG_RegisterFrameCallBack with NULL). After it closed its own
 * stream the record's buffer stays valid until the callback returns. It must not close the stream's device
 * or interface, and must not wait for a thread that is closing them.
 * ------------------------------------------------------------------------------------------------------------- */
/* One delivered buffer. The chunk fields are filled from the buffer's chunk data when it has any. */
typedef struct QZFG_BUFFER_INFO {
    void* pBuffer;          /* the data address */
    uint32_t nBufferSize;
    uint32_t nFilledSize;
    void* pUserPointer;     /* the private pointer given at the announcement */
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t enPixelType;   /* QZFG_PIXEL_TYPE */
    uint8_t bNewData;
    uint8_t bIsQueued;
    uint8_t bIsAcquiring;
    uint8_t bIsIncomplete;
    uint64_t nFrameID;
    uint64_t nDevTimeStamp;
    uint64_t nHostTimeStamp; /* local wall-clock milliseconds since 1970 when the record was filled */
    uint32_t nNumChunks;
    uint32_t nChunkDataLen;  /* sum of (chunk length + 8) */
    uint32_t nChunk01High;
    uint32_t nChunk01Mid;
    uint32_t nChunk01Low;
    float fChunk02;
    float fChunk03;
    uint32_t nChunk04;
    uint32_t nFrameCounter;
    uint32_t nTriggerIndex;
    uint32_t nChunk07Byte0;
    uint32_t nChunk07Byte1;
    uint32_t nChunk08Word0;
    uint32_t nChunk08Word1;
    uint32_t nChunk08Dword;
    uint32_t nChunk09Value[4];
    uint32_t nLastFrameFlag;
    uint32_t nReserved[44];
} QZFG_BUFFER_INFO;

/* One chunk of a delivered buffer. */
typedef struct QZFG_CHUNK_DATA_INFO {
    void* pChunkData; /* inside the buffer */
    uint32_t nChunkID;
    uint32_t nChunkLen;
} QZFG_CHUNK_DATA_INFO;

/* The GenTL chunk record (also declared by GenTL headers). */
#ifndef QZ_SINGLE_CHUNK_DATA_DEFINED
#define QZ_SINGLE_CHUNK_DATA_DEFINED
typedef struct S_SINGLE_CHUNK_DATA {
    uint64_t ChunkID;
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
} SINGLE_CHUNK_DATA;
#endif

/* Queue operations of QZ_FG_FlushQueue (the GenTL ACQ_QUEUE_TYPE values). */
typedef enum QZFG_QUEUE_OPERATION {
    QZFG_QUEUE_INPUT_TO_OUTPUT = 0,
    QZFG_QUEUE_OUTPUT_DISCARD = 1,
    QZFG_QUEUE_ALL_TO_INPUT = 2,
    QZFG_QUEUE_UNQUEUED_TO_INPUT = 3,
    QZFG_QUEUE_ALL_DISCARD = 4
} QZFG_QUEUE_OPERATION;

/* Grab strategy: a value of the producer's, handed on unchanged. */
typedef uint32_t QZFG_GRAB_STRATEGY;

/* Frame callback: the record lives for the call only; the buffer it shows stays with the application until
 * it is queued again. */
typedef void (QZ_FG_CALL *QZFG_FRAME_CALLBACK)(QZFG_BUFFER_INFO* pstBufferInfo, void* pUser);

QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenStream(QZFG_DEVICE_HANDLE hDevice, uint32_t nIndex, QZFG_STREAM_HANDLE* phStream);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseStream(QZFG_STREAM_HANDLE hStream);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetGrabStrategy(QZFG_STREAM_HANDLE hStream, QZFG_GRAB_STRATEGY enGrabStrategy, bool bUseTrashBuffer);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetBufferNum(QZFG_STREAM_HANDLE hStream, uint32_t nBufferNum);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RegisterFrameCallBack(QZFG_STREAM_HANDLE hStream, QZFG_FRAME_CALLBACK cbFrame, void* pUser);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RegisterFrameCallBackEx(QZFG_STREAM_HANDLE hStream, QZFG_FRAME_CALLBACK cbFrame, void* pUser, bool bBufferRelease);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetFrameBuffer(QZFG_STREAM_HANDLE hStream, QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nTimeout);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ReleaseFrameBuffer(QZFG_STREAM_HANDLE hStream, QZFG_BUFFER_INFO* pstBufferInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetPayloadSize(QZFG_STREAM_HANDLE hStream, uint32_t* pnPayloadSize);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_AnnounceBuffer(QZFG_STREAM_HANDLE hStream, void* pBuffer, uint32_t nSize, void* pPrivate, QZFG_BUFFER_HANDLE* phBuffer);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RevokeBuffer(QZFG_STREAM_HANDLE hStream, QZFG_BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FlushQueue(QZFG_STREAM_HANDLE hStream, uint32_t iOperation);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_StartAcquisition(QZFG_STREAM_HANDLE hStream);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_StopAcquisition(QZFG_STREAM_HANDLE hStream);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetImageBuffer(QZFG_STREAM_HANDLE hStream, QZFG_BUFFER_HANDLE* phBuffer, uint32_t nTimeout);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetBufferChunkData(QZFG_STREAM_HANDLE hStream, QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nIndex, QZFG_CHUNK_DATA_INFO* pstChunkDataInfo);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_QueueBuffer(QZFG_BUFFER_HANDLE hBuffer);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetBufferInfo(QZFG_BUFFER_HANDLE hBuffer, QZFG_BUFFER_INFO* pstBufferInfo);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts are part of the binary interface. */
#ifdef __cplusplus
#define QZFG_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QZFG_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QZFG_STATIC_ASSERT(sizeof(QZFG_INT_VALUE) == 96, "QZFG_INT_VALUE layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_FLOAT_VALUE) == 28, "QZFG_FLOAT_VALUE layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_ENUM_VALUE) == 4 + 64 + 4 + 256 + 4096 + 16, "QZFG_ENUM_VALUE layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_STRING_VALUE) == 256 + 8 + 16, "QZFG_STRING_VALUE layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_FILE_ACCESS) == 2 * sizeof(void*), "QZFG_FILE_ACCESS layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_INTERFACE_INFO) == 4 + 16 + 64 * 3 + 4 + 64 * 4 + 143 * 4, "QZFG_INTERFACE_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_GEV_DEVICE_INFO, nMacAddress) == 24, "QZFG_GEV_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_GEV_DEVICE_INFO, chVendorName) == 32, "QZFG_GEV_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_GEV_DEVICE_INFO, chDeviceID) == 416, "QZFG_GEV_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_GEV_DEVICE_INFO, nDevicePort) == 480, "QZFG_GEV_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_GEV_DEVICE_INFO) == 1024, "QZFG_GEV_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_CML_DEVICE_INFO, chDeviceID) == 384, "QZFG_CML_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_CML_DEVICE_INFO) == 1024, "QZFG_CML_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_DEVICE_INFO, DevInfo) == 16, "QZFG_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_DEVICE_INFO) == 16 + 1024, "QZFG_DEVICE_INFO layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_EVENT_INFO) == 128 + 8 * 4 + 4 + 20, "QZFG_EVENT_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, nBufferSize) == sizeof(void*), "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, nWidth) == 3 * sizeof(void*), "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, bNewData) == 3 * sizeof(void*) + 12, "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, nFrameID) == 3 * sizeof(void*) + 16, "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, nNumChunks) == 3 * sizeof(void*) + 40, "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, nChunk09Value) == 3 * sizeof(void*) + 100, "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(offsetof(QZFG_BUFFER_INFO, nReserved) == 3 * sizeof(void*) + 120, "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(QZFG_BUFFER_INFO) == 320, "QZFG_BUFFER_INFO layout");
QZFG_STATIC_ASSERT(sizeof(QZFG_CHUNK_DATA_INFO) == sizeof(void*) + 8, "QZFG_CHUNK_DATA_INFO layout");
QZFG_STATIC_ASSERT(sizeof(SINGLE_CHUNK_DATA) == 8 + 2 * sizeof(void*), "SINGLE_CHUNK_DATA layout");

#endif /* QZFGCONTROL_H */

/*
 * QzGenTL.h - the GenTL C interface (GenTL standard 1.5) as the library and the
 * simulated producers use it, plus the extensions the library needs from a
 * frame-grabber producer.
 *
 * Written from the public GenICam GenTL standard. Every standard value and
 * signature is the standard's, so producers from other makers load through it.
 * Enumerated values are carried in int32_t typedefs (the standard's ABI); the
 * enums only name the values.
 */
#ifndef QZ_GENTL_H
#define QZ_GENTL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* On 32-bit Windows the callee cleans the stack under __stdcall, so a producer and a consumer that
   disagree here would corrupt the stack at the first call. The prototypes and the function pointer
   types therefore both take the convention from this one macro. */
#  define GC_CALLTYPE __stdcall
#else
#  define GC_CALLTYPE
#endif

/* A producer build defines QZ_GENTL_PRODUCER_BUILD so that its GenTL entry
 * points are the only symbols it exports (it is built -fvisibility=hidden). */
#if defined(QZ_GENTL_PRODUCER_BUILD)
#  if defined(_WIN32)
#    define GC_IMPORT_EXPORT __declspec(dllexport)
#  else
/* Default visibility lifts a function out of the hidden default set by -fvisibility=hidden.
   Without it the entry point would still link inside the producer, but a lookup by name in the
   loaded library would not find it. */
#    define GC_IMPORT_EXPORT __attribute__((visibility("default")))
#  endif
#else
#  define GC_IMPORT_EXPORT
#endif

/* Export marking, result type and calling convention stand in this order because compilers expect
   them there. In a Windows consumer build, GC_API GCInitLib(void) becomes GC_ERROR __stdcall
   GCInitLib(void). */
#define GC_API GC_IMPORT_EXPORT GC_ERROR GC_CALLTYPE
/* The argument is the new type's name and the parameter list follows the macro call.
   GC_API_P(PGCInitLib)(void) becomes typedef GC_ERROR(GC_CALLTYPE *PGCInitLib)(void). */
#define GC_API_P(function) typedef GC_ERROR(GC_CALLTYPE *function)

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Basic types                                                          */
/* ------------------------------------------------------------------ */
typedef uint8_t bool8_t;

/* The handle types are aliases of void *, so the compiler accepts a device handle where an
   interface handle is expected. A mix-up shows only at run time, at best as GC_ERR_INVALID_HANDLE. */
typedef void *TL_HANDLE;
typedef void *IF_HANDLE;
typedef void *DEV_HANDLE;
typedef void *DS_HANDLE;
/* Port functions work on a module's own handle as well as on the remote device port from
   DevGetPort. The handle passed decides whose registers are reached: a DEV_HANDLE addresses the
   host-side device module, not the camera. */
typedef void *PORT_HANDLE;
typedef void *BUFFER_HANDLE;
/* The module that raises the event, for example a data stream for EVENT_NEW_BUFFER. It is passed
   to register and unregister, whereas waiting and querying use the EVENT_HANDLE that registration
   returns. */
typedef void *EVENTSRC_HANDLE;
typedef void *EVENT_HANDLE;

#define GENTL_INVALID_HANDLE NULL
/* All 64 bits set, for the uint64_t timeouts and for the frame count of DSStartAcquisition.
   Passing it through a 32-bit variable leaves 0xFFFFFFFF, which is a finite number. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL

/* The version this interface is written to. A producer reports its own through
   TL_INFO_GENTL_VER_MAJOR and TL_INFO_GENTL_VER_MINOR, and the two can differ. */
#define GENTL_VERSION_MAJOR 1
#define GENTL_VERSION_MINOR 5

/* ------------------------------------------------------------------ */
/* Results                                                              */
/* ------------------------------------------------------------------ */
typedef int32_t GC_ERROR;
/* Success is zero and the listed failures are negative. Because results travel as int32_t, a
   producer may also return a number that has no name here, so test against GC_ERR_SUCCESS rather
   than for known failures. */
enum GC_ERROR_LIST {
  GC_ERR_SUCCESS = 0,
  GC_ERR_ERROR = -1001,
  GC_ERR_NOT_INITIALIZED = -1002,
  GC_ERR_NOT_IMPLEMENTED = -1003,
  GC_ERR_RESOURCE_IN_USE = -1004,
  GC_ERR_ACCESS_DENIED = -1005,
  GC_ERR_INVALID_HANDLE = -1006,
  GC_ERR_INVALID_ID = -1007,
  GC_ERR_NO_DATA = -1008,
  GC_ERR_INVALID_PARAMETER = -1009,
  GC_ERR_IO = -1010,
  /* From EventGetData this means that no event arrived in the given time, which is a normal
     outcome of polling and not a broken stream. */
  GC_ERR_TIMEOUT = -1011,
  /* What a waiting EventGetData returns after EventKill, so a wait loop should take it as the
     signal to leave and not retry. */
  GC_ERR_ABORT = -1012,
  GC_ERR_INVALID_BUFFER = -1013,
  GC_ERR_NOT_AVAILABLE = -1014,
  GC_ERR_INVALID_ADDRESS = -1015,
  /* The caller's size was less than the result needs. Calling the same query with a null buffer
     first yields the required size and avoids this result. */
  GC_ERR_BUFFER_TOO_SMALL = -1016,
  GC_ERR_INVALID_INDEX = -1017,
  GC_ERR_PARSING_CHUNK_DATA = -1018,
  GC_ERR_INVALID_VALUE = -1019,
  GC_ERR_RESOURCE_EXHAUSTED = -1020,
  GC_ERR_OUT_OF_MEMORY = -1021,
  GC_ERR_BUSY = -1022,
  /* Producer-specific results lie at this value and further down, so the extension codes that
     follow, from -90001, cannot collide with standard ones. Their meaning holds only for the
     producers that define them. */
  GC_ERR_CUSTOM_ID = -10000,

  /* Frame-grabber producer results of their own. */
  GC_ERR_PRODUCER_300 = -90001,
  /* The suffix is not the value: 302 maps to -90002, 303 to -90003 and 3FF to -90004. Logs that
     print the number have to be matched against the right-hand side. */
  GC_ERR_PRODUCER_302 = -90002,
  GC_ERR_PRODUCER_303 = -90003,
  GC_ERR_PRODUCER_3FF = -90004,
  /* Returned by TLUpdateInterfaceList when the producer's interface list
   * cannot be trusted: the consumer then reports no interface at all. */
  GC_ERR_PRODUCER_CONDITION = -90201
};

/* ------------------------------------------------------------------ */
/* Information data types                                               */
/* ------------------------------------------------------------------ */
typedef int32_t INFO_DATATYPE;
/* Info functions write through an untyped pBuffer and report one of these through piType, which
   tells the caller how to read the bytes. Check it together with the returned size before casting,
   since a producer may answer with another width than expected. */
enum INFO_DATATYPE_LIST {
  INFO_DATATYPE_UNKNOWN = 0,
  INFO_DATATYPE_STRING = 1,
  /* Several zero-terminated strings in a row, closed by one more zero. Treating the buffer as a
     single C string would show only the first entry. */
  INFO_DATATYPE_STRINGLIST = 2,
  INFO_DATATYPE_INT16 = 3,
  INFO_DATATYPE_UINT16 = 4,
  INFO_DATATYPE_INT32 = 5,
  INFO_DATATYPE_UINT32 = 6,
  INFO_DATATYPE_INT64 = 7,
  INFO_DATATYPE_UINT64 = 8,
  INFO_DATATYPE_FLOAT64 = 9,
  /* Pointer-sized, as are SIZET and PTRDIFF: 4 bytes in a 32-bit process and 8 in a 64-bit one.
     Use a void *, size_t or ptrdiff_t as the destination, not a fixed-width integer. */
  INFO_DATATYPE_PTR = 10,
  INFO_DATATYPE_BOOL8 = 11,
  INFO_DATATYPE_SIZET = 12,
  /* Raw bytes with no terminator, so the returned size is the only thing that gives their length. */
  INFO_DATATYPE_BUFFER = 13,
  INFO_DATATYPE_PTRDIFF = 14,
  INFO_DATATYPE_CUSTOM_ID = 1000
};

/* Transport-layer type names (TL_INFO_TLTYPE and friends). */
#define TLTypeMixedName "Mixed"
/* These names are string literals, and a producer returns the type as text. Compare the contents,
   for example with strcmp, because == would compare addresses. */
#define TLTypeCustomName "Custom"
#define TLTypeGEVName "GEV"
#define TLTypeCLName "CL"
#define TLTypeIIDCName "IIDC"
#define TLTypeUVCName "UVC"
#define TLTypeCXPName "CXP"
#define TLTypeCLHSName "CLHS"
#define TLTypeU3VName "U3V"
/* The text is in mixed case although the macro name is in capitals, so a case-sensitive comparison
   with "ETHERNET" fails. */
#define TLTypeETHERNETName "Ethernet"
#define TLTypePCIName "PCI"

/* ------------------------------------------------------------------ */
/* System module                                                        */
/* ------------------------------------------------------------------ */
typedef int32_t TL_INFO_CMD;
/* Shared by GCGetInfo, which needs no handle and so works before TLOpen, and by TLGetInfo, which
   asks an opened system module. */
enum TL_INFO_CMD_LIST {
  TL_INFO_ID = 0,
  TL_INFO_VENDOR = 1,
  TL_INFO_MODEL = 2,
  TL_INFO_VERSION = 3,
  TL_INFO_TLTYPE = 4,
  TL_INFO_NAME = 5,
  TL_INFO_PATHNAME = 6,
  TL_INFO_DISPLAYNAME = 7,
  /* The answer is a TL_CHAR_ENCODING value and says how to decode the text this producer returns.
     Names outside ASCII are garbled if it is ignored. */
  TL_INFO_CHAR_ENCODING = 8,
  TL_INFO_GENTL_VER_MAJOR = 9,
  TL_INFO_GENTL_VER_MINOR = 10,
  TL_INFO_CUSTOM_ID = 1000
};

typedef int32_t TL_CHAR_ENCODING;
/* ASCII is a subset of UTF-8, so text from a producer that reports ASCII can be decoded as UTF-8
   without a separate path. The reverse does not hold. */
enum TL_CHAR_ENCODING_LIST {
  TL_CHAR_ENCODING_ASCII = 0,
  TL_CHAR_ENCODING_UTF8 = 1
};

/* ------------------------------------------------------------------ */
/* Interface module                                                     */
/* ------------------------------------------------------------------ */
typedef int32_t INTERFACE_INFO_CMD;
/* The same commands serve TLGetInterfaceInfo, which finds the interface by its ID before it is
   opened, and IFGetInfo, which takes an open handle. */
enum INTERFACE_INFO_CMD_LIST {
  INTERFACE_INFO_ID = 0,
  INTERFACE_INFO_DISPLAYNAME = 1,
  INTERFACE_INFO_TLTYPE = 2,
  /* Start of the producer-specific range. Numbers above it have no common meaning: 1002 is the
     PCIe bus here, an IP configuration query among the device commands and an event type further
     down. Send the extension commands only to producers known to implement them. */
  INTERFACE_INFO_CUSTOM_ID = 1000,

  /* Frame-grabber card information (texts of 64 characters, PCIe location
   * as three UINT32 values). */
  INTERFACE_INFO_SERIAL_NUMBER = 1001,
  /* Bus, device and function are needed together to locate a card, since two cards can share a
     device or function number on different buses. */
  INTERFACE_INFO_PCIE_BUS = 1002,
  INTERFACE_INFO_PCIE_DEVICE = 1003,
  INTERFACE_INFO_PCIE_FUNCTION = 1004,
  INTERFACE_INFO_MODEL_NAME = 1005,
  INTERFACE_INFO_VERSION = 1006,
  INTERFACE_INFO_MANUFACTURER = 1007,
  INTERFACE_INFO_USER_DEFINED_NAME = 1008
};

/* Interface access modes of TLOpenInterfaceWithAccessFlag. */
enum QZ_INTERFACE_ACCESS_LIST {
  /* These numbers differ from the device flags: read-only is 1 here but 2 in
     DEVICE_ACCESS_FLAGS_LIST, and control is 2 here but 3 there. Passing a device flag for
     read-only would therefore request control of the interface. */
  INTERFACE_ACCESS_READONLY = 1,
  INTERFACE_ACCESS_CONTROL = 2
};

/* ------------------------------------------------------------------ */
/* Device module                                                        */
/* ------------------------------------------------------------------ */
typedef int32_t DEVICE_INFO_CMD;
/* Used with IFGetDeviceInfo for a device that is only listed and with DevGetInfo for one that is
   open. The first form lets a consumer show or filter devices without taking access to them. */
enum DEVICE_INFO_CMD_LIST {
  DEVICE_INFO_ID = 0,
  DEVICE_INFO_VENDOR = 1,
  DEVICE_INFO_MODEL = 2,
  DEVICE_INFO_TLTYPE = 3,
  DEVICE_INFO_DISPLAYNAME = 4,
  /* Yields a DEVICE_ACCESS_STATUS value, not one of the access flags that IFOpenDevice takes. */
  DEVICE_INFO_ACCESS_STATUS = 5,
  DEVICE_INFO_USER_DEFINED_NAME = 6,
  DEVICE_INFO_SERIAL_NUMBER = 7,
  DEVICE_INFO_VERSION = 8,
  /* Ticks per second, needed to turn a buffer's BUFFER_INFO_TIMESTAMP into time. At 125000000
     ticks per second, a difference of 250000000 ticks is 2 seconds. Guard against zero before
     dividing. */
  DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
  DEVICE_INFO_CUSTOM_ID = 1000,

  /* GigE Vision device information (UINT32 each, the MAC address UINT64). */
  DEVICE_INFO_GEV_SUPPORT_IP_CONFIG = 1002,
  DEVICE_INFO_GEV_CURRENT_IP_CONFIG = 1003,
  DEVICE_INFO_GEV_IP_ADDRESS = 1004,
  DEVICE_INFO_GEV_SUBNET_MASK = 1005,
  DEVICE_INFO_GEV_DEFAULT_GATEWAY = 1006,
  DEVICE_INFO_GEV_HOST_PORT = 1007,
  /* A MAC address has 48 bits and would be cut off in the UINT32 used for the neighbouring values,
     so the buffer for this query must hold 8 bytes. */
  DEVICE_INFO_GEV_MAC_ADDRESS = 1008,
  DEVICE_INFO_GEV_DEVICE_PORT = 1009
};

typedef int32_t DEVICE_ACCESS_FLAGS;
/* What the caller asks for when opening a device. The current state is described by
   DEVICE_ACCESS_STATUS_LIST, whose numbers do not correspond: 3 requests control here but means no
   access there. */
enum DEVICE_ACCESS_FLAGS_LIST {
  DEVICE_ACCESS_UNKNOWN = 0,
  DEVICE_ACCESS_NONE = 1,
  DEVICE_ACCESS_READONLY = 2,
  DEVICE_ACCESS_CONTROL = 3,
  DEVICE_ACCESS_EXCLUSIVE = 4,
  DEVICE_ACCESS_CUSTOM_ID = 1000
};

typedef int32_t DEVICE_ACCESS_STATUS;
/* Reported state of a device, valid only at the moment of the query. Another process can take the
   device before IFOpenDevice runs, so the result of the open call still has to be checked. */
enum DEVICE_ACCESS_STATUS_LIST {
  DEVICE_ACCESS_STATUS_UNKNOWN = 0,
  DEVICE_ACCESS_STATUS_READWRITE = 1,
  DEVICE_ACCESS_STATUS_READONLY = 2,
  DEVICE_ACCESS_STATUS_NOACCESS = 3,
  /* Busy means that another owner holds the device, while the two OPEN values that follow mean
     that it is already open through this producer. */
  DEVICE_ACCESS_STATUS_BUSY = 4,
  DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
  DEVICE_ACCESS_STATUS_OPEN_READONLY = 6,
  DEVICE_ACCESS_STATUS_CUSTOM_ID = 1000
};

/* ------------------------------------------------------------------ */
/* Data stream module                                                   */
/* ------------------------------------------------------------------ */
typedef int32_t STREAM_INFO_CMD;
/* Queried with DSGetInfo. The counters can change while acquisition runs, so values fetched by
   separate calls need not belong to the same instant. */
enum STREAM_INFO_CMD_LIST {
  STREAM_INFO_ID = 0,
  STREAM_INFO_NUM_DELIVERED = 1,
  /* Frames lost because no empty buffer was waiting in the input pool. A rising count suggests
     queuing more buffers or returning them sooner with DSQueueBuffer. */
  STREAM_INFO_NUM_UNDERRUN = 2,
  STREAM_INFO_NUM_ANNOUNCED = 3,
  STREAM_INFO_NUM_QUEUED = 4,
  /* Filled buffers that have not yet been fetched through the new-buffer event. A growing number
     means that the consumer is slower than the stream. */
  STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
  STREAM_INFO_NUM_STARTED = 6,
  STREAM_INFO_PAYLOAD_SIZE = 7,
  STREAM_INFO_IS_GRABBING = 8,
  /* Read this before sizing buffers. If true, STREAM_INFO_PAYLOAD_SIZE is the size to allocate; if
     false, the size has to come from the remote device. */
  STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
  STREAM_INFO_TLTYPE = 10,
  STREAM_INFO_NUM_CHUNKS_MAX = 11,
  /* Fewest buffers to announce before acquisition can start, so a smaller user setting has to be
     raised to it. */
  STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
  /* Alignment in bytes for memory passed to DSAnnounceBuffer. It concerns memory from the caller,
     as DSAllocAndAnnounceBuffer leaves the allocation to the producer. */
  STREAM_INFO_BUF_ALIGNMENT = 13,
  STREAM_INFO_CUSTOM_ID = 1000
};
/* The standard's own spelling of the data stream information type. */
typedef STREAM_INFO_CMD DS_INFO_CMD;

typedef int32_t ACQ_START_FLAGS;
enum ACQ_START_FLAGS_LIST {
  ACQ_START_FLAGS_DEFAULT = 0,
  ACQ_START_FLAGS_CUSTOM_ID = 1000
};

typedef int32_t ACQ_STOP_FLAGS;
/* The default lets the frame in progress finish. KILL stops at once and can deliver a partly
   filled buffer, so BUFFER_INFO_IS_INCOMPLETE should be checked afterwards. */
enum ACQ_STOP_FLAGS_LIST {
  ACQ_STOP_FLAGS_DEFAULT = 0,
  ACQ_STOP_FLAGS_KILL = 1,
  ACQ_STOP_FLAGS_CUSTOM_ID = 1000
};

typedef int32_t ACQ_QUEUE_TYPE;
/* Operations of DSFlushQueue, which move buffers between the input pool, the output queue and the
   unqueued state. They do not revoke anything: a discarded buffer stays announced and can be
   queued again. */
enum ACQ_QUEUE_TYPE_LIST {
  ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
  ACQ_QUEUE_OUTPUT_DISCARD = 1,
  /* Takes back buffers from the output queue and also those the consumer still holds. Image data
     being read at that moment can then be overwritten, whereas UNQUEUED_TO_INPUT leaves buffers
     waiting in the output queue alone. */
  ACQ_QUEUE_ALL_TO_INPUT = 2,
  ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
  /* Empties both queues. It belongs before DSRevokeBuffer, because a buffer that is still queued
     cannot be revoked. */
  ACQ_QUEUE_ALL_DISCARD = 4,
  ACQ_QUEUE_CUSTOM_ID = 1000
};

/* Keys of GCSetConfigIntValue on a data stream. */
enum QZ_CONFIG_KEY_LIST {
  /* Keys are passed as the uint32_t iKey, and the setter is optional, so its function pointer must
     be tested before a key is used. */
  CONFIG_KEY_USE_TRASH_BUFFER = 2,
  CONFIG_KEY_GRAB_STRATEGY = 3
};

/* ------------------------------------------------------------------ */
/* Buffer module                                                        */
/* ------------------------------------------------------------------ */
typedef int32_t BUFFER_INFO_CMD;
/* Queried with DSGetBufferInfo on a delivered buffer. Read what is needed before DSQueueBuffer
   hands the buffer back, since the next frame replaces both the pixels and these values. */
enum BUFFER_INFO_CMD_LIST {
  BUFFER_INFO_BASE = 0,
  BUFFER_INFO_SIZE = 1,
  /* Returns the pPrivate pointer given when the buffer was announced, which lets a consumer find
     its own record without a lookup by handle. */
  BUFFER_INFO_USER_PTR = 2,
  /* In device ticks, to be scaled by the timestamp frequency. BUFFER_INFO_TIMESTAMP_NS gives
     nanoseconds directly, so the two must not be mixed in one calculation. */
  BUFFER_INFO_TIMESTAMP = 3,
  BUFFER_INFO_NEW_DATA = 4,
  BUFFER_INFO_IS_QUEUED = 5,
  BUFFER_INFO_IS_ACQUIRING = 6,
  /* Part of the frame is missing although the buffer was delivered. Such a buffer still has to be
     queued again, or the stream runs out of input buffers. */
  BUFFER_INFO_IS_INCOMPLETE = 7,
  BUFFER_INFO_TLTYPE = 8,
  /* Bytes written for this frame, as opposed to BUFFER_INFO_SIZE, which is the capacity of the
     buffer. Copying by capacity would include stale bytes from an earlier frame. */
  BUFFER_INFO_SIZE_FILLED = 9,
  BUFFER_INFO_WIDTH = 10,
  BUFFER_INFO_HEIGHT = 11,
  BUFFER_INFO_XOFFSET = 12,
  BUFFER_INFO_YOFFSET = 13,
  BUFFER_INFO_XPADDING = 14,
  BUFFER_INFO_YPADDING = 15,
  BUFFER_INFO_FRAMEID = 16,
  BUFFER_INFO_IMAGEPRESENT = 17,
  /* Distance in bytes from the buffer base to the first pixel, so the image starts at base plus
     this offset and not necessarily at the base. */
  BUFFER_INFO_IMAGEOFFSET = 18,
  BUFFER_INFO_PAYLOADTYPE = 19,
  /* The number has a meaning only together with BUFFER_INFO_PIXELFORMAT_NAMESPACE, because
     different namespaces may use the same value for different formats. */
  BUFFER_INFO_PIXELFORMAT = 20,
  BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
  /* Lines that actually arrived, which can be fewer than BUFFER_INFO_HEIGHT when the frame height
     varies. Use it as the limit when walking the lines. */
  BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
  BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
  BUFFER_INFO_CHUNKLAYOUTID = 24,
  BUFFER_INFO_FILENAME = 25,
  BUFFER_INFO_PIXEL_ENDIANNESS = 26,
  BUFFER_INFO_DATA_SIZE = 27,
  BUFFER_INFO_TIMESTAMP_NS = 28,
  /* The frame did not fit and its end was cut off. The remedy is to announce larger buffers, not
     to queue the same ones again. */
  BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
  BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
  BUFFER_INFO_CUSTOM_ID = 1000,

  /* Non-zero on the last frame of a finite acquisition (UINT32; 4- or
   * 8-byte requests are both answered). */
  BUFFER_INFO_LAST_FRAME_FLAG = 1001
};

typedef int32_t BUFFER_PART_INFO_CMD;
/* Like the buffer commands, but for one part of a multi-part buffer. The numbering is separate:
   width is 5 here and 10 in BUFFER_INFO_CMD_LIST, so the two sets cannot be exchanged even though
   both are int32_t. */
enum BUFFER_PART_INFO_CMD_LIST {
  BUFFER_PART_INFO_BASE = 0,
  BUFFER_PART_INFO_DATA_SIZE = 1,
  BUFFER_PART_INFO_DATA_TYPE = 2,
  BUFFER_PART_INFO_DATA_FORMAT = 3,
  BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
  BUFFER_PART_INFO_WIDTH = 5,
  BUFFER_PART_INFO_HEIGHT = 6,
  BUFFER_PART_INFO_XOFFSET = 7,
  BUFFER_PART_INFO_YOFFSET = 8,
  BUFFER_PART_INFO_XPADDING = 9,
  BUFFER_PART_INFO_SOURCE_ID = 10,
  BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
  /* The custom base breaks the prefix pattern of its neighbours, so a search for BUFFER_PART_INFO_
     misses it. */
  BUFFER_PART_CUSTOM_INFO_CMD_LIST = 1000
};

typedef int32_t PAYLOADTYPE_INFO_IDS;
/* Decides how a delivered buffer is to be read, so look at it before asking for width, height or
   pixel format. A chunk-only or file payload has no image geometry to report. */
enum PAYLOADTYPE_INFO_IDS_LIST {
  PAYLOAD_TYPE_UNKNOWN = 0,
  PAYLOAD_TYPE_IMAGE = 1,
  PAYLOAD_TYPE_RAW_DATA = 2,
  PAYLOAD_TYPE_FILE = 3,
  PAYLOAD_TYPE_CHUNK_DATA = 4,
  PAYLOAD_TYPE_JPEG = 5,
  PAYLOAD_TYPE_JPEG2000 = 6,
  PAYLOAD_TYPE_H264 = 7,
  PAYLOAD_TYPE_CHUNK_ONLY = 8,
  PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
  /* The buffer holds several parts, each with its own size and format. Their number comes from
     DSGetNumBufferParts and their description from DSGetBufferPartInfo. */
  PAYLOAD_TYPE_MULTI_PART = 10,
  PAYLOAD_TYPE_CUSTOM_ID = 1000
};

typedef int32_t PIXELFORMAT_NAMESPACE_IDS;
/* Tells which list a pixel format number comes from. The 16-bit and 32-bit PFNC values are
   separate namespaces, so the number alone does not select the format. */
enum PIXELFORMAT_NAMESPACE_IDS_LIST {
  PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
  PIXELFORMAT_NAMESPACE_GEV = 1,
  PIXELFORMAT_NAMESPACE_IIDC = 2,
  PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
  PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
  PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000
};

typedef int32_t PIXELENDIANNESS_IDS;
/* Byte order of pixel components wider than one byte. The bytes 0x34 0x12 read as 0x1234 when
   little-endian and as 0x3412 when big-endian; 8-bit data is unaffected. */
enum PIXELENDIANNESS_IDS_LIST {
  PIXELENDIANNESS_UNKNOWN = 0,
  PIXELENDIANNESS_LITTLE = 1,
  PIXELENDIANNESS_BIG = 2
};

typedef int32_t PARTDATATYPE_IDS;
/* For planar types a part is one plane and not the whole picture, so a triplanar image is
   assembled from three parts. */
enum PARTDATATYPE_IDS_LIST {
  PART_DATATYPE_UNKNOWN = 0,
  PART_DATATYPE_2D_IMAGE = 1,
  PART_DATATYPE_2D_PLANE_BIPLANAR = 2,
  PART_DATATYPE_2D_PLANE_TRIPLANAR = 3,
  PART_DATATYPE_2D_PLANE_QUADPLANAR = 4,
  PART_DATATYPE_3D_IMAGE = 5,
  PART_DATATYPE_3D_PLANE_BIPLANAR = 6,
  PART_DATATYPE_3D_PLANE_TRIPLANAR = 7,
  PART_DATATYPE_3D_PLANE_QUADPLANAR = 8,
  PART_DATATYPE_CONFIDENCE_MAP = 9,
  PART_DATATYPE_CUSTOM_ID = 1000
};

/* One chunk of a delivered buffer (the library's public header declares the same record). */
#ifndef QZ_SINGLE_CHUNK_DATA_DEFINED
#define QZ_SINGLE_CHUNK_DATA_DEFINED
/* The guard macro lets this header and the public one be included together: whichever comes first
   defines the record and the other skips it. The definitions must stay identical, or separately
   compiled units would disagree on the layout of an array filled by DSGetBufferChunkData. */
typedef struct S_SINGLE_CHUNK_DATA {
  uint64_t ChunkID;
  /* Byte offset from the buffer base, in a signed type. With a base of 0x1000, an offset of 0x200
     and a length of 4, the chunk covers 0x1200 to 0x1203. Check offset plus length against the
     buffer size before reading. */
  ptrdiff_t ChunkOffset;
  size_t ChunkLength;
} SINGLE_CHUNK_DATA;
#endif

/* Chunk IDs of frame-grabber producers: item n of the big-endian family is
 * QZ_CHUNK_ID_BE_BASE + n (n = 1..9), of the little-endian family
 * QZ_CHUNK_ID_LE_BASE + n (n = 1..0x0E; 0x05 frame counter, 0x06 trigger
 * index, 0x0E pixel format). */
#define QZ_CHUNK_ID_BE_BASE 0xA5A50000ULL
/* Item 0x05, the frame counter, has the ID 0xA5A50105 here, while item 5 of the big-endian family
   is 0xA5A50005. The family thus tells the byte order of the chunk data as well as the item. */
#define QZ_CHUNK_ID_LE_BASE 0xA5A50100ULL
/* Width and height lie outside both base-plus-item ranges and must be matched by their full ID.
   The ULL suffix keeps the constants 64 bits wide, like ChunkID. */
#define QZ_CHUNK_ID_WIDTH 0xA5A53D01ULL
#define QZ_CHUNK_ID_HEIGHT 0xA5A53D02ULL

/* ------------------------------------------------------------------ */
/* Port module                                                          */
/* ------------------------------------------------------------------ */
typedef int32_t PORT_INFO_CMD;
/* Queried with GCGetPortInfo. The endianness and access answers are worth reading first, since
   they tell how to interpret register values and whether a read or write can succeed. */
enum PORT_INFO_CMD_LIST {
  PORT_INFO_ID = 0,
  PORT_INFO_VENDOR = 1,
  PORT_INFO_MODEL = 2,
  PORT_INFO_TLTYPE = 3,
  PORT_INFO_MODULE = 4,
  PORT_INFO_LITTLE_ENDIAN = 5,
  PORT_INFO_BIG_ENDIAN = 6,
  PORT_INFO_ACCESS_READ = 7,
  PORT_INFO_ACCESS_WRITE = 8,
  PORT_INFO_ACCESS_NA = 9,
  PORT_INFO_ACCESS_NI = 10,
  PORT_INFO_VERSION = 11,
  PORT_INFO_PORTNAME = 12,
  PORT_INFO_CUSTOM_ID = 1000
};

/* One register access of a stacked read or write. The same record serves both directions: pBuffer
   is filled by GCReadPortStacked and is the source for GCWritePortStacked. It must stay valid
   until the call returns. */
typedef struct S_PORT_REGISTER_STACK_ENTRY {
  uint64_t Address;
  void *pBuffer;
  size_t Size;
} PORT_REGISTER_STACK_ENTRY;

typedef int32_t URL_SCHEME_ID;
/* Where the GenICam description file of a port is found: in the port's registers, on the web or on
   the host's disk. */
enum URL_SCHEME_IDS {
  URL_SCHEME_LOCAL = 0,
  URL_SCHEME_HTTP = 1,
  URL_SCHEME_FILE = 2,
  URL_SCHEME_CUSTOM_ID = 1000
};

typedef int32_t URL_INFO_CMD;
enum URL_INFO_CMD_LIST {
  URL_INFO_URL = 0,
  URL_INFO_SCHEMA_VER_MAJOR = 1,
  URL_INFO_SCHEMA_VER_MINOR = 2,
  URL_INFO_FILE_VER_MAJOR = 3,
  URL_INFO_FILE_VER_MINOR = 4,
  URL_INFO_FILE_VER_SUBMINOR = 5,
  /* SHA-1 digest of the file, 20 bytes when present. It allows a cached copy to be recognised
     without downloading the file again. */
  URL_INFO_FILE_SHA1_HASH = 6,
  /* Applies to the local scheme: reading URL_INFO_FILE_SIZE bytes from this address with
     GCReadPort fetches the description file. */
  URL_INFO_FILE_REGISTER_ADDRESS = 7,
  URL_INFO_FILE_SIZE = 8,
  URL_INFO_SCHEME = 9,
  URL_INFO_FILENAME = 10,
  URL_INFO_CUSTOM_ID = 1000
};

/* ------------------------------------------------------------------ */
/* Events                                                               */
/* ------------------------------------------------------------------ */
typedef int32_t EVENT_TYPE;
/* Passed to GCRegisterEvent and GCUnregisterEvent. The type fixes the layout of what EventGetData
   delivers, so the receiving buffer has to be chosen to match. */
enum EVENT_TYPE_LIST {
  EVENT_ERROR = 0,
  EVENT_NEW_BUFFER = 1,
  /* Cached values of the named feature are stale and must be read again; EVENT_FEATURE_CHANGE also
     brings the new value along. */
  EVENT_FEATURE_INVALIDATE = 2,
  EVENT_FEATURE_CHANGE = 3,
  EVENT_REMOTE_DEVICE = 4,
  EVENT_MODULE = 5,
  EVENT_CUSTOM_ID = 1000,

  /* Frame-grabber interface events: 16 bytes, see INTERFACE_EVENT_RECORD. */
  EVENT_INTERFACE_CUSTOM = 1002
};

typedef int32_t EVENT_INFO_CMD;
/* Describes the event queue as a whole and is used with EventGetInfo. Details of a single fetched
   event come from EventGetDataInfo and its own command list. */
enum EVENT_INFO_CMD_LIST {
  EVENT_EVENT_TYPE = 0,
  EVENT_NUM_IN_QUEUE = 1,
  EVENT_NUM_FIRED = 2,
  /* Largest data block EventGetData can deliver for this event, so a buffer of this size,
     allocated once, serves the whole wait loop. */
  EVENT_SIZE_MAX = 3,
  EVENT_INFO_DATA_SIZE_MAX = 4,
  EVENT_INFO_CUSTOM_ID = 1000
};

typedef int32_t EVENT_DATA_INFO_CMD;
/* Interprets bytes already fetched with EventGetData. The fetched block goes in as pInBuffer
   together with the size that was actually returned, not the capacity of the buffer. */
enum EVENT_DATA_INFO_CMD_LIST {
  EVENT_DATA_ID = 0,
  EVENT_DATA_VALUE = 1,
  EVENT_DATA_NUMID = 2,
  EVENT_DATA_CUSTOM_ID = 1000
};

/* Data of EVENT_NEW_BUFFER. */
typedef struct S_EVENT_NEW_BUFFER {
  /* Passed to DSGetBufferInfo and later to DSQueueBuffer. Fetching the event removes the buffer
     from the output queue, so it stays with the consumer until it is queued again. */
  BUFFER_HANDLE BufferHandle;
  void *pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* Data of EVENT_INTERFACE_CUSTOM, little-endian. Bit 7 of the lowest byte of
 * the ID marks an abnormal event. */
typedef struct S_INTERFACE_EVENT_RECORD {
  /* Two 64-bit fields without padding make up the 16 bytes of the event. On a little-endian host
     the received bytes can be copied straight into the record. */
  uint64_t EventID;
  uint64_t EventValue;
} INTERFACE_EVENT_RECORD;
/* An ID of 0x83 has this bit set and is abnormal. An ID of 0x103 does not, because its lowest byte
   is 0x03. */
#define QZ_INTERFACE_EVENT_ABNORMAL_BIT 0x80ULL

/* Size of the data of EVENT_REMOTE_DEVICE as frame-grabber producers deliver
 * it: bytes 0-1 u16 event ID, 4-7 / 8-11 high / low word of parameter 1,
 * 12-15 / 16-19 high / low word of parameter 2, 20-27 u64 parameter 3,
 * 28-31 u32 parameter 4, the rest reserved; all little-endian. */
#define QZ_DEVICE_EVENT_DATA_SIZE 96

/* ------------------------------------------------------------------ */
/* Functions                                                            */
/* ------------------------------------------------------------------ */
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
/* Gives the text for the most recent failure. Call it directly after the failing function, before
   another call can replace the stored error. */
GC_API GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize);
/* Comes before TLOpen and is paired with GCCloseLib. Modules are then opened from system to
   interface, device and data stream, and are best closed in the reverse order. */
GC_API GCInitLib(void);
GC_API GCCloseLib(void);
/* On entry *piSize is the number of bytes wanted, on return the number read. The bytes keep the
   port's own byte order and may need swapping before they are used as a number. */
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize);
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize);
/* Takes no index and so cannot choose among several files; GCGetNumPortURLs and GCGetPortURLInfo
   can. */
GC_API GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize);
GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                     size_t *piSize);

GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent);
/* Identifies the registration by source and type, not by event handle. The event handle is invalid
   afterwards, so a thread waiting on it must have left EventGetData first. */
GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
/* Blocks for up to iTimeout milliseconds and removes one event from the queue. *piSize carries the
   capacity in and the delivered size out. */
GC_API EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout);
GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize);
GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                    size_t *piSize);
GC_API EventFlush(EVENT_HANDLE hEvent);
/* Releases a wait in EventGetData, which then returns GC_ERR_ABORT. A thread waiting with
   GENTL_INFINITE may otherwise never end when no further events arrive. */
GC_API EventKill(EVENT_HANDLE hEvent);

GC_API TLOpen(TL_HANDLE *phTL);
GC_API TLClose(TL_HANDLE hTL);
GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
/* Counts the entries of the list built by the last TLUpdateInterfaceList, so that update has to
   come first. Valid indices for TLGetInterfaceID run from 0 to this count minus 1. */
GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces);
GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize);
GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                          void *pBuffer, size_t *piSize);
GC_API TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface);
GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout);

GC_API IFClose(IF_HANDLE hIface);
GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                 size_t *piSize);
GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices);
GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize);
/* Rebuilds the device list that IFGetNumDevices and IFGetDeviceID read. An index remembered from
   before the update may name another device, so keep IDs rather than indices. */
GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout);
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                       void *pBuffer, size_t *piSize);
GC_API IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE *phDevice);

/* Returns the port of the camera itself. No separate close function exists for it; it ceases to be
   valid with DevClose. */
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice);
GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams);
GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize);
GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream);
GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                  size_t *piSize);
GC_API DevClose(DEV_HANDLE hDevice);

/* The memory remains the caller's and must stay allocated until DSRevokeBuffer has returned.
   Announcing does not queue: without DSQueueBuffer the stream never fills the buffer. */
GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                        BUFFER_HANDLE *phBuffer);
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer);
GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
/* iNumToAcquire ends the acquisition after that many frames, and GENTL_INFINITE runs it until
   DSStopAcquisition. Queue buffers beforehand, or the first frames can be lost as underruns. The
   remote device has to be started separately. */
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                 size_t *piSize);
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer);
GC_API DSClose(DS_HANDLE hDataStream);
/* Undoes the announcement and returns the memory and private pointers through ppBuffer and
   ppPrivate, so the caller can release what it supplied. */
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate);
GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

/* GenTL 1.1 */
GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs);
GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                        void *pBuffer, size_t *piSize);
/* *piNumEntries counts entries and not bytes. After a failure it tells how many were completed, so
   earlier entries may already have taken effect. */
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);
GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);

/* GenTL 1.3 */
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                            size_t *piNumChunks);

/* GenTL 1.4 */
GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem);
GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface);
GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice);

/* GenTL 1.5 */
GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts);
GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

/* Frame-grabber producer extensions. */
/* Opens an interface with an access mode (INTERFACE_ACCESS_*). Optional. */
GC_API TLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, uint32_t iAccess);
/* Sets a configuration value on a remote device port or a data stream
 * (CONFIG_KEY_* there). Optional. */
GC_API GCSetConfigIntValue(void *hModule, uint32_t iKey, int64_t iValue);
/* Producer and driver version texts of an interface; each buffer holds
 * iProducerSize / iDriverSize bytes and is always terminated. */
GC_API IFGetVersionString(IF_HANDLE hIface, char *sProducerVersion, uint32_t iProducerSize, char *sDriverVersion,
                          uint32_t iDriverSize);
/* Starts a firmware upgrade of an interface or of a device (its remote
 * port) from a file. */
GC_API GCLoadUpgradeFile(void *hModule, const char *sFilePath);
/* Progress of the running upgrade in percent. On a device port the end of
 * the upgrade is reported as GC_ERR_INVALID_HANDLE. */
GC_API GCGetUpgradeProcess(void *hModule, uint32_t *piProgress);

/* ------------------------------------------------------------------ */
/* Function pointer types                                               */
/* ------------------------------------------------------------------ */
GC_API_P(PGCGetInfo)(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
/* Each pointer type is P followed by the function's exact name, which lets a macro over
   QZ_GENTL_FUNC_TABLE build both the type and the lookup string from one entry. A parameter list
   must match its prototype above, because the cast after a lookup by name hides a mismatch from
   the compiler. */
GC_API_P(PGCGetLastError)(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize);
GC_API_P(PGCInitLib)(void);
GC_API_P(PGCCloseLib)(void);
GC_API_P(PGCReadPort)(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize);
GC_API_P(PGCWritePort)(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize);
GC_API_P(PGCGetPortURL)(PORT_HANDLE hPort, char *sURL, size_t *piSize);
GC_API_P(PGCGetPortInfo)(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                         size_t *piSize);

GC_API_P(PGCRegisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent);
GC_API_P(PGCUnregisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
GC_API_P(PEventGetData)(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout);
GC_API_P(PEventGetDataInfo)(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                            INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize);
GC_API_P(PEventGetInfo)(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                        size_t *piSize);
GC_API_P(PEventFlush)(EVENT_HANDLE hEvent);
GC_API_P(PEventKill)(EVENT_HANDLE hEvent);

GC_API_P(PTLOpen)(TL_HANDLE *phTL);
GC_API_P(PTLClose)(TL_HANDLE hTL);
GC_API_P(PTLGetInfo)(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_API_P(PTLGetNumInterfaces)(TL_HANDLE hTL, uint32_t *piNumIfaces);
GC_API_P(PTLGetInterfaceID)(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize);
GC_API_P(PTLGetInterfaceInfo)(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                              INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_API_P(PTLOpenInterface)(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface);
GC_API_P(PTLUpdateInterfaceList)(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout);

GC_API_P(PIFClose)(IF_HANDLE hIface);
GC_API_P(PIFGetInfo)(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                     size_t *piSize);
GC_API_P(PIFGetNumDevices)(IF_HANDLE hIface, uint32_t *piNumDevices);
GC_API_P(PIFGetDeviceID)(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize);
GC_API_P(PIFUpdateDeviceList)(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout);
GC_API_P(PIFGetDeviceInfo)(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                           void *pBuffer, size_t *piSize);
GC_API_P(PIFOpenDevice)(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                        DEV_HANDLE *phDevice);

GC_API_P(PDevGetPort)(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice);
GC_API_P(PDevGetNumDataStreams)(DEV_HANDLE hDevice, uint32_t *piNumDataStreams);
GC_API_P(PDevGetDataStreamID)(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize);
GC_API_P(PDevOpenDataStream)(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream);
GC_API_P(PDevGetInfo)(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                      size_t *piSize);
GC_API_P(PDevClose)(DEV_HANDLE hDevice);

GC_API_P(PDSAnnounceBuffer)(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                            BUFFER_HANDLE *phBuffer);
GC_API_P(PDSAllocAndAnnounceBuffer)(DS_HANDLE hDataStream, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer);
GC_API_P(PDSFlushQueue)(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
GC_API_P(PDSStartAcquisition)(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
GC_API_P(PDSStopAcquisition)(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_API_P(PDSGetInfo)(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                     size_t *piSize);
GC_API_P(PDSGetBufferID)(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer);
GC_API_P(PDSClose)(DS_HANDLE hDataStream);
GC_API_P(PDSRevokeBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate);
GC_API_P(PDSQueueBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GC_API_P(PDSGetBufferInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                           INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

GC_API_P(PGCGetNumPortURLs)(PORT_HANDLE hPort, uint32_t *piNumURLs);
GC_API_P(PGCGetPortURLInfo)(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                            void *pBuffer, size_t *piSize);
GC_API_P(PGCReadPortStacked)(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);
GC_API_P(PGCWritePortStacked)(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);

GC_API_P(PDSGetBufferChunkData)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                size_t *piNumChunks);

GC_API_P(PIFGetParentTL)(IF_HANDLE hIface, TL_HANDLE *phSystem);
GC_API_P(PDevGetParentIF)(DEV_HANDLE hDevice, IF_HANDLE *phIface);
GC_API_P(PDSGetParentDev)(DS_HANDLE hDataStream, DEV_HANDLE *phDevice);

GC_API_P(PDSGetNumBufferParts)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts);
GC_API_P(PDSGetBufferPartInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                               BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

/* Optional in the table, so this pointer can be null after a successful load. PTLOpenInterface is
   the required way to open an interface, without a choice of access mode. */
GC_API_P(PTLOpenInterfaceWithAccessFlag)(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, uint32_t iAccess);
GC_API_P(PGCSetConfigIntValue)(void *hModule, uint32_t iKey, int64_t iValue);
GC_API_P(PIFGetVersionString)(IF_HANDLE hIface, char *sProducerVersion, uint32_t iProducerSize,
                              char *sDriverVersion, uint32_t iDriverSize);
/* Marked as required in the table, as are the progress and version-string functions, although they
   are extensions. Only the access-flag open and the configuration setter may be absent. */
GC_API_P(PGCLoadUpgradeFile)(void *hModule, const char *sFilePath);
GC_API_P(PGCGetUpgradeProcess)(void *hModule, uint32_t *piProgress);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------ */
/* The 60 functions a frame-grabber consumer resolves, in table-slot    */
/* order: X(slot, name, resolve step, required).                        */
/* Missing optional ones (required 0) do not refuse the producer.       */
/* ------------------------------------------------------------------ */
#define QZ_GENTL_FUNC_TABLE(X)                 \
  X(0, GCGetInfo, 8, 1)                        \
  X(1, GCGetLastError, 1, 1)                   \
  X(2, GCInitLib, 2, 1)                        \
  X(3, GCCloseLib, 3, 1)                       \
  X(4, GCReadPort, 4, 1)                       \
  X(5, GCWritePort, 5, 1)                      \
  X(6, GCGetPortURL, 9, 1)                     \
  X(7, GCGetPortInfo, 10, 1)                   \
  X(8, GCGetNumPortURLs, 11, 1)                \
  X(9, GCGetPortURLInfo, 12, 1)                \
  X(10, GCReadPortStacked, 6, 1)               \
  X(11, GCWritePortStacked, 7, 1)              \
  X(12, GCRegisterEvent, 13, 1)                \
  X(13, GCUnregisterEvent, 14, 1)              \
  X(14, EventGetData, 15, 1)                   \
  X(15, EventGetDataInfo, 16, 1)               \
  X(16, EventGetInfo, 17, 1)                   \
  X(17, EventFlush, 18, 1)                     \
  X(18, EventKill, 19, 1)                      \
  X(19, TLOpen, 20, 1)                         \
  X(20, TLClose, 21, 1)                        \
  X(21, TLGetInfo, 22, 1)                      \
  X(22, TLGetNumInterfaces, 24, 1)             \
  X(23, TLGetInterfaceID, 25, 1)               \
  X(24, TLGetInterfaceInfo, 26, 1)             \
  X(25, TLOpenInterface, 27, 1)                \
  X(26, TLOpenInterfaceWithAccessFlag, 29, 0)  \
  X(27, GCSetConfigIntValue, 28, 0)            \
  X(28, TLUpdateInterfaceList, 23, 1)          \
  X(29, IFClose, 30, 1)                        \
  X(30, IFGetInfo, 31, 1)                      \
  X(31, IFGetNumDevices, 35, 1)                \
  X(32, IFGetDeviceID, 36, 1)                  \
  X(33, IFUpdateDeviceList, 34, 1)             \
  X(34, IFGetDeviceInfo, 37, 1)                \
  X(35, IFOpenDevice, 38, 1)                   \
  X(36, IFGetParentTL, 32, 1)                  \
  X(37, IFGetVersionString, 33, 1)             \
  X(38, DevGetPort, 40, 1)                     \
  X(39, DevGetNumDataStreams, 43, 1)           \
  X(40, DevGetDataStreamID, 44, 1)             \
  X(41, DevOpenDataStream, 45, 1)              \
  X(42, DevGetInfo, 41, 1)                     \
  X(43, DevClose, 39, 1)                       \
  X(44, DevGetParentIF, 42, 1)                 \
  X(45, DSAnnounceBuffer, 49, 1)               \
  X(46, DSAllocAndAnnounceBuffer, 50, 1)       \
  X(47, DSFlushQueue, 51, 1)                   \
  X(48, DSStartAcquisition, 54, 1)             \
  X(49, DSStopAcquisition, 55, 1)              \
  X(50, DSGetInfo, 47, 1)                      \
  X(51, DSGetBufferID, 56, 1)                  \
  X(52, DSClose, 46, 1)                        \
  X(53, DSRevokeBuffer, 53, 1)                 \
  X(54, DSQueueBuffer, 52, 1)                  \
  X(55, DSGetBufferInfo, 57, 1)                \
  X(56, DSGetBufferChunkData, 58, 1)           \
  X(57, DSGetParentDev, 48, 1)                 \
  X(58, GCLoadUpgradeFile, 59, 1)              \
  X(59, GCGetUpgradeProcess, 60, 1)

/* Must equal the number of table entries: slots run from 0 to 59 and resolve steps from 1 to 60,
   with no number used twice. The two differ, as GCGetInfo has slot 0 but step 8, so index arrays
   by slot and sort by step only for lookup. A new entry needs a free number in both columns and a
   higher count here. */
#define QZ_GENTL_FUNC_COUNT 60

#endif /* QZ_GENTL_H */

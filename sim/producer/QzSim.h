/*
 * QzSim.h - test control of the simulated GenTL producers.
 *
 * Every QzFGProducer*.cti exports, besides the GenTL functions, the Sim*
 * functions below. A test reaches the copy a library has loaded with
 * dlopen(<same file name>, RTLD_NOW | RTLD_NOLOAD) and dlsym: each .cti file is
 * its own copy with its own state. All functions are thread-safe and may be
 * called at any time; results are GenTL codes (GC_ERR_*).
 *
 * Modules are named by a target word made with SIM_TARGET(kind, interface
 * index, device index, stream index); indices count from 0 in the configured
 * topology (not in the order a consumer opened them).
 */
#ifndef QZ_SIM_H
#define QZ_SIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(QZ_GENTL_PRODUCER_BUILD)
#  define SIM_API __attribute__((visibility("default")))
#else
#  define SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module targets ---------------------------------------------------- */
enum SIM_KIND {
  SIM_KIND_SYSTEM = 0,
  SIM_KIND_INTERFACE = 1,
  SIM_KIND_DEVICE = 2, /* the local device module (DEV_HANDLE as port) */
  SIM_KIND_REMOTE = 3, /* the remote device (camera) port of DevGetPort */
  SIM_KIND_STREAM = 4
};
#define SIM_TARGET(kind, itf, dev, ds) \
  ((uint32_t)(((uint32_t)(kind) << 24) | (((uint32_t)(itf) & 0xFF) << 16) | (((uint32_t)(dev) & 0xFF) << 8) | ((uint32_t)(ds) & 0xFF)))

/* ---- topology ------------------------------------------------------------ */
/* Back to the defaults: every handle is invalidated (threads stopped, waiters
 * woken with GC_ERR_ABORT), the library closed, faults, latencies, counters,
 * the call log, variants and topology reset. Default topology: 1 card with 2
 * cameras, 1 stream each. */
SIM_API int32_t SimReset(void);
/* New topology (1..8 cards, 0..8 cameras per card, 1..4 streams per camera).
 * Refused with GC_ERR_RESOURCE_IN_USE while the system module is open. */
SIM_API int32_t SimSetTopology(uint32_t numInterfaces, uint32_t devicesPerInterface, uint32_t streamsPerDevice);
/* A camera that appears on the card at the next IFUpdateDeviceList. */
SIM_API int32_t SimAddDeviceOnNextUpdate(uint32_t iface);
/* A card that appears at the next TLUpdateInterfaceList. */
SIM_API int32_t SimAddInterfaceOnNextUpdate(void);
/* Transport type of this file: 1 GEV, 4 CML, 8 CXP, 16 XoF. */
SIM_API uint32_t SimGetProducerType(void);

/* ---- module information -------------------------------------------------- */
/* Text information of a card (INTERFACE_INFO_* command, 1 or 1001..1008) or
 * of a camera (DEVICE_INFO_* command 1, 2, 4, 6, 7, 8). */
SIM_API int32_t SimSetInterfaceText(uint32_t iface, int32_t cmd, const char *text);
SIM_API int32_t SimSetInterfacePcie(uint32_t iface, uint32_t bus, uint32_t device, uint32_t function);
SIM_API int32_t SimSetDeviceText(uint32_t iface, uint32_t dev, int32_t cmd, const char *text);
/* Producer and driver version texts of IFGetVersionString. */
SIM_API int32_t SimSetVersionStrings(const char *producerVersion, const char *driverVersion);

/* ---- registers and XML ---------------------------------------------------- */
/* Raw register bytes of a module's port (little-endian register model). */
SIM_API int32_t SimSetRegister(uint32_t target, uint64_t address, const void *data, size_t length);
SIM_API int32_t SimGetRegister(uint32_t target, uint64_t address, void *data, size_t length);
SIM_API int32_t SimSetRegister64(uint32_t target, uint64_t address, uint64_t value, uint32_t width);
SIM_API uint64_t SimGetRegister64(uint32_t target, uint64_t address, uint32_t width);
/* Address of a feature's register, found by the feature name in the
 * generated description (for example "Width", "DeviceFirmwareVersion");
 * 0 when the feature has no register. */
SIM_API uint64_t SimGetFeatureAddress(uint32_t target, const char *feature);
/* Reads and writes to a register since the last SimReset (all ports of the
 * module). */
SIM_API uint64_t SimGetRegisterReadCount(uint32_t target, uint64_t address);
SIM_API uint64_t SimGetRegisterWriteCount(uint32_t target, uint64_t address);

enum SIM_XML_FORMAT {
  SIM_XML_PLAIN = 0,      /* "Local:<name>.xml;addr;len" */
  SIM_XML_NUL_PADDED = 1, /* plain text followed by NUL bytes inside the length */
  SIM_XML_ZIPPED = 2      /* "Local:<name>.zip;addr;len", a zip archive with one entry */
};
/* Content variants of the generated description. */
enum SIM_XML_FLAGS {
  SIM_XMLF_NO_EVENT_SELECTOR = 1u << 0,  /* no "EventSelector" (and no event ports) */
  SIM_XMLF_EVENTID_0X = 1u << 1,         /* interface "EventID" texts written with "0x" */
  SIM_XMLF_NO_DEVICE_UPTIME = 1u << 2,   /* no "DeviceUptime" */
  SIM_XMLF_NO_HEARTBEAT = 1u << 3,       /* no "GevHeartbeatTimeout" */
  SIM_XMLF_NO_PACKET_SIZE = 1u << 4,     /* no "GevSCPSPacketSize" */
  SIM_XMLF_NO_FRAME_SPEC = 1u << 5,      /* no "FrameSpecInfo_Reg" */
  SIM_XMLF_ZIP_BOM = 1u << 6,            /* zipped entry starts with a UTF-8 byte-order mark */
  SIM_XMLF_MANY_EVENTS = 1u << 7         /* 300 EventSelector entries */
};
SIM_API int32_t SimSetXmlFormat(uint32_t target, uint32_t format);
SIM_API int32_t SimSetXmlFlags(uint32_t target, uint32_t flags);
/* Replaces the description of a module with the given bytes (stored as
 * given, the URL names ".zip" when zipped is non-zero); NULL restores the
 * generated one. */
SIM_API int32_t SimSetXml(uint32_t target, const void *data, size_t length, int zipped);
/* The plain generated description (what the port serves, unzipped and
 * without padding). Size semantics of GenTL: *size in/out, -1016 when short. */
SIM_API int32_t SimGetXml(uint32_t target, char *buffer, size_t *size);
/* Overrides the first port URL text ("" serves an empty URL, NULL restores)
 * and the number of URLs reported by GCGetNumPortURLs (-1 restores). */
SIM_API int32_t SimSetPortUrl(uint32_t target, const char *url);
SIM_API int32_t SimSetNumPortUrls(uint32_t target, int32_t count);
/* Reports a shorter size than was asked by GCReadPort of the description. */
SIM_API int32_t SimSetShortXmlRead(uint32_t target, int enable);

/* ---- device file system ---------------------------------------------------- */
/* Files reached through the file-access features ("FileSelector" entries
 * "UserData" (read-write) and "DeviceLog" (read-only)). */
SIM_API int32_t SimSetDeviceFile(uint32_t target, const char *name, const void *data, size_t length);
SIM_API int32_t SimGetDeviceFile(uint32_t target, const char *name, void *data, size_t *length);

/* ---- events ------------------------------------------------------------- */
/* Queues an interface event (type 1002) on a card; GC_ERR_NOT_AVAILABLE when
 * no consumer has registered it. */
SIM_API int32_t SimInjectInterfaceEvent(uint32_t iface, uint64_t eventId, uint64_t value);
/* Queues a remote device event (type 4, up to 96 bytes). */
SIM_API int32_t SimInjectDeviceEvent(uint32_t iface, uint32_t dev, const void *data, size_t length);
/* Same, built from the fields of the 96-byte layout. */
SIM_API int32_t SimInjectDeviceEventFields(uint32_t iface, uint32_t dev, uint16_t eventId, uint64_t param1,
                                           uint64_t param2, uint64_t param3, uint32_t param4);
/* Number of consumers blocked in EventGetData on the module's events. */
SIM_API uint32_t SimGetEventWaiters(uint32_t target);

/* ---- faults and latency ------------------------------------------------- */
/* From the skip+1-th next call of the GenTL function on, `count` calls
 * (-1: all) return `code` without doing anything. */
SIM_API int32_t SimSetFault(const char *function, uint32_t skip, int32_t code, int32_t count);
/* Port reads (GCReadPort / stacked) of a module at an address (UINT64_MAX:
 * any address) fail with `code`, `count` times (-1: until cleared). */
SIM_API int32_t SimSetPortReadFault(uint32_t target, uint64_t address, int32_t code, int32_t count);
SIM_API int32_t SimSetPortWriteFault(uint32_t target, uint64_t address, int32_t code, int32_t count);
/* DSGetBufferInfo of one command answers `code` (0 clears). */
SIM_API int32_t SimSetBufferInfoFault(int32_t cmd, int32_t code);
SIM_API int32_t SimClearFaults(void);
/* Every call of the function sleeps this long before it runs. */
SIM_API int32_t SimSetLatency(const char *function, uint32_t microseconds);

/* ---- counters and call log ---------------------------------------------- */
SIM_API uint64_t SimGetCallCount(const char *function);
/* Live GenTL handles of all kinds (system, interfaces, devices, remote
 * ports, streams, buffers, events). */
SIM_API uint32_t SimGetLiveHandleCount(void);
/* Ordered log of GenTL calls, one line each:
 *   "<Function>(<arguments>) = <result>"
 * e.g. "IFOpenDevice(id=GEV_Card0_Cam0, access=3) = 0". GenTL size rules. */
SIM_API int32_t SimGetCallLog(char *buffer, size_t *size);
SIM_API int32_t SimClearCallLog(void);
/* The call log is on by default; switched off, calls are only counted. */
SIM_API int32_t SimSetCallLogEnabled(int enable);
/* Path of the last GCLoadUpgradeFile on the module ("" when none). */
SIM_API int32_t SimGetUpgradePath(uint32_t target, char *buffer, size_t size);
/* Progress added by each GCGetUpgradeProcess (default 40: 0, 40, 80, then
 * the end: 100 with 0 on a card, GC_ERR_INVALID_HANDLE on a device port). */
SIM_API int32_t SimSetUpgradeStep(uint32_t percent);
/* Last value given by GCSetConfigIntValue for a key on a module; -1009 when
 * never set. */
SIM_API int32_t SimGetConfigValue(uint32_t target, uint32_t key, int64_t *value);

/* ---- data streams and the frame generator ------------------------------- */
enum SIM_GEN_MODE {
  SIM_GEN_FREE_RUN = 0, /* a thread fills queued buffers at the set rate */
  SIM_GEN_STEP = 1,     /* frames only on SimTriggerFrames, on the caller's thread */
  SIM_GEN_FAST = 2      /* a thread fills each buffer as soon as it is queued, writing only
                           the 16-byte frame header (frame ID, time stamp): the fastest mode */
};
/* Every frame starts with a 16-byte header: u64 frame ID, u64 completion time
 * (CLOCK_MONOTONIC, ns), little-endian; the test pattern ("TestPattern") fills
 * the rest of the image. fps is used by SIM_GEN_FREE_RUN only. */
SIM_API int32_t SimSetGenerator(uint32_t streamTarget, uint32_t mode, double fps);
/* Step mode: delivers up to `count` frames now; returns how many were
 * delivered (the rest are underruns) or a negative GenTL code. */
SIM_API int32_t SimTriggerFrames(uint32_t streamTarget, uint32_t count);
/* Every n-th frame is delivered incomplete (0: never). */
SIM_API int32_t SimSetIncompleteEvery(uint32_t streamTarget, uint32_t n);
/* Payload size and alignment reported by DSGetInfo (0: computed / default). */
SIM_API int32_t SimSetStreamParams(uint32_t streamTarget, uint64_t payloadSize, uint64_t alignment);
/* DSRevokeBuffer gives back the announced address plus this offset. */
SIM_API int32_t SimSetRevokeAddressOffset(uint32_t streamTarget, int64_t offset);
/* A second DevOpenDataStream of an open stream succeeds (a new handle). */
SIM_API int32_t SimSetAllowStreamReopen(int enable);

/* One chunk of the configured chunk list. The chunk data is placed after the
 * image, each chunk followed by an 8-byte tag (ID, length); value bytes are
 * written in the ID family's byte order. offset/length override the
 * reported record when non-zero (for out-of-range tests). */
typedef struct SimChunkSpec {
  uint64_t id;
  uint32_t length;   /* bytes of chunk data (0, 2, 4, 8, 12...) */
  uint32_t word0;    /* first 32-bit word (frame counter chunks ignore it) */
  uint32_t word1;    /* second 32-bit word */
  int64_t offsetOverride;
  uint64_t lengthOverride;
} SimChunkSpec;
/* Chunk list of every frame; n 0 with emptyButFlagged set: frames claim
 * chunk data but have none. NULL/0 and no flag: the default (the chunks of
 * the "ChunkModeActive" feature). */
SIM_API int32_t SimSetChunks(uint32_t streamTarget, const SimChunkSpec *specs, uint32_t n, int emptyButFlagged);

/* Hook to emit encoded frames (for example JT): called on the generator
 * thread with the raw frame; writes at most outCapacity bytes and returns
 * the size written (0 or less: keep the raw frame). *pixelFormat may be
 * changed to the format of the written data. A stop or close of the stream
 * waits for the frame, so the hook must not stop or close its own stream. */
typedef int64_t (*SimFrameEncoder)(void *user, const void *raw, size_t rawSize, uint32_t width, uint32_t height,
                                   uint64_t *pixelFormat, void *out, size_t outCapacity);
SIM_API int32_t SimSetFrameEncoder(uint32_t streamTarget, SimFrameEncoder encoder, void *user);

/* JT output of a stream (the project's JT frame format: 32-byte header, then
 * the payload). The encoded image is the plain frame, its 16-byte frame
 * header (frame ID, time stamp) included; the buffer reports the pixel format
 * 0x80000000 | base and the JT frame's size as filled size. Payload sizes
 * (DSGetInfo, the camera's "PayloadSize") grow to the largest JT frame of the
 * format. A buffer smaller than the JT frame gets its first bytes and is
 * reported incomplete with DATA_LARGER_THAN_BUFFER. Formats JT cannot carry
 * are delivered raw. An installed SimSetFrameEncoder hook takes precedence.
 * Applies from the next frame; SimReset switches it off. */
enum SIM_JT_MODE {
  SIM_JT_OFF = 0,
  SIM_JT_LZ4 = 1,   /* LZ4 block; stored when LZ4 would not make the image smaller */
  SIM_JT_STORED = 2 /* raw bytes after the header */
};
SIM_API int32_t SimSetJtOutput(uint32_t streamTarget, uint32_t mode);

typedef struct SimStreamStats {
  uint64_t announced;   /* buffers announced now */
  uint64_t inputQueued; /* buffers in the input pool now */
  uint64_t outputQueued;
  uint64_t delivered;   /* since open */
  uint64_t underruns;   /* frames lost for lack of a queued buffer */
  uint64_t incomplete;
  uint32_t grabbing;
  uint32_t open;
} SimStreamStats;
SIM_API int32_t SimGetStreamStats(uint32_t streamTarget, SimStreamStats *stats);

/* ---- register map of the generated descriptions -------------------------- */
/* Fixed feature registers (little-endian) on every port; the description's
 * own bytes start at SIM_XML_ADDRESS. */
#define SIM_XML_ADDRESS 0x100000ULL

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_SIM_H */

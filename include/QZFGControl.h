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
/* Opens the first interface (by index) whose ID contains the text; refreshes the interface list once when none does. */
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceByID(const char* pcInterfaceID, uint32_t nAccess, QZFG_INTERFACE_HANDLE* phInterface);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseInterface(QZFG_INTERFACE_HANDLE hInterface);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_UpdateDeviceList(QZFG_INTERFACE_HANDLE hInterface, uint8_t* pbChanged);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumDevices(QZFG_INTERFACE_HANDLE hInterface, uint32_t* pnNumDevices);
QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetDeviceInfo(QZFG_INTERFACE_HANDLE hInterface, uint32_t nIndex, QZFG_DEVICE_INFO* pstDeviceInfo);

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

#endif /* QZFGCONTROL_H */

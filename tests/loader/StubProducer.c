/*
 * A minimal GenTL producer for the loader tests: it exports the 60 functions
 * of the library's table (a build drops chosen ones with a version script).
 * Only the functions that start-up and the interface-list refresh call do
 * anything; they report STUB_NUM_IFACES interfaces whose IDs fill the whole
 * buffer they are given, without a terminator.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define STUB_API __attribute__((visibility("default")))
#define NOT_IMPLEMENTED (-1003)

#ifndef STUB_NUM_IFACES
#define STUB_NUM_IFACES 70
#endif

static int g_system_token;

#ifdef STUB_BAD_IMPORT
/* Defined nowhere: a loader that binds every symbol at load refuses this file. */
extern int32_t qz_stub_undefined_import(void);
STUB_API int32_t GCInitLib(void) { return qz_stub_undefined_import(); }
#else
STUB_API int32_t GCInitLib(void) { return 0; }
#endif
STUB_API int32_t GCCloseLib(void) { return 0; }
STUB_API int32_t TLOpen(void **phTL) {
  *phTL = &g_system_token;
  return 0;
}
STUB_API int32_t TLClose(void *hTL) { return hTL == &g_system_token ? 0 : -1006; }
STUB_API int32_t TLUpdateInterfaceList(void *hTL, uint8_t *pbChanged, uint64_t timeout) {
  (void)hTL;
  (void)timeout;
  if (pbChanged) *pbChanged = 1;
  return 0;
}
STUB_API int32_t TLGetNumInterfaces(void *hTL, uint32_t *pn) {
  (void)hTL;
  *pn = STUB_NUM_IFACES;
  return 0;
}
STUB_API int32_t TLGetInterfaceID(void *hTL, uint32_t index, char *id, size_t *size) {
  (void)hTL;
  if (index >= STUB_NUM_IFACES) return -1017;
  if (id == NULL || *size == 0) {
    *size = 96;
    return 0;
  }
  char text[128];
  snprintf(text, sizeof(text), "STUB_IF_%02u_", index);
  size_t n = strlen(text);
  memset(text + n, 'x', sizeof(text) - n);
  /* Fills the buffer to its end: no terminator fits. */
  memcpy(id, text, *size < sizeof(text) ? *size : sizeof(text));
  return 0;
}
STUB_API int32_t TLGetInterfaceInfo(void *hTL, const char *id, int32_t cmd, int32_t *type, void *buf, size_t *size) {
  (void)hTL;
  (void)id;
  if (cmd >= 1002 && cmd <= 1004) {
    if (*size < 4) return -1016;
    uint32_t v = (uint32_t)(cmd - 1001);
    memcpy(buf, &v, 4);
    *size = 4;
    if (type) *type = 6;
    return 0;
  }
  if (*size < 5) return -1016;
  memcpy(buf, "stub", 5);
  *size = 5;
  if (type) *type = 1;
  return 0;
}

#define STUB(name) \
  STUB_API int32_t name(void) { return NOT_IMPLEMENTED; }

STUB(GCGetInfo)
STUB(GCGetLastError)
STUB(GCReadPort)
STUB(GCWritePort)
STUB(GCGetPortURL)
STUB(GCGetPortInfo)
STUB(GCGetNumPortURLs)
STUB(GCGetPortURLInfo)
STUB(GCReadPortStacked)
STUB(GCWritePortStacked)
STUB(GCRegisterEvent)
STUB(GCUnregisterEvent)
STUB(EventGetData)
STUB(EventGetDataInfo)
STUB(EventGetInfo)
STUB(EventFlush)
STUB(EventKill)
STUB(TLGetInfo)
STUB(TLOpenInterface)
STUB(TLOpenInterfaceWithAccessFlag)
STUB(GCSetConfigIntValue)
STUB(IFClose)
STUB(IFGetInfo)
STUB(IFGetNumDevices)
STUB(IFGetDeviceID)
STUB(IFUpdateDeviceList)
STUB(IFGetDeviceInfo)
STUB(IFOpenDevice)
STUB(IFGetParentTL)
STUB(IFGetVersionString)
STUB(DevGetPort)
STUB(DevGetNumDataStreams)
STUB(DevGetDataStreamID)
STUB(DevOpenDataStream)
STUB(DevGetInfo)
STUB(DevClose)
STUB(DevGetParentIF)
STUB(DSAnnounceBuffer)
STUB(DSAllocAndAnnounceBuffer)
STUB(DSFlushQueue)
STUB(DSStartAcquisition)
STUB(DSStopAcquisition)
STUB(DSGetInfo)
STUB(DSGetBufferID)
STUB(DSClose)
STUB(DSRevokeBuffer)
STUB(DSQueueBuffer)
STUB(DSGetBufferInfo)
STUB(DSGetBufferChunkData)
STUB(DSGetParentDev)
STUB(GCLoadUpgradeFile)
STUB(GCGetUpgradeProcess)

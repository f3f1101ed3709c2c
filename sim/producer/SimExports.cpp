// Per-file part of a producer build: its transport type and the exports that
// the refusal variants leave out on purpose.
#include "SimInternal.h"

#ifndef QZ_SIM_TL_TYPE
#error "QZ_SIM_TL_TYPE must be set by the build"
#endif

uint32_t qzsim::tlType() { return QZ_SIM_TL_TYPE; }

#ifndef QZ_SIM_OMIT_ACCESS_FLAG
GC_API TLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, uint32_t iAccess) {
  return qzsim::implTLOpenInterfaceWithAccessFlag(hTL, sIfaceID, phIface, iAccess);
}
#endif

#ifndef QZ_SIM_OMIT_CONFIG_INT
GC_API GCSetConfigIntValue(void *hModule, uint32_t iKey, int64_t iValue) {
  return qzsim::implGCSetConfigIntValue(hModule, iKey, iValue);
}
#endif

#ifndef QZ_SIM_OMIT_CHUNK_DATA
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                            size_t *piNumChunks) {
  return qzsim::implDSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks);
}
#endif

// Release of one loaded producer: the body of QZ_FG_ReleaseTLayerResource, also
// run by the unload hook with every type bit. SdkLock is held by the caller.
#include "QZFGControl.h"
#include "QzHandleRegistry.h"
#include "QzLog.h"
#include "QzMediaLib.h"
#include "QzProducerList.h"
#include "QzSystemOps.h"

uint32_t ReleaseTransportLayers(uint32_t nMask) {
    static const char* const kMethod = "CFGInterface::ReleaseTLayerResource";
    if ((nMask & 0x1Fu) == 0) {
        QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "nTLayerType is not valid, nTLayerType[%x], nRet[0x%x]", nMask,
                 QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    uint32_t nRet = QZ_FG_ERR_CALLORDER;
    for (auto it = m_lCtiInfoList.items.rbegin(); it != m_lCtiInfoList.items.rend(); ++it) {
        CTI_INFO* p = *it;
        if ((p->nTLType & nMask) == 0) continue;
        // Open interfaces, and any device, stream or buffer still working on the
        // producer through its copy of the record, keep it loaded.
        if (p->hModule == nullptr) {
            if (ProducerInUse(*p, true)) {
                nRet = QZ_FG_ERR_RESOURCE_IN_USE;
                break;
            }
            continue;
        }
        if (!UnlistProducerIfUnused(p, true)) {
            nRet = QZ_FG_ERR_RESOURCE_IN_USE;
            break;
        }
        CloseUnlistedProducer(p);
        const uint32_t nLeft = ListedProducerCount();
        QZ_LOG_M(LOG_LEVEL_INFO, kMethod, "", "", "Release success, nTLayerType[%x], Number of remaininge cti[%d]",
                 nMask, static_cast<int32_t>(nLeft));
        if (nLeft == 0) QzLogDestroy();
        return QZ_FG_OK;
    }
    QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "Failed, nTLayerType[%x], nRet[0x%x]", nMask, nRet);
    return nRet;
}

uint32_t ReleaseTransportLayersAtUnload() {
    bool inUse = RegisteredHandleCount() != 0;
    for (const CTI_INFO* p : m_lCtiInfoList.items) inUse = inUse || ProducerInUse(*p, true);
    uint32_t nRet = ReleaseTransportLayers(0x1Fu);
    if (!inUse) {
        // Nothing is open: every producer goes, as at shut-down. A producer left open here would answer
        // "in use" to the GCInitLib of the library's next load, and no start-up could succeed again.
        while (nRet == QZ_FG_OK && ListedProducerCount() != 0) nRet = ReleaseTransportLayers(0x1Fu);
        if (PXLiveHandleCount() == 0) UnloadPXAllFunctions();
    }
    // Nothing of the library may run once it is unmapped: a log that is left
    // (because producers that objects use stay loaded) would keep its worker
    // thread running in code that is gone.
    QzLogDestroy();
    return nRet;
}

// Interface exports: open and close, and the devices behind an interface.
#include <cstring>
#include <new>

#include "CFGInterface.h"
#include "QZFGControl.h"
#include "QzFrames.h"
#include "QzGlobals.h"
#include "QzSystemOps.h"

using qzfg::GeneralFrame;

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceEx(uint32_t nIndex, uint32_t nAccess,
                                                               QZFG_INTERFACE_HANDLE* phInterface) {
    if (phInterface == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    return qzfg::OpenFrame<CFGInterface>(
        phInterface, [] { return new (std::nothrow) CFGInterface(); },
        [&](CFGInterface* p) { return p->OpenInterface(nIndex, nAccess); },
        // Releases whatever the open set up (at once when it took no handle).
        [](CFGInterface* p) { (void)p->CloseInterface(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceWithConfig(uint32_t nIndex, const char* pcConfigFile,
                                                                      QZFG_INTERFACE_HANDLE* phInterface) {
    if (phInterface == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    return qzfg::OpenFrame<CFGInterface>(
        phInterface, [] { return new (std::nothrow) CFGInterface(); },
        [&](CFGInterface* p) { return p->OpenInterfaceWithConfigFile(nIndex, pcConfigFile); },
        // A failed load closes the opened interface like a failed open.
        [](CFGInterface* p) { (void)p->CloseInterface(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterface(uint32_t nIndex, QZFG_INTERFACE_HANDLE* phInterface) {
    return QZ_FG_OpenInterfaceEx(nIndex, QZ_FG_ACCESS_CONTROL, phInterface);
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenInterfaceByID(const char* pcInterfaceID, uint32_t nAccess,
                                                                 QZFG_INTERFACE_HANDLE* phInterface) {
    if (pcInterfaceID == nullptr || pcInterfaceID[0] == '\0') return QZ_FG_ERR_INVALID_PARAMETER;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            const uint32_t nRet = QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV | QZFG_TLAYER_CML | QZFG_TLAYER_CXP |
                                                                QZFG_TLAYER_XOF,
                                                            nullptr);
            if (nRet != QZ_FG_OK) return nRet;
        }
        // SdkLock only for the count and for each information call: the list
        // may change in between, and the open itself takes no SdkLock.
        uint32_t nNum = 0;
        {
            CLockGuard sdk(&SdkLock);
            if (QzSystemOps::GetNumInterfaces(&nNum) != QZ_FG_OK) nNum = 0;
        }
        QZFG_INTERFACE_INFO info;
        std::memset(&info, 0, sizeof(info));
        for (uint32_t i = 0; i < nNum; ++i) {
            uint32_t nRet;
            {
                CLockGuard sdk(&SdkLock);
                nRet = QzSystemOps::GetInterfaceInfo(i, &info);
            }
            if (nRet != QZ_FG_OK) continue;
            info.chInterfaceID[sizeof(info.chInterfaceID) - 1] = '\0';
            if (std::strstr(info.chInterfaceID, pcInterfaceID) != nullptr) {
                return QZ_FG_OpenInterfaceEx(i, nAccess, phInterface);
            }
        }
    }
    return QZ_FG_ERR_NOT_AVAILABLE;
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseInterface(QZFG_INTERFACE_HANDLE hInterface) {
    // First the event threads are stopped under the handle lock and joined
    // without it, so that a callback that calls an export on this interface
    // meanwhile gets through; then the close proper, and the deletion.
    INTERFACE_STOPPED_THREADS threads;
    uint32_t nRet = GeneralFrame<CFGInterface>(hInterface, [&](CFGInterface* p) { return p->BeginClose(&threads); });
    if (nRet != QZ_FG_OK) return nRet;
    threads.JoinAll();
    return qzfg::CloseFrame<CFGInterface>(hInterface, true, [](CFGInterface* p) { return p->CloseInterface(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_UpdateDeviceList(QZFG_INTERFACE_HANDLE hInterface, uint8_t* pbChanged) {
    return GeneralFrame<CFGInterface>(hInterface, [&](CFGInterface* p) { return p->UpdateDeviceList(pbChanged); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumDevices(QZFG_INTERFACE_HANDLE hInterface,
                                                             uint32_t* pnNumDevices) {
    return GeneralFrame<CFGInterface>(hInterface, [&](CFGInterface* p) { return p->GetNumDevices(pnNumDevices); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetDeviceInfo(QZFG_INTERFACE_HANDLE hInterface, uint32_t nIndex,
                                                             QZFG_DEVICE_INFO* pstDeviceInfo) {
    return GeneralFrame<CFGInterface>(hInterface,
                                      [&](CFGInterface* p) { return p->GetDeviceInfo(nIndex, pstDeviceInfo); });
}

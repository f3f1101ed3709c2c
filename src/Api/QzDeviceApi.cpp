// Device exports: open and close a camera behind an open interface, and its
// number of data streams.
#include <cstring>
#include <new>
#include <vector>

#include "CFGDevice.h"
#include "CFGInterface.h"
#include "QZFGControl.h"
#include "QzFrames.h"
#include "QzGlobals.h"

using qzfg::GeneralFrame;

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenDevice(QZFG_INTERFACE_HANDLE hInterface, uint32_t nIndex,
                                                          QZFG_DEVICE_HANDLE* phDevice) {
    if (phDevice == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // The interface's handle lock is held to the end, the device's inside it.
    return GeneralFrame<CFGInterface>(hInterface, [&](CFGInterface* pInterface) {
        return qzfg::OpenFrame<CFGDevice>(
            phDevice, [] { return new (std::nothrow) CFGDevice(); },
            [&](CFGDevice* p) {
                uint32_t nRet = p->Init(pInterface, nIndex);
                if (nRet == QZ_FG_OK) nRet = p->OpenDevice();
                if (nRet == QZ_FG_OK) pInterface->AddChildDevice(p, nIndex);
                return nRet;
            },
            [](CFGDevice* p) { p->DeInit(); });
    });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenDeviceByID(QZFG_INTERFACE_HANDLE hInterface,
                                                              const char* pcDeviceID, QZFG_DEVICE_HANDLE* phDevice) {
    if (pcDeviceID == nullptr || pcDeviceID[0] == '\0') return QZ_FG_ERR_INVALID_PARAMETER;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            const uint32_t nRet = QZ_FG_UpdateDeviceList(hInterface, nullptr);
            if (nRet != QZ_FG_OK) return nRet;
        }
        uint32_t nNum = 0;
        const uint32_t nRet = QZ_FG_GetNumDevices(hInterface, &nNum);
        if (nRet != QZ_FG_OK) return nRet;
        for (uint32_t i = 0; i < nNum; ++i) {
            QZFG_DEVICE_INFO info;
            std::memset(&info, 0, sizeof(info));
            if (QZ_FG_GetDeviceInfo(hInterface, i, &info) != QZ_FG_OK) continue;
            char* pId = nullptr;
            size_t nField = 0;
            switch (info.nDevType) {
                case 1:
                    pId = info.DevInfo.stGEVInfo.chDeviceID;
                    nField = sizeof(info.DevInfo.stGEVInfo.chDeviceID);
                    break;
                case 3:
                case 4:
                case 5:
                    pId = info.DevInfo.stCMLInfo.chDeviceID;
                    nField = sizeof(info.DevInfo.stCMLInfo.chDeviceID);
                    break;
                default:
                    continue;
            }
            pId[nField - 1] = '\0';
            if (std::strstr(pId, pcDeviceID) != nullptr) return QZ_FG_OpenDevice(hInterface, i, phDevice);
        }
    }
    return QZ_FG_ERR_NOT_AVAILABLE;
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseDevice(QZFG_DEVICE_HANDLE hDevice) {
    // First the event threads are stopped under the handle lock and joined
    // without it, so that a callback that calls an export on this device
    // meanwhile gets through, and likewise the heartbeat and the streams; then
    // the close proper, and the deletion.
    std::vector<DEVICE_EVENT_THREADS*> threads;
    CFGDevice* pDevice = nullptr;
    uint32_t nRet = GeneralFrame<CFGDevice>(hDevice, [&](CFGDevice* p) {
        pDevice = p;
        return p->BeginClose(&threads);
    });
    if (nRet != QZ_FG_OK) return nRet;
    CFGDevice::JoinEventThreads(&threads);
    // Callbacks of the device-lost report and of the streams may call exports
    // on this device: what waits for them runs with no lock held. The object
    // stays: its close is under way, and no other close deletes it meanwhile.
    pDevice->CloseWithoutLock();
    nRet = qzfg::CloseFrame<CFGDevice>(hDevice, false, [](CFGDevice* p) {
        // Its interface's close may have closed it meanwhile.
        if (!p->IsOpen()) return QZ_FG_OK;
        const uint32_t n = p->CloseDevice();
        if (n != QZ_FG_OK) p->EndClose();  // kept open: a later close may retry
        return n;
    });
    return nRet;
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumStreams(QZFG_DEVICE_HANDLE hDevice, uint32_t* pnNumStreams) {
    return GeneralFrame<CFGDevice>(hDevice, [&](CFGDevice* p) { return p->GetNumStreams(pnNumStreams); });
}

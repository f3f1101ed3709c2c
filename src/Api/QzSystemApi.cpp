// System exports: library start-up, shut-down and the interface list. Each runs
// its operation under SdkLock; no exception leaves them.
#include "CFGInterface.h"
#include "CFGDevice.h"
#include "QZFGControl.h"
#include "QzGlobals.h"
#include "QzHandleRegistry.h"
#include "QzSystemOps.h"

namespace {

template <class Op>
uint32_t SystemFrame(Op&& op) {
    try {
        CLockGuard guard(&SdkLock);
        return op();
    } catch (...) {
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
}

}  // namespace

extern "C" QZ_FG_API const char* QZ_FG_CALL QZ_FG_GetSDKVersion(void) { return "V2.3.3.2 Baseline Build 20240228"; }

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_Initialize(void) {
    return SystemFrame([] { return QzSystemOps::Initialize(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_Finalize(void) {
    (void)SystemFrame([] {
        // Callback threads first, while no object is held; then deleting the
        // factories destroys every object still registered (each closed
        // first) before the producers it used are unloaded.
        StopAllInterfaceEventThreads();
        StopAllDeviceThreads();
        DeleteFactories();
        // A device-lost report still in the application's callback returns
        // before the library can be unloaded under it.
        WaitAllDeviceLostReports();
        return QzSystemOps::Finalize();
    });
    return QZ_FG_OK;
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_UpdateInterfaceList(uint32_t nTLayerType, bool* pbChanged) {
    OsSleep(10);
    return SystemFrame([&] { return QzSystemOps::UpdateInterfaceList(nTLayerType, pbChanged); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetNumInterfaces(uint32_t* pnNumInterfaces) {
    return SystemFrame([&] { return QzSystemOps::GetNumInterfaces(pnNumInterfaces); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetInterfaceInfo(uint32_t nIndex,
                                                                QZFG_INTERFACE_INFO* pstInterfaceInfo) {
    return SystemFrame([&] { return QzSystemOps::GetInterfaceInfo(nIndex, pstInterfaceInfo); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ReleaseTLayerResource(uint32_t nTLayerType) {
    return SystemFrame([&] { return ReleaseTransportLayers(nTLayerType); });
}

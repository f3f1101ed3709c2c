// What an interface asks of the devices opened on it, and what a device asks
// of its interface.
#include "CFGDevice.h"
#include "CFGInterface.h"
#include "QzFrames.h"

bool InterfaceCloseSlotDevice(CFGInterface* pInterface, CFGDevice* pDevice) {
    {
        CLockGuard link(&InterfaceDeviceLinkLock);
        if (pDevice->Parent() != pInterface) return false;
    }
    // An exported close of this device is under way and waits for its event
    // threads with no lock held: the device is closed here, and that close
    // deletes it.
    // Shut-down marks every device closing to keep exported closes out; such a
    // device has no close of its own under way and goes with its interface.
    if (pDevice->IsClosing() && !pDevice->IsFinalizing()) {
        (void)pDevice->CloseDevice();
        return false;
    }
    return pDevice->CloseDevice() == QZ_FG_OK;
}

void InterfaceDetachDevice(CFGInterface* /*pInterface*/, CFGDevice* pDevice) { pDevice->DetachFromInterface(); }

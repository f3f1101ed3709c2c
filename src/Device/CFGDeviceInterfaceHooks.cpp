// What an interface asks of the devices opened on it. Until devices can be
// opened no interface holds one, so neither hook is ever reached with a device.
#include "CFGDevice.h"
#include "CFGInterface.h"

bool InterfaceCloseSlotDevice(CFGInterface* /*pInterface*/, CFGDevice* /*pDevice*/) { return false; }

void InterfaceDetachDevice(CFGInterface* /*pInterface*/, CFGDevice* /*pDevice*/) {}

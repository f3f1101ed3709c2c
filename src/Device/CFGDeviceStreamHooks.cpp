// What a device asks of its streams. Until streams can be opened no device
// holds one, so none of these is ever reached with a stream.
#include "CFGDeviceStreamHooks.h"

void DeviceCloseSlotStream(CFGDevice* /*pDevice*/, CDataStreamLayer* /*pStream*/) {}

void DeviceLostCloseStream(CFGDevice* /*pDevice*/, CDataStreamLayer* /*pStream*/) {}

void DeviceDetachStream(CFGDevice* /*pDevice*/, CDataStreamLayer* /*pStream*/) {}

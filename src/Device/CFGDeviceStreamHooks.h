// What a device asks of the streams opened on it. The device layer calls these;
// the stream layer gives them their bodies (the defaults in
// CFGDeviceStreamHooks.cpp do nothing, for a build without streams).
#pragma once

class CFGDevice;
class CDataStreamLayer;

// Closes one stream taken out of the device's slots by a device close (after a
// snapshot taken under the slot lock), with no library lock held: the stream
// is found by its address, closed under its own handle lock only while it is
// still that object and still pDevice's child, and unregistered and deleted
// as QZ_FG_CloseStream does.
void DeviceCloseSlotStream(CFGDevice* pDevice, CDataStreamLayer* pStream);

// The heartbeat found the device lost: closes the stream's GenTL side (its
// acquisition and the GenTL data stream) under the stream's handle lock, while
// it is still that object and pDevice's child; the stream stays registered as
// a handle, and its own later close and acquisition stop return 0 at once.
// Called with no library lock held, before the GenTL device is closed.
void DeviceLostCloseStream(CFGDevice* pDevice, CDataStreamLayer* pStream);

// Called while the device is deleted, for every stream it still lists (index
// 16 or more, one displaced from its slot, or one whose close failed), under
// DeviceStreamLinkLock: the stream must forget its device (its parent pointer
// to null, nothing more) and from then on act as having none.
void DeviceDetachStream(CFGDevice* pDevice, CDataStreamLayer* pStream);

// Objects that live from library load to library unload. They are all defined in
// one translation unit so that they are built and torn down in a fixed order.
#pragma once

#include "QzHandleRegistry.h"

extern OS_CRITICAL_SECTION RegistryLock;
extern HANDLE_LOCK_LIST HandleLockList;
extern HANDLE_LOCK_LIST ImageHandleLockList;
extern OS_CRITICAL_SECTION SdkLock;
extern OS_CRITICAL_SECTION BufferFactoryLock;
extern OS_CRITICAL_SECTION StreamFactoryLock;
extern OS_CRITICAL_SECTION DeviceFactoryLock;
extern OS_CRITICAL_SECTION InterfaceFactoryLock;

extern CHandleFactory<CFGInterface>* InterfaceFactory;
extern CHandleFactory<CFGDevice>* DeviceFactory;
extern CHandleFactory<CDataStreamLayer>* StreamFactory;
extern CHandleFactory<CBufferLayer>* BufferFactory;

// Releases at most one producer whose type bit is in the mask (the most recently
// loaded one); the unload hook calls it with every type bit under SdkLock.
uint32_t ReleaseTransportLayers(uint32_t nMask);

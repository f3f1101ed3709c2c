// The handle registry: which layer objects are live handles, and the two locks
// (general and image) that each handle owns for as long as the library runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "QzOs.h"
#include "QzPort.h"

class CFGInterface;
class CFGDevice;
class CDataStreamLayer;
class CBufferLayer;
class CImageManager;

// One node of a handle list. Nodes are never removed while the library runs:
// unregistration clears pObject and a later registration reuses node and lock.
struct HANDLE_LOCK_ENTRY {
    IQZFGPort* pObject;
    OS_CRITICAL_SECTION* pLock;
};
// At unload the list frees its nodes and the locks of free nodes; a node that
// still holds an object keeps its lock, since a call may still be using it.
class HANDLE_LOCK_LIST : public std::list<HANDLE_LOCK_ENTRY> {
public:
    HANDLE_LOCK_LIST() = default;
    ~HANDLE_LOCK_LIST();
    HANDLE_LOCK_LIST(const HANDLE_LOCK_LIST&) = delete;
    HANDLE_LOCK_LIST& operator=(const HANDLE_LOCK_LIST&) = delete;
};

// Marks that the registry is in use; destroying the last one clears it.
class CHandleManager {
public:
    CHandleManager();
    virtual ~CHandleManager();
};

template <class T>
class CHandleFactory : public CHandleManager {};

extern std::atomic<uint32_t> FactoryCount;

void RegisterHandleLock(IQZFGPort* pHandle);
void UnregisterHandleLock(IQZFGPort* pHandle);
void ClearHandleLocks();

OS_CRITICAL_SECTION* FindLockByHandle(const void* pHandle);
OS_CRITICAL_SECTION* FindImageLockByHandle(const void* pHandle);
IQZFGPort* FindObjectByLock(OS_CRITICAL_SECTION* pLock);
IQZFGPort* FindImageObjectByLock(OS_CRITICAL_SECTION* pLock);
CDataStreamLayer* FindStreamByLock(OS_CRITICAL_SECTION* pLock);

CFGInterface* CastToInterface(IQZFGPort* pObject);
CFGDevice* CastToDevice(IQZFGPort* pObject);
CDataStreamLayer* CastToStreamLayer(IQZFGPort* pObject);
CBufferLayer* CastToBufferLayer(IQZFGPort* pObject);
CImageManager* CastToImageManager(IQZFGPort* pObject);

// The factory of each family, created on first use; false when it could not be made.
template <class T>
bool EnsureFactory();
// Deletes the factories that exist, in the order buffer, stream, device, interface.
void DeleteFactories();

// Factory lock of a family: held around object creation with registration and
// around unregistration with deletion.
template <class T>
OS_CRITICAL_SECTION* FactoryLock();

CBufferLayer* CreateBufferObject();

// The objects registered now (empty without memory); each must be found again
// under its handle lock before it is used.
std::vector<IQZFGPort*> SnapshotRegisteredObjects();

// Number of live registered handles (for diagnostics and tests).
uint32_t RegisteredHandleCount();

/*
 * Maps each live layer object to two locks, one for general calls and one for image calls, and
 * makes and deletes the per-family factories. Registration and unregistration change both lists
 * under RegistryLock. A lookup holds that lock only while it scans and returns a bare pointer, so
 * a caller that has taken the lock it found must ask again which object the lock now belongs to.
 * FactoryCount ties the two halves together: when the last factory is destroyed, the objects still
 * registered are deleted too.
 */
#include "QzHandleRegistry.h"

#include <new>
#include <typeinfo>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "CFGDevice.h"
#include "CFGInterface.h"
#include "CImageManager.h"
#include "QzGlobals.h"
#include "QzLog.h"

namespace {

// The caller holds RegistryLock. The first free node is taken before the list grows: with nodes A,
// free, C a new object goes into the second node with the lock already there, and the list stays
// at three.
void RegisterIn(HANDLE_LOCK_LIST& list, IQZFGPort* pHandle) {
    for (HANDLE_LOCK_ENTRY& e : list) {
        if (e.pObject == nullptr && e.pLock != nullptr) {
            e.pObject = pHandle;
            return;
        }
    }
    auto* lock = new (std::nothrow) OS_CRITICAL_SECTION;
    if (lock == nullptr) return;  // the handle then stays out of this list
    OsInitLock(lock);
    // push_back allocates the node and may throw; no node owns the new lock then, so it is freed
    // here.
    try {
        list.push_back(HANDLE_LOCK_ENTRY{pHandle, lock});
    } catch (...) {
        OsDeleteLock(lock);
        delete lock;
    }
}

// An object that never got a node, because memory ran out when it was registered, matches nothing
// and the call has no effect.
void UnregisterIn(HANDLE_LOCK_LIST& list, IQZFGPort* pHandle) {
    for (HANDLE_LOCK_ENTRY& e : list) {
        if (e.pObject == pHandle) {
            e.pObject = nullptr;
            return;
        }
    }
}

OS_CRITICAL_SECTION* FindLockIn(HANDLE_LOCK_LIST& list, const void* pHandle) {
    // Free nodes hold a null pObject, so without this check a null handle would match one of them
    // and get its lock.
    if (pHandle == nullptr) return nullptr;
    CLockGuard guard(&RegistryLock);
    for (HANDLE_LOCK_ENTRY& e : list) {
        if (e.pObject == pHandle) return e.pLock;
    }
    return nullptr;
}

// Null means either an unknown lock or a node that is free by now. A caller that waited on the
// lock while its object was closed sees the second case.
IQZFGPort* FindObjectIn(HANDLE_LOCK_LIST& list, OS_CRITICAL_SECTION* pLock) {
    if (pLock == nullptr) return nullptr;
    CLockGuard guard(&RegistryLock);
    for (HANDLE_LOCK_ENTRY& e : list) {
        if (e.pLock == pLock) return e.pObject;
    }
    return nullptr;
}

// The pointer form of dynamic_cast gives null for an object of another family, so a handle of the
// wrong kind ends up like an unknown one.
template <class T>
T* TypedCast(IQZFGPort* pObject) {
    if (pObject == nullptr) return nullptr;
    try {
        return dynamic_cast<T*>(pObject);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

HANDLE_LOCK_LIST::~HANDLE_LOCK_LIST() {
    for (HANDLE_LOCK_ENTRY& e : *this) {
        if (e.pObject == nullptr && e.pLock != nullptr) {
            OsDeleteLock(e.pLock);
            delete e.pLock;
        }
    }
}

CHandleManager::CHandleManager() = default;

CHandleManager::~CHandleManager() {
    // fetch_sub returns the value before the subtraction, so 1 marks the last factory: with two
    // alive, the first deletion reads 2 and clears nothing. The count is raised in EnsureFactory,
    // not in the constructor, so a manager made any other way would unbalance it.
    if (FactoryCount.fetch_sub(1) == 1) {
        ClearHandleLocks();
        QzLogDestroy();
    }
}

void RegisterHandleLock(IQZFGPort* pHandle) {
    if (pHandle == nullptr) return;
    // One hold of RegistryLock covers both lists, so no lookup runs between the two insertions.
    // Nothing is reported if a node could not be made.
    CLockGuard guard(&RegistryLock);
    RegisterIn(HandleLockList, pHandle);
    RegisterIn(ImageHandleLockList, pHandle);
}

void UnregisterHandleLock(IQZFGPort* pHandle) {
    if (pHandle == nullptr) return;
    CLockGuard guard(&RegistryLock);
    UnregisterIn(HandleLockList, pHandle);
    UnregisterIn(ImageHandleLockList, pHandle);
}

void ClearHandleLocks() {
    // Objects are deleted one at a time. Each is taken out of the registry under
    // its own handle lock and then its image lock, as a close does, so that a call
    // still running on it (an image call included) ends before it goes, and nothing
    // can find it half destroyed. Closing a parent closes its children through
    // their own close steps, which clear their nodes.
    for (auto it = HandleLockList.begin(); it != HandleLockList.end(); ++it) {
        OS_CRITICAL_SECTION* lock = it->pLock;
        IQZFGPort* obj = nullptr;
        {
            CLockGuard guard(&RegistryLock);
            obj = it->pObject;
        }
        if (obj == nullptr || lock == nullptr) continue;
        // RegistryLock is released before this wait. A running call can hold the handle lock and
        // need RegistryLock to register or unregister an object, and the two threads would
        // otherwise block each other.
        OsLock(lock);
        bool stillThere;
        {
            CLockGuard guard(&RegistryLock);
            // While this thread waited, a close may have emptied the node, or a new object may
            // have moved into it. Only the object read before the wait is deleted.
            stillThere = (it->pObject == obj);
        }
        if (stillThere) {
            // Looked up before the unregistration, which clears the address this search goes by.
            OS_CRITICAL_SECTION* imageLock = FindImageLockByHandle(obj);
            if (imageLock != nullptr) OsLock(imageLock);
            UnregisterHandleLock(obj);
            delete obj;
            if (imageLock != nullptr) OsUnlock(imageLock);
        }
        OsUnlock(lock);
    }
    // The nodes and their locks stay, free for the next objects: a call that
    // found a lock just before its object went may still be waiting on it, and
    // it then finds no object there. They are freed when the library unloads.
}

OS_CRITICAL_SECTION* FindLockByHandle(const void* pHandle) { return FindLockIn(HandleLockList, pHandle); }
OS_CRITICAL_SECTION* FindImageLockByHandle(const void* pHandle) {
    return FindLockIn(ImageHandleLockList, pHandle);
}
IQZFGPort* FindObjectByLock(OS_CRITICAL_SECTION* pLock) { return FindObjectIn(HandleLockList, pLock); }
IQZFGPort* FindImageObjectByLock(OS_CRITICAL_SECTION* pLock) {
    return FindObjectIn(ImageHandleLockList, pLock);
}
// Null passes through both steps, so an unknown lock, a free node and an object that is no stream
// all give null.
CDataStreamLayer* FindStreamByLock(OS_CRITICAL_SECTION* pLock) {
    return CastToStreamLayer(FindObjectByLock(pLock));
}

// These casts are defined here because dynamic_cast needs the complete class, and the header only
// forward-declares the families.
CFGInterface* CastToInterface(IQZFGPort* p) { return TypedCast<CFGInterface>(p); }
CFGDevice* CastToDevice(IQZFGPort* p) { return TypedCast<CFGDevice>(p); }
CDataStreamLayer* CastToStreamLayer(IQZFGPort* p) { return TypedCast<CDataStreamLayer>(p); }
CBufferLayer* CastToBufferLayer(IQZFGPort* p) { return TypedCast<CBufferLayer>(p); }
CImageManager* CastToImageManager(IQZFGPort* p) { return TypedCast<CImageManager>(p); }

namespace {

// The general template has no definition, so using a type without a specialization below fails to
// compile.
template <class T>
struct FactorySlot;
template <>
struct FactorySlot<CFGInterface> {
    // Returns a reference to the global pointer, so that EnsureFactory and DeleteFactory can
    // assign through it.
    static CHandleFactory<CFGInterface>*& Ptr() { return InterfaceFactory; }
    static OS_CRITICAL_SECTION* Lock() { return &InterfaceFactoryLock; }
};
template <>
struct FactorySlot<CFGDevice> {
    static CHandleFactory<CFGDevice>*& Ptr() { return DeviceFactory; }
    static OS_CRITICAL_SECTION* Lock() { return &DeviceFactoryLock; }
};
template <>
struct FactorySlot<CDataStreamLayer> {
    static CHandleFactory<CDataStreamLayer>*& Ptr() { return StreamFactory; }
    static OS_CRITICAL_SECTION* Lock() { return &StreamFactoryLock; }
};
template <>
struct FactorySlot<CBufferLayer> {
    static CHandleFactory<CBufferLayer>*& Ptr() { return BufferFactory; }
    static OS_CRITICAL_SECTION* Lock() { return &BufferFactoryLock; }
};

template <class T>
void DeleteFactory() {
    CHandleFactory<T>* f;
    {
        CLockGuard guard(FactorySlot<T>::Lock());
        f = FactorySlot<T>::Ptr();
        // Emptied before the deletion, so that EnsureFactory makes a new factory meanwhile instead
        // of reporting the one being destroyed.
        FactorySlot<T>::Ptr() = nullptr;
    }
    // Outside the factory lock: the last factory's destruction closes objects,
    // and closing re-enters the factory locks.
    delete f;
}

}  // namespace

// The count goes up only when a factory is really made: two calls in a row leave one factory and a
// count of 1, which its destructor takes back.
template <class T>
bool EnsureFactory() {
    CLockGuard guard(FactorySlot<T>::Lock());
    CHandleFactory<T>*& f = FactorySlot<T>::Ptr();
    if (f == nullptr) {
        f = new (std::nothrow) CHandleFactory<T>();
        if (f != nullptr) FactoryCount.fetch_add(1);
    }
    return f != nullptr;
}

template <class T>
OS_CRITICAL_SECTION* FactoryLock() {
    return FactorySlot<T>::Lock();
}

// The template bodies are visible only in this unit, so other units link against these
// instantiations. A further family needs a FactorySlot specialization and a line in both groups.
template bool EnsureFactory<CFGInterface>();
template bool EnsureFactory<CFGDevice>();
template bool EnsureFactory<CDataStreamLayer>();
template bool EnsureFactory<CBufferLayer>();
template OS_CRITICAL_SECTION* FactoryLock<CFGInterface>();
template OS_CRITICAL_SECTION* FactoryLock<CFGDevice>();
template OS_CRITICAL_SECTION* FactoryLock<CDataStreamLayer>();
template OS_CRITICAL_SECTION* FactoryLock<CBufferLayer>();

// Whichever existing factory goes last clears the registry. If only the buffer and stream
// factories were made, the count runs 2, 1, 0 and the stream deletion does it.
void DeleteFactories() {
    DeleteFactory<CBufferLayer>();
    DeleteFactory<CDataStreamLayer>();
    DeleteFactory<CFGDevice>();
    DeleteFactory<CFGInterface>();
}

// Takes BufferFactoryLock, then RegistryLock inside it. The object is returned even if
// registration found no memory for a node, so the caller has to look it up before treating it as a
// handle.
CBufferLayer* CreateBufferObject() {
    CLockGuard guard(&BufferFactoryLock);
    auto* p = new (std::nothrow) CBufferLayer();
    if (p != nullptr) RegisterHandleLock(p);
    return p;
}

std::vector<IQZFGPort*> SnapshotRegisteredObjects() {
    std::vector<IQZFGPort*> objects;
    CLockGuard guard(&RegistryLock);
    try {
        for (const HANDLE_LOCK_ENTRY& e : HandleLockList) {
            if (e.pObject != nullptr) objects.push_back(e.pObject);
        }
    } catch (...) {
        // A partly filled list would look complete to the caller, so it is dropped.
        objects.clear();
    }
    return objects;
}

uint32_t RegisteredHandleCount() {
    CLockGuard guard(&RegistryLock);
    uint32_t n = 0;
    // Free nodes stay in the list and count as zero, so this can be less than the list's size.
    for (const HANDLE_LOCK_ENTRY& e : HandleLockList) n += (e.pObject != nullptr) ? 1u : 0u;
    return n;
}

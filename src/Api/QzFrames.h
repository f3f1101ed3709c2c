// The frames every exported call on a handle runs in: find the handle, take its
// lock, find it again under that lock (it may have been closed meanwhile), check
// its type, and run the operation with the lock held.
#pragma once

#include <new>
#include <utility>

#include "CImageManager.h"
#include "QzGlobals.h"
#include "QzHandleRegistry.h"

namespace qzfg {

template <class T>
T* CastTo(IQZFGPort* p);
template <>
inline CFGInterface* CastTo<CFGInterface>(IQZFGPort* p) { return CastToInterface(p); }
template <>
inline CFGDevice* CastTo<CFGDevice>(IQZFGPort* p) { return CastToDevice(p); }
template <>
inline CDataStreamLayer* CastTo<CDataStreamLayer>(IQZFGPort* p) { return CastToStreamLayer(p); }
template <>
inline CBufferLayer* CastTo<CBufferLayer>(IQZFGPort* p) { return CastToBufferLayer(p); }

// Result of a factory failure for a family: interface and device exports report
// exhaustion, stream and buffer exports an invalid handle.
template <class T>
constexpr uint32_t FactoryFailureCode();
template <>
constexpr uint32_t FactoryFailureCode<CFGInterface>() { return QZ_FG_ERR_RESOURCE_EXHAUSTED; }
template <>
constexpr uint32_t FactoryFailureCode<CFGDevice>() { return QZ_FG_ERR_RESOURCE_EXHAUSTED; }
template <>
constexpr uint32_t FactoryFailureCode<CDataStreamLayer>() { return QZ_FG_ERR_INVALID_HANDLE; }
template <>
constexpr uint32_t FactoryFailureCode<CBufferLayer>() { return QZ_FG_ERR_INVALID_HANDLE; }

// The object a handle names, locked, or an invalid-handle result.
class CLockedHandle {
public:
    CLockedHandle(void* hHandle, HANDLE_LOCK_LIST& list) {
        m_pLock = (&list == &HandleLockList) ? FindLockByHandle(hHandle) : FindImageLockByHandle(hHandle);
        if (m_pLock == nullptr) return;
        OsLock(m_pLock);
        IQZFGPort* obj = (&list == &HandleLockList) ? FindObjectByLock(m_pLock) : FindImageObjectByLock(m_pLock);
        // The node may have been reused by another object while we waited.
        if (obj == nullptr || obj != hHandle) return;
        m_pObject = obj;
    }
    ~CLockedHandle() {
        if (m_pLock != nullptr) OsUnlock(m_pLock);
    }
    CLockedHandle(const CLockedHandle&) = delete;
    CLockedHandle& operator=(const CLockedHandle&) = delete;

    IQZFGPort* Object() const { return m_pObject; }

private:
    OS_CRITICAL_SECTION* m_pLock = nullptr;
    IQZFGPort* m_pObject = nullptr;
};

// General frame on a handle of type T.
template <class T, class Op>
uint32_t GeneralFrame(void* hHandle, Op&& op) {
    if (!EnsureFactory<T>()) return FactoryFailureCode<T>();
    CLockedHandle locked(hHandle, HandleLockList);
    T* obj = CastTo<T>(locked.Object());
    if (obj == nullptr || static_cast<IQZFGPort*>(obj) != hHandle) return QZ_FG_ERR_INVALID_HANDLE;
    return std::forward<Op>(op)(obj);
}

// Feature frame: any of the four handle kinds, dispatched through its port slots.
template <class Op>
uint32_t FeatureFrame(void* hHandle, Op&& op) {
    CLockedHandle locked(hHandle, HandleLockList);
    if (locked.Object() == nullptr) return QZ_FG_ERR_INVALID_HANDLE;
    return std::forward<Op>(op)(locked.Object());
}

// Image frame: under the image lock, so image calls run beside calls that hold
// the handle lock of the same object.
template <class Op>
uint32_t ImageFrame(void* hHandle, Op&& op) {
    CLockedHandle locked(hHandle, ImageHandleLockList);
    CImageManager* img = CastToImageManager(locked.Object());
    if (img == nullptr) return QZ_FG_ERR_INVALID_HANDLE;
    return std::forward<Op>(op)(img);
}

// Unregisters and deletes an object under its image lock and its factory lock.
// The caller holds the object's handle lock.
template <class T>
bool DeleteRegisteredObject(T* obj) {
    OS_CRITICAL_SECTION* imageLock = FindImageLockByHandle(static_cast<IQZFGPort*>(obj));
    if (imageLock == nullptr) return false;  // left registered and alive
    CLockGuard image(imageLock);
    CLockGuard factory(FactoryLock<T>());
    UnregisterHandleLock(obj);
    delete obj;
    return true;
}

// Unregisters and deletes an object whose open failed. It was never handed
// out, but an image call that found it by its address may be running: like a
// close, the deletion waits for it under the image lock.
template <class T>
void DeleteUnopenedObject(T* obj) {
    OS_CRITICAL_SECTION* imageLock = FindImageLockByHandle(static_cast<IQZFGPort*>(obj));
    if (imageLock != nullptr) OsLock(imageLock);
    {
        CLockGuard factory(FactoryLock<T>());
        UnregisterHandleLock(obj);
        delete obj;
    }
    if (imageLock != nullptr) OsUnlock(imageLock);
}

// Open frame: creates and registers a T, opens it under its own handle lock and
// hands it out; a failed open is undone and the object deleted.
//   make():            T* (nothrow)
//   open(T*):          result code
//   undo(T*):          called after a failed open, before deletion
template <class T, class Make, class Open, class Undo>
uint32_t OpenFrame(void** phOut, Make&& make, Open&& open, Undo&& undo) {
    if (!EnsureFactory<T>()) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    T* obj = nullptr;
    {
        CLockGuard factory(FactoryLock<T>());
        obj = make();
        if (obj == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        RegisterHandleLock(obj);
    }
    void* handle = static_cast<IQZFGPort*>(obj);
    CLockedHandle locked(handle, HandleLockList);
    T* found = CastTo<T>(locked.Object());
    if (found != obj) {
        // Registration left it out of the list: nobody can reach it, so it goes.
        DeleteUnopenedObject(obj);
        return QZ_FG_ERR_INVALID_HANDLE;
    }
    uint32_t rc = open(obj);
    if (rc == QZ_FG_OK) {
        *phOut = handle;
        return rc;
    }
    undo(obj);
    DeleteUnopenedObject(obj);
    return rc;
}

// Close frame: the layer's close under the handle lock, then deletion. With
// bDeleteOnFailure (interfaces) the object goes whatever the close returned.
template <class T, class Close>
uint32_t CloseFrame(void* hHandle, bool bDeleteOnFailure, Close&& close) {
    return GeneralFrame<T>(hHandle, [&](T* obj) {
        uint32_t rc = close(obj);
        if (rc == QZ_FG_OK || bDeleteOnFailure) DeleteRegisteredObject(obj);
        return rc;
    });
}

}  // namespace qzfg

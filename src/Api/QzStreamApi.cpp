// Stream and buffer exports. Every call on a stream or buffer runs in the
// general frame; the exceptions are spelled out at each export.
#include <new>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "CFGDevice.h"
#include "QZFGControl.h"
#include "QzFrames.h"

using qzfg::CastTo;
using qzfg::CLockedHandle;
using qzfg::GeneralFrame;

namespace {

using Stream = CDataStreamLayer;
using Buffer = CBufferLayer;

template <class Op>
uint32_t StreamFrame(void* hStream, Op&& op) {
    return GeneralFrame<Stream>(hStream, std::forward<Op>(op));
}

template <class Op>
uint32_t BufferFrame(void* hBuffer, Op&& op) {
    return GeneralFrame<Buffer>(hBuffer, std::forward<Op>(op));
}

// Joins a receive thread handed out by a stream, with no lock held. From the
// thread itself (a callback that ends its own thread) it is detached instead;
// the stream keeps itself alive until that thread has left it.
void JoinThread(OS_HANDLE hThread) {
    if (hThread == nullptr) return;
    OsWaitThread(hThread);
    OsCloseThread(hThread);
}

// Unregisters a closed stream under its image lock and factory lock, as a
// deletion does, but leaves the deletion to its receive thread: the caller is
// that thread's callback, which still runs on the object.
void UnregisterForDeferredDeletion(Stream* pStream) {
    OS_CRITICAL_SECTION* imageLock = FindImageLockByHandle(static_cast<IQZFGPort*>(pStream));
    if (imageLock == nullptr) return;
    CLockGuard image(imageLock);
    CLockGuard factory(FactoryLock<Stream>());
    UnregisterHandleLock(pStream);
    pStream->DeleteFromRecvThread();
}

}  // namespace

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_OpenStream(QZFG_DEVICE_HANDLE hDevice, uint32_t nIndex,
                                                          QZFG_STREAM_HANDLE* phStream) {
    if (phStream == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    return GeneralFrame<CFGDevice>(hDevice, [&](CFGDevice* pDevice) -> uint32_t {
        auto* pParent = dynamic_cast<IStreamParent*>(pDevice);
        if (pParent == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
        return qzfg::OpenFrame<Stream>(
            phStream, [] { return new (std::nothrow) Stream(); },
            [&](Stream* pStream) {
                uint32_t nRet = pStream->Init(pParent, nIndex);
                if (nRet == QZ_FG_OK) nRet = pStream->OpenDataStream();
                // Every open stream is known to the device (its slot holds the latest of an index).
                if (nRet == QZ_FG_OK) pParent->StreamParentSlots().Attach(pStream, nIndex);
                return nRet;
            },
            [](Stream* pStream) { (void)pStream->DeInit(); });
    });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_CloseStream(QZFG_STREAM_HANDLE hStream) {
    // First the receive thread ends, joined with no lock held: its callback may
    // be calling exports on this stream.
    OS_HANDLE hThread = nullptr;
    bool bFromCallback = false;
    uint32_t nRet = StreamFrame(hStream, [&](Stream* pStream) {
        bFromCallback = pStream->OnRecvThread();
        hThread = pStream->BeginClose();
        return QZ_FG_OK;
    });
    if (nRet != QZ_FG_OK) return nRet;
    JoinThread(hThread);
    return StreamFrame(hStream, [&](Stream* pStream) {
        uint32_t nClose = pStream->CloseDataStream();
        if (nClose != QZ_FG_OK) {
            pStream->EndClose();
            return nClose;
        }
        if (bFromCallback && pStream->OnRecvThread()) {
            UnregisterForDeferredDeletion(pStream);
        } else {
            (void)qzfg::DeleteRegisteredObject(pStream);
        }
        return QZ_FG_OK;
    });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetGrabStrategy(QZFG_STREAM_HANDLE hStream,
                                                               QZFG_GRAB_STRATEGY enGrabStrategy,
                                                               bool bUseTrashBuffer) {
    return StreamFrame(hStream, [&](Stream* s) {
        return s->SetGrabStrategy(static_cast<int32_t>(enGrabStrategy), bUseTrashBuffer);
    });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_SetBufferNum(QZFG_STREAM_HANDLE hStream, uint32_t nBufferNum) {
    return StreamFrame(hStream, [&](Stream* s) { return s->SetBufferNum(nBufferNum); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RegisterFrameCallBackEx(QZFG_STREAM_HANDLE hStream,
                                                                       QZFG_FRAME_CALLBACK cbFrame, void* pUser,
                                                                       bool bBufferRelease) {
    OS_HANDLE hThread = nullptr;
    uint32_t nRet = StreamFrame(
        hStream, [&](Stream* s) { return s->RegisterFrameCallBack(cbFrame, pUser, bBufferRelease, &hThread); });
    JoinThread(hThread);
    return nRet;
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RegisterFrameCallBack(QZFG_STREAM_HANDLE hStream,
                                                                     QZFG_FRAME_CALLBACK cbFrame, void* pUser) {
    return QZ_FG_RegisterFrameCallBackEx(hStream, cbFrame, pUser, true);
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetFrameBuffer(QZFG_STREAM_HANDLE hStream,
                                                              QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nTimeout) {
    return StreamFrame(hStream, [&](Stream* s) { return s->GetFrameBuffer(pstBufferInfo, nTimeout); });
}

// Under the stream's image lock, not its handle lock: a release must not wait
// behind a QZ_FG_GetFrameBuffer that holds the handle lock while it waits for
// the very buffer this release gives back. The image lock keeps the object
// alive (a deletion takes it); the buffer list has its own lock.
extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_ReleaseFrameBuffer(QZFG_STREAM_HANDLE hStream,
                                                                  QZFG_BUFFER_INFO* pstBufferInfo) {
    if (!EnsureFactory<Stream>()) return QZ_FG_ERR_INVALID_HANDLE;
    CLockedHandle locked(hStream, ImageHandleLockList);
    Stream* s = CastTo<Stream>(locked.Object());
    if (s == nullptr || static_cast<IQZFGPort*>(s) != hStream) return QZ_FG_ERR_INVALID_HANDLE;
    return s->ReleaseFrameBuffer(pstBufferInfo);
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetPayloadSize(QZFG_STREAM_HANDLE hStream, uint32_t* pnPayloadSize) {
    return StreamFrame(hStream, [&](Stream* s) { return s->GetPayloadSize(pnPayloadSize); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_AnnounceBuffer(QZFG_STREAM_HANDLE hStream, void* pBuffer,
                                                              uint32_t nSize, void* pPrivate,
                                                              QZFG_BUFFER_HANDLE* phBuffer) {
    if (phBuffer == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    return StreamFrame(hStream, [&](Stream* s) -> uint32_t {
        if (!EnsureFactory<Buffer>()) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        Buffer* b = CreateBufferObject();
        if (b == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        CLockedHandle locked(static_cast<IQZFGPort*>(b), HandleLockList);
        if (CastTo<Buffer>(locked.Object()) != b) {
            qzfg::DeleteUnopenedObject(b);
            return QZ_FG_ERR_INVALID_HANDLE;
        }
        if (s->HasOwnBuffers()) {
            qzfg::DeleteUnopenedObject(b);
            return QZ_FG_ERR_CALLORDER;
        }
        uint32_t nRet = b->Init(s->DataStreamHandle(), s->CtiInfo());
        if (nRet == QZ_FG_OK) nRet = b->AnnounceBuffer(pBuffer, nSize, pPrivate);
        if (nRet != QZ_FG_OK) {
            (void)b->DeInit();
            qzfg::DeleteUnopenedObject(b);
            return nRet;
        }
        *phBuffer = static_cast<IQZFGPort*>(b);
        s->AddAnnouncedBuffer(b, b->GenTLBuffer());
        return QZ_FG_OK;
    });
}

// The buffer is looked up first (its codes come first) but locked after the
// stream, in the order every other stream-and-buffer path takes them.
extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_RevokeBuffer(QZFG_STREAM_HANDLE hStream, QZFG_BUFFER_HANDLE hBuffer,
                                                            void** ppBuffer, void** ppPrivate) {
    if (!EnsureFactory<Buffer>()) return QZ_FG_ERR_INVALID_HANDLE;
    {
        IQZFGPort* obj = FindObjectByLock(FindLockByHandle(hBuffer));
        Buffer* b = CastTo<Buffer>(obj);
        if (b == nullptr || static_cast<IQZFGPort*>(b) != hBuffer) return QZ_FG_ERR_INVALID_HANDLE;
    }
    if (!EnsureFactory<Stream>()) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    return StreamFrame(hStream, [&](Stream* s) -> uint32_t {
        CLockedHandle locked(hBuffer, HandleLockList);
        Buffer* b = CastTo<Buffer>(locked.Object());
        if (b == nullptr || static_cast<IQZFGPort*>(b) != hBuffer) return QZ_FG_ERR_INVALID_HANDLE;
        if (s->HasOwnBuffers()) return QZ_FG_ERR_CALLORDER;
        if (b->DataStreamHandle() == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
        // Only the stream the buffer was announced on may revoke it.
        if (!s->HoldsAnnouncedBuffer(b)) return QZ_FG_ERR_INVALID_PARAMETER;
        uint32_t nRet = b->RevokeBuffer(ppBuffer, ppPrivate);
        if (b->GenTLBuffer() == nullptr) {
            // The producer gave it back: the object has nothing left to do.
            s->RemoveAnnouncedBuffer(b);
            (void)qzfg::DeleteRegisteredObject(b);
        }
        return nRet;
    });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FlushQueue(QZFG_STREAM_HANDLE hStream, uint32_t iOperation) {
    return StreamFrame(hStream, [&](Stream* s) { return s->FlushQueue(iOperation); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_StartAcquisition(QZFG_STREAM_HANDLE hStream) {
    return StreamFrame(hStream, [&](Stream* s) { return s->StartAcquisition(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_StopAcquisition(QZFG_STREAM_HANDLE hStream) {
    return StreamFrame(hStream, [&](Stream* s) { return s->StopAcquisition(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetImageBuffer(QZFG_STREAM_HANDLE hStream,
                                                              QZFG_BUFFER_HANDLE* phBuffer, uint32_t nTimeout) {
    return StreamFrame(hStream, [&](Stream* s) { return s->GetImageBuffer(phBuffer, nTimeout); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetBufferChunkData(QZFG_STREAM_HANDLE hStream,
                                                                  QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nIndex,
                                                                  QZFG_CHUNK_DATA_INFO* pstChunkDataInfo) {
    return StreamFrame(hStream,
                       [&](Stream* s) { return s->GetBufferChunkData(pstBufferInfo, nIndex, pstChunkDataInfo); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_QueueBuffer(QZFG_BUFFER_HANDLE hBuffer) {
    return BufferFrame(hBuffer, [&](Buffer* b) { return b->QueueBuffer(); });
}

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_GetBufferInfo(QZFG_BUFFER_HANDLE hBuffer,
                                                             QZFG_BUFFER_INFO* pstBufferInfo) {
    return BufferFrame(hBuffer, [&](Buffer* b) { return b->GetBufferInfo(pstBufferInfo, true); });
}

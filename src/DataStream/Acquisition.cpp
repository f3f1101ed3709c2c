// Acquisition and frame delivery of a data stream: start and stop, the
// receive thread with the frame callback, and the polling calls.
#include <cstdlib>
#include <cstring>
#include <new>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "QzGenTLError.h"
#include "DataStreamLog.h"
#include "QzLog.h"
#include "QzStreamTesting.h"


namespace {

// The stream whose receive thread is the calling thread, if any.
thread_local const CDataStreamLayer* tls_pRecvStream = nullptr;

// The argument of one receive thread. StartAcquisition allocates it, and RecvThread copies and
// frees it; if no thread could be made, StartAcquisition frees it instead.
struct RecvThreadStart {
    CDataStreamLayer* pStream;
    // Compared with m_nRecvGeneration on each pass of the receive loop, so a thread from an
    // earlier start ends even when a newer one has already replaced it.
    uint32_t nGeneration;
};

// The 16-byte data of a new-buffer event: the buffer handle, then its user pointer.
struct NewBufferData {
    void* hBuffer;
    void* pUser;
};
// WaitNewBuffer hands this struct to the producer as raw memory: two 8-byte pointers, 16 bytes. A
// build with 4-byte pointers stops here.
static_assert(sizeof(NewBufferData) == 16, "GenTL new-buffer data");

using CreateThreadFn = OS_HANDLE (*)(const int32_t*, OS_THREAD_FUNC, void*);
// Null selects OsCreateThread; a test can put its own function here to make the thread creation
// fail.
std::atomic<CreateThreadFn> g_pfnCreateThread{nullptr};

// The pointer is loaded once, so the null check and the call use the same value even if it is
// replaced in between.
OS_HANDLE CreateRecvThread(const int32_t* pPriorityIndex, OS_THREAD_FUNC pFunc, void* pArg) {
    CreateThreadFn f = g_pfnCreateThread.load(std::memory_order_acquire);
    return f != nullptr ? f(pPriorityIndex, pFunc, pArg) : OsCreateThread(pPriorityIndex, pFunc, pArg);
}

}  // namespace

void QzStreamTestSetCreateThread(OS_HANDLE (*pfnCreate)(const int32_t*, OS_THREAD_FUNC, void*)) {
    g_pfnCreateThread.store(pfnCreate, std::memory_order_release);
}

// Needs no lock, since the variable belongs to the calling thread. Another stream's receive thread
// gets false, because the stream itself is compared.
bool CDataStreamLayer::OnRecvThread() const { return tls_pRecvStream == this; }

// ---- device features ---------------------------------------------------------------

// Best effort: the device's features never fail a start or a stop.
void CDataStreamLayer::ParentFeatures(const char* pInt, int64_t nValue, const char* pCommand, bool bCommandFirst,
                                      int32_t nLevel) {
    if (m_pDevice == nullptr) return;
    // With() holds the link's lock for the whole call, so the device can't sever the link while
    // its features are in use. After the sever nothing runs and nothing is reported.
    m_pDevice->With([&](IStreamParent* pParent) {
        IQZFGPort* pFeatures = pParent->StreamParentFeatures();
        if (pFeatures == nullptr) return;
        auto command = [&] {
            uint32_t nRet = pFeatures->SetCommandValue(pCommand);
            if (nRet != QZ_FG_OK) QZ_DS_LOG(nLevel, "SetCommandValue %s, nRet[0x%x]", pCommand, nRet);
        };
        // The order depends on the direction: a start sets TLParamsLocked to 1 and then sends
        // AcquisitionStart, while a stop sends AcquisitionStop first and only then sets it back to
        // 0.
        if (bCommandFirst) command();
        (void)pFeatures->SetIntValue(pInt, nValue);
        if (!bCommandFirst) command();
    });
}

// ---- start and stop -------------------------------------------------------------------

void CDataStreamLayer::UnregisterNewBufferEvent() {
    // Shared by the stop, a producer start that failed and a start that got no receive thread. It
    // ends the waits on the event before the producer is told to drop it.
    void* hEvent = m_hNewBufEvent.load(std::memory_order_acquire);
    void* hDataStream = DataStreamHandle();
    if (hEvent != nullptr) {
        // Abort a running wait, then wait until nobody is inside it: only then
        // may the producer drop the event.
        (void)m_stCtiInfo.stFunc.QZ_EventKill(hEvent);
        // The kill has to come before this lock: WaitNewBuffer holds it during its whole wait, so
        // locking first would sit out the waiter's full timeout.
        CLockGuard wait(&m_csEventWait);
        // Cleared while the lock is held: a waiter that gets the lock next finds null and answers
        // QZ_FG_ERR_NOT_INITIALIZED instead of using the dropped event.
        m_hNewBufEvent.store(nullptr, std::memory_order_release);
    }
    if (hDataStream == nullptr) return;
    uint32_t nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_GCUnregisterEvent(hDataStream, EVENT_NEW_BUFFER));
    if (nRet != QZ_FG_OK) QZ_DS_LOG(LOG_LEVEL_ERROR, "Unregister event failed, nRet[0x%x]", nRet);
}

// Undoes a start whose receive thread could not be made, in reverse order.
void CDataStreamLayer::StopProducerAfterFailedStart() {
    // The device stops sending before the producer stops receiving, and the event goes last.
    ParentFeatures("TLParamsLocked", 0, "AcquisitionStop", true, LOG_LEVEL_ERROR);
    (void)m_stCtiInfo.stFunc.QZ_DSStopAcquisition(DataStreamHandle(), ACQ_STOP_FLAGS_DEFAULT);
    UnregisterNewBufferEvent();
}

// Steps in order: own buffers, new-buffer event, producer, device, receive thread. Each failure
// undoes the steps on the event and the producer that came before it; the buffers stay allocated.
uint32_t CDataStreamLayer::StartAcquisition() {
    void* hDataStream = DataStreamHandle();
    if (hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    // The closing flag counts as a call-order error too: a start during a close would make a
    // receive thread that BeginClose has not handed out for joining.
    if (IsGrabbing() || m_bClosing.load(std::memory_order_acquire)) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "CallOrder error, m_bIsGrabbing[%d], nRet[0x%x]", IsGrabbing() ? 1 : 0,
                  QZ_FG_ERR_CALLORDER);
        return QZ_FG_ERR_CALLORDER;
    }
    // A count of 0 means the stream has no buffers of its own to prepare. Otherwise all of them
    // are moved to the input queue, so the producer has somewhere to write the first frame.
    if (m_nBufferNum != 0) {
        uint32_t nRet = MallocBufferList();
        if (nRet != QZ_FG_OK) return nRet;
        (void)FlushQueue(ACQ_QUEUE_ALL_TO_INPUT);
    }
    void* hEvent = nullptr;
    uint32_t nRet =
        ConvertGenTLError(m_stCtiInfo.stFunc.QZ_GCRegisterEvent(hDataStream, EVENT_NEW_BUFFER, &hEvent));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Register event EVENT_NEW_BUFFER failed, nRet[0x%x]", nRet);
        // A producer may report an error and still have filled in the handle; the registration is
        // then taken back.
        if (hEvent != nullptr) (void)m_stCtiInfo.stFunc.QZ_GCUnregisterEvent(hDataStream, EVENT_NEW_BUFFER);
        return nRet;
    }
    // Published before the producer starts, so that the failure path below can find and kill it,
    // and the receive thread has an event to wait on.
    m_hNewBufEvent.store(hEvent, std::memory_order_release);
    nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSStartAcquisition(hDataStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "StartAcquisition failed, nRet[0x%x]", nRet);
        UnregisterNewBufferEvent();
        return nRet;
    }
    // The device is started only after the producer is ready to receive. A failure here is logged
    // but doesn't fail the start.
    ParentFeatures("TLParamsLocked", 1, "AcquisitionStart", false, LOG_LEVEL_WARNING);
    // A stop leaves the receive thread alive, idling without an event, so a later start finds its
    // handle here and reuses it.
    if (m_pFrameCallback.load(std::memory_order_acquire) != nullptr && m_hRecvThread == nullptr) {
        uint32_t nGen = ++m_nLastGeneration;
        // 0 is reserved for "no thread is to run". When the counter wraps from 0xFFFFFFFF to 0, it
        // is advanced once more and the thread gets 1.
        if (nGen == 0) nGen = ++m_nLastGeneration;
        auto* pStart = new (std::nothrow) RecvThreadStart{this, nGen};
        OS_HANDLE hThread = nullptr;
        if (pStart != nullptr) {
            // Set before the thread exists: a new thread that found another generation here would
            // leave its loop at once.
            m_nRecvGeneration.store(nGen, std::memory_order_release);
            // Counted before the creation because the thread subtracts itself when it ends, which
            // may happen before the create call returns here.
            m_nThreadsAlive.fetch_add(1, std::memory_order_acq_rel);
            const int32_t nPriority = OS_PRIO_TIME_CRITICAL;
            hThread = CreateRecvThread(&nPriority, &CDataStreamLayer::RecvThread, pStart);
            if (hThread == nullptr) {
                // No thread ran, so nobody else takes back the count or frees the argument.
                m_nThreadsAlive.fetch_sub(1, std::memory_order_acq_rel);
                delete pStart;
            }
        }
        if (hThread == nullptr) {
            // Also reached when the argument couldn't be allocated; both cases are answered as
            // exhausted resources.
            m_nRecvGeneration.store(0, std::memory_order_release);
            QZ_DS_LOG(LOG_LEVEL_ERROR, "StartAcquisition Create RecvThread failed, nRet[0x%x]",
                      QZ_FG_ERR_RESOURCE_EXHAUSTED);
            // Nobody would take the frames: the acquisition stops again.
            StopProducerAfterFailedStart();
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
        m_hRecvThread = hThread;
    }
    // Set last, so the polling GetFrameBuffer is refused until the start is complete. The receive
    // thread doesn't depend on it and may already be delivering frames.
    m_bIsGrabbing.store(true, std::memory_order_release);
    QZ_DS_LOG(LOG_LEVEL_INFO, "StartAcquisition success");
    return QZ_FG_OK;
}

uint32_t CDataStreamLayer::StopAcquisition() {
    // After a device loss there is nothing left to stop, so the call succeeds without touching the
    // producer or the device.
    if (ParentClosedByHeartBeat()) return QZ_FG_OK;
    void* hDataStream = DataStreamHandle();
    // The event exists only between a start and its stop, so null also means that no acquisition
    // is running.
    if (hDataStream == nullptr || m_hNewBufEvent.load(std::memory_order_acquire) == nullptr) {
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    ParentFeatures("TLParamsLocked", 0, "AcquisitionStop", true, LOG_LEVEL_ERROR);
    uint32_t nRet =
        ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DSStopAcquisition(hDataStream, ACQ_STOP_FLAGS_DEFAULT));
    // Done whatever the producer's stop returned, so no waiter stays blocked; nRet still carries
    // the result of that stop.
    UnregisterNewBufferEvent();
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "StopAcquisition failed, nRet[0x%x]", nRet);
        return nRet;
    }
    m_bIsGrabbing.store(false, std::memory_order_release);
    QZ_DS_LOG(LOG_LEVEL_INFO, "StopAcquisition success");
    return QZ_FG_OK;
}

// ---- the frame callback and its thread ------------------------------------------------

uint32_t CDataStreamLayer::RegisterFrameCallBack(QZFG_FRAME_CALLBACK cbFrame, void* pUser, bool bBufferRelease,
                                                 OS_HANDLE* phJoin) {
    // StartAcquisition decides from the callback whether to make a receive thread, so the callback
    // can't change while the stream is grabbing.
    if (IsGrabbing()) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "RegisterFrameCallBack failed, IsGrabbing[%d]", 1);
        return QZ_FG_ERR_CALLORDER;
    }
    if (cbFrame == nullptr) {
        // The thread ends; the caller joins it once its locks are released.
        m_nRecvGeneration.store(0, std::memory_order_release);
        if (phJoin != nullptr) {
            *phJoin = m_hRecvThread;
            // The handle now belongs to the caller. With the member empty, the next start with a
            // callback makes a new thread.
            m_hRecvThread = nullptr;
        }
    }
    m_pUser.store(pUser, std::memory_order_release);
    m_bBufferRelease.store(bBufferRelease, std::memory_order_release);
    // Stored last: a thread that loads this callback with acquire also sees the user pointer and
    // release mode that belong to it.
    m_pFrameCallback.store(cbFrame, std::memory_order_release);
    QZ_DS_LOG(LOG_LEVEL_INFO, "RegisterFrameCallBack success, callbackFunc[%p], pUser[%p], bBufferRelease[%d]",
              reinterpret_cast<void*>(cbFrame), pUser, bBufferRelease ? 1 : 0);
    return QZ_FG_OK;
}

// Returns null if there is no thread. A running one notices the changed generation after its
// current 100 ms wait or once its callback returns, so joining it can take that long.
OS_HANDLE CDataStreamLayer::BeginClose() {
    m_bClosing.store(true, std::memory_order_release);
    m_nRecvGeneration.store(0, std::memory_order_release);
    OS_HANDLE h = m_hRecvThread;
    m_hRecvThread = nullptr;
    return h;
}

// Only marks the object. The receive loop still has to end through a changed generation, as
// BeginClose does, before RecvThread reads the mark.
void CDataStreamLayer::DeleteFromRecvThread() { m_bDeleteOnThreadEnd.store(true, std::memory_order_release); }

uint32_t CDataStreamLayer::RecvThread(void* pArg) {
    if (pArg == nullptr) return 0;
    // Copied and freed at once, so the argument is released however the thread ends later.
    RecvThreadStart start = *static_cast<RecvThreadStart*>(pArg);
    delete static_cast<RecvThreadStart*>(pArg);
    CDataStreamLayer* p = start.pStream;
    // Set before the first callback can run, so a close called from inside it is recognized by
    // OnRecvThread.
    tls_pRecvStream = p;
    const int nThreadId = static_cast<int>(OsGetCurrentThreadId());
    QZ_DS_LOG_OF(p, LOG_LEVEL_INFO, "RecvThread Start, ThreadId[%d]", nThreadId);
    p->RecvThreadProcess(start.nGeneration);
    QZ_DS_LOG_OF(p, LOG_LEVEL_INFO, "RecvThread End, ThreadId[%d]", nThreadId);
    // Read before the count drops, because afterwards the object may already be gone. The count in
    // turn drops before the delete: destruction waits until no thread is left and would otherwise
    // wait for this one.
    const bool bDelete = p->m_bDeleteOnThreadEnd.load(std::memory_order_acquire);
    // The last touch of the object: after it, it may be destroyed at any time.
    p->m_nThreadsAlive.fetch_sub(1, std::memory_order_acq_rel);
    if (bDelete) delete p;  // closed from its own callback; nobody else deletes it
    tls_pRecvStream = nullptr;
    return 0;
}

void CDataStreamLayer::RecvThreadProcess(uint32_t nGeneration) {
    while (m_nRecvGeneration.load(std::memory_order_acquire) == nGeneration) {
        QZFG_BUFFER_INFO stInfo;
        // Cleared on each pass, so no field of the previous frame shows through in a record that
        // is filled only partly.
        std::memset(&stInfo, 0, sizeof(stInfo));
        // The short timeout bounds how long an idle thread takes to look at its generation again.
        uint32_t nRet = InnerGetFrameBuffer(&stInfo, 100);
        if (nRet == QZ_FG_OK) {
            QZFG_FRAME_CALLBACK cb = m_pFrameCallback.load(std::memory_order_acquire);
            if (cb != nullptr) {
                // No buffer-list or event lock is held here, so the callback can release frames or
                // close the stream. A close from inside defers the delete, which keeps the members
                // below usable.
                cb(&stInfo, m_pUser.load(std::memory_order_acquire));
                QZ_DS_LOG(LOG_LEVEL_DEBUG,
                          "FrameCallback success, nWidth[%d], nHeight[%d], enPixelType[%x], nFilledSize[%d], "
                          "nFrameID[%lld], nFrameCounter[%d], nTriggerIndex[%d], nNumChunks[%d]",
                          stInfo.nWidth, stInfo.nHeight, stInfo.enPixelType, stInfo.nFilledSize,
                          static_cast<long long>(stInfo.nFrameID), stInfo.nFrameCounter, stInfo.nTriggerIndex,
                          stInfo.nNumChunks);
            }
            // Without this mode the application keeps the buffer after the callback and has to
            // give it back through ReleaseFrameBuffer, or the producer runs out of buffers.
            if (m_bBufferRelease.load(std::memory_order_acquire)) (void)ReleaseFrameBuffer(&stInfo);
        } else if (nRet != QZ_FG_ERR_TIMEOUT) {
            // Errors such as the missing event after a stop come back immediately; the pause keeps
            // the loop from spinning. A timeout has already waited.
            OsSleep(10);
        }
    }
}

// ---- waits and deliveries ----------------------------------------------------------------

uint32_t CDataStreamLayer::WaitNewBuffer(void** phBuffer, uint32_t nTimeout) {
    // Held for the whole wait, so waiters take turns and a caller's timeout starts only when it
    // gets the lock: with two callers at 1000 ms each, the second may take about 2000 ms.
    CLockGuard wait(&m_csEventWait);
    // Loaded under the lock; a handle read earlier could have been unregistered while this caller
    // was queueing for it.
    void* hEvent = m_hNewBufEvent.load(std::memory_order_acquire);
    if (hEvent == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    NewBufferData stData{nullptr, nullptr};
    size_t nSize = sizeof(stData);
    uint32_t nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_EventGetData(hEvent, &stData, &nSize, nTimeout));
    *phBuffer = stData.hBuffer;
    return nRet;
}

uint32_t CDataStreamLayer::InnerGetFrameBuffer(QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nTimeout) {
    if (pstBufferInfo == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "GetFrameBuffer failed. pstBufferInfo is NULL");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Logged only while grabbing. An idle receive thread gets the same code from WaitNewBuffer
    // silently, instead of filling the log every 10 ms.
    if (m_hNewBufEvent.load(std::memory_order_acquire) == nullptr && IsGrabbing()) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "GetFrameBuffer failed. m_hNewBufEvent is NULL");
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    void* hBuffer = nullptr;
    uint32_t nRet = WaitNewBuffer(&hBuffer, nTimeout);
    if (nRet != QZ_FG_OK) return nRet;
    // Taken only after the wait, so ReleaseFrameBuffer isn't blocked while no frame arrives. It is
    // held until the record is filled, so the buffer can't be dropped in between.
    CLockGuard guard(&m_csBufferList);
    // Null means the delivered handle is not one of the stream's own buffers; it is then queued
    // back by its raw handle so that the producer doesn't lose it.
    CBufferLayer* pBuffer = FindOwnByGenTL(hBuffer);
    if (pBuffer != nullptr) {
        nRet = pBuffer->GetBufferInfo(pstBufferInfo, false);
        if (nRet == QZ_FG_OK) return QZ_FG_OK;
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Get data success, can't get buffer info");
        // Its frame is lost, the buffer is not: it goes back to the producer.
        (void)pBuffer->QueueBuffer();
        return nRet;
    }
    (void)m_stCtiInfo.stFunc.QZ_DSQueueBuffer(DataStreamHandle(), hBuffer);
    QZ_DS_LOG(LOG_LEVEL_ERROR, "Get data success, can't find a valid handle");
    return QZ_FG_ERR_INVALID_BUFFER;
}

uint32_t CDataStreamLayer::GetFrameBuffer(QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nTimeout) {
    // With a callback the receive thread takes the frames; a polling caller would compete with it
    // for the same events.
    if (m_pFrameCallback.load(std::memory_order_acquire) != nullptr || !IsGrabbing()) return QZ_FG_ERR_CALLORDER;
    uint32_t nRet = InnerGetFrameBuffer(pstBufferInfo, nTimeout);
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "GetFrameBuffer failed, nRet[0x%x]", nRet);
        return nRet;
    }
    QZ_DS_LOG(LOG_LEVEL_DEBUG,
              "GetFrameBuffer success, nWidth[%d], nHeight[%d], enPixelType[%x], nFilledSize[%d], nFrameID[%lld], "
              "nFrameCounter[%d], nTriggerIndex[%d], nDevTimeStamp[%lld], nNumChunks[%d]",
              pstBufferInfo->nWidth, pstBufferInfo->nHeight, pstBufferInfo->enPixelType, pstBufferInfo->nFilledSize,
              static_cast<long long>(pstBufferInfo->nFrameID), pstBufferInfo->nFrameCounter,
              pstBufferInfo->nTriggerIndex, static_cast<long long>(pstBufferInfo->nDevTimeStamp),
              pstBufferInfo->nNumChunks);
    return QZ_FG_OK;
}

// The record a release or a chunk read matches its buffer by.
uint32_t CDataStreamLayer::CheckRecord(const QZFG_BUFFER_INFO* pstBufferInfo) {
    if (pstBufferInfo == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "pstBufferInfo is null");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // The address is the only field checked, because it is the key by which the buffer is looked
    // up; the other fields aren't needed for that.
    if (pstBufferInfo->pBuffer == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Invalid param, pBuffer is null");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    return QZ_FG_OK;
}

uint32_t CDataStreamLayer::ReleaseFrameBuffer(QZFG_BUFFER_INFO* pstBufferInfo) {
    uint32_t nRet = CheckRecord(pstBufferInfo);
    if (nRet != QZ_FG_OK) return nRet;
    CLockGuard guard(&m_csBufferList);
    // Current buffers come first: queueing one again is what lets the producer fill it with a new
    // frame.
    CBufferLayer* pBuffer = FindOwnByAddress(pstBufferInfo->pBuffer);
    if (pBuffer != nullptr) return pBuffer->QueueBuffer();
    // A buffer dropped while it was held ends its life with its release.
    for (auto it = m_lRetiredBuffers.begin(); it != m_lRetiredBuffers.end(); ++it) {
        // The record carries the aligned address, but free must get the pointer of the original
        // allocation, which is why both are kept.
        if (it->pAligned == pstBufferInfo->pBuffer) {
            std::free(it->pMemory);
            m_lRetiredBuffers.erase(it);
            return QZ_FG_OK;
        }
    }
    QZ_DS_LOG(LOG_LEVEL_ERROR, "Get data success, can't find a valid handle");
    return QZ_FG_ERR_INVALID_BUFFER;
}

uint32_t CDataStreamLayer::GetBufferChunkData(QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nIndex,
                                              QZFG_CHUNK_DATA_INFO* pstChunkDataInfo) {
    uint32_t nRet = CheckRecord(pstBufferInfo);
    if (nRet != QZ_FG_OK) return nRet;
    {
        // The block ends this lock before the announced-buffer lock is taken, so the two are never
        // held together here.
        CLockGuard guard(&m_csBufferList);
        CBufferLayer* pBuffer = FindOwnByAddress(pstBufferInfo->pBuffer);
        if (pBuffer != nullptr) return pBuffer->GetChunkData(nIndex, pstChunkDataInfo);
    }
    CLockGuard guard(&m_csAnnouncedBuffer);
    for (auto& e : m_mapAnnouncedBuffer) {
        // The map's lock stays held during the chunk read, so the entry can't leave the map
        // meanwhile.
        if (e.first->AlignedBuffer() == pstBufferInfo->pBuffer) return e.first->GetChunkData(nIndex, pstChunkDataInfo);
    }
    return QZ_FG_ERR_INVALID_PARAMETER;
}

// The polling call for buffers the application announced: it delivers the buffer object's handle
// instead of a filled record.
uint32_t CDataStreamLayer::GetImageBuffer(void** phBuffer, uint32_t nTimeout) {
    if (phBuffer == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    if (m_pFrameCallback.load(std::memory_order_acquire) != nullptr) return QZ_FG_ERR_CALLORDER;
    if (m_hNewBufEvent.load(std::memory_order_acquire) == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    void* hDelivered = nullptr;
    uint32_t nRet = WaitNewBuffer(&hDelivered, nTimeout);
    // On a failed wait the caller's *phBuffer stays as it was; it is set to null only once a
    // delivery has arrived.
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "GetImageBuffer failed, nRet[0x%x]", nRet);
        return nRet;
    }
    *phBuffer = nullptr;
    {
        CLockGuard guard(&m_csAnnouncedBuffer);
        for (auto& e : m_mapAnnouncedBuffer) {
            // The object is converted to IQZFGPort* before it becomes a void*, so whoever takes
            // the handle has to cast it back to that same base.
            if (e.second == hDelivered) {
                *phBuffer = static_cast<IQZFGPort*>(e.first);
                break;
            }
        }
    }
    // Still null when no announced buffer has the delivered handle; it then goes back to the
    // producer's queue and the call fails.
    if (*phBuffer != nullptr) {
        QZ_DS_LOG(LOG_LEVEL_DEBUG, "GetImageBuffer success, Handle[%p]", *phBuffer);
        return QZ_FG_OK;
    }
    (void)m_stCtiInfo.stFunc.QZ_DSQueueBuffer(DataStreamHandle(), hDelivered);
    QZ_DS_LOG(LOG_LEVEL_ERROR, "Get data success, can't find a valid handle");
    QZ_DS_LOG(LOG_LEVEL_ERROR, "GetImageBuffer failed, nRet[0x%x]", QZ_FG_ERR_INVALID_BUFFER);
    return QZ_FG_ERR_INVALID_BUFFER;
}

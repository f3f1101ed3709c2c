// Open, close and buffer management of a data stream.
#include <cstdlib>
#include <cstring>
#include <new>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "QzGenTLError.h"
#include "DataStreamLog.h"
#include "QzLog.h"


namespace {

// Holds at most 63 characters: the zero fill ends the text, since strncpy writes no terminator
// when the source is longer. A 70-character ID keeps its first 63, and a null source gives an
// empty string.
void CopyId(char (&dst)[64], const char* src) {
    std::memset(dst, 0, sizeof(dst));
    if (src != nullptr) std::strncpy(dst, src, sizeof(dst) - 1);
}

}  // namespace

// ---- the device's side ------------------------------------------------------------

CStreamParentLink::CStreamParentLink(IStreamParent* pParent) : m_pParent(pParent), m_bClosedByHeartBeat(false) {
    OsInitLock(&m_csLink);
}

CStreamParentLink::~CStreamParentLink() { OsDeleteLock(&m_csLink); }

// Asks the parent while it is attached and falls back on the answer stored by Sever afterwards.
// The lock stays held across the parent call, so Sever cannot finish, and the parent cannot go on
// being destroyed, in the middle of it.
bool CStreamParentLink::ClosedByHeartBeat() {
    CLockGuard guard(&m_csLink);
    return m_pParent != nullptr ? m_pParent->StreamParentClosedByHeartBeat() : m_bClosedByHeartBeat;
}

// Cuts the link to the parent after keeping its last heartbeat state. A second call finds the null
// parent and returns, so the first stored answer stays.
void CStreamParentLink::Sever() {
    CLockGuard guard(&m_csLink);
    if (m_pParent == nullptr) return;
    // A lost device's streams stay closed by the loss when the device is gone.
    m_bClosedByHeartBeat = m_pParent->StreamParentClosedByHeartBeat();
    m_pParent = nullptr;
}

CStreamSlots::CStreamSlots(IStreamParent* pOwner)
    : m_pStreamSlots(), m_pLink(std::make_shared<CStreamParentLink>(pOwner)) {
    OsInitLock(&m_csStreamSlots);
}

CStreamSlots::~CStreamSlots() {
    // Comes first because streams share the link and may outlive this object. From here on the
    // link answers from its stored state and no longer calls into the owner.
    m_pLink->Sever();
    OsDeleteLock(&m_csStreamSlots);
}

// Puts the stream in its slot, replacing whatever was there, and lists it once however often it is
// attached. A replaced stream stays in the list, and an index of kSlotNum or more is listed
// without a slot.
void CStreamSlots::Attach(CDataStreamLayer* pStream, uint32_t nIndex) {
    CLockGuard guard(&m_csStreamSlots);
    if (nIndex < kSlotNum) m_pStreamSlots[nIndex] = pStream;
    for (CDataStreamLayer* s : m_lStreams) {
        if (s == pStream) return;
    }
    m_lStreams.push_back(pStream);
}

// Empties the slot only if it still holds this stream, so a late close does not throw out a newer
// stream on the same index. The stream stays in the list until Detach.
void CStreamSlots::ClearSlot(CDataStreamLayer* pStream, uint32_t nIndex) {
    CLockGuard guard(&m_csStreamSlots);
    if (nIndex < kSlotNum && m_pStreamSlots[nIndex] == pStream) m_pStreamSlots[nIndex] = nullptr;
}

void CStreamSlots::Detach(CDataStreamLayer* pStream, uint32_t nIndex) {
    CLockGuard guard(&m_csStreamSlots);
    if (nIndex < kSlotNum && m_pStreamSlots[nIndex] == pStream) m_pStreamSlots[nIndex] = nullptr;
    m_lStreams.remove(pStream);
}

// Null means either an empty slot or an index out of range. The lock covers only the lookup and
// does not keep the returned stream alive.
CDataStreamLayer* CStreamSlots::Slot(uint32_t nIndex) {
    CLockGuard guard(&m_csStreamSlots);
    return nIndex < kSlotNum ? m_pStreamSlots[nIndex] : nullptr;
}

// Returns a copy so that the caller can walk it without the lock, even while streams attach or
// detach. The pointers in it own nothing.
std::list<CDataStreamLayer*> CStreamSlots::Snapshot() {
    CLockGuard guard(&m_csStreamSlots);
    return m_lStreams;
}

// ---- life ----------------------------------------------------------------------

CDataStreamLayer::CDataStreamLayer()
    : m_chInterfaceID(),
      m_chDevID(),
      m_pFrameCallback(nullptr),
      m_pUser(nullptr),
      m_bBufferRelease(true),
      m_hRecvThread(nullptr),
      m_nRecvGeneration(0),
      m_nLastGeneration(0),
      m_nThreadsAlive(0),
      m_pDevice(),
      m_hDevice(nullptr),
      m_nStreamIndex(0),
      m_stCtiInfo(),
      m_bCtiUser(false),
      m_hDataStream(nullptr),
      m_nBufferNum(0),
      m_bIsGrabbing(false),
      m_hNewBufEvent(nullptr),
      m_bClosing(false),
      m_bDeleteOnThreadEnd(false) {
    OsInitLock(&m_csAnnouncedBuffer);
    OsInitLock(&m_csBufferList);
    OsInitLock(&m_csEventWait);
}

// The order matters: DeInit still needs the locks and the producer's functions, so the producer
// user count is given back after it and the locks go last. Retired memory is freed only once the
// stream has been shut down, because a holder or the producer may have been using it until then.
CDataStreamLayer::~CDataStreamLayer() {
    DeInit();
    if (m_pDevice != nullptr) {
        m_pDevice->With([this](IStreamParent* p) { p->StreamParentSlots().Detach(this, m_nStreamIndex); });
        m_pDevice.reset();
    }
    FreeRetiredBuffers();
    ReleaseUser();
    OsDeleteLock(&m_csEventWait);
    OsDeleteLock(&m_csBufferList);
    OsDeleteLock(&m_csAnnouncedBuffer);
}

// The flag pairs each CtiAddUser of Init with one CtiRemoveUser, so repeated calls do no harm.
void CDataStreamLayer::ReleaseUser() {
    if (m_bCtiUser) {
        CtiRemoveUser(m_stCtiInfo);
        m_bCtiUser = false;
    }
}

// Binds the stream to a device and index and copies what it needs from it; nothing is opened yet.
// The device handle may be null here and Init still succeeds: OpenDataStream is what refuses it.
uint32_t CDataStreamLayer::Init(IStreamParent* pDevice, uint32_t nIndex) {
    if (pDevice == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    m_pDevice = pDevice->StreamParentSlots().Link();
    m_nStreamIndex = nIndex;
    m_hDevice = pDevice->StreamParentDeviceHandle();
    // Must precede the next assignment, because CtiRemoveUser needs the producer information that
    // the earlier CtiAddUser was called with. On a second Init the old count would otherwise be
    // given back to the wrong producer.
    ReleaseUser();
    m_stCtiInfo = pDevice->StreamParentCtiInfo();
    CtiAddUser(m_stCtiInfo);
    m_bCtiUser = true;
    CopyId(m_chInterfaceID, pDevice->StreamParentInterfaceID());
    CopyId(m_chDevID, pDevice->StreamParentDeviceID());
    return QZ_FG_OK;
}

// Opens in two steps: the producer turns the index into a stream ID, then the ID into a handle.
// The member is stored only after both succeed, so a failed open leaves it as it was.
uint32_t CDataStreamLayer::OpenDataStream() {
    if (m_hDevice == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    char chStreamID[64];
    std::memset(chStreamID, 0, sizeof(chStreamID));
    size_t nSize = sizeof(chStreamID);
    uint32_t nRet =
        ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DevGetDataStreamID(m_hDevice, m_nStreamIndex, chStreamID, &nSize));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Get stream id failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // Ends the text even if the producer filled all 64 bytes, since it is used as a C string
    // below.
    chStreamID[sizeof(chStreamID) - 1] = '\0';
    void* hDataStream = nullptr;
    nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DevOpenDataStream(m_hDevice, chStreamID, &hDataStream));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Open data stream failed, chStreamID[%s], nRet[0x%x]", chStreamID, nRet);
        return nRet;
    }
    m_hDataStream.store(hDataStream, std::memory_order_release);
    QZ_DS_LOG(LOG_LEVEL_INFO, "OpenDataStream success");
    return QZ_FG_OK;
}

bool CDataStreamLayer::ParentClosedByHeartBeat() {
    return m_pDevice != nullptr && m_pDevice->ClosedByHeartBeat();
}

// Closes in dependency order: acquisition, own buffers, new-buffer event, then the stream handle.
// A device already closed by the heartbeat yields success without any producer call, and the
// handle member is then left unchanged.
uint32_t CDataStreamLayer::CloseDataStream() {
    if (ParentClosedByHeartBeat()) return QZ_FG_OK;
    void* hDataStream = DataStreamHandle();
    if (hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    if (IsGrabbing()) {
        uint32_t nRet = StopAcquisition();
        if (nRet != QZ_FG_OK) {
            QZ_DS_LOG(LOG_LEVEL_ERROR, "Stop acquisition failed, nRet[0x%x]", nRet);
            // A failed stop ends the close here, with buffers, event and stream still in place, so
            // the caller can try again.
            return nRet;
        }
    }
    (void)FreeBufferList();
    if (m_hNewBufEvent.load(std::memory_order_acquire) != nullptr) UnregisterNewBufferEvent();
    uint32_t nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DSClose(hDataStream));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Close data stream failed, nRet[0x%x]", nRet);
        // The handle is kept on failure, so the stream still counts as open, but its own buffers
        // are already gone.
        return nRet;
    }
    m_hDataStream.store(nullptr, std::memory_order_release);
    // The close revoked the announced buffers in the producer: their objects
    // must not hand its handles on.
    DetachAnnouncedBuffers();
    if (m_pDevice != nullptr) {
        // Gives up only the slot, so another stream can take the index. This object stays in the
        // device's list until its destructor detaches it.
        m_pDevice->With([this](IStreamParent* p) { p->StreamParentSlots().ClearSlot(this, m_nStreamIndex); });
    }
    QZ_DS_LOG(LOG_LEVEL_INFO, "CloseDataStream success");
    return QZ_FG_OK;
}

// Shuts down whatever state the stream is in and ignores the results of the single steps. It waits
// for the receive threads before touching buffers. When called on a receive thread, the wait ends
// at a count of 1 instead of 0, as that thread would otherwise wait for itself.
uint32_t CDataStreamLayer::DeInit() {
    m_nRecvGeneration.store(0, std::memory_order_release);
    OS_HANDLE hThread = m_hRecvThread;
    // Cleared before the wait so that a nested or later DeInit does not wait for and close the
    // same handle twice.
    m_hRecvThread = nullptr;
    if (hThread != nullptr) {
        OsWaitThread(hThread);  // from the thread itself: detached, not joined
        OsCloseThread(hThread);
    }
    // A detached receive thread still finishing its pass keeps the object alive.
    const uint32_t nSelf = OnRecvThread() ? 1u : 0u;
    while (m_nThreadsAlive.load(std::memory_order_acquire) > nSelf) OsSleep(1);
    // The test is the registered event and not IsGrabbing, so an event left over without a running
    // acquisition is also handled.
    if (m_hNewBufEvent.load(std::memory_order_acquire) != nullptr) (void)StopAcquisition();
    (void)FreeBufferList();
    DetachAnnouncedBuffers();
    if (DataStreamHandle() != nullptr) (void)CloseDataStream();
    // Callback and user pointer go only after the wait above, when no other receive thread is left
    // to use them.
    m_pFrameCallback.store(nullptr, std::memory_order_release);
    m_pUser.store(nullptr, std::memory_order_release);
    m_hDevice = nullptr;
    return QZ_FG_OK;
}

// ---- queues, strategy, payload ----------------------------------------------------

uint32_t CDataStreamLayer::FlushQueue(uint32_t iOperation) {
    void* hDataStream = DataStreamHandle();
    if (hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    uint32_t nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSFlushQueue(hDataStream, static_cast<ACQ_QUEUE_TYPE>(iOperation)));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Flush queue iOperation[%d] failed, nRet[0x%x]", static_cast<int>(iOperation),
                  nRet);
        return nRet;
    }
    QZ_DS_LOG(LOG_LEVEL_DEBUG, "Flush queue success, iOperation[%d], nRet[0x%x]", static_cast<int>(iOperation), nRet);
    return QZ_FG_OK;
}

// Writes two settings one after the other. If the second is refused, the strategy already written
// stays in force and the error is returned.
uint32_t CDataStreamLayer::SetGrabStrategy(int32_t enGrabStrategy, bool bUseTrashBuffer) {
    void* hDataStream = DataStreamHandle();
    if (hDataStream == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, " Stream is not opened, nRet[0x%x]", QZ_FG_ERR_NOT_INITIALIZED);
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    // The producer may lack this function, so the pointer is tested before the first call.
    if (m_stCtiInfo.stFunc.QZ_GCSetConfigIntValue == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, " Set grab strategy failed, GCSetConfigIntValue is not support");
        return QZ_FG_ERR_LOAD_LIBRARY;
    }
    uint32_t nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_GCSetConfigIntValue(
        hDataStream, CONFIG_KEY_GRAB_STRATEGY, static_cast<int64_t>(enGrabStrategy)));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, " Set grab strategy failed, enGrabStrategy[%d], nRet[0x%x]", enGrabStrategy, nRet);
        return nRet;
    }
    nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_GCSetConfigIntValue(hDataStream, CONFIG_KEY_USE_TRASH_BUFFER, bUseTrashBuffer ? 1 : 0));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, " Set Use trash bubffer failed, bUseTrashBuffer[%d], nRet[0x%x]",
                  bUseTrashBuffer ? 1 : 0, nRet);
        return nRet;
    }
    QZ_DS_LOG(LOG_LEVEL_INFO, "enGrabStrategy[%d], bUseTrashBuffer[%d]", enGrabStrategy, bUseTrashBuffer ? 1 : 0);
    return QZ_FG_OK;
}

// Returns the size to allocate, not the bare payload: alignment minus one is added so that an
// aligned start always fits. With payload 1000 and alignment 64 the result is 1063; in the worst
// case 63 bytes are skipped and exactly 1000 remain. An alignment of 0 or 1 adds nothing, and on
// failure the output is not written.
uint32_t CDataStreamLayer::GetPayloadSize(uint32_t* pnPayloadSize) {
    if (pnPayloadSize == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "pnPayloadSize is NULL, nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    void* hDataStream = DataStreamHandle();
    if (hDataStream == nullptr) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Stream is not opened, nRet[0x%x]", QZ_FG_ERR_NOT_INITIALIZED);
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    uint64_t nPayload = 0;
    size_t nSize = sizeof(nPayload);
    INFO_DATATYPE nType = 0;
    uint32_t nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetInfo(hDataStream, STREAM_INFO_PAYLOAD_SIZE, &nType, &nPayload, &nSize));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Get payload size failed, nRet[0x%x]", nRet);
        return nRet;
    }
    uint64_t nAlign = 0;
    // Set again because the first query may have changed it: the size is both input and output.
    nSize = sizeof(nAlign);
    nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetInfo(hDataStream, STREAM_INFO_BUF_ALIGNMENT, &nType, &nAlign, &nSize));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Get nBufferAlign size failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // In 64 bits: a size that the 32-bit result cannot hold is refused, never cut.
    const uint64_t nMargin = (nAlign == 0) ? 0u : nAlign - 1u;
    // The first test keeps the subtraction in the second from wrapping, and the second compares
    // without forming the sum. With payload 0xFFFFFFF0 and alignment 64, 15 bytes are left below
    // the limit but the margin is 63, so it is refused.
    if (nPayload > UINT32_MAX || nMargin > UINT32_MAX - nPayload) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Payload size too large, nPayloadSize[%llu], nBufferAlign[%llu], nRet[0x%x]",
                  static_cast<unsigned long long>(nPayload), static_cast<unsigned long long>(nAlign),
                  QZ_FG_ERR_BUFFER_TOO_SMALL);
        return QZ_FG_ERR_BUFFER_TOO_SMALL;
    }
    *pnPayloadSize = static_cast<uint32_t>(nPayload + nMargin);
    return QZ_FG_OK;
}

// ---- own buffers ----------------------------------------------------------------------

bool CDataStreamLayer::HasOwnBuffers() {
    CLockGuard guard(&m_csBufferList);
    // A set buffer number counts already, before MallocBufferList has allocated anything.
    return !m_lBufferList.empty() || m_nBufferNum != 0;
}

// Only stores the number; MallocBufferList allocates later. It is refused while any buffer is in
// the announced map or acquisition runs. The two locks are taken one after the other, never
// nested.
uint32_t CDataStreamLayer::SetBufferNum(uint32_t nBufferNum) {
    size_t nAnnounced;
    {
        CLockGuard guard(&m_csAnnouncedBuffer);
        nAnnounced = m_mapAnnouncedBuffer.size();
    }
    if (nAnnounced != 0) {
        QZ_DS_LOG(LOG_LEVEL_ERROR,
                  "Please Revoke all announced buffers first , SetBufferNum failed, AnnounceBuffer num[%lu]",
                  static_cast<unsigned long>(nAnnounced));
        return QZ_FG_ERR_CALLORDER;
    }
    if (IsGrabbing()) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "Please stop acquisition first , SetBufferNum failed, bIsGrabbing[%d]", 1);
        return QZ_FG_ERR_BUSY;
    }
    {
        CLockGuard guard(&m_csBufferList);
        m_nBufferNum = nBufferNum;
    }
    QZ_DS_LOG(LOG_LEVEL_INFO, "SetBufferNum success. nBufferNum[%d]", static_cast<int>(nBufferNum));
    return QZ_FG_OK;
}

// Replaces the own buffers with m_nBufferNum new ones, each allocated and announced to the open
// stream. A failure part way returns at once and leaves the buffers finished so far in the list,
// where the next FreeBufferList removes them.
uint32_t CDataStreamLayer::MallocBufferList() {
    uint32_t nPayloadSize = 0;
    uint32_t nRet = GetPayloadSize(&nPayloadSize);
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "MallocBufferList failed, Cann't get payloadsize[0x%x]", nRet);
        return nRet;
    }
    void* hDataStream = DataStreamHandle();
    // Read again only for the log lines; nPayloadSize already contains the alignment margin.
    uint64_t nBufferAlign = 0;
    size_t nSize = sizeof(nBufferAlign);
    INFO_DATATYPE nType = 0;
    nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetInfo(hDataStream, STREAM_INFO_BUF_ALIGNMENT, &nType, &nBufferAlign, &nSize));
    if (nRet != QZ_FG_OK) {
        QZ_DS_LOG(LOG_LEVEL_ERROR, "MallocBufferList failed, Cann't get nBufferAlign size, nRet[0x%x]", nRet);
        return nRet;
    }
    (void)FreeBufferList();
    CLockGuard guard(&m_csBufferList);
    for (uint32_t i = 0; i < m_nBufferNum; ++i) {
        auto* pBuffer = new (std::nothrow) CBufferLayer();
        if (pBuffer == nullptr) {
            QZ_DS_LOG(LOG_LEVEL_ERROR, "New CBufferLayer failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
        nRet = pBuffer->Init(hDataStream, m_stCtiInfo);
        if (nRet != QZ_FG_OK) {
            delete pBuffer;
            QZ_DS_LOG(LOG_LEVEL_ERROR, "CBufferLayer Init failed, nRet[0x%x]", nRet);
            return nRet;
        }
        // The memory belongs to this layer and not to the CBufferLayer object, so every path that
        // deletes the object must also free or retire the block.
        void* pMemory = std::malloc(nPayloadSize);
        QZ_DS_LOG(LOG_LEVEL_INFO, "CBufferLayer malloc, nPayloadSize[%d], nBufferAlign[%ld], pBuffer[%p]",
                  static_cast<int>(nPayloadSize), static_cast<long>(nBufferAlign), pMemory);
        if (pMemory == nullptr) {
            delete pBuffer;
            QZ_DS_LOG(LOG_LEVEL_ERROR, "Malloc buffer failed, nPayloadSize[%d], nBufferAlign[%lu], nRet[0x%x]",
                      static_cast<int>(nPayloadSize), static_cast<unsigned long>(nBufferAlign),
                      QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
        nRet = pBuffer->AnnounceBuffer(pMemory, nPayloadSize, nullptr);
        if (nRet != QZ_FG_OK) {
            QZ_DS_LOG(LOG_LEVEL_ERROR, "AnnounceBuffer buffer failed, pBuffer[%p], nPayloadSize[%d], nRet[0x%x]",
                      pMemory, static_cast<int>(nPayloadSize), nRet);
            // The object goes before its memory, because its destructor revokes anything still
            // announced and the producer must not be left with a freed block.
            delete pBuffer;
            std::free(pMemory);
            return nRet;
        }
        m_lBufferList.push_back(pBuffer);
    }
    QZ_DS_LOG(LOG_LEVEL_INFO, "MallocBufferList success. nBufferNum[%d]", static_cast<int>(m_nBufferNum));
    return QZ_FG_OK;
}

// Revokes and frees one own buffer (list lock held). A buffer that is still
// delivered keeps its memory for its holder; one the producer will not give
// back keeps it until the stream goes.
void CDataStreamLayer::DropOwnBuffer(CBufferLayer* pBuffer) {
    // Both addresses and the delivered state are read now, since the object is deleted before the
    // decision about its memory is made.
    void* pMemory = pBuffer->UserBuffer();
    void* pAligned = pBuffer->AlignedBuffer();
    const bool bHeld = pBuffer->IsDelivered();
    bool bRevoked = true;
    if (pBuffer->DataStreamHandle() != nullptr && pBuffer->GenTLBuffer() != nullptr) {
        bRevoked = (pBuffer->RevokeBuffer(nullptr, nullptr) == QZ_FG_OK);
    }
    delete pBuffer;  // revokes again only what is still announced
    if (pMemory == nullptr) return;
    // Either reason is enough to keep the block. A buffer revoked successfully but still delivered
    // is retired, as its holder may be reading the image; one that is neither is freed at once.
    if (bHeld || !bRevoked) {
        try {
            m_lRetiredBuffers.push_back(RetiredBuffer{pMemory, pAligned});
            return;
        } catch (...) {
            // No room to keep it: freeing it is the lesser harm than losing track.
        }
    }
    std::free(pMemory);
}

// Empties the list of own buffers and always reports success. A failed flush is ignored, because
// DropOwnBuffer retires the memory of any buffer that then cannot be revoked. The stream handle
// must still be set for the flush, so callers run this before closing.
uint32_t CDataStreamLayer::FreeBufferList() {
    CLockGuard guard(&m_csBufferList);
    // Queued buffers cannot be revoked: discard the queues whenever there are own buffers.
    if ((m_nBufferNum != 0 || !m_lBufferList.empty()) && DataStreamHandle() != nullptr) {
        (void)FlushQueue(ACQ_QUEUE_ALL_DISCARD);
    }
    while (!m_lBufferList.empty()) {
        CBufferLayer* pBuffer = m_lBufferList.front();
        // Taken out before it is dropped, so the list never holds a pointer to a deleted buffer.
        m_lBufferList.pop_front();
        DropOwnBuffer(pBuffer);
    }
    return QZ_FG_OK;
}

// Must run only when neither a frame holder nor the producer can still use the blocks. It frees
// pMemory, the address malloc returned; the aligned address may lie inside the block and cannot be
// passed to free.
void CDataStreamLayer::FreeRetiredBuffers() {
    CLockGuard guard(&m_csBufferList);
    for (const RetiredBuffer& r : m_lRetiredBuffers) std::free(r.pMemory);
    m_lRetiredBuffers.clear();
}

// Takes no lock: the caller must hold m_csBufferList for the search and for as long as it uses the
// result, since FreeBufferList deletes these objects.
CBufferLayer* CDataStreamLayer::FindOwnByGenTL(void* hBuffer) {
    for (CBufferLayer* b : m_lBufferList) {
        if (b->OwnGenTLBuffer() == hBuffer) return b;
    }
    return nullptr;
}

// Same locking rule as FindOwnByGenTL. The match is on the aligned address, so the address malloc
// returned is not found when the two differ.
CBufferLayer* CDataStreamLayer::FindOwnByAddress(void* pBuffer) {
    for (CBufferLayer* b : m_lBufferList) {
        if (b->AlignedBuffer() == pBuffer) return b;
    }
    return nullptr;
}

// ---- announced buffers --------------------------------------------------------------

void CDataStreamLayer::AddAnnouncedBuffer(CBufferLayer* pBuffer, void* hGenTLBuffer) {
    // Map entry and owner pointer are set under one lock, so a concurrent DetachAnnouncedBuffers
    // sees both or neither. Adding a buffer again overwrites its stored handle.
    CLockGuard guard(&m_csAnnouncedBuffer);
    m_mapAnnouncedBuffer[pBuffer] = hGenTLBuffer;
    pBuffer->SetOwnerStream(this);
}

// Compares the pointer only and never reads through it, so it can be asked about a buffer that may
// already be deleted.
bool CDataStreamLayer::HoldsAnnouncedBuffer(CBufferLayer* pBuffer) {
    CLockGuard guard(&m_csAnnouncedBuffer);
    return m_mapAnnouncedBuffer.count(pBuffer) != 0;
}

// Removes the entry but does not touch the buffer's owner pointer. A buffer that is not in the map
// is ignored.
void CDataStreamLayer::RemoveAnnouncedBuffer(CBufferLayer* pBuffer) {
    CLockGuard guard(&m_csAnnouncedBuffer);
    m_mapAnnouncedBuffer.erase(pBuffer);
}

// Tells each announced buffer that its stream is gone, then forgets them all; the objects are not
// deleted here. DetachFromStream must not call RemoveAnnouncedBuffer, as erasing the current entry
// would break this loop.
void CDataStreamLayer::DetachAnnouncedBuffers() {
    CLockGuard guard(&m_csAnnouncedBuffer);
    for (auto& e : m_mapAnnouncedBuffer) e.first->DetachFromStream();
    m_mapAnnouncedBuffer.clear();
}

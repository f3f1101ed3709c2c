// A data stream of an open device: its GenTL stream, its buffers (the
// stream's own or the application's), acquisition and frame delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "CImageManager.h"
#include "QZFGControl.h"
#include "QzCtiInfo.h"
#include "QzOs.h"
#include "QzPort.h"

class CBufferLayer;
class CDataStreamLayer;
class CStreamSlots;

// What a stream needs of the device it was opened on. The device implements
// it and reaches its streams through CStreamSlots:
//   - its close closes every stream of Snapshot() through QZ_FG_CloseStream,
//     holding neither the slot lock nor its node-map lock;
//   - a device loss closes them with CloseDataStream (no handle lock needed),
//     the same way, and marks the device closed by the heartbeat;
//   - its destruction destroys the CStreamSlots, which severs the link, so a
//     stream that outlives the device never touches it.
class IStreamParent {
public:
    // The device's GenTL handle, producer record and the ID texts of the
    // stream's log lines (the interface ID is empty without an interface).
    virtual void* StreamParentDeviceHandle() = 0;
    virtual const CTI_INFO& StreamParentCtiInfo() = 0;
    virtual const char* StreamParentInterfaceID() = 0;
    virtual const char* StreamParentDeviceID() = 0;
    // Set once the device's heartbeat closed it after a device loss.
    virtual bool StreamParentClosedByHeartBeat() = 0;
    // The device's features ("TLParamsLocked", "AcquisitionStart", "AcquisitionStop").
    virtual IQZFGPort* StreamParentFeatures() = 0;
    // The device's streams.
    virtual CStreamSlots& StreamParentSlots() = 0;

protected:
    ~IStreamParent() = default;
};

// The link from a device's streams to the device. Streams may outlive the
// device; the device severs the link when it goes, and every use of the device
// by a stream runs under the link's lock. Its lock comes before the device's
// own locks and is never held while a handle, image or factory lock is taken.
class CStreamParentLink {
public:
    explicit CStreamParentLink(IStreamParent* pParent);
    ~CStreamParentLink();
    CStreamParentLink(const CStreamParentLink&) = delete;
    CStreamParentLink& operator=(const CStreamParentLink&) = delete;

    // Runs op(parent) under the lock while the device is there; false after the sever.
    template <class Op>
    bool With(Op&& op) {
        CLockGuard guard(&m_csLink);
        if (m_pParent == nullptr) return false;
        op(m_pParent);
        return true;
    }
    // Set by the device's loss, also after the device itself went.
    bool ClosedByHeartBeat();
    void Sever();

private:
    OS_CRITICAL_SECTION m_csLink;
    IStreamParent* m_pParent;
    bool m_bClosedByHeartBeat;
};

// The streams of one device: a slot per index below 16 (the latest stream
// opened there) and the list of every stream object that still exists.
// Guarded by one recursive leaf lock; never held while a handle, image or
// factory lock is taken.
class CStreamSlots {
public:
    static constexpr uint32_t kSlotNum = 16;

    explicit CStreamSlots(IStreamParent* pOwner);
    // Severs the link: streams that outlive the device forget it.
    ~CStreamSlots();
    CStreamSlots(const CStreamSlots&) = delete;
    CStreamSlots& operator=(const CStreamSlots&) = delete;

    const std::shared_ptr<CStreamParentLink>& Link() const { return m_pLink; }
    void Attach(CDataStreamLayer* pStream, uint32_t nIndex);
    // The stream is closed: its slot is cleared only while it still holds it.
    void ClearSlot(CDataStreamLayer* pStream, uint32_t nIndex);
    // The stream object goes.
    void Detach(CDataStreamLayer* pStream, uint32_t nIndex);
    CDataStreamLayer* Slot(uint32_t nIndex);
    // Every stream, for the device's close (by snapshot, rule of the parents).
    std::list<CDataStreamLayer*> Snapshot();
    void SeverAll() { m_pLink->Sever(); }

private:
    OS_CRITICAL_SECTION m_csStreamSlots;
    CDataStreamLayer* m_pStreamSlots[kSlotNum];
    std::list<CDataStreamLayer*> m_lStreams;
    std::shared_ptr<CStreamParentLink> m_pLink;
};

class CDataStreamLayer : public IQZFGPort, public CImageManager {
public:
    CDataStreamLayer();
    ~CDataStreamLayer() override;
    CDataStreamLayer(const CDataStreamLayer&) = delete;
    CDataStreamLayer& operator=(const CDataStreamLayer&) = delete;

    // ---- open, close, buffers ----
    uint32_t Init(IStreamParent* pDevice, uint32_t nIndex);
    uint32_t OpenDataStream();
    uint32_t CloseDataStream();
    uint32_t DeInit();
    uint32_t FlushQueue(uint32_t iOperation);
    uint32_t SetGrabStrategy(int32_t enGrabStrategy, bool bUseTrashBuffer);
    uint32_t GetPayloadSize(uint32_t* pnPayloadSize);
    uint32_t SetBufferNum(uint32_t nBufferNum);
    uint32_t MallocBufferList();
    uint32_t FreeBufferList();

    // ---- acquisition and delivery ----
    // A thread that must be joined once the caller's locks are released comes
    // back in *phJoin (RegisterFrameCallBack with a null callback).
    uint32_t RegisterFrameCallBack(QZFG_FRAME_CALLBACK cbFrame, void* pUser, bool bBufferRelease,
                                   OS_HANDLE* phJoin);
    uint32_t StartAcquisition();
    uint32_t StopAcquisition();
    uint32_t GetFrameBuffer(QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nTimeout);
    uint32_t InnerGetFrameBuffer(QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nTimeout);
    uint32_t ReleaseFrameBuffer(QZFG_BUFFER_INFO* pstBufferInfo);
    uint32_t GetBufferChunkData(QZFG_BUFFER_INFO* pstBufferInfo, uint32_t nIndex,
                                QZFG_CHUNK_DATA_INFO* pstChunkDataInfo);
    uint32_t GetImageBuffer(void** phBuffer, uint32_t nTimeout);
    static uint32_t RecvThread(void* pArg);
    void RecvThreadProcess(uint32_t nGeneration);

    // ---- announced buffers (the exports) ----
    bool HasOwnBuffers();
    void AddAnnouncedBuffer(CBufferLayer* pBuffer, void* hGenTLBuffer);
    bool HoldsAnnouncedBuffer(CBufferLayer* pBuffer);
    void RemoveAnnouncedBuffer(CBufferLayer* pBuffer);
    void* DataStreamHandle() const { return m_hDataStream.load(std::memory_order_acquire); }
    const CTI_INFO& CtiInfo() const { return m_stCtiInfo; }
    uint32_t BufferNum() const { return m_nBufferNum; }

    // ---- close steps of the exports ----
    // True when the calling thread is this stream's receive thread (inside its callback).
    bool OnRecvThread() const;
    // Stops the receive thread and hands it out to be joined with no lock
    // held; while closing, no start can make another one.
    OS_HANDLE BeginClose();
    void EndClose() { m_bClosing.store(false, std::memory_order_release); }
    // A close from inside the callback: the receive thread deletes the
    // (already unregistered) stream once the callback has returned.
    void DeleteFromRecvThread();
    uint32_t StreamIndex() const { return m_nStreamIndex; }

    bool IsGrabbing() const { return m_bIsGrabbing.load(std::memory_order_acquire); }

private:
    bool ParentClosedByHeartBeat();
    void ParentFeatures(const char* pInt, int64_t nValue, const char* pCommand, bool bCommandFirst, int32_t nLevel);
    void UnregisterNewBufferEvent();
    void StopProducerAfterFailedStart();
    CBufferLayer* FindOwnByGenTL(void* hBuffer);
    CBufferLayer* FindOwnByAddress(void* pBuffer);
    void DropOwnBuffer(CBufferLayer* pBuffer);
    void FreeRetiredBuffers();
    void DetachAnnouncedBuffers();
    uint32_t WaitNewBuffer(void** phBuffer, uint32_t nTimeout);
    uint32_t CheckRecord(const QZFG_BUFFER_INFO* pstBufferInfo);
    void ReleaseUser();

    char m_chInterfaceID[64];
    char m_chDevID[64];
    std::atomic<QZFG_FRAME_CALLBACK> m_pFrameCallback;
    std::atomic<void*> m_pUser;
    std::atomic<bool> m_bBufferRelease;
    OS_HANDLE m_hRecvThread;
    // The receive thread runs while the generation it was started with is
    // the current one; 0 means no thread is to run.
    std::atomic<uint32_t> m_nRecvGeneration;
    uint32_t m_nLastGeneration;
    // Receive threads that may still touch the object (joined or detached);
    // destruction waits until none is left.
    std::atomic<uint32_t> m_nThreadsAlive;
    // The device (m_pDevice of the device layer) through its link.
    std::shared_ptr<CStreamParentLink> m_pDevice;
    void* m_hDevice;
    uint32_t m_nStreamIndex;
    CTI_INFO m_stCtiInfo;
    bool m_bCtiUser;
    std::atomic<void*> m_hDataStream;
    OS_CRITICAL_SECTION m_csAnnouncedBuffer;
    std::map<CBufferLayer*, void*> m_mapAnnouncedBuffer;
    uint32_t m_nBufferNum;
    OS_CRITICAL_SECTION m_csBufferList;
    std::list<CBufferLayer*> m_lBufferList;
    // Own buffers dropped while delivered (held by the application or a
    // callback): revoked, their memory kept until released or the stream goes.
    struct RetiredBuffer {
        void* pMemory;
        void* pAligned;
    };
    std::list<RetiredBuffer> m_lRetiredBuffers;
    std::atomic<bool> m_bIsGrabbing;
    std::atomic<void*> m_hNewBufEvent;
    // Held by whoever waits on the new-buffer event; a stop takes it after
    // aborting the wait, so the event is unregistered only once nobody waits.
    OS_CRITICAL_SECTION m_csEventWait;
    std::atomic<bool> m_bClosing;
    std::atomic<bool> m_bDeleteOnThreadEnd;
};

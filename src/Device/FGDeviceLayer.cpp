// The device layer: construction, open and close of a camera, its XML
// description read through the remote-device port, its node map, the GigE
// Vision packet size and the streams it keeps.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "CFGDevice.h"
#include "CFGDeviceLog.h"
#include "QzFrames.h"
#include "CFGInterface.h"
#include "QzGenTLError.h"
#include "QzTransportLayer.h"

namespace {
// The size told to the producer for a device ID. Init's own buffer has one byte more, so the text
// ends even if all 64 are filled.
constexpr size_t kIdSize = 64;
constexpr uint32_t kDeviceAccessControl = 3;  // DEVICE_ACCESS_CONTROL
constexpr uint32_t kUrlBufferSize = 128;
}  // namespace

// Makes a closed device with no parent and no producer functions; Init has to follow before
// OpenDevice can work.
CFGDevice::CFGDevice()
    : m_pInterface(nullptr),
      m_nIndex(0),
      m_stStreams(this),
      m_hDevice(nullptr),
      m_hRemotePort(nullptr),
      m_pXmlData(nullptr),
      m_nXmlBufSize(0),
      m_pcXmlParse(nullptr),
      m_pcTransportLayer(nullptr),
      m_bHeartBeatRunning(0),
      m_hHeartBeatThread(nullptr),
      m_nHeartBeatPeriod(0),
      m_hHeartBeatEvent(nullptr),
      m_hRemoteDeviceEvent(nullptr),
      m_pExceptionCallBack(nullptr),
      m_pExceptionUser(nullptr),
      m_bClosedByHeartBeat(false),
      m_bLost(false),
      m_pEventThreads(nullptr),
      m_nInFlightEntry(-1),
      m_bClosing(false),
      m_nDroppedEvents(0),
      m_bCtiUser(false) {
    std::memset(m_chDeviceID, 0, sizeof(m_chDeviceID));
    std::memset(m_chParentInterfaceID, 0, sizeof(m_chParentInterfaceID));
    std::memset(&m_stCtiInfo, 0, sizeof(m_stCtiInfo));
    std::memset(&m_stXmlInfo, 0, sizeof(m_stXmlInfo));
    std::memset(m_chHeartBeatNode, 0, sizeof(m_chHeartBeatNode));
    std::memset(&m_stEventSelector, 0, sizeof(m_stEventSelector));
    std::memset(m_stEventEntry, 0, sizeof(m_stEventEntry));
    // The locks live as long as the object, not as long as an open device, because closing and
    // callback registration use them in any state.
    OsInitLock(&m_csEventQueue);
    OsInitLock(&m_csGenTL);
    OsInitLock(&m_csHeartBeat);
    OsInitLock(&m_csEventEntry);
}

// The order matters: DeInit still needs the parent, the producer's functions and the locks, so
// these go only after it. The parent is told before the producer is given up, and the locks are
// deleted last.
CFGDevice::~CFGDevice() {
    DeInit();
    // Streams that outlive the device forget it before any of it goes.
    m_stStreams.SeverAll();
    {
        // The link between device and interface is read and changed only under this lock in the
        // device's open, close and deletion.
        CLockGuard link(&InterfaceDeviceLinkLock);
        if (m_pInterface != nullptr) m_pInterface->RemoveChildDevice(this, m_nIndex);
        m_pInterface = nullptr;
    }
    // Matches the CtiAddUser in Init, so an object that never reached it gives back nothing.
    if (m_bCtiUser) {
        m_bCtiUser = false;
        CtiRemoveUser(m_stCtiInfo);
    }
    OsDeleteLock(&m_csEventEntry);
    OsDeleteLock(&m_csHeartBeat);
    OsDeleteLock(&m_csGenTL);
    OsDeleteLock(&m_csEventQueue);
}

// Binds the device to its parent and fetches its ID by index. If the ID cannot be read, the parent
// link and the producer use stay in place, and the destructor undoes them.
uint32_t CFGDevice::Init(CFGInterface* pInterface, uint32_t nIndex) {
    m_stCtiInfo = pInterface->CtiInfo();
    CtiAddUser(m_stCtiInfo);  // the parent is a user, so its copy may be shared
    m_bCtiUser = true;
    m_pInterface = pInterface;
    m_nIndex = nIndex;
    std::snprintf(m_chParentInterfaceID, sizeof(m_chParentInterfaceID), "%s", pInterface->InterfaceID());
    size_t nSize = kIdSize;
    char chId[kIdSize + 1] = {};
    const int32_t g = m_stCtiInfo.stFunc.QZ_IFGetDeviceID(pInterface->InterfaceHandle(), nIndex, chId, &nSize);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        DEV_LOG(LOG_LEVEL_ERROR, "CFGDevice::Init", "IFGetDeviceID nIndex[%d] failed [0x%x]", nIndex, nRet);
        return nRet;
    }
    // Copies 64 bytes and then forces an end at index 63, so an ID that fills all 64 bytes loses
    // its last character.
    std::memcpy(m_chDeviceID, chId, kIdSize);
    m_chDeviceID[kIdSize - 1] = '\0';
    return QZ_FG_OK;
}

// Each failure breaks out of the one-pass loop into the shared cleanup, while success returns from
// inside it. A failed open closes the GenTL device but keeps the node map object, the transport
// layer and the XML buffer, which the next attempt uses again and DeInit frees.
uint32_t CFGDevice::OpenDevice() {
    static const char* const kMethod = "CFGDevice::OpenDevice";
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    uint32_t nRet = QZ_FG_OK;
    void* hInterface = nullptr;
    {
        // Only the parent's handle is copied under the lock; the producer is called after the lock
        // is released. A device already severed from its interface cannot be opened.
        CLockGuard link(&InterfaceDeviceLinkLock);
        if (m_pInterface == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
        hInterface = m_pInterface->InterfaceHandle();
    }
    do {
        void* hDevice = nullptr;
        int32_t g = fn.QZ_IFOpenDevice(hInterface, m_chDeviceID, kDeviceAccessControl, &hDevice);
        if (g != 0) {
            nRet = ConvertGenTLError(g);
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Open device error, nRet[0x%x]", nRet);
            break;
        }
        {
            // StreamParentDeviceHandle reads m_hDevice under this lock, so the write needs it too.
            CLockGuard guard(&m_csGenTL);
            m_hDevice = hDevice;
        }
        // The port belongs to the open device and is never closed on its own; the two handles are
        // cleared together wherever the device is closed.
        g = fn.QZ_DevGetPort(m_hDevice, &m_hRemotePort);
        if (g != 0) {
            nRet = ConvertGenTLError(g);
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "get remote device port error, nRet[0x%x]", nRet);
            break;
        }
        if (m_pcTransportLayer == nullptr) m_pcTransportLayer = new (std::nothrow) CTransportLayer();
        if (m_pcTransportLayer != nullptr && m_pcXmlParse == nullptr) {
            m_pcXmlParse = new (std::nothrow) CQzXmlParse(GetInterfaceID(), m_chDeviceID);
        }
        if (m_pcTransportLayer == nullptr || m_pcXmlParse == nullptr) {
            nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
            break;
        }
        // The stored location survives a close, because FreeXmlObjects leaves m_stXmlInfo alone.
        // Opening the same object again therefore skips the URL query.
        if (m_stXmlInfo.nLength == 0) {
            nRet = GetXmlStoreInfo(&m_stXmlInfo);
            if (nRet != QZ_FG_OK) break;
        }
        // m_nXmlBufSize is the capacity without the extra byte. A kept buffer is used again if it
        // is large enough.
        if (m_pXmlData == nullptr || m_nXmlBufSize < m_stXmlInfo.nLength) {
            delete[] m_pXmlData;
            // Reset before the allocation, so that a failure does not leave the old size beside a
            // null buffer.
            m_nXmlBufSize = 0;
            // One byte more than asked, so that even an empty description has a buffer.
            m_pXmlData = new (std::nothrow) uint8_t[static_cast<size_t>(m_stXmlInfo.nLength) + 1];
            if (m_pXmlData == nullptr) {
                nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
                break;
            }
            m_nXmlBufSize = m_stXmlInfo.nLength;
        }
        size_t nSize = m_stXmlInfo.nLength;
        g = fn.QZ_GCReadPort(m_hRemotePort, m_stXmlInfo.nAddress, m_pXmlData, &nSize);
        if (g != 0) {
            nRet = ConvertGenTLError(g);
            break;
        }
        // Port and function table must be in place before the description is loaded, since the
        // node map is built on this transport layer.
        m_pcTransportLayer->SetPortHandle(m_hRemotePort);
        m_pcTransportLayer->SetCtiInfo(m_stCtiInfo);
        if (m_stXmlInfo.nExtension == XML_EXTENSION_ZIP) {
            nRet = m_pcXmlParse->XML_LoadFromZip(m_pcTransportLayer, m_pXmlData, m_stXmlInfo.nLength);
            if (nRet != QZ_FG_OK) {
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Load ZIP Data error, nRet[0x%x]", nRet);
                break;
            }
        } else if (m_stXmlInfo.nExtension == XML_EXTENSION_XML) {
            while (m_stXmlInfo.nLength > 0 && m_pXmlData[m_stXmlInfo.nLength - 1] == 0) --m_stXmlInfo.nLength;
            // Zero padding at the end has been cut from the length: 4096 bytes ending in three
            // zeros are parsed as 4093. GetXMLFile later reports the shortened length too.
            nRet = m_pcXmlParse->XML_LoadFromData(m_pcTransportLayer, reinterpret_cast<const char*>(m_pXmlData),
                                                  m_stXmlInfo.nLength);
            if (nRet != QZ_FG_OK) {
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Load XML Data error, nRet[0x%x]", nRet);
                break;
            }
        } else {
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "XML extension error:[%d]", m_stXmlInfo.nExtension);
            nRet = QZ_FG_ERR_NOT_IMPLEMENTED;
            break;
        }
        // Only GigE Vision has this packet size. A failure does not stop the open; the device then
        // keeps the size it had.
        if (m_stCtiInfo.nTLType == QZFG_TLAYER_GEV) (void)SetGEVSCPCSize();
        const uint32_t nCache = ApplyInterfaceDeviceParameters();
        // Parameters that cannot be applied are only logged, and the device opens without them.
        if (nCache != QZ_FG_OK) DEV_LOG(LOG_LEVEL_WARNING, kMethod, " Load cache FeatureBag failed, nRet[0x%x]", nCache);
        QZFG_INT_VALUE stMask;
        // Zeroed first, so that a failed read of the register gives a mask of 0 instead of stray
        // memory.
        std::memset(&stMask, 0, sizeof(stMask));
        (void)GetIntValue("FrameSpecInfo_Reg", &stMask);
        m_nFrameSpecInfo = static_cast<uint64_t>(stMask.nValue);
        // Both marks of an earlier loss are cleared before the new heartbeat starts, since that
        // thread may set them again.
        m_bClosedByHeartBeat = false;
        m_bLost = false;
        (void)StartHeartBeats();
        DEV_LOG(LOG_LEVEL_INFO, kMethod, "Open device, nRet[0x%x]", QZ_FG_OK);
        return QZ_FG_OK;
    } while (false);

    {
        CLockGuard guard(&m_csGenTL);
        if (m_hDevice != nullptr) (void)fn.QZ_DevClose(m_hDevice);
        // Cleared even if DevClose fails, so after a failed open the object counts as closed and
        // CloseDevice returns at once.
        m_hDevice = nullptr;
        m_hRemotePort = nullptr;
    }
    // The transport layer is kept for the next attempt, so it must not go on holding the port of
    // the device just closed.
    if (m_pcTransportLayer != nullptr) m_pcTransportLayer->SetPortHandle(nullptr);
    DEV_LOG(LOG_LEVEL_INFO, kMethod, "Open device, nRet[0x%x]", nRet);
    return nRet;
}

// Asks the port for its first URL, index 0, and has ParseXmlURL turn it into the address, length
// and extension that OpenDevice reads by. Further URLs are counted but not tried.
uint32_t CFGDevice::GetXmlStoreInfo(XML_STORE_INFO* pstXmlInfo) {
    static const char* const kMethod = "CFGDevice::GetXmlStoreInfo";
    if (m_hDevice == nullptr || pstXmlInfo == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    uint32_t nNum = 0;
    int32_t g = fn.QZ_GCGetNumPortURLs(m_hRemotePort, &nNum);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Get port urls num error, nRet[0x%x]", nRet);
        return nRet;
    }
    if (nNum == 0) return QZ_FG_ERR_NOT_INITIALIZED;
    // One byte beyond the size the producer is given, so the text always ends.
    char chUrl[kUrlBufferSize + 1] = {};
    // In: the room offered; out: the size the producer reports. The buffer's extra byte is not
    // offered.
    size_t nSize = kUrlBufferSize;
    int32_t nType = INFO_DATATYPE_STRING;
    g = fn.QZ_GCGetPortURLInfo(m_hRemotePort, 0, URL_INFO_URL, &nType, chUrl, &nSize);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Get port urls info error, nRet[0x%x]", nRet);
        return nRet;
    }
    chUrl[kUrlBufferSize] = '\0';
    if (nSize == 0) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Port urls size is 0!");
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    // A location that already has a length is kept and not parsed again.
    if (pstXmlInfo->nLength != 0) return QZ_FG_OK;
    const uint32_t nRet = ParseXmlURL(chUrl, pstXmlInfo);
    if (nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Parse port urls info error, URL[%s], nRet[0x%x]", chUrl, nRet);
    }
    return nRet;
}

// Asks for the largest packet the device allows, limited by QZ_MAX_GEV_PACKET_SIZE. An nMax of
// 1500, for instance, is written as it is if the limit is higher. If the range cannot be read, the
// default size is tried.
uint32_t CFGDevice::SetGEVSCPCSize() {
    static const char* const kMethod = "CFGDevice::SetGEVSCPCSize";
    QZFG_INT_VALUE stValue;
    std::memset(&stValue, 0, sizeof(stValue));
    int64_t nSize = QZ_DEFAULT_GEV_PACKET_SIZE;
    if (m_pcXmlParse->GetIntValue("GevSCPSPacketSize", &stValue, false) == QZ_FG_OK) nSize = stValue.nMax;
    if (nSize > QZ_MAX_GEV_PACKET_SIZE) nSize = QZ_MAX_GEV_PACKET_SIZE;
    const uint32_t nRet = m_pcXmlParse->SetIntValue("GevSCPSPacketSize", nSize);
    if (nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_WARNING, kMethod, "Set GevSCPSPacketSize failed, nSCPSPackSize[%lld], nRet[0x%x]",
                static_cast<long long>(nSize), nRet);
    } else {
        DEV_LOG(LOG_LEVEL_DEBUG, kMethod, "Set GevSCPSPacketSize success, nSCPSPackSize[%lld]",
                static_cast<long long>(nSize));
    }
    return nRet;
}

// First step of a close: claims the device, then stops its event threads and hands them to the
// caller through pThreads, to be joined once no lock is held. An error means that the close must
// not go on.
uint32_t CFGDevice::BeginClose(std::vector<DEVICE_EVENT_THREADS*>* pThreads) {
    // exchange returns the old value, so of two closes at the same time exactly one gets past this
    // line.
    if (m_bClosing.exchange(true)) return QZ_FG_ERR_INVALID_HANDLE;  // another close runs
    if (OnOwnEventThread()) {
        // An event thread cannot wait for its own end. The claim is given back so that a close
        // from another thread can still succeed.
        m_bClosing = false;
        DEV_LOG(LOG_LEVEL_ERROR, "CFGDevice::CloseDevice", "Close refused on the device's own event thread, nRet[0x%x]",
                QZ_FG_ERR_CALLORDER);
        return QZ_FG_ERR_CALLORDER;
    }
    return StopEventThread(pThreads);
}

// Does the waiting parts of a close before the final step, and must run with no handle lock held,
// or a callback that calls back into the device would block. CloseDevice repeats these calls.
void CFGDevice::CloseWithoutLock() {
    // Once the heartbeat has ended no device-lost report can start.
    StopHeartBeats();
    // Must follow StopHeartBeats: until the heartbeat has ended, a new report could start after
    // the wait.
    WaitDeviceLostReport();
    // A frame callback of a stream may call exports on this device while the
    // stream's close waits for it.
    CloseStreams();
}

// Ends the threads and streams, closes the GenTL device, clears the parent's slot and frees the
// node map last. A second call finds m_hDevice null and returns an error without doing anything.
uint32_t CFGDevice::CloseDevice() {
    static const char* const kMethod = "CFGDevice::CloseDevice";
    // A device lost by its heartbeat still passes here, because DeviceLost leaves m_hDevice set.
    if (m_hDevice == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;

    // The heartbeat first: it could otherwise close the device and its streams
    // at the same time as this close.
    StopHeartBeats();

    // Streams are opened on the GenTL device, so they go before it. Those shut by the heartbeat
    // are still listed and get their regular close here.
    CloseStreams();

    (void)StopEventThread();
    WaitDeviceLostReport();

    {
        CLockGuard guard(&m_csGenTL);
        // After a loss the heartbeat has already closed this handle, and DevClose must not be
        // called on it twice.
        if (!m_bClosedByHeartBeat.load()) {
            const int32_t g = m_stCtiInfo.stFunc.QZ_DevClose(m_hDevice);
            if (g != 0) {
                const uint32_t nRet = ConvertGenTLError(g);
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Close device error, nRet[0x%x]", nRet);
                // The handle and the node map are kept, so the close can be tried again;
                // heartbeat, streams and event threads have been stopped all the same.
                return nRet;
            }
        }
        m_hDevice = nullptr;
        m_hRemotePort = nullptr;
    }
    {
        // Taken only after m_csGenTL is released, so the two locks are not nested here. The parent
        // may already be gone.
        CLockGuard link(&InterfaceDeviceLinkLock);
        if (m_pInterface != nullptr) m_pInterface->ClearDeviceSlot(this, m_nIndex);
    }
    // No heartbeat or event thread is left to use the node map by now.
    FreeXmlObjects();
    DEV_LOG(LOG_LEVEL_INFO, kMethod, "Close device success");
    return QZ_FG_OK;
}

// May be called twice, as each pointer is cleared after its delete; DeInit relies on this after a
// CloseDevice that succeeded. m_stXmlInfo is kept for the next open.
void CFGDevice::FreeXmlObjects() {
    delete[] m_pXmlData;
    m_pXmlData = nullptr;
    m_nXmlBufSize = 0;
    delete m_pcXmlParse;  // its node map first, then the port it reads through
    m_pcXmlParse = nullptr;
    delete m_pcTransportLayer;
    m_pcTransportLayer = nullptr;
}

void CFGDevice::DeInit() {
    (void)CloseDevice();
    // A device whose open failed, or whose DevClose failed, still has its
    // threads stopped here before its objects go.
    StopHeartBeats();
    (void)StopEventThread();
    // Waits again because CloseDevice can return early, before its own waits, if there is no
    // handle.
    WaitDeviceLostReport();
    FreeXmlObjects();
    std::vector<DEVICE_EVENT_THREADS*> stopped;
    {
        // The list is only taken over under the lock and joined after it, so a thread that still
        // needs this lock can finish.
        CLockGuard guard(&m_csEventEntry);
        stopped.swap(m_lStoppedEventThreads);
    }
    JoinEventThreads(&stopped);
}

uint32_t CFGDevice::GetNumStreams(uint32_t* pnNumStreams) {
    static const char* const kMethod = "CFGDevice::GetNumStreams";
    if (m_hDevice == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    if (pnNumStreams == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pnNumStreams is NULL");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // The count comes from the producer at each call. This uses the handle passed in by
    // WithDeviceHandle, whereas the port slots use m_hRemotePort.
    const uint32_t nRet = WithDeviceHandle([&](void* hDevice) {
        return ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DevGetNumDataStreams(hDevice, pnNumStreams));
    });
    if (nRet != QZ_FG_OK) DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Get stream num error, nRet[0x%x]", nRet);
    return nRet;
}

// ---- the device's streams ----

void* CFGDevice::StreamParentDeviceHandle() {
    CLockGuard guard(&m_csGenTL);
    // m_hDevice stays set after a loss, so the two flags must be asked as well; without them a
    // stream could be opened on a closed device.
    return (m_bLost.load() || m_bClosedByHeartBeat.load()) ? nullptr : m_hDevice;
}

namespace {
// Compares pointers only and never follows them, so it can be asked about a stream that has been
// deleted. It takes a fresh snapshot each time, since the caller's own may be out of date.
bool StillListed(CStreamSlots& slots, CDataStreamLayer* pStream) {
    for (CDataStreamLayer* s : slots.Snapshot()) {
        if (s == pStream) return true;
    }
    return false;
}
}  // namespace

// By snapshot: each stream is closed through its own frame with no slot lock
// held, only while it is still one of this device's streams.
void CFGDevice::CloseStreams() {
    for (CDataStreamLayer* s : m_stStreams.Snapshot()) {
        if (StillListed(m_stStreams, s)) (void)QZ_FG_CloseStream(s);
    }
}

// Every stream of the device, also those beyond the slots: none may go on using
// the GenTL device once it is closed. Each is closed as its own close does it
// (the receive thread first, joined with no lock held, then the GenTL stream
// under its handle lock), but stays registered: its later close returns 0.
void CFGDevice::CloseStreamsOnLoss() {
    for (CDataStreamLayer* s : m_stStreams.Snapshot()) {
        OS_HANDLE hThread = nullptr;
        const uint32_t nRet = qzfg::GeneralFrame<CDataStreamLayer>(s, [&](CDataStreamLayer* p) {
            // Checked again inside the frame, because the stream may have left the device between
            // the snapshot and this moment.
            if (!StillListed(m_stStreams, p)) return QZ_FG_ERR_INVALID_HANDLE;
            hThread = p->BeginClose();
            return QZ_FG_OK;
        });
        // The stream is already gone or closing on its own, so its second step is skipped too.
        if (nRet != QZ_FG_OK) continue;
        if (hThread != nullptr) {
            (void)OsWaitThread(hThread);
            (void)OsCloseThread(hThread);
        }
        (void)qzfg::GeneralFrame<CDataStreamLayer>(s, [&](CDataStreamLayer* p) {
            (void)p->CloseDataStream();
            // Ends what BeginClose began, and so comes only after the GenTL stream is closed.
            p->EndClose();
            return QZ_FG_OK;
        });
    }
}

// Goes through the registered objects and stops the event, heartbeat and report threads of each
// device without closing the device itself. Objects of other kinds are passed over.
void StopAllDeviceThreads() {
    // Without memory the list is empty: the objects' own deletion stops their threads.
    for (IQZFGPort* o : SnapshotRegisteredObjects()) {
        std::vector<DEVICE_EVENT_THREADS*> threads;
        CFGDevice* pDevice = nullptr;
        {
            qzfg::CLockedHandle locked(o, HandleLockList);
            pDevice = CastToDevice(locked.Object());
            // Skips objects that are not devices and handles that no longer lead to the same
            // object; leaving the block also releases the handle's lock.
            if (pDevice == nullptr || static_cast<IQZFGPort*>(pDevice) != o) continue;
            // No close deletes it meanwhile, and no registration starts threads.
            pDevice->m_bClosing = true;
            pDevice->m_bFinalizing = true;
            (void)pDevice->StopEventThread(&threads);
        }
        // Joined after the handle lock is released, since an event callback may be waiting for
        // that lock. pDevice remains usable because m_bClosing makes BeginClose refuse a close.
        CFGDevice::JoinEventThreads(&threads);
        // The heartbeat goes before the wait, as it alone starts device-lost reports.
        pDevice->StopHeartBeats();
        pDevice->WaitDeviceLostReport();
    }
}

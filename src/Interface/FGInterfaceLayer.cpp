// Interface open and close, the devices kept in its slots, device enumeration
// and device information.
#include <cinttypes>
#include <cstring>
#include <new>

#include "CFGDevice.h"
#include "CFGInterface.h"
#include "FGInterfaceLog.h"
#include "QzFrames.h"
#include "QzGlobals.h"
#include "QzGenTLError.h"
#include "QzProducerList.h"
#include "QzTransportLayer.h"

// Opens one interface of a GenTL producer, shares its producer handle with other objects through a
// counted entry, runs the event threads and manages the devices opened on the interface. An open
// maps the index to a producer, finds or opens the shared handle, attaches the node map and then
// starts the threads. ReleaseInterface undoes this after a close, a failed open or a plain
// deletion: devices first, then threads, event registration and the handle count.
// InterfaceDeviceLinkLock guards the links between interfaces and devices; where both are needed
// it is taken before m_csDevice, since mixed orders could deadlock.
OS_CRITICAL_SECTION InterfaceDeviceLinkLock = OS_LOCK_STATIC_INIT;

namespace {

// Size of the ID and text buffers, terminator included. The code writes a zero at index 63 after
// each producer call, so a text of 64 or more characters is cut to 63.
constexpr size_t kIdSize = 64;

// The transport type of a producer as device type and info part.
uint32_t DeviceTypeOf(uint32_t nTLType) {
    // Zero stands for a transport type with no device type; GetDeviceInfo tests for it and refuses
    // the call.
    switch (nTLType) {
        case QZFG_TLAYER_GEV: return QZ_FG_DEV_GEV;
        case QZFG_TLAYER_CML: return QZ_FG_DEV_CML;
        case QZFG_TLAYER_CXP: return QZ_FG_DEV_CXP;
        case QZFG_TLAYER_XOF: return QZ_FG_DEV_XOF;
        default: return 0;
    }
}

}  // namespace

// Handles, pointers and flags start null or false because the destructor runs ReleaseInterface
// even on an object that was never opened, and those values tell it what there is to undo.
CFGInterface::CFGInterface()
    : m_hInterface(nullptr),
      m_pXmlData(nullptr),
      m_pcXmlParse(nullptr),
      m_pcTransportLayer(nullptr),
      m_nAccess(0),
      m_pXmlText(nullptr),
      m_nXmlTextSize(0),
      m_nXmlTextLen(0),
      m_nIndex(0xFFFFFFFFu),
      m_pCacheFeatureBag(nullptr),
      m_nCacheFeatureBagLen(0),
      m_bOpened(false),
      m_hReadEventThread(nullptr),
      m_bNormalEventRunning(false),
      m_pNormalEventThread(nullptr),
      m_hNormalEventWaiter(nullptr),
      m_hAbNormalEventThread(nullptr),
      m_hAbNormalEventWaiter(nullptr),
      m_nNormalEventCount(0),
      m_hInterfaceEvent(nullptr),
      m_pExceptionCallBack(nullptr),
      m_pExceptionUser(nullptr),
      m_pXmlDoc(nullptr),
      m_pXmlRoot(nullptr),
      m_bCtiUser(false),
      m_bCountedOpen(false),
      m_bClosing(false),
      m_nNormalGeneration(0),
      m_pStoppedNormalThreads(nullptr),
      m_nReadThreadId(0),
      m_nAbNormalThreadId(0) {
    // The function table is zero until a producer is found. The release code calls through it only
    // when m_hInterfaceEvent or m_hInterface is set, so an unopened object does not reach a null
    // function pointer.
    std::memset(&m_stCtiInfo, 0, sizeof(m_stCtiInfo));
    std::memset(m_chInterfaceID, 0, sizeof(m_chInterfaceID));
    for (CFGDevice*& d : m_pcDevice) d = nullptr;
    std::memset(&m_stXmlInfo, 0, sizeof(m_stXmlInfo));
    std::memset(&m_stEventSelector, 0, sizeof(m_stEventSelector));
    std::memset(m_stEventCallBack, 0, sizeof(m_stEventCallBack));
    OsInitLock(&m_csDevice);
    OsInitLock(&m_csNormalEvent);
    OsInitLock(&m_csAbNormalEvent);
    OsInitLock(&m_csCacheFeatureBag);
}

// The order matters. ReleaseInterface still calls the producer, joins the threads that were given
// this object and takes its locks, so it comes first; the producer is let go only after that, and
// the locks are deleted last.
CFGInterface::~CFGInterface() {
    ReleaseInterface();
    // CloseInterface clears this flag before it counts down itself, so an object that was closed
    // properly skips this and the producer's count drops once per open.
    if (m_bCountedOpen) {
        // Deleted without its close (shut-down): the producer's count stays true.
        m_bCountedOpen = false;
        ProducerAdjustOpenInterfaces(m_stCtiInfo, -1);
    }
    {
        // Devices that outlive the interface forget it before it goes.
        CLockGuard link(&InterfaceDeviceLinkLock);
        CLockGuard slots(&m_csDevice);
        // This walks the child list rather than the slots, because a device added with an index
        // beyond the slots, or whose slot was cleared, is found only there.
        for (CFGDevice* d : m_lChildDevices) InterfaceDetachDevice(this, d);
        m_lChildDevices.clear();
        for (CFGDevice*& d : m_pcDevice) d = nullptr;
    }
    // Comes after the last call into the producer's function table, since being a user is what
    // keeps the producer from being released.
    if (m_bCtiUser) {
        m_bCtiUser = false;
        CtiRemoveUser(m_stCtiInfo);
    }
    m_lNormalEvent.clear();
    m_lAbNormalEvent.clear();
    OsDeleteLock(&m_csCacheFeatureBag);
    OsDeleteLock(&m_csAbNormalEvent);
    OsDeleteLock(&m_csNormalEvent);
    OsDeleteLock(&m_csDevice);
}

// Refuses a bad access mode before any producer is touched, then maps the index and hands over to
// OpenOnProducer. After a failure m_bCtiUser may stay set and parts may be set up, so the object
// still has to be released.
uint32_t CFGInterface::OpenInterface(uint32_t nIndex, uint32_t nAccess) {
    static const char* const kMethod = "CFGInterface::OpenInterface";
    m_nIndex = nIndex;
    if (nAccess != QZ_FG_ACCESS_READ && nAccess != QZ_FG_ACCESS_CONTROL) {
        IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, "", "", "Access error, nAccess[%d], nRet[0x%x]",
                  static_cast<int32_t>(nAccess), QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    m_nAccess = nAccess;

    // Becomes the index within the producer found, which is what the producer's own calls expect;
    // m_nIndex keeps the caller's number.
    uint32_t nLocal = nIndex;
    uint32_t nRet = QZ_FG_OK;
    // Marks this object as a user of the producer at once, so that it cannot be
    // released under the open.
    if (m_bCtiUser || !ProducerMapIndex(nIndex, &m_stCtiInfo, &nLocal, true)) {
        // Also reached by a second open on the same object: m_bCtiUser stays set until the
        // destructor, even after a close, so one object takes one producer for its lifetime.
        nRet = QZ_FG_ERR_INVALID_INDEX;
        IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, "", "", "Invalid index, nIndex[%d], nRet[0x%x]",
                  static_cast<int32_t>(nLocal), nRet);
    } else {
        m_bCtiUser = true;
        nRet = OpenOnProducer(nLocal);
        if (nRet == QZ_FG_OK) return QZ_FG_OK;
    }
    IF_LOG(LOG_LEVEL_ERROR, kMethod, "Open interface failed, nIndex[%d], nAccess[%d], nRet[0x%x]",
           static_cast<int32_t>(nLocal), static_cast<int32_t>(nAccess), nRet);
    return nRet;
}

// Steps of the open on the producer found: the ID, the shared GenTL handle, the
// event, the node map, the threads. A failure leaves what was set up for the
// close to release.
uint32_t CFGInterface::OpenOnProducer(uint32_t nLocal) {
    static const char* const kMethod = "CFGInterface::OpenInterface";
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    char chId[kIdSize] = {};
    size_t nSize = sizeof(chId);
    // nSize goes in as the buffer size and may come back changed, so it is set afresh before each
    // such call.
    int32_t g = fn.QZ_TLGetInterfaceID(m_stCtiInfo.hTL, nLocal, chId, &nSize);
    // A producer that fills the whole field must not make the ID run on.
    chId[kIdSize - 1] = '\0';
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, chId, "", "Get interface id failed, nRet[0x%x]", nRet);
        return nRet;
    }

    // Declared outside the locked block because it decides, after the lock is gone, whether the
    // threads are started.
    bool bEventRegistered = false;
    {
        // Held from the search to the count, so two objects opening the same card cannot both find
        // an empty handle and open it twice, and a close cannot drop the handle in between.
        CLockGuard producer(m_stCtiInfo.pProducerLock);
        uint32_t nNum = 0;
        // The shared handle and count live in the producer's listed record, not in this object's
        // m_stCtiInfo. A null result skips the loop and ends as not found.
        CTI_INFO* pListed = ProducerListedRecord(m_stCtiInfo, &nNum);
        CTI_IFACE_ENTRY* pEntry = nullptr;
        for (uint32_t i = 0; pListed != nullptr && i < nNum && i < QZ_MAX_PRODUCER_INTERFACES; ++i) {
            CTI_IFACE_ENTRY* e = pListed->pInterfaceEntry[i];
            if (e != nullptr && std::strncmp(e->chInterfaceID, chId, kIdSize) == 0) {
                pEntry = e;
                break;
            }
        }
        if (pEntry == nullptr) {
            IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, chId, "", "Not found interface, chInterfaceID[%s]", chId);
            return QZ_FG_ERR_INVALID_PARAMETER;
        }
        // Only the first opener calls the producer. If A opens the card the count becomes 1; when
        // B opens the same ID it finds the handle set, skips this block and the count becomes 2.
        if (pEntry->hInterface == nullptr) {
            if (fn.QZ_TLOpenInterfaceWithAccessFlag != nullptr) {
                // The producer's interface is always opened for control; the
                // access of a read handle is enforced by this object.
                g = fn.QZ_TLOpenInterfaceWithAccessFlag(m_stCtiInfo.hTL, chId, &pEntry->hInterface,
                                                        QZ_FG_ACCESS_CONTROL);
            } else if (m_nAccess == QZ_FG_ACCESS_READ) {
                // Without the access-flag call a reader cannot be the first opener. If another
                // object already holds the card open, this branch is not reached and the reader
                // shares that handle.
                IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, chId, "", "Interface Access control error, Interface[%s], nAccess[%d]",
                          chId, static_cast<int32_t>(m_nAccess));
                return QZ_FG_ERR_ACCESS_DENIED;
            } else {
                g = fn.QZ_TLOpenInterface(m_stCtiInfo.hTL, chId, &pEntry->hInterface);
            }
            if (g != 0) {
                const uint32_t nRet = ConvertGenTLError(g);
                IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, chId, "", "Open failed, Interface[%s], nRet[0x%x]", chId, nRet);
                // The producer may have written to the handle before failing. Left non-null, it
                // would make the next opener take the card for open.
                pEntry->hInterface = nullptr;
                m_hInterface = nullptr;
                return nRet;
            }
        }
        m_hInterface = pEntry->hInterface;
        // From here on the object owns one count. Later failures return without giving it back;
        // ReleaseInterface does that, guided by m_hInterface.
        ++pEntry->nOpenCount;

        if (m_hInterfaceEvent == nullptr) {
            g = fn.QZ_GCRegisterEvent(m_hInterface, QZ_INTERFACE_EVENT_TYPE, &m_hInterfaceEvent);
            if (g == 0) {
                bEventRegistered = true;
                IF_LOG_ID(LOG_LEVEL_INFO, kMethod, chId, "", "RegisterEvent success, chInterfaceID[%s]", chId);
            } else {
                // Failure to register is only a warning. The open goes on, but with
                // bEventRegistered false no event threads are started.
                m_hInterfaceEvent = nullptr;
                IF_LOG_ID(LOG_LEVEL_WARNING, kMethod, chId, "", "RegisterEvent failed, chInterfaceID[%s], nRet[0x%x]",
                          chId, ConvertGenTLError(g));
            }
        } else {
            bEventRegistered = true;
        }

        // Must be set before anything below logs, as IF_LOG prints it. ReleaseInterface also needs
        // it to find the entry again.
        std::memcpy(m_chInterfaceID, chId, kIdSize);
        const uint32_t nRet = AttachXmlParse();
        if (nRet != QZ_FG_OK) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Attatch XML parse module failed, nRet[0x%x]", nRet);
            return nRet;
        }
    }

    // The count and its flag change together, and before the threads start, so an open that fails
    // in StartEventThreads is still counted down later. An open that failed earlier was never
    // counted.
    ProducerAdjustOpenInterfaces(m_stCtiInfo, +1);
    m_bCountedOpen = true;
    m_bOpened = true;
    if (bEventRegistered) {
        const uint32_t nRet = StartEventThreads();
        if (nRet != QZ_FG_OK) return nRet;
    }
    LogOpenSuccess();
    return QZ_FG_OK;
}

// Both waiters exist before any thread that sets them starts; the read thread
// starts last.
uint32_t CFGInterface::StartEventThreads() {
    static const char* const kMethod = "CFGInterface::OpenInterface";
    const int32_t prio = OS_PRIO_NORMAL;
    // Each part is made only when missing. If a later one fails, those already made stay in the
    // members, where ReleaseInterface stops and closes them.
    if (m_hAbNormalEventWaiter == nullptr) {
        m_hAbNormalEventWaiter = OsCreateEvent(0, 0);
        if (m_hAbNormalEventWaiter == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create AbNormalEventWaiter failed, nRet[0x%x]",
                   QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }
    if (m_hNormalEventWaiter == nullptr) {
        OS_HANDLE h = OsCreateEvent(0, 0);
        if (h == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create NormalEventWaiter failed, nRet[0x%x]",
                   QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
        // The handle is created outside the lock and published under it; ReleaseInterface closes
        // and clears it under the same lock, so code holding m_csNormalEvent sees either a usable
        // waiter or null.
        CLockGuard guard(&m_csNormalEvent);
        m_hNormalEventWaiter = h;
    }
    if (m_hAbNormalEventThread == nullptr) {
        // The thread gets a bare pointer to this object, so the object must not go before the
        // thread is joined. ReleaseInterface, run by the destructor, sees to that.
        m_hAbNormalEventThread = OsCreateThread(&prio, &CFGInterface::AbNormalEventThread, this);
        if (m_hAbNormalEventThread == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create AbNormalEventThread failed, nRet[0x%x]",
                   QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }
    if (m_hReadEventThread == nullptr) {
        m_hReadEventThread = OsCreateThread(&prio, &CFGInterface::ReadEventThread, this);
        if (m_hReadEventThread == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create ReadEventThread failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }
    return QZ_FG_OK;
}

// What the open reports about the card; nothing here fails the open.
void CFGInterface::LogOpenSuccess() {
    static const char* const kMethod = "CFGInterface::OpenInterface";
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    char chType[kIdSize] = {};
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t nSize = sizeof(chType);
    int32_t g = fn.QZ_TLGetInfo(m_stCtiInfo.hTL, TL_INFO_TLTYPE, &type, chType, &nSize);
    chType[kIdSize - 1] = '\0';
    if (g != 0) {
        // After a failure the buffer's content is not relied on; the type is printed as empty text
        // instead.
        chType[0] = '\0';
        IF_LOG(LOG_LEVEL_WARNING, kMethod, "Get cti type failed, nRet[0x%x]", ConvertGenTLError(g));
    }
    char chProducer[kIdSize] = {};
    char chDriver[kIdSize] = {};
    g = fn.QZ_IFGetVersionString(m_hInterface, chProducer, kIdSize, chDriver, kIdSize);
    chProducer[kIdSize - 1] = '\0';
    chDriver[kIdSize - 1] = '\0';
    if (g != 0) {
        chProducer[0] = '\0';
        IF_LOG(LOG_LEVEL_WARNING, kMethod, "Get cti version failed, nRet[0x%x]", ConvertGenTLError(g));
    }
    const int64_t nUptime = ReadUptime(kMethod, "Get device power up time failed, nRet[0x%x]");
    // Reads one text from the node map and blanks it on failure, so the line below can print it
    // either way. pFailLine is used as a format and must take exactly one value, the error code.
    auto readText = [&](const char* pName, QZFG_STRING_VALUE* pValue, const char* pFailLine) {
        std::memset(pValue, 0, sizeof(*pValue));
        const uint32_t nTextRet = GetStringValue(pName, pValue);
        if (nTextRet == QZ_FG_OK) return;
        pValue->chValue[0] = '\0';
        IF_LOG(LOG_LEVEL_WARNING, kMethod, pFailLine, nTextRet);
    };
    QZFG_STRING_VALUE version;
    readText("DeviceVersion", &version, "Get interface version failed, nRet[0x%x]");
    QZFG_STRING_VALUE firmware;
    readText("DeviceFirmwareVersion", &firmware, "Get interface firmware version failed, nRet[0x%x]");
    IF_LOG(LOG_LEVEL_INFO, kMethod,
           "Open interface success, nAccess[%d], DeviceUptime[%lld], DeviceVersion[%s], DeviceFirmwareVersion[%s]",
           static_cast<int32_t>(m_nAccess), static_cast<long long>(nUptime), version.chValue,
           firmware.chValue);
    // The type text is a prefix to the two labels: with chType "CXP" the line reads
    // CXPCtiVersion[...] and CXPDrvVersion[...], and after a failed read plain CtiVersion[...] and
    // DrvVersion[...].
    IF_LOG(LOG_LEVEL_INFO, kMethod, "SDKVersion[%s], %sCtiVersion[%s], %sDrvVersion[%s]", QZ_FG_GetSDKVersion(),
           chType, chProducer, chType, chDriver);
}

// The card's uptime for the open and close lines; 0 when it cannot be read.
int64_t CFGInterface::ReadUptime(const char* pMethod, const char* pFailLine) {
    QZFG_INT_VALUE uptime;
    std::memset(&uptime, 0, sizeof(uptime));
    // A card that really reports 0 gives the same result as a failed read; only the warning tells
    // them apart.
    const uint32_t nRet = GetIntValue("DeviceUptime", &uptime);
    if (nRet == QZ_FG_OK) return uptime.nValue;
    IF_LOG(LOG_LEVEL_WARNING, pMethod, pFailLine, nRet);
    return 0;
}

uint32_t CFGInterface::CloseInterface() {
    static const char* const kMethod = "CFGInterface::CloseInterface";
    if (m_hInterface == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    // Read first, because the release below takes away the handle and node map that the value
    // comes from.
    const int64_t nUptime = ReadUptime(kMethod, "Get DeviceUptime failed, nRet[0x%x]");
    const bool bCounted = m_bCountedOpen;
    // Cleared before the release and remembered in bCounted, so the destructor cannot count the
    // same open down a second time.
    m_bCountedOpen = false;
    ReleaseInterface();
    if (bCounted) ProducerAdjustOpenInterfaces(m_stCtiInfo, -1);
    IF_LOG(LOG_LEVEL_INFO, kMethod, "Close interface success, DeviceUptime[%lld]", static_cast<long long>(nUptime));
    return QZ_FG_OK;
}

// First half of a close: claims it and stops the threads, which are handed to the caller to join.
// The atomic exchange lets one caller through; a second one finds the flag already true and gets
// QZ_FG_ERR_INVALID_HANDLE. The flag stays set on success.
uint32_t CFGInterface::BeginClose(INTERFACE_STOPPED_THREADS* pThreads) {
    if (m_bClosing.exchange(true)) return QZ_FG_ERR_INVALID_HANDLE;
    if (OnOwnEventThread()) {
        // The close would wait for the thread that runs it.
        m_bClosing = false;
        IF_LOG(LOG_LEVEL_ERROR, "CFGInterface::CloseInterface",
               "Close refused on the interface's own event thread, nRet[0x%x]", QZ_FG_ERR_CALLORDER);
        return QZ_FG_ERR_CALLORDER;
    }
    StopEventThreads(pThreads);
    return QZ_FG_OK;
}

// Tells the threads to end without waiting for them, and moves their handles into pThreads. The
// caller then owns them and must call JoinAll. The two single handles are overwritten, not merged,
// so a set that still holds unjoined threads must not be passed in again, and its list head must
// be valid on entry.
void CFGInterface::StopEventThreads(INTERFACE_STOPPED_THREADS* pThreads) {
    if (m_hInterfaceEvent != nullptr) (void)m_stCtiInfo.stFunc.QZ_EventKill(m_hInterfaceEvent);
    // Cleared before the waiters are set, so a thread woken by them finds the interface no longer
    // open.
    m_bOpened = false;
    (void)OsSetEvent(m_hAbNormalEventWaiter);
    {
        CLockGuard guard(&m_csNormalEvent);
        StopNormalThreadLocked();
        // Each node is moved from the head of one list to the head of the other, which reverses
        // the order: A, B, C moved into an empty list becomes C, B, A. The order does not matter,
        // as JoinAll waits for all of them.
        while (m_pStoppedNormalThreads != nullptr) {
            NORMAL_EVENT_THREAD* t = m_pStoppedNormalThreads;
            m_pStoppedNormalThreads = t->pNext;
            t->pNext = pThreads->pNormalThreads;
            pThreads->pNormalThreads = t;
        }
    }
    (void)OsSetEvent(m_hNormalEventWaiter);
    pThreads->hReadEventThread = m_hReadEventThread;
    m_hReadEventThread = nullptr;
    pThreads->hAbNormalEventThread = m_hAbNormalEventThread;
    m_hAbNormalEventThread = nullptr;
}

// Stops and joins the event threads of the registered interfaces without closing the interfaces
// themselves. Since m_bClosing is left set, a later BeginClose on one of them returns
// QZ_FG_ERR_INVALID_HANDLE.
void StopAllInterfaceEventThreads() {
    // Without memory the list is empty: the objects' own deletion stops their threads.
    const std::vector<IQZFGPort*> objects = SnapshotRegisteredObjects();
    for (IQZFGPort* o : objects) {
        INTERFACE_STOPPED_THREADS threads;
        {
            qzfg::CLockedHandle locked(o, HandleLockList);
            CFGInterface* itf = CastToInterface(locked.Object());
            // The snapshot may hold objects of other kinds and may be out of date by now, so
            // whatever does not lock as the very same interface is passed over.
            if (itf == nullptr || static_cast<IQZFGPort*>(itf) != o) continue;
            // No registration may start a thread after this.
            itf->m_bClosing = true;
            itf->StopEventThreads(&threads);
        }
        // Runs after the handle lock is given up. A thread that needs that lock to finish its work
        // could otherwise never end, and the join would hang.
        threads.JoinAll();
    }
}

// Blocks until the threads have ended, so it must not run on one of them. Handles may be null
// here: after an exported close ReleaseInterface passes a set with nothing left in it.
void INTERFACE_STOPPED_THREADS::JoinAll() {
    // The read thread first: it is the one that feeds the other two.
    (void)OsWaitThread(hReadEventThread);
    (void)OsCloseThread(hReadEventThread);
    hReadEventThread = nullptr;
    (void)OsWaitThread(hAbNormalEventThread);
    (void)OsCloseThread(hAbNormalEventThread);
    hAbNormalEventThread = nullptr;
    while (pNormalThreads != nullptr) {
        NORMAL_EVENT_THREAD* t = pNormalThreads;
        pNormalThreads = t->pNext;
        (void)OsWaitThread(t->hThread);
        (void)OsCloseThread(t->hThread);
        delete t;
    }
}

// May run more than once, as a close is followed by the destructor. Handles and pointers are set
// to null once released, so a second run finds nothing to give back.
uint32_t CFGInterface::ReleaseInterface() {
    CloseAllDevices();

    // Threads still here (shut-down, or a failed open) are stopped and joined
    // now; an exported close has taken them out before.
    INTERFACE_STOPPED_THREADS threads;
    StopEventThreads(&threads);
    threads.JoinAll();
    // The waiters go only after the join, because the threads may wait on them until they end.
    OsCloseHandle(m_hAbNormalEventWaiter);
    m_hAbNormalEventWaiter = nullptr;
    {
        CLockGuard guard(&m_csNormalEvent);
        OsCloseHandle(m_hNormalEventWaiter);
        m_hNormalEventWaiter = nullptr;
    }

    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    // Placed after the join, as the read thread may be waiting on this event, and before
    // QZ_IFClose, as the call needs an open interface handle.
    if (m_hInterfaceEvent != nullptr) {
        (void)fn.QZ_GCUnregisterEvent(m_hInterface, QZ_INTERFACE_EVENT_TYPE);
        m_hInterfaceEvent = nullptr;
    }
    if (m_hInterface != nullptr) {
        CLockGuard producer(m_stCtiInfo.pProducerLock);
        CTI_INFO* pListed = ProducerListedRecord(m_stCtiInfo, nullptr);
        CTI_IFACE_ENTRY* pEntry = nullptr;
        // Every slot: an interface that left the list keeps its entry beyond
        // the listed ones until its last holder closes it.
        for (uint32_t i = 0; pListed != nullptr && i < QZ_MAX_PRODUCER_INTERFACES; ++i) {
            CTI_IFACE_ENTRY* e = pListed->pInterfaceEntry[i];
            if (e != nullptr && e->hInterface == m_hInterface &&
                std::strncmp(e->chInterfaceID, m_chInterfaceID, kIdSize) == 0) {
                pEntry = e;
                break;
            }
        }
        if (pEntry != nullptr) {
            // With two objects on one card the first close takes the count from 2 to 1 and leaves
            // the card open for the other; the second takes it to 0 and closes it. The test keeps
            // the count from dropping below zero.
            if (pEntry->nOpenCount > 0) --pEntry->nOpenCount;
            if (pEntry->nOpenCount == 0 && fn.QZ_IFClose(m_hInterface) == 0) pEntry->hInterface = nullptr;
        } else {
            (void)fn.QZ_IFClose(m_hInterface);
        }
    }
    m_hInterface = nullptr;
    FreeXmlObjects();
    {
        CLockGuard cache(&m_csCacheFeatureBag);
        delete[] m_pCacheFeatureBag;
        m_pCacheFeatureBag = nullptr;
        m_nCacheFeatureBagLen = 0;
    }
    return QZ_FG_OK;
}

// ---- devices in the slots ----

uint32_t CFGInterface::CloseAllDevices() {
    CFGDevice* snapshot[QZ_MAX_INTERFACE_DEVICES];
    {
        // The slots are emptied in one step, so no second caller can take the same devices, and
        // the closing below works on the copy.
        CLockGuard slots(&m_csDevice);
        for (uint32_t i = 0; i < QZ_MAX_INTERFACE_DEVICES; ++i) {
            snapshot[i] = m_pcDevice[i];
            m_pcDevice[i] = nullptr;
        }
    }
    // Each device through its own frame, with no slot lock held.
    for (CFGDevice* d : snapshot) {
        if (d == nullptr) continue;
        if (!EnsureFactory<CFGDevice>()) continue;
        qzfg::CLockedHandle locked(d, HandleLockList);
        CFGDevice* found = CastToDevice(locked.Object());
        // The device may have been deleted since the copy was made. The pointer is used only if
        // the lookup still yields this very device.
        if (found != d) continue;
        // Only a true result deletes the device here. One whose own close is still running is
        // covered by the wait below.
        if (InterfaceCloseSlotDevice(this, d)) qzfg::DeleteRegisteredObject<CFGDevice>(d);
    }
    WaitForClosingDevices(snapshot, QZ_MAX_INTERFACE_DEVICES);
    return QZ_FG_OK;
}

// A device whose own close was under way when the slots were taken finishes
// that close itself; the card must stay open at the producer until it has,
// or the device's close would find its GenTL handle gone with the card. The
// wait is bounded: a device close that waits on this interface (a device
// callback calling into it) is left to fail on its own.
void CFGInterface::WaitForClosingDevices(CFGDevice* const* ppDevices, uint32_t nCount) {
    constexpr uint32_t kPollMs = 1;
    constexpr uint32_t kLimitMs = 5000;
    // Counts sleeps, not clock time: up to 5000 rounds of 1 ms. Sleeps often last longer than
    // asked, so the real limit can lie above five seconds.
    for (uint32_t waited = 0; waited < kLimitMs; waited += kPollMs) {
        bool bClosing = false;
        {
            CLockGuard link(&InterfaceDeviceLinkLock);
            CLockGuard slots(&m_csDevice);
            for (uint32_t i = 0; i < nCount && !bClosing; ++i) {
                if (ppDevices[i] == nullptr) continue;
                // A device still listed here is alive: its deletion takes it
                // out under the link lock.
                for (CFGDevice* d : m_lChildDevices) {
                    // The pointers are compared first, so IsClosing is called only on a listed
                    // device and not on a stale pointer from the copy.
                    if (d == ppDevices[i] && d->IsClosing()) {
                        bClosing = true;
                        break;
                    }
                }
            }
        }
        // Both locks are free again here and during the sleep; a closing device needs them to take
        // itself off the list.
        if (!bClosing) return;
        OsSleep(kPollMs);
    }
}

// Puts the device in its slot and once in the child list. The slot lets the interface close the
// device, the list lets it detach the device at deletion. An index beyond the slots is accepted
// and gives a list entry only; adding a device twice does not double it.
void CFGInterface::AddChildDevice(CFGDevice* pDevice, uint32_t nIndex) {
    if (pDevice == nullptr) return;
    CLockGuard link(&InterfaceDeviceLinkLock);
    CLockGuard slots(&m_csDevice);
    if (nIndex < QZ_MAX_INTERFACE_DEVICES) m_pcDevice[nIndex] = pDevice;
    for (CFGDevice* d : m_lChildDevices) {
        if (d == pDevice) return;
    }
    try {
        m_lChildDevices.push_back(pDevice);
    } catch (...) {
        // Without memory the device is not detached at deletion; it is closed
        // through its slot when it has one.
    }
}

// Frees the slot but leaves the device in the child list, so it is still waited for and detached.
// The slot is cleared only while it holds this device; one that has since been given to another
// device is left alone.
void CFGInterface::ClearDeviceSlot(CFGDevice* pDevice, uint32_t nIndex) {
    CLockGuard link(&InterfaceDeviceLinkLock);
    CLockGuard slots(&m_csDevice);
    if (nIndex < QZ_MAX_INTERFACE_DEVICES && m_pcDevice[nIndex] == pDevice) m_pcDevice[nIndex] = nullptr;
}

// Drops the slot and the list entry under one hold of both locks, after which the interface has no
// pointer to the device. The search can stop at the first match because AddChildDevice keeps
// entries unique.
void CFGInterface::RemoveChildDevice(CFGDevice* pDevice, uint32_t nIndex) {
    CLockGuard link(&InterfaceDeviceLinkLock);
    CLockGuard slots(&m_csDevice);
    if (nIndex < QZ_MAX_INTERFACE_DEVICES && m_pcDevice[nIndex] == pDevice) m_pcDevice[nIndex] = nullptr;
    for (auto it = m_lChildDevices.begin(); it != m_lChildDevices.end(); ++it) {
        if (*it == pDevice) {
            m_lChildDevices.erase(it);
            return;
        }
    }
}

// ---- device enumeration and information ----

uint32_t CFGInterface::UpdateDeviceList(uint8_t* pbChanged) {
    static const char* const kMethod = "CFGInterface::UpdateDeviceList";
    // Set before the call so the caller reads 0 if the producer fails without writing it. A null
    // pointer is allowed: it is passed on and logged as 0.
    if (pbChanged != nullptr) *pbChanged = 0;
    const int32_t g = m_stCtiInfo.stFunc.QZ_IFUpdateDeviceList(m_hInterface, pbChanged, 1000);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Update device list failed, nRet[0x%x]", nRet);
        return nRet;
    }
    IF_LOG(LOG_LEVEL_DEBUG, kMethod, "Update device list success, nRet[0x%x], pbChanged[%d]", QZ_FG_OK,
           pbChanged != nullptr ? static_cast<int32_t>(*pbChanged) : 0);
    return QZ_FG_OK;
}

// IfOutputCall refuses a null pointer before the lambda runs, then converts and logs a producer
// error.
uint32_t CFGInterface::GetNumDevices(uint32_t* pnNumDevices) {
    return IfOutputCall("CFGInterface::GetNumDevices", m_chInterfaceID, pnNumDevices,
                        "Invalid param, pnNumDevices is NULL", "Get device num failed, nRet[0x%x]",
                        [&] { return m_stCtiInfo.stFunc.QZ_IFGetNumDevices(m_hInterface, pnNumDevices); });
}

// Reads the device ID by index, then asks for each text and number by that ID. It stops at the
// first failure, so the structure may then be partly filled; nDevType is written last and marks a
// complete result.
uint32_t CFGInterface::GetDeviceInfo(uint32_t nIndex, QZFG_DEVICE_INFO* pstDeviceInfo) {
    static const char* const kMethod = "CFGInterface::GetDeviceInfo";
    if (pstDeviceInfo == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "pstDeviceInfo is NULL");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const uint32_t nDevType = DeviceTypeOf(m_stCtiInfo.nTLType);
    if (nDevType == 0) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "GetDeviceInfo failed, nTLType[0x%x] is invalid", m_stCtiInfo.nTLType);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    const bool bGev = (nDevType == QZ_FG_DEV_GEV);
    QZFG_GEV_DEVICE_INFO& gev = pstDeviceInfo->DevInfo.stGEVInfo;
    // CML, CXP and XOF devices are all filled through this one structure; only GEV has its own.
    QZFG_CML_DEVICE_INFO& other = pstDeviceInfo->DevInfo.stCMLInfo;

    char chId[kIdSize] = {};
    size_t nSize = sizeof(chId);
    int32_t g = fn.QZ_IFGetDeviceID(m_hInterface, nIndex, chId, &nSize);
    chId[kIdSize - 1] = '\0';
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Get device id failed[0x%x]", nRet);
        return nRet;
    }
    // Copies the full 64 bytes, so both chDeviceID fields must be at least that large. The same
    // holds for the text fields below, which the producer fills directly.
    std::memcpy(bGev ? gev.chDeviceID : other.chDeviceID, chId, kIdSize);

    struct Text {
        int32_t nCmd;
        char* pGev;
        char* pOther;
        const char* pFailure;
    };
    // Each row names the target for both structure kinds, and the loop picks one.
    // DEVICE_INFO_VENDOR appears twice on purpose of the data: one answer fills both the vendor
    // name and the manufacturer field.
    const Text texts[] = {
        {DEVICE_INFO_VENDOR, gev.chVendorName, other.chVendorName, "Get device vendor name failed[0x%x]"},
        {DEVICE_INFO_MODEL, gev.chModelName, other.chModelName, "Get device model name failed[0x%x]"},
        {DEVICE_INFO_VENDOR, gev.chManufacturerInfo, other.chManufacturerInfo, "Get device vendor name failed[0x%x]"},
        {DEVICE_INFO_VERSION, gev.chDeviceVersion, other.chDeviceVersion, "Get device version failed[0x%x]"},
        {DEVICE_INFO_SERIAL_NUMBER, gev.chSerialNumber, other.chSerialNumber,
         "Get device serial number failed[0x%x]"},
        {DEVICE_INFO_USER_DEFINED_NAME, gev.chUserDefinedName, other.chUserDefinedName,
         "Get device user defined name failed[0x%x]"},
    };
    for (const Text& t : texts) {
        char* field = bGev ? t.pGev : t.pOther;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        nSize = kIdSize;
        g = fn.QZ_IFGetDeviceInfo(m_hInterface, chId, t.nCmd, &type, field, &nSize);
        // Ends the text even if the producer filled the whole field, and does so before the error
        // check, so the field is terminated after a failed call too.
        field[kIdSize - 1] = '\0';
        if (g != 0) {
            const uint32_t nRet = ConvertGenTLError(g);
            IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, m_chInterfaceID, chId, t.pFailure, nRet);
            return nRet;
        }
    }
    if (bGev) {
        struct Value {
            int32_t nCmd;
            void* pField;
            size_t nSize;
            const char* pFailure;
        };
        const Value values[] = {
            {DEVICE_INFO_GEV_SUPPORT_IP_CONFIG, &gev.nSupportIpConfig, 4, "Get Support IP Config failed[0x%x]"},
            {DEVICE_INFO_GEV_CURRENT_IP_CONFIG, &gev.nCurrentIpConfig, 4, "Get Current IP Config failed[0x%x]"},
            {DEVICE_INFO_GEV_IP_ADDRESS, &gev.nCurrentIp, 4, "Get Current IP failed[0x%x]"},
            {DEVICE_INFO_GEV_SUBNET_MASK, &gev.nSubnetMask, 4, "Get subnet mask failed[0x%x]"},
            {DEVICE_INFO_GEV_DEFAULT_GATEWAY, &gev.nDefaultGateway, 4, "Get Default gateway failed[0x%x]"},
            {DEVICE_INFO_GEV_HOST_PORT, &gev.nNetPortAddress, 4, "Get net port address failed[0x%x]"},
            {DEVICE_INFO_GEV_MAC_ADDRESS, &gev.nMacAddress, 8, "Get MAC address failed[0x%x]"},
            {DEVICE_INFO_GEV_DEVICE_PORT, &gev.nDevicePort, 4, "Get device port failed[0x%x]"},
        };
        for (const Value& v : values) {
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            // Gives the producer the exact width of the field, 8 bytes for the MAC address and 4
            // for the others. A row whose size exceeds its field would let the producer write past
            // it.
            nSize = v.nSize;
            g = fn.QZ_IFGetDeviceInfo(m_hInterface, chId, v.nCmd, &type, v.pField, &nSize);
            if (g != 0) {
                const uint32_t nRet = ConvertGenTLError(g);
                IF_LOG_ID(LOG_LEVEL_ERROR, kMethod, m_chInterfaceID, chId, v.pFailure, nRet);
                return nRet;
            }
        }
    }
    pstDeviceInfo->nDevType = nDevType;
    return QZ_FG_OK;
}

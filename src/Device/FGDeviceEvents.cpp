// Device events: callbacks registered under the names of the camera's
// "EventSelector" entries, fed by a receive thread that reads the GenTL
// remote-device event and a send thread that calls the callbacks in order.
#include <cstring>
#include <new>

#include "CFGDevice.h"
#include "CFGDeviceLog.h"
#include "QzGenTLError.h"

namespace {
// Bounds each wait for GenTL data, so the receive thread looks at bRunning again after about this
// long, and also serves as the pause after an unexpected read error.
constexpr uint32_t kEventWaitMs = 50;

// Copies instead of casting, because the payload pointer has no promised alignment. The bytes are
// taken in host order, so the result is the little-endian value on a little-endian host.
uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
// Same approach as Le32; it is used at payload offset 20, which is not a multiple of 8, so a
// direct 64-bit load could be misaligned.
uint64_t Le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
}  // namespace

// Compares the calling thread's ID with those of the current thread set and of the stopped sets.
// The stopped ones count because a send thread that stopped its own set from a callback keeps
// running until that callback returns.
bool CFGDevice::OnOwnEventThread() const {
    const uint32_t tid = OsGetCurrentThreadId();
    // The method is const but taking the lock changes the critical section, hence the cast.
    CLockGuard guard(const_cast<OS_CRITICAL_SECTION*>(&m_csEventEntry));
    auto mine = [tid](const DEVICE_EVENT_THREADS* t) {
        return t != nullptr && (t->nRecvThreadId.load() == tid || t->nSendThreadId.load() == tid);
    };
    if (mine(m_pEventThreads)) return true;
    for (const DEVICE_EVENT_THREADS* t : m_lStoppedEventThreads) {
        if (mine(t)) return true;
    }
    return false;
}

// Finds the name in the camera's selector list and writes the callback into the entry with the
// same index. A null cbEvent removes the callback. The first callback starts the two threads and
// removing the last one stops them.
uint32_t CFGDevice::RegisterEventCallBack(const char* strEventName, QZFG_EVENT_CALLBACK cbEvent, void* pUser) {
    static const char* const kMethod = "CFGDevice::RegisterEventCallBack";
    if (strEventName == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "strEventName[null], nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (m_pcXmlParse == nullptr || m_hDevice == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Inner error, m_pcXmlParse[%p], m_hDevice[%p], nRet[0x%x]",
                static_cast<void*>(m_pcXmlParse), m_hDevice, QZ_FG_ERR_CALLORDER);
        return QZ_FG_ERR_CALLORDER;
    }
    // Tested again under m_csEventEntry below, since the device may be declared lost while the
    // selector list is being read.
    if (m_bLost.load()) return QZ_FG_ERR_INVALID_HANDLE;
    // The list is read from the camera once and then kept; a count of 0 means there is nothing
    // usable yet, so the next call reads it again.
    if (m_stEventSelector.nEventCount == 0) {
        const uint32_t nRet = m_pcXmlParse->GetEventSelectorList(&m_stEventSelector);
        if (nRet != QZ_FG_OK) {
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "GetEventSelectorList failed, nRet[0x%x]", nRet);
            return nRet;
        }
    }
    // One past the last valid index means not found; the loop is bounded by the array size as well
    // as by the reported count.
    uint32_t nIndex = QZ_MAX_EVENT_SELECTOR_ENTRIES;
    for (uint32_t i = 0; i < m_stEventSelector.nEventCount && i < QZ_MAX_EVENT_SELECTOR_ENTRIES; ++i) {
        if (std::strcmp(m_stEventSelector.entries[i].chEventName, strEventName) == 0) {
            nIndex = i;
            break;
        }
    }
    if (nIndex == QZ_MAX_EVENT_SELECTOR_ENTRIES) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Cannot find EventName, strEventName[%s], nRet[0x%x]", strEventName,
                QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }

    bool bAnyCallback = false;
    bool bStart = false;
    uint32_t nRet = QZ_FG_OK;
    {
        CLockGuard guard(&m_csEventEntry);
        if (m_bLost.load()) return QZ_FG_ERR_INVALID_HANDLE;
        // A removal returns only once the entry's running callback has
        // returned, unless it is called from that callback.
        while (cbEvent == nullptr && m_nInFlightEntry == static_cast<int32_t>(nIndex) && m_pEventThreads != nullptr &&
               m_pEventThreads->nSendThreadId.load() != OsGetCurrentThreadId()) {
            // The send thread needs this lock to reset m_nInFlightEntry, so sleeping with it held
            // would deadlock. It is taken again before the condition is tested and before the
            // guard releases it.
            OsUnlock(&m_csEventEntry);
            OsSleep(1);
            OsLock(&m_csEventEntry);
        }
        DEVICE_EVENT_ENTRY& e = m_stEventEntry[nIndex];
        std::snprintf(e.stEventInfo.chEventName, sizeof(e.stEventInfo.chEventName), "%s", strEventName);
        e.stEventInfo.nEventID = m_stEventSelector.entries[nIndex].nEventValue;
        e.pCallback = cbEvent;
        e.pUser = pUser;
        // Scanned after the write above, so the result already reflects this call: removing the
        // last callback leaves it false.
        for (const DEVICE_EVENT_ENTRY& x : m_stEventEntry) bAnyCallback = bAnyCallback || x.pCallback != nullptr;
        // A running thread pair serves all entries, so a further registration only changes its
        // entry.
        if (cbEvent != nullptr && m_pEventThreads == nullptr) {
            bStart = true;
            nRet = StartEventThread();
        }
    }
    // Runs after the guard has ended: the stop takes m_csEventEntry itself and waits for the send
    // thread, which needs that lock to look up a callback.
    if (cbEvent == nullptr && !bAnyCallback) (void)StopEventThread();
    if (bStart && nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "StartEventThread failed, strEventName[%s], nRet[0x%x]", strEventName, nRet);
        return nRet;
    }
    DEV_LOG(LOG_LEVEL_INFO, kMethod, "RegisterEventCallback success, strEventName[%s], nRet[0x%x]", strEventName,
            QZ_FG_OK);
    return QZ_FG_OK;
}

// Caller holds m_csEventEntry.
uint32_t CFGDevice::StartEventThread() {
    static const char* const kMethod = "CFGDevice::StartEventThread";
    if (m_hDevice == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Inner error, m_hDevice[%p], nRet[0x%x]", m_hDevice,
                QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    if (m_hRemoteDeviceEvent == nullptr) {
        void* hEvent = nullptr;
        // The handle goes into a local first, so a failed registration leaves m_hRemoteDeviceEvent
        // null and the next start tries again.
        const uint32_t nRet = WithDeviceHandle([&](void* hDevice) {
            return ConvertGenTLError(fn.QZ_GCRegisterEvent(hDevice, QZ_DEVICE_EVENT_TYPE, &hEvent));
        });
        if (nRet != QZ_FG_OK) {
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "RegisterEvent EVENT_REMOTE_DEVICE failed, nRet[0x%x]", nRet);
            return nRet;
        }
        m_hRemoteDeviceEvent = hEvent;
    }
    // The send thread's waiter exists before either thread, so that no event
    // is queued without a wake-up.
    auto* pSet = new (std::nothrow) DEVICE_EVENT_THREADS();
    // Doubles as the success flag: it stays null only when the waiter and both threads exist.
    const char* pFailLine = nullptr;
    if (pSet == nullptr || (pSet->hWaiter = OsCreateEvent(0, 0)) == nullptr) {
        pFailLine = "Create SendThreadEvent failed, nRet[0x%x]";
    } else {
        // Set before either thread is created, because both start functions read pOwner straight
        // away.
        pSet->pOwner = this;
        const int32_t nPriority = OS_PRIO_NORMAL;
        pSet->hRecvThread = OsCreateThread(&nPriority, &CFGDevice::EventRecvThreadStart, pSet);
        if (pSet->hRecvThread == nullptr) {
            pFailLine = "Create EventRecvThread failed, nRet[0x%x]";
        } else {
            pSet->hSendThread = OsCreateThread(&nPriority, &CFGDevice::EventSendThreadStart, pSet);
            if (pSet->hSendThread == nullptr) pFailLine = "Create EventSendThread failed, nRet[0x%x]";
        }
    }
    if (pFailLine == nullptr) {
        m_pEventThreads = pSet;
        return QZ_FG_OK;
    }
    DEV_LOG(LOG_LEVEL_ERROR, kMethod, pFailLine, QZ_FG_ERR_RESOURCE_EXHAUSTED);
    if (pSet != nullptr) {
        std::vector<DEVICE_EVENT_THREADS*> one{pSet};
        // The receive thread may already be running; it leaves its loop once its current wait ends
        // and it sees this flag.
        pSet->bRunning = false;
        (void)OsSetEvent(pSet->hWaiter);
        JoinEventThreads(&one);  // neither thread takes a lock held here
    }
    (void)WithDeviceHandle([&](void* hDevice) {
        return ConvertGenTLError(fn.QZ_GCUnregisterEvent(hDevice, QZ_DEVICE_EVENT_TYPE));
    });
    m_hRemoteDeviceEvent = nullptr;
    return QZ_FG_ERR_RESOURCE_EXHAUSTED;
}

// Works in two ways. With pThreads, a running set is signalled and handed to the caller to join,
// and nothing else is done. Without it, or when no set is running, the event is unregistered and
// the queue and all entries are cleared.
uint32_t CFGDevice::StopEventThread(std::vector<DEVICE_EVENT_THREADS*>* pThreads) {
    DEVICE_EVENT_THREADS* pSet = nullptr;
    {
        CLockGuard guard(&m_csEventEntry);
        // Taking the pointer and clearing it under the lock lets just one of several concurrent
        // stops own the set.
        pSet = m_pEventThreads;
        m_pEventThreads = nullptr;
    }
    if (pSet != nullptr) {
        // Must come before the waiter is signalled: the send thread waits without a timeout, and
        // if it woke and still saw true it could go back to waiting for good.
        pSet->bRunning = false;
        (void)OsSetEvent(pSet->hWaiter);
        if (pThreads != nullptr) {
            // Joined by the caller with no lock held; the rest of the stop
            // follows in the close.
            pThreads->push_back(pSet);
            return QZ_FG_OK;
        }
        // The receive thread never runs a callback, so it is never the caller.
        (void)OsWaitThread(pSet->hRecvThread);
        (void)OsCloseThread(pSet->hRecvThread);
        // The set still passes through JoinEventThreads, now or later, which must not get a handle
        // that is already closed.
        pSet->hRecvThread = nullptr;
        // A thread cannot wait for its own end, so a stop made from inside a callback must not
        // join the send thread.
        if (pSet->nSendThreadId.load() == OsGetCurrentThreadId()) {
            // Stopped from its own callback: it ends when the callback returns
            // and is joined later.
            CLockGuard guard(&m_csEventEntry);
            // While listed here, the set is still recognised by OnOwnEventThread.
            m_lStoppedEventThreads.push_back(pSet);
        } else {
            std::vector<DEVICE_EVENT_THREADS*> one{pSet};
            JoinEventThreads(&one);
        }
    }
    // Reached after the receive thread has ended, which matters because that thread uses the event
    // handle without a lock.
    if (m_hRemoteDeviceEvent != nullptr) {
        // Also on a device that is being declared lost: its GenTL device is
        // still open here.
        CLockGuard gentl(&m_csGenTL);
        if (m_hDevice != nullptr && !m_bClosedByHeartBeat.load()) {
            (void)m_stCtiInfo.stFunc.QZ_GCUnregisterEvent(m_hDevice, QZ_DEVICE_EVENT_TYPE);
        }
        m_hRemoteDeviceEvent = nullptr;
    }
    {
        CLockGuard queue(&m_csEventQueue);
        // Events still queued are discarded, so they cannot reach a callback registered later.
        m_lEventQueue.clear();
    }
    CLockGuard guard(&m_csEventEntry);
    std::memset(m_stEventEntry, 0, sizeof(m_stEventEntry));
    return QZ_FG_OK;
}

// The caller must already have cleared bRunning and signalled the waiter, and must hold no lock
// the threads need, or the waits do not end. The waiter is closed after both threads are done,
// since one sets it and the other waits on it.
void CFGDevice::JoinEventThreads(std::vector<DEVICE_EVENT_THREADS*>* pThreads) {
    for (DEVICE_EVENT_THREADS* t : *pThreads) {
        (void)OsWaitThread(t->hRecvThread);
        (void)OsCloseThread(t->hRecvThread);
        (void)OsWaitThread(t->hSendThread);
        (void)OsCloseThread(t->hSendThread);
        OsCloseHandle(t->hWaiter);
        delete t;
    }
    pThreads->clear();
}

uint32_t CFGDevice::EventRecvThreadStart(void* pArg) {
    auto* pSet = static_cast<DEVICE_EVENT_THREADS*>(pArg);
    if (pSet == nullptr) return 0;
    CFGDevice* self = pSet->pOwner;
    pSet->nRecvThreadId = OsGetCurrentThreadId();
    WriteLog(LOG_LEVEL_INFO, QZ_DEV_SOURCE, __LINE__, "CFGDevice::EventRecvThreadStart", self->m_chParentInterfaceID,
             self->m_chDeviceID, "Device EventRecvThread Start");
    self->EventRecvThreadProcess(pSet);
    WriteLog(LOG_LEVEL_INFO, QZ_DEV_SOURCE, __LINE__, "CFGDevice::EventRecvThreadStart", self->m_chParentInterfaceID,
             self->m_chDeviceID, "Device EventRecvThread End");
    return 0;
}

uint32_t CFGDevice::EventSendThreadStart(void* pArg) {
    auto* pSet = static_cast<DEVICE_EVENT_THREADS*>(pArg);
    if (pSet == nullptr) return 0;
    CFGDevice* self = pSet->pOwner;
    // Stored before the loop, so a callback that removes itself or stops the events is recognised
    // as running on this thread.
    pSet->nSendThreadId = OsGetCurrentThreadId();
    WriteLog(LOG_LEVEL_INFO, QZ_DEV_SOURCE, __LINE__, "CFGDevice::EventSendThreadStart", self->m_chParentInterfaceID,
             self->m_chDeviceID, "Device EventSendThread Start");
    self->EventSendThreadProcess(pSet);
    return 0;
}

// Moves one event at a time from GenTL into the bounded queue and wakes the send thread. Callbacks
// do not run here, so a slow one does not hold up reading.
void CFGDevice::EventRecvThreadProcess(DEVICE_EVENT_THREADS* pSet) {
    static const char* const kMethod = "CFGDevice::EventRecvThreadProcess";
    const auto pGetData = m_stCtiInfo.stFunc.QZ_EventGetData;
    void* const hEvent = m_hRemoteDeviceEvent;  // registered before this thread, released after it
    while (pSet->bRunning.load()) {
        DEVICE_EVENT_DATA d;
        // An event shorter than the buffer leaves zeros behind it, which the send thread then
        // reads at its fixed offsets.
        std::memset(&d, 0, sizeof(d));
        // The call takes the capacity in and gives the size back through the same variable, so it
        // is set anew each round.
        size_t nSize = sizeof(d.data);
        const int32_t g = pGetData(hEvent, d.data, &nSize, kEventWaitMs);
        const uint32_t nRet = g == 0 ? QZ_FG_OK : ConvertGenTLError(g);
        if (nRet == QZ_FG_OK) {
            bool bDropped = false;
            uint32_t nDropped = 0;
            {
                CLockGuard queue(&m_csEventQueue);
                if (m_lEventQueue.size() >= QZ_MAX_QUEUED_DEVICE_EVENTS) {
                    // When full, the oldest event gives way, so the queue keeps the most recent
                    // ones.
                    m_lEventQueue.pop_front();
                    nDropped = ++m_nDroppedEvents;
                    bDropped = true;
                }
                m_lEventQueue.push_back(d);
            }
            // One line for the first dropped event and every 1024th after it.
            if (bDropped && (nDropped % QZ_MAX_QUEUED_DEVICE_EVENTS) == 1) {
                DEV_LOG(LOG_LEVEL_WARNING, kMethod, "Event queue full, oldest event dropped, nDropped[%u]", nDropped);
            }
            (void)OsSetEvent(pSet->hWaiter);
        } else if (nRet != QZ_FG_ERR_NO_DATA && nRet != QZ_FG_ERR_TIMEOUT) {
            // No data and a timeout are the normal idle results and loop at once; other errors
            // pause here so that a lasting failure does not spin.
            OsSleep(kEventWaitMs);
        }
    }
}

// Handles one event per wake-up, in queue order, and signals its own waiter when more are left.
void CFGDevice::EventSendThreadProcess(DEVICE_EVENT_THREADS* pSet) {
    while (pSet->bRunning.load()) {
        (void)OsWaitObject(pSet->hWaiter, OS_INFINITE);
        if (!pSet->bRunning.load()) break;
        DEVICE_EVENT_DATA d;
        bool bMore = false;
        {
            CLockGuard queue(&m_csEventQueue);
            // Possible after a spare wake-up, for example when an event was taken in an earlier
            // round before its own signal arrived.
            if (m_lEventQueue.empty()) continue;
            d = m_lEventQueue.front();
            m_lEventQueue.pop_front();
            // Several signals can merge into one: three events queued during a callback may leave
            // a single wake-up, and two would stay until the next event arrived.
            bMore = !m_lEventQueue.empty();
        }
        uint16_t nId;
        std::memcpy(&nId, d.data, sizeof(nId));
        QZFG_EVENT_INFO stInfo;
        QZFG_EVENT_CALLBACK cb = nullptr;
        void* pUser = nullptr;
        {
            CLockGuard guard(&m_csEventEntry);
            // Only entries with a callback match: a removed or cleared entry
            // keeps its ID and would swallow the event.
            for (uint32_t i = 0; i < QZ_MAX_EVENT_SELECTOR_ENTRIES; ++i) {
                DEVICE_EVENT_ENTRY& e = m_stEventEntry[i];
                if (e.pCallback == nullptr || e.stEventInfo.nEventID != nId) continue;
                // The first two parameters come with the upper half first: 1 at offset 4 and 2 at
                // offset 8 give 0x100000002.
                e.stEventInfo.nEventParam1 = static_cast<uint64_t>(Le32(d.data + 4)) << 32 | Le32(d.data + 8);
                e.stEventInfo.nEventParam2 = static_cast<uint64_t>(Le32(d.data + 12)) << 32 | Le32(d.data + 16);
                // Unlike the two before it, this one is a plain 64-bit value in bytes 20 to 27.
                e.stEventInfo.nEventParam3 = Le64(d.data + 20);
                e.stEventInfo.nEventParam4 = Le32(d.data + 28);
                stInfo = e.stEventInfo;  // the callback gets a copy no registration can change
                cb = e.pCallback;
                pUser = e.pUser;
                // Set under the same lock that copied the callback, so a removal either clears the
                // entry first or sees this mark and waits.
                m_nInFlightEntry = static_cast<int32_t>(i);
                // If two entries share an ID, the one with the lower index gets the event.
                break;
            }
        }
        if (cb != nullptr) {
            // Called with no lock held, so the callback may itself register or remove callbacks.
            cb(&stInfo, pUser);
            CLockGuard guard(&m_csEventEntry);
            // Lets a removal waiting in RegisterEventCallBack go on.
            m_nInFlightEntry = -1;
        }
        if (bMore) (void)OsSetEvent(pSet->hWaiter);
    }
}

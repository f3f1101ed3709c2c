// The device heartbeat: one feature read periodically past the node map's
// cache; four failed reads in a row mean the device is lost. The loss is
// reported to the exception callback on a thread of its own, and the device's
// streams, event threads and GenTL device are closed.
#include <atomic>
#include <cstring>
#include <new>

#include "CFGDevice.h"
#include "CFGDeviceLog.h"
#include "QzGenTLError.h"
#include "QzTransportLayer.h"

// Outlives the device if the callback deletes it, because the device and each report thread hold
// it through a shared_ptr. DeviceLost creates it at the first loss that has a callback and keeps
// it for later ones. The device raises nRunning before a report thread starts, and the thread
// lowers it as one of its last steps, so zero means that no callback of this device is running.
struct DEVICE_LOST_STATE {
    std::atomic<uint32_t> nRunning{0};   // report threads of this device not yet returned
    std::atomic<uint32_t> nThreadId{0};  // the one that runs its callback
};

namespace {
// The floor for the period taken from the device's own timeout; kDefaultPeriodMs serves when that
// timeout cannot be read.
constexpr uint32_t kMinPeriodMs = 200;
constexpr uint32_t kDefaultPeriodMs = 1000;
// The longest pause between starting the report and closing the streams. The event set by
// StopHeartBeats can cut it short.
constexpr uint32_t kLossWaitMs = 200;
constexpr int kFailureAllowance = 3;
constexpr uint32_t kAccessRO = 3, kAccessRW = 4;
// The values of GetNodeInterfaceType that the heartbeat has a typed read for. A node of another
// type ends the heartbeat without a loss being reported.
enum : uint32_t { kTypeInteger = 2, kTypeBoolean = 3, kTypeFloat = 5, kTypeString = 6, kTypeEnumeration = 9 };

// Counts the reports of all devices together, as nRunning does for one, so that
// WaitAllDeviceLostReports needs no list of devices.
std::atomic<uint32_t> g_nLostReports{0};
thread_local bool t_bOnLostReport = false;
}  // namespace

void WaitAllDeviceLostReports() {
    // The calling report thread is itself still counted, so waiting here would never end. The flag
    // is thread-local and is set just before the callback runs.
    if (t_bOnLostReport) return;
    while (g_nLostReports.load() != 0) OsSleep(1);
}

void CFGDevice::WaitDeviceLostReport() {
    // No state means that no loss has been reported for this device, so there is nothing to wait
    // for.
    if (!m_pLostState) return;
    if (m_pLostState->nThreadId.load() == OsGetCurrentThreadId()) return;  // closed from its own callback
    while (m_pLostState->nRunning.load() != 0) OsSleep(1);
}

// Takes the first candidate, in the order listed, that can be read, and leaves its name in
// m_chHeartBeatNode for the heartbeat thread. It must run after the node map is loaded.
uint32_t CFGDevice::GetHeartBeatNode() {
    static const char* const kCandidates[] = {"DeviceUptime", "ResultingFrameRate", "ExposureTime"};
    uint32_t nRet = QZ_FG_OK;
    for (const char* pName : kCandidates) {
        uint32_t nMode = 0;
        nRet = m_pcXmlParse->GetNodeAccessMode(pName, &nMode);
        if (nRet == QZ_FG_OK && (nMode == kAccessRO || nMode == kAccessRW)) {
            std::snprintf(m_chHeartBeatNode, sizeof(m_chHeartBeatNode), "%s", pName);
            return QZ_FG_OK;
        }
    }
    return nRet;
}

// OpenDevice ignores the result, so a device whose heartbeat cannot start still opens, but its
// loss then goes unnoticed by this class. Event and thread are each created only if absent.
uint32_t CFGDevice::StartHeartBeats() {
    static const char* const kMethod = "CFGDevice::StartHeartBeats";
    uint32_t nRet = GetHeartBeatNode();
    if (nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_WARNING, kMethod, "GetHeartBeatNode failed, nRet[0x%x]", nRet);
        return nRet;
    }
    if (m_hHeartBeatEvent == nullptr) {
        // The event must exist before the thread, which waits on it between two reads.
        m_hHeartBeatEvent = OsCreateEvent(0, 0);
        if (m_hHeartBeatEvent == nullptr) {
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Create HeartBeatEvent failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }
    if (m_hHeartBeatThread != nullptr) return QZ_FG_OK;
    // Set before the thread is created; otherwise a thread that starts at once could see 0 and
    // leave its loop without a single read.
    m_bHeartBeatRunning = 1;
    const int32_t nPriority = OS_PRIO_NORMAL;
    m_hHeartBeatThread = OsCreateThread(&nPriority, &CFGDevice::HeartBeatsThread, this);
    if (m_hHeartBeatThread == nullptr) {
        m_bHeartBeatRunning = 0;
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Create HeartBeatsThread failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
        return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    return QZ_FG_OK;
}

// Ends the thread and joins it, so it must not be called on the heartbeat thread. The lock is held
// across the join: a second caller returns only once the thread has ended, and the heartbeat
// thread must never take this lock.
void CFGDevice::StopHeartBeats() {
    CLockGuard guard(&m_csHeartBeat);  // an exported close and its interface's close may both stop it
    // Cleared before the event is set, so that the woken thread finds 0 at its next loop test.
    m_bHeartBeatRunning = 0;
    (void)OsSetEvent(m_hHeartBeatEvent);
    (void)OsWaitThread(m_hHeartBeatThread);
    (void)OsCloseThread(m_hHeartBeatThread);
    // With both handles cleared, a later StartHeartBeats creates a new event and thread.
    m_hHeartBeatThread = nullptr;
    OsCloseHandle(m_hHeartBeatEvent);
    m_hHeartBeatEvent = nullptr;
}

uint32_t CFGDevice::HeartBeatsThread(void* pArg) {
    auto* self = static_cast<CFGDevice*>(pArg);
    if (self == nullptr) return 0;
    WriteLog(LOG_LEVEL_INFO, QZ_DEV_SOURCE, __LINE__, "CFGDevice::HeartBeatsThread", self->m_chParentInterfaceID,
             self->m_chDeviceID, "Device HeartBeatsThread Start");
    self->HeartBeatsThreadProcess();
    // self is still valid here, because StopHeartBeats joins this thread before the device's
    // objects are freed.
    WriteLog(LOG_LEVEL_INFO, QZ_DEV_SOURCE, __LINE__, "CFGDevice::HeartBeatsThread", self->m_chParentInterfaceID,
             self->m_chDeviceID, "Device HeartBeatsThread End");
    return 0;
}

void CFGDevice::HeartBeatsThreadProcess() {
    static const char* const kMethod = "CFGDevice::HeartBeatsThreadProcess";
    QZFG_INT_VALUE stTimeout;
    std::memset(&stTimeout, 0, sizeof(stTimeout));
    if (m_pcXmlParse->GetIntValue("GevHeartbeatTimeout", &stTimeout, false) == QZ_FG_OK) {
        // A third of the timeout, so that several reads fit into it: 3000 ms gives a period of
        // 1000, while 450 gives 150 and is raised to 200. The signed comparison also lifts zero
        // and negative values to 200.
        const int32_t q = static_cast<int32_t>(stTimeout.nValue / 3);
        m_nHeartBeatPeriod = q > static_cast<int32_t>(kMinPeriodMs) ? static_cast<uint32_t>(q) : kMinPeriodMs;
    } else {
        m_nHeartBeatPeriod = kDefaultPeriodMs;
    }
    DEV_LOG(LOG_LEVEL_INFO, kMethod, "nHeartbeatTimeout[%d]", m_nHeartBeatPeriod);

    uint32_t nType = 0;
    // The type is asked for once and kept for the whole loop. A failure ends the heartbeat quietly
    // and does not count as a loss.
    if (m_pcXmlParse->GetNodeInterfaceType(m_chHeartBeatNode, &nType) != QZ_FG_OK) {
        m_bHeartBeatRunning = 0;
        return;
    }
    int nAllowance = kFailureAllowance;
    while (m_bHeartBeatRunning.load() != 0) {
        const double t0 = GetHighResTimeMs();
        uint32_t nRet = QZ_FG_OK;
        switch (nType) {
            case kTypeInteger: {
                QZFG_INT_VALUE v;
                // The true asks for a read past the cache. A cached value would go on succeeding
                // after the device has gone.
                nRet = m_pcXmlParse->GetIntValue(m_chHeartBeatNode, &v, true);
                break;
            }
            case kTypeBoolean: {
                bool v = false;
                nRet = m_pcXmlParse->GetBooleanValue(m_chHeartBeatNode, &v, true);
                break;
            }
            case kTypeFloat: {
                QZFG_FLOAT_VALUE v;
                nRet = m_pcXmlParse->GetFloatValue(m_chHeartBeatNode, &v, true);
                break;
            }
            case kTypeString: {
                QZFG_STRING_VALUE v;
                nRet = m_pcXmlParse->GetStringValue(m_chHeartBeatNode, &v, true);
                break;
            }
            case kTypeEnumeration: {
                QZFG_ENUM_VALUE v;
                nRet = m_pcXmlParse->GetEnumValue(m_chHeartBeatNode, &v, true);
                break;
            }
            default:
                // nRet is still QZ_FG_OK, so no failure is counted; the loop ends at its next
                // test, after one more wait.
                m_bHeartBeatRunning = 0;
                break;
        }
        const double t1 = GetHighResTimeMs();
        if (nRet != QZ_FG_OK) {
            // Failures take the allowance from 3 to 2, 1 and 0, and the next one finds 0 and
            // reports the loss. One good read in between sets it back to 3.
            if (nAllowance == 0) {
                DeviceLost();
                return;
            }
            --nAllowance;
        } else {
            nAllowance = kFailureAllowance;
        }
        // The read's own time is taken off the period, so reads start at a steady pace: with a
        // period of 1000 ms, a read of 300 is followed by a wait of 700, and one of 1200 by none.
        const int64_t nElapsed = static_cast<int32_t>(t1 - t0);
        const int64_t nPeriod = m_nHeartBeatPeriod;
        (void)OsWaitObject(m_hHeartBeatEvent, nElapsed > nPeriod ? 0u : static_cast<uint32_t>(nPeriod - nElapsed));
    }
}

// Owns the report it is given: it copies the fields out and frees it before the callback runs. The
// moved shared_ptr keeps the counters alive even if the callback deletes the device.
uint32_t CFGDevice::ExceptionCallbackThread(void* pArg) {
    auto* pReport = static_cast<DEVICE_LOST_REPORT*>(pArg);
    if (pReport == nullptr) return 0;
    const QZFG_EXCEPTION_CALLBACK cb = pReport->pCallback;
    void* const pUser = pReport->pUser;
    const uint32_t nCode = pReport->nCode;
    std::shared_ptr<DEVICE_LOST_STATE> pState = std::move(pReport->pState);
    delete pReport;
    // This flag and the thread id must be set before the callback, so that a close made from
    // inside it does not wait for its own thread.
    t_bOnLostReport = true;
    pState->nThreadId = OsGetCurrentThreadId();
    cb(nCode, pUser);
    // The callback may have closed and deleted the device: only the shared
    // state is touched from here on.
    pState->nThreadId = 0;
    pState->nRunning.fetch_sub(1);
    g_nLostReports.fetch_sub(1);
    return 0;
}

// Runs on the heartbeat thread and closes from the outside in: streams, event threads, then the
// GenTL device. m_hDevice stays set, so a later CloseDevice still does its cleaning up and skips
// only DevClose.
void CFGDevice::DeviceLost() {
    static const char* const kMethod = "CFGDevice::HeartBeatsThreadProcess";
    QZFG_EXCEPTION_CALLBACK cb = nullptr;
    void* pUser = nullptr;
    {
        // From here on no registration starts event threads and no exported
        // call reaches the producer through this device.
        CLockGuard guard(&m_csEventEntry);
        m_bLost = true;
        cb = m_pExceptionCallBack;
        pUser = m_pExceptionUser;
    }
    // If memory for the state or the report runs out, no report is made, but the closing below
    // still takes place.
    if (cb != nullptr) {
        if (!m_pLostState) m_pLostState.reset(new (std::nothrow) DEVICE_LOST_STATE());
        DEVICE_LOST_REPORT* pReport =
            m_pLostState ? new (std::nothrow) DEVICE_LOST_REPORT{cb, pUser, QZ_FG_EXCEPTION_DEVICE_LOST, m_pLostState}
                         : nullptr;
        if (pReport != nullptr) {
            // Counted before the thread exists, since a fast callback could otherwise finish and
            // subtract first, and a waiting close could see zero too early.
            m_pLostState->nRunning.fetch_add(1);
            g_nLostReports.fetch_add(1);
            OS_HANDLE hThread = OsCreateThread(nullptr, &CFGDevice::ExceptionCallbackThread, pReport);
            if (hThread == nullptr) {
                // The thread never ran, so both counts and the report, which it would have
                // released, are taken back here.
                m_pLostState->nRunning.fetch_sub(1);
                g_nLostReports.fetch_sub(1);
                delete pReport;
            } else {
                (void)OsCloseThread(hThread);  // it ends on its own; its count is waited for
            }
        }
    }
    (void)OsWaitObject(m_hHeartBeatEvent, kLossWaitMs);

    CloseStreamsOnLoss();
    (void)StopEventThread();
    {
        // Under the node map's lock, so that no feature access is inside the
        // port when its handle goes.
        m_pcXmlParse->LockNodeMap();
        {
            // The node map's lock is outside and m_csGenTL inside; code that takes both must keep
            // this order to avoid a deadlock.
            CLockGuard guard(&m_csGenTL);
            if (m_stCtiInfo.stFunc.QZ_DevClose(m_hDevice) == 0) {
                // Set only when DevClose succeeded. After a failure the flag stays false and
                // CloseDevice tries DevClose again.
                m_bClosedByHeartBeat = true;
                if (m_pcTransportLayer != nullptr) m_pcTransportLayer->SetPortHandle(nullptr);
            }
        }
        m_pcXmlParse->UnlockNodeMap();
    }
    m_bHeartBeatRunning = 0;
    DEV_LOG(LOG_LEVEL_WARNING, kMethod, "Device HeartBeat Thread Exception exit");
}


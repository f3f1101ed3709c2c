// Interface events: the read thread sorts the card's events into the abnormal
// and the normal queue; the abnormal-event thread reports each abnormal event
// to the exception callback, the normal-event thread hands each normal event to
// the callback registered under its name.
#include <tinyxml2.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "CFGInterface.h"
#include "FGInterfaceLog.h"
#include "QzGenTLError.h"

namespace {

// Bounds each wait for an event, so that the read thread looks at m_bOpened again about once a
// second even when the card sends nothing.
constexpr uint32_t kReadTimeoutMs = 1000;
// A normal-event thread looks at its run flag at least this often, whatever
// wake-ups it gets.
constexpr uint32_t kNormalWaitMs = 1000;

// Builds the value from the highest byte down, so the result depends on neither the host's byte
// order nor the alignment of p. The bytes 81 02 followed by six zeros give 0x281. The caller must
// supply 8 readable bytes.
uint64_t LittleEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The queue keeps its newest events when a consumer falls behind.
void Append(std::deque<INTERFACE_EVENT_DATA>& queue, const INTERFACE_EVENT_DATA& ev) {
    // Making room before the push holds the size at 4096 at most: the 4097th waiting event pushes
    // out the first. The caller holds the lock of the queue it passes.
    if (queue.size() >= QZ_MAX_QUEUED_INTERFACE_EVENTS) queue.pop_front();
    queue.push_back(ev);
}

// An element without a "Name" attribute matches nothing; the null test must come first because
// strcasecmp cannot take a null.
bool NameIs(const tinyxml2::XMLElement* e, const char* pName) {
    const char* a = e->Attribute("Name");
    return a != nullptr && strcasecmp(a, pName) == 0;
}

// The element whose "Name" is the text (any case): each child of the root,
// then that child's own children, in document order.
const tinyxml2::XMLElement* FindNamedElement(const tinyxml2::XMLElement* root, const char* pName) {
    // The search stops two levels below the root, and the root itself is not compared. A child is
    // tested before its own children, so the first match in document order wins.
    for (const tinyxml2::XMLElement* c = root->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        if (NameIs(c, pName)) return c;
        for (const tinyxml2::XMLElement* g = c->FirstChildElement(); g != nullptr; g = g->NextSiblingElement()) {
            if (NameIs(g, pName)) return g;
        }
    }
    return nullptr;
}

// Accepts digits with or without "0x" and stops at the first character that is not a hexadecimal
// digit. Text without such digits yields 0, which a caller cannot tell from a real 0.
uint64_t Hex(const char* pText) { return std::strtoull(pText, nullptr, 16); }

// Picks the log format by the event ID without its lowest byte: ID 0x2180 has class 0x21 = 33 and
// gets the "Stream" line. Each format must keep exactly one 64-bit conversion, because the caller
// passes one argument for it. Classes between the ranges, such as 2 to 15 or 80 to 127, get the
// general line.
const char* AbNormalLine(uint32_t nClass) {
    if (nClass == 0) return "System AbNormalEvent ID 0x%" PRIx64 " ";
    if (nClass == 1) return "Soft AbNormalEvent ID 0x%" PRIx64 " ";
    if (nClass >= 16 && nClass <= 31) return "Link AbNormalEvent ID 0x%" PRIx64 " ";
    if (nClass >= 32 && nClass <= 47) return "Stream AbNormalEvent ID 0x%" PRIx64 " ";
    if (nClass >= 48 && nClass <= 63) return "Pcie AbNormalEvent ID 0x%" PRIx64 " ";
    if (nClass >= 64 && nClass <= 79) return "Io AbNormalEvent ID 0x%" PRIx64 " ";
    if (nClass >= 128 && nClass <= 191) return "Isp AbNormalEvent ID 0x%" PRIx64 " ";
    return "AbNormalEvent ID 0x%" PRIx64 " ";
}

}  // namespace

// ---- registration ----

uint32_t CFGInterface::RegisterExceptionCallBack(QZFG_EXCEPTION_CALLBACK cbException, void* pUser) {
    // Callback and user pointer change together under the lock, so the abnormal-event thread never
    // pairs one registration's callback with another's pointer. That thread calls its copy after
    // releasing the lock, so the previous callback may still run once after this returns. With a
    // null callback, events are only logged.
    CLockGuard guard(&m_csAbNormalEvent);
    m_pExceptionCallBack = cbException;
    m_pExceptionUser = pUser;
    return QZ_FG_OK;
}

// Resolves the name twice, to a table index through the selector list and to an event ID through
// the description, and only then changes the table under m_csNormalEvent. A null cbEvent removes
// the registration, but its name must still resolve. The first callback starts the normal-event
// thread and the removal of the last one stops it.
uint32_t CFGInterface::RegisterEventCallBack(const char* strEventName, QZFG_EVENT_CALLBACK cbEvent, void* pUser) {
    static const char* const kMethod = "CFGInterface::RegisterEventCallBack";
    // A close has begun: no thread may start that it would not stop.
    if (m_bClosing.load()) return QZ_FG_ERR_INVALID_HANDLE;
    if (strEventName == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "strEventName[null], nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (strEventName[0] == '\0') {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, strEventName[%s], nRet[0x%x]", strEventName,
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // The list is read from the description while it is still empty and reused by later
    // registrations.
    if (m_stEventSelector.nEventCount == 0) {
        EVENT_SELECTOR_LIST* pList = new (std::nothrow) EVENT_SELECTOR_LIST;
        if (pList == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        // GetEventSelectorList leaves nEventValue alone for an entry without a value, so the
        // zeroing decides what such an entry holds.
        std::memset(pList, 0, sizeof(*pList));
        const uint32_t nRet = GetEventSelectorList(pList);
        if (nRet == QZ_FG_OK) {
            // The description is parsed into a separate list first, so the lock is held only for
            // the copy and a failed parse leaves the member as it was.
            CLockGuard guard(&m_csNormalEvent);
            m_stEventSelector = *pList;
        }
        delete pList;
        if (nRet != QZ_FG_OK) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "GetEventSelectorList failed, nRet[0x%x]", nRet);
            return nRet;
        }
    }
    // The count itself serves as "not found", since valid indexes end at count - 1.
    uint32_t nEntry = m_stEventSelector.nEventCount;
    for (uint32_t i = 0; i < m_stEventSelector.nEventCount; ++i) {
        // This comparison is case-sensitive, unlike the element lookup in GetEventID: a name that
        // differs only in case is refused here.
        if (std::strcmp(m_stEventSelector.entries[i].chEventName, strEventName) == 0) {
            nEntry = i;
            break;
        }
    }
    if (nEntry >= m_stEventSelector.nEventCount) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Cannot find event node, strEventName[%s]", strEventName);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Looked up before the lock is taken, so an event without a usable ID leaves the callback
    // table unchanged and no parsing delays the event threads.
    uint32_t nEventID = 0;
    const uint32_t nIdRet = GetEventID(strEventName, &nEventID);
    if (nIdRet != QZ_FG_OK) return nIdRet;

    {
        CLockGuard guard(&m_csNormalEvent);
        // The table shares its index with the selector list, so registering the same name again
        // overwrites the earlier callback.
        EVENT_CALLBACK_ENTRY& e = m_stEventCallBack[nEntry];
        std::memset(e.chEventName, 0, sizeof(e.chEventName));
        std::strncpy(e.chEventName, strEventName, sizeof(e.chEventName) - 1);
        e.nEventID = nEventID;
        e.pCallback = cbEvent;
        e.pUser = pUser;
        if (cbEvent != nullptr) {
            // The waiter has to exist before the thread does, because the thread copies the handle
            // once at its start and waits on that copy.
            if (m_hNormalEventWaiter == nullptr) {
                m_hNormalEventWaiter = OsCreateEvent(0, 0);
                if (m_hNormalEventWaiter == nullptr) {
                    IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create NormalEventWaiter failed, nRet[0x%x]",
                           QZ_FG_ERR_RESOURCE_EXHAUSTED);
                    IF_LOG(LOG_LEVEL_ERROR, kMethod, "RegisterEventCallBack failed, strEventName[%s], nRet[0x%x]",
                           strEventName, QZ_FG_ERR_RESOURCE_EXHAUSTED);
                    return QZ_FG_ERR_RESOURCE_EXHAUSTED;
                }
            }
            // One thread serves every registered name; a further registration only fills its table
            // entry.
            if (m_pNormalEventThread == nullptr) {
                // Flag and generation are set before the thread is created, as the thread ends
                // when either one disagrees with its record. The new thread first needs
                // m_csNormalEvent, held here, so it cannot look in between.
                m_bNormalEventRunning = true;
                const uint32_t nGen = ++m_nNormalGeneration;
                auto* t = new (std::nothrow) NORMAL_EVENT_THREAD{this, nullptr, nullptr, nGen, {0u}, {false}};
                const int32_t prio = OS_PRIO_NORMAL;
                if (t != nullptr) t->hThread = OsCreateThread(&prio, &CFGInterface::NormalEventThread, t);
                if (t == nullptr || t->hThread == nullptr) {
                    // Events are queued meanwhile and reach the thread that a
                    // later registration starts.
                    delete t;
                    IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create NormalEventThread Event[%s] thread failed, nRet[0x%x]",
                           strEventName, QZ_FG_ERR_RESOURCE_EXHAUSTED);
                    IF_LOG(LOG_LEVEL_ERROR, kMethod, "RegisterEventCallBack failed, strEventName[%s], nRet[0x%x]",
                           strEventName, QZ_FG_ERR_RESOURCE_EXHAUSTED);
                    return QZ_FG_ERR_RESOURCE_EXHAUSTED;
                }
                // Stored only once the thread exists: after a failure the pointer stays null and
                // the next registration tries again.
                m_pNormalEventThread = t;
            }
        } else {
            // Other names may still have callbacks, and the thread must go on for them; it is
            // stopped only when the scan finds none.
            bool bAny = false;
            for (uint32_t i = 0; i < m_stEventSelector.nEventCount && !bAny; ++i) {
                bAny = (m_stEventCallBack[i].pCallback != nullptr);
            }
            if (!bAny) StopNormalThreadLocked();
        }
    }
    // Called after the block above has released m_csNormalEvent, because it takes that lock itself
    // and may wait for threads.
    ReapEndedNormalThreads();
    IF_LOG(LOG_LEVEL_INFO, kMethod, "RegisterEventCallBack success, strEventName[%s], nEventID[%x]", strEventName,
           nEventID);
    return QZ_FG_OK;
}

// Clearing the flag makes the read thread drop normal events; raising the generation ends this
// particular thread even if a new registration sets the flag again before it looks. A thread of
// generation 3 is stopped (4) and a new one started (5): the old one sees the flag set, but 3 is
// not 5, and leaves.
void CFGInterface::StopNormalThreadLocked() {
    m_bNormalEventRunning = false;
    ++m_nNormalGeneration;
    if (m_pNormalEventThread != nullptr) {
        m_pNormalEventThread->pNext = m_pStoppedNormalThreads;
        m_pStoppedNormalThreads = m_pNormalEventThread;
        m_pNormalEventThread = nullptr;
    }
    (void)OsSetEvent(m_hNormalEventWaiter);
}

// Unlinks the ended threads under the lock, then joins and frees them without it, since a thread
// needs that lock during its last steps.
void CFGInterface::ReapEndedNormalThreads() {
    NORMAL_EVENT_THREAD* ended = nullptr;
    {
        CLockGuard guard(&m_csNormalEvent);
        // Points at the link that leads to the current record, so removing the head and removing
        // one further down are the same assignment.
        NORMAL_EVENT_THREAD** link = &m_pStoppedNormalThreads;
        while (*link != nullptr) {
            NORMAL_EVENT_THREAD* t = *link;
            if (t->bExited.load()) {
                *link = t->pNext;
                // pNext is free for reuse once the record is unlinked; the private list needs no
                // lock.
                t->pNext = ended;
                ended = t;
            } else {
                // Advances only past a record that stays. After a removal the link already leads
                // to the next one.
                link = &t->pNext;
            }
        }
    }
    while (ended != nullptr) {
        NORMAL_EVENT_THREAD* t = ended;
        // The successor must be read before the record is deleted.
        ended = t->pNext;
        (void)OsWaitThread(t->hThread);
        (void)OsCloseThread(t->hThread);
        delete t;
    }
}

bool CFGInterface::OnOwnEventThread() const {
    const uint32_t self = OsGetCurrentThreadId();
    // Both IDs are atomic and return to 0 when their thread ends, so they can be compared without
    // a lock. The normal-event threads sit in lists that change, hence the lock below.
    if (m_nReadThreadId.load() == self || m_nAbNormalThreadId.load() == self) return true;
    CLockGuard guard(const_cast<OS_CRITICAL_SECTION*>(&m_csNormalEvent));
    if (m_pNormalEventThread != nullptr && m_pNormalEventThread->nThreadId.load() == self) return true;
    // A stopped thread may still be inside a callback, and a close called from there would wait
    // for itself just the same.
    for (const NORMAL_EVENT_THREAD* t = m_pStoppedNormalThreads; t != nullptr; t = t->pNext) {
        if (t->nThreadId.load() == self) return true;
    }
    return false;
}

// ---- the event names and IDs of the description ----

uint32_t CFGInterface::GetEventID(const char* pcEventName, uint32_t* pnEventID) {
    static const char* const kMethod = "CFGInterface::GetEventID";
    if (pcEventName == nullptr || pnEventID == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pcEventName[null], nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    std::string key;
    try {
        // The event's node is searched under a composed name: "Abc" becomes "EventAbcPort".
        // Building the string can throw when memory runs out, which is turned into an error code
        // here.
        key = std::string("Event") + pcEventName + "Port";
    } catch (...) {
        return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    const uint32_t nRet = XmlParseInit();
    if (nRet != QZ_FG_OK) return nRet;
    // The root may be read only after XmlParseInit has succeeded.
    if (m_pXmlRoot == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const tinyxml2::XMLElement* port = FindNamedElement(m_pXmlRoot, key.c_str());
    if (port == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Not find event, pcEventName[%s]", pcEventName);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Without an ID the name cannot be told from an event with ID 0.
    const tinyxml2::XMLElement* idElement = port->FirstChildElement("EventID");
    const char* text = idElement != nullptr ? idElement->GetText() : nullptr;
    if (text == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Get Event ID failed, pcEventName[%s]", pcEventName);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    *pnEventID = static_cast<uint32_t>(Hex(text));
    return QZ_FG_OK;
}

// Fills the entries in document order and sets the count last; an error returns before anything in
// the list is written.
uint32_t CFGInterface::GetEventSelectorList(EVENT_SELECTOR_LIST* pstList) {
    static const char* const kMethod = "CFGInterface::GetEventSelectorList";
    if (pstList == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const uint32_t nRet = XmlParseInit();
    if (nRet != QZ_FG_OK) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Init xml parse failed, nRet[0x%x]", nRet);
        return nRet;
    }
    if (m_pXmlRoot == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const tinyxml2::XMLElement* selector = FindNamedElement(m_pXmlRoot, "EventSelector");
    if (selector == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Not find Node %s ", "EventSelector");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    uint32_t n = 0;
    // The limit keeps n inside the entries array; entries beyond it are left out without an error.
    for (const tinyxml2::XMLElement* c = selector->FirstChildElement();
         c != nullptr && n < QZ_MAX_EVENT_SELECTOR_ENTRIES; c = c->NextSiblingElement()) {
        if (strcasecmp(c->Name(), "EnumEntry") != 0) continue;
        const char* name = c->Attribute("Name");
        // n grows only for named entries, so the skipped ones leave no gaps.
        if (name == nullptr) continue;
        EVENT_SELECTOR_ENTRY& e = pstList->entries[n++];
        std::memset(e.chEventName, 0, sizeof(e.chEventName));
        std::strncpy(e.chEventName, name, sizeof(e.chEventName) - 1);
        const tinyxml2::XMLElement* value = c->FirstChildElement("Value");
        const char* text = value != nullptr ? value->GetText() : nullptr;
        // The text is read as hexadecimal even without "0x", so "10" gives 16, and only the low 16
        // bits are kept: 0x12345 becomes 0x2345.
        if (text != nullptr) e.nEventValue = static_cast<uint16_t>(Hex(text) & 0xFFFFu);
    }
    pstList->nEventCount = n;
    return QZ_FG_OK;
}

// ---- threads ----

uint32_t CFGInterface::ReadEventThread(void* pArg) {
    auto* self = static_cast<CFGInterface*>(pArg);
    if (self == nullptr) return 0;
    self->ReadEventThreadProcess();
    return 0;
}

uint32_t CFGInterface::AbNormalEventThread(void* pArg) {
    auto* self = static_cast<CFGInterface*>(pArg);
    if (self == nullptr) return 0;
    self->AbNormalEventThreadProcess();
    return 0;
}

uint32_t CFGInterface::NormalEventThread(void* pArg) {
    auto* t = static_cast<NORMAL_EVENT_THREAD*>(pArg);
    if (t == nullptr || t->pOwner == nullptr) return 0;
    t->pOwner->NormalEventThreadProcess(t);
    return 0;
}

void CFGInterface::ReadEventThreadProcess() {
    static const char* const kMethod = "CFGInterface::ReadEventThread";
    const uint32_t tid = OsGetCurrentThreadId();
    m_nReadThreadId = tid;
    IF_LOG(LOG_LEVEL_INFO, kMethod, "ReadEventThread Start, ThreadId[%d]", static_cast<int32_t>(tid));
    {
        // Drops events left in the queues from before this thread started. The two locks are taken
        // one after the other, never nested.
        CLockGuard normal(&m_csNormalEvent);
        m_lNormalEvent.clear();
    }
    {
        CLockGuard abnormal(&m_csAbNormalEvent);
        m_lAbNormalEvent.clear();
    }
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    while (m_bOpened.load()) {
        uint8_t data[sizeof(INTERFACE_EVENT_DATA)] = {};
        // The producer may write the delivered size back here, so the buffer size is set anew for
        // each call.
        size_t nSize = sizeof(data);
        const int32_t g = fn.QZ_EventGetData(m_hInterfaceEvent, data, &nSize, kReadTimeoutMs);
        const uint32_t nRet = ConvertGenTLError(g);
        if (nRet == QZ_FG_OK) {
            const INTERFACE_EVENT_DATA ev{LittleEndian64(data), LittleEndian64(data + 8)};
            // Tests the lowest byte of the ID, which comes first in the data: 0x2180 ends in 0x80
            // and is abnormal, 0x2101 is normal.
            if ((data[0] & 0x80u) != 0) {
                {
                    CLockGuard abnormal(&m_csAbNormalEvent);
                    Append(m_lAbNormalEvent, ev);
                }
                (void)OsSetEvent(m_hAbNormalEventWaiter);
            } else {
                // Under the queue lock, so that a removal of the last callback
                // and this thread agree on whether the event is kept.
                CLockGuard normal(&m_csNormalEvent);
                if (m_bNormalEventRunning.load()) {
                    Append(m_lNormalEvent, ev);
                    // Counts events as they are queued, including those that Append later pushes
                    // out, so it can exceed the number handed to callbacks.
                    ++m_nNormalEventCount;
                    (void)OsSetEvent(m_hNormalEventWaiter);
                }
            }
        } else if (nRet == QZ_FG_ERR_TIMEOUT) {
            continue;
        } else if (nRet == QZ_FG_ERR_ABORT) {
            // An aborted wait ends the thread without an error line, unlike the other failures,
            // which are logged and not retried.
            break;
        } else {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "EventGetData error, nRet[%x]", nRet);
            break;
        }
    }
    IF_LOG(LOG_LEVEL_INFO, kMethod, "ReadEventThread End, ThreadId[%d]", static_cast<int32_t>(tid));
    // Cleared so that a later thread given the same ID by the system is not taken for this one in
    // OnOwnEventThread.
    m_nReadThreadId = 0;
}

void CFGInterface::AbNormalEventThreadProcess() {
    static const char* const kMethod = "CFGInterface::AbNormalEventThread";
    const uint32_t tid = OsGetCurrentThreadId();
    m_nAbNormalThreadId = tid;
    IF_LOG(LOG_LEVEL_INFO, kMethod, "AbNormalEventThread Start, ThreadId[%d]", static_cast<int32_t>(tid));
    while (m_bOpened.load()) {
        (void)OsWaitObject(m_hAbNormalEventWaiter, OS_INFINITE);
        // One event at a time, each only while the interface is open; a wake-up
        // with nothing queued (the close) reports nothing.
        while (m_bOpened.load()) {
            INTERFACE_EVENT_DATA ev{};
            QZFG_EXCEPTION_CALLBACK cb = nullptr;
            void* user = nullptr;
            {
                // The lock covers only taking the event and copying the callback. The call is made
                // without it, so a callback may register another one and the read thread can go on
                // queueing.
                CLockGuard abnormal(&m_csAbNormalEvent);
                if (m_lAbNormalEvent.empty()) break;
                ev = m_lAbNormalEvent.front();
                m_lAbNormalEvent.pop_front();
                cb = m_pExceptionCallBack;
                user = m_pExceptionUser;
            }
            IF_LOG(LOG_LEVEL_WARNING, kMethod, AbNormalLine(static_cast<uint32_t>(ev.nEventID >> 8)), ev.nEventID);
            // The callback receives the low 32 bits of the ID, with the abnormal mark still in
            // them; the event's value is not passed on.
            if (cb != nullptr) cb(static_cast<uint32_t>(ev.nEventID), user);
        }
    }
    IF_LOG(LOG_LEVEL_INFO, kMethod, "AbNormalEventThread End, ThreadId[%d]", static_cast<int32_t>(tid));
    m_nAbNormalThreadId = 0;
}

void CFGInterface::NormalEventThreadProcess(NORMAL_EVENT_THREAD* pSelf) {
    static const char* const kMethod = "CFGInterface::NormalEventThread";
    const uint32_t tid = OsGetCurrentThreadId();
    pSelf->nThreadId = tid;
    IF_LOG(LOG_LEVEL_INFO, kMethod, "NormalEventThread Start, ThreadId[%d]", static_cast<int32_t>(tid));
    OS_HANDLE hWaiter = nullptr;
    {
        // The registration that creates this thread holds the same lock until it has stored the
        // record, so the thread goes no further before that is done.
        CLockGuard normal(&m_csNormalEvent);
        hWaiter = m_hNormalEventWaiter;
    }
    QZFG_EVENT_INFO info;
    std::memset(&info, 0, sizeof(info));
    bool bRun = true;
    while (bRun) {
        (void)OsWaitObject(hWaiter, kNormalWaitMs);
        // Empties the queue after each wake-up, since several events may have been queued for a
        // single signal.
        for (;;) {
            QZFG_EVENT_CALLBACK cb = nullptr;
            void* user = nullptr;
            INTERFACE_EVENT_DATA ev{};
            {
                CLockGuard normal(&m_csNormalEvent);
                // Checked before each event, so a stop takes effect between two callbacks. Events
                // still queued then stay there for a thread started later.
                if (!m_bNormalEventRunning.load() || m_nNormalGeneration != pSelf->nGeneration) {
                    bRun = false;
                    break;
                }
                if (m_lNormalEvent.empty()) break;
                ev = m_lNormalEvent.front();
                m_lNormalEvent.pop_front();
                // Only a registration with a callback takes an event; the
                // callback, its user pointer and its name are read together.
                for (uint32_t i = 0; i < m_stEventSelector.nEventCount; ++i) {
                    const EVENT_CALLBACK_ENTRY& e = m_stEventCallBack[i];
                    // Compared in 64 bits: an event with anything set above bit 31 matches no
                    // registration instead of being cut down to a wrong one.
                    if (e.pCallback != nullptr && static_cast<uint64_t>(e.nEventID) == ev.nEventID) {
                        cb = e.pCallback;
                        user = e.pUser;
                        std::memcpy(info.chEventName, e.chEventName, sizeof(info.chEventName));
                        break;
                    }
                }
            }
            // An event that no registration wants is already off the queue and is dropped; the
            // loop goes straight on to the next.
            if (cb == nullptr) continue;
            info.nEventID = static_cast<uint32_t>(ev.nEventID);
            info.nEventParam2 = ev.nEventValue;
            // Called with no event lock held, so the callback can change registrations, even
            // remove the last one and thereby stop this thread.
            cb(&info, user);
        }
    }
    uint32_t nCount = 0;
    size_t nRemain = 0;
    {
        CLockGuard normal(&m_csNormalEvent);
        nCount = m_nNormalEventCount;
        nRemain = m_lNormalEvent.size();
    }
    IF_LOG(LOG_LEVEL_INFO, kMethod, "NormalEventThread End, ThreadId[%d]", static_cast<int32_t>(tid));
    IF_LOG(LOG_LEVEL_INFO, kMethod, "NormalEventCount[%d], nRemain[%d]", static_cast<int32_t>(nCount),
           static_cast<int32_t>(nRemain));
    // A thread that started after this one was stopped waits on the same
    // waiter: a wake-up this one took is passed on.
    (void)OsSetEvent(hWaiter);
    pSelf->nThreadId = 0;
    // Set last, because ReapEndedNormalThreads joins and deletes the record once it sees this;
    // nothing may use pSelf afterwards.
    pSelf->bExited = true;
}

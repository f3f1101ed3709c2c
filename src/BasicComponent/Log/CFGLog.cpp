/*
 * Formats log lines in the calling thread and hands them to a queue that a worker thread empties,
 * either into a rotating file or as datagrams to a service on the loopback address. Start chooses
 * between the two by probing the service port. LogLock guards the log object, its start and stop
 * and the pushing of lines, while the worker's loops run without it. An atomic gate lets WriteLog
 * drop lines before it takes the lock. Process name, clock, service probe and fallback folder can
 * be replaced for tests.
 */
#include "CFGLog.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "QZFGControl.h"
#include "QzLogTesting.h"
#include "QzOsFile.h"
#include "QzOsNet.h"
#include "QzOsProfile.h"

OS_CRITICAL_SECTION LogLock = OS_LOCK_STATIC_INIT;
// 1 until QzLogCreate succeeds and again after QzLogDestroy; a failed create leaves it at 1.
std::atomic<uint32_t> LogNeedsCreate{1};

namespace {

constexpr const char* kLogFolder = "QzFGSdkLog";
constexpr const char* kDefaultFallbackFolder = "/tmp/QzFGSdkLog";
constexpr const char* kCurrentFile = "QZFGCtrl_00.log";
constexpr const char* kPreviousFile = "QZFGCtrl_01.log";
constexpr const char* kConfigTail = "/Temp/QZFGSdkLog/LogServer.ini";
constexpr size_t kMaxPath = 260;
// Longest line header in characters, without the terminator.
constexpr int kMaxHeader = 511;
constexpr uint32_t kProcessNameSize = 260;

CFGLog* g_pFGLog = nullptr;  // under LogLock

// The most severe level that currently passes; lower than any level while no
// log runs. Read without LogLock so that a dropped line costs no lock and no
// formatting; WriteLog checks again under the lock.
std::atomic<int32_t> g_nLogGate{INT32_MIN};

// Process facts printed in every line, read at each log start (under LogLock).
char g_szProcessName[kProcessNameSize] = {0};
uint32_t g_nProcessId = 0;

// Test seams.
std::atomic<void (*)(OS_LOCAL_TIME*)> g_pfnClock{nullptr};
std::atomic<bool (*)()> g_pfnServiceProbe{nullptr};
std::atomic<bool> g_bWorkerPaused{false};
// Start copies the process override, so a change shows in the lines only after the next log start.
bool g_bProcessOverride = false;
char g_szProcessOverride[kProcessNameSize] = {0};
uint32_t g_nProcessIdOverride = 0;
char g_szFallbackOverride[LOG_FOLDER_SIZE] = {0};

// A value without a case of its own prints as Trace, so the result is never null.
const char* LevelName(int32_t nLevel) {
    switch (nLevel) {
        case LOG_LEVEL_FATAL: return "Fatal";
        case LOG_LEVEL_ERROR: return "Error";
        case LOG_LEVEL_WARNING: return "Warning";
        case LOG_LEVEL_INFO: return "Info";
        case LOG_LEVEL_DEBUG: return "Debug";
        default: return "Trace";
    }
}

// The text after the last "::", the whole name without one, "" for none.
const char* MethodName(const char* pQualified) {
    if (pQualified == nullptr) return "";
    const char* name = pQualified;
    // For "ns::CFGLog::Start" the name moves first to "CFGLog::Start" and then to "Start".
    for (const char* p = strstr(pQualified, "::"); p != nullptr; p = strstr(p + 1, "::")) name = p + 2;
    return name;
}

// The file name after the last separator of either kind.
const char* SourceFileName(const char* pPath) {
    const char* name = pPath;
    for (const char* p = pPath; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

bool ServiceRunning() {
    bool (*probe)() = g_pfnServiceProbe.load();
    // Unless a test probe is set, the service counts as running when its UDP port is bound on this
    // machine.
    return probe != nullptr ? probe() : OsIsLocalUdpPortBound(LOG_SERVICE_PORT);
}

const char* FallbackFolder() { return g_szFallbackOverride[0] != '\0' ? g_szFallbackOverride : kDefaultFallbackFolder; }

bool JoinPath(char* pOut, size_t nSize, const char* pFolder, const char* pFile) {
    int n = snprintf(pOut, nSize, "%s/%s", pFolder, pFile);
    // snprintf returns the length it needed, so a result of nSize or more means the path was cut
    // and must not be used.
    return n > 0 && static_cast<size_t>(n) < nSize;
}

// atoi's reading without its undefined overflow: an out-of-range number stays out of range.
long DecimalValue(const char* pText) {
    char* end = nullptr;
    long v = strtol(pText, &end, 10);
    // Text that does not start with a number gives 0, while "5x" gives 5.
    return end == pText ? 0 : v;
}

}  // namespace

// ---------------------------------------------------------------- the log object

CFGLog::~CFGLog() { Stop(); }

// Has to follow a change of the running flag, the queue or the level, or WriteLog would filter by
// an old value. Relaxed order is enough because the gate is only a first filter.
void CFGLog::PublishGate() {
    g_nLogGate.store(m_nRunning.load() != 0 && HasQueue() ? m_nLevel : INT32_MIN, std::memory_order_relaxed);
}

uint32_t CFGLog::Create() {
    CLockGuard guard(&LogLock);
    // An existing log is kept as it is, so a repeated call does not start a second worker.
    if (g_pFGLog != nullptr) return 0;
    auto* log = new (std::nothrow) CFGLog();
    if (log == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    log->m_nLevel = LOG_LEVEL_INFO;
    g_pFGLog = log;
    if (log->Start() != 0) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    return 0;
}

void CFGLog::Destroy() {
    CLockGuard guard(&LogLock);
    if (g_pFGLog == nullptr) return;
    // LogLock is held while Stop waits for the worker, so code that the worker runs must not wait
    // for LogLock, or both threads would block.
    g_pFGLog->Stop();
    delete g_pFGLog;
    g_pFGLog = nullptr;
}

// Called by Create under LogLock. The output is chosen and opened first, then the queue is made,
// and the worker comes after both because it reads the service state and the queue as soon as it
// runs. The gate opens last.
uint32_t CFGLog::Start() {
    m_nReserved = 0;
    if (g_bProcessOverride) {
        OsStrCopy(g_szProcessName, sizeof(g_szProcessName), g_szProcessOverride);
        g_nProcessId = g_nProcessIdOverride;
    } else {
        std::string name;
        try {
            name = OsGetProcessName();
        } catch (...) {
        }
        // A name too long for its field is cut, not dropped.
        snprintf(g_szProcessName, sizeof(g_szProcessName), "%s", name.c_str());
        g_nProcessId = OsGetProcessId();
    }

    m_nServiceState = ServiceRunning() ? LOG_SERVICE_RUNNING : 0;
    if (m_nServiceState == LOG_SERVICE_RUNNING) {
        if (m_pSenderHolder == nullptr) {
            int32_t r = InitWinsock();
            if (r != 0) return static_cast<uint32_t>(r);
            m_pSenderHolder = new (std::nothrow) UDP_SENDER_HOLDER{nullptr};
            if (m_pSenderHolder == nullptr) {
                // Undone here because Stop calls CleanupWinsock only when a sender holder exists.
                CleanupWinsock();
                return QZ_FG_ERR_RESOURCE_EXHAUSTED;
            }
            m_pSenderHolder->pSender = new (std::nothrow) CUdpSender();
        }
    } else {
        // Mode 1 appends, which keeps the lines of an earlier run.
        uint32_t r = OpenLogFile(1);
        if (r != 0) return r;
    }

    if (m_pQueueHolder == nullptr) {
        m_pQueueHolder = new (std::nothrow) LOG_QUEUE_HOLDER{nullptr, 0, 0};
        if (m_pQueueHolder == nullptr) {
            // Stop also releases the file or the sender that was opened above.
            Stop();
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
        if (CLogQueue::Init(m_pQueueHolder) != 0) {
            Stop();
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }

    if (m_nRunning.load() != 0) return 0;
    // Set before the thread is created: a worker that found the flag clear and the queue empty
    // would end at once.
    m_nRunning.store(1);
    if (m_hWorker == nullptr) {
        // No priority index: the worker runs at the highest ordinary priority.
        m_hWorker = OsCreateThread(nullptr, WorkerThread, this);
        if (m_hWorker == nullptr) {
            Stop();
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }
    PublishGate();
    return 0;
}

// The flag is cleared and the worker joined before the queue, file and sender are released,
// because the worker uses them until it ends. Each part is tested and then reset to null, so this
// also works on a partly started log and when it runs twice, as it does when Destroy calls it and
// then deletes the object.
void CFGLog::Stop() {
    m_nRunning.store(0);
    PublishGate();
    if (m_hWorker != nullptr) {
        OsWaitThread(m_hWorker);  // the worker empties the queue before it ends
        OsCloseThread(m_hWorker);
        m_hWorker = nullptr;
    }
    if (m_pQueueHolder != nullptr) {
        delete m_pQueueHolder->pQueue;
        delete m_pQueueHolder;
        m_pQueueHolder = nullptr;
    }
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_szLogFolder[0] = '\0';
    if (m_pSenderHolder != nullptr) {
        DeleteUdpSender(m_pSenderHolder);
        m_pSenderHolder = nullptr;
        CleanupWinsock();
    }
}

// The caller holds LogLock. A line above the level returns 0 just like a queued one, so 0 does not
// prove that the line was queued.
uint32_t CFGLog::Push(int32_t nLevel, const char* pLine, uint32_t nLength) {
    if (nLevel > m_nLevel) return 0;
    if (m_nRunning.load() == 0) return QZ_FG_ERR_NOT_INITIALIZED;
    if (!HasQueue() || !m_pQueueHolder->pQueue->HasSlots()) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    return m_pQueueHolder->pQueue->Put(pLine, nLength);
}

// Returns 0 on each path: a missing variable, a missing file, a path that is too long or a number
// out of range leaves the level unchanged.
uint32_t CFGLog::ReadLogLevel() {
    try {
        if (!OsHasEnv("SystemRoot")) return 0;
        std::string path = OsGetEnv("SystemRoot");
        if (path.size() >= kMaxPath) return 0;
        path += kConfigTail;
        if (path.size() >= kMaxPath) return 0;
        if (!OsPathExists(path.c_str())) return 0;
        char value[16] = {0};
        OsGetPrivateProfileString("Level", "LogLevel", "", value, sizeof(value), path.c_str());
        long level = DecimalValue(value);
        // A 3 in the file sets level 3 and moves the gate with it; a 9 is ignored.
        if (level >= 0 && level <= 7) {
            m_nLevel = static_cast<int32_t>(level);
            PublishGate();
        }
    } catch (...) {
        // Out of memory while building the path: the level stays.
    }
    return 0;
}

// ---------------------------------------------------------------- files

uint32_t CFGLog::OpenLogFile(uint32_t nMode) {
    // Start passes 1 to append; the worker passes 0 for the new file after a rotation.
    if (nMode > 1) return QZ_FG_ERR_INVALID_PARAMETER;
    const bool append = nMode == 1;
    char folder[LOG_FOLDER_SIZE];
    char file[LOG_FOLDER_SIZE];

    // The folder under the current directory, by its full path so that a later
    // change of directory still rotates the file that is open.
    std::string cwd;
    try {
        cwd = OsGetCurrentDirectory();
    } catch (...) {
    }
    int n = cwd.empty() ? snprintf(folder, sizeof(folder), "%s", kLogFolder)
                        : snprintf(folder, sizeof(folder), "%s/%s", cwd.c_str(), kLogFolder);
    // A path that was cut could name another folder, so it is skipped and the fallback folders are
    // tried.
    if (n > 0 && static_cast<size_t>(n) < sizeof(folder)) {
        (void)OsMakePath(folder, 0777);
        if (JoinPath(file, sizeof(file), folder, kCurrentFile)) {
            m_pFile = OsOpenFileNoFollow(file, append);
            if (m_pFile != nullptr) {
                OsStrCopy(m_szLogFolder, sizeof(m_szLogFolder), folder);
                return 0;
            }
        }
    }

    // The fallback folder must be private to this user: a folder someone else could change (or a link planted
    // in its place) is not used. When the shared name is taken that way (another user of the machine, an
    // administrator's shared folder), the log goes to this user's own folder, named with the user id.
    const std::string shared = FallbackFolder();
    // With user id 1000 and the default folder this becomes "/tmp/QzFGSdkLog-1000". It stays empty
    // if building it fails, and the loop below skips an empty name.
    std::string own;
    try {
        own = shared + "-" + std::to_string(OsGetUserId());
    } catch (...) {
    }
    for (const std::string& fallback : {shared, own}) {
        if (fallback.empty() || !OsMakePrivateDirectory(fallback.c_str(), 0700) ||
            !JoinPath(file, sizeof(file), fallback.c_str(), kCurrentFile)) {
            continue;
        }
        m_pFile = OsOpenFileNoFollow(file, append);
        if (m_pFile != nullptr) {
            OsStrCopy(m_szLogFolder, sizeof(m_szLogFolder), fallback.c_str());
            return 0;
        }
    }
    // An empty folder name makes RotateLogFiles refuse to work.
    m_szLogFolder[0] = '\0';
    return QZ_FG_ERR_RESOURCE_EXHAUSTED;
}

// Keeps one earlier file: the previous one is removed and the current one takes over its name. The
// caller closes the current file first and opens a new one afterwards.
uint32_t CFGLog::RotateLogFiles() {
    // In the folder where the file was opened, not wherever a file of that name happens to exist.
    char current[LOG_FOLDER_SIZE];
    char previous[LOG_FOLDER_SIZE];
    if (m_szLogFolder[0] == '\0' || !JoinPath(current, sizeof(current), m_szLogFolder, kCurrentFile) ||
        !JoinPath(previous, sizeof(previous), m_szLogFolder, kPreviousFile)) {
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (!OsFileExists(current)) return QZ_FG_ERR_INVALID_PARAMETER;
    (void)OsRemoveFile(previous);
    if (!OsRenameFile(current, previous)) return QZ_FG_ERR_INVALID_PARAMETER;
    return 0;
}

// ---------------------------------------------------------------- the worker

uint32_t CFGLog::WorkerThread(void* pArg) {
    auto* log = static_cast<CFGLog*>(pArg);
    // The choice holds for the life of the thread; a service that appears or ends later does not
    // change it.
    if (log->m_nServiceState == LOG_SERVICE_RUNNING) {
        log->UdpWriterLoop();
    } else {
        log->FileWriterLoop();
    }
    return 0;
}

// Passes the front line to handle and pops it only afterwards, so a line stays queued until it has
// been dealt with. The loop ends when the flag is clear and the queue is empty, so lines pushed
// before Stop are still handled.
template <typename Handle>
void CFGLog::DrainLoop(Handle handle) {
    CLogQueue* queue = HasQueue() ? m_pQueueHolder->pQueue : nullptr;
    for (;;) {
        // Read before the queue is tested: once the flag is seen clear, Push accepts no more
        // lines, so an empty queue then stays empty.
        bool running = m_nRunning.load() != 0;
        if (!running && (queue == nullptr || queue->IsEmpty())) return;
        // The pause counts only while the log runs; otherwise Stop would wait for a paused worker
        // without end.
        if (running && g_bWorkerPaused.load()) {
            OsSleep(1);
            continue;
        }
        const LOG_QUEUE_SLOT* slot = queue != nullptr ? queue->Front() : nullptr;
        if (slot != nullptr) {
            handle(*slot);
            queue->PopFront();
            continue;
        }
        // The queue is polled, so a line that arrives while it is empty may wait about 5 ms.
        OsSleep(5);
    }
}

void CFGLog::FileWriterLoop() {
    DrainLoop([this](const LOG_QUEUE_SLOT& slot) {
        if (m_pFile == nullptr) return;  // after a failed rotation lines are dropped
        // Writes up to the first null byte, or nLength bytes if none comes earlier.
        fwrite(slot.pBuffer, 1, strnlen(slot.pBuffer, slot.nLength), m_pFile);
        // Hands the line to the operating system at once, so it is not lost in the stream buffer
        // if the process crashes.
        fflush(m_pFile);
        // Tested after the write, so a file can pass the limit by part of its last line.
        if (ftell(m_pFile) < LOG_ROTATE_BYTES) return;
        fclose(m_pFile);
        m_pFile = nullptr;
        if (RotateLogFiles() == 0) (void)OpenLogFile(0);
    });
}

void CFGLog::UdpWriterLoop() {
    DrainLoop([this](const LOG_QUEUE_SLOT& slot) {
        // The sender is null if its allocation failed in Start. The line is then dropped, but
        // DrainLoop still pops it, so Stop can finish.
        if (m_pSenderHolder == nullptr || m_pSenderHolder->pSender == nullptr) return;
        UDP_SEND_REQUEST request;
        memset(&request, 0, sizeof(request));
        request.pData = slot.pBuffer;
        request.nLength = slot.nLength;
        request.nAddress = UDP_ADDRESS_LOOPBACK;
        request.nPort = LOG_SERVICE_PORT;
        request.bTimed = 0;
        (void)m_pSenderHolder->pSender->Send(&request);
    });
}

// ---------------------------------------------------------------- library entry points

uint32_t QzLogCreate() {
    uint32_t r = CFGLog::Create();
    if (r == 0) LogNeedsCreate.store(0);
    return r;
}

// Applies the configured level to a log that already exists; until then the log uses the Info
// level set by Create.
void QzLogReadLevel() {
    CLockGuard guard(&LogLock);
    if (g_pFGLog != nullptr) g_pFGLog->ReadLogLevel();
}

void QzLogDestroy() {
    CFGLog::Destroy();
    LogNeedsCreate.store(1);
}

// The level is tested against the gate without a lock and again under LogLock, since the log may
// have stopped or changed its level in between. The line is built on the stack as header, message,
// "\r\n" and terminator.
void WriteLog(int32_t nLevel, const char* pSourcePath, int32_t nLine, const char* pQualifiedMethod,
              const char* pInterfaceID, const char* pDeviceID, const char* pFormat, ...) {
    if (pSourcePath == nullptr) return;
    // A line that cannot pass is dropped before anything is formatted.
    if (nLevel > g_nLogGate.load(std::memory_order_relaxed)) return;

    // Held until the line is pushed: it protects the process name used in the header and keeps
    // Destroy from deleting the log meanwhile.
    CLockGuard guard(&LogLock);
    CFGLog* log = g_pFGLog;
    if (log == nullptr || !log->HasQueue() || nLevel > log->Level()) return;

    OS_LOCAL_TIME t;
    void (*clock)(OS_LOCAL_TIME*) = g_pfnClock.load();
    if (clock != nullptr) {
        clock(&t);
    } else {
        OsGetLocalTime(&t);
    }

    char line[LOG_LINE_SIZE];
    int h = snprintf(line, kMaxHeader + 1,
                     "%-7s %d-%02d-%02d %02d:%02d:%02d:%04d  InterfaceID:%s  DevID:%s  Source-Line:%s(%s-L%04d)  "
                     "ProcessName:%s(%d)     Description:[QZFGControl][%s]",
                     LevelName(nLevel), t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                     pInterfaceID != nullptr ? pInterfaceID : "", pDeviceID != nullptr ? pDeviceID : "",
                     "QzFGControl.dll", SourceFileName(pSourcePath), nLine, g_szProcessName,
                     static_cast<int>(g_nProcessId), MethodName(pQualifiedMethod));
    if (h < 0) h = 0;
    // snprintf reports the length it wanted, not what it wrote: a header of 700 characters returns
    // 700, but 511 are in the buffer.
    if (h > kMaxHeader) h = kMaxHeader;

    // The message gets the room that is left before "\r\n" and the terminator.
    const int room = static_cast<int>(LOG_LINE_SIZE) - h - 2;
    // With a null format the line consists of the header alone.
    int m = 0;
    if (pFormat != nullptr) {
        va_list args;
        va_start(args, pFormat);
        m = vsnprintf(line + h, static_cast<size_t>(room), pFormat, args);
        va_end(args);
        if (m < 0) m = 0;
        // room includes the terminator that vsnprintf writes, so at most room - 1 characters are
        // text. In the fullest case len ends at h + room - 1 + 2 = LOG_LINE_SIZE - 1, which leaves
        // the last byte for the final terminator.
        if (m > room - 1) m = room - 1;
    }
    int len = h + m;
    line[len++] = '\r';
    line[len++] = '\n';
    line[len] = '\0';
    (void)log->Push(nLevel, line, static_cast<uint32_t>(len));
}

// ---------------------------------------------------------------- test seams

void QzLogTestSetClock(void (*pfnClock)(OS_LOCAL_TIME*)) { g_pfnClock.store(pfnClock); }

// A null name turns the override off, and the next log start reads the real process name and id
// again.
void QzLogTestSetProcess(const char* pName, uint32_t nProcessId) {
    CLockGuard guard(&LogLock);
    g_bProcessOverride = pName != nullptr;
    snprintf(g_szProcessOverride, sizeof(g_szProcessOverride), "%s", pName != nullptr ? pName : "");
    g_nProcessIdOverride = nProcessId;
}

void QzLogTestSetServiceProbe(bool (*pfnProbe)()) { g_pfnServiceProbe.store(pfnProbe); }

// Null or an empty name goes back to the default fallback folder.
void QzLogTestSetFallbackFolder(const char* pFolder) {
    CLockGuard guard(&LogLock);
    snprintf(g_szFallbackOverride, sizeof(g_szFallbackOverride), "%s", pFolder != nullptr ? pFolder : "");
}

// While paused, lines collect in the queue; they are handled once the pause ends or the log stops.
void QzLogTestPauseWorker(bool bPaused) { g_bWorkerPaused.store(bPaused); }

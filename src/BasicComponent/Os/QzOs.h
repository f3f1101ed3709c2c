// Portable operating-system layer. Every thread, event, lock, module, clock and
// file call of the library goes through these functions so that the rest of the
// code stays free of platform headers.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Thread priority indices (0 lowest .. 5 time-critical); no index means highest.
enum : int32_t {
    OS_PRIO_LOWEST = 0,
    OS_PRIO_BELOW_NORMAL = 1,
    OS_PRIO_NORMAL = 2,
    OS_PRIO_ABOVE_NORMAL = 3,
    OS_PRIO_HIGHEST = 4,
    OS_PRIO_TIME_CRITICAL = 5,
};

// Results of OsWaitObject, with the numbers callers know from the original platform.
enum : uint32_t {
    OS_WAIT_OBJECT_0 = 0x00000000u,
    OS_WAIT_TIMEOUT = 0x00000102u,
    OS_WAIT_FAILED = 0xFFFFFFFFu,
};
constexpr uint32_t OS_INFINITE = 0xFFFFFFFFu;

typedef void* OS_HANDLE;
typedef uint32_t (*OS_THREAD_FUNC)(void* pArg);

// A recursive lock: a thread may enter a section it already holds.
struct OS_CRITICAL_SECTION {
    pthread_mutex_t mutex;
    int initialised;
};
// For locks that must exist before any constructor runs and outlive every destructor.
#define OS_LOCK_STATIC_INIT {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 1}

void OsInitLock(OS_CRITICAL_SECTION* pLock);
void OsLock(OS_CRITICAL_SECTION* pLock);
void OsUnlock(OS_CRITICAL_SECTION* pLock);
void OsDeleteLock(OS_CRITICAL_SECTION* pLock);

// Scoped holder of one critical section; leaves it also while an exception passes.
class CLockGuard {
public:
    explicit CLockGuard(OS_CRITICAL_SECTION* pLock) : m_pLock(pLock) { OsLock(m_pLock); }
    ~CLockGuard() { OsUnlock(m_pLock); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    OS_CRITICAL_SECTION* m_pLock;
};

// Events. An auto-reset event releases one wait per set; a set with no waiter
// stays latched until the next wait. A null handle is ignored everywhere.
OS_HANDLE OsCreateEvent(uint32_t bManualReset, uint32_t bInitialState);
uint32_t OsWaitObject(OS_HANDLE hObject, uint32_t nTimeoutMs);
uint32_t OsSetEvent(OS_HANDLE hEvent);
void OsCloseHandle(OS_HANDLE hEvent);

// Threads. The priority is best effort: a priority that cannot be applied never
// makes creation fail. OsWaitThread from the thread itself does not join.
OS_HANDLE OsCreateThread(const int32_t* pPriorityIndex, OS_THREAD_FUNC pFunc, void* pArg);
uint32_t OsWaitThread(OS_HANDLE hThread);
uint32_t OsCloseThread(OS_HANDLE hThread);
// The priority value the index mapped to (-2, -1, 0, 1, 2 or 15); 0 for a null handle.
int32_t OsGetThreadPriority(OS_HANDLE hThread);
void OsSleep(uint32_t nMs);

// Modules. "X.dll" is looked up as "libX.so"; other names are used as they stand. A function is found
// only among the module's own exports, never in a library the module depends on.
void* OsLoadLibrary(const char* pName);
void* OsGetProcAddress(void* hModule, const char* pName);
void OsFreeLibrary(void* hModule);
std::string OsModuleFileName(const char* pName);

// Bounded copy of a terminated text: 0, 22 (bad argument) or 34 (does not fit).
int OsStrCopy(char* pDst, int32_t nDstSize, const char* pSrc);

// Zero-filled aligned block; null for a bad alignment, an overflowing size or no memory.
void* OsAlignedAlloc(uint64_t nSize, uint64_t nAlignment);
void OsAlignedFree(void* pBlock);

// Clocks.
double GetHighResTimeMs();
// Milliseconds since 1970 (the real-time clock; the same at every local time, the repeated hour included).
uint64_t GetLocalTimeMs();

struct OS_LOCAL_TIME {
    int year, month, day, hour, minute, second, millisecond;
};
void OsGetLocalTime(OS_LOCAL_TIME* pTime);

// Process facts.
uint32_t OsGetProcessId();
uint32_t OsGetUserId();  // the effective user id
uint32_t OsGetCurrentThreadId();  // the calling thread's system-wide ID (never 0)
std::string OsGetProcessName();  // file name of the running executable
std::string OsGetEnv(const char* pName);  // empty when unset
bool OsHasEnv(const char* pName);
std::string OsGetCurrentDirectory();

/*
 * Provides locks, events, threads, library loading, string copy, aligned memory, clocks and
 * process queries on top of pthreads, the dynamic loader and Linux calls. Events and threads are
 * passed around as one opaque handle type; each object carries a kind tag that is checked before
 * the cast, so a handle of the other kind is refused. A new thread gets its start data in a
 * separate heap block that it frees itself. Closing a handle frees its object, so the handle must
 * not be used afterwards.
 */
#include "QzOs.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

static pthread_mutex_t* MutexOf(OS_CRITICAL_SECTION* pLock) { return &pLock->mutex; }

// The mutex is recursive: its holder may lock it again and must unlock it as many times. The
// initialised flag is set last; while it is 0, OsLock and OsUnlock do nothing and so give no
// exclusion.
void OsInitLock(OS_CRITICAL_SECTION* pLock) {
    if (pLock == nullptr) return;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(MutexOf(pLock), &attr);
    pthread_mutexattr_destroy(&attr);
    pLock->initialised = 1;
}

void OsLock(OS_CRITICAL_SECTION* pLock) {
    if (pLock != nullptr && pLock->initialised) pthread_mutex_lock(MutexOf(pLock));
}

void OsUnlock(OS_CRITICAL_SECTION* pLock) {
    if (pLock != nullptr && pLock->initialised) pthread_mutex_unlock(MutexOf(pLock));
}

void OsDeleteLock(OS_CRITICAL_SECTION* pLock) {
    if (pLock == nullptr || !pLock->initialised) return;
    pthread_mutex_destroy(MutexOf(pLock));
    pLock->initialised = 0;
}

namespace {

enum class Kind : uint32_t { Event = 0x45564E54u, Thread = 0x54485244u };

// A handle is made from the derived pointer and read back as this base, so the base must stay at
// the start of each object. It has no virtual destructor; objects are deleted through their
// derived type.
struct OsObject {
    Kind kind;
};

struct OsEvent : OsObject {
    std::mutex mtx;
    std::condition_variable cv;
    bool signalled = false;
    bool manualReset = false;
};

struct OsThread : OsObject {
    pthread_t tid{};
    int32_t priority = 0;
    int32_t niceValue = 0;
    OS_THREAD_FUNC func = nullptr;
    void* arg = nullptr;
    bool released = false;  // joined or detached
};

OsEvent* AsEvent(OS_HANDLE h) {
    auto* o = static_cast<OsObject*>(h);
    return (o != nullptr && o->kind == Kind::Event) ? static_cast<OsEvent*>(o) : nullptr;
}

OsThread* AsThread(OS_HANDLE h) {
    auto* o = static_cast<OsObject*>(h);
    return (o != nullptr && o->kind == Kind::Thread) ? static_cast<OsThread*>(o) : nullptr;
}

// Index to the priority value of the original platform, and to a nice step applied best effort on top of
// the process's own nice value (so a niced process keeps "lowest" below "normal").
struct PriorityRow {
    int32_t value;
    int32_t niceStep;
};
// Indexed directly by the priority index, so the rows must stay in step with the range check in
// OsCreateThread.
constexpr PriorityRow kPriorities[] = {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}, {15, -5}};

// What the new thread needs, owned by the thread itself: the handle may be
// closed (and freed) while the thread is still starting.
struct ThreadStart {
    OS_THREAD_FUNC func;
    void* arg;
    int32_t niceValue;
};

// Runs first on the new thread. It copies and frees its start block, sets its own nice value by
// kernel thread ID, then calls the thread function, whose result is dropped.
void* ThreadTrampoline(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // -1 is also a valid nice value, so only errno can tell a failed read.
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current != start.niceValue) {
        // Per-thread nice value; lowering it needs privileges, and failing is fine.
        (void)setpriority(PRIO_PROCESS, tid, start.niceValue);
    }
    start.func(start.arg);
    return nullptr;
}

}  // namespace

OS_HANDLE OsCreateEvent(uint32_t bManualReset, uint32_t bInitialState) {
    auto* e = new (std::nothrow) OsEvent();
    if (e == nullptr) return nullptr;
    e->kind = Kind::Event;
    e->manualReset = bManualReset != 0;
    e->signalled = bInitialState != 0;
    return e;
}

// Waits for events only; a thread handle gives OS_WAIT_FAILED and is waited for with OsWaitThread.
uint32_t OsWaitObject(OS_HANDLE hObject, uint32_t nTimeoutMs) {
    OsEvent* e = AsEvent(hObject);
    if (e == nullptr) return OS_WAIT_FAILED;
    std::unique_lock<std::mutex> lk(e->mtx);
    // Checking the flag covers spurious wake-ups and lets an event that was set before the wait
    // return at once.
    auto ready = [e] { return e->signalled; };
    if (nTimeoutMs == OS_INFINITE) {
        e->cv.wait(lk, ready);
    } else if (!e->cv.wait_for(lk, std::chrono::milliseconds(nTimeoutMs), ready)) {
        return OS_WAIT_TIMEOUT;
    }
    // Cleared while the mutex is still held, so one set of an auto-reset event lets one waiter
    // through.
    if (!e->manualReset) e->signalled = false;
    return OS_WAIT_OBJECT_0;
}

uint32_t OsSetEvent(OS_HANDLE hEvent) {
    OsEvent* e = AsEvent(hEvent);
    if (e == nullptr) return 0;
    // Notified under the mutex: a released waiter may close the event at once,
    // so the setter must not touch it after the mutex is free.
    std::lock_guard<std::mutex> lk(e->mtx);
    // The flag remembers a set that finds no waiter; two sets of an auto-reset event before a wait
    // count as one.
    e->signalled = true;
    if (e->manualReset) {
        e->cv.notify_all();
    } else {
        e->cv.notify_one();
    }
    return 1;
}

// Thread handles are ignored here and go to OsCloseThread. No thread may still be waiting on the
// event.
void OsCloseHandle(OS_HANDLE hEvent) {
    OsEvent* e = AsEvent(hEvent);
    if (e == nullptr) return;
    e->kind = Kind{};
    delete e;
}

OS_HANDLE OsCreateThread(const int32_t* pPriorityIndex, OS_THREAD_FUNC pFunc, void* pArg) {
    if (pFunc == nullptr) return nullptr;
    auto* t = new (std::nothrow) OsThread();
    if (t == nullptr) return nullptr;
    t->kind = Kind::Thread;
    t->func = pFunc;
    t->arg = pArg;
    // A null pointer selects the highest priority, while an index out of range falls back to
    // normal.
    int32_t index = (pPriorityIndex == nullptr) ? OS_PRIO_HIGHEST : *pPriorityIndex;
    if (index < OS_PRIO_LOWEST || index > OS_PRIO_TIME_CRITICAL) index = OS_PRIO_NORMAL;
    t->priority = kPriorities[index].value;
    // The process's nice value is the main thread's (its id is the process id).
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) base = 0;
    int target = base + kPriorities[index].niceStep;
    // Kept within the nice range of -20 to 19: a process at 18 with a step of 2 would give 20 and
    // gets 19.
    t->niceValue = target < -20 ? -20 : (target > 19 ? 19 : target);
    auto* start = new (std::nothrow) ThreadStart{pFunc, pArg, t->niceValue};
    if (start == nullptr) {
        delete t;
        return nullptr;
    }
    // Once the thread exists it owns the start block; only a failed creation leaves it to be freed
    // here.
    if (pthread_create(&t->tid, nullptr, ThreadTrampoline, start) != 0) {
        delete start;
        delete t;
        return nullptr;
    }
    return t;
}

uint32_t OsWaitThread(OS_HANDLE hThread) {
    OsThread* t = AsThread(hThread);
    if (t == nullptr || t->released) return 0;
    // Set before the join or detach so that a second wait returns at once and OsCloseThread does
    // not detach the thread again.
    t->released = true;
    if (pthread_equal(t->tid, pthread_self())) {
        // A thread cannot join itself; it ends on its own.
        pthread_detach(t->tid);
    } else {
        pthread_join(t->tid, nullptr);
    }
    return 0;
}

// Does not wait: a thread that was not joined is detached and keeps running after its handle is
// gone.
uint32_t OsCloseThread(OS_HANDLE hThread) {
    OsThread* t = AsThread(hThread);
    if (t == nullptr) return 0;
    if (!t->released) pthread_detach(t->tid);
    t->kind = Kind{};
    delete t;
    return 0;
}

// Returns the table's priority value, not the nice value. 0 means normal priority but also a
// handle that is no thread.
int32_t OsGetThreadPriority(OS_HANDLE hThread) {
    OsThread* t = AsThread(hThread);
    return t == nullptr ? 0 : t->priority;
}

void OsSleep(uint32_t nMs) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(nMs / 1000u);
    ts.tv_nsec = static_cast<long>(nMs % 1000u) * 1000000L;
    // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Maps a bare Windows library name to the Linux form: "Codec.dll" becomes "libCodec.so", and the
// extension matches in any letter case. A name with a slash, or one that is only ".dll", comes
// back unchanged.
std::string OsModuleFileName(const char* pName) {
    if (pName == nullptr) return std::string();
    std::string name(pName);
    const std::string dll = ".dll";
    if (name.size() > dll.size() && strcasecmp(name.c_str() + name.size() - dll.size(), dll.c_str()) == 0 &&
        name.find('/') == std::string::npos) {
        return "lib" + name.substr(0, name.size() - dll.size()) + ".so";
    }
    return name;
}

void* OsLoadLibrary(const char* pName) {
    if (pName == nullptr || *pName == '\0') return nullptr;
    std::string file = OsModuleFileName(pName);
    // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call;
    // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* OsGetProcAddress(void* hModule, const char* pName) {
    if (hModule == nullptr || pName == nullptr) return nullptr;
    // dlsym also searches the module's dependencies; only the module's own exports count.
    void* p = dlsym(hModule, pName);
    if (p == nullptr) return nullptr;
    struct link_map* own = nullptr;
    if (dlinfo(hModule, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return nullptr;
    Dl_info info;
    struct link_map* holder = nullptr;
    // dladdr1 tells which loaded object contains the address; if it is not this module, the symbol
    // came from a dependency and is refused.
    if (dladdr1(p, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) return nullptr;
    return p;
}

void OsFreeLibrary(void* hModule) {
    if (hModule != nullptr) dlclose(hModule);
}

// Copies the whole text or nothing. With a size of 4, "abc" fits with its terminator, while "abcd"
// leaves an empty string and returns 34. A null destination or a size below 1 returns 22 without
// writing.
int OsStrCopy(char* pDst, int32_t nDstSize, const char* pSrc) {
    if (pDst == nullptr || nDstSize <= 0) return 22;
    if (pSrc == nullptr) {
        pDst[0] = '\0';
        return 22;
    }
    size_t len = strnlen(pSrc, static_cast<size_t>(nDstSize));
    if (len >= static_cast<size_t>(nDstSize)) {
        pDst[0] = '\0';
        return 34;
    }
    memcpy(pDst, pSrc, len + 1);
    return 0;
}

// Returns a zero-filled block with the address of the real allocation stored in the 8 bytes before
// it. For size 100 and alignment 16, 124 bytes are allocated; from start 0x1000, p is 0x1008, the
// result is 0x1010 and the stored address sits at 0x1008. An alignment of 0 passes the
// power-of-two test and is raised to 8.
void* OsAlignedAlloc(uint64_t nSize, uint64_t nAlignment) {
    if ((nAlignment & (nAlignment - 1)) != 0) return nullptr;
    uint64_t a = nAlignment < 8 ? 8 : nAlignment;
    // Keeps the sum below from wrapping round to a block that is too small.
    if (a > SIZE_MAX - 8 || nSize > SIZE_MAX - a - 8) return nullptr;
    size_t total = static_cast<size_t>(nSize + a + 8);
    auto* start = static_cast<unsigned char*>(calloc(1, total));
    if (start == nullptr) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(start) + 8;
    uintptr_t aligned = (p + (a - 1)) & ~static_cast<uintptr_t>(a - 1);
    auto* result = reinterpret_cast<unsigned char*>(aligned);
    void* back = start;
    memcpy(result - 8, &back, sizeof(back));
    return result;
}

// Takes only blocks from OsAlignedAlloc, because it reads the address to free from the 8 bytes
// before the block.
void OsAlignedFree(void* pBlock) {
    if (pBlock == nullptr) return;
    void* start = nullptr;
    memcpy(&start, static_cast<unsigned char*>(pBlock) - 8, sizeof(start));
    free(start);
}

// The monotonic clock has no fixed calendar origin, so only differences between two readings mean
// something; setting the system time does not make it jump.
double GetHighResTimeMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

void OsGetLocalTime(OS_LOCAL_TIME* pTime) {
    if (pTime == nullptr) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    // struct tm counts years from 1900 and months from 0.
    pTime->year = t.tm_year + 1900;
    pTime->month = t.tm_mon + 1;
    pTime->day = t.tm_mday;
    pTime->hour = t.tm_hour;
    pTime->minute = t.tm_min;
    pTime->second = t.tm_sec;
    pTime->millisecond = static_cast<int>(ts.tv_nsec / 1000000L);
}

// Counts milliseconds from the Unix epoch, with no time zone offset added.
uint64_t GetLocalTimeMs() {
    // The real-time clock itself: going through the local wall clock and back is what the value stands for,
    // but it is ambiguous in the hour repeated at the end of summer time.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000L);
}

uint32_t OsGetProcessId() { return static_cast<uint32_t>(getpid()); }

// The kernel's thread ID, not the pthread_t value.
uint32_t OsGetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t OsGetUserId() { return static_cast<uint32_t>(geteuid()); }

std::string OsGetProcessName() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    const char* slash = strrchr(buf, '/');
    return std::string(slash != nullptr ? slash + 1 : buf);
}

// An unset variable and an empty one both give an empty string; OsHasEnv tells them apart.
std::string OsGetEnv(const char* pName) {
    if (pName == nullptr) return std::string();
    const char* v = getenv(pName);
    return v == nullptr ? std::string() : std::string(v);
}

bool OsHasEnv(const char* pName) { return pName != nullptr && getenv(pName) != nullptr; }

std::string OsGetCurrentDirectory() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf)) == nullptr) return std::string();
    return std::string(buf);
}

// Threads, events, locks, aligned memory, bounded copy, clocks and modules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

#include "QzOs.h"

namespace {

// Polls a condition for up to five seconds (a guard against hangs, not a timing check).
template <typename F>
bool Eventually(F f) {
    for (int i = 0; i < 5000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

// ---------------------------------------------------------------- aligned blocks

struct AlignCase {
    uint64_t size;
    uint64_t alignment;
    uint64_t expectAlign;  // 0: null expected
};

TEST(OsAlignedAlloc, TableOfSizesAndAlignments) {
    const AlignCase cases[] = {
        {100, 32, 32},
        {100, 0, 8},
        {100, 1, 8},
        {100, 4, 8},
        {100, 8, 8},
        {100, 24, 0},  // not a power of two
        {100, 4096, 4096},
        {0, 16, 16},
        {SIZE_MAX, 32, 0},       // size + 40 wraps
        {SIZE_MAX - 39, 32, 0},  // wraps to exactly 0
        {UINT64_C(1) << 63, UINT64_C(1) << 63, 0},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " alignment " + std::to_string(c.alignment));
        void* p = OsAlignedAlloc(c.size, c.alignment);
        if (c.expectAlign == 0) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        auto addr = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(addr % c.expectAlign, 0u);
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (uint64_t i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        // The allocation start sits in the 8 bytes before the block, at most A + 8 below it.
        uintptr_t start = 0;
        memcpy(&start, bytes - 8, sizeof(start));
        EXPECT_LE(start + 8, addr);
        EXPECT_LE(addr - start, c.expectAlign + 8);
        OsAlignedFree(p);
    }
    OsAlignedFree(nullptr);  // no-op
}

// ---------------------------------------------------------------- bounded copy

TEST(OsStrCopy, TableOfFitsAndRefusals) {
    const std::string s64(64, 'a');
    struct Case {
        const char* name;
        bool nullDst;
        int32_t size;
        const char* src;
        int expect;
        const char* expectText;  // null: destination left untouched
    } cases[] = {
        {"64 chars into 64", false, 64, s64.c_str(), 34, ""},
        {"64 chars into 65", false, 65, s64.c_str(), 0, s64.c_str()},
        {"empty into 1", false, 1, "", 0, ""},
        {"one char into 1", false, 1, "x", 34, ""},
        {"null source", false, 16, nullptr, 22, ""},
        {"null destination", true, 16, "abc", 22, nullptr},
        {"size 0", false, 0, "abc", 22, nullptr},
        {"negative size", false, -5, "abc", 22, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char dst[80];
        memset(dst, 'Z', sizeof(dst));
        dst[sizeof(dst) - 1] = '\0';
        const std::string before(dst);
        EXPECT_EQ(OsStrCopy(c.nullDst ? nullptr : dst, c.size, c.src), c.expect);
        if (c.expectText == nullptr) {
            EXPECT_EQ(std::string(dst), before);
        } else {
            EXPECT_STREQ(dst, c.expectText);
        }
    }
}

// ---------------------------------------------------------------- events

TEST(OsEvent, OneSetReleasesOneOfTwoWaiters) {
    OS_HANDLE e = OsCreateEvent(0, 0);
    ASSERT_NE(e, nullptr);
    std::atomic<int> released{0};
    std::thread a([&] {
        OsWaitObject(e, OS_INFINITE);
        ++released;
    });
    std::thread b([&] {
        OsWaitObject(e, OS_INFINITE);
        ++released;
    });
    EXPECT_EQ(OsSetEvent(e), 1u);
    ASSERT_TRUE(Eventually([&] { return released.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released.load(), 1) << "an auto-reset event released more than one waiter";
    OsSetEvent(e);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    OsCloseHandle(e);
}

TEST(OsEvent, SetWithoutWaiterIsLatchedForOneWait) {
    OS_HANDLE e = OsCreateEvent(0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(OsWaitObject(e, 0), OS_WAIT_TIMEOUT);  // created non-signalled
    OsSetEvent(e);
    OsSetEvent(e);  // two sets before a wait still release one wait
    EXPECT_EQ(OsWaitObject(e, 0), OS_WAIT_OBJECT_0);
    EXPECT_EQ(OsWaitObject(e, 0), OS_WAIT_TIMEOUT);
    OsCloseHandle(e);
}

TEST(OsEvent, WaitTimesOutAfterItsTime) {
    OS_HANDLE e = OsCreateEvent(0, 0);
    ASSERT_NE(e, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(OsWaitObject(e, 30), OS_WAIT_TIMEOUT);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(25)) << "the wait returned before its time-out";
    OsCloseHandle(e);
}

TEST(OsHandles, NullAndForeignHandlesAreNoOps) {
    EXPECT_EQ(OsSetEvent(nullptr), 0u);
    EXPECT_EQ(OsWaitObject(nullptr, 0), OS_WAIT_FAILED);
    OsCloseHandle(nullptr);
    EXPECT_EQ(OsWaitThread(nullptr), 0u);
    EXPECT_EQ(OsCloseThread(nullptr), 0u);
    EXPECT_EQ(OsGetThreadPriority(nullptr), 0);
    // An event handed to a thread call (and back) is not treated as the other kind.
    OS_HANDLE e = OsCreateEvent(0, 0);
    EXPECT_EQ(OsWaitThread(e), 0u);
    EXPECT_EQ(OsCloseThread(e), 0u);
    EXPECT_EQ(OsWaitObject(e, 0), OS_WAIT_TIMEOUT);  // still a live event
    OsCloseHandle(e);
    OsLock(nullptr);
    OsUnlock(nullptr);
    OsInitLock(nullptr);
    OsDeleteLock(nullptr);
}

// ---------------------------------------------------------------- locks

TEST(OsLock, ReentrantAndExclusive) {
    OS_CRITICAL_SECTION lock;
    OsInitLock(&lock);
    OsLock(&lock);
    OsLock(&lock);  // the holder may enter again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        OsLock(&lock);
        entered = true;
        OsUnlock(&lock);
    });
    OsUnlock(&lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load()) << "another thread entered while the lock was still held once";
    OsUnlock(&lock);
    other.join();
    EXPECT_TRUE(entered.load());
    OsDeleteLock(&lock);
}

OS_CRITICAL_SECTION g_StaticLock = OS_LOCK_STATIC_INIT;

TEST(OsLock, GuardLeavesOnExceptionAndStaticLockIsRecursive) {
    for (OS_CRITICAL_SECTION* lock : {&g_StaticLock}) {
        try {
            CLockGuard outer(lock);
            CLockGuard inner(lock);
            throw std::runtime_error("unwind");
        } catch (const std::runtime_error&) {
        }
        std::atomic<bool> entered{false};
        std::thread other([&] {
            CLockGuard g(lock);
            entered = true;
        });
        other.join();  // would hang if the guard had not left the lock
        EXPECT_TRUE(entered.load());
    }
}

// ---------------------------------------------------------------- threads

struct ThreadProbe {
    std::atomic<int> runs{0};
    void* seenArg = nullptr;
};

uint32_t ProbeThread(void* p) {
    auto* probe = static_cast<ThreadProbe*>(p);
    probe->seenArg = p;
    probe->runs.fetch_add(1);
    return 7;
}

TEST(OsThread, PriorityRecordedAndCreationNeverFailsForIt) {
    struct Case {
        bool hasIndex;
        int32_t index;
        int32_t expect;
    } cases[] = {
        {false, 0, 2}, {true, 0, -2}, {true, 1, -1}, {true, 2, 0},
        {true, 3, 1},  {true, 4, 2},  {true, 5, 15}, {true, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hasIndex ? "index " + std::to_string(c.index) : std::string("no index"));
        ThreadProbe probe;
        OS_HANDLE h = OsCreateThread(c.hasIndex ? &c.index : nullptr, ProbeThread, &probe);
        ASSERT_NE(h, nullptr) << "a priority that cannot be applied must not fail creation";
        EXPECT_EQ(OsGetThreadPriority(h), c.expect);
        EXPECT_EQ(OsWaitThread(h), 0u);
        EXPECT_EQ(probe.runs.load(), 1);  // ended before the wait returned
        EXPECT_EQ(probe.seenArg, &probe);
        EXPECT_EQ(OsWaitThread(h), 0u);  // a second wait is harmless
        EXPECT_EQ(OsCloseThread(h), 0u);
    }
    EXPECT_EQ(OsCreateThread(nullptr, nullptr, nullptr), nullptr);
}

struct NiceProbe {
    std::atomic<int> nice{-100};
};

uint32_t NiceProbeThread(void* p) {
    errno = 0;
    int n = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    static_cast<NiceProbe*>(p)->nice = errno == 0 ? n : -99;
    return 0;
}

int NiceOfThreadWithIndex(int32_t index) {
    NiceProbe probe;
    OS_HANDLE h = OsCreateThread(&index, NiceProbeThread, &probe);
    if (h == nullptr) return -98;
    OsWaitThread(h);
    OsCloseThread(h);
    return probe.nice.load();
}

TEST(OsThread, PrioritiesRelativeToTheProcessNiceValue) {
    // In a child niced to 10 (which needs no privilege), "lowest" must stay below "normal" and "normal"
    // must not be raised back to the default.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setpriority(PRIO_PROCESS, 0, 10) != 0) _exit(2);
        int lowest = NiceOfThreadWithIndex(OS_PRIO_LOWEST);
        int below = NiceOfThreadWithIndex(OS_PRIO_BELOW_NORMAL);
        int normal = NiceOfThreadWithIndex(OS_PRIO_NORMAL);
        _exit(lowest == 12 && below == 11 && normal == 10 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong nice values, 2: could not nice the child";
}

struct SelfWait {
    std::atomic<OS_HANDLE> self{nullptr};
    OS_HANDLE done = nullptr;
    std::atomic<uint32_t> result{99};
};

uint32_t SelfWaitThread(void* p) {
    auto* s = static_cast<SelfWait*>(p);
    while (s->self.load() == nullptr) std::this_thread::yield();
    s->result = OsWaitThread(s->self.load());  // must not join itself
    OsSetEvent(s->done);
    return 0;
}

TEST(OsThread, WaitFromTheThreadItselfDoesNotDeadlock) {
    SelfWait s;
    s.done = OsCreateEvent(0, 0);
    OS_HANDLE h = OsCreateThread(nullptr, SelfWaitThread, &s);
    ASSERT_NE(h, nullptr);
    s.self = h;
    ASSERT_EQ(OsWaitObject(s.done, 10000), OS_WAIT_OBJECT_0);
    EXPECT_EQ(s.result.load(), 0u);
    EXPECT_EQ(OsWaitThread(h), 0u);  // already released by the thread: no join
    EXPECT_EQ(OsCloseThread(h), 0u);
    OsCloseHandle(s.done);
}

struct Gate {
    OS_HANDLE go;
    OS_HANDLE done;
};

uint32_t GatedThread(void* p) {
    auto* g = static_cast<Gate*>(p);
    OsWaitObject(g->go, OS_INFINITE);
    OsSetEvent(g->done);
    return 0;
}

TEST(OsThread, HandleClosedWhileTheThreadStartsAndRuns) {
    // The device-loss thread is closed without a wait; its start must not read the freed handle.
    for (int i = 0; i < 20; ++i) {
        Gate g{OsCreateEvent(0, 0), OsCreateEvent(0, 0)};
        OS_HANDLE h = OsCreateThread(nullptr, GatedThread, &g);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(OsCloseThread(h), 0u);
        OsSetEvent(g.go);
        ASSERT_EQ(OsWaitObject(g.done, 10000), OS_WAIT_OBJECT_0);
        // Closing at once is safe: the setter no longer touches an event it has released.
        OsCloseHandle(g.go);
        OsCloseHandle(g.done);
    }
}

// ---------------------------------------------------------------- clocks

TEST(OsClock, LocalTimeMsFollowsTheCClock) {
    uint64_t ms = GetLocalTimeMs();
    auto c = static_cast<uint64_t>(time(nullptr)) * 1000u;
    EXPECT_LT(ms > c ? ms - c : c - ms, 2000u);
    double a = GetHighResTimeMs();
    double b = GetHighResTimeMs();
    EXPECT_LE(a, b);
}

class TzScope {
public:
    explicit TzScope(const char* tz) {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzScope() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

uint64_t RealTimeMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000L);
}

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// A zone (UTC in winter, UTC+1 in summer) whose summer time ends offsetSeconds from now, so that now lies in
// the local hour that the switch repeats: its first pass when the end is ahead, its second when it is behind.
std::string ZoneEndingSummerTimeAt(long offsetSeconds, bool* usable) {
    time_t end = time(nullptr) + offsetSeconds;
    time_t endSummerWall = end + 3600;  // the rule names the end in summer wall time
    struct tm t;
    gmtime_r(&endSummerWall, &t);
    // Summer time runs from 1 January; keep clear of the year's first and last day.
    *usable = t.tm_yday > 1 && t.tm_yday < 364;
    char buf[96];
    snprintf(buf, sizeof(buf), "QZW0QZS-1,0/0,%d/%02d:%02d:%02d", t.tm_yday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

TEST(OsClock, RealTimeEvenInTheHourRepeatedAtTheEndOfSummerTime) {
    for (long offset : {1800L, -1800L}) {
        bool usable = false;
        std::string zone = ZoneEndingSummerTimeAt(offset, &usable);
        if (!usable) GTEST_SKIP() << "too close to the turn of the year for the test zone";
        SCOPED_TRACE(zone);
        TzScope tz(zone.c_str());
        // The zone really puts now into the repeated hour: local wall time reads alike an hour apart.
        time_t now = time(nullptr);
        time_t other = offset > 0 ? now + 3600 : now - 3600;
        struct tm a, b;
        localtime_r(&now, &a);
        localtime_r(&other, &b);
        ASSERT_EQ(a.tm_hour, b.tm_hour);
        ASSERT_EQ(a.tm_min, b.tm_min);
        EXPECT_LT(Distance(GetLocalTimeMs(), RealTimeMs()), 2000u);
    }
}

TEST(OsClock, SameValueUnderAnyZone) {
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        TzScope tz(zone);
        EXPECT_LT(Distance(GetLocalTimeMs(), RealTimeMs()), 2000u);
    }
}

// ---------------------------------------------------------------- modules

TEST(OsModule, MissingLibrariesAndSymbolsGiveNull) {
    EXPECT_EQ(OsLoadLibrary("NoSuchLibraryAnywhere.dll"), nullptr);
    EXPECT_EQ(OsLoadLibrary("/nonexistent/QzFGProducerGEV.cti"), nullptr);
    EXPECT_EQ(OsLoadLibrary(""), nullptr);
    EXPECT_EQ(OsLoadLibrary(nullptr), nullptr);
    EXPECT_EQ(OsGetProcAddress(nullptr, "strlen"), nullptr);
    void* libc = OsLoadLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(OsGetProcAddress(libc, "strlen"), nullptr);
    EXPECT_EQ(OsGetProcAddress(libc, "no_such_symbol_in_libc_xyz"), nullptr);
    EXPECT_EQ(OsGetProcAddress(libc, nullptr), nullptr);
    // libm depends on libc: libc's functions are not libm's.
    void* libm = OsLoadLibrary("libm.so.6");
    ASSERT_NE(libm, nullptr);
    EXPECT_NE(OsGetProcAddress(libm, "cos"), nullptr);
    EXPECT_EQ(OsGetProcAddress(libm, "strlen"), nullptr);
    OsFreeLibrary(libm);
    OsFreeLibrary(libc);
    OsFreeLibrary(nullptr);
}

TEST(OsModule, FileNameMapping) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Pixmill.dll", "libPixmill.so"},
        {"QzRender.DLL", "libQzRender.so"},
        {"QzFGProducerGEV.cti", "QzFGProducerGEV.cti"},
        {"/opt/x/Pixmill.dll", "/opt/x/Pixmill.dll"},  // a path is used as it stands
        {".dll", ".dll"},
    };
    for (const auto& c : cases) EXPECT_EQ(OsModuleFileName(c.in), c.out) << c.in;
}

TEST(OsProcess, FactsOfThisProcess) {
    EXPECT_EQ(OsGetProcessName(), "os_core");
    EXPECT_GT(OsGetProcessId(), 0u);
    EXPECT_FALSE(OsGetCurrentDirectory().empty());
    setenv("QZ_OS_TEST_VAR", "", 1);
    EXPECT_TRUE(OsHasEnv("QZ_OS_TEST_VAR"));  // set but empty still counts as set
    EXPECT_EQ(OsGetEnv("QZ_OS_TEST_VAR"), "");
    unsetenv("QZ_OS_TEST_VAR");
    EXPECT_FALSE(OsHasEnv("QZ_OS_TEST_VAR"));
    EXPECT_FALSE(OsHasEnv(nullptr));
}

}  // namespace

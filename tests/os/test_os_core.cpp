// Threads, events, locks, aligned memory, bounded copy, clocks and modules.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(OsClock, SummerTimeDecidedFromTheDate) {
    struct stat st;
    if (stat("/usr/share/zoneinfo/Europe/Berlin", &st) != 0) GTEST_SKIP() << "no zoneinfo for Europe/Berlin";
    TzScope tz("Europe/Berlin");
    struct Case {
        int y, mo, d, h, mi, s, ms;
        uint64_t expect;
    } cases[] = {
        {2024, 7, 1, 12, 0, 0, 500, UINT64_C(1719828000500)},  // CEST, UTC+2
        {2024, 1, 15, 12, 0, 0, 0, UINT64_C(1705316400000)},   // CET, UTC+1
        {2024, 3, 31, 3, 30, 0, 0, UINT64_C(1711848600000)},   // first hour of summer time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
        EXPECT_EQ(OsLocalTimeToEpochMs(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expect);
    }
    // The wall clock read under that zone converts back to the real time.
    uint64_t ms = GetLocalTimeMs();
    auto now = static_cast<uint64_t>(time(nullptr)) * 1000u;
    EXPECT_LT(ms > now ? ms - now : now - ms, 2000u);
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

// Several threads on one card: opens, closes, feature calls, registrations and
// event callbacks at once; callbacks that call exports on their own interface
// while it is closed; closes racing each other and the interface-list refresh.
// Run under ThreadSanitizer in CI; a watchdog turns a hang into a failure.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Watchdog.h"
#include "InterfaceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzif {
namespace {

using namespace std::chrono_literals;

using qztest::Watchdog;

// Each test here builds its Watchdog before anything else, so the time limit also covers the
// thread joins, which have no timeout of their own.
class InterfaceConcurrencyTest : public InterfaceTest {};

// In a race more than one return code can be right. The caller lists them all, and any other code
// counts as a failure.
bool Allowed(uint32_t rc, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) {
        if (rc == c) return true;
    }
    return false;
}

// A callback that reads a feature of its own interface on every event.
struct Reader {
    // Atomic because the test thread stores the handle while the callback loads it on another
    // thread. It has to be set before the registration, or the first event would read through a
    // null handle.
    std::atomic<QZFG_INTERFACE_HANDLE> h{nullptr};
    std::atomic<int> calls{0};
    // Wrong codes are counted here and not asserted in the callback. The test thread checks the
    // count later.
    std::atomic<int> bad{0};
    static void QZ_FG_CALL OnEvent(QZFG_EVENT_INFO*, void* user) {
        auto* r = static_cast<Reader*>(user);
        // Left unset and never looked at: these tests judge the return code, not the value.
        QZFG_INT_VALUE v;
        const uint32_t rc = QZ_FG_GetIntValue(r->h.load(), "CardUserValue", &v);
        // The handle may be closing or closed while the callback runs.
        if (!Allowed(rc, {QZ_FG_OK, QZ_FG_ERR_INVALID_HANDLE, QZ_FG_ERR_NOT_INITIALIZED})) r->bad.fetch_add(1);
        // Counted last, after the export has returned. A non-zero count therefore means that at
        // least one whole read is done, and a count that stands still means that no callback is
        // finishing late.
        r->calls.fetch_add(1);
    }
    // Passing null for the event is fine because OnEvent never touches its first argument.
    static void QZ_FG_CALL OnException(uint32_t, void* user) { OnEvent(nullptr, user); }
};

// Four workers open, use and close their own handles on the card that the keeper holds open, while
// the injector feeds events to all of them. Failures are counted in atomics and checked once the
// threads have ended.
TEST_F(InterfaceConcurrencyTest, OpensClosesFeaturesAndCallbacksOnOneCard) {
    Watchdog dog(120s);
    const uint32_t index = Index(GEV);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // One object stays open all along, with callbacks that call back into it.
    QZFG_INTERFACE_HANDLE keeper = Open(index);
    Reader keeperReader;
    keeperReader.h = keeper;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(keeper, "FrameTrigger", &Reader::OnEvent, &keeperReader), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(keeper, &Reader::OnException, &keeperReader), QZ_FG_OK);

    std::thread injector([&] {
        uint64_t n = 0;
        while (!stop.load()) {
            // n = 0, 3, 6 and so on inject the abnormal ID 0x185, which goes to exception
            // callbacks; the two events after each are 0x25, which is FrameTrigger. Both callbacks
            // of the keeper thus stay busy.
            S(GEV).InjectEvent(0, (n % 3 == 0) ? 0x185 : 0x25, n);
            ++n;
            std::this_thread::sleep_for(200us);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the joins below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                QZFG_INTERFACE_HANDLE h = nullptr;
                // Threads 0 and 2 take control access, 1 and 3 read access, so both kinds are open
                // on the card together.
                const uint32_t access = (t % 2 == 0) ? QZ_FG_ACCESS_CONTROL : QZ_FG_ACCESS_READ;
                if (QZ_FG_OpenInterfaceEx(index, access, &h) != QZ_FG_OK) {
                    failures.fetch_add(1);
                    continue;
                }
                Reader r;
                r.h = h;
                // Expected to work on read handles too: registering a callback needs no control
                // access.
                if (QZ_FG_RegisterEventCallBack(h, "FrameTrigger", &Reader::OnEvent, &r) != QZ_FG_OK) failures++;
                QZFG_INT_VALUE v;
                for (int k = 0; k < 5; ++k) {
                    if (QZ_FG_GetIntValue(h, "CardUserValue", &v) != QZ_FG_OK) failures.fetch_add(1);
                    // Thread 2 at k = 3 writes 203. Two control threads write the same feature, so
                    // the value read above is not compared with what this thread wrote; only the
                    // codes are certain.
                    const uint32_t rc = QZ_FG_SetIntValue(h, "CardUserValue", t * 100 + k);
                    if (rc != (access == QZ_FG_ACCESS_CONTROL ? QZ_FG_OK : QZ_FG_ERR_ACCESS_DENIED)) failures++;
                }
                // Rounds 0, 3, 6, 9 and 12 take the callback out before the close. The other ten
                // close with it still registered, so both ways of ending are covered.
                if (i % 3 == 0 && QZ_FG_RegisterEventCallBack(h, "FrameTrigger", nullptr, nullptr) != QZ_FG_OK) {
                    failures.fetch_add(1);
                }
                // The close has to come before r leaves its scope, since the registration holds a
                // pointer to it. Only after the close is r.bad final.
                if (QZ_FG_CloseInterface(h) != QZ_FG_OK) failures.fetch_add(1);
                if (r.bad.load() != 0) failures.fetch_add(1);
            }
        });
    }
    // The workers are joined before stop is set, so that events keep coming for as long as they
    // open and close.
    for (std::thread& w : workers) w.join();
    stop = true;
    injector.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(keeperReader.bad.load(), 0);
    EXPECT_GT(keeperReader.calls.load(), 0);
    EXPECT_EQ(QZ_FG_CloseInterface(keeper), QZ_FG_OK);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    // Each open that reached the producer must be matched by one close, whichever thread made it.
    EXPECT_EQ(S(GEV).Calls("TLOpenInterfaceWithAccessFlag"), S(GEV).Calls("IFClose"));
    EXPECT_EQ(S(GEV).LiveHandles(), 1u);
}

// The callback is inside an export on its interface when the close comes.
TEST_F(InterfaceConcurrencyTest, CloseWhileACallbackCallsIntoTheInterface) {
    Watchdog dog(60s);
    for (int round = 0; round < 20; ++round) {
        QZFG_INTERFACE_HANDLE h = Open(Index(CXP));
        ASSERT_NE(h, nullptr);
        Reader r;
        r.h = h;
        ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "LineInput0", &Reader::OnEvent, &r), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(h, &Reader::OnException, &r), QZ_FG_OK);
        ASSERT_EQ(S(CXP).Latency("GCReadPort", 300), 0);  // the callbacks' reads take a while
        for (int i = 0; i < 20; ++i) {
            // 0x26 is LineInput0 and goes to the event callback; 0x4085 is abnormal and goes to
            // the exception callback. That makes 40 events a round for one Reader.
            S(CXP).InjectEvent(0, 0x26, i);
            S(CXP).InjectEvent(0, 0x4085, i);
        }
        // Gives the first callback about 500 ms to finish. If none does, the loop simply ends and
        // the close is tested all the same.
        for (int i = 0; i < 500 && r.calls.load() == 0; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
        // Taken back before the next round opens the card again.
        ASSERT_EQ(S(CXP).Latency("GCReadPort", 0), 0);
        // Sampled after the close has returned. r dies at the end of the round, so a callback that
        // came later would write to an object that is gone.
        const int calls = r.calls.load();
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(r.calls.load(), calls) << "no callback after the close returned";
        EXPECT_EQ(r.bad.load(), 0);
    }
    EXPECT_EQ(S(CXP).LiveHandles(), 1u);
}

// Shut-down with callbacks inside exports on the interfaces it closes.
TEST_F(InterfaceConcurrencyTest, FinalizeWhileCallbacksCallIntoTheirInterfaces) {
    Watchdog dog(60s);
    for (int round = 0; round < 10; ++round) {
        // Each Reader is allocated on its own, so the address given to the registration stays
        // valid when the vector grows.
        std::vector<std::unique_ptr<Reader>> readers;
        for (int p : {GEV, CML}) {
            QZFG_INTERFACE_HANDLE h = Open(Index(p));
            ASSERT_NE(h, nullptr);
            readers.push_back(std::make_unique<Reader>());
            readers.back()->h = h;
            ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "FrameTrigger", &Reader::OnEvent, readers.back().get()),
                      QZ_FG_OK);
            ASSERT_EQ(S(p).Latency("GCReadPort", 300), 0);
            for (int i = 0; i < 20; ++i) S(p).InjectEvent(0, 0x25, i);
        }
        // Waits for the GEV reader alone; the CML one may or may not have been called by the time
        // of the shut-down.
        for (int i = 0; i < 500 && readers[0]->calls.load() == 0; ++i) std::this_thread::sleep_for(1ms);
        // Neither interface is closed first: the shut-down has to close both and wait for their
        // callbacks, as a single close does.
        QZ_FG_Finalize();
        for (int p : {GEV, CML}) ASSERT_EQ(S(p).Latency("GCReadPort", 0), 0);
        for (auto& r : readers) {
            const int calls = r->calls.load();
            std::this_thread::sleep_for(2ms);
            EXPECT_EQ(r->calls.load(), calls);
            EXPECT_EQ(r->bad.load(), 0);
        }
        EXPECT_EQ(RegisteredHandleCount(), 0u);
        // The next round opens by list index again, which needs the library started and the list
        // filled.
        ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, nullptr), QZ_FG_OK);
    }
}

// The card's close takes its cameras by snapshot while their own closes run:
// each camera is closed once, whoever gets there first, and nothing waits on
// the other for good.
TEST_F(InterfaceConcurrencyTest, InterfaceCloseRacesTheCloseOfItsDevices) {
    Watchdog dog(120s);
    for (int round = 0; round < 30; ++round) {
        QZFG_INTERFACE_HANDLE h = Open(Index(GEV));
        ASSERT_NE(h, nullptr);
        QZFG_DEVICE_HANDLE dev[2] = {nullptr, nullptr};
        ASSERT_EQ(QZ_FG_OpenDevice(h, 0, &dev[0]), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_OpenDevice(h, 1, &dev[1]), QZ_FG_OK);
        std::atomic<int> bad{0};
        std::thread cameras([&] {
            for (QZFG_DEVICE_HANDLE d : dev) {
                // OK when this thread closes the camera first, an invalid handle when the
                // interface's close has already taken it.
                const uint32_t rc = QZ_FG_CloseDevice(d);
                if (!Allowed(rc, {QZ_FG_OK, QZ_FG_ERR_INVALID_HANDLE})) bad.fetch_add(1);
            }
        });
        // Even rounds wait 0, 200, 400, 100 and 300 microseconds in turn, odd rounds not at all.
        // This moves the interface's close to different points of the camera closes.
        if ((round % 2) == 0) std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 5)));
        EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
        // Joined before bad is read and before dev and bad, which the thread uses by reference, go
        // out of scope.
        cameras.join();
        EXPECT_EQ(bad.load(), 0);
        uint32_t n = 0;
        // Whichever side did the closing, both camera handles must be dead afterwards.
        for (QZFG_DEVICE_HANDLE d : dev) EXPECT_EQ(QZ_FG_GetNumStreams(d, &n), QZ_FG_ERR_INVALID_HANDLE);
        EXPECT_EQ(RegisteredHandleCount(), 0u);
    }
    // 30 rounds with 2 cameras each give 60. Fewer would mean a camera left open, more a camera
    // closed twice.
    EXPECT_EQ(S(GEV).Calls("DevClose"), 60u) << "each camera closed once";
    EXPECT_EQ(S(GEV).Calls("IFClose"), 30u);
    EXPECT_EQ(S(GEV).LiveHandles(), 1u);
}

// Three threads close the same handle at once. One must win, and the others must be told that the
// handle is invalid, whether they come during the winning close or after it.
TEST_F(InterfaceConcurrencyTest, ClosesRaceEachOther) {
    Watchdog dog(60s);
    for (int round = 0; round < 50; ++round) {
        QZFG_INTERFACE_HANDLE h = Open(Index(XOF));
        ASSERT_NE(h, nullptr);
        std::atomic<int> ok{0}, invalid{0}, other{0};
        std::vector<std::thread> closers;
        for (int t = 0; t < 3; ++t) {
            closers.emplace_back([&] {
                const uint32_t rc = QZ_FG_CloseInterface(h);
                (rc == QZ_FG_OK ? ok : rc == QZ_FG_ERR_INVALID_HANDLE ? invalid : other).fetch_add(1);
            });
        }
        for (std::thread& c : closers) c.join();
        EXPECT_EQ(ok.load(), 1);
        EXPECT_EQ(invalid.load(), 2);
        EXPECT_EQ(other.load(), 0);
    }
    // One producer close for each of the 50 rounds: the losing threads never get that far.
    EXPECT_EQ(S(XOF).Calls("IFClose"), 50u);
    EXPECT_EQ(S(XOF).LiveHandles(), 1u);
}

// Opens and closes against the interface-list refresh and producer release:
// no crash, the codes the exports document, and a producer never released
// under an open interface.
TEST_F(InterfaceConcurrencyTest, CloseRacesTheInterfaceListRefresh) {
    Watchdog dog(120s);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread refresher([&] {
        int i = 0;
        while (!stop.load()) {
            bool changed = false;
            // Rounds 3, 7, 11 and so on refresh CML alone; the others refresh all layers, the
            // users' GEV card among them.
            const uint32_t mask = (i % 4 == 3) ? QZFG_TLAYER_CML : QZFG_TLAYER_ALL;
            // The refresh gets no leeway: it must succeed even while interfaces are being opened
            // and closed.
            if (!Allowed(QZ_FG_UpdateInterfaceList(mask, &changed), {QZ_FG_OK})) unexpected.fetch_add(1);
            if (!Allowed(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_GEV),
                         {QZ_FG_OK, QZ_FG_ERR_RESOURCE_IN_USE, QZ_FG_ERR_CALLORDER})) {
                unexpected.fetch_add(1);
            }
            ++i;
        }
    });
    std::vector<std::thread> users;
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                QZFG_INTERFACE_HANDLE h = nullptr;
                // Opened by ID, so the call does not depend on a position in a list that the other
                // thread keeps refreshing.
                const uint32_t rc = QZ_FG_OpenInterfaceByID("GEV_Card0", QZ_FG_ACCESS_CONTROL, &h);
                if (rc == QZ_FG_OK) {
                    QZFG_INT_VALUE v;
                    // Once the open has succeeded, nothing but OK is accepted up to the close,
                    // although the refresher keeps trying to release this card's producer.
                    if (QZ_FG_GetIntValue(h, "DeviceUptime", &v) != QZ_FG_OK) unexpected.fetch_add(1);
                    uint32_t n = 0;
                    if (QZ_FG_UpdateDeviceList(h, nullptr) != QZ_FG_OK) unexpected.fetch_add(1);
                    if (QZ_FG_GetNumDevices(h, &n) != QZ_FG_OK) unexpected.fetch_add(1);
                    if (QZ_FG_CloseInterface(h) != QZ_FG_OK) unexpected.fetch_add(1);
                } else if (!Allowed(rc, {QZ_FG_ERR_NOT_AVAILABLE, QZ_FG_ERR_INVALID_INDEX,
                                         QZ_FG_ERR_INVALID_PARAMETER})) {
                    // The card may be gone from the list between the lookup and the open.
                    unexpected.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& u : users) u.join();
    // Set only after the users are done, so the refresh runs against all of their rounds.
    stop = true;
    refresher.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

}  // namespace
}  // namespace qzif

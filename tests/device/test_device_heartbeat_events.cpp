// The heartbeat and device loss, device events, and the device's threads
// racing application calls (run under ThreadSanitizer in CI, with watchdogs).
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzdev {
namespace {

using namespace std::chrono_literals;
using qztest::LinesWith;

// Polls every 2 ms on the test's own thread, so the predicate must read only atomics or take the
// lock of what it reads. It is tried before the limit is looked at, so a condition already met
// returns at once. The steady clock keeps changes of the system time out of the wait.
template <class Pred>
bool WaitFor(Pred&& pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Records what the loss callback was given. The callback runs on one of the library's threads
// while the test polls, hence the atomics.
struct LostProbe {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> code{0};
    std::atomic<void*> user{nullptr};
    // Not atomic, so it has to be set before the callback is registered.
    QZFG_DEVICE_HANDLE closeFromCallback = nullptr;
    std::atomic<uint32_t> closeResult{0xFFFFFFFFu};
    static void QZ_FG_CALL Cb(uint32_t nCode, void* pUser) {
        auto* p = static_cast<LostProbe*>(pUser);
        p->code = nCode;
        p->user = pUser;
        if (p->closeFromCallback != nullptr) p->closeResult = QZ_FG_CloseDevice(p->closeFromCallback);
        // Counted last: once a test sees 1 here, the code, the user pointer and the result of the
        // close are already stored.
        p->calls.fetch_add(1);
    }
};

class HeartBeatTest : public DeviceTest {
protected:
    // Period 201 ms: a third of a 603 ms heartbeat time-out.
    void OpenCamera(int64_t timeoutMs = 603) {
        // The time-out is written to the simulated camera before the open, because the period is
        // worked out from the description at that point.
        const uint64_t t = S(GEV).FeatureAddress(Cam(0, 0), "GevHeartbeatTimeout");
        ASSERT_NE(t, 0u);
        ASSERT_EQ(S(GEV).SetRegister64(Cam(0, 0), t, static_cast<uint64_t>(timeoutMs), 4), 0);
        m_if = Open(Index(GEV));
        m_dev = OpenDev(m_if, 0);
        ASSERT_NE(m_dev, nullptr);
    }
    // Every heartbeat read fails from now on (count -1), or count of them.
    void FailHeartBeat(int32_t count = -1) {
        // Only the heartbeat's own register fails; other features of the same camera can still be
        // read.
        const uint64_t a = S(GEV).FeatureAddress(Cam(0, 0), "DeviceUptime");
        ASSERT_EQ(S(GEV).PortReadFault(Cam(0, 0), a, -1010, count), 0);
    }
    QZFG_INTERFACE_HANDLE m_if = nullptr;
    QZFG_DEVICE_HANDLE m_dev = nullptr;
};

// Follows one loss from start to end: a single report, the stream and device closed at the
// producer, later calls refused without reaching it, and the application's own closes still
// accepted.
TEST_F(HeartBeatTest, ALostCameraIsReportedOnceItsStreamsStopAndLaterClosesSucceed) {
    Watchdog dog(60);
    OpenCamera();
    QZFG_STREAM_HANDLE hs = nullptr;
    ASSERT_EQ(QZ_FG_OpenStream(m_dev, 0, &hs), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetBufferNum(hs, 4), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(hs), QZ_FG_OK);
    LostProbe probe;
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_dev, &LostProbe::Cb, &probe), QZ_FG_OK);
    FailHeartBeat();
    ASSERT_TRUE(WaitFor([&] { return probe.calls.load() == 1; }));
    EXPECT_EQ(probe.code.load(), QZ_FG_EXCEPTION_DEVICE_LOST);
    EXPECT_EQ(probe.user.load(), &probe);
    // A separate wait, because the report says nothing about whether the producer's device is
    // closed yet.
    ASSERT_TRUE(WaitFor([&] { return S(GEV).Calls("DevClose") == 1; }));
    EXPECT_EQ(S(GEV).Calls("DSClose"), 1u) << "the stream was closed before the device";

    // Nothing reaches the producer through the closed device.
    const uint64_t ports = S(GEV).Calls("GCReadPort") + S(GEV).Calls("GCReadPortStacked");
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &v), QZ_FG_ERR_INVALID_HANDLE);
    uint32_t n = 0, progress = 0;
    EXPECT_EQ(QZ_FG_GetNumStreams(m_dev, &n), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_GetUpgradeProcess(m_dev, &progress), QZ_FG_ERR_INVALID_HANDLE) << "not a finished upgrade";
    // The missing size pointer is found before the handle is looked at: the same call with &got
    // reports the handle instead.
    EXPECT_EQ(QZ_FG_ReadPort(m_dev, &n, 0x1000, 4, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    uint64_t got = 0;
    EXPECT_EQ(QZ_FG_ReadPort(m_dev, &n, 0x1000, 4, &got), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "ExposureEnd", [](QZFG_EVENT_INFO*, void*) {}, nullptr),
              QZ_FG_ERR_INVALID_HANDLE);
    QZFG_STREAM_HANDLE hs2 = nullptr;
    EXPECT_NE(QZ_FG_OpenStream(m_dev, 0, &hs2), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("GCReadPort") + S(GEV).Calls("GCReadPortStacked"), ports);

    // Longer than one period of 201 ms, so a heartbeat still running would have had the time to
    // report again.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe.calls.load(), 1) << "reported exactly once";
    // The application need not know of the loss: its usual order of stop and closes still
    // succeeds. The counters below stay at 1, so these closes do not reach the producer a second
    // time.
    EXPECT_EQ(QZ_FG_StopAcquisition(hs), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseStream(hs), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseDevice(m_dev), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(m_if), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("DevClose"), 1u);
    EXPECT_EQ(S(GEV).Calls("DSClose"), 1u);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    const auto log = LogAfterFinalize();
    // 603 / 3 = 201, logged once for the one device opened.
    EXPECT_EQ(LinesWith(log, "nHeartbeatTimeout[201]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Device HeartBeat Thread Exception exit").size(), 1u);
}

TEST_F(HeartBeatTest, ThreeFailedReadsAreForgivenTheFourthInARowIsNot) {
    Watchdog dog(60);
    OpenCamera();
    LostProbe probe;
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_dev, &LostProbe::Cb, &probe), QZ_FG_OK);
    // The fault is used up after three reads and the next ones succeed, so there are never four
    // failures in a row.
    FailHeartBeat(3);
    std::this_thread::sleep_for(1500ms);  // seven periods
    EXPECT_EQ(probe.calls.load(), 0);
    EXPECT_EQ(S(GEV).Calls("DevClose"), 0u);
    // The device must still work after the failures, not merely have gone unreported.
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &v), QZ_FG_OK);
    // Without a callback the loss is not reported, but the device is closed.
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_dev, nullptr, nullptr), QZ_FG_OK);
    // This time without an end, so the fourth failure in a row does come.
    FailHeartBeat();
    ASSERT_TRUE(WaitFor([&] { return S(GEV).Calls("DevClose") == 1; }));
    // The probe belongs to the removed callback; still 0 shows that the removal took effect.
    EXPECT_EQ(probe.calls.load(), 0);
    // Succeeds although the loss has already closed the device, and the producer's count stays at
    // 1.
    EXPECT_EQ(QZ_FG_CloseDevice(m_dev), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("DevClose"), 1u);
}

TEST_F(HeartBeatTest, TheLossCallbackMayCloseItsDevice) {
    Watchdog dog(60);
    OpenCamera();
    LostProbe probe;
    // Set before the registration, since the callback reads it on another thread.
    probe.closeFromCallback = m_dev;
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_dev, &LostProbe::Cb, &probe), QZ_FG_OK);
    FailHeartBeat();
    // The probe counts only after its close has returned, so the result can be read right after
    // this wait.
    ASSERT_TRUE(WaitFor([&] { return probe.calls.load() == 1; }));
    EXPECT_EQ(probe.closeResult.load(), QZ_FG_OK);
    // The loss and the close from within its callback both want the device closed, yet the
    // producer must see a single call.
    EXPECT_EQ(S(GEV).Calls("DevClose"), 1u);
    // The device was closed in the callback, so only the interface is left to close.
    EXPECT_EQ(QZ_FG_CloseInterface(m_if), QZ_FG_OK);
}

TEST_F(HeartBeatTest, ADevCloseThatFailsDuringTheLossIsRetriedByTheClose) {
    Watchdog dog(60);
    OpenCamera();
    // Makes the first close at the producer fail; the later one is let through.
    S(GEV).Fault("DevClose", 0, -1001);
    FailHeartBeat();
    ASSERT_TRUE(WaitFor([&] { return S(GEV).Calls("DevClose") == 1; }));
    // Leaves the loss handling time to finish after the producer call that was just counted.
    std::this_thread::sleep_for(50ms);
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(m_dev, "Width", &v), QZ_FG_ERR_INVALID_HANDLE) << "still lost";
    EXPECT_EQ(QZ_FG_CloseDevice(m_dev), QZ_FG_OK);
    // One failed call from the loss and one from the application's close. In the other loss tests
    // the first call succeeds, so the count stays at 1.
    EXPECT_EQ(S(GEV).Calls("DevClose"), 2u);
}

// Opens two cameras with different descriptions and reads the resulting periods from the log,
// which is why both checks of it come at the end.
TEST_F(HeartBeatTest, PeriodAndNodeFromTheDescription) {
    Watchdog dog(60);
    // The division drops its remainder: 602 / 3 gives 200, where 603 gives 201.
    OpenCamera(602);
    EXPECT_EQ(QZ_FG_CloseDevice(m_dev), QZ_FG_OK);
    // Without "DeviceUptime" the frame rate is read; without the time-out the
    // period is a second.
    ASSERT_EQ(S(GEV).XmlFlags(Cam(0, 1), SIM_XMLF_NO_DEVICE_UPTIME | SIM_XMLF_NO_HEARTBEAT), 0);
    const uint64_t rate = S(GEV).FeatureAddress(Cam(0, 1), "ResultingFrameRate");
    // An address of 0 would mean that the fallback feature is missing too, and counting its reads
    // would prove nothing.
    ASSERT_NE(rate, 0u);
    QZFG_DEVICE_HANDLE h = OpenDev(m_if, 1);
    // Taken after the open, so reads made while opening do not count as heartbeats.
    const uint64_t reads = S(GEV).RegisterReads(Cam(0, 1), rate);
    // The limit of 3000 ms leaves room for several periods of one second.
    ASSERT_TRUE(WaitFor([&] { return S(GEV).RegisterReads(Cam(0, 1), rate) > reads; }, 3000ms));
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "nHeartbeatTimeout[200]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "nHeartbeatTimeout[1000]").size(), 1u);
}

// ---- device events ----

struct EventProbe {
    // Guards seen, which the callback fills on one of the library's threads while the test reads
    // it.
    std::mutex mu;
    std::vector<QZFG_EVENT_INFO> seen;
    // While true, the callback waits before it takes the lock, so a test can block delivery and
    // still call Count.
    std::atomic<bool> hold{false};
    std::atomic<int> calls{0};
    static void QZ_FG_CALL Cb(QZFG_EVENT_INFO* p, void* pUser) {
        auto* self = static_cast<EventProbe*>(pUser);
        while (self->hold.load()) std::this_thread::sleep_for(1ms);
        {
            std::lock_guard<std::mutex> l(self->mu);
            // Copied, because the test looks at the event after the callback has returned.
            self->seen.push_back(*p);
        }
        self->calls.fetch_add(1);
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(mu);
        return seen.size();
    }
};

// Builds a record of 96 bytes as the device sends it: the ID at offset 0, four 32-bit words at 4,
// 8, 12 and 16, a 64-bit value at 20 and a 32-bit one at 28, with zeros after that. The values are
// copied with memcpy since offset 20 is not aligned for 64 bits.
std::vector<uint8_t> RawEvent(uint16_t id, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint64_t p3,
                              uint32_t p4) {
    std::vector<uint8_t> r(96, 0);
    std::memcpy(&r[0], &id, 2);
    // Filled with a pattern rather than zeros: a reader that took the ID as 32 bits would get
    // 0xBEEF9001 on a little-endian machine and match no event.
    r[2] = 0xEF;  // bytes 2-3 carry nothing
    r[3] = 0xBE;
    std::memcpy(&r[4], &w1, 4);
    std::memcpy(&r[8], &w2, 4);
    std::memcpy(&r[12], &w3, 4);
    std::memcpy(&r[16], &w4, 4);
    std::memcpy(&r[20], &p3, 8);
    std::memcpy(&r[28], &p4, 4);
    return r;
}

class DeviceEventTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_if = Open(Index(GEV));
        m_dev = OpenDev(m_if, 0);
        ASSERT_NE(m_dev, nullptr);
    }
    // A refused injection fails the test here, so a later wait is not left to time out for an
    // event that was never queued.
    void Inject(const std::vector<uint8_t>& r) { ASSERT_EQ(X(GEV).InjectEvent(0, 0, r.data(), r.size()), 0); }
    QZFG_INTERFACE_HANDLE m_if = nullptr;
    QZFG_DEVICE_HANDLE m_dev = nullptr;
};

// Three events go in and two come out, since "FrameStart" has no callback. The first word of each
// pair is the upper half: 1 and 2 become 0x0000000100000002.
TEST_F(DeviceEventTest, AnEventReachesItsCallbackWithItsWordsAssembled) {
    Watchdog dog(30);
    EventProbe probe;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "ExposureEnd", &EventProbe::Cb, &probe), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "Overflow16", &EventProbe::Cb, &probe), QZ_FG_OK);
    Inject(RawEvent(0x9001, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x0102030405060708ULL, 0xA1B2C3D4));
    Inject(RawEvent(0x9003, 1, 2, 3, 4, 5, 6));  // 0x19003 cut to its low 16 bits
    Inject(RawEvent(0x9002, 1, 2, 3, 4, 5, 6));  // FrameStart: nobody listens
    ASSERT_TRUE(WaitFor([&] { return probe.Count() == 2; }));
    // Two events are there already; the pause gives a wrongly delivered third one time to show.
    std::this_thread::sleep_for(100ms);
    // Held to the end of the test, because the reference taken below points into the vector and
    // another event could move its contents.
    std::lock_guard<std::mutex> l(probe.mu);
    ASSERT_EQ(probe.seen.size(), 2u);
    const QZFG_EVENT_INFO& a = probe.seen[0];
    EXPECT_STREQ(a.chEventName, "ExposureEnd");
    EXPECT_EQ(a.nEventID, 0x9001u);
    EXPECT_EQ(a.nEventParam1, 0x1111111122222222ULL);
    EXPECT_EQ(a.nEventParam2, 0x3333333344444444ULL);
    EXPECT_EQ(a.nEventParam3, 0x0102030405060708ULL);
    EXPECT_EQ(a.nEventParam4, 0xA1B2C3D4u);
    EXPECT_STREQ(probe.seen[1].chEventName, "Overflow16");
    EXPECT_EQ(probe.seen[1].nEventID, 0x9003u);
    EXPECT_EQ(probe.seen[1].nEventParam1, 0x0000000100000002ULL);
}

TEST_F(DeviceEventTest, EventsQueuedWhileACallbackRunsFollowInOrder) {
    Watchdog dog(30);
    EventProbe probe;
    // Set before the registration, so that the first event is already held.
    probe.hold = true;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", &EventProbe::Cb, &probe), QZ_FG_OK);
    // The last parameter numbers the events from 0 to 5, and the check below reads the order from
    // it.
    for (uint32_t i = 0; i < 6; ++i) Inject(RawEvent(0x9002, 0, 0, 0, 0, 0, i));
    // Time for all six to arrive behind the first, whose callback is still waiting.
    std::this_thread::sleep_for(200ms);
    probe.hold = false;
    ASSERT_TRUE(WaitFor([&] { return probe.Count() == 6; }));
    std::lock_guard<std::mutex> l(probe.mu);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(probe.seen[i].nEventParam4, i);
}

// Goes through the life of the registrations: refusals, two names sharing one producer event,
// removal one at a time, and a failed start. The producer's call counters show when the event is
// really taken and given back.
TEST_F(DeviceEventTest, RegistrationsRemovalsAndRefusals) {
    Watchdog dog(30);
    EventProbe probe;
    // A missing name, an unknown one and one in the wrong case are refused alike, so names are
    // compared with regard to case.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_dev, nullptr, &EventProbe::Cb, &probe), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "NoSuchEvent", &EventProbe::Cb, &probe),
              QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "exposureend", &EventProbe::Cb, &probe),
              QZ_FG_ERR_INVALID_PARAMETER);
    // Taken after the refusals, so the counts below start from the first accepted registration.
    const uint64_t registered = S(GEV).Calls("GCRegisterEvent");  // the card's own included
    const uint64_t unregistered = S(GEV).Calls("GCUnregisterEvent");
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "ExposureEnd", &EventProbe::Cb, &probe), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", &EventProbe::Cb, &probe), QZ_FG_OK);
    // Two callbacks, one producer event: the second name joins the registration of the first.
    EXPECT_EQ(S(GEV).Calls("GCRegisterEvent"), registered + 1);
    // Removing one keeps the other delivered.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "ExposureEnd", nullptr, nullptr), QZ_FG_OK);
    Inject(RawEvent(0x9001, 0, 0, 0, 0, 0, 1));
    Inject(RawEvent(0x9002, 0, 0, 0, 0, 0, 2));
    // Only the event with ID 0x9002 still has a callback; the pause after this would let the
    // removed one show up.
    ASSERT_TRUE(WaitFor([&] { return probe.Count() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.Count(), 1u);
    // Unchanged, since "FrameStart" still needs the producer's event.
    EXPECT_EQ(S(GEV).Calls("GCUnregisterEvent"), unregistered);
    // Removing the last stops the threads and gives the event back.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", nullptr, nullptr), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("GCUnregisterEvent"), unregistered + 1);
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", &EventProbe::Cb, &probe), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("GCRegisterEvent"), registered + 2);
    // A failed start keeps the entry, and the next registration tries again.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", nullptr, nullptr), QZ_FG_OK);
    S(GEV).Fault("GCRegisterEvent", 0, -1001);
    // The producer's -1001 reaches the application as the general error code. The same call right
    // after it succeeds, so the failure leaves nothing that blocks a new start.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", &EventProbe::Cb, &probe), QZ_FG_ERR_ERROR);
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "FrameStart", &EventProbe::Cb, &probe), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseDevice(m_dev), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(m_if), QZ_FG_OK);
    EXPECT_EQ(S(GEV).LiveHandles(), 1u);
}

TEST_F(DeviceEventTest, ACameraWithoutEventSelectorRefusesRegistrations) {
    // The fixture opened camera 0, which is not needed here; camera 1 gets its changed description
    // before it is opened.
    ASSERT_EQ(QZ_FG_CloseDevice(m_dev), QZ_FG_OK);
    ASSERT_EQ(S(GEV).XmlFlags(Cam(0, 1), SIM_XMLF_NO_EVENT_SELECTOR), 0);
    QZFG_DEVICE_HANDLE h = OpenDev(m_if, 1);
    // The null user pointer is never used: the registration is refused, so the callback does not
    // run.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(h, "ExposureEnd", &EventProbe::Cb, nullptr), QZ_FG_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
}

// Calls back into the library from the event callback, first to close its device and then to
// remove itself. The removal can only work because the close before it was refused.
struct SelfRemover {
    QZFG_DEVICE_HANDLE dev = nullptr;
    std::atomic<int> calls{0};
    // Both start at 1, which is neither of the results the test expects.
    std::atomic<uint32_t> removeResult{1}, closeResult{1};
    static void QZ_FG_CALL Cb(QZFG_EVENT_INFO*, void* pUser) {
        auto* self = static_cast<SelfRemover*>(pUser);
        self->closeResult = QZ_FG_CloseDevice(self->dev);
        self->removeResult = QZ_FG_RegisterEventCallBack(self->dev, "ExposureEnd", nullptr, nullptr);
        // Counted last, so both results are stored by the time the test sees the call.
        self->calls.fetch_add(1);
    }
};

TEST_F(DeviceEventTest, ACallbackRemovesItselfButCannotCloseItsDevice) {
    Watchdog dog(30);
    SelfRemover r;
    r.dev = m_dev;
    const uint64_t unregistered = S(GEV).Calls("GCUnregisterEvent");
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "ExposureEnd", &SelfRemover::Cb, &r), QZ_FG_OK);
    Inject(RawEvent(0x9001, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return r.calls.load() == 1; }));
    // The event callback is refused here, unlike the loss callback, which may close its device.
    EXPECT_EQ(r.closeResult.load(), QZ_FG_ERR_CALLORDER);
    EXPECT_EQ(r.removeResult.load(), QZ_FG_OK);
    // Removing the last callback gives the producer's event back even when it is done from within
    // that callback.
    EXPECT_EQ(S(GEV).Calls("GCUnregisterEvent"), unregistered + 1);
    const auto again = RawEvent(0x9001, 0, 0, 0, 0, 0, 0);
    // With the event given back, the simulator has nowhere to deliver and must report so.
    EXPECT_NE(X(GEV).InjectEvent(0, 0, again.data(), again.size()), 0) << "nobody has the event any more";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(r.calls.load(), 1);
    // Registered again from outside, the threads start anew.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_dev, "ExposureEnd", &EventProbe::Cb, nullptr), QZ_FG_OK);
}

}  // namespace
}  // namespace qzdev

// The device's closes, heartbeat and event threads racing application calls.
// Run under ThreadSanitizer in CI; each test has a watchdog.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzdev {
namespace {

using namespace std::chrono_literals;

class DeviceConcurrencyTest : public DeviceTest {
protected:
    // Has to run before the device is opened, as both callers do. 603 ms is the time-out, and the
    // heartbeat runs at a third of it, every 201 ms.
    void ShortHeartBeat(uint32_t dev) {
        const uint64_t t = S(GEV).FeatureAddress(Cam(0, dev), "GevHeartbeatTimeout");
        ASSERT_EQ(S(GEV).SetRegister64(Cam(0, dev), t, 603, 4), 0);
    }
    // The fault sits on the address of "DeviceUptime" alone and has no end, so it lasts until
    // ClearFaults.
    void FailHeartBeat(uint32_t dev) {
        const uint64_t a = S(GEV).FeatureAddress(Cam(0, dev), "DeviceUptime");
        ASSERT_EQ(S(GEV).PortReadFault(Cam(0, dev), a, -1010, -1), 0);
    }
};

// One thread closes two devices in turn while another closes the interface they belong to, so a
// device can be closed by its own call or along with its interface.
TEST_F(DeviceConcurrencyTest, DeviceClosesRaceTheirInterfaceClose) {
    Watchdog dog(120);
    for (int i = 0; i < 30; ++i) {
        QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
        QZFG_DEVICE_HANDLE a = OpenDev(hIf, 0), b = OpenDev(hIf, 1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // A callback on each, so that the closes have event threads to stop.
        auto cb = [](QZFG_EVENT_INFO*, void*) {};
        ASSERT_EQ(QZ_FG_RegisterEventCallBack(a, "ExposureEnd", cb, nullptr), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_RegisterEventCallBack(b, "FrameStart", cb, nullptr), QZ_FG_OK);
        // They start at 1, which none of the checks below accepts.
        std::atomic<uint32_t> ra{1}, rb{1}, ri{1};
        std::thread t1([&] {
            ra = QZ_FG_CloseDevice(a);
            rb = QZ_FG_CloseDevice(b);
        });
        std::thread t2([&] {
            // Even rounds start both threads together; odd ones delay the interface close by up to
            // 1200 microseconds. Round 3 waits 600, round 13 waits 1200, and round 7 gets 0.
            if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
            ri = QZ_FG_CloseInterface(hIf);
        });
        t1.join();
        t2.join();
        EXPECT_EQ(ri.load(), QZ_FG_OK);
        // A device close that comes after the interface close finds its handle gone, so two
        // results are right here. The interface has just one closer and must succeed.
        for (uint32_t r : {ra.load(), rb.load()}) {
            EXPECT_TRUE(r == QZ_FG_OK || r == QZ_FG_ERR_INVALID_HANDLE) << std::hex << r;
        }
        // Checked in each round, so that a leak is pinned to the round that made it.
        ASSERT_EQ(RegisteredHandleCount(), 0u) << "iteration " << i;
        ASSERT_EQ(S(GEV).LiveHandles(), 1u);
    }
}

TEST_F(DeviceConcurrencyTest, HeartBeatLossRacesTheApplicationsClose) {
    Watchdog dog(120);
    // Declared outside the loop because a report may still be running after its round has ended.
    std::atomic<int> reports{0};
    auto cb = [](uint32_t, void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ShortHeartBeat(0);
        // The call counter runs on through the rounds, so each round compares with its own
        // starting value.
        const uint64_t closes = S(GEV).Calls("DevClose");
        QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
        QZFG_DEVICE_HANDLE h = OpenDev(hIf, 0);
        QZFG_STREAM_HANDLE hs = nullptr;
        ASSERT_EQ(QZ_FG_OpenStream(h, 0, &hs), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetBufferNum(hs, 3), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_StartAcquisition(hs), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(h, cb, &reports), QZ_FG_OK);
        FailHeartBeat(0);
        // The loss is declared about 600 ms after the first failure and ends
        // some 200 ms later: the close lands before, during and after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 * i));
        // The waits go from 0 to 750 ms in steps of 150. The close succeeds in each round, as a
        // device already lost can still be closed by the application, and the producer's close
        // must not be repeated then.
        EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
        EXPECT_EQ(S(GEV).Calls("DevClose"), closes + 1) << "the GenTL device is closed once";
        // The device close may have taken the stream with it, so an unknown handle is as good as
        // success.
        const uint32_t rs = QZ_FG_CloseStream(hs);
        EXPECT_TRUE(rs == QZ_FG_OK || rs == QZ_FG_ERR_INVALID_HANDLE) << std::hex << rs;
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
        // The fault has no end of its own; left in place, it would hit the next round's heartbeat
        // from the start.
        S(GEV).ClearFaults();
    }
    QZ_FG_Finalize();  // waits for any report still in its callback
    // At most one report for each of the six rounds; rounds closed before the loss give none.
    EXPECT_LE(reports.load(), 6);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

TEST_F(DeviceConcurrencyTest, FeatureCallsRaceTheHeartBeatOnOneNodeMap) {
    Watchdog dog(60);
    ShortHeartBeat(0);
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE h = OpenDev(hIf, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                QZFG_INT_VALUE v;
                QZFG_FLOAT_VALUE f;
                uint32_t r = QZ_FG_OK;
                // One thread reads the node the heartbeat reads as well, one writes a feature and
                // one reads another. Each also invalidates the nodes, so the heartbeat meets
                // reads, writes and invalidation.
                switch (t) {
                    case 0: r = QZ_FG_GetIntValue(h, "DeviceUptime", &v); break;
                    case 1: r = QZ_FG_SetFloatValue(h, "ExposureTime", 2000.0f); break;
                    default: r = QZ_FG_GetFloatValue(h, "ResultingFrameRate", &f); break;
                }
                if (r != QZ_FG_OK) failures.fetch_add(1);
                (void)QZ_FG_InvalidateNodes(h);
            }
        });
    }
    std::this_thread::sleep_for(700ms);  // three heartbeat periods
    stop = true;
    // Joined before the device is closed; a call after the close would fail and be counted.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
}

struct Counting {
    std::atomic<int> calls{0};
    // A plain field, so it has to be set before the callback is registered.
    QZFG_DEVICE_HANDLE dev = nullptr;
    static void QZ_FG_CALL Cb(QZFG_EVENT_INFO*, void* p) {
        auto* self = static_cast<Counting*>(p);
        // A callback may call exports on its own device while it closes.
        QZFG_INT_VALUE v;
        (void)QZ_FG_GetIntValue(self->dev, "Width", &v);
        // Counted last, so the number stands for callbacks whose call on the device has returned.
        self->calls.fetch_add(1);
    }
};

TEST_F(DeviceConcurrencyTest, EventsKeepComingWhileTheDeviceCloses) {
    Watchdog dog(60);
    for (int i = 0; i < 10; ++i) {
        QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
        QZFG_DEVICE_HANDLE h = OpenDev(hIf, 0);
        // Lives for one round only, so no callback may still use it once the device close has
        // returned.
        Counting c;
        c.dev = h;
        ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "ExposureEnd", &Counting::Cb, &c), QZ_FG_OK);
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            // The bytes 0x01, 0x90 are the event ID 0x9001 in little-endian order, that of
            // "ExposureEnd"; the rest of the record is zero.
            uint8_t rec[96] = {0x01, 0x90};
            while (!stop.load()) {
                (void)X(GEV).InjectEvent(0, 0, rec, sizeof rec);
                std::this_thread::sleep_for(100us);
            }
        });
        // From 5 ms in the first round to 32 ms in the last, so the close falls at different
        // points in the stream of events.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 3 * i));
        EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
        // The feeder goes on injecting during the 20 ms that follow and is stopped only after the
        // check, so a callback that is still alive would be seen.
        const int after = c.calls.load();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(c.calls.load(), after) << "no callback after the close returned";
        stop = true;
        feeder.join();
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    }
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

}  // namespace
}  // namespace qzdev

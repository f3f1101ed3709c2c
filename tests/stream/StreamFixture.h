// Fixtures of the stream and buffer tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Watchdog.h"
#include "StreamSim.h"

namespace qzstream {

// Each test: the producer reset and opened, a registered stand-in device.
class StreamTest : public ::testing::Test {
protected:
    LoadedProducer* p = nullptr;
    SimControls* sim = nullptr;
    TestDevice* dev = nullptr;
    QZFG_DEVICE_HANDLE hDev = nullptr;

    virtual std::string ProducerFile() const { return "QzFGProducerGEV.cti"; }

    void SetUp() override {
        p = &Producer(ProducerFile());
        ASSERT_TRUE(p->ok);
        sim = &p->sim;
        ASSERT_EQ(sim->SimReset(), 0);
        ASSERT_EQ(sim->SimSetTopology(1, 2, 2), 0);  // two streams per camera
        ASSERT_EQ(p->cti.stFunc.QZ_GCInitLib(), 0);
        sim->SimSetGenerator(kStream0, SIM_GEN_STEP, 0);
        dev = new TestDevice;
        ASSERT_EQ(dev->Open(*p), 0);
        ASSERT_TRUE(EnsureFactory<CFGDevice>());
        RegisterHandleLock(dev);
        hDev = static_cast<IQZFGPort*>(dev);
    }
    void TearDown() override {
        if (dev != nullptr) {
            dev->CloseStreams();
            UnregisterHandleLock(dev);
            delete dev;
        }
        QZ_FG_Finalize();  // whatever is left (streams that outlive their device, buffers)
        sim->SimReset();
    }

    QZFG_STREAM_HANDLE OpenStream(uint32_t nIndex = 0) {
        QZFG_STREAM_HANDLE h = nullptr;
        EXPECT_EQ(QZ_FG_OpenStream(hDev, nIndex, &h), QZ_FG_OK);
        return h;
    }
    uint32_t Trigger(uint32_t n) { return static_cast<uint32_t>(sim->SimTriggerFrames(kStream0, n)); }
};

using qztest::Watchdog;

// Waits until the condition holds or the time is up.
template <class F>
bool WaitFor(F&& cond, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qzstream

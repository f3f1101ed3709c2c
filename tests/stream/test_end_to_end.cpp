// Streams of real devices, as an application drives them: start-up, the
// interface and device exports, then the stream and buffer exports against
// the simulated GigE Vision producer.
#include <cstring>
#include <mutex>
#include <vector>

#include "DeviceTestSupport.h"

namespace {

using namespace qzdev;

constexpr int kGev = 0;
// Names stream 0 only, so Generator and Stats do not act on a second stream that a test opens.
constexpr uint32_t kStream = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0);
constexpr uint32_t kCam = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);

// Collects what the callback sees. The mutex guards the two vectors, while count and sum are
// atomic so that the test can watch progress without the lock.
struct Frames {
    std::mutex mu;
    std::vector<QZFG_BUFFER_INFO> recs;
    // The ID has to be copied out during the callback: the copied record only points at the
    // buffer, which is refilled with later frames.
    std::vector<uint64_t> headerIds;
    std::atomic<uint32_t> count{0};
    std::atomic<uint64_t> sum{0};

    static void QZ_FG_CALL Callback(QZFG_BUFFER_INFO* r, void* pUser) {
        auto* f = static_cast<Frames*>(pUser);
        uint64_t id = 0;
        // A frame shorter than 8 bytes gives ID 0 instead of a read past its data.
        if (r->nFilledSize >= 8) std::memcpy(&id, r->pBuffer, 8);
        // Touch the whole frame: a buffer freed under the callback shows under ASan.
        uint64_t s = 0;
        const auto* p = static_cast<const uint8_t*>(r->pBuffer);
        for (uint32_t i = 0; i < r->nFilledSize; i += 97) s += p[i];
        f->sum += s;
        {
            std::lock_guard<std::mutex> l(f->mu);
            if (f->recs.size() < 20000) {
                f->recs.push_back(*r);
                f->headerIds.push_back(id);
            }
        }
        // Counts frames beyond the 20000 that are stored too. It is raised after the push, so once
        // Wait has seen n frames, the first n records, up to that cap, are in place.
        f->count++;
    }
    // Polls about once a millisecond. Each sleep may last longer, so ms is a lower bound on the
    // time-out, and the count is read afresh for the result.
    bool Wait(uint32_t n, int ms = 20000) {
        for (int i = 0; i < ms && count.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return count.load() >= n;
    }
};

class StreamEndToEnd : public DeviceTest {
protected:
    QZFG_INTERFACE_HANDLE hIf = nullptr;
    QZFG_DEVICE_HANDLE hDev = nullptr;

    // Looks up one of the simulator's exports by name. Nothing checks F against the real
    // signature, so the two must be kept in step by hand.
    template <class F>
    F Fn(const char* name) const {
        return S(kGev).Ref().Fn<F>(name);
    }
    int32_t Generator(uint32_t mode) const {
        return Fn<int32_t (*)(uint32_t, uint32_t, double)>("SimSetGenerator")(kStream, mode, 0);
    }
    SimStreamStats Stats() const {
        // Zeroed first, because the result of the call is not looked at.
        SimStreamStats st{};
        Fn<int32_t (*)(uint32_t, SimStreamStats*)>("SimGetStreamStats")(kStream, &st);
        return st;
    }
    // Reads the 4-byte register in the simulated camera itself, so a test sees what reached the
    // device and not what the library believes.
    uint64_t CamReg(const char* feature) const {
        const uint64_t a = S(kGev).FeatureAddress(kCam, feature);
        return Fn<uint64_t (*)(uint32_t, uint64_t, uint32_t)>("SimGetRegister64")(kCam, a, 4);
    }
    void Configure() override {
        // Has to provide what the tests open: device 0 on the interface, with streams 0 and 1.
        ASSERT_EQ(S(kGev).Topology(1, 1, 2), 0);
        // A short heartbeat: 600 ms time-out, read every 200 ms.
        const uint64_t a = S(kGev).FeatureAddress(kCam, "GevHeartbeatTimeout");
        ASSERT_EQ(Fn<int32_t (*)(uint32_t, uint64_t, uint64_t, uint32_t)>("SimSetRegister64")(kCam, a, 600, 4), 0);
        Fn<int32_t (*)(int)>("SimSetCallLogEnabled")(0);
    }
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(QZ_FG_OpenInterface(Index(kGev), &hIf), QZ_FG_OK);
        hDev = OpenDev(hIf, 0);
        ASSERT_NE(hDev, nullptr);
    }
    QZFG_STREAM_HANDLE Open(uint32_t nIndex = 0) {
        QZFG_STREAM_HANDLE h = nullptr;
        // EXPECT, because ASSERT cannot be used in a function that returns a value; the caller
        // gets whatever handle the export left.
        EXPECT_EQ(QZ_FG_OpenStream(hDev, nIndex, &h), QZ_FG_OK);
        return h;
    }
};

// Loss is checked from two sides: the producer must report no underrun, and the frame IDs must run
// from 1 without a gap.
TEST_F(StreamEndToEnd, TenThousandFramesByCallbackNoneLost) {
    Watchdog wd(120);
    ASSERT_EQ(Generator(SIM_GEN_FAST), 0);
    QZFG_STREAM_HANDLE h = Open();
    Frames f;
    // The same figure as the cap in the callback, so storing a record never reallocates.
    f.recs.reserve(20000);
    f.headerIds.reserve(20000);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 8), QZ_FG_OK);
    // Registered before the start so that frame 1 already reaches it; the check of the IDs relies
    // on that.
    ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Frames::Callback, &f), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(CamReg("TLParamsLocked"), 1u) << "the device is locked while it streams";
    // The 100 seconds stay under the watchdog's 120, so a slow run fails here with a normal
    // message.
    ASSERT_TRUE(f.Wait(10000, 100000));
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(CamReg("TLParamsLocked"), 0u);
    EXPECT_EQ(Stats().underruns, 0u);
    QZFG_INT_VALUE w{}, hh{};
    ASSERT_EQ(QZ_FG_GetIntValue(hDev, "Width", &w), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_GetIntValue(hDev, "Height", &hh), QZ_FG_OK);
    std::lock_guard<std::mutex> l(f.mu);
    for (uint32_t i = 0; i < 10000; ++i) {
        const QZFG_BUFFER_INFO& r = f.recs[i];
        // Record 0 must hold ID 1, record 1 ID 2 and so on; a single lost or repeated frame throws
        // off the rest.
        ASSERT_EQ(r.nFrameID, i + 1u) << i;
        ASSERT_EQ(f.headerIds[i], r.nFrameID);
        ASSERT_EQ(r.nWidth, static_cast<uint32_t>(w.nValue));
        ASSERT_EQ(r.nHeight, static_cast<uint32_t>(hh.nValue));
        ASSERT_EQ(r.nFilledSize, static_cast<uint32_t>(w.nValue * hh.nValue));
        ASSERT_EQ(r.enPixelType, 0x01080001u);
        if (i > 0) {
            // Equal time stamps are allowed, since two fast frames may share a clock tick.
            ASSERT_GE(r.nDevTimeStamp, f.recs[i - 1].nDevTimeStamp);
        }
    }
}

// Takes stream 0 through both ways of supplying buffers: first the library's own with
// GetFrameBuffer, then, after reopening it, the caller's memory with GetImageBuffer.
TEST_F(StreamEndToEnd, PollingAndAnnouncedBuffersThroughTheDevice) {
    ASSERT_EQ(Generator(SIM_GEN_STEP), 0);
    auto trigger = Fn<int32_t (*)(uint32_t, uint32_t)>("SimTriggerFrames");
    QZFG_STREAM_HANDLE own = Open(0);
    ASSERT_EQ(QZ_FG_SetBufferNum(own, 2), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(own), QZ_FG_OK);
    ASSERT_EQ(trigger(kStream, 1), 1);
    QZFG_BUFFER_INFO r;
    ASSERT_EQ(QZ_FG_GetFrameBuffer(own, &r, 1000), QZ_FG_OK);
    EXPECT_EQ(r.nFrameID, 1u);
    ASSERT_EQ(QZ_FG_ReleaseFrameBuffer(own, &r), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_CloseStream(own), QZ_FG_OK) << "stops first";

    QZFG_STREAM_HANDLE h = Open(0);
    uint32_t size = 0;
    ASSERT_EQ(QZ_FG_GetPayloadSize(h, &size), QZ_FG_OK);
    std::vector<uint8_t> mem(size);
    QZFG_BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), size, nullptr, &b), QZ_FG_OK);
    // The only buffer of this stream, so it must be queued before the trigger or there is nothing
    // to fill.
    ASSERT_EQ(QZ_FG_QueueBuffer(b), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(trigger(kStream, 1), 1);
    QZFG_BUFFER_HANDLE got = nullptr;
    ASSERT_EQ(QZ_FG_GetImageBuffer(h, &got, 1000), QZ_FG_OK);
    EXPECT_EQ(got, b);
    ASSERT_EQ(QZ_FG_GetBufferInfo(got, &r), QZ_FG_OK);
    // The image may start later than mem because of alignment, so the test checks that it lies
    // within the memory and not that it starts there.
    EXPECT_GE(static_cast<uint8_t*>(r.pBuffer), mem.data());
    EXPECT_LE(static_cast<uint8_t*>(r.pBuffer) + r.nFilledSize, mem.data() + mem.size());
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK) << "the device closes its streams";
    EXPECT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_ERR_INVALID_HANDLE);
    // The two handles fail differently: the stream handle is no longer valid, whereas the buffer
    // handle is still recognised but has no stream to queue to.
    EXPECT_EQ(QZ_FG_QueueBuffer(b), QZ_FG_ERR_NOT_INITIALIZED) << "its stream is gone";
    hDev = nullptr;
}

TEST_F(StreamEndToEnd, DeviceCloseDuringStreaming) {
    Watchdog wd(60);
    ASSERT_EQ(Generator(SIM_GEN_FAST), 0);
    for (int round = 0; round < 5; ++round) {
        // The first round uses the device from SetUp; later rounds reopen it after the close.
        if (hDev == nullptr) hDev = OpenDev(hIf, 0);
        QZFG_STREAM_HANDLE a = Open(0);
        QZFG_STREAM_HANDLE b = Open(1);
        // Destroyed at the end of each round, so CloseDevice must not return while a callback can
        // still write to them.
        Frames fa, fb;
        for (auto [h, f] : {std::pair{a, &fa}, std::pair{b, &fb}}) {
            ASSERT_EQ(QZ_FG_SetBufferNum(h, 4), QZ_FG_OK);
            ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Frames::Callback, f), QZ_FG_OK);
            ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
        }
        // Waits on stream 0 alone, because the fast generator was set for that stream only.
        ASSERT_TRUE(fa.Wait(20));
        EXPECT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK);
        hDev = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(QZ_FG_GetPayloadSize(a, &n), QZ_FG_ERR_INVALID_HANDLE);
        EXPECT_EQ(QZ_FG_GetPayloadSize(b, &n), QZ_FG_ERR_INVALID_HANDLE);
    }
}

TEST_F(StreamEndToEnd, HeartbeatLossDuringStreaming) {
    Watchdog wd(60);
    ASSERT_EQ(Generator(SIM_GEN_FAST), 0);
    QZFG_STREAM_HANDLE h = Open(0);
    Frames f;
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 4), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Frames::Callback, &f), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_TRUE(f.Wait(50));
    // The camera stops answering: the heartbeat loses the device and closes its streams.
    ASSERT_EQ(S(kGev).PortReadFault(kCam, UINT64_MAX, GC_ERR_IO, -1), 0);
    // Allows about 10 seconds for the loss to be noticed, far more than the 600 ms heartbeat
    // time-out.
    for (int i = 0; i < 10000 && Stats().open != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Stats().open, 0u);
    const uint32_t after = f.count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The one extra frame allows for a callback that was already running when the count was read.
    EXPECT_LE(f.count.load(), after + 1) << "no frames after the loss";
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK) << "a lost device's stream stops quietly";
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK);
    hDev = nullptr;
}

TEST_F(StreamEndToEnd, StreamWhoseCloseFailedOutlivesItsDevice) {
    QZFG_STREAM_HANDLE h = Open(1);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    // Armed once the stream is running, so that the failure hits the close that CloseDevice makes
    // for it.
    ASSERT_EQ(S(kGev).Fault("DSClose", 0, GC_ERR_IO, 1), 0);
    (void)QZ_FG_CloseDevice(hDev);
    hDev = nullptr;
    // The stream no longer reaches the deleted device (ASan would see it).
    EXPECT_NE(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    (void)QZ_FG_CloseStream(h);
}

}  // namespace

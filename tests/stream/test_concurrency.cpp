// Streams under threads (run under ThreadSanitizer in CI): closes and stops
// racing a running callback, callbacks acting on their own stream, device
// close and device loss during streaming, revoke racing queue, and a release
// beside a waiting poll. Every test has a watchdog.
#include <mutex>
#include <vector>

#include "StreamFixture.h"

namespace {

using namespace qzstream;

// A callback that reads the whole frame it is shown (ASan catches a freed
// buffer) and can be told what to do on its own stream.
struct Reader {
    std::atomic<uint32_t> frames{0};
    std::atomic<uint64_t> sum{0};
    std::atomic<int> action{0};  // 0 read, 1 stop, 2 close, 3 stop + unregister, 4 chunk reads
    std::atomic<uint32_t> result{0xFFFFFFFFu};
    std::atomic<bool> readAfter{false};
    QZFG_STREAM_HANDLE h = nullptr;

    static void QZ_FG_CALL Callback(QZFG_BUFFER_INFO* r, void* pUser) {
        auto* self = static_cast<Reader*>(pUser);
        const int act = self->action.exchange(0);
        uint32_t rc = 0;
        if (act == 1) rc = QZ_FG_StopAcquisition(self->h);
        if (act == 2) rc = QZ_FG_CloseStream(self->h);
        if (act == 3) {
            rc = QZ_FG_StopAcquisition(self->h);
            if (rc == QZ_FG_OK) rc = QZ_FG_RegisterFrameCallBack(self->h, nullptr, nullptr);
        }
        if (act == 4) {
            QZFG_CHUNK_DATA_INFO c;
            for (int i = 0; i < 20; ++i) (void)QZ_FG_GetBufferChunkData(self->h, r, 0, &c);
        }
        if (act != 0) self->result = rc;
        // After any of those the record's buffer is still the callback's.
        uint64_t s = 0;
        const auto* p = static_cast<const uint8_t*>(r->pBuffer);
        for (uint32_t i = 0; i < r->nFilledSize; i += 61) s += p[i];
        self->sum += s;
        self->frames++;
        // Last: once the test sees it, it ends and frees this reader.
        if (act == 2) self->readAfter = true;
    }
};

class StreamRaceTest : public StreamTest {
protected:
    QZFG_STREAM_HANDLE h = nullptr;
    Reader reader;

    void StartStreaming(uint32_t buffers = 4) {
        ASSERT_EQ(sim->SimSetGenerator(kStream0, SIM_GEN_FAST, 0), 0);
        sim->SimSetCallLogEnabled(0);
        h = OpenStream();
        reader.h = h;
        ASSERT_EQ(QZ_FG_SetBufferNum(h, buffers), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Reader::Callback, &reader), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
        ASSERT_TRUE(WaitFor([&] { return reader.frames.load() > 10; }));
    }
};

TEST_F(StreamRaceTest, StopAndCloseRaceARunningCallback) {
    Watchdog wd(60);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        reader.frames = 0;
        StartStreaming();
        std::thread stopper([&] { (void)QZ_FG_StopAcquisition(h); });
        const uint32_t rc = QZ_FG_CloseStream(h);
        stopper.join();
        EXPECT_EQ(rc, QZ_FG_OK);
        EXPECT_EQ(sim->Stats().open, 0u);
    }
}

TEST_F(StreamRaceTest, CallbackStopsItsOwnStream) {
    Watchdog wd(30);
    StartStreaming();
    reader.action = 1;
    ASSERT_TRUE(WaitFor([&] { return reader.result.load() != 0xFFFFFFFFu; }));
    EXPECT_EQ(reader.result.load(), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().grabbing, 0u);
    // The receive thread serves the next start.
    const uint32_t before = reader.frames.load();
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_TRUE(WaitFor([&] { return reader.frames.load() > before + 10; }));
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
}

TEST_F(StreamRaceTest, CallbackClosesItsOwnStream) {
    Watchdog wd(30);
    StartStreaming();
    const uint32_t registered = RegisteredHandleCount();
    reader.action = 2;
    ASSERT_TRUE(WaitFor([&] { return reader.readAfter.load(); }));
    EXPECT_EQ(reader.result.load(), QZ_FG_OK);
    EXPECT_EQ(RegisteredHandleCount(), registered - 1);
    uint32_t n = 0;
    EXPECT_EQ(QZ_FG_GetPayloadSize(h, &n), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(sim->Stats().open, 0u);
    // The thread deletes the stream once its callback returned; nothing is left waiting.
    EXPECT_TRUE(WaitFor([&] { return sim->SimGetEventWaiters(kStream0) == 0; }));
}

TEST_F(StreamRaceTest, CallbackUnregistersItselfThenTheStreamCloses) {
    Watchdog wd(30);
    StartStreaming();
    reader.action = 3;
    ASSERT_TRUE(WaitFor([&] { return reader.result.load() != 0xFFFFFFFFu; }));
    EXPECT_EQ(reader.result.load(), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
}

TEST_F(StreamRaceTest, CallbackCallsItsStreamWhileItCloses) {
    Watchdog wd(60);
    for (int round = 0; round < 10; ++round) {
        reader.frames = 0;
        StartStreaming();
        reader.action = 4;
        EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK) << round;
    }
}

TEST_F(StreamRaceTest, DeviceCloseDuringStreaming) {
    Watchdog wd(30);
    StartStreaming();
    dev->CloseStreams();
    uint32_t n = 0;
    EXPECT_EQ(QZ_FG_GetPayloadSize(h, &n), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(sim->Stats().open, 0u);
}

TEST_F(StreamRaceTest, DeviceLossDuringStreaming) {
    Watchdog wd(30);
    StartStreaming();
    // The heartbeat closes the device's streams on its own thread, without their handle locks.
    std::thread heartbeat([&] {
        std::list<CDataStreamLayer*> all = dev->slots.Snapshot();
        for (CDataStreamLayer* s : all) (void)s->CloseDataStream();
        dev->lostByHeartBeat = true;
    });
    heartbeat.join();
    const uint32_t frames = reader.frames.load();
    EXPECT_EQ(sim->Stats().open, 0u);
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK) << "a lost device's stream closes quietly";
    EXPECT_LE(reader.frames.load(), frames + 1);
    uint32_t n = 0;
    EXPECT_EQ(QZ_FG_GetPayloadSize(h, &n), QZ_FG_ERR_INVALID_HANDLE) << "and is gone";
}

TEST_F(StreamTest, RevokeRacesQueue) {
    Watchdog wd(30);
    QZFG_STREAM_HANDLE h = OpenStream();
    std::vector<uint8_t> mem(640 * 480 + 63);
    for (int round = 0; round < 50; ++round) {
        QZFG_BUFFER_HANDLE b = nullptr;
        ASSERT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), static_cast<uint32_t>(mem.size()), nullptr, &b), QZ_FG_OK);
        std::atomic<bool> revoked{false};
        std::thread queuer([&] {
            while (!revoked.load()) {
                (void)QZ_FG_QueueBuffer(b);
                (void)QZ_FG_FlushQueue(h, QZFG_QUEUE_ALL_DISCARD);
            }
            EXPECT_EQ(QZ_FG_QueueBuffer(b), QZ_FG_ERR_INVALID_HANDLE);
        });
        uint32_t rc;
        do {
            rc = QZ_FG_RevokeBuffer(h, b, nullptr, nullptr);
            EXPECT_TRUE(rc == QZ_FG_OK || rc == ConvertGenTLError(GC_ERR_BUSY)) << std::hex << rc;
        } while (rc != QZ_FG_OK);
        revoked = true;
        queuer.join();
    }
    EXPECT_EQ(sim->Stats().announced, 0u);
}

TEST_F(StreamTest, ReleaseDoesNotWaitBehindAWaitingPoll) {
    Watchdog wd(30);
    QZFG_STREAM_HANDLE h = OpenStream();
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 1), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(Trigger(1), 1u);
    QZFG_BUFFER_INFO held;
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &held, 1000), QZ_FG_OK);
    // The only buffer is out: a poll now waits until it is released and refilled.
    std::atomic<bool> released{false};
    QZFG_BUFFER_INFO next{};
    uint32_t pollResult = 0;
    std::thread poller([&] { pollResult = QZ_FG_GetFrameBuffer(h, &next, 20000); });
    ASSERT_TRUE(WaitFor([&] { return sim->SimGetEventWaiters(kStream0) == 1; }));
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &held), QZ_FG_OK);
    released = true;
    ASSERT_EQ(Trigger(1), 1u);
    poller.join();
    EXPECT_EQ(pollResult, QZ_FG_OK);
    EXPECT_EQ(next.nFrameID, 2u);
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &next), QZ_FG_OK);
}

}  // namespace

// Data streams through the stream and buffer exports against the simulated
// producer: open and close, own and announced buffers, acquisition with the
// frame callback and by polling, and what the producer delivers.
#include <fstream>
#include <mutex>
#include <vector>

#include "QzLog.h"
#include "QzLogTesting.h"
#include "QzStreamTesting.h"
#include "StreamFixture.h"

namespace {

using namespace qzstream;

// Keeps every record a frame callback sees, with the frame ID from the frame's own header.
struct Collector {
    // Guards the three vectors, which the callback fills while the test thread waits. Tests take
    // it before they read the entries.
    std::mutex mu;
    std::vector<QZFG_BUFFER_INFO> recs;
    std::vector<uint64_t> headerIds;
    std::vector<uint64_t> headerTimes;
    std::atomic<uint32_t> count{0};

    // A static member, so that it fits the plain function pointer the export takes; pUser is the
    // Collector given at registration. The record is stored by value, but its pBuffer still points
    // into the stream's buffer.
    static void QZ_FG_CALL Callback(QZFG_BUFFER_INFO* r, void* pUser) {
        auto* c = static_cast<Collector*>(pUser);
        // Both values stay 0 for a frame without a buffer or with fewer than 16 bytes. The entry
        // is still pushed, so index i means the same frame in all three vectors.
        uint64_t h[2] = {0, 0};
        // The header is copied here because, with automatic release, the buffer goes back to the
        // producer after the callback and may be overwritten by a later frame.
        if (r->pBuffer != nullptr && r->nFilledSize >= 16) std::memcpy(h, r->pBuffer, sizeof h);
        {
            std::lock_guard<std::mutex> l(c->mu);
            c->recs.push_back(*r);
            c->headerIds.push_back(h[0]);
            c->headerTimes.push_back(h[1]);
        }
        // Counted only after the pushes: a thread that sees count at n finds at least n entries in
        // each vector.
        c->count.fetch_add(1);
    }
    // Compares with >=, so frames that arrive beyond n do not make the wait miss its mark.
    bool WaitCount(uint32_t n, int ms = 5000) {
        return WaitFor([&] { return count.load() >= n; }, ms);
    }
};

// Tests compare this with a value taken beforehand, not with 0, because the fixture may hold
// handles of its own.
uint32_t Registered() { return RegisteredHandleCount(); }

// ---- open and close --------------------------------------------------------------------

TEST_F(StreamTest, OpenChecksItsArgumentsFirst) {
    QZFG_STREAM_HANDLE h = nullptr;
    const uint32_t before = Registered();
    // The same bad address is used twice: with a null output pointer the parameter error wins,
    // with a valid one the handle error appears. That pins the order of the two checks.
    EXPECT_EQ(QZ_FG_OpenStream(reinterpret_cast<void*>(0x1234), 0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenStream(reinterpret_cast<void*>(0x1234), 0, &h), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_OpenStream(nullptr, 0, &h), QZ_FG_ERR_INVALID_HANDLE);
    // A producer failure at each step of the open leaves nothing behind.
    for (const char* fn : {"DevGetDataStreamID", "DevOpenDataStream"}) {
        SCOPED_TRACE(fn);
        // The arguments after the name are the number of calls to let through, the error to return
        // and how often to fail. Here the very next call fails, once.
        sim->SimSetFault(fn, 0, GC_ERR_IO, 1);
        EXPECT_EQ(QZ_FG_OpenStream(hDev, 0, &h), ConvertGenTLError(GC_ERR_IO));
        EXPECT_EQ(Registered(), before);
    }
    // Index 7 is refused by the producer, so its converted error comes back instead of one of the
    // library's own argument errors.
    EXPECT_EQ(QZ_FG_OpenStream(hDev, 7, &h), ConvertGenTLError(GC_ERR_INVALID_INDEX)) << "no such stream";
    EXPECT_EQ(Registered(), before);
    h = OpenStream(0);
    // The slot holds a stream layer pointer while the handle is a port pointer, so the handle must
    // be converted before the two can be compared.
    EXPECT_EQ(dev->slots.Slot(0), CastToStreamLayer(static_cast<IQZFGPort*>(h)));
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
    EXPECT_EQ(dev->slots.Slot(0), nullptr);
    EXPECT_EQ(Registered(), before);
    // The first close took the handle out of the registry, so a second close is refused by the
    // lookup.
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_ERR_INVALID_HANDLE);
}

TEST_F(StreamTest, SecondStreamOnOneIndexStaysReachable) {
    // Lets stream index 0 be opened a second time while the first handle is still open.
    sim->SimSetAllowStreamReopen(1);
    QZFG_STREAM_HANDLE a = OpenStream(0);
    QZFG_STREAM_HANDLE b = OpenStream(0);
    QZFG_STREAM_HANDLE c = OpenStream(1);
    ASSERT_NE(a, b);
    // Both streams share slot 0, and the later one takes it over.
    EXPECT_EQ(dev->slots.Slot(0), CastToStreamLayer(static_cast<IQZFGPort*>(b)));
    EXPECT_EQ(QZ_FG_CloseStream(a), QZ_FG_OK);
    EXPECT_EQ(dev->slots.Slot(0), CastToStreamLayer(static_cast<IQZFGPort*>(b))) << "the first close leaves the second";
    dev->CloseStreams();  // the device's close reaches every stream
    uint32_t n = 0;
    // b sits in slot 0 and c in slot 1. Both handles are unknown now, so the device's close also
    // unregistered them.
    EXPECT_EQ(QZ_FG_SetBufferNum(b, 1), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_GetPayloadSize(c, &n), QZ_FG_ERR_INVALID_HANDLE);
}

TEST(StreamSlots, IndexBeyondTheSlotsIsStillKnown) {
    CStreamSlots slots(nullptr);
    // Made-up addresses are enough here because the slots only store and compare the pointers.
    // Code that dereferenced one of them in Attach, Detach or ClearSlot would crash this test.
    auto* a = reinterpret_cast<CDataStreamLayer*>(0x10);
    auto* b = reinterpret_cast<CDataStreamLayer*>(0x20);
    auto* c = reinterpret_cast<CDataStreamLayer*>(0x30);
    // Index 16 has no slot, so Slot(16) stays null, yet the stream must still appear in Snapshot.
    slots.Attach(a, 16);
    slots.Attach(b, 3);
    slots.Attach(c, 3);
    EXPECT_EQ(slots.Slot(16), nullptr);
    EXPECT_EQ(slots.Slot(3), c) << "the latest of an index";
    slots.ClearSlot(b, 3);  // b's close: c keeps the slot
    EXPECT_EQ(slots.Slot(3), c);
    // ClearSlot does not touch the list: b is still in the snapshot, in order of attachment, until
    // Detach removes it.
    EXPECT_EQ(slots.Snapshot(), (std::list<CDataStreamLayer*>{a, b, c}));
    slots.Detach(b, 3);
    // c does hold slot 3, so this call empties it, unlike the one for b. c itself stays in the
    // list.
    slots.ClearSlot(c, 3);
    EXPECT_EQ(slots.Slot(3), nullptr);
    EXPECT_EQ(slots.Snapshot(), (std::list<CDataStreamLayer*>{a, c}));
}

TEST_F(StreamTest, StreamThatOutlivesItsDevice) {
    QZFG_STREAM_HANDLE h = OpenStream(1);
    dev->slots.SeverAll();  // the device goes without closing it
    uint32_t n = 0;
    EXPECT_EQ(QZ_FG_GetPayloadSize(h, &n), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK) << "no device features, still a stream";
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
}

TEST_F(StreamTest, FailedCloseKeepsTheHandle) {
    QZFG_STREAM_HANDLE h = OpenStream();
    // Only one close fails. The handle has to survive it, since the caller needs it to try again,
    // and the second close then succeeds.
    sim->SimSetFault("DSClose", 0, GC_ERR_IO, 1);
    EXPECT_EQ(QZ_FG_CloseStream(h), ConvertGenTLError(GC_ERR_IO));
    EXPECT_EQ(QZ_FG_SetBufferNum(h, 1), QZ_FG_OK) << "still registered";
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
}

TEST_F(StreamTest, CloseOfALostDeviceStreamTouchesNothing) {
    QZFG_STREAM_HANDLE h = OpenStream();
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    dev->lostByHeartBeat = true;
    // Taken while the stream is grabbing. An unchanged count at the end shows that neither the
    // stop nor the close passed a stop on to the producer, although both report success.
    const uint64_t stops = sim->SimGetCallCount("DSStopAcquisition");
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
    EXPECT_EQ(sim->SimGetCallCount("DSStopAcquisition"), stops);
    // The device object belongs to the fixture, so the flag is put back before the teardown uses
    // it.
    dev->lostByHeartBeat = false;
}

// ---- handles of the wrong kind --------------------------------------------------------------

TEST_F(StreamTest, EveryExportRefusesForeignHandles) {
    QZFG_STREAM_HANDLE s = OpenStream();
    // One 640 x 480 frame is 307200 bytes; 63 more leave room to move the start up to a 64-byte
    // boundary wherever the memory begins.
    std::vector<uint8_t> mem(640 * 480 + 63);
    QZFG_BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(QZ_FG_AnnounceBuffer(s, mem.data(), static_cast<uint32_t>(mem.size()), nullptr, &b), QZ_FG_OK);
    QZFG_BUFFER_INFO r{};
    QZFG_CHUNK_DATA_INFO c{};
    uint32_t n = 0;
    void* pv = nullptr;
    // Each entry fixes the other arguments and leaves the handle open, so one loop can try every
    // wrong handle on every export. A new stream export belongs in this list.
    const std::vector<std::function<uint32_t(void*)>> streamCalls = {
        [&](void* h) { return QZ_FG_SetGrabStrategy(h, 0, false); },
        [&](void* h) { return QZ_FG_CloseStream(h); },
        [&](void* h) { return QZ_FG_SetBufferNum(h, 1); },
        [&](void* h) { return QZ_FG_RegisterFrameCallBack(h, nullptr, nullptr); },
        [&](void* h) { return QZ_FG_RegisterFrameCallBackEx(h, nullptr, nullptr, false); },
        [&](void* h) { return QZ_FG_GetFrameBuffer(h, &r, 0); },
        [&](void* h) { return QZ_FG_ReleaseFrameBuffer(h, &r); },
        [&](void* h) { return QZ_FG_GetPayloadSize(h, &n); },
        [&](void* h) { return QZ_FG_AnnounceBuffer(h, mem.data(), 100, nullptr, &pv); },
        [&](void* h) { return QZ_FG_RevokeBuffer(h, b, nullptr, nullptr); },
        [&](void* h) { return QZ_FG_FlushQueue(h, 0); },
        [&](void* h) { return QZ_FG_StartAcquisition(h); },
        [&](void* h) { return QZ_FG_StopAcquisition(h); },
        [&](void* h) { return QZ_FG_GetImageBuffer(h, &pv, 0); },
        [&](void* h) { return QZ_FG_GetBufferChunkData(h, &r, 0, &c); },
    };
    const std::vector<std::function<uint32_t(void*)>> bufferCalls = {
        [&](void* h) { return QZ_FG_QueueBuffer(h); },
        [&](void* h) { return QZ_FG_GetBufferInfo(h, &r); },
    };
    int dummy = 0;
    for (size_t i = 0; i < streamCalls.size(); ++i) {
        // Four kinds of wrong handle: null, an address that was never registered, a live buffer
        // and a live device. The last two show that being registered is not enough and that the
        // kind is checked too.
        for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(&dummy), b, hDev}) {
            EXPECT_EQ(streamCalls[i](h), QZ_FG_ERR_INVALID_HANDLE) << "stream export " << i << " handle " << h;
        }
    }
    for (size_t i = 0; i < bufferCalls.size(); ++i) {
        for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(&dummy), s, hDev}) {
            EXPECT_EQ(bufferCalls[i](h), QZ_FG_ERR_INVALID_HANDLE) << "buffer export " << i;
        }
    }
    // Here the stream is right and the buffer argument is the wrong kind, which gives the same
    // error.
    EXPECT_EQ(QZ_FG_RevokeBuffer(s, s, nullptr, nullptr), QZ_FG_ERR_INVALID_HANDLE);
    // Feature exports on streams and buffers are not theirs.
    QZFG_INT_VALUE v;
    // The handles are known this time, so the answer is "not implemented" and not "invalid
    // handle".
    EXPECT_EQ(QZ_FG_GetIntValue(s, "Width", &v), QZ_FG_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(QZ_FG_GetIntValue(b, "Width", &v), QZ_FG_ERR_NOT_IMPLEMENTED);
}

// ---- buffer setup --------------------------------------------------------------------------

TEST_F(StreamTest, PayloadSizeAddsTheAlignmentMargin) {
    QZFG_STREAM_HANDLE h = OpenStream();
    const uint64_t P = 640 * 480;
    // The expected size is payload + align - 1: 307200 with 64 gives 307263, and 24 shows that the
    // alignment need not be a power of two. 0xFFFFFFF0 + 63 is 0x10000002F, which no longer fits
    // the 32-bit result and must fail instead of returning 0x2F.
    const struct {
        uint64_t payload, align;
        uint32_t result, size;
    } cases[] = {
        {P, 1, QZ_FG_OK, P},
        {P, 64, QZ_FG_OK, P + 63},
        {P, 24, QZ_FG_OK, P + 23},
        {0xFFFFFFF0ULL, 64, QZ_FG_ERR_BUFFER_TOO_SMALL, 0},  // would wrap in 32 bits
        {0x100000000ULL + 10, 1, QZ_FG_ERR_BUFFER_TOO_SMALL, 0},
    };
    for (const auto& c : cases) {
        // The stream stays open while the producer's values change, so GetPayloadSize has to read
        // them anew on each call.
        ASSERT_EQ(sim->SimSetStreamParams(kStream0, c.payload, c.align), 0);
        // Starts at 0 so that the failing rows also show that no truncated size was written.
        uint32_t n = 0;
        EXPECT_EQ(QZ_FG_GetPayloadSize(h, &n), c.result) << c.payload << "/" << c.align;
        EXPECT_EQ(n, c.size);
    }
    EXPECT_EQ(QZ_FG_GetPayloadSize(h, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
}

TEST_F(StreamTest, BufferModesExcludeEachOther) {
    QZFG_STREAM_HANDLE h = OpenStream();
    std::vector<uint8_t> mem(640 * 480 + 63);
    const uint32_t size = static_cast<uint32_t>(mem.size());
    QZFG_BUFFER_HANDLE b = nullptr;
    const uint32_t before = Registered();
    EXPECT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), size, nullptr, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    // Alignment to 64 can cost up to 63 bytes, so a memory of 63 bytes may have nothing left to
    // hold data.
    EXPECT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), 63, nullptr, &b), QZ_FG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Registered(), before) << "no object left behind";
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 3), QZ_FG_OK);
    // A buffer count other than 0 means the stream makes its own buffers, which shuts out
    // announced ones. Setting the count back to 0 opens the way again.
    EXPECT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), size, nullptr, &b), QZ_FG_ERR_CALLORDER);
    EXPECT_EQ(Registered(), before);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 0), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), size, nullptr, &b), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_ERR_CALLORDER) << "announced buffers first";
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    // Two reasons to refuse apply here, an announced buffer and a running acquisition. With the
    // buffer revoked, the same call further down answers BUSY.
    EXPECT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_ERR_CALLORDER) << "the announced test comes first";
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    void* back = nullptr;
    ASSERT_EQ(QZ_FG_RevokeBuffer(h, b, &back, nullptr), QZ_FG_OK);
    EXPECT_EQ(back, mem.data());
    EXPECT_EQ(QZ_FG_GetBufferInfo(b, nullptr), QZ_FG_ERR_INVALID_HANDLE) << "a revoked buffer object is freed";
    EXPECT_EQ(Registered(), before);
    // Starting works with no buffers at all: the count is 0 and the only announced buffer is gone.
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_ERR_BUSY);
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
}

TEST_F(StreamTest, RevokeOnlyThroughTheOwningStream) {
    sim->SimSetAllowStreamReopen(1);
    QZFG_STREAM_HANDLE s1 = OpenStream(0);
    QZFG_STREAM_HANDLE s2 = OpenStream(1);
    ASSERT_NE(s2, nullptr);
    std::vector<uint8_t> mem(640 * 480 + 63);
    QZFG_BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(QZ_FG_AnnounceBuffer(s1, mem.data(), static_cast<uint32_t>(mem.size()), nullptr, &b), QZ_FG_OK);
    // Both handles are valid in themselves, so the error is about the parameter and not the
    // handle. The buffer stays with s1, which can still revoke it below.
    EXPECT_EQ(QZ_FG_RevokeBuffer(s2, b, nullptr, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    // Setting a buffer count is refused while a stream has announced buffers, so success shows
    // that the failed revoke left nothing on s2.
    EXPECT_EQ(QZ_FG_SetBufferNum(s2, 1), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_RevokeBuffer(s1, b, nullptr, nullptr), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_SetBufferNum(s1, 1), QZ_FG_OK);
}

TEST_F(StreamTest, BuffersOfAClosedStreamAnswerWithAnError) {
    QZFG_STREAM_HANDLE h = OpenStream();
    std::vector<uint8_t> mem(640 * 480 + 63);
    QZFG_BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), static_cast<uint32_t>(mem.size()), nullptr, &b), QZ_FG_OK);
    // The stream closes with its buffer still announced. The buffer object stays registered but
    // cut off, hence NOT_INITIALIZED below and not INVALID_HANDLE.
    ASSERT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
    const uint64_t queues = sim->SimGetCallCount("DSQueueBuffer");
    QZFG_BUFFER_INFO r;
    EXPECT_EQ(QZ_FG_QueueBuffer(b), QZ_FG_ERR_NOT_INITIALIZED);
    EXPECT_EQ(QZ_FG_GetBufferInfo(b, &r), QZ_FG_ERR_NOT_INITIALIZED);
    EXPECT_EQ(sim->SimGetCallCount("DSQueueBuffer"), queues) << "no stale handle reaches the producer";
}

TEST_F(StreamTest, GrabStrategyReachesTheProducer) {
    QZFG_STREAM_HANDLE h = OpenStream();
    // The export takes 32 bits and the producer 64. 0xFFFFFFFE has to arrive as -2; widened
    // without its sign it would be 4294967294.
    EXPECT_EQ(QZ_FG_SetGrabStrategy(h, 0xFFFFFFFEu, true), QZ_FG_OK);
    int64_t v = 0;
    ASSERT_EQ(sim->SimGetConfigValue(kStream0, CONFIG_KEY_GRAB_STRATEGY, &v), 0);
    EXPECT_EQ(v, -2) << "widened with its sign";
    ASSERT_EQ(sim->SimGetConfigValue(kStream0, CONFIG_KEY_USE_TRASH_BUFFER, &v), 0);
    EXPECT_EQ(v, 1);
    // One call is let through and the next fails: the strategy 5 is written, then the trash buffer
    // setting is refused. There is no rollback of the first value.
    sim->SimSetFault("GCSetConfigIntValue", 1, GC_ERR_ACCESS_DENIED, 1);
    EXPECT_EQ(QZ_FG_SetGrabStrategy(h, 5, false), ConvertGenTLError(GC_ERR_ACCESS_DENIED));
    ASSERT_EQ(sim->SimGetConfigValue(kStream0, CONFIG_KEY_GRAB_STRATEGY, &v), 0);
    EXPECT_EQ(v, 5) << "the first step stays";
}

// Runs the fixture with another producer file, on which a stream still opens but setting the grab
// strategy fails with the library load error.
class NoConfigIntStream : public StreamTest {
    std::string ProducerFile() const override { return VariantPath("QzFGProducerNoConfigInt.cti"); }
};

TEST_F(NoConfigIntStream, GrabStrategyRefused) {
    QZFG_STREAM_HANDLE h = OpenStream();
    EXPECT_EQ(QZ_FG_SetGrabStrategy(h, 1, true), QZ_FG_ERR_LOAD_LIBRARY);
}

TEST_F(StreamTest, FlushTypesReachTheQueues) {
    QZFG_STREAM_HANDLE h = OpenStream();
    std::vector<std::vector<uint8_t>> mems(3, std::vector<uint8_t>(640 * 480 + 63));
    for (auto& m : mems) {
        QZFG_BUFFER_HANDLE b = nullptr;
        ASSERT_EQ(QZ_FG_AnnounceBuffer(h, m.data(), static_cast<uint32_t>(m.size()), nullptr, &b), QZ_FG_OK);
    }
    // Announcing alone does not queue a buffer; it takes a flush or QueueBuffer before the
    // producer can fill it.
    EXPECT_EQ(sim->Stats().inputQueued, 0u);
    EXPECT_EQ(QZ_FG_FlushQueue(h, QZFG_QUEUE_ALL_TO_INPUT), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().inputQueued, 3u);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    // Two frames move two of the three buffers from the input to the output queue, leaving one in
    // the input.
    ASSERT_EQ(Trigger(2), 2u);
    EXPECT_EQ(sim->Stats().outputQueued, 2u);
    EXPECT_EQ(QZ_FG_FlushQueue(h, QZFG_QUEUE_OUTPUT_DISCARD), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().outputQueued, 0u);
    // The two discarded buffers were in neither queue. They join the one still waiting in the
    // input, which makes 3 again.
    EXPECT_EQ(QZ_FG_FlushQueue(h, QZFG_QUEUE_UNQUEUED_TO_INPUT), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().inputQueued, 3u);
    EXPECT_EQ(QZ_FG_FlushQueue(h, QZFG_QUEUE_ALL_DISCARD), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().inputQueued, 0u);
    // An unknown flush type is passed on, and it is the producer's refusal that comes back
    // converted.
    EXPECT_EQ(QZ_FG_FlushQueue(h, 77), ConvertGenTLError(GC_ERR_INVALID_PARAMETER));
}

// ---- acquisition -------------------------------------------------------------------------------

TEST_F(StreamTest, CallbackDeliversEveryFrameInOrder) {
    QZFG_STREAM_HANDLE h = OpenStream();
    Collector col;
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 4), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Collector::Callback, &col), QZ_FG_OK);
    // Emptied so that the log taken below covers the start alone, including the refused second
    // one.
    sim->SimClearCallLog();
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_ERR_CALLORDER);
    const std::string startLog = sim->CallLog();
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(Trigger(1), 1u) << i;  // every buffer came back in time
        ASSERT_TRUE(col.WaitCount(i + 1));
        // The callback raises the count before its buffer is queued again, so waiting for the
        // count is not enough. The next trigger must find all four buffers in the input.
        ASSERT_TRUE(WaitFor([&] { return sim->Stats().inputQueued == 4; })) << "queued again";
    }
    sim->SimClearCallLog();
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    const std::string stopLog = sim->CallLog();
    std::lock_guard<std::mutex> l(col.mu);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(col.recs[i].nFrameID, i + 1u);
        EXPECT_EQ(col.headerIds[i], i + 1u);
    }
    // Start: event, producer, then the device; stop undoes it in reverse.
    auto order = [](const std::string& log, std::vector<const char*> words) {
        // Each search begins one past the previous match, so the words must appear in the given
        // order, with other calls allowed between them. The result names the first word not found,
        // which makes a failure readable.
        size_t at = 0;
        for (const char* w : words) {
            size_t k = log.find(w, at);
            if (k == std::string::npos) return std::string("missing ") + w;
            at = k + 1;
        }
        return std::string("ok");
    };
    EXPECT_EQ(order(startLog, {"DSAnnounceBuffer", "DSFlushQueue", "GCRegisterEvent", "DSStartAcquisition",
                               "[TLParamsLocked]", "[AcquisitionStart]"}),
              "ok")
        << startLog;
    EXPECT_EQ(order(stopLog, {"[AcquisitionStop]", "[TLParamsLocked]", "DSStopAcquisition", "GCUnregisterEvent"}),
              "ok")
        << stopLog;
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_ERR_NOT_INITIALIZED);
}

TEST_F(StreamTest, CallbackWithoutReleaseHoldsBuffersUntilReleased) {
    QZFG_STREAM_HANDLE h = OpenStream();
    Collector col;
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    // With false as the last argument, a buffer is not given back when the callback returns; the
    // application has to release it.
    ASSERT_EQ(QZ_FG_RegisterFrameCallBackEx(h, &Collector::Callback, &col, false), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    // Trigger returns the number of frames that found a buffer. Of five, two are delivered and the
    // other three count as underruns.
    EXPECT_EQ(Trigger(5), 2u) << "two buffers, then underruns";
    ASSERT_TRUE(col.WaitCount(2));
    EXPECT_EQ(sim->Stats().underruns, 3u);
    QZFG_BUFFER_INFO copy;
    {
        std::lock_guard<std::mutex> l(col.mu);
        copy = col.recs[0];
    }
    QZFG_BUFFER_INFO foreign{};
    // The record names memory that is not a buffer of this stream, so the release finds nothing to
    // give back.
    foreign.pBuffer = &copy;
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &foreign), QZ_FG_ERR_INVALID_BUFFER);
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &copy), QZ_FG_OK) << "a copy of the record releases it";
    EXPECT_EQ(Trigger(1), 1u);
    ASSERT_TRUE(col.WaitCount(3));
    std::lock_guard<std::mutex> l(col.mu);
    // Frames 1 and 2 were delivered and 3 to 5 lost, so the next one is 6.
    EXPECT_EQ(col.recs[2].nFrameID, 6u) << "frame IDs count the lost frames";
    // The other buffer is still held, so the new frame can only land in the one just released.
    EXPECT_EQ(col.recs[2].pBuffer, copy.pBuffer);
}

TEST_F(StreamTest, PollingOwnBuffers) {
    QZFG_STREAM_HANDLE h = OpenStream();
    QZFG_BUFFER_INFO r;
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 3), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_GetFrameBuffer(h, &r, 0), QZ_FG_ERR_CALLORDER) << "not grabbing";
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_GetFrameBuffer(h, &r, 10), QZ_FG_ERR_TIMEOUT);
    EXPECT_EQ(QZ_FG_GetFrameBuffer(h, nullptr, 10), QZ_FG_ERR_INVALID_PARAMETER);
    // Every second frame arrives incomplete: frame 1 is whole, frame 2 is cut short and flagged.
    // Both are delivered with QZ_FG_OK, so a caller has to look at the flag.
    ASSERT_EQ(sim->SimSetIncompleteEvery(kStream0, 2), 0);
    ASSERT_EQ(Trigger(2), 2u);
    QZFG_BUFFER_INFO r2;
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &r, 100), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &r2, 100), QZ_FG_OK);
    EXPECT_EQ(r.nFrameID, 1u);
    EXPECT_EQ(r.bIsIncomplete, 0);
    EXPECT_EQ(r2.nFrameID, 2u);
    EXPECT_EQ(r2.bIsIncomplete, 1);
    EXPECT_LT(r2.nFilledSize, r.nFilledSize);
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &r), QZ_FG_OK);
    // The stream still knows this buffer, so the repeated release reaches the producer, and its
    // refusal is what comes back.
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &r), ConvertGenTLError(GC_ERR_RESOURCE_IN_USE)) << "queued already";
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &r2), QZ_FG_OK) << "a release after the stop";
    Collector col;
    ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Collector::Callback, &col), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_GetFrameBuffer(h, &r, 0), QZ_FG_ERR_CALLORDER) << "the callback takes the frames";
    QZFG_BUFFER_HANDLE b = nullptr;
    EXPECT_EQ(QZ_FG_GetImageBuffer(h, &b, 0), QZ_FG_ERR_CALLORDER);
    EXPECT_EQ(QZ_FG_RegisterFrameCallBack(h, nullptr, nullptr), QZ_FG_ERR_CALLORDER) << "while grabbing";
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    // A null callback is accepted once the acquisition has stopped; the same call was refused
    // while it ran.
    EXPECT_EQ(QZ_FG_RegisterFrameCallBack(h, nullptr, nullptr), QZ_FG_OK);
}

TEST_F(StreamTest, RestartWithOtherBufferCountsKeepsHeldBuffers) {
    QZFG_STREAM_HANDLE h = OpenStream();
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 3), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().announced, 3u);
    EXPECT_EQ(sim->Stats().inputQueued, 3u);
    ASSERT_EQ(Trigger(1), 1u);
    QZFG_BUFFER_INFO held;
    // Not released before the stop, so the application still holds this buffer when the stream
    // builds its new set.
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &held, 100), QZ_FG_OK);
    const uint64_t id = held.nFrameID;
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 5), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    // Five and not eight: the three old buffers are no longer announced, among them the held one,
    // whose memory has to stay until it is released.
    EXPECT_EQ(sim->Stats().announced, 5u) << "the old ones revoked";
    // The held buffer still holds its frame (ASan checks the memory is live).
    uint64_t header = 0;
    std::memcpy(&header, held.pBuffer, sizeof header);
    EXPECT_EQ(header, id);
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &held), QZ_FG_OK) << "its release ends it";
    // The buffer ended with its first release and is unknown now. A current buffer released twice
    // gives the producer's "in use" error instead.
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &held), QZ_FG_ERR_INVALID_BUFFER);
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 0), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().announced, 5u) << "a count of 0 makes none and keeps the old";
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
}

TEST_F(StreamTest, AnnouncedBuffersReceiveTheFrames) {
    QZFG_STREAM_HANDLE h = OpenStream();
    uint32_t size = 0;
    ASSERT_EQ(QZ_FG_GetPayloadSize(h, &size), QZ_FG_OK);
    // The 8 extra bytes let the test hand in data() + 8. Where vector storage starts on a 16-byte
    // boundary, that address cannot be a multiple of 64, so the stream has to move the start
    // itself.
    std::vector<std::vector<uint8_t>> mems(3, std::vector<uint8_t>(size + 8));
    std::vector<QZFG_BUFFER_HANDLE> handles;
    int priv[3];
    for (int i = 0; i < 3; ++i) {
        QZFG_BUFFER_HANDLE b = nullptr;
        // Only the address of priv[i] matters, as a mark that must come back with the frame and
        // with the revoke; the integers are not read.
        ASSERT_EQ(QZ_FG_AnnounceBuffer(h, mems[i].data() + 8, size, &priv[i], &b), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_QueueBuffer(b), QZ_FG_OK);
        handles.push_back(b);
    }
    QZFG_BUFFER_HANDLE got = nullptr;
    EXPECT_EQ(QZ_FG_GetImageBuffer(h, &got, 0), QZ_FG_ERR_NOT_INITIALIZED) << "no acquisition yet";
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_GetImageBuffer(h, nullptr, 0), QZ_FG_ERR_INVALID_PARAMETER);
    for (uint32_t frame = 1; frame <= 6; ++frame) {
        ASSERT_EQ(Trigger(1), 1u);
        ASSERT_EQ(QZ_FG_GetImageBuffer(h, &got, 1000), QZ_FG_OK);
        // Buffers are used in the order they were queued and go to the back when queued again, so
        // frames 1 to 6 land in 0, 1, 2, 0, 1, 2.
        const int i = static_cast<int>((frame - 1) % 3);
        EXPECT_EQ(got, handles[i]);
        QZFG_BUFFER_INFO r;
        ASSERT_EQ(QZ_FG_GetBufferInfo(got, &r), QZ_FG_OK);
        // Exactly the application's bytes: aligned inside its memory.
        auto* base = static_cast<uint8_t*>(r.pBuffer);
        EXPECT_GE(base, mems[i].data() + 8);
        // Alignment moves the start by at most 63 bytes, hence strictly less than 64.
        EXPECT_LT(base, mems[i].data() + 8 + 64);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
        EXPECT_LE(base + r.nFilledSize, mems[i].data() + mems[i].size());
        uint64_t header = 0;
        std::memcpy(&header, base, 8);
        EXPECT_EQ(header, frame);
        EXPECT_EQ(r.nFrameID, frame);
        EXPECT_EQ(r.pUserPointer, &priv[i]);
        ASSERT_EQ(QZ_FG_QueueBuffer(got), QZ_FG_OK);
    }
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    // After the stop the buffers are still queued from the loop; this takes them out of the queues
    // before they are revoked.
    ASSERT_EQ(QZ_FG_FlushQueue(h, QZFG_QUEUE_ALL_DISCARD), QZ_FG_OK);
    for (int i = 0; i < 3; ++i) {
        void* back = nullptr;
        void* backPriv = nullptr;
        ASSERT_EQ(QZ_FG_RevokeBuffer(h, handles[i], &back, &backPriv), QZ_FG_OK);
        EXPECT_EQ(back, mems[i].data() + 8) << "the address handed in, not the aligned one";
        EXPECT_EQ(backPriv, &priv[i]);
    }
}

TEST_F(StreamTest, ChunkDataAndJtFramesReachTheApplication) {
    QZFG_STREAM_HANDLE h = OpenStream();
    const SimChunkSpec specs[] = {{0xA5A50105, 4, 0, 0, 0, 0}, {0xA5A50106, 4, 0, 0, 0, 0}};
    ASSERT_EQ(sim->SimSetChunks(kStream0, specs, 2, 0), 0);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(Trigger(1), 1u);
    QZFG_BUFFER_INFO r;
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &r, 1000), QZ_FG_OK);
    EXPECT_EQ(r.nNumChunks, 2u);
    EXPECT_EQ(r.nFrameCounter, 1u);
    EXPECT_EQ(r.nTriggerIndex, 1u);
    QZFG_CHUNK_DATA_INFO c{};
    ASSERT_EQ(QZ_FG_GetBufferChunkData(h, &r, 1, &c), QZ_FG_OK);
    EXPECT_EQ(c.nChunkID, 0xA5A50106u);
    // The first chunk takes up the 12 bytes after the image, so the data of chunk 1 starts at
    // 307200 + 12 = 307212.
    EXPECT_EQ(c.pChunkData, static_cast<uint8_t*>(r.pBuffer) + 640 * 480 + 12);
    QZFG_BUFFER_INFO other{};
    other.pBuffer = &other;
    // A record that is not from this stream gives a parameter error here, while ReleaseFrameBuffer
    // answers INVALID_BUFFER.
    EXPECT_EQ(QZ_FG_GetBufferChunkData(h, &other, 0, &c), QZ_FG_ERR_INVALID_PARAMETER);
    ASSERT_EQ(QZ_FG_ReleaseFrameBuffer(h, &r), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);

    // JT frames are handed on as the producer sent them.
    ASSERT_EQ(sim->SimSetChunks(kStream0, nullptr, 0, 0), 0);
    ASSERT_EQ(sim->SimSetJtOutput(kStream0, SIM_JT_LZ4), 0);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(Trigger(1), 1u);
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &r, 1000), QZ_FG_OK);
    // The type is the one of plain frames with the top bit added, 0x81080001 in all, so the
    // application can tell that the data still needs decoding.
    EXPECT_EQ(r.enPixelType, 0x80000000u | 0x01080001u);
    EXPECT_EQ(std::memcmp(r.pBuffer, "QZJT", 4), 0);
    EXPECT_LT(r.nFilledSize, r.nBufferSize);
    ASSERT_EQ(QZ_FG_ReleaseFrameBuffer(h, &r), QZ_FG_OK);
}

TEST_F(StreamTest, StartFailuresLeaveNothingRegistered) {
    QZFG_STREAM_HANDLE h = OpenStream();
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 5), QZ_FG_OK);
    // skip is the number of calls that succeed first, so {"DSAnnounceBuffer", 2} fails on the
    // third of the five buffers. Together the rows break the start at different depths.
    const struct {
        const char* fn;
        uint32_t skip;
    } steps[] = {{"DSGetInfo", 0}, {"DSGetInfo", 2}, {"DSAnnounceBuffer", 2}, {"GCRegisterEvent", 0},
                 {"DSStartAcquisition", 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.fn << " after " << s.skip);
        sim->SimSetFault(s.fn, s.skip, GC_ERR_IO, 1);
        EXPECT_EQ(QZ_FG_StartAcquisition(h), ConvertGenTLError(GC_ERR_IO));
        sim->SimClearFaults();
        EXPECT_EQ(sim->Stats().grabbing, 0u);
        // The stream works again at once: no event was left registered.
        ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
        // Also holds after the row that stopped with two buffers announced: they are replaced, not
        // added to, or the count would be 7.
        EXPECT_EQ(sim->Stats().announced, 5u);
        ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    }
    // Failing once more without a restart leaves two buffers announced, so the close has to cope
    // with a half-built set.
    sim->SimSetFault("DSAnnounceBuffer", 2, GC_ERR_IO, 1);
    EXPECT_NE(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().announced, 2u) << "the buffers made before the failure";
    ASSERT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().open, 0u);
}

TEST_F(StreamTest, FailedThreadStartStopsTheAcquisitionAgain) {
    QZFG_STREAM_HANDLE h = OpenStream();
    Collector col;
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Collector::Callback, &col), QZ_FG_OK);
    // Stands in for thread creation and reports failure with a null handle. A lambda without
    // captures is needed, as the hook takes a plain function pointer.
    QzStreamTestSetCreateThread([](const int32_t*, OS_THREAD_FUNC, void*) -> OS_HANDLE { return nullptr; });
    sim->SimClearCallLog();
    EXPECT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_ERR_RESOURCE_EXHAUSTED);
    // Null restores the normal thread creation, which the second start below depends on.
    QzStreamTestSetCreateThread(nullptr);
    const std::string log = sim->CallLog();
    // The thread is made after the device and the producer have started, so the failure has to
    // undo both and the event as well.
    EXPECT_NE(log.find("[AcquisitionStop]"), std::string::npos) << log;
    EXPECT_NE(log.find("DSStopAcquisition"), std::string::npos) << log;
    EXPECT_NE(log.find("GCUnregisterEvent"), std::string::npos) << log;
    EXPECT_EQ(sim->Stats().grabbing, 0u);
    EXPECT_EQ(QZ_FG_SetBufferNum(h, 3), QZ_FG_OK) << "not grabbing";
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_EQ(Trigger(1), 1u);
    EXPECT_TRUE(col.WaitCount(1));
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
}

TEST_F(StreamTest, FrameWhoseInformationFailsGoesBackToTheProducer) {
    QZFG_STREAM_HANDLE h = OpenStream();
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 2), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    // This fault is tied to one piece of buffer information and lasts until it is set back to 0,
    // so every frame in the loop meets it.
    sim->SimSetBufferInfoFault(BUFFER_INFO_FRAMEID, GC_ERR_IO);
    QZFG_BUFFER_INFO r;
    for (int i = 0; i < 5; ++i) {
        // Five rounds on two buffers: if a failed GetFrameBuffer kept its buffer, the third
        // trigger would find none.
        ASSERT_EQ(Trigger(1), 1u) << "a buffer is there every time: " << i;
        EXPECT_EQ(QZ_FG_GetFrameBuffer(h, &r, 1000), ConvertGenTLError(GC_ERR_IO));
        EXPECT_EQ(sim->Stats().inputQueued, 2u);
    }
    sim->SimSetBufferInfoFault(BUFFER_INFO_FRAMEID, 0);
    ASSERT_EQ(Trigger(1), 1u);
    ASSERT_EQ(QZ_FG_GetFrameBuffer(h, &r, 1000), QZ_FG_OK);
    // The five frames whose information failed were still numbered, so this one is 6.
    EXPECT_EQ(r.nFrameID, 6u);
    EXPECT_EQ(QZ_FG_ReleaseFrameBuffer(h, &r), QZ_FG_OK);
}

TEST_F(StreamTest, FailedDeviceCommandStillStarts) {
    QZFG_STREAM_HANDLE h = OpenStream();
    const uint64_t addr = sim->SimGetFeatureAddress(kRemote0, "AcquisitionStart");
    // Writing the device's start command fails, yet the start below returns QZ_FG_OK: unlike a
    // producer error, a failed device command does not undo the acquisition.
    sim->SimSetPortWriteFault(kRemote0, addr, GC_ERR_IO, -1);
    EXPECT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
}

TEST_F(StreamTest, TenThousandFramesNoneLost) {
    QZFG_STREAM_HANDLE h = OpenStream();
    Watchdog wd(120);
    ASSERT_EQ(sim->SimSetGenerator(kStream0, SIM_GEN_FAST, 0), 0);
    // Keeps the simulator's log from growing with the calls of more than ten thousand frames.
    sim->SimSetCallLogEnabled(0);
    Collector col;
    // Room beyond 10000 because the generator runs on until the stop. Reserving keeps the vectors
    // from reallocating inside the callback and slowing it down.
    col.recs.reserve(12000);
    col.headerIds.reserve(12000);
    col.headerTimes.reserve(12000);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 8), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterFrameCallBack(h, &Collector::Callback, &col), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    ASSERT_TRUE(col.WaitCount(10000, 100000));
    ASSERT_EQ(QZ_FG_StopAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(sim->Stats().underruns, 0u);
    std::lock_guard<std::mutex> l(col.mu);
    // Only the first 10000 are compared; more may have come in before the stop. A lost, repeated
    // or swapped frame breaks the match between index and ID.
    for (uint32_t i = 0; i < 10000; ++i) {
        const QZFG_BUFFER_INFO& r = col.recs[i];
        ASSERT_EQ(r.nFrameID, i + 1u) << "frame " << i;
        // Checks the record against the header written into the image itself, which would differ
        // if a record were paired with the wrong buffer.
        ASSERT_EQ(col.headerIds[i], r.nFrameID);
        ASSERT_EQ(r.nDevTimeStamp, col.headerTimes[i]);
        ASSERT_EQ(r.nFilledSize, 640u * 480u);
        ASSERT_EQ(r.nWidth, 640u);
        ASSERT_EQ(r.nHeight, 480u);
        ASSERT_EQ(r.enPixelType, 0x01080001u);
        ASSERT_EQ(r.bIsIncomplete, 0);
        if (i > 0) {
            // Equal time stamps are allowed; only a step backwards fails.
            ASSERT_GE(r.nDevTimeStamp, col.recs[i - 1].nDevTimeStamp);
        }
    }
}

}  // namespace

namespace {

using namespace qzstream;

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    // The path is relative to the working directory. If the file cannot be opened the result is
    // empty, and each HasLine check then fails.
    std::ifstream in("QzFGSdkLog/QZFGCtrl_00.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// All parts have to be in the same line, but in any order, since each search starts at the
// beginning of the line. An empty list matches the first line there is.
bool HasLine(const std::vector<std::string>& lines, std::initializer_list<const char*> parts) {
    for (const std::string& l : lines) {
        bool all = true;
        for (const char* p : parts) all = all && l.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

TEST_F(StreamTest, LogLinesNameTheLayerAndTheDevice) {
    // The file sink, whatever log service runs on this machine.
    QzLogTestSetServiceProbe([] { return false; });
    ASSERT_EQ(QzLogCreate(), QZ_FG_OK);
    QZFG_STREAM_HANDLE h = OpenStream();
    std::vector<uint8_t> mem(100);
    QZFG_BUFFER_HANDLE b = nullptr;
    EXPECT_EQ(QZ_FG_AnnounceBuffer(h, mem.data(), 63, nullptr, &b), QZ_FG_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(QZ_FG_SetBufferNum(h, 1), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_StartAcquisition(h), QZ_FG_ERR_CALLORDER);
    QZFG_BUFFER_INFO r;
    EXPECT_EQ(QZ_FG_GetFrameBuffer(h, &r, 1), QZ_FG_ERR_TIMEOUT);
    // Closed while still grabbing, without a stop first; the close has to succeed and log its
    // success line.
    ASSERT_EQ(QZ_FG_CloseStream(h), QZ_FG_OK);
    QzLogDestroy();  // every queued line is written
    QzLogTestSetServiceProbe(nullptr);
    const std::vector<std::string> lines = LogLines();
    const std::string ids = "InterfaceID:" + dev->ifId + "  DevID:" + dev->devId;
    EXPECT_TRUE(HasLine(lines, {ids.c_str(), "DataStreamLayer.cpp", "[StartAcquisition]",
                                "CallOrder error, m_bIsGrabbing[1], nRet[0x80190024]"}));
    EXPECT_TRUE(HasLine(lines, {ids.c_str(), "[GetFrameBuffer]", "GetFrameBuffer failed, nRet[0x80190011]"}));
    EXPECT_TRUE(HasLine(lines, {ids.c_str(), "OpenDataStream success"}));
    EXPECT_TRUE(HasLine(lines, {ids.c_str(), "CloseDataStream success"}));
    // The refused announcement is logged by the buffer layer with both IDs empty, so the line is
    // matched without the device's own IDs.
    EXPECT_TRUE(HasLine(lines, {"InterfaceID:  DevID:  ", "BufferLayer.cpp", "[AnnounceBuffer]",
                                "Announce buffer failed", "nRet[0x80190016]"}));
}

}  // namespace

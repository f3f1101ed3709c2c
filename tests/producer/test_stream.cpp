// Data streams and buffers: announcement, queues, flushing, the frame
// generator in both modes, chunk data, last frame and incomplete frames.
#include <cmath>
#include <thread>

#include "Fixture.h"

namespace {

// The Sim* calls address the stream by this target rather than by handle, so they work before the
// stream is opened and after it is closed.
const uint32_t kStream = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0);

// Fixture around one open stream. Tests call openStream(), announce() and queueAll() or
// DSQueueBuffer, start the acquisition, trigger frames and collect them with next(). Buffers from
// announce() have the same index in mem and bufs, so a test can look up the bytes behind a handle.
class StreamTest : public ProducerTest {
 protected:
  Opened o;
  EVENT_HANDLE ev = nullptr;
  // The producer writes directly into these blocks. When the outer vector grows, the inner vectors
  // are moved and keep their heap memory, so addresses announced earlier stay valid; resizing an
  // inner vector would break that.
  std::vector<std::vector<uint8_t>> mem;
  std::vector<BUFFER_HANDLE> bufs;

  void openStream(uint32_t mode = SIM_GEN_STEP) {
    // The mode is set before the stream opens. In step mode frames come from SimTriggerFrames,
    // which makes the counts in the tests exact.
    ASSERT_EQ(c->SimSetGenerator(kStream, mode, 500), GC_ERR_SUCCESS);
    o = openAll();
    ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &ev), GC_ERR_SUCCESS);
  }
  void announce(size_t n, size_t size = 0) {
    // Size 0 means the stream's current payload size, so features that change the payload, such as
    // the pixel format or chunk mode, must be written before this call or a size passed in.
    if (!size) size = streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE);
    for (size_t i = 0; i < n; ++i) {
      mem.emplace_back(size);
      BUFFER_HANDLE b = nullptr;
      // The user pointer is just a number to tell buffers apart and is not dereferenced here. It
      // starts again at 0x100 with each call.
      ASSERT_EQ(c->DSAnnounceBuffer(o.ds, mem.back().data(), size, reinterpret_cast<void *>(0x100 + i), &b),
                GC_ERR_SUCCESS);
      bufs.push_back(b);
    }
  }
  void queueAll() {
    // Queues in announcement order, which is why step mode delivers bufs[0] first. A buffer that
    // is still queued would fail here with GC_ERR_RESOURCE_IN_USE.
    for (auto b : bufs) ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  }
  // The next delivered buffer, or nullptr on a time-out.
  BUFFER_HANDLE next(uint64_t timeoutMs = 1000) {
    EVENT_NEW_BUFFER_DATA d{};
    size_t n = sizeof d;
    const GC_ERROR rc = c->EventGetData(ev, &d, &n, timeoutMs);
    // Any error ends up as nullptr, not just a time-out, so tests that need a buffer must compare
    // the result.
    if (rc != GC_ERR_SUCCESS) return nullptr;
    EXPECT_EQ(n, sizeof d);
    return d.BufferHandle;
  }
  SimStreamStats stats() {
    SimStreamStats s{};
    EXPECT_EQ(c->SimGetStreamStats(kStream, &s), GC_ERR_SUCCESS);
    return s;
  }
};

TEST_P(StreamTest, PayloadSizeAndAlignment) {
  openStream();
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), 640u * 480u);
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_BUF_ALIGNMENT), 64u);
  EXPECT_EQ(streamInfo<bool8_t>(o.ds, STREAM_INFO_DEFINES_PAYLOADSIZE), 1);
  ASSERT_EQ(writeRemote(o.remote, "PixelFormat", 0x02180014), GC_ERR_SUCCESS);  // RGB8
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), 640u * 480u * 3u);
  ASSERT_EQ(writeRemote(o.remote, "ChunkModeActive", 1), GC_ERR_SUCCESS);
  // Five default chunks of 4 data bytes plus an 8-byte tag add 5 * 12 = 60 bytes: 921600 + 60 =
  // 921660.
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), 640u * 480u * 3u + 5 * 12);
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), remoteReg("PayloadSize", 8));
  // Does not fit into 32 bits: a size cut to 32 bits anywhere on the way would arrive as 5.
  const uint64_t big = (1ULL << 32) + 5;
  ASSERT_EQ(c->SimSetStreamParams(kStream, big, 24), GC_ERR_SUCCESS);
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), big);
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_BUF_ALIGNMENT), 24u);
}

TEST_P(StreamTest, AnnounceQueueAndRevokeRules) {
  openStream();
  std::vector<uint8_t> m(4096);
  BUFFER_HANDLE b = nullptr, b2 = nullptr;
  EXPECT_EQ(c->DSAnnounceBuffer(o.ds, nullptr, 100, nullptr, &b), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->DSAnnounceBuffer(o.ds, m.data(), 0, nullptr, &b), GC_ERR_INVALID_PARAMETER);
  // The offset of 8 shows that the producer takes the address as given instead of rounding it to
  // its alignment of 64; 8 + 4000 stays within the 4096 bytes.
  ASSERT_EQ(c->DSAnnounceBuffer(o.ds, m.data() + 8, 4000, &m, &b), GC_ERR_SUCCESS);
  EXPECT_EQ(c->DSAnnounceBuffer(o.ds, m.data() + 8, 4000, &m, &b2), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(bufferInfo<void *>(o.ds, b, BUFFER_INFO_BASE), m.data() + 8);  // exactly the announced address
  EXPECT_EQ(bufferInfo<size_t>(o.ds, b, BUFFER_INFO_SIZE), 4000u);
  EXPECT_EQ(bufferInfo<void *>(o.ds, b, BUFFER_INFO_USER_PTR), &m);
  BUFFER_HANDLE byIndex = nullptr;
  ASSERT_EQ(c->DSGetBufferID(o.ds, 0, &byIndex), GC_ERR_SUCCESS);
  EXPECT_EQ(byIndex, b);
  EXPECT_EQ(c->DSGetBufferID(o.ds, 1, &byIndex), GC_ERR_INVALID_INDEX);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  EXPECT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_IS_QUEUED), 1);
  EXPECT_EQ(c->DSRevokeBuffer(o.ds, b, nullptr, nullptr), GC_ERR_BUSY);  // queued buffers stay
  // Discarding makes the buffer idle, which is what the revoke below needs. After the revoke the
  // handle is dead, and both queueing and revoking it again report an invalid handle.
  ASSERT_EQ(c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  void *p = nullptr, *priv = nullptr;
  ASSERT_EQ(c->DSRevokeBuffer(o.ds, b, &p, &priv), GC_ERR_SUCCESS);
  EXPECT_EQ(p, m.data() + 8);
  EXPECT_EQ(priv, &m);
  EXPECT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(c->DSRevokeBuffer(o.ds, b, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
  // A buffer of another stream is not this stream's.
  ASSERT_EQ(c->DSAnnounceBuffer(o.ds, m.data(), 4096, nullptr, &b), GC_ERR_SUCCESS);
  DEV_HANDLE dev2 = nullptr;
  DS_HANDLE ds2 = nullptr;
  ASSERT_EQ(c->IFOpenDevice(o.itf, deviceId(o.itf, 1).c_str(), DEVICE_ACCESS_CONTROL, &dev2), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DevOpenDataStream(dev2, "Stream0", &ds2), GC_ERR_SUCCESS);
  // The handle is valid, but it was announced on o.ds; the second device's stream must not accept
  // it.
  EXPECT_EQ(c->DSQueueBuffer(ds2, b), GC_ERR_INVALID_HANDLE);
  // The revoke address can be made to differ, and memory the producer allocated is aligned.
  ASSERT_EQ(c->SimSetRevokeAddressOffset(kStream, 64), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSRevokeBuffer(o.ds, b, &p, nullptr), GC_ERR_SUCCESS);
  // The buffer was announced at m.data(), so the returned address is off by exactly the 64 bytes
  // set above. Callers cannot rely on getting the announced address back from such a producer.
  EXPECT_EQ(p, m.data() + 64);
  ASSERT_EQ(c->DSAllocAndAnnounceBuffer(o.ds, 1000, nullptr, &b), GC_ERR_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bufferInfo<void *>(o.ds, b, BUFFER_INFO_BASE)) % 64, 0u);
  EXPECT_EQ(c->DSAllocAndAnnounceBuffer(o.ds, 0, nullptr, &b2), GC_ERR_INVALID_PARAMETER);
}

// Queue moves by flush type: (announced never queued, queued, delivered) ->
// (input, output, idle) afterwards.
struct FlushCase {
  ACQ_QUEUE_TYPE op;
  size_t input, output, idle;
};

TEST_P(StreamTest, FlushEveryQueueType) {
  // Each case starts with 2 buffers in the input queue, 1 in the output queue and 1 idle, and its
  // three results add up to the 4 announced. With ACQ_QUEUE_OUTPUT_DISCARD, for example, the
  // delivered buffer joins the idle one: 2, 0, 2.
  const FlushCase cases[] = {
      {ACQ_QUEUE_INPUT_TO_OUTPUT, 0, 3, 1},  // 2 queued -> output, plus the delivered one
      {ACQ_QUEUE_OUTPUT_DISCARD, 2, 0, 2},
      {ACQ_QUEUE_ALL_TO_INPUT, 4, 0, 0},     // never-queued buffers are queued too
      {ACQ_QUEUE_UNQUEUED_TO_INPUT, 3, 1, 0},
      {ACQ_QUEUE_ALL_DISCARD, 0, 0, 4},
  };
  openStream();
  for (const auto &k : cases) {
    SCOPED_TRACE(k.op);
    // Brings the buffers of the previous case back to idle, so the four announced in the first
    // pass serve all cases.
    ASSERT_EQ(c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    if (bufs.empty()) announce(4);
    // b0 delivered into the output queue, b1 and b2 queued, b3 never queued.
    ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[0]), GC_ERR_SUCCESS);
    // b0 is the one buffer queued at this point, so the single frame must land in it. The
    // acquisition stops before b1 and b2 are queued, which leaves them in the input queue.
    ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
    ASSERT_EQ(c->DSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[1]), GC_ERR_SUCCESS);
    ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[2]), GC_ERR_SUCCESS);
    // Checks the starting state, so that a wrong set-up is not mistaken for a wrong flush.
    ASSERT_EQ(stats().outputQueued, 1u);
    ASSERT_EQ(c->DSFlushQueue(o.ds, k.op), GC_ERR_SUCCESS);
    const SimStreamStats s = stats();
    EXPECT_EQ(s.inputQueued, k.input);
    EXPECT_EQ(s.outputQueued, k.output);
    // The statistics have no idle count; it is what remains of the announced buffers after both
    // queues are subtracted.
    EXPECT_EQ(s.announced - s.inputQueued - s.outputQueued, k.idle);
    EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_NUM_QUEUED), k.input);
    EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_NUM_AWAIT_DELIVERY), k.output);
  }
  EXPECT_EQ(c->DSFlushQueue(o.ds, 77), GC_ERR_INVALID_PARAMETER);
}

TEST_P(StreamTest, StepModeDeliversFramesAndCountsUnderruns) {
  openStream(SIM_GEN_STEP);
  announce(2);
  queueAll();
  EXPECT_EQ(c->SimTriggerFrames(kStream, 1), GC_ERR_NOT_INITIALIZED);  // not started
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(streamInfo<bool8_t>(o.ds, STREAM_INFO_IS_GRABBING), 1);
  EXPECT_EQ(next(0), nullptr);  // nothing yet
  // Three frames meet two queued buffers. The call returns the two delivered, and the third counts
  // as an underrun.
  EXPECT_EQ(c->SimTriggerFrames(kStream, 3), 2);
  EXPECT_EQ(streamInfo<uint64_t>(o.ds, STREAM_INFO_NUM_UNDERRUN), 1u);
  EXPECT_EQ(streamInfo<uint64_t>(o.ds, STREAM_INFO_NUM_DELIVERED), 2u);
  uint64_t lastTs = 0;
  for (uint64_t frame = 1; frame <= 2; ++frame) {
    BUFFER_HANDLE b = next();
    ASSERT_EQ(b, bufs[frame - 1]);  // delivered in queue order
    EXPECT_EQ(bufferInfo<uint64_t>(o.ds, b, BUFFER_INFO_FRAMEID), frame);
    EXPECT_EQ(bufferInfo<size_t>(o.ds, b, BUFFER_INFO_WIDTH), 640u);
    EXPECT_EQ(bufferInfo<size_t>(o.ds, b, BUFFER_INFO_HEIGHT), 480u);
    EXPECT_EQ(bufferInfo<uint64_t>(o.ds, b, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
    EXPECT_EQ(bufferInfo<size_t>(o.ds, b, BUFFER_INFO_SIZE_FILLED), 640u * 480u);
    EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_NEW_DATA), 1);
    EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_IS_QUEUED), 0);
    EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_CONTAINS_CHUNKDATA), 0);
    const uint64_t ts = bufferInfo<uint64_t>(o.ds, b, BUFFER_INFO_TIMESTAMP);
    EXPECT_GT(ts, lastTs);
    lastTs = ts;
    // Frame header: frame ID and time stamp, then the horizontal ramp.
    const auto &m = mem[frame - 1];
    uint64_t hdr[2];
    // Copied rather than cast, because a byte buffer may not be read through a uint64_t pointer.
    memcpy(hdr, m.data(), 16);
    EXPECT_EQ(hdr[0], frame);
    EXPECT_EQ(hdr[1], ts);
    // Column 100 lies behind the 16-byte header and holds 100 + frame, so 101 for frame 1. Row 3
    // has the same value because the ramp depends on the column alone.
    EXPECT_EQ(m[100], static_cast<uint8_t>(100 + frame));
    EXPECT_EQ(m[640 * 3 + 100], static_cast<uint8_t>(100 + frame));
  }
  // The lost frame still counted: the next delivery is frame 4.
  ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[0]), GC_ERR_SUCCESS);
  // Queueing the buffer again clears its new-data flag, although the old image may still be of
  // interest; readers must finish with a buffer before they queue it.
  EXPECT_EQ(bufferInfo<bool8_t>(o.ds, bufs[0], BUFFER_INFO_NEW_DATA), 0);
  EXPECT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  EXPECT_EQ(bufferInfo<uint64_t>(o.ds, next(), BUFFER_INFO_FRAMEID), 4u);
  ASSERT_EQ(c->DSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(streamInfo<bool8_t>(o.ds, STREAM_INFO_IS_GRABBING), 0);
  EXPECT_EQ(next(0), nullptr);
}

TEST_P(StreamTest, FreeRunAndFastModesFillQueuedBuffers) {
  for (uint32_t mode : {SIM_GEN_FREE_RUN, SIM_GEN_FAST}) {
    SCOPED_TRACE(mode);
    // The first pass leaves its stream open, so the second starts from a reset producer. Handles
    // and memory of the earlier pass are dropped after the reset, and openStream() replaces the
    // old event.
    ASSERT_EQ(c->SimReset(), GC_ERR_SUCCESS);
    ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
    mem.clear();
    bufs.clear();
    openStream(mode);
    announce(3);
    queueAll();
    ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    uint64_t lastId = 0;
    for (int i = 0; i < 10; ++i) {
      BUFFER_HANDLE b = next(5000);
      ASSERT_NE(b, nullptr);
      const uint64_t id = bufferInfo<uint64_t>(o.ds, b, BUFFER_INFO_FRAMEID);
      // IDs have to rise but may skip, since a free-running generator loses frames while no buffer
      // is queued.
      EXPECT_GT(id, lastId);
      lastId = id;
      // Ten frames pass through three buffers, so each has to go back into the queue; otherwise
      // next() would time out after the third.
      ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(c->DSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The generator runs on until the stop and may deliver more than the ten frames collected.
    EXPECT_GE(stats().delivered, 10u);
    if (mode == SIM_GEN_FAST) {
      EXPECT_EQ(stats().underruns, 0u);  // waits for buffers, never drops
    }
  }
}

// Expected size per format: 64 x 8 = 512 pixels times the bits per pixel, which stand in bits 16
// to 23 of the code. 0x010C0006 has 0x0C = 12 bits, so 512 * 12 / 8 = 768 bytes; 0x010A0046 has 10
// bits and gives 640.
struct FormatCase {
  const char *name;
  uint32_t pf;
  size_t bytes;  // for 64 x 8
};

TEST_P(StreamTest, PixelFormatsGiveTheirSizes) {
  const FormatCase cases[] = {{"Mono8", 0x01080001, 512},     {"Mono16", 0x01100007, 1024},
                              {"BayerRG8", 0x01080009, 512},  {"RGB8", 0x02180014, 1536},
                              {"Mono12Packed", 0x010C0006, 768}, {"Mono10p", 0x010A0046, 640}};
  openStream();
  ASSERT_EQ(writeRemote(o.remote, "Width", 64), GC_ERR_SUCCESS);
  ASSERT_EQ(writeRemote(o.remote, "Height", 8), GC_ERR_SUCCESS);
  // 4096 bytes hold the largest frame here, 1536 bytes of RGB8, so one buffer serves all formats.
  announce(1, 4096);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    // The format changes while the acquisition runs. In step mode no frame is generated between
    // triggers, so the next one uses the new format throughout.
    ASSERT_EQ(writeRemote(o.remote, "PixelFormat", k.pf), GC_ERR_SUCCESS);
    EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), k.bytes);
    ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
    ASSERT_EQ(next(), bufs[0]);
    EXPECT_EQ(bufferInfo<size_t>(o.ds, bufs[0], BUFFER_INFO_SIZE_FILLED), k.bytes);
    EXPECT_EQ(bufferInfo<uint64_t>(o.ds, bufs[0], BUFFER_INFO_PIXELFORMAT), k.pf);
  }
  // Mono16 pixel x on row 1 of the diagonal ramp holds x + 1 + frame.
  ASSERT_EQ(writeRemote(o.remote, "PixelFormat", 0x01100007), GC_ERR_SUCCESS);
  ASSERT_EQ(writeRemote(o.remote, "TestPattern", 2), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[0]), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  ASSERT_EQ(next(), bufs[0]);
  const uint64_t fid = bufferInfo<uint64_t>(o.ds, bufs[0], BUFFER_INFO_FRAMEID);
  uint16_t px;
  // Row 1, column 10 with 2 bytes per pixel is byte (64 + 10) * 2 = 148, behind the frame header.
  // This is the seventh frame, so the pixel holds 10 + 1 + 7 = 18.
  memcpy(&px, mem[0].data() + (64 + 10) * 2, 2);
  EXPECT_EQ(px, 10 + 1 + fid);
  // A buffer smaller than the frame: filled to its end and reported incomplete.
  ASSERT_EQ(c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  // 100 bytes against a Mono16 frame of 1024. The first buffer is not queued again, so the frame
  // has to go into this one, bufs[1].
  announce(1, 100);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, bufs[1]), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  ASSERT_EQ(next(), bufs[1]);
  EXPECT_EQ(bufferInfo<bool8_t>(o.ds, bufs[1], BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
  EXPECT_EQ(bufferInfo<bool8_t>(o.ds, bufs[1], BUFFER_INFO_IS_INCOMPLETE), 1);
  EXPECT_EQ(bufferInfo<size_t>(o.ds, bufs[1], BUFFER_INFO_SIZE_FILLED), 100u);
}

// Puts the first four data bytes of a chunk together by shifting, so the result does not depend on
// the host's byte order. The chunk must have at least four bytes inside m, which rules out the
// configured record with the made-up offset.
uint32_t word(const std::vector<uint8_t> &m, const SINGLE_CHUNK_DATA &c, bool bigEndian) {
  const uint8_t *p = m.data() + c.ChunkOffset;
  return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

TEST_P(StreamTest, ChunkDataOfDefaultAndConfiguredLists) {
  openStream();
  ASSERT_EQ(writeRemote(o.remote, "ChunkModeActive", 1), GC_ERR_SUCCESS);
  // The payload with the default chunks is 307260 bytes, but the configured list needs 307266, so
  // announce()'s own size would be six bytes short.
  announce(1, 640 * 480 + 256);  // room for the configured list below
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  queueAll();
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  BUFFER_HANDLE b = next();
  ASSERT_EQ(b, bufs[0]);
  EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_CONTAINS_CHUNKDATA), 1);
  size_t n = 0;
  // The size here is a number of chunks, not bytes. A null array asks for the count, and an array
  // that is too small gets an error together with the count it needs.
  ASSERT_EQ(c->DSGetBufferChunkData(o.ds, b, nullptr, &n), GC_ERR_SUCCESS);
  ASSERT_EQ(n, 5u);
  std::vector<SINGLE_CHUNK_DATA> chunks(n);
  size_t small = 2;
  EXPECT_EQ(c->DSGetBufferChunkData(o.ds, b, chunks.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 5u);
  ASSERT_EQ(c->DSGetBufferChunkData(o.ds, b, chunks.data(), &n), GC_ERR_SUCCESS);
  std::map<uint64_t, uint32_t> values;
  for (const auto &ch : chunks) {
    EXPECT_EQ(ch.ChunkLength, 4u);
    EXPECT_GE(static_cast<size_t>(ch.ChunkOffset), 640u * 480u);
    // The 8 is the tag behind the data, so even the last chunk with its tag must end within the 60
    // bytes that follow the image.
    EXPECT_LE(ch.ChunkOffset + ch.ChunkLength + 8, 640u * 480u + 60u);
    values[ch.ChunkID] = word(mem[0], ch, false);
  }
  // The map returns 0 for an ID that was not reported, so a missing chunk fails these comparisons
  // too.
  EXPECT_EQ(values[0xA5A50105ULL], 1u);  // frame counter
  EXPECT_EQ(values[QZ_CHUNK_ID_WIDTH], 640u);
  EXPECT_EQ(values[QZ_CHUNK_ID_HEIGHT], 480u);
  EXPECT_EQ(values[0xA5A5010EULL], 0x01080001u);
  EXPECT_EQ(bufferInfo<size_t>(o.ds, b, BUFFER_INFO_SIZE_FILLED), 640u * 480u + 5 * 12);

  // A configured list: both families, an unknown ID, lengths 0..12, and a
  // record pointing outside the buffer.
  SimChunkSpec specs[5] = {};
  specs[0] = {0xA5A50005ULL, 4, 0, 0, 0, 0};             // big-endian frame counter
  specs[1] = {0xA5A50008ULL, 8, 0x11223344, 0x55667788, 0, 0};
  // This ID needs 33 bits, more than the four ID bytes of a tag hold, yet the chunk list has to
  // report it in full.
  specs[2] = {0x123456789ULL, 2, 0xBEEF, 0, 0, 0};
  specs[3] = {0xA5A50104ULL, 0, 0, 0, 0, 0};
  // The last two fields replace the reported offset and length; zeros in the other records leave
  // the real ones. The 12 data bytes still count towards the payload.
  specs[4] = {0xA5A50109ULL, 12, 1, 2, 1 << 30, 64};
  ASSERT_EQ(c->SimSetChunks(kStream, specs, 5, 0), GC_ERR_SUCCESS);
  // The data adds up to 26 bytes and the five tags to 40, so the payload is 307200 + 66. The empty
  // chunk still costs its tag.
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), 640u * 480u + 4 + 8 + 2 + 0 + 12 + 5 * 8);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  ASSERT_EQ(next(), b);
  n = 5;
  ASSERT_EQ(c->DSGetBufferChunkData(o.ds, b, chunks.data(), &n), GC_ERR_SUCCESS);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(chunks[0].ChunkID, 0xA5A50005ULL);
  EXPECT_EQ(word(mem[0], chunks[0], true), 2u);  // second frame, big-endian
  // IDs starting 0xA5A500 are stored big-endian, unlike the 0xA5A501 ones read as little-endian
  // above. The first of the two value words comes first in memory.
  EXPECT_EQ(word(mem[0], chunks[1], true), 0x11223344u);
  EXPECT_EQ(chunks[2].ChunkID, 0x123456789ULL);
  EXPECT_EQ(chunks[2].ChunkLength, 2u);
  EXPECT_EQ(chunks[3].ChunkLength, 0u);
  EXPECT_EQ(chunks[4].ChunkOffset, 1 << 30);
  EXPECT_EQ(chunks[4].ChunkLength, 64u);
  // Each chunk is followed by its 8-byte tag: ID and length, big-endian.
  const uint8_t *tag = mem[0].data() + chunks[1].ChunkOffset + 8;
  // Chunk 1 has 8 data bytes, so its tag starts 8 bytes after the offset. Bytes 0 to 3 spell
  // 0xA5A50008 and bytes 4 to 7 the length, whose lowest byte comes last.
  EXPECT_EQ(tag[0], 0xA5);
  EXPECT_EQ(tag[3], 0x08);
  EXPECT_EQ(tag[7], 8);

  // Flagged as chunk data, but with none.
  ASSERT_EQ(c->SimSetChunks(kStream, nullptr, 0, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  ASSERT_EQ(next(), b);
  EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_CONTAINS_CHUNKDATA), 1);
  // Starts at a value other than the expected 0, so the check shows that the call really wrote the
  // count.
  n = 9;
  ASSERT_EQ(c->DSGetBufferChunkData(o.ds, b, nullptr, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 0u);
  // Without chunk data at all.
  ASSERT_EQ(writeRemote(o.remote, "ChunkModeActive", 0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetChunks(kStream, nullptr, 0, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  ASSERT_EQ(next(), b);
  // No chunk data is an error, while the flagged but empty frame above succeeds with a count of 0;
  // callers have to handle both.
  EXPECT_EQ(c->DSGetBufferChunkData(o.ds, b, nullptr, &n), GC_ERR_NO_DATA);
}

TEST_P(StreamTest, FiniteAcquisitionMarksItsLastFrame) {
  openStream();
  announce(3);
  queueAll();
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, 2), GC_ERR_SUCCESS);
  // Three buffers are queued, so it is the limit of two frames and not a lack of buffers that ends
  // the acquisition.
  EXPECT_EQ(c->SimTriggerFrames(kStream, 5), 2);  // stops by itself after two
  EXPECT_EQ(streamInfo<bool8_t>(o.ds, STREAM_INFO_IS_GRABBING), 0);
  // The two declarators are evaluated from left to right, so first really is the earlier frame.
  // Delivered buffers can still be fetched although the stream no longer grabs.
  BUFFER_HANDLE first = next(), last = next();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(bufferInfo<uint32_t>(o.ds, first, BUFFER_INFO_LAST_FRAME_FLAG), 0u);
  // Asked with 8 bytes or 4 bytes.
  EXPECT_EQ(bufferInfo<uint64_t>(o.ds, last, BUFFER_INFO_LAST_FRAME_FLAG), 1u);
  EXPECT_EQ(bufferInfo<uint32_t>(o.ds, last, BUFFER_INFO_LAST_FRAME_FLAG), 1u);
  // Makes the producer behave like one that does not offer this information. The error must come
  // back through rc; the value returned by the query is of no use then.
  ASSERT_EQ(c->SimSetBufferInfoFault(BUFFER_INFO_LAST_FRAME_FLAG, GC_ERR_NOT_IMPLEMENTED), GC_ERR_SUCCESS);
  GC_ERROR rc;
  bufferInfo<uint32_t>(o.ds, last, BUFFER_INFO_LAST_FRAME_FLAG, &rc);
  EXPECT_EQ(rc, GC_ERR_NOT_IMPLEMENTED);
  // A stop after the end is harmless and a new start works.
  EXPECT_EQ(c->DSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(streamInfo<uint64_t>(o.ds, STREAM_INFO_NUM_STARTED), 2u);
  // The stream is grabbing here, and a valid start would report GC_ERR_RESOURCE_IN_USE, so the
  // frame count is checked before the state.
  EXPECT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER);
}

TEST_P(StreamTest, IncompleteFramesOnRequest) {
  openStream();
  ASSERT_EQ(c->SimSetIncompleteEvery(kStream, 2), GC_ERR_SUCCESS);
  announce(4);
  queueAll();
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 4), 4);
  for (int i = 1; i <= 4; ++i) {
    BUFFER_HANDLE b = next();
    // With every second frame incomplete, frames 2 and 4 arrive with half their lines: 640 * 240
    // bytes.
    const bool incomplete = i % 2 == 0;
    EXPECT_EQ(bufferInfo<bool8_t>(o.ds, b, BUFFER_INFO_IS_INCOMPLETE), incomplete ? 1 : 0) << i;
    EXPECT_EQ(bufferInfo<size_t>(o.ds, b, BUFFER_INFO_SIZE_FILLED), incomplete ? 640u * 240u : 640u * 480u);
  }
  EXPECT_EQ(stats().incomplete, 2u);
}

int64_t fakeEncoder(void *user, const void *raw, size_t rawSize, uint32_t w, uint32_t h, uint64_t *pf, void *out,
                    size_t cap) {
  (void)raw;
  *static_cast<size_t *>(user) = rawSize;
  const char magic[] = "JTFR";
  if (cap < 12) return 0;
  memcpy(out, magic, 4);
  memcpy(static_cast<char *>(out) + 4, &w, 4);
  memcpy(static_cast<char *>(out) + 8, &h, 4);
  *pf = 0x80000001;  // whatever the encoder names its format
  return 12;
}

TEST_P(StreamTest, EncoderHookReplacesTheRawFrame) {
  // The encoder writes into this variable whenever a frame is generated, so it has to live until
  // the last trigger.
  size_t seen = 0;
  ASSERT_EQ(c->SimSetFrameEncoder(kStream, fakeEncoder, &seen), GC_ERR_SUCCESS);
  openStream();
  announce(1);
  queueAll();
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(kStream, 1), 1);
  ASSERT_EQ(next(), bufs[0]);
  EXPECT_EQ(seen, 640u * 480u);
  EXPECT_EQ(memcmp(mem[0].data(), "JTFR", 4), 0);
  // The filled size is what the encoder returned, not the raw size, and the pixel format is the
  // one it set.
  EXPECT_EQ(bufferInfo<size_t>(o.ds, bufs[0], BUFFER_INFO_SIZE_FILLED), 12u);
  EXPECT_EQ(bufferInfo<uint64_t>(o.ds, bufs[0], BUFFER_INFO_PIXELFORMAT), 0x80000001u);
}

TEST_P(StreamTest, CloseInvalidatesBuffersAndFreesProducerMemory) {
  openStream(SIM_GEN_FAST);
  announce(2);
  BUFFER_HANDLE own = nullptr;
  // This handle is not added to bufs, so queueAll() leaves it out: the stream closes with an idle
  // buffer of the producer's own as well as the announced ones.
  ASSERT_EQ(c->DSAllocAndAnnounceBuffer(o.ds, 4096, nullptr, &own), GC_ERR_SUCCESS);
  queueAll();
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // Waiting for a frame makes sure the generator is really running when the stream is closed.
  ASSERT_NE(next(), nullptr);
  const uint32_t before = c->SimGetLiveHandleCount();
  ASSERT_EQ(c->DSClose(o.ds), GC_ERR_SUCCESS);  // while grabbing
  EXPECT_EQ(c->SimGetLiveHandleCount(), before - 5);  // stream, event, three buffers
  GC_ERROR rc;
  bufferInfo<void *>(o.ds, own, BUFFER_INFO_BASE, &rc);
  EXPECT_EQ(rc, GC_ERR_INVALID_HANDLE);
  // Asked by target, so it still works although the stream handle is gone.
  EXPECT_EQ(stats().open, 0u);
  // The stream can be opened again.
  ASSERT_EQ(c->DevOpenDataStream(o.dev, "Stream0", &o.ds), GC_ERR_SUCCESS);
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_NUM_ANNOUNCED), 0u);
}

QZ_ALL_PRODUCERS(StreamTest);

}  // namespace

// JT output of the data streams: frames grabbed through the GenTL interface
// decode with the media library's JT decoder to the plain frame of the same
// frame ID, and a buffer too small for a JT frame is cut, never overrun.
#include <thread>

#include "Fixture.h"
#include "Pixmill.h"
#include "PixmillJt.h"

namespace {

const uint32_t kJtStream = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0);     // camera 0: JT frames
const uint32_t kPlainStream = SIM_TARGET(SIM_KIND_STREAM, 0, 1, 0);  // camera 1: plain frames

// One opened camera with its stream, new-buffer event and buffers.
struct Cam {
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE remote = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  // Each inner vector owns the memory of one announced buffer, and mem[i] belongs to bufs[i]. When
  // the outer vector grows it moves the inner ones, which keep their heap blocks, so the addresses
  // given to the producer stay valid.
  std::vector<std::vector<uint8_t>> mem;
  std::vector<BUFFER_HANDLE> bufs;
};

// Fixture with two cameras on one interface, both in step mode, where grab() triggers each frame
// by hand. Giving both cameras the same number of triggers keeps their frame IDs equal, which the
// comparison of JT and plain frames depends on.
class JtTest : public ProducerTest {
 protected:
  Opened o;
  Cam jt, plain;

  void SetUp() override {
    ProducerTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failed base SetUp would
    // otherwise carry on here with a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(c->SimSetGenerator(kJtStream, SIM_GEN_STEP, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(c->SimSetGenerator(kPlainStream, SIM_GEN_STEP, 0), GC_ERR_SUCCESS);
    o = openAll();
    jt.dev = o.dev;
    jt.remote = o.remote;
    jt.ds = o.ds;
    ASSERT_EQ(c->GCRegisterEvent(jt.ds, EVENT_NEW_BUFFER, &jt.ev), GC_ERR_SUCCESS);
    // openAll() has opened camera 0, so the second camera is opened by hand through the same
    // interface handle.
    const std::string id1 = deviceId(o.itf, 1);
    ASSERT_EQ(c->IFOpenDevice(o.itf, id1.c_str(), DEVICE_ACCESS_CONTROL, &plain.dev), GC_ERR_SUCCESS);
    ASSERT_EQ(c->DevGetPort(plain.dev, &plain.remote), GC_ERR_SUCCESS);
    ASSERT_EQ(c->DevOpenDataStream(plain.dev, "Stream0", &plain.ds), GC_ERR_SUCCESS);
    ASSERT_EQ(c->GCRegisterEvent(plain.ds, EVENT_NEW_BUFFER, &plain.ev), GC_ERR_SUCCESS);
  }

  GC_ERROR write(Cam &cam, const char *feature, uint64_t v) {
    // The address is looked up on camera 0 for either camera, while the write goes to the port of
    // `cam`. This relies on both cameras having the same register layout.
    const uint64_t addr = c->SimGetFeatureAddress(SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0), feature);
    // Four bytes are taken from the start of a 64-bit value, which on a little-endian host is its
    // low half. Values must therefore fit in 32 bits, as the pixel formats do.
    size_t n = 4;
    return c->GCWritePort(cam.remote, addr, &v, &n);
  }
  uint64_t readPayloadSize(Cam &cam) {
    const uint64_t addr = c->SimGetFeatureAddress(SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0), "PayloadSize");
    uint64_t v = 0;
    size_t n = 8;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_EQ(c->GCReadPort(cam.remote, addr, &v, &n), GC_ERR_SUCCESS);
    return v;
  }
  // Announces a buffer of `size` bytes; `slack` more bytes of 0xA5 follow it
  // in the same allocation to catch writes past its end.
  BUFFER_HANDLE announce(Cam &cam, size_t size, size_t slack = 0) {
    // The vector is size + slack bytes long, but the producer is told only `size`, so bytes from
    // index `size` on must keep the value 0xA5.
    cam.mem.emplace_back(size + slack, 0xA5);
    BUFFER_HANDLE b = nullptr;
    EXPECT_EQ(c->DSAnnounceBuffer(cam.ds, cam.mem.back().data(), size, nullptr, &b), GC_ERR_SUCCESS);
    // Pushed even if announcing failed, so that mem and bufs keep matching indexes for memOf().
    cam.bufs.push_back(b);
    return b;
  }
  // Queues the buffer, triggers one frame and returns the delivered buffer.
  BUFFER_HANDLE grab(Cam &cam, uint32_t target, BUFFER_HANDLE b) {
    // Acquisition must already be running. The buffer is queued before the trigger so that the
    // frame finds a place to go.
    EXPECT_EQ(c->DSQueueBuffer(cam.ds, b), GC_ERR_SUCCESS);
    EXPECT_EQ(c->SimTriggerFrames(target, 1), 1);
    EVENT_NEW_BUFFER_DATA d{};
    size_t n = sizeof d;
    // After one second without a frame the result is null. Callers must check the handle before
    // asking for buffer information.
    if (c->EventGetData(cam.ev, &d, &n, 1000) != GC_ERR_SUCCESS) return nullptr;
    return d.BufferHandle;
  }
  void start(Cam &cam) {
    ASSERT_EQ(c->DSStartAcquisition(cam.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  }
  SimStreamStats stats() {
    SimStreamStats st{};
    EXPECT_EQ(c->SimGetStreamStats(kJtStream, &st), GC_ERR_SUCCESS);
    return st;
  }
  const uint8_t *memOf(Cam &cam, BUFFER_HANDLE b) {
    // Finds the memory through the shared index of bufs and mem; a handle that announce() did not
    // return for this camera gives null.
    for (size_t i = 0; i < cam.bufs.size(); ++i)
      if (cam.bufs[i] == b) return cam.mem[i].data();
    return nullptr;
  }
};

struct JtCase {
  const char *name;
  // Bits 16 to 23 give the bits per pixel: 0x01100005 has 0x10 there, so 160x120 pixels take 160 *
  // 120 * 16 / 8 = 38400 raw bytes.
  uint32_t pf;
  uint32_t width, height;
  uint32_t pattern;  // TestPattern: 1 horizontal, 2 diagonal ramp
  uint32_t mode;     // SIM_JT_LZ4 or SIM_JT_STORED
  uint32_t codec;    // PX_JT_CODEC_* of the frame: LZ4 mode stores what LZ4 cannot shrink
};

// Sets both cameras to the same image, triggers one frame on each, and compares the decoded JT
// frame with the plain one. The streams keep running from case to case, so each case must trigger
// both cameras equally often or the frame IDs drift apart.
TEST_P(JtTest, FramesDecodeToThePlainFrameOfTheSameFrameId) {
  const JtCase cases[] = {
      {"Mono8 640x480 LZ4", 0x01080001, 640, 480, 1, SIM_JT_LZ4, PX_JT_CODEC_LZ4},
      {"Mono8 stored", 0x01080001, 160, 120, 2, SIM_JT_STORED, PX_JT_CODEC_STORED},
      {"Mono12 diagonal", 0x01100005, 160, 120, 2, SIM_JT_LZ4, PX_JT_CODEC_LZ4},
      {"Mono16", 0x01100007, 96, 40, 1, SIM_JT_LZ4, PX_JT_CODEC_LZ4},
      {"Mono10Packed", 0x010C0004, 160, 20, 2, SIM_JT_LZ4, PX_JT_CODEC_LZ4},
      {"Mono12Packed", 0x010C0006, 160, 20, 1, SIM_JT_LZ4, PX_JT_CODEC_LZ4},
      {"BayerRG8", 0x01080009, 160, 120, 2, SIM_JT_LZ4, PX_JT_CODEC_LZ4},
      {"BayerRG12", 0x01100011, 64, 16, 1, SIM_JT_STORED, PX_JT_CODEC_STORED},
      {"RGB8 (no repeats: stored)", 0x02180014, 160, 120, 1, SIM_JT_LZ4, PX_JT_CODEC_STORED},
      {"RGB8 stored", 0x02180014, 64, 16, 1, SIM_JT_STORED, PX_JT_CODEC_STORED},
      {"RGBa8 (no repeats: stored)", 0x02200016, 64, 16, 2, SIM_JT_LZ4, PX_JT_CODEC_STORED},
      {"YUV422_8 (no repeats: stored)", 0x02100032, 64, 16, 1, SIM_JT_LZ4, PX_JT_CODEC_STORED},
  };
  start(jt);
  start(plain);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(c->SimSetJtOutput(kJtStream, k.mode), GC_ERR_SUCCESS);
    for (Cam *cam : {&jt, &plain}) {
      ASSERT_EQ(write(*cam, "Width", k.width), GC_ERR_SUCCESS);
      ASSERT_EQ(write(*cam, "Height", k.height), GC_ERR_SUCCESS);
      ASSERT_EQ(write(*cam, "PixelFormat", k.pf), GC_ERR_SUCCESS);
      ASSERT_EQ(write(*cam, "TestPattern", k.pattern), GC_ERR_SUCCESS);
    }
    // A consumer sizing buffers by either payload size gets room for the largest JT frame.
    const uint64_t bound = PxJtEncodeBound(k.width, k.height, k.pf);
    ASSERT_GT(bound, 0u);
    EXPECT_EQ(streamInfo<size_t>(jt.ds, STREAM_INFO_PAYLOAD_SIZE), bound);
    EXPECT_EQ(readPayloadSize(jt), bound);
    // The plain camera supplies the expected uncompressed length, e.g. 640 * 480 = 307200 bytes
    // for the first case.
    const size_t raw = streamInfo<size_t>(plain.ds, STREAM_INFO_PAYLOAD_SIZE);
    EXPECT_EQ(readPayloadSize(plain), raw);

    BUFFER_HANDLE bj = grab(jt, kJtStream, announce(jt, bound));
    BUFFER_HANDLE bp = grab(plain, kPlainStream, announce(plain, raw));
    ASSERT_NE(bj, nullptr);
    ASSERT_NE(bp, nullptr);
    const uint64_t fid = bufferInfo<uint64_t>(jt.ds, bj, BUFFER_INFO_FRAMEID);
    // Fatal, because the image carries its frame ID and comparing two different frames would say
    // nothing about the decoder.
    ASSERT_EQ(bufferInfo<uint64_t>(plain.ds, bp, BUFFER_INFO_FRAMEID), fid);
    // The JT flag is added to the base format, so the reported value still tells which pixels come
    // out of the decoder.
    EXPECT_EQ(bufferInfo<uint64_t>(jt.ds, bj, BUFFER_INFO_PIXELFORMAT), uint64_t{PX_JT_FLAG | k.pf});
    EXPECT_EQ(bufferInfo<uint64_t>(plain.ds, bp, BUFFER_INFO_PIXELFORMAT), k.pf);
    EXPECT_EQ(bufferInfo<size_t>(jt.ds, bj, BUFFER_INFO_WIDTH), k.width);
    EXPECT_EQ(bufferInfo<size_t>(jt.ds, bj, BUFFER_INFO_HEIGHT), k.height);
    EXPECT_EQ(bufferInfo<bool8_t>(jt.ds, bj, BUFFER_INFO_IS_INCOMPLETE), 0);
    const size_t filled = bufferInfo<size_t>(jt.ds, bj, BUFFER_INFO_SIZE_FILLED);

    const uint8_t *frame = memOf(jt, bj);
    PxJtInfo info{};
    // The header is parsed with the filled size as its limit, since the rest of the buffer is not
    // part of the frame.
    ASSERT_EQ(PxJtReadHeader(frame, filled, &info), QZ_PX_OK);
    EXPECT_EQ(filled, PX_JT_HEADER_SIZE + info.payloadLen);  // filled size is the JT frame, not the buffer
    EXPECT_EQ(info.width, k.width);
    EXPECT_EQ(info.height, k.height);
    EXPECT_EQ(info.pixelType, k.pf);
    EXPECT_EQ(info.rawLen, raw);
    EXPECT_EQ(info.codec, k.codec);
    // LZ4 is expected only where it makes the payload smaller. RGB8 at 160x120 asks for LZ4 but is
    // stored, so its payload is the full 160 * 120 * 3 = 57600 bytes.
    if (k.codec == PX_JT_CODEC_LZ4) {
      EXPECT_LT(info.payloadLen, raw);
    } else {
      EXPECT_EQ(info.payloadLen, raw);
    }
    std::vector<uint8_t> decoded(raw);
    uint64_t written = 0;
    ASSERT_EQ(PxJtDecode(frame, filled, decoded.data(), decoded.size(), &info, &written), QZ_PX_OK);
    ASSERT_EQ(written, raw);
    // The frame header inside the image: frame ID, then this buffer's own time stamp.
    uint64_t hdr[2];
    memcpy(hdr, decoded.data(), 16);
    EXPECT_EQ(hdr[0], fid);
    EXPECT_EQ(hdr[1], bufferInfo<uint64_t>(jt.ds, bj, BUFFER_INFO_TIMESTAMP));
    const uint8_t *ref = memOf(plain, bp);
    // Only the frame ID is compared here, and the loop below starts at byte 16. Bytes 8 to 15 hold
    // each camera's own time stamp and may differ.
    EXPECT_EQ(memcmp(decoded.data(), ref, 8), 0);
    // Differences are counted instead of reported one by one, so a bad frame gives one message.
    // `first` starts one past the last index, so any real position replaces it.
    size_t diffs = 0, first = raw;
    for (size_t i = 16; i < raw; ++i)
      if (decoded[i] != ref[i]) {
        ++diffs;
        first = std::min(first, i);
      }
    EXPECT_EQ(diffs, 0u) << "first difference at byte " << first;
    // Clears the queues of both streams before the next case brings its own buffers of another
    // size.
    for (Cam *cam : {&jt, &plain}) ASSERT_EQ(c->DSFlushQueue(cam->ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  }
}

// Takes one whole frame per mode to learn its size, then offers five shorter buffers and checks
// the bytes behind them, the flags and the decoder's answer. PixelFormat is not written here, so
// the checks count on Mono8 (0x01080001) being set after SetUp.
TEST_P(JtTest, BufferTooSmallForTheJtFrameIsCutAndFlagged) {
  ASSERT_EQ(write(jt, "Width", 160), GC_ERR_SUCCESS);
  ASSERT_EQ(write(jt, "Height", 120), GC_ERR_SUCCESS);
  ASSERT_EQ(write(jt, "TestPattern", 2), GC_ERR_SUCCESS);
  start(jt);
  const uint64_t bound = PxJtEncodeBound(160, 120, 0x01080001);
  const size_t kSlack = 64;
  for (uint32_t mode : {SIM_JT_LZ4, SIM_JT_STORED}) {
    ASSERT_EQ(c->SimSetJtOutput(kJtStream, mode), GC_ERR_SUCCESS);
    // The full frame first, for its size.
    BUFFER_HANDLE full = grab(jt, kJtStream, announce(jt, bound));
    ASSERT_NE(full, nullptr);
    // For a stored frame this is the header plus 160 * 120 = 19200 payload bytes.
    const size_t frameSize = bufferInfo<size_t>(jt.ds, full, BUFFER_INFO_SIZE_FILLED);
    // A stored frame is always this size; a compressed one differs by a few bytes from frame to frame, with
    // the frame ID and time stamp inside its image, so "just too small" leaves it a margin.
    const size_t justShort = mode == SIM_JT_STORED ? frameSize - 1 : frameSize - 64;
    // Size 1 cuts inside the four-character tag, PX_JT_HEADER_SIZE keeps the header without any
    // payload, and justShort loses only the tail.
    for (size_t size : {size_t{1}, size_t{20}, size_t{PX_JT_HEADER_SIZE}, size_t{100}, justShort}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", buffer " << size << " of " << frameSize);
        BUFFER_HANDLE b = grab(jt, kJtStream, announce(jt, size, kSlack));
        ASSERT_NE(b, nullptr);
        const uint8_t* m = memOf(jt, b);
        // Starts at `size` because the frame may fill everything below it. With size 20 the bytes
        // 20 to 83 are checked.
        for (size_t i = size; i < size + kSlack; ++i)
            ASSERT_EQ(m[i], 0xA5) << "written past the buffer at " << i;
        EXPECT_EQ(bufferInfo<bool8_t>(jt.ds, b, BUFFER_INFO_IS_INCOMPLETE), 1);
        EXPECT_EQ(bufferInfo<bool8_t>(jt.ds, b, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
        EXPECT_EQ(bufferInfo<size_t>(jt.ds, b, BUFFER_INFO_SIZE_FILLED), size);
        EXPECT_EQ(bufferInfo<uint64_t>(jt.ds, b, BUFFER_INFO_PIXELFORMAT), uint64_t{PX_JT_FLAG | 0x01080001});
        // Compares no more than the buffer holds: with size 1 just the letter Q.
        EXPECT_EQ(memcmp(m, "QZJT", std::min<size_t>(size, 4)), 0);  // the start of a JT frame
        // The cut frame is refused by the decoder, which never reads past it.
        std::vector<uint8_t> out(160 * 120);
        PxJtInfo info{};
        // Starts at 1 so that the zero expected below proves the decoder wrote it.
        uint64_t written = 1;
        EXPECT_EQ(PxJtDecode(m, size, out.data(), out.size(), &info, &written), QZ_PX_E_CORRUPT);
        EXPECT_EQ(written, 0u);
    }
    ASSERT_EQ(c->DSFlushQueue(jt.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  }
  // Two modes times five short buffers make 10. The two full frames must not be counted, and
  // neither the mode switch nor the flush may clear the counter.
  EXPECT_EQ(stats().incomplete, 10u);
}

TEST_P(JtTest, FastGeneratorSendsDecodableFrames) {
  // SetUp opened this stream in step mode, so it is closed and opened again around the switch to
  // the fast generator. The event goes with the closed stream and has to be registered anew.
  ASSERT_EQ(c->DSClose(jt.ds), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetGenerator(kJtStream, SIM_GEN_FAST, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetJtOutput(kJtStream, SIM_JT_LZ4), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DevOpenDataStream(jt.dev, "Stream0", &jt.ds), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(jt.ds, EVENT_NEW_BUFFER, &jt.ev), GC_ERR_SUCCESS);
  const size_t size = streamInfo<size_t>(jt.ds, STREAM_INFO_PAYLOAD_SIZE);
  // Three buffers serve twelve frames, so the loop below has to hand each one back.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c->DSQueueBuffer(jt.ds, announce(jt, size)), GC_ERR_SUCCESS);
  start(jt);
  std::vector<uint8_t> decoded(640 * 480);
  uint64_t lastId = 0;
  for (int i = 0; i < 12; ++i) {
    EVENT_NEW_BUFFER_DATA d{};
    size_t n = sizeof d;
    ASSERT_EQ(c->EventGetData(jt.ev, &d, &n, 5000), GC_ERR_SUCCESS);
    const uint64_t fid = bufferInfo<uint64_t>(jt.ds, d.BufferHandle, BUFFER_INFO_FRAMEID);
    // IDs need only rise, not follow one another, as a free-running generator can outrun the
    // buffers. Starting from 0 also requires the first ID to be at least 1.
    EXPECT_GT(fid, lastId);
    lastId = fid;
    PxJtInfo info{};
    uint64_t written = 0;
    ASSERT_EQ(PxJtDecode(memOf(jt, d.BufferHandle), bufferInfo<size_t>(jt.ds, d.BufferHandle, BUFFER_INFO_SIZE_FILLED),
                         decoded.data(), decoded.size(), &info, &written),
              QZ_PX_OK);
    uint64_t embedded;
    memcpy(&embedded, decoded.data(), 8);
    EXPECT_EQ(embedded, fid);
    // Queued again only after decoding and the ID check, because from here on the producer may
    // overwrite the memory.
    ASSERT_EQ(c->DSQueueBuffer(jt.ds, d.BufferHandle), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(c->DSStopAcquisition(jt.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

// Encoder hook that replaces the image with four recognisable bytes and its own pixel format. It
// returns the number of bytes written, or 0 with nothing touched if the output has no room for
// them.
int64_t tagEncoder(void *, const void *, size_t, uint32_t, uint32_t, uint64_t *pf, void *out, size_t cap) {
  if (cap < 4) return 0;
  memcpy(out, "HOOK", 4);
  *pf = 0x80000099;
  return 4;
}

// Checks which setting decides the output format: bad arguments are refused, formats without a JT
// form stay raw, and an encoder hook goes before JT. One buffer is used for all frames, so each
// grab must return that same handle.
TEST_P(JtTest, SwitchRulesAndFormatsJtCannotCarry) {
  EXPECT_EQ(c->SimSetJtOutput(kJtStream, 3), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c->SimSetJtOutput(SIM_TARGET(SIM_KIND_STREAM, 0, 7, 0), SIM_JT_LZ4), GC_ERR_INVALID_INDEX);
  ASSERT_EQ(c->SimSetJtOutput(kJtStream, SIM_JT_LZ4), GC_ERR_SUCCESS);
  ASSERT_EQ(write(jt, "Width", 64), GC_ERR_SUCCESS);
  ASSERT_EQ(write(jt, "Height", 16), GC_ERR_SUCCESS);
  start(jt);
  BUFFER_HANDLE b = announce(jt, 64 * 16 * 4);
  // Base types without a JT form (Mono10p, BayerRG16) go out raw.
  for (uint32_t pf : {0x010A0046u, 0x0110002Fu}) {
    SCOPED_TRACE(pf);
    // Mono10p has 0x0A = 10 bits, giving 64 * 16 * 10 / 8 = 1280 bytes; BayerRG16 has 16 bits,
    // giving 2048. Multiplying before dividing keeps the 10-bit result exact.
    const size_t raw = 64u * 16u * ((pf >> 16) & 0xFF) / 8;
    ASSERT_EQ(write(jt, "PixelFormat", pf), GC_ERR_SUCCESS);
    EXPECT_EQ(streamInfo<size_t>(jt.ds, STREAM_INFO_PAYLOAD_SIZE), raw);
    ASSERT_EQ(grab(jt, kJtStream, b), b);
    EXPECT_EQ(bufferInfo<uint64_t>(jt.ds, b, BUFFER_INFO_PIXELFORMAT), pf);
    EXPECT_EQ(bufferInfo<size_t>(jt.ds, b, BUFFER_INFO_SIZE_FILLED), raw);
  }
  // An encoder hook wins over JT output.
  ASSERT_EQ(write(jt, "PixelFormat", 0x01080001), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetFrameEncoder(kJtStream, tagEncoder, nullptr), GC_ERR_SUCCESS);
  ASSERT_EQ(grab(jt, kJtStream, b), b);
  EXPECT_EQ(bufferInfo<uint64_t>(jt.ds, b, BUFFER_INFO_PIXELFORMAT), 0x80000099u);
  // Removing the hook is enough to bring JT frames back, so the JT setting must have survived
  // underneath it.
  ASSERT_EQ(c->SimSetFrameEncoder(kJtStream, nullptr, nullptr), GC_ERR_SUCCESS);
  ASSERT_EQ(grab(jt, kJtStream, b), b);
  EXPECT_EQ(bufferInfo<uint64_t>(jt.ds, b, BUFFER_INFO_PIXELFORMAT), uint64_t{PX_JT_FLAG | 0x01080001});
  // Switched off: plain frames and payload sizes again.
  ASSERT_EQ(c->SimSetJtOutput(kJtStream, SIM_JT_OFF), GC_ERR_SUCCESS);
  EXPECT_EQ(streamInfo<size_t>(jt.ds, STREAM_INFO_PAYLOAD_SIZE), 64u * 16u);
  EXPECT_EQ(readPayloadSize(jt), 64u * 16u);
  ASSERT_EQ(grab(jt, kJtStream, b), b);
  EXPECT_EQ(bufferInfo<uint64_t>(jt.ds, b, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
  EXPECT_EQ(bufferInfo<size_t>(jt.ds, b, BUFFER_INFO_SIZE_FILLED), 64u * 16u);
  // SimReset switches it off too.
  ASSERT_EQ(c->SimSetJtOutput(kJtStream, SIM_JT_LZ4), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimReset(), GC_ERR_SUCCESS);
  // The reset leaves the library uninitialised and the old handles dead, so everything is opened
  // again and only the new `o` is used below.
  ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
  o = openAll();
  // The plain size of the default Mono8 image; with JT still on, the encode bound would be
  // reported instead.
  EXPECT_EQ(streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE), 640u * 480u);
}

QZ_ALL_PRODUCERS(JtTest);

}  // namespace

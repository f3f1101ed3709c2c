// The buffer layer: announcement with alignment, revoke, queueing, the
// buffer-information record and chunk data, on a stream opened through GenTL.
#include <cstdlib>
#include <vector>

#include "StreamFixture.h"

namespace {

using namespace qzstream;

// ---- chunk decoding, on bytes of the test's own --------------------------------------

struct ChunkCase {
    const char* name;
    // Kept at 64 bits so that the table passes IDs in the full width that SINGLE_CHUNK_DATA is
    // given.
    uint64_t id;
    // The length declared to the decoder, which need not equal bytes.size(): the first item 08
    // case declares 4 but supplies 8 bytes.
    size_t length;
    // Copied to offset 4 of a 16-byte buffer, so a case can hold at most 12 bytes.
    std::vector<uint8_t> bytes;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each sees
    // only the decoded record.
    void (*check)(const QZFG_BUFFER_INFO&);
};

// Runs each case through ParseChunkData alone, with no stream behind it. The two frame counter
// cases show how the ID picks the byte order: the bytes 1, 0, 0, 0 give 1 under 0xA5A50105 but
// 0x01000000 under 0xA5A50005.
TEST(ChunkDecode, Table) {
    const ChunkCase cases[] = {
        {"frame counter little-endian", 0xA5A50105, 4, {1, 0, 0, 0},
         [](const QZFG_BUFFER_INFO& r) { EXPECT_EQ(r.nFrameCounter, 1u); }},
        {"frame counter big-endian", 0xA5A50005, 4, {1, 0, 0, 0},
         [](const QZFG_BUFFER_INFO& r) { EXPECT_EQ(r.nFrameCounter, 0x01000000u); }},
        {"item 01 bit fields", 0xA5A50101, 4, {0xFF, 0xFF, 0xFF, 0xFF},
         [](const QZFG_BUFFER_INFO& r) {
             // With all 32 input bits set, each field shows its full width: 5 + 13 + 14 bits
             // account for the whole word.
             EXPECT_EQ(r.nChunk01High, 0x1Fu);
             EXPECT_EQ(r.nChunk01Mid, 0x1FFFu);
             EXPECT_EQ(r.nChunk01Low, 0x3FFFu);
         }},
        {"item 02 divided by 1000", 0xA5A50102, 4, {0xE8, 0x03, 0, 0},
         [](const QZFG_BUFFER_INFO& r) { EXPECT_FLOAT_EQ(r.fChunk02, 1.0f); }},
        {"item 03 as float", 0xA5A50003, 4, {0, 0, 0, 7},
         [](const QZFG_BUFFER_INFO& r) { EXPECT_FLOAT_EQ(r.fChunk03, 7.0f); }},
        {"item 07 bytes", 0xA5A50107, 4, {0x12, 0x34, 0x56, 0x78},
         [](const QZFG_BUFFER_INFO& r) {
             EXPECT_EQ(r.nChunk07Byte0, 0x12u);
             EXPECT_EQ(r.nChunk07Byte1, 0x34u);
         }},
        {"item 08 length 4: second word as stored", 0xA5A50008, 4, {0, 0, 0x12, 0x34, 0x78, 0x56, 0x34, 0x12},
         [](const QZFG_BUFFER_INFO& r) {
             // The first four bytes are big-endian, 0x00001234, whose low half goes to Word0 and
             // high half to Word1. The next four, 78 56 34 12, are taken in host order, which on a
             // little-endian machine is 0x12345678.
             EXPECT_EQ(r.nChunk08Word0, 0x1234u);
             EXPECT_EQ(r.nChunk08Word1, 0u);
             EXPECT_EQ(r.nChunk08Dword, 0x12345678u);
         }},
        {"item 08 length 8: both words big-endian", 0xA5A50008, 8, {0, 1, 0, 2, 0x12, 0x34, 0x56, 0x78},
         [](const QZFG_BUFFER_INFO& r) {
             // Bytes 0, 1, 0, 2 read big-endian are 0x00010002, so Word0 is the low half, 2, and
             // Word1 the high half, 1. The second word is now big-endian as well, so the same
             // Dword comes from bytes in the opposite order to the previous case.
             EXPECT_EQ(r.nChunk08Word0, 2u);
             EXPECT_EQ(r.nChunk08Word1, 1u);
             EXPECT_EQ(r.nChunk08Dword, 0x12345678u);
         }},
        {"item 09 bit 0 clear keeps 16 bits of the last value", 0xA5A50109, 8,
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         [](const QZFG_BUFFER_INFO& r) {
             // The second 32-bit word is all ones, yet element 2 keeps only 12 bits of its half
             // while element 3 keeps all 16.
             EXPECT_EQ(r.nChunk09Value[2], 0xFFFu);
             EXPECT_EQ(r.nChunk09Value[3], 0xFFFFu);
         }},
        {"item 09 bit 0 set", 0xA5A50109, 8, {0x03, 0x00, 0x05, 0x00, 0x07, 0x00, 0x09, 0x00},
         [](const QZFG_BUFFER_INFO& r) {
             // The 16-bit words are 3, 5, 7 and 9. Bit 0 is dropped from the first and third,
             // giving 2 and 6, while the second and fourth keep theirs.
             EXPECT_EQ(r.nChunk09Value[0], 0x2u);
             EXPECT_EQ(r.nChunk09Value[1], 0x5u);
             EXPECT_EQ(r.nChunk09Value[2], 0x6u);
             EXPECT_EQ(r.nChunk09Value[3], 0x9u);
         }},
        {"item 0C", 0xA5A5010C, 4, {9, 0, 0, 0}, [](const QZFG_BUFFER_INFO& r) { EXPECT_EQ(r.nChunk09Value[0], 9u); }},
        {"pixel type", 0xA5A5010E, 4, {1, 0, 8, 1},
         [](const QZFG_BUFFER_INFO& r) { EXPECT_EQ(r.enPixelType, 0x01080001u); }},
        {"width", 0xA5A53D01, 4, {0x80, 2, 0, 0}, [](const QZFG_BUFFER_INFO& r) { EXPECT_EQ(r.nWidth, 640u); }},
        {"height", 0xA5A53D02, 4, {0xE0, 1, 0, 0}, [](const QZFG_BUFFER_INFO& r) { EXPECT_EQ(r.nHeight, 480u); }},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler is non-zero, so a decoder that reads at the wrong offset picks up 0xEE bytes
        // and fails the check instead of finding harmless zeros.
        std::vector<uint8_t> buf(16, 0xEE);
        std::copy(c.bytes.begin(), c.bytes.end(), buf.begin() + 4);
        const std::vector<uint8_t> before = buf;
        // Zeroed for each case, so no value can carry over from the case before.
        QZFG_BUFFER_INFO r{};
        // Fields are ID, offset and length. The offset is 4 rather than 0 so that ignoring it
        // would be noticed.
        SINGLE_CHUNK_DATA chunk{c.id, 4, c.length};
        EXPECT_EQ(CBufferLayer::ParseChunkData(buf.data(), buf.size(), &chunk, &r), QZ_FG_OK);
        c.check(r);
        EXPECT_EQ(buf, before) << "decoding only reads";
    }
}

// One record is passed to all the calls that must leave it alone and is compared with a zeroed one
// at the end, so a stray write by any of them is caught.
TEST(ChunkDecode, UnknownIdsAndReadsOutsideTheBuffer) {
    std::vector<uint8_t> buf(16, 0x11);
    QZFG_BUFFER_INFO r{};
    const QZFG_BUFFER_INFO zero{};
    // IDs outside the table, the 64-bit one included, change nothing.
    for (uint64_t id : {0xA5A5000AULL, 0xA5A5010FULL, 0x1A5A50105ULL, 0ULL}) {
        // 0x1A5A50105 has the frame counter's ID in its low 32 bits; cutting the ID down to 32
        // bits would wrongly accept it.
        SINGLE_CHUNK_DATA chunk{id, 0, 4};
        EXPECT_EQ(CBufferLayer::ParseChunkData(buf.data(), buf.size(), &chunk, &r), QZ_FG_ERR_NOT_IMPLEMENTED);
    }
    // Offsets that would read before or past the buffer are skipped.
    for (ptrdiff_t off : {ptrdiff_t{-4}, ptrdiff_t{13}, ptrdiff_t{16}, PTRDIFF_MAX}) {
        // The buffer has 16 bytes: 13 + 4 = 17 runs one byte over, 16 starts at the end, and
        // PTRDIFF_MAX + 4 would overflow if the end were computed by a plain signed addition. A
        // known ID with a bad offset still returns OK, unlike an unknown ID.
        SINGLE_CHUNK_DATA chunk{0xA5A50105, off, 4};
        EXPECT_EQ(CBufferLayer::ParseChunkData(buf.data(), buf.size(), &chunk, &r), QZ_FG_OK) << off;
    }
    SINGLE_CHUNK_DATA two{0xA5A50108, 9, 8};  // 8 bytes from 9 do not fit 16
    EXPECT_EQ(CBufferLayer::ParseChunkData(buf.data(), buf.size(), &two, &r), QZ_FG_OK);
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
    // A well-formed chunk, so the null pointer is the only reason for each of the three refusals
    // below.
    SINGLE_CHUNK_DATA c{0xA5A50105, 0, 4};
    EXPECT_EQ(CBufferLayer::ParseChunkData(nullptr, 16, &c, &r), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CBufferLayer::ParseChunkData(buf.data(), 16, nullptr, &r), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CBufferLayer::ParseChunkData(buf.data(), 16, &c, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
}

// ---- buffers on a GenTL stream ----------------------------------------------------------

class BufferTest : public StreamTest {
protected:
    void* ds = nullptr;
    const GENTL_FUNC_TABLE* f = nullptr;

    // The base fixture must run first, because p and dev are used here. The stream is opened
    // straight through the producer's function table, so the tests drive CBufferLayer without the
    // stream layer above it.
    void SetUp() override {
        StreamTest::SetUp();
        f = &p->cti.stFunc;
        ASSERT_EQ(f->QZ_DevOpenDataStream(dev->hDev, "Stream0", &ds), 0);
    }
    // Asks the producer directly, bypassing CBufferLayer, so its answer can serve as the
    // independent value to compare with. T must have the type and size the command returns, since
    // sizeof v is passed as the capacity.
    template <class T>
    T Info(void* hBuffer, int32_t cmd) {
        T v{};
        size_t n = sizeof v;
        INFO_DATATYPE t = 0;
        EXPECT_EQ(f->QZ_DSGetBufferInfo(ds, hBuffer, cmd, &t, &v, &n), 0) << cmd;
        return v;
    }
    // One frame delivered into the buffer; the new-buffer event is taken.
    void Deliver(CBufferLayer& b) {
        // The buffer must already be announced. A failing ASSERT leaves only this helper, not the
        // test that called it.
        void* ev = nullptr;
        // Registered before the acquisition starts, so the event for the triggered frame has
        // somewhere to go.
        ASSERT_EQ(f->QZ_GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
        // Queued before the trigger: the generator needs a free buffer to fill, and Trigger is
        // expected to report one frame delivered.
        ASSERT_EQ(b.QueueBuffer(), QZ_FG_OK);
        ASSERT_EQ(f->QZ_DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        ASSERT_EQ(Trigger(1), 1u);
        // The GenTL new-buffer event carries two pointers, the buffer handle first and the user
        // pointer second.
        void* data[2] = {nullptr, nullptr};
        size_t n = sizeof data;
        ASSERT_EQ(f->QZ_EventGetData(ev, data, &n, 1000), 0);
        ASSERT_EQ(data[0], b.GenTLBuffer());
        // Stopping and unregistering puts the stream back as it was, which lets a test call
        // Deliver again on the same buffer.
        f->QZ_DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        f->QZ_GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
    }
};

struct AnnounceCase {
    uint64_t align;
    // Sets how far the start is from alignment, so the start may or may not need rounding up.
    size_t offset;  // of the memory handed in from a 4096-aligned block
    uint64_t size;
    uint32_t result;
    // The size announced to the producer: size less align - 1, or 0 where the announcement is
    // refused.
    uint64_t expectedSize;
};

// The margin of align - 1 bytes comes off whatever the start address: with align 64, 1063 - 63
// leaves 1000 at offset 8 and at offset 0 alike. A size of 63 leaves nothing and is too small,
// while a size of 0 is refused as a bad parameter.
TEST_F(BufferTest, AnnounceAlignsInsideTheMemory) {
    const uint64_t P = 1000;
    const AnnounceCase cases[] = {
        {64, 8, P + 63, QZ_FG_OK, P},
        {64, 0, P + 63, QZ_FG_OK, P},  // aligned already: the margin still comes off
        {64, 8, 63, QZ_FG_ERR_BUFFER_TOO_SMALL, 0},
        {64, 8, 0, QZ_FG_ERR_INVALID_PARAMETER, 0},
        {1, 3, P, QZ_FG_OK, P},
        {24, 12, P + 23, QZ_FG_OK, P},  // any alignment, not only powers of two
        {24, 8, P + 23, QZ_FG_OK, P},
    };
    // A 4096-byte boundary is a multiple of 64 but not of 24, so for the 24 cases the offset alone
    // does not tell how far the address must move.
    void* block = std::aligned_alloc(4096, 8192);
    for (const AnnounceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " offset " << c.offset << " size " << c.size);
        // Set ahead of Init and AnnounceBuffer, so the layer meets this case's alignment in both.
        ASSERT_EQ(sim->SimSetStreamParams(kStream0, 0, c.align), 0);
        CBufferLayer b;
        ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
        void* mem = static_cast<char*>(block) + c.offset;
        EXPECT_EQ(b.AnnounceBuffer(mem, c.size, nullptr), c.result);
        if (c.result != QZ_FG_OK) {
            // A refused announcement must leave no producer handle behind.
            EXPECT_EQ(b.GenTLBuffer(), nullptr);
            continue;
        }
        const uintptr_t m = reinterpret_cast<uintptr_t>(mem);
        // Rounds up by division because a bit mask works for powers of two only. For m = 4104 and
        // align 64: 4167 / 64 = 65, and 65 * 64 = 4160.
        const uintptr_t expected = (m + c.align - 1) / c.align * c.align;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Info<void*>(b.GenTLBuffer(), BUFFER_INFO_BASE)), expected);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.AlignedBuffer()), expected);
        EXPECT_EQ(Info<uint64_t>(b.GenTLBuffer(), BUFFER_INFO_SIZE), c.expectedSize);
    }
    std::free(block);
}

// With alignment 1 the margin is 0, so neither the start, one byte into the vector, nor the size
// of 99 may change.
TEST_F(BufferTest, AlignmentOneAnnouncesTheMemoryAsItIs) {
    ASSERT_EQ(sim->SimSetStreamParams(kStream0, 0, 1), 0);
    std::vector<uint8_t> mem(100);
    CBufferLayer b;
    ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
    ASSERT_EQ(b.AnnounceBuffer(mem.data() + 1, 99, nullptr), QZ_FG_OK);
    EXPECT_EQ(Info<void*>(b.GenTLBuffer(), BUFFER_INFO_BASE), mem.data() + 1);
    EXPECT_EQ(Info<uint64_t>(b.GenTLBuffer(), BUFFER_INFO_SIZE), 99u);
}

TEST_F(BufferTest, RevokeGivesBackWhatWasHandedIn) {
    std::vector<uint8_t> mem(2000);
    int priv = 0;
    {
        CBufferLayer b;
        ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
        // Starts 8 bytes into the vector, so that an aligned address handed back in place of the
        // original can be told apart.
        ASSERT_EQ(b.AnnounceBuffer(mem.data() + 8, 1063, &priv), QZ_FG_OK);
        void* back = nullptr;
        void* backPriv = nullptr;
        EXPECT_EQ(b.RevokeBuffer(&back, &backPriv), QZ_FG_OK);
        EXPECT_EQ(back, mem.data() + 8);
        EXPECT_EQ(backPriv, &priv);
        EXPECT_EQ(b.GenTLBuffer(), nullptr);
        // Also shows that both output pointers may be null.
        EXPECT_NE(b.RevokeBuffer(nullptr, nullptr), QZ_FG_OK) << "nothing left to revoke";
    }
    // From here the producer reports an address 4 bytes off when it revokes. The setting stays on
    // the stream, so it comes after the block that needs the true address.
    ASSERT_EQ(sim->SimSetRevokeAddressOffset(kStream0, 4), 0);
    CBufferLayer b;
    ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
    ASSERT_EQ(b.AnnounceBuffer(mem.data(), 1063, nullptr), QZ_FG_OK);
    void* back = nullptr;
    // The mismatch is an error and no address is handed out, but the handle is cleared all the
    // same, since the producer has already revoked the buffer.
    EXPECT_EQ(b.RevokeBuffer(&back, nullptr), QZ_FG_ERR_INVALID_BUFFER);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(b.GenTLBuffer(), nullptr) << "the producer let it go";
}

TEST_F(BufferTest, BufferInformationMatchesTheProducer) {
    uint32_t payload = 640 * 480;
    // 63 spare bytes cover the margin of a 64-byte alignment, so a whole frame still fits after it
    // is taken off.
    std::vector<uint8_t> mem(payload + 63);
    int priv = 0;
    CBufferLayer b;
    ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
    ASSERT_EQ(b.AnnounceBuffer(mem.data(), mem.size(), &priv), QZ_FG_OK);
    // Left uninitialised on purpose of the checks below: GetBufferInfo has to fill the whole
    // record, nReserved included.
    QZFG_BUFFER_INFO r;
    // The null output is not what is reported: the call-order check comes before the parameter
    // check.
    EXPECT_EQ(b.GetChunkData(0, nullptr), QZ_FG_ERR_CALLORDER) << "before any delivery";
    Deliver(b);
    const uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
    ASSERT_EQ(b.GetBufferInfo(&r, true), QZ_FG_OK);
    void* h = b.GenTLBuffer();
    // The generator writes the frame ID and the time stamp as the first two 64-bit values of the
    // image, which ties the record to the buffer's contents.
    uint64_t header[2];
    std::memcpy(header, r.pBuffer, sizeof header);
    EXPECT_EQ(r.pBuffer, b.AlignedBuffer());
    EXPECT_EQ(r.nBufferSize, Info<uint64_t>(h, BUFFER_INFO_SIZE));
    EXPECT_EQ(r.nFilledSize, payload);
    EXPECT_EQ(r.pUserPointer, &priv);
    EXPECT_EQ(r.nWidth, 640u);
    EXPECT_EQ(r.nHeight, 480u);
    EXPECT_EQ(r.enPixelType, 0x01080001u);
    EXPECT_EQ(r.nFrameID, header[0]);
    EXPECT_EQ(r.nDevTimeStamp, header[1]);
    EXPECT_EQ(r.bIsIncomplete, 0);
    EXPECT_EQ(r.bIsQueued, 0);
    EXPECT_EQ(r.nNumChunks, 0u);
    EXPECT_EQ(r.nLastFrameFlag, 0u);
    // Local wall-clock milliseconds: within a day of UTC whatever the zone.
    const int64_t nSkew = static_cast<int64_t>(r.nHostTimeStamp) - static_cast<int64_t>(before);
    // Time zones reach 14 hours from UTC, 50,400,000 ms, well under the limit. West of UTC the
    // difference is negative, hence the absolute value.
    EXPECT_LT(std::llabs(nSkew), 86400000LL);
    for (uint32_t v : r.nReserved) EXPECT_EQ(v, 0u);
    EXPECT_EQ(b.GetChunkData(0, nullptr), QZ_FG_ERR_NO_DATA) << "a delivery without chunks";
    ASSERT_EQ(b.QueueBuffer(), QZ_FG_OK);
    EXPECT_EQ(b.GetChunkData(0, nullptr), QZ_FG_ERR_CALLORDER) << "after a queue";
    EXPECT_EQ(b.GetBufferInfo(nullptr, false), QZ_FG_ERR_INVALID_PARAMETER);
}

// The list follows the order in which GetBufferInfo reads, so the index of the failing command
// tells which fields must already be set. Reordering those reads means reordering this list and
// the index checks.
TEST_F(BufferTest, EachFailingInformationCommand) {
    const int32_t cmds[] = {BUFFER_INFO_BASE,         BUFFER_INFO_SIZE,         BUFFER_INFO_SIZE_FILLED,
                            BUFFER_INFO_USER_PTR,     BUFFER_INFO_WIDTH,        BUFFER_INFO_HEIGHT,
                            BUFFER_INFO_PIXELFORMAT,  BUFFER_INFO_NEW_DATA,     BUFFER_INFO_IS_QUEUED,
                            BUFFER_INFO_IS_ACQUIRING, BUFFER_INFO_IS_INCOMPLETE, BUFFER_INFO_FRAMEID,
                            BUFFER_INFO_TIMESTAMP};
    std::vector<uint8_t> mem(640 * 480 + 63);
    CBufferLayer b;
    ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
    ASSERT_EQ(b.AnnounceBuffer(mem.data(), mem.size(), nullptr), QZ_FG_OK);
    Deliver(b);
    for (size_t i = 0; i < sizeof cmds / sizeof cmds[0]; ++i) {
        SCOPED_TRACE(cmds[i]);
        // Just one command fails per round; the fault is removed at the end of the round so that
        // the next one gets past it.
        ASSERT_EQ(sim->SimSetBufferInfoFault(cmds[i], GC_ERR_IO), 0);
        QZFG_BUFFER_INFO r;
        EXPECT_EQ(b.GetBufferInfo(&r, false), ConvertGenTLError(GC_ERR_IO));
        // What was read before the failure stays.
        EXPECT_EQ(r.pBuffer != nullptr, i > 0);
        // The filled size is command 2, so it is present only when a later one fails. In the same
        // way the frame ID, command 11, is set only when the time stamp fails.
        EXPECT_EQ(r.nFilledSize != 0, i > 2);
        EXPECT_EQ(r.nFrameID != 0, i > 11);
        // Zero even when the last command fails, so the host time is written only after all of
        // them have succeeded.
        EXPECT_EQ(r.nHostTimeStamp, 0u);
        sim->SimSetBufferInfoFault(cmds[i], 0);
    }
    // The last-frame flag is best effort.
    for (int32_t code : {GC_ERR_NOT_IMPLEMENTED, GC_ERR_ERROR}) {
        sim->SimSetBufferInfoFault(BUFFER_INFO_LAST_FRAME_FLAG, code);
        QZFG_BUFFER_INFO r;
        EXPECT_EQ(b.GetBufferInfo(&r, false), QZ_FG_OK);
        EXPECT_EQ(r.nLastFrameFlag, 0u);
        // A non-zero frame ID shows that the rest of the record was still read.
        EXPECT_NE(r.nFrameID, 0u);
    }
}

TEST_F(BufferTest, ChunksReadBackAndHostileRecordsRefused) {
    const uint32_t P = 640 * 480;
    // The columns are ID, length, two data words, a shift of the reported position and an addition
    // to the reported length. The first three records are sound; the others point outside the
    // buffer.
    const SimChunkSpec specs[] = {
        {0xA5A50105, 4, 0, 0, 0, 0},           // frame counter (the frame ID)
        {0xA5A50108, 8, 0x00020001, 7, 0, 0},  // item 08
        {0xA5A50106, 4, 0, 0, 0, 0},           // trigger index
        {0xA5A50104, 4, 5, 0, -64, 0},         // before the buffer
        {0xA5A50107, 4, 5, 0, INT64_MAX / 2, 0},     // far past it
        {0xA5A5010C, 4, 5, 0, 0, UINT64_MAX / 2},    // longer than the buffer
    };
    ASSERT_EQ(sim->SimSetChunks(kStream0, specs, 6, 0), 0);
    // Each chunk takes at most 16 bytes, 8 of data and 8 of trailer; 63 more cover the alignment
    // margin and 64 are spare.
    std::vector<uint8_t> mem(P + 6 * 16 + 63 + 64);
    CBufferLayer b;
    ASSERT_EQ(b.Init(ds, p->cti), QZ_FG_OK);
    ASSERT_EQ(b.AnnounceBuffer(mem.data(), mem.size(), nullptr), QZ_FG_OK);
    Deliver(b);
    QZFG_BUFFER_INFO r;
    ASSERT_EQ(b.GetBufferInfo(&r, false), QZ_FG_OK);
    // Refused records still count, so indexes stay in step with the producer's list.
    EXPECT_EQ(r.nNumChunks, 6u);
    EXPECT_EQ(r.nFrameCounter, static_cast<uint32_t>(r.nFrameID));
    // The data word 0x00020001 splits into its low half, 1, and its high half, 2.
    EXPECT_EQ(r.nChunk08Word0, 1u);
    EXPECT_EQ(r.nChunk08Word1, 2u);
    EXPECT_EQ(r.nChunk08Dword, 7u);
    EXPECT_EQ(r.nTriggerIndex, 1u);
    // The bad records carry the value 5, so a zero here means they were skipped and not decoded.
    EXPECT_EQ(r.nChunk04, 0u);
    EXPECT_EQ(r.nChunk07Byte0, 0u);
    QZFG_CHUNK_DATA_INFO c{};
    ASSERT_EQ(b.GetChunkData(0, &c), QZ_FG_OK);
    EXPECT_EQ(c.pChunkData, static_cast<uint8_t*>(r.pBuffer) + P);
    EXPECT_EQ(c.nChunkID, 0xA5A50105u);
    EXPECT_EQ(c.nChunkLen, 4u);
    ASSERT_EQ(b.GetChunkData(1, &c), QZ_FG_OK);
    // The first chunk takes 4 bytes of data and 8 of trailer, so the second begins 12 bytes after
    // the image.
    EXPECT_EQ(c.pChunkData, static_cast<uint8_t*>(r.pBuffer) + P + 12);
    for (uint32_t i : {3u, 4u, 5u}) EXPECT_EQ(b.GetChunkData(i, &c), QZ_FG_ERR_INVALID_PARAMETER) << i;
    EXPECT_EQ(b.GetChunkData(6, &c), QZ_FG_ERR_INVALID_PARAMETER);
    // With records present and a valid index, the null pointer itself is now the error.
    EXPECT_EQ(b.GetChunkData(0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);

    // Three chunks of 4, 8 and 4 bytes: 40 bytes of chunk data; the list is reused.
    ASSERT_EQ(sim->SimSetChunks(kStream0, specs, 3, 0), 0);
    Deliver(b);
    ASSERT_EQ(b.GetBufferInfo(&r, false), QZ_FG_OK);
    EXPECT_EQ(r.nNumChunks, 3u);
    // 4 + 8 + 4 bytes of data plus three trailers of 8 bytes make 40.
    EXPECT_EQ(r.nChunkDataLen, 40u);

    // Claims chunk data but has none.
    ASSERT_EQ(sim->SimSetChunks(kStream0, nullptr, 0, 1), 0);
    Deliver(b);
    EXPECT_EQ(b.GetBufferInfo(&r, false), QZ_FG_ERR_NO_DATA);
    EXPECT_EQ(b.GetChunkData(0, &c), QZ_FG_ERR_NO_DATA) << "no records of an earlier delivery";
}

}  // namespace

// The twelve image exports on interface, device and stream handles: each
// reaches its own object's image services; buffer and bad handles are refused;
// record checks; missing media functions; the media-error mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "CImageProcess.h"
#include "CQzRender.h"
#include "ImageTestSupport.h"
#include "Pixmill.h"
#include "QzMediaLib.h"
#include "QzMediaLibTesting.h"
#include "QzRender.h"
#include "QzTestSupport.h"

using namespace imgtest;

// Allocation failures of the image state and the display object, on request.
namespace {
// Exact byte count of the nothrow allocation to refuse; 0 refuses none. It is atomic because the
// replaced operator below serves the whole program and may run on any thread.
std::atomic<size_t> g_failSize{0};
}
// Replaces the global nothrow form for the entire test binary. While g_failSize is set, every
// nothrow allocation of that exact size fails, whoever asks for it, so a test arms it briefly and
// then sets it back to 0. Plain throwing allocations never look at g_failSize.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (n != 0 && n == g_failSize.load()) return nullptr;
    try {
        // Forwarding to the throwing form keeps the memory compatible with the ordinary delete. A
        // bad_alloc must be caught here, since leaving a noexcept function would end the program.
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Good arguments for every export, on a small RGB8 frame.
struct Arguments {
    // 16 x 8 pixels at three bytes each make an RGB8 frame of 384 bytes.
    static constexpr uint32_t W = 16, H = 8;
    Bytes rgb = SmoothImage(kRGB8, W, H);
    // One output buffer shared by all calls, so each call overwrites what the one before it wrote.
    // Its 64 KiB is far above the 384 raw bytes, so no good call fails for lack of room.
    Bytes out = Bytes(64 * 1024);
    Bytes jt;
    Bytes jpeg;
    std::string dir;
    // Created by the member initialiser and destroyed in the destructor. The struct therefore has
    // to be passed by reference: a copy would destroy the same target twice.
    void* target = QZR_CreateOffscreenTarget(0, 0);
    // Encodes the JT and JPEG sources by calling the media library directly, not through the
    // exports under test. As a fixture member it is built before SetUp runs, so it can't rely on
    // the function table that SetUp loads.
    Arguments() {
        dir = qztest::MakeTempDir("image-args");
        jt = EncodeJt(kRGB8, rgb, W, H);
        QZ_PX_HANDLE hm = QZ_PX_CreateHandle();
        QZ_PX_SAVE_IMAGE_PARAM r{};
        r.nWidth = W, r.nHeight = H, r.enPixelType = QZ_PX_RGB8, r.pData = rgb.data();
        r.nDataLen = static_cast<uint32_t>(rgb.size()), r.enImageType = QZ_PX_IMAGE_JPEG;
        // The encoder needs its capacity up front, so the vector starts at the 65536 bytes of out
        // and is cut down once the real length is known.
        jpeg.resize(out.size());
        r.pImageBuffer = jpeg.data(), r.nBufferSize = static_cast<uint32_t>(jpeg.size()), r.nJpgQuality = 90;
        EXPECT_EQ(QZ_PX_SaveImageEx(hm, &r), 0u);
        // Later code passes jpeg.size() as the source length and compares whole vectors, so the
        // unused tail has to go.
        jpeg.resize(r.nImageLen);
        QZ_PX_DestroyHandle(hm);
    }
    ~Arguments() { QZR_DestroyOffscreenTarget(target); }
};

// One export wrapped as a uniform call: the handle varies, the record is built inside. The name is
// also a key, because the MediaTable tests select entries by exact name or by the prefix "Draw";
// renaming an entry means changing those tests as well.
struct Export {
    const char* name;
    std::function<uint32_t(void*, Arguments&)> call;
};

// Each lambda builds its record anew from a value-initialised struct, so nothing a previous call
// wrote back leaks into the next one and the list can be run repeatedly on the same object. Each
// returns the export's own code unchanged.
std::vector<Export> AllExports() {
    return {
        {"DisplayOneFrame", [](void* h, Arguments& a) {
             QZFG_INPUT_IMAGE_INFO in = Input(kRGB8, a.rgb, a.W, a.H);
             return QZ_FG_DisplayOneFrame(h, a.target, &in);
         }},
        {"SaveBitmap", [](void* h, Arguments& a) {
             QZFG_SAVE_BITMAP_INFO s{};
             s.stInputImageInfo = Input(kRGB8, a.rgb, a.W, a.H);
             s.pImageBufOut = a.out.data(), s.nImageBufOutSize = static_cast<uint32_t>(a.out.size());
             return QZ_FG_SaveBitmap(h, &s);
         }},
        {"SaveJpeg", [](void* h, Arguments& a) {
             QZFG_SAVE_JPEG_INFO s{};
             s.stInputImageInfo = Input(kRGB8, a.rgb, a.W, a.H);
             s.pImageBufOut = a.out.data(), s.nImageBufOutSize = static_cast<uint32_t>(a.out.size());
             // Has to be set: the value-initialised 0 is refused, as RecordChecks shows.
             s.nJpgQuality = 80;
             return QZ_FG_SaveJpeg(h, &s);
         }},
        {"SaveTiffToFile", [](void* h, Arguments& a) {
             // The string is a local that lives until the export has returned, so the c_str()
             // pointer in the record stays valid for the whole call. Repeated calls write to the
             // same file.
             const std::string path = a.dir + "/a.tif";
             QZFG_SAVE_TIFF_TO_FILE_INFO s{};
             s.stInputImageInfo = Input(kRGB8, a.rgb, a.W, a.H);
             s.pcImagePath = path.c_str();
             return QZ_FG_SaveTiffToFile(h, &s);
         }},
        {"SavePngToFile", [](void* h, Arguments& a) {
             const std::string path = a.dir + "/a.png";
             // The compression field stays 0, which the export accepts and treats as 1; see
             // PngCompressionZeroStandsForOne.
             QZFG_SAVE_PNG_TO_FILE_INFO s{};
             s.stInputImageInfo = Input(kRGB8, a.rgb, a.W, a.H);
             s.pcImagePath = path.c_str();
             return QZ_FG_SavePngToFile(h, &s);
         }},
        {"DrawRect", [](void* h, Arguments&) {
             // The three Draw entries use no frame and no target. They only hand over a shape,
             // which is queued in the object's display part.
             QZFG_RECT_INFO r{0.1f, 0.5f, 0.1f, 0.5f, {{1, 0, 0, 1}, {}}, 1, {}};
             return QZ_FG_DrawRect(h, &r);
         }},
        {"DrawCircle", [](void* h, Arguments&) {
             QZFG_CIRCLE_INFO c{{0.5f, 0.5f, {}}, 0.2f, 0.2f, {{0, 1, 0, 1}, {}}, 2, {}};
             return QZ_FG_DrawCircle(h, &c);
         }},
        {"DrawLines", [](void* h, Arguments&) {
             QZFG_LINES_INFO l{{0.1f, 0.1f, {}}, {0.9f, 0.9f, {}}, {{0, 0, 1, 1}, {}}, 1, {}};
             return QZ_FG_DrawLines(h, &l);
         }},
        {"ConvertPixelType", [](void* h, Arguments& a) {
             QZFG_CONVERT_PIXEL_INFO c{};
             c.stInputImageInfo = Input(kRGB8, a.rgb, a.W, a.H);
             // RGB8 to Mono8 forces a real conversion and needs 16 x 8 = 128 bytes of output.
             c.stOutputImageInfo.enPixelType = kMono8;
             c.stOutputImageInfo.pImageBuf = a.out.data();
             c.stOutputImageInfo.nImageBufSize = static_cast<uint32_t>(a.out.size());
             return QZ_FG_ConvertPixelType(h, &c);
         }},
        {"JT_Decode", [](void* h, Arguments& a) {
             QZFG_JT_DECODE_PARAM d{};
             d.pSrcBuf = a.jt.data(), d.nSrcLen = static_cast<uint32_t>(a.jt.size());
             d.pDstBuf = a.out.data(), d.nDstBufSize = static_cast<uint32_t>(a.out.size());
             return QZ_FG_JT_Decode(h, &d);
         }},
        {"DecodeJpeg", [](void* h, Arguments& a) {
             QZFG_DECODE_JPEG_PARAM d{};
             d.pSrcBuf = a.jpeg.data(), d.nSrcLen = static_cast<uint32_t>(a.jpeg.size());
             d.pDstBuf = a.out.data(), d.nDstBufSize = static_cast<uint32_t>(a.out.size());
             return QZ_FG_DecodeJpeg(h, &d);
         }},
        {"ReconstructImage", [](void* h, Arguments& a) {
             QZFG_RECONSTRUCT_INFO r{};
             r.stInputImageInfo = Input(kRGB8, a.rgb, a.W, a.H);
             r.stOutputImageInfo[0].pImageBuf = a.out.data();
             r.stOutputImageInfo[0].nImageBufSize = static_cast<uint32_t>(a.out.size());
             // The rotate mode is what ties this entry to QZ_PX_Rotate, the function that the
             // MediaTable rows remove to make it fail. Only the first output slot is filled.
             r.enReconstructMode = QZ_FG_ROTATE_90;
             return QZ_FG_ReconstructImage(h, &r);
         }},
    };
}

// Runs with the real media functions loaded. Both the objects and args are new for each test, so
// no image state carries over.
class ImageExports : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on a
    // half-loaded table.
    void SetUp() override { ASSERT_EQ(LoadPXAllFunctions(), 0u); }
    Arguments args;
};

// Uses a new object for each kind, so the lazy creation of the image state is seen three times:
// absent before the first export, present with a media handle after the twelfth.
TEST_F(ImageExports, EveryExportWorksOnEachKindWithImageServices) {
    for (Kind k : {Kind::Interface, Kind::Device, Kind::Stream}) {
        Registered<ImageLayer> obj(k);
        EXPECT_EQ(obj->ImageProcess(), nullptr) << "made on first use";
        for (const Export& e : AllExports()) EXPECT_EQ(e.call(obj.handle(), args), 0u) << e.name << " on " << KindName(k);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(obj->ImageProcess(), nullptr);
        EXPECT_NE(obj->ImageProcess()->MediaHandle(), nullptr);
    }
}

// Five kinds of wrong handle times twelve exports give 60 calls, each with otherwise good
// arguments, so the handle is the only possible reason for the refusal.
TEST_F(ImageExports, BufferAndBadHandlesAreRefusedWithoutAnImageState) {
    Registered<BufferObject> buffer;
    Registered<ImageLayer> closed(Kind::Device);
    // Read before Drop, so the test holds a value that was a good handle until the object was
    // closed.
    void* closedHandle = closed.handle();
    closed.Drop();
    // A complete object with image services that was never put in the registry. It shows that
    // lookup decides, not what the pointer points to.
    ImageLayer neverRegistered(Kind::Stream);
    int notAnObject = 0;
    const std::vector<std::pair<const char*, void*>> handles = {
        {"buffer", buffer.handle()}, {"null", nullptr}, {"closed", closedHandle},
        {"never registered", static_cast<IQZFGPort*>(&neverRegistered)}, {"not an object", &notAnObject}};
    LogCapture log;
    for (const auto& h : handles) {
        for (const Export& e : AllExports()) {
            EXPECT_EQ(e.call(h.second, args), QZ_FG_ERR_INVALID_HANDLE) << e.name << " on a " << h.first << " handle";
        }
    }
    // The refusal happened before the object was touched; otherwise its image state would have
    // been made on first use.
    EXPECT_EQ(neverRegistered.ImageProcess(), nullptr);
    EXPECT_TRUE(log.Stop().empty()) << "refused handles write no log line";
}

// The first call makes the image state even when it fails its own checks, and
// later calls keep it (one media handle for the object's life).
TEST_F(ImageExports, FirstCallMakesTheStateEvenWhenItFails) {
    Registered<ImageLayer> dev(Kind::Device);
    // A null record is the cheapest way to fail: the state is made first, then the record check
    // refuses the call before any media work. Prime uses the same trick.
    EXPECT_EQ(QZ_FG_SaveBitmap(dev.handle(), nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    // Kept only to compare identity later. A state that was rebuilt between calls would show up as
    // a different address or a different media handle.
    const CImageProcess* p = dev->ImageProcess();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->MediaHandle(), nullptr) << "the media handle waits for the first media call";
    for (const Export& e : AllExports()) ASSERT_EQ(e.call(dev.handle(), args), 0u) << e.name;
    void* media = p->MediaHandle();
    ASSERT_NE(media, nullptr);
    for (const Export& e : AllExports()) ASSERT_EQ(e.call(dev.handle(), args), 0u) << e.name;
    EXPECT_EQ(dev->ImageProcess(), p);
    EXPECT_EQ(p->MediaHandle(), media);
}

// Puts known items into the pixels, encodes the frame and decodes it on each kind of object. The
// items should come out on the device, which has the mask, and stay zero on the other two.
TEST_F(ImageExports, FrameInformationIsReadOnlyThroughADeviceWithAMask) {
    // A Mono8 image whose first bytes carry the items of mask 0x101.
    const uint32_t W = 16, H = 4;
    Bytes img(W * H, 0);
    // Packs three values into one word: 21 in the top 5 bits, 4000 in the next 13 and 1234 in the
    // low 14. The result is 0xABE804D2, and each value fits its field, so none spills into its
    // neighbour.
    const uint32_t w0 = (21u << 27) | (4000u << 14) | 1234u;
    std::memcpy(img.data(), &w0, 4);
    // Item 8 follows item 0 directly because the mask bits between them are clear. Read as
    // little-endian 16-bit words with the lowest bit of b0 and b4 cleared, the bytes give 0x1234,
    // 0x5634, 0x9A78 and 0xDEBC; 0x35 becomes 0x34 and 0x79 becomes 0x78.
    const uint8_t b8[8] = {0x35, 0x12, 0x34, 0x56, 0x79, 0x9A, 0xBC, 0xDE};
    std::memcpy(img.data() + 4, b8, 8);
    Bytes jt = EncodeJt(kMono8, img, W, H);
    const uint32_t n = static_cast<uint32_t>(jt.size());
    for (Kind k : {Kind::Interface, Kind::Device, Kind::Stream}) {
        Registered<ImageLayer> obj(k);
        // 0x101 sets bits 0 and 8, which take 4 and 8 bytes. The interface and the stream get mask
        // 0, so for them no item is read from the same pixels.
        obj->SetFrameSpecMask(k == Kind::Device ? 0x101 : 0);
        Bytes out(W * H);
        QZFG_JT_DECODE_PARAM d{};
        d.pSrcBuf = jt.data(), d.nSrcLen = n, d.pDstBuf = out.data(), d.nDstBufSize = W * H;
        // Fills the result with a non-zero pattern, so any zero found afterwards must have been
        // written by the decode call and was not there by chance.
        std::memset(&d.stFrameSpecInfo, 0xAB, sizeof(d.stFrameSpecInfo));
        ASSERT_EQ(QZ_FG_JT_Decode(obj.handle(), &d), 0u);
        // The JT round trip returns the exact pixels, which is what lets items embedded in them
        // survive.
        EXPECT_EQ(out, img);
        const QZFG_FRAME_SPEC_INFO& f = d.stFrameSpecInfo;
        if (k != Kind::Device) {
            QZFG_FRAME_SPEC_INFO zero{};
            // Comparing the whole struct also catches bytes that no named field check would cover.
            EXPECT_EQ(std::memcmp(&f, &zero, sizeof(f)), 0) << KindName(k) << ": every item 0";
            continue;
        }
        EXPECT_EQ(f.nSpec0High, 21u);
        EXPECT_EQ(f.nSpec0Mid, 4000u);
        EXPECT_EQ(f.nSpec0Low, 1234u);
        EXPECT_EQ(f.nSpec3, 0u) << "clear bits take no bytes and stay 0";
        EXPECT_EQ(f.nSpec8Value[0], 0x1234u);  // bit 0 of b0 set: 16-bit form
        EXPECT_EQ(f.nSpec8Value[1], 0x5634u);
        EXPECT_EQ(f.nSpec8Value[2], 0x9A78u);
        EXPECT_EQ(f.nSpec8Value[3], 0xDEBCu);
    }
}

// Fails three allocations in turn, each one level deeper: the image state, the display object,
// then the queued shape. Each stage starts where the one before succeeded, and the final round
// shows that no failure was remembered.
TEST_F(ImageExports, AllocationFailuresAreReportedAndTriedAgain) {
    // The allocator tells requests apart by size alone, so equal sizes would make the first two
    // stages fail the same allocation.
    static_assert(sizeof(CImageProcess) != sizeof(CQzRender), "the sizes tell the two apart");
    Registered<ImageLayer> obj(Kind::Device);
    // Without an image state no export can begin, so all twelve give the same code, and the null
    // check after the loop shows that nothing half-made was kept.
    g_failSize = sizeof(CImageProcess);
    for (const Export& e : AllExports()) EXPECT_EQ(e.call(obj.handle(), args), QZ_FG_ERR_RESOURCE_EXHAUSTED) << e.name;
    EXPECT_EQ(obj->ImageProcess(), nullptr);
    // Now the image state is created but its display object is refused. The same lack of memory is
    // reported as OUT_OF_MEMORY by a draw call and as RESOURCE_EXHAUSTED by the display call.
    g_failSize = sizeof(CQzRender);
    QZFG_RECT_INFO r{0.1f, 0.5f, 0.1f, 0.5f, {{1, 0, 0, 1}, {}}, 1, {}};
    EXPECT_EQ(QZ_FG_DrawRect(obj.handle(), &r), QZ_FG_ERR_OUT_OF_MEMORY);
    QZFG_INPUT_IMAGE_INFO in = Input(kRGB8, args.rgb, args.W, args.H);
    EXPECT_EQ(QZ_FG_DisplayOneFrame(obj.handle(), args.target, &in), QZ_FG_ERR_RESOURCE_EXHAUSTED);
    // The display object can now be made, and only the copy of the rectangle is refused.
    g_failSize = sizeof(QZFG_RECT_INFO);
    EXPECT_EQ(QZ_FG_DrawRect(obj.handle(), &r), QZ_FG_ERR_OUT_OF_MEMORY) << "the queued copy";
    // The failed copy must not leave an entry in the queue, or a later display would work on a
    // shape that was never stored.
    EXPECT_EQ(obj->ImageProcess()->Render()->QueuedRects(), 0u);
    // The setting is global and would carry into later tests. The checks above are non-fatal, so
    // this line is reached even if one of them fails.
    g_failSize = 0;
    for (const Export& e : AllExports()) EXPECT_EQ(e.call(obj.handle(), args), 0u) << e.name;
}

// Calls the parser directly on a hand-made buffer, with no object or codec involved. Items are
// packed in bit order and clear bits take no room, so the same four leading bytes are read as item
// 1 and then as item 2.
TEST(FrameSpecInfo, EachItemAndTheBoundOfTheDecodedBytes) {
    Bytes img(64);
    // Bytes run from 0x10 to 0x4F, each different and none zero, so an item read at a wrong offset
    // gives a wrong value instead of matching by luck.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(0x10 + i);
    const int32_t neg = -123456;
    std::memcpy(img.data(), &neg, 4);
    QZFG_FRAME_SPEC_INFO f;
    // Bit 1 alone: a signed value in thousandths; bit 2: the value as a float.
    CImageProcess::ParseFrameSpecInfo(0x2, img.data(), 64, &f);
    EXPECT_FLOAT_EQ(f.fSpec1, -123.456f);
    CImageProcess::ParseFrameSpecInfo(0x4, img.data(), 64, &f);
    // An exact comparison is fine here: 123456 is below 2^24, so a float holds it without
    // rounding.
    EXPECT_EQ(f.fSpec2, -123456.0f);
    // All nine items take 44 bytes in order; bits above 8 are ignored.
    CImageProcess::ParseFrameSpecInfo(0x3FF | (1ull << 40), img.data(), 64, &f);
    // Reads four bytes at any offset; memcpy avoids an unaligned access.
    auto le32 = [&](size_t o) { uint32_t v; std::memcpy(&v, img.data() + o, 4); return v; };
    // Items 0 to 3 take 4 bytes each, so item 3 starts at 12. Item 4 takes 8 bytes, at 16 to 23,
    // items 5, 6 and 7 take 4 each, and item 8 takes the last 8: 16 + 8 + 12 + 8 = 44.
    EXPECT_EQ(f.nSpec3, le32(12));
    // Item 4 starts with two 16-bit halves, low half first. Bytes 0x20 to 0x23 give 0x2120 and
    // then 0x2322; its second word follows at 20.
    EXPECT_EQ(f.nSpec4Word0, le32(16) & 0xFFFF);
    EXPECT_EQ(f.nSpec4Word1, le32(16) >> 16);
    EXPECT_EQ(f.nSpec4Dword, le32(20));
    EXPECT_EQ(f.nSpec5, le32(24));
    EXPECT_EQ(f.nSpec6, le32(28));
    // Item 7 takes a 4-byte slot although only its first two bytes are looked at here, which is
    // why item 8 starts at 36 and not at 34.
    EXPECT_EQ(f.nSpec7Byte0, img[32]);
    EXPECT_EQ(f.nSpec7Byte1, img[33]);
    // Bit 8 at bytes 36..43, b0 = 0x34 (bit 0 clear): the 12-bit form.
    const uint8_t* b = &img[36];
    // With bytes 0x34 to 0x3B the results are 0x534, 0x363, 0x938 and 0xB3A3. The first three
    // values are 12 bits wide; the fourth also takes the low nibble of b7 as its top four bits. b3
    // is not used in this form.
    EXPECT_EQ(f.nSpec8Value[0], ((b[1] & 0x0F) << 8) | b[0]);
    EXPECT_EQ(f.nSpec8Value[1], static_cast<uint16_t>(b[2] << 4 | b[1] >> 4));
    EXPECT_EQ(f.nSpec8Value[2], ((b[5] & 0x0F) << 8) | b[4]);
    EXPECT_EQ(f.nSpec8Value[3], static_cast<uint16_t>((b[7] & 0x0F) << 12 | b[6] << 4 | b[5] >> 4));
    // Only 10 bytes decoded: items 0 and 1 fit, item 2 (bytes 8..11) does not, and nothing after it is read.
    CImageProcess::ParseFrameSpecInfo(0x1FF, img.data(), 10, &f);
    // Item 0 still comes from the first four bytes, now holding -123456, whose low 14 bits are
    // 7616 and so not zero.
    EXPECT_NE(f.nSpec0Low, 0u);
    // Bytes 4 to 7 are 0x14 to 0x17, which is 387323156, or about 387323.16 after the division by
    // 1000.
    EXPECT_FLOAT_EQ(f.fSpec1, static_cast<float>(static_cast<int32_t>(le32(4))) / 1000.0f);
    EXPECT_EQ(f.fSpec2, 0.0f);
    // The same struct held a non-zero item 6 from the earlier call with all bits set, so a zero
    // here shows that the parser clears the old values first.
    EXPECT_EQ(f.nSpec6, 0u);
    CImageProcess::ParseFrameSpecInfo(0x1FF, img.data(), 0, &f);
    EXPECT_EQ(f.nSpec0Low, 0u);
}

// ---- missing media functions and media failures ------------------------------

// Makes the object's image state (which resolves the media functions still
// missing) before a test replaces them.
void Prime(void* h) { EXPECT_EQ(QZ_FG_SaveBitmap(h, nullptr), QZ_FG_ERR_INVALID_PARAMETER); }

// For tests that replace entries in the media function table. That table is shared by the whole
// process, so the fixture loads it afresh before each test and puts the real functions back
// afterwards.
class MediaTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading fills in only what is missing, so the table is emptied first; otherwise a
        // replaced pointer would simply stay in place. TearDown does it in the same order for the
        // same reason.
        UnloadPXAllFunctions();
        ASSERT_EQ(LoadPXAllFunctions(), 0u);
        full = PXGetFunctions();
    }
    void TearDown() override {
        UnloadPXAllFunctions();
        (void)LoadPXAllFunctions();
    }
    // Untouched copy of the loaded table. Tests edit a copy of it and install that, so each starts
    // from a complete set.
    PX_FUNC_TABLE full{};
    Arguments args;
};

// Covers three outcomes of an absent media function: an export that depends on it fails, a display
// that needs it for a conversion fails too, and an optional Bayer setter is passed over.
TEST_F(MediaTable, AMissingFunctionGivesLoadLibraryNeverSuccess) {
    // Pairs a media function with an export that can't work without it. Both strings are matched
    // exactly, one against the loader list and the other against AllExports.
    struct Row {
        const char* missing;
        const char* exportName;
    };
    const Row rows[] = {
        {"QZ_PX_SaveImageEx", "SaveBitmap"},        {"QZ_PX_SaveImageEx", "SaveJpeg"},
        {"QZ_PX_SaveTiffToFileEx", "SaveTiffToFile"}, {"QZ_PX_SaveImageToFileEx2", "SavePngToFile"},
        {"QZ_PX_ConvertPixelTypeEx", "ConvertPixelType"}, {"QZ_PX_JT_Decode", "JT_Decode"},
        {"QZ_PX_Decode", "DecodeJpeg"},             {"QZ_PX_Rotate", "ReconstructImage"},
        {"QZ_PX_CreateHandle", "SaveBitmap"},       {"QZ_PX_CreateHandle", "ReconstructImage"},
    };
    for (const Row& r : rows) {
        // Starts again from the full table in every round, so exactly one function is absent at a
        // time.
        PX_FUNC_TABLE t = full;
// The loader list expands this once per media function. The name is turned into a string for the
// comparison and joined to p for the field, so "QZ_PX_Decode" clears t.pQZ_PX_Decode and leaves
// the others alone.
#define QZ_TEST_CLEAR_(name) \
    if (std::strcmp(r.missing, #name) == 0) t.p##name = nullptr;
        QZ_PX_LOADER_LIST(QZ_TEST_CLEAR_)
#undef QZ_TEST_CLEAR_
        Registered<ImageLayer> obj(Kind::Device);
        // Must come before the table is replaced: creating the state resolves missing functions
        // and would fill the gap again. The null record stops the call before a media handle is
        // made, so the CreateHandle rows still reach the missing function.
        Prime(obj.handle());
        PXTestSetFunctions(t);
        for (const Export& e : AllExports()) {
            if (std::strcmp(e.name, r.exportName) != 0) continue;
            EXPECT_EQ(e.call(obj.handle(), args), QZ_FG_ERR_LOAD_LIBRARY) << e.name << " without " << r.missing;
        }
    }
    // A display that needs a conversion cannot show the frame without it.
    PX_FUNC_TABLE t = full;
    t.pQZ_PX_ConvertPixelTypeEx = nullptr;
    Registered<ImageLayer> obj(Kind::Stream);
    Prime(obj.handle());
    PXTestSetFunctions(t);
    // Mono12 can't be shown as it is, so this display has to go through the function just removed.
    const Bytes mono12 = SmoothImage(kMono12, 8, 8);
    QZFG_INPUT_IMAGE_INFO in = Input(kMono12, mono12, 8, 8);
    EXPECT_EQ(QZ_FG_DisplayOneFrame(obj.handle(), args.target, &in), QZ_FG_ERR_LOAD_LIBRARY);
    // Missing Bayer setters are skipped and the conversion goes on.
    t = full;
    t.pQZ_PX_SetBayerFilterEnable = nullptr;
    t.pQZ_PX_SetBayerGammaParam = nullptr;
    t.pQZ_PX_SetBayerCCMParamEx = nullptr;
    PXTestSetFunctions(t);
    const Bytes bayer = SmoothImage(kBayerRG8, 8, 8);
    Bytes out(8 * 8 * 3);
    QZFG_CONVERT_PIXEL_INFO c{};
    c.stInputImageInfo = Input(kBayerRG8, bayer, 8, 8);
    c.stOutputImageInfo = {0, 0, kRGB8, out.data(), static_cast<uint32_t>(out.size()), 0, {}};
    EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), 0u);
    // The reference comes from a direct media conversion of the same pixels with method 0, so
    // skipping the setters must not change the picture.
    EXPECT_EQ(out, MediaConvert(kBayerRG8, bayer, 8, 8, kRGB8, 0));
}

// What the media library hands back and what the recording side of the table saw.
struct Recorder {
    static inline std::vector<std::string> calls;
    // Returned by Convert and SaveImage only; the setters report success regardless.
    static inline uint32_t result = 0;
    static inline void* nullHandle = nullptr;
    // Copied before Convert writes the length back, so it shows what the caller passed. Pointers
    // inside it are valid only as long as the caller's buffers.
    static inline QZ_PX_CONVERT_PARAM lastConvert;
    static QZ_PX_HANDLE Create() { calls.push_back("CreateHandle"); return nullHandle; }
    static uint32_t Filter(QZ_PX_HANDLE, uint32_t) { calls.push_back("SetBayerFilterEnable"); return 0; }
    static uint32_t Gamma(QZ_PX_HANDLE, QZ_PX_GAMMA_PARAM*) { calls.push_back("SetBayerGammaParam"); return 0; }
    static uint32_t Ccm(QZ_PX_HANDLE, QZ_PX_CCM_PARAM*) { calls.push_back("SetBayerCCMParamEx"); return 0; }
    static uint32_t Convert(QZ_PX_HANDLE, QZ_PX_CONVERT_PARAM* p) {
        calls.push_back("ConvertPixelTypeEx");
        lastConvert = *p;
        // No pixels are written. 77, like 55 in SaveImage, is an arbitrary marker: finding it in
        // the caller's record proves that the length came from this function and not from a
        // calculation.
        p->nDstLen = 77;
        return result;
    }
    static uint32_t SaveImage(QZ_PX_HANDLE, QZ_PX_SAVE_IMAGE_PARAM* p) {
        calls.push_back("SaveImageEx");
        p->nImageLen = 55;
        return result;
    }
};

// First every export that needs a media handle meets a library that gives none, then a
// JPEG-to-JPEG save succeeds under the same conditions because it needs no handle.
TEST_F(MediaTable, MediaHandleFailureAndNoCallPaths) {
    PX_FUNC_TABLE t = full;
    t.pQZ_PX_CreateHandle = &Recorder::Create;
    Recorder::nullHandle = nullptr;
    Registered<ImageLayer> obj(Kind::Device);
    Prime(obj.handle());
    PXTestSetFunctions(t);
    for (const Export& e : AllExports()) {
        const std::string n = e.name;
        // rfind with position 0 is a starts-with test. It drops the three Draw entries, and with
        // DisplayOneFrame also left out, eight exports remain.
        if (n.rfind("Draw", 0) == 0 || n == "DisplayOneFrame") continue;
        EXPECT_EQ(e.call(obj.handle(), args), QZ_FG_ERR_IMG_HANDLE) << e.name << ": the media library gave no handle";
    }
    // A JPEG frame saved as JPEG is copied, without a media call and without a log line.
    Recorder::calls.clear();
    LogCapture log;
    Bytes out(args.jpeg.size());
    QZFG_SAVE_JPEG_INFO s{};
    s.stInputImageInfo = Input(kJpeg, args.jpeg, 16, 8);
    // One byte less than the frame needs, to hit the exact bound. Quality 50 differs from the 90
    // used to encode the source, so identical output later proves a copy and not a new encoding.
    s.pImageBufOut = out.data(), s.nImageBufOutSize = static_cast<uint32_t>(out.size() - 1), s.nJpgQuality = 50;
    EXPECT_EQ(QZ_FG_SaveJpeg(obj.handle(), &s), QZ_FG_ERR_BUFFER_TOO_SMALL);
    // A refused copy reports length 0, so the caller can't take the buffer for a valid image.
    EXPECT_EQ(s.nImageBufOutLen, 0u);
    s.nImageBufOutSize = static_cast<uint32_t>(out.size());
    EXPECT_EQ(QZ_FG_SaveJpeg(obj.handle(), &s), 0u);
    EXPECT_EQ(s.nImageBufOutLen, args.jpeg.size());
    EXPECT_EQ(out, args.jpeg);
    EXPECT_TRUE(Recorder::calls.empty());
    EXPECT_TRUE(log.Stop().empty());
}

// Checks the order of steps around a conversion by recording the calls. For this source format and
// method 1, ConvertPixelType runs the setters and then stops at the guard, while SaveBitmap stops
// before any setter.
TEST_F(MediaTable, BayerSettersThenTheInterpolationGuard) {
    PX_FUNC_TABLE t = full;
    t.pQZ_PX_SetBayerFilterEnable = &Recorder::Filter;
    t.pQZ_PX_SetBayerGammaParam = &Recorder::Gamma;
    t.pQZ_PX_SetBayerCCMParamEx = &Recorder::Ccm;
    t.pQZ_PX_ConvertPixelTypeEx = &Recorder::Convert;
    t.pQZ_PX_SaveImageEx = &Recorder::SaveImage;
    Recorder::result = 0;
    Registered<ImageLayer> obj(Kind::Device);
    Prime(obj.handle());
    PXTestSetFunctions(t);
    Bytes src(64, 9), out(64 * 3);
    QZFG_CONVERT_PIXEL_INFO c{};
    c.stInputImageInfo = Input(kBayerVariant, src, 8, 8);
    c.stOutputImageInfo = {0, 0, kRGB8, out.data(), static_cast<uint32_t>(out.size()), 0, {}};
    c.nCfaMethod = 1;
    LogCapture log;
    Recorder::calls.clear();
    EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), QZ_FG_ERR_IMG_SUPPORT);
    // All three setters ran, in this order, and the conversion itself did not.
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"SetBayerFilterEnable", "SetBayerGammaParam",
                                                         "SetBayerCCMParamEx"}));
    // Method 0 reaches the library as 0, while 5 arrives there as 3. Neither is stopped by the
    // guard that refuses 1.
    for (uint32_t method : {0u, 5u}) {
        c.nCfaMethod = method;
        Recorder::calls.clear();
        EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), 0u) << method;
        EXPECT_EQ(Recorder::calls.back(), "ConvertPixelTypeEx");
        EXPECT_EQ(Recorder::lastConvert.nMethodValue, method == 0 ? 0u : 3u);
        EXPECT_EQ(c.stOutputImageInfo.nImageBufLen, 77u);
    }
    // A Mono8 source calls no setter; a JT source goes over with media type -1.
    c.stInputImageInfo.enPixelType = kMono8;
    Recorder::calls.clear();
    EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), 0u);
    EXPECT_EQ(Recorder::calls, std::vector<std::string>{"ConvertPixelTypeEx"});
    // The top bit marks the frame as JT. The value with that bit is not passed on; the library
    // gets -1 instead.
    c.stInputImageInfo.enPixelType = 0x80000000u | kMono8;
    EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), 0u);
    EXPECT_EQ(Recorder::lastConvert.enSrcPixelType, -1);
    // A save with method 1 on the 8-bit variant: start line, then the end line with the guard's code.
    QZFG_SAVE_BITMAP_INFO s{};
    s.stInputImageInfo = Input(kBayerVariant, src, 8, 8);
    s.pImageBufOut = out.data(), s.nImageBufOutSize = static_cast<uint32_t>(out.size()), s.nCfaMethod = 1;
    Recorder::calls.clear();
    EXPECT_EQ(QZ_FG_SaveBitmap(obj.handle(), &s), QZ_FG_ERR_IMG_SUPPORT);
    EXPECT_TRUE(Recorder::calls.empty());
    const auto lines = log.Stop();
    EXPECT_TRUE(LinesWith(lines, "ConvertPixelType failed").empty()) << "the guard of a conversion is silent";
    EXPECT_EQ(LinesWith(lines, "Save Bitmap start").size(), 1u);
    // Fatal, because the next line indexes the first match.
    ASSERT_EQ(LinesWith(lines, "Save Bitmap end").size(), 1u);
    EXPECT_NE(LinesWith(lines, "Save Bitmap end")[0].find("nRet[0x80190201]"), std::string::npos);
}

// Failure lines carry the media library's own result; the caller gets the mapped code.
TEST_F(MediaTable, MediaErrorsAreMappedAndLoggedUnmapped) {
    PX_FUNC_TABLE t = full;
    t.pQZ_PX_ConvertPixelTypeEx = &Recorder::Convert;
    t.pQZ_PX_SaveImageEx = &Recorder::SaveImage;
    Registered<ImageLayer> obj(Kind::Interface);
    Prime(obj.handle());
    PXTestSetFunctions(t);
    struct Row {
        uint32_t media, code;
    };
    // Three results have a code of their own; 0x80000005 ends up as 0x801902FF.
    for (const Row& r : {Row{0x80000003u, 0x80190204u}, Row{0x10000007u, 0x80190207u}, Row{0x8000000Eu, 0x80190206u},
                         Row{0x80000005u, 0x801902FFu}}) {
        Recorder::result = r.media;
        // A new capture in each round, so the counts of exactly one line below apply to that round
        // alone.
        LogCapture log;
        Bytes src(64, 1), out(256);
        QZFG_CONVERT_PIXEL_INFO c{};
        c.stInputImageInfo = Input(kMono8, src, 8, 8);
        c.stOutputImageInfo = {0, 0, kRGB8, out.data(), static_cast<uint32_t>(out.size()), 0, {}};
        EXPECT_EQ(QZ_FG_ConvertPixelType(obj.handle(), &c), r.code);
        EXPECT_EQ(c.stOutputImageInfo.nImageBufLen, 77u) << "read back whatever the result";
        QZFG_SAVE_BITMAP_INFO s{};
        s.stInputImageInfo = c.stInputImageInfo;
        s.pImageBufOut = out.data(), s.nImageBufOutSize = 256;
        EXPECT_EQ(QZ_FG_SaveBitmap(obj.handle(), &s), r.code);
        EXPECT_EQ(s.nImageBufOutLen, 55u);
        const auto lines = log.Stop();
        char media[32];
        // The two lines print the number differently: the conversion writes nRet[80000003], the
        // save writes nRet[0x80000003]. The closing bracket in the pattern makes the whole number
        // match, not just its beginning.
        std::snprintf(media, sizeof(media), "nRet[%x]", r.media);
        const auto conv = LinesWith(lines, "ConvertPixelType failed");
        ASSERT_EQ(conv.size(), 1u);
        EXPECT_NE(conv[0].find(media), std::string::npos) << conv[0];
        std::snprintf(media, sizeof(media), "nRet[0x%x]", r.media);
        const auto save = LinesWith(lines, "SaveBitmap failed");
        ASSERT_EQ(save.size(), 1u);
        EXPECT_NE(save[0].find(media), std::string::npos) << save[0];
        EXPECT_TRUE(LinesWith(lines, "Save Bitmap end").empty()) << "a media failure has no end line";
    }
}

// ---- record checks -------------------------------------------------------------

TEST_F(ImageExports, RecordChecks) {
    Registered<ImageLayer> obj(Kind::Device);
    void* h = obj.handle();
    // The source is exactly 64 bytes, 8 x 8 at one byte a pixel; the limits below are chosen
    // around that number.
    Bytes img = SmoothImage(kMono8, 8, 8), out(1024);
    const std::string path = args.dir + "/x.png";
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"save null record", [&] { return QZ_FG_SaveBitmap(h, nullptr); }, 0x80190009u},
        {"save null image", [&] {
             QZFG_SAVE_BITMAP_INFO s{};
             s.pImageBufOut = out.data(), s.nImageBufOutSize = 1024;
             return QZ_FG_SaveBitmap(h, &s);
         }, 0x80190009u},
        {"save null output", [&] {
             QZFG_SAVE_BITMAP_INFO s{};
             s.stInputImageInfo = Input(kMono8, img, 8, 8);
             return QZ_FG_SaveBitmap(h, &s);
         }, 0x80190009u},
        {"bmp output too short", [&] {
             QZFG_SAVE_BITMAP_INFO s{};
             s.stInputImageInfo = Input(kMono8, img, 8, 8);
             // The 64 pixel bytes alone would fit, but a bitmap's file and info headers add 54, so
             // even without a palette it needs 118.
             s.pImageBufOut = out.data(), s.nImageBufOutSize = 100;
             return QZ_FG_SaveBitmap(h, &s);
         }, 0x80190204u},
        {"image shorter than its size", [&] {
             QZFG_SAVE_BITMAP_INFO s{};
             // 8 x 9 claims 72 pixels while only 64 bytes are supplied.
             s.stInputImageInfo = Input(kMono8, img, 8, 9);
             s.pImageBufOut = out.data(), s.nImageBufOutSize = 1024;
             return QZ_FG_SaveBitmap(h, &s);
         }, 0x80190208u},
        {"jpeg quality 0", [&] {
             QZFG_SAVE_JPEG_INFO s{};
             s.stInputImageInfo = Input(kMono8, img, 8, 8);
             s.pImageBufOut = out.data(), s.nImageBufOutSize = 1024;
             return QZ_FG_SaveJpeg(h, &s);
         }, 0x80190009u},
        {"jpeg quality 101", [&] {
             QZFG_SAVE_JPEG_INFO s{};
             s.stInputImageInfo = Input(kMono8, img, 8, 8);
             s.pImageBufOut = out.data(), s.nImageBufOutSize = 1024, s.nJpgQuality = 101;
             return QZ_FG_SaveJpeg(h, &s);
         }, 0x80190009u},
        {"png empty path", [&] {
             QZFG_SAVE_PNG_TO_FILE_INFO s{};
             s.stInputImageInfo = Input(kMono8, img, 8, 8);
             s.pcImagePath = "";
             return QZ_FG_SavePngToFile(h, &s);
         }, 0x80190009u},
        {"tiff zero length", [&] {
             QZFG_SAVE_TIFF_TO_FILE_INFO s{};
             s.stInputImageInfo = Input(kMono8, img, 8, 8);
             // The pointer stays good and only the length is cleared, so this tests the length
             // check by itself.
             s.stInputImageInfo.nImageBufLen = 0;
             s.pcImagePath = path.c_str();
             return QZ_FG_SaveTiffToFile(h, &s);
         }, 0x80190009u},
        {"convert zero output size", [&] {
             QZFG_CONVERT_PIXEL_INFO c{};
             c.stInputImageInfo = Input(kMono8, img, 8, 8);
             // Size 0 counts as a bad argument, unlike the next case, where a non-zero size that
             // is too small gets the buffer code.
             c.stOutputImageInfo = {0, 0, kRGB8, out.data(), 0, 0, {}};
             return QZ_FG_ConvertPixelType(h, &c);
         }, 0x80190009u},
        {"convert output too short", [&] {
             QZFG_CONVERT_PIXEL_INFO c{};
             c.stInputImageInfo = Input(kMono8, img, 8, 8);
             // RGB8 output needs 8 x 8 x 3 = 192 bytes, so 191 is short by one.
             c.stOutputImageInfo = {0, 0, kRGB8, out.data(), 191, 0, {}};
             return QZ_FG_ConvertPixelType(h, &c);
         }, 0x80190204u},
        {"convert lying width", [&] {
             QZFG_CONVERT_PIXEL_INFO c{};
             // The product is 4295032832, which does not fit in 32 bits. Against 64 supplied bytes
             // it gets the same code as the 8 x 9 bitmap.
             c.stInputImageInfo = Input(kMono8, img, 0x10000u, 0x10001u);
             c.stOutputImageInfo = {0, 0, kMono8, out.data(), 1024, 0, {}};
             return QZ_FG_ConvertPixelType(h, &c);
         }, 0x80190208u},
        {"jt decode null", [&] { return QZ_FG_JT_Decode(h, nullptr); }, 0x80190009u},
        {"jt decode zero source", [&] {
             QZFG_JT_DECODE_PARAM d{};
             d.pSrcBuf = out.data(), d.pDstBuf = out.data(), d.nDstBufSize = 10;
             return QZ_FG_JT_Decode(h, &d);
         }, 0x80190009u},
        {"jt decode short destination", [&] {
             QZFG_JT_DECODE_PARAM d{};
             d.pSrcBuf = args.jt.data(), d.nSrcLen = static_cast<uint32_t>(args.jt.size());
             // The encoded frame is 16 x 8 RGB8 and unpacks to 384 bytes.
             d.pDstBuf = out.data(), d.nDstBufSize = 10;
             return QZ_FG_JT_Decode(h, &d);
         }, 0x80190204u},
        {"jt decode cut source", [&] {
             QZFG_JT_DECODE_PARAM d{};
             // Only the last byte is missing, and the destination has room for the full 384, so
             // the source alone can be the cause.
             d.pSrcBuf = args.jt.data(), d.nSrcLen = static_cast<uint32_t>(args.jt.size() - 1);
             d.pDstBuf = out.data(), d.nDstBufSize = 1024;
             return QZ_FG_JT_Decode(h, &d);
         }, 0x80190206u},
        {"jpeg decode garbage", [&] {
             QZFG_DECODE_JPEG_PARAM d{};
             d.pSrcBuf = img.data(), d.nSrcLen = 64, d.pDstBuf = out.data(), d.nDstBufSize = 1024;
             return QZ_FG_DecodeJpeg(h, &d);
         }, 0x80190206u},
        {"reconstruct null", [&] { return QZ_FG_ReconstructImage(h, nullptr); }, 0x80190009u},
        {"display null window", [&] {
             QZFG_INPUT_IMAGE_INFO in = Input(kMono8, img, 8, 8);
             return QZ_FG_DisplayOneFrame(h, nullptr, &in);
         }, 0x80190009u},
        {"display short frame", [&] {
             // The same 8 x 9 mismatch that gives 0x80190208 when saving is reported as an invalid
             // parameter by the display call.
             QZFG_INPUT_IMAGE_INFO in = Input(kMono8, img, 8, 9);
             return QZ_FG_DisplayOneFrame(h, args.target, &in);
         }, 0x80190009u},
        {"display product above 32 bits", [&] {
             // 0x10000 x 0x8000 is 2^31 pixels, which still fits in 32 bits; at three bytes a
             // pixel it is 6442450944, which does not.
             QZFG_INPUT_IMAGE_INFO in = Input(kBayerRG8, img, 0x10000u, 0x8000u);
             return QZ_FG_DisplayOneFrame(h, args.target, &in);
         }, 0x80190009u},
        {"display jt frame whose size wraps", [&] {
             // 2^32 pixels become 0 in 32-bit arithmetic, and a size of 0 would pass any test for
             // being too large. The length can't expose the lie either, since a compressed frame
             // is normally shorter than its pixels.
             QZFG_INPUT_IMAGE_INFO in = Input(0x80000000u | kRGB8, args.jt, 0x10000u, 0x10000u);
             return QZ_FG_DisplayOneFrame(h, args.target, &in);
         }, 0x80190009u},
        {"display jt frame larger than it says", [&] {
             // The record promises 4 x 4, or 48 bytes, while the stream really holds 16 x 8, or
             // 384. A buffer sized from the record would overflow, so the call has to be refused.
             QZFG_INPUT_IMAGE_INFO in = Input(0x80000000u | kRGB8, args.jt, 4, 4);
             return QZ_FG_DisplayOneFrame(h, args.target, &in);
         }, 0x80190204u},
        {"display RGB16", [&] {
             // 8 x 8 at six bytes a pixel is 384, well within the 1024 bytes of out, so the
             // refusal is about the format and not the length.
             QZFG_INPUT_IMAGE_INFO in = Input(kRGB16, out, 8, 8);
             return QZ_FG_DisplayOneFrame(h, args.target, &in);
         }, 0x80190207u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
}

// Checks both ends of the compression setting: 0 is replaced by 1 in the caller's own record,
// while 10 is refused and left as the caller wrote it.
TEST_F(ImageExports, PngCompressionZeroStandsForOne) {
    Registered<ImageLayer> obj(Kind::Stream);
    const Bytes img = SmoothImage(kMono8, 8, 8);
    const std::string path = args.dir + "/c.png";
    QZFG_SAVE_PNG_TO_FILE_INFO s{};
    s.stInputImageInfo = Input(kMono8, img, 8, 8);
    s.pcImagePath = path.c_str();
    s.nPngCompression = 0;
    EXPECT_EQ(QZ_FG_SavePngToFile(obj.handle(), &s), 0u);
    EXPECT_EQ(s.nPngCompression, 1u);
    // PNG is lossless, so the pixels read back must match exactly.
    EXPECT_EQ(ReadPng(path).data, img);
    s.nPngCompression = 10;
    EXPECT_EQ(QZ_FG_SavePngToFile(obj.handle(), &s), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(s.nPngCompression, 10u);
}

}  // namespace

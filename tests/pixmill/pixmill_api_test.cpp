// The library as the main library sees it: loading by name, the exported names, handle tracking, null and
// lying records (run under AddressSanitizer in CI: any read or write past a buffer fails), and concurrent use.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "PixmillJt.h"
#include "PxTestUtil.h"

using namespace pxtest;

namespace {

// The load test looks these up one by one with dlsym, so a renamed or dropped export shows up
// under its own name. The two JT encoder functions are not in the list and are looked up
// separately there.
const char* const kNames[] = {"QZ_PX_CreateHandle",       "QZ_PX_DestroyHandle",        "QZ_PX_SaveImageEx",
                              "QZ_PX_SaveTiffToFileEx",   "QZ_PX_SaveImageToFileEx2",   "QZ_PX_SetBayerFilterEnable",
                              "QZ_PX_SetBayerGammaParam", "QZ_PX_SetBayerCCMParamEx",   "QZ_PX_ConvertPixelTypeEx",
                              "QZ_PX_JT_Decode",          "QZ_PX_Decode",               "QZ_PX_Rotate",
                              "QZ_PX_Flip",               "QZ_PX_SetRecordParam",       "QZ_PX_InputData",
                              "QZ_PX_StopRecord"};

// True if the file can be opened for reading. Relative names resolve against the working
// directory, which is also where the save calls under test would put their files.
bool FileExists(const char* path) { return std::ifstream(path).good(); }

}  // namespace

TEST(PixmillLoad, TheSixteenNamesAndTheJtEncoderResolveAndNothingInternalIsVisible) {
    // RTLD_NOW binds all undefined functions during the load, so an unresolved one makes dlopen
    // fail here instead of at a later call. RTLD_LOCAL keeps the library's symbols out of the
    // global scope.
    void* lib = dlopen("libPixmill.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* n : kNames) EXPECT_NE(dlsym(lib, n), nullptr) << n;
    EXPECT_NE(dlsym(lib, "QZ_PX_JT_Encode"), nullptr);
    EXPECT_NE(dlsym(lib, "QZ_PX_JT_EncodeBound"), nullptr);
    // Neither the library's own helpers nor the codecs linked into it are exported from it (the codec
    // libraries' own copies may be found through the dependency tree).
    for (const char* internal : {"PxJtEncode", "PxJtDecode", "LZ4_compress_default", "crc32", "tjInitCompress",
                                 "_ZN2px7ConvertERKNS_5ImageEPKNS_9PixelInfoEPhmjPKNS_13BayerSettingsEPm"}) {
        // dlsym on a handle also searches the libraries that this one depends on, so a hit alone
        // proves nothing. dladdr names the object that holds the address, and the check fails just
        // when that object is libPixmill itself.
        void* sym = dlsym(lib, internal);
        Dl_info info{};
        if (sym && dladdr(sym, &info) && info.dli_fname) {
            EXPECT_EQ(std::string(info.dli_fname).find("libPixmill"), std::string::npos) << internal;
        }
    }
    // Unlike the codec names above, this helper has no second home among the dependencies, so the
    // lookup has to come back empty altogether.
    EXPECT_EQ(dlsym(lib, "PxJtEncode"), nullptr);
    // The loaded copy works through the resolved pointers, as the main library uses it.
    auto create = reinterpret_cast<QZ_PX_HANDLE (*)()>(dlsym(lib, "QZ_PX_CreateHandle"));
    auto destroy = reinterpret_cast<uint32_t (*)(QZ_PX_HANDLE)>(dlsym(lib, "QZ_PX_DestroyHandle"));
    // One full life of a handle through the resolved pointers. The second destroy passes the same,
    // now dead, value and must report an unknown handle instead of freeing twice.
    QZ_PX_HANDLE h = create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(destroy(h), QZ_PX_OK);
    EXPECT_EQ(destroy(h), QZ_PX_E_HANDLE);
    dlclose(lib);
}

// Counts the threads by listing /proc/self/task, where Linux keeps one directory per thread. Names
// that begin with a dot are skipped, which drops "." and "..". If the directory cannot be opened
// the result is 0.
size_t ThreadsOfThisProcess() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A copy of its own (not the library this test links), loaded, put to work on its worker threads and
// unloaded again: the workers are stopped and joined, and the library is really unmapped, so that a
// replaced or removed file is noticed by the next load.
TEST(PixmillLoad, UnloadStopsTheWorkersAndUnmapsTheLibrary) {
    // dladdr on a linked function gives the path of the library file this program runs with, which
    // is the file to copy.
    Dl_info linked{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&QZ_PX_CreateHandle), &linked), 0);
    // The slash in the name makes dlopen take it as a path and not search the library directories.
    // A separate file is needed because dlopen of an already loaded file just returns another
    // reference to it, and closing that would unmap nothing.
    const std::string copy = "./libPixmill-copy.so";
    {
        // The inner block closes both streams at its end, so the copy is flushed to disk before
        // dlopen maps it.
        std::ifstream in(linked.dli_fname, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    // A first thread of our own makes the sanitizers start their helper threads before the count.
    std::thread([] {}).join();
    // The baseline for both later counts: more threads than this after the conversion, and exactly
    // this many after the unload.
    const size_t before = ThreadsOfThisProcess();
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<QZ_PX_HANDLE (*)()>(dlsym(lib, "QZ_PX_CreateHandle"));
    auto destroy = reinterpret_cast<uint32_t (*)(QZ_PX_HANDLE)>(dlsym(lib, "QZ_PX_DestroyHandle"));
    auto convert = reinterpret_cast<uint32_t (*)(QZ_PX_HANDLE, QZ_PX_CONVERT_PARAM*)>(
        dlsym(lib, "QZ_PX_ConvertPixelTypeEx"));
    ASSERT_TRUE(create && destroy && convert);
    // If both pointers were equal, the calls below would run in the linked library, and the thread
    // counts and the unmapping check would say nothing about the copy.
    ASSERT_NE(reinterpret_cast<void*>(convert), reinterpret_cast<void*>(&QZ_PX_ConvertPixelTypeEx));
    const uint32_t w = 1024, h = 600;
    const Bytes mosaic = RandomBytes(static_cast<size_t>(w) * h, 80);
    Bytes out(static_cast<size_t>(w) * h * 3);
    QZ_PX_CONVERT_PARAM cv = ConvertRecord(QZ_PX_BAYER_GB8, mosaic, w, h, QZ_PX_BGR8, out.data(), out.size());
    QZ_PX_HANDLE hd = create();
    ASSERT_EQ(convert(hd, &cv), QZ_PX_OK);  // starts the copy's workers
    // With one processor, or when the count is unknown and reported as 0, no extra thread is
    // demanded.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(ThreadsOfThisProcess(), before);
    }
    EXPECT_EQ(destroy(hd), QZ_PX_OK);
    hd = create();  // a handle left at unload is freed with the library
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(dlclose(lib), 0);
    // RTLD_NOLOAD loads nothing: it returns a handle just when the file is still mapped, so null
    // shows that dlclose dropped the last reference.
    EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
    // A worker that outlived the unload would still be counted here, and it would be running code
    // that is no longer mapped.
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    std::remove(copy.c_str());
}

// Calls the API with four kinds of bad handle and checks that the handle is refused, that length
// fields are reset and that no file appears. Handle b stays alive throughout, to show at the end
// that the refusals did not disturb it.
TEST(PixmillHandles, UnknownAndDestroyedHandlesAreRefusedByEveryFunction) {
    QZ_PX_HANDLE a = QZ_PX_CreateHandle(), b = QZ_PX_CreateHandle();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    ASSERT_EQ(QZ_PX_DestroyHandle(a), QZ_PX_OK);
    // Made right after a was destroyed, when an allocator would be most likely to hand out the
    // same address again. If handles were plain addresses, a stale copy of a could then reach c.
    QZ_PX_HANDLE c = QZ_PX_CreateHandle();
    EXPECT_NE(c, a) << "a destroyed handle value is not given out again";

    Bytes img(64, 1), out(4096, 0);
    // The values are a destroyed handle, null, an arbitrary number and the address of a live
    // object that is no handle. The last one points to readable memory, so it has to be refused by
    // lookup and not by looking at what it points to.
    for (QZ_PX_HANDLE bad : {a, static_cast<QZ_PX_HANDLE>(nullptr), reinterpret_cast<QZ_PX_HANDLE>(0x1234),
                             reinterpret_cast<QZ_PX_HANDLE>(&img)}) {
        QZ_PX_SAVE_IMAGE_PARAM s{};
        s.nWidth = s.nHeight = 8;
        s.pData = img.data();
        s.nDataLen = 64;
        s.pImageBuffer = out.data();
        s.nBufferSize = 4096;
        // The 99 is a marker: the call has to reset the length to 0 even though it gives up at the
        // handle, so a caller who ignores the result does not use a stale length.
        s.nImageLen = 99;
        EXPECT_EQ(QZ_PX_SaveImageEx(bad, &s), QZ_PX_E_HANDLE);
        EXPECT_EQ(s.nImageLen, 0u);
        QZ_PX_SAVE_TIFF_PARAM t{};
        t.nWidth = t.nHeight = 8;
        t.pData = img.data();
        t.nDataLen = 64;
        t.pcImagePath = "h.tif";
        EXPECT_EQ(QZ_PX_SaveTiffToFileEx(bad, &t), QZ_PX_E_HANDLE);
        QZ_PX_SAVE_FILE_PARAM f{};
        f.nWidth = f.nHeight = 8;
        f.pData = img.data();
        f.nDataLen = 64;
        f.enImageType = QZ_PX_IMAGE_PNG;
        f.pcImagePath = "h.png";
        EXPECT_EQ(QZ_PX_SaveImageToFileEx2(bad, &f), QZ_PX_E_HANDLE);
        EXPECT_FALSE(FileExists("h.tif") || FileExists("h.png"));
        EXPECT_EQ(QZ_PX_SetBayerFilterEnable(bad, 1), QZ_PX_E_HANDLE);
        QZ_PX_GAMMA_PARAM g{};
        EXPECT_EQ(QZ_PX_SetBayerGammaParam(bad, &g), QZ_PX_E_HANDLE);
        QZ_PX_CCM_PARAM m{};
        EXPECT_EQ(QZ_PX_SetBayerCCMParamEx(bad, &m), QZ_PX_E_HANDLE);
        QZ_PX_CONVERT_PARAM cv{};
        cv.nWidth = cv.nHeight = 8;
        cv.pSrcData = img.data();
        cv.nSrcDataLen = 64;
        cv.pDstBuffer = out.data();
        cv.nDstBufferSize = 4096;
        cv.nDstLen = 99;
        EXPECT_EQ(QZ_PX_ConvertPixelTypeEx(bad, &cv), QZ_PX_E_HANDLE);
        EXPECT_EQ(cv.nDstLen, 0u);
        QZ_PX_JT_DECODE_PARAM j{};
        j.nWidth = j.nHeight = j.nDstBufLen = 99;
        EXPECT_EQ(QZ_PX_JT_Decode(bad, &j), QZ_PX_E_HANDLE);
        // Or-ing the three fields gives 0 only if all of them were reset from 99.
        EXPECT_EQ(j.nWidth | j.nHeight | j.nDstBufLen, 0u);
        EXPECT_EQ(j.enDstPixelType, QZ_PX_PIXEL_UNDEFINED);
        QZ_PX_DECODE_PARAM d{};
        d.nSrcFormat = 1;
        d.nDstBufLen = 99;
        EXPECT_EQ(QZ_PX_Decode(bad, &d), QZ_PX_E_HANDLE);
        EXPECT_EQ(d.nDstBufLen, 0u);
        // The same record serves Rotate and then Flip. Its source pointer is null, so the expected
        // result also shows that the handle is judged before the record.
        QZ_PX_ROTATE_PARAM r{};
        r.nDstBufLen = 99;
        EXPECT_EQ(QZ_PX_Rotate(bad, &r), QZ_PX_E_HANDLE);
        EXPECT_EQ(r.nDstBufLen, 0u);
        EXPECT_EQ(QZ_PX_Flip(bad, &r), QZ_PX_E_HANDLE);
        // The recording calls get a null record here. On a bad handle they report the handle,
        // while the same calls on the live handle b further down report that recording is
        // unsupported, so the handle check comes first.
        EXPECT_EQ(QZ_PX_SetRecordParam(bad, nullptr), QZ_PX_E_HANDLE);
        EXPECT_EQ(QZ_PX_InputData(bad, nullptr), QZ_PX_E_HANDLE);
        EXPECT_EQ(QZ_PX_StopRecord(bad), QZ_PX_E_HANDLE);
        EXPECT_EQ(QZ_PX_DestroyHandle(bad), QZ_PX_E_HANDLE);
    }
    // The live handles are untouched by all that.
    EXPECT_EQ(QZ_PX_SetBayerFilterEnable(b, 1), QZ_PX_OK);
    EXPECT_EQ(QZ_PX_SetRecordParam(b, nullptr), QZ_PX_E_SUPPORT);
    EXPECT_EQ(QZ_PX_InputData(b, nullptr), QZ_PX_E_SUPPORT);
    EXPECT_EQ(QZ_PX_StopRecord(b), QZ_PX_E_SUPPORT);
    EXPECT_EQ(QZ_PX_DestroyHandle(b), QZ_PX_OK);
    EXPECT_EQ(QZ_PX_DestroyHandle(c), QZ_PX_OK);
}

// Adds nothing to the base fixture. It gives these tests a suite name of their own, each test
// running with a fresh handle in h_.
class PixmillRecords : public PixmillTest {};

// First each function with a null record, then records that lack one pointer. The record s is
// repaired step by step, so that at each check a single thing is wrong with it.
TEST_F(PixmillRecords, NullRecordsAndNullBuffersAreRefused) {
    EXPECT_EQ(QZ_PX_SaveImageEx(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_SaveTiffToFileEx(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_SaveImageToFileEx2(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_SetBayerGammaParam(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_SetBayerCCMParamEx(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_ConvertPixelTypeEx(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_JT_Decode(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_Decode(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_Rotate(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(QZ_PX_Flip(h_, nullptr), QZ_PX_E_PARAM);

    Bytes img(64, 1), out(4096);
    QZ_PX_SAVE_IMAGE_PARAM s{};
    s.nWidth = s.nHeight = 8;
    s.nDataLen = 64;
    s.pImageBuffer = out.data();
    s.nBufferSize = 4096;
    EXPECT_EQ(QZ_PX_SaveImageEx(h_, &s), QZ_PX_E_PARAM) << "no source";
    s.pData = img.data();
    s.pImageBuffer = nullptr;
    EXPECT_EQ(QZ_PX_SaveImageEx(h_, &s), QZ_PX_E_PARAM) << "no output";
    s.pImageBuffer = out.data();
    // Both pointers are set again by now, so the image type is what gets refused, and with the
    // unsupported code instead of the parameter code.
    s.enImageType = 2;
    EXPECT_EQ(QZ_PX_SaveImageEx(h_, &s), QZ_PX_E_SUPPORT) << "image type";
    QZ_PX_SAVE_TIFF_PARAM t{};
    t.nWidth = t.nHeight = 8;
    t.pData = img.data();
    t.nDataLen = 64;
    EXPECT_EQ(QZ_PX_SaveTiffToFileEx(h_, &t), QZ_PX_E_PARAM) << "no path";
    // The source bytes are no JT frame either. Getting the parameter error and not the
    // corrupt-data error shows that the missing destination is noticed before the frame is read.
    QZ_PX_JT_DECODE_PARAM j{};
    j.pSrcData = img.data();
    j.nSrcDataLen = 64;
    EXPECT_EQ(QZ_PX_JT_Decode(h_, &j), QZ_PX_E_PARAM) << "no destination";
}

// Records whose width and height claim more than the buffers hold. Every buffer is exactly as large as its
// length says, so an over-read or over-write is an AddressSanitizer failure.
TEST_F(PixmillRecords, LyingSizesNeverReachPastTheBuffers) {
    // One false claim: w and h are what the record says, and len is what the data buffer really
    // holds.
    struct Claim {
        const char* what;
        int32_t media;
        uint32_t w, h, len;
    };
    // The wrapping cases are chosen so that careless arithmetic lands on a value that fits. 65536
    // x 65537 is 65536 modulo 2^32, exactly len. 0x55555556 x 3 leaves 2 pixels, which at 3 bytes
    // each give the 6 bytes present. 0x80000000 x 0x40000000 x 8 bits is 2^64, which wraps to 0.
    // Without wrapping, 16 x 16 pixels need 512 bytes as 16-bit samples and 384 as packed 12-bit
    // ones, against the 256 supplied.
    const Claim claims[] = {
        {"one row more than the data", QZ_PX_MONO8, 16, 17, 256},
        {"one byte short", QZ_PX_RGB8, 16, 16, 767},
        {"width x height wraps in 32 bits", QZ_PX_MONO8, 65536, 65537, 65536},
        {"width x height x 3 wraps in 32 bits", QZ_PX_BGR8, 0x55555556u, 3, 6},
        {"16-bit samples counted as bytes", QZ_PX_MONO16, 16, 16, 256},
        {"packed length counted as one byte a pixel", QZ_PX_BAYER_RG12_PACKED, 16, 16, 256},
        {"huge both ways", QZ_PX_BAYER_BG8, 0xFFFFFFFFu, 0xFFFFFFFFu, 256},
        {"width x height x bits wraps in 64 bits", QZ_PX_MONO8, 0x80000000u, 0x40000000u, 256},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.len]);
        std::memset(data.get(), 3, c.len);
        // Too small for some of the results as well: an 8-bit BMP needs 14 + 40 + 1024 = 1078
        // bytes before its first pixel. The calls must still report the source length, so that
        // check comes before the one for output room.
        const uint32_t outSize = 1024;
        std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
        for (uint32_t type : {QZ_PX_IMAGE_BMP, QZ_PX_IMAGE_JPEG}) {
            QZ_PX_SAVE_IMAGE_PARAM s{};
            s.nWidth = c.w;
            s.nHeight = c.h;
            s.enPixelType = c.media;
            s.pData = data.get();
            s.nDataLen = c.len;
            s.enImageType = type;
            s.pImageBuffer = out.get();
            s.nBufferSize = outSize;
            // A valid quality, so that the JPEG pass cannot be refused for its quality instead of
            // its length.
            s.nJpgQuality = 80;
            s.nMethodValue = 3;
            EXPECT_EQ(QZ_PX_SaveImageEx(h_, &s), QZ_PX_E_DATA_LEN);
            EXPECT_EQ(s.nImageLen, 0u);
        }
        QZ_PX_SAVE_FILE_PARAM f{};
        f.nWidth = c.w;
        f.nHeight = c.h;
        f.enPixelType = c.media;
        f.pData = data.get();
        f.nDataLen = c.len;
        f.enImageType = QZ_PX_IMAGE_PNG;
        f.pcImagePath = "lie.png";
        f.nQuality = 1;
        EXPECT_EQ(QZ_PX_SaveImageToFileEx2(h_, &f), QZ_PX_E_DATA_LEN);
        QZ_PX_SAVE_TIFF_PARAM t{};
        t.nWidth = c.w;
        t.nHeight = c.h;
        t.enPixelType = c.media;
        t.pData = data.get();
        t.nDataLen = c.len;
        t.pcImagePath = "lie.tif";
        EXPECT_EQ(QZ_PX_SaveTiffToFileEx(h_, &t), QZ_PX_E_DATA_LEN);
        // A record refused for its length must not leave an empty or partial file behind.
        EXPECT_FALSE(FileExists("lie.png") || FileExists("lie.tif"));
        for (int32_t dst : {QZ_PX_MONO8, QZ_PX_BGR8, QZ_PX_RGBA8}) {
            QZ_PX_CONVERT_PARAM cv{};
            cv.nWidth = c.w;
            cv.nHeight = c.h;
            cv.enSrcPixelType = c.media;
            cv.pSrcData = data.get();
            cv.nSrcDataLen = c.len;
            cv.enDstPixelType = dst;
            cv.pDstBuffer = out.get();
            cv.nDstBufferSize = outSize;
            cv.nMethodValue = 3;
            EXPECT_EQ(QZ_PX_ConvertPixelTypeEx(h_, &cv), QZ_PX_E_DATA_LEN);
            EXPECT_EQ(cv.nDstLen, 0u);
        }
    }
}

TEST_F(PixmillRecords, ExactlySizedBuffersAreEnoughForEveryConversion) {
    // The destination of exactly the documented size is written to its last byte and not one further.
    const int32_t sources[] = {QZ_PX_MONO8, QZ_PX_MONO12_PACKED, QZ_PX_BAYER_GR10, QZ_PX_BAYER_BG10_PACKED,
                               QZ_PX_BAYER_RG16, QZ_PX_YUV422_8, QZ_PX_RGB16, QZ_PX_BGRA8};
    const int32_t dsts[] = {QZ_PX_MONO8, QZ_PX_RGB8, QZ_PX_BGR8, QZ_PX_RGBA8, QZ_PX_BGRA8};
    // Odd in both directions, 35 pixels in all, so Bayer cells and pixel pairs are cut off at the
    // edges. Packed sources end in half a pair and take (35 * 3 + 1) / 2 = 53 bytes.
    const uint32_t w = 7, h = 5, n = w * h;
    // Bytes a source needs for n pixels. The default of 2 bytes a pixel covers the unpacked 10-bit
    // and 16-bit Bayer types and YUV 4:2:2.
    auto srcBytes = [&](int32_t m) -> size_t {
        switch (m) {
            case QZ_PX_MONO8: return n;
            case QZ_PX_MONO12_PACKED:
            case QZ_PX_BAYER_BG10_PACKED: return (n * 3 + 1) / 2;
            case QZ_PX_RGB16: return n * 6;
            case QZ_PX_BGRA8: return n * 4;
            default: return n * 2;
        }
    };
    auto dstBytes = [&](int32_t m) -> size_t { return m == QZ_PX_MONO8 ? n : (m == QZ_PX_RGB8 || m == QZ_PX_BGR8 ? 3 * n : 4 * n); };
    for (int32_t s : sources)
        for (int32_t d : dsts)
            for (uint32_t method : {0u, 2u, 3u}) {
                SCOPED_TRACE(std::to_string(s) + " -> " + std::to_string(d) + " method " + std::to_string(method));
                const size_t sn = srcBytes(s), dn = dstBytes(d);
                std::unique_ptr<uint8_t[]> src(new uint8_t[sn]), dst(new uint8_t[dn]);
                // The pixel values do not matter here. What is checked is the result code, the
                // reported length and, under AddressSanitizer, that the accesses stay inside both
                // blocks.
                std::memset(src.get(), 0x55, sn);
                QZ_PX_CONVERT_PARAM cv{};
                cv.nWidth = w;
                cv.nHeight = h;
                cv.enSrcPixelType = s;
                cv.pSrcData = src.get();
                cv.nSrcDataLen = static_cast<uint32_t>(sn);
                cv.enDstPixelType = d;
                cv.pDstBuffer = dst.get();
                cv.nDstBufferSize = static_cast<uint32_t>(dn);
                cv.nMethodValue = method;
                ASSERT_EQ(QZ_PX_ConvertPixelTypeEx(h_, &cv), QZ_PX_OK);
                EXPECT_EQ(cv.nDstLen, dn);
                // Only the claimed size shrinks, the block itself stays dn bytes long. One byte
                // too few must be refused as a whole, with the length reset from the previous
                // successful call.
                cv.nDstBufferSize = static_cast<uint32_t>(dn - 1);
                EXPECT_EQ(QZ_PX_ConvertPixelTypeEx(h_, &cv), QZ_PX_E_BUFFER_SMALL);
                EXPECT_EQ(cv.nDstLen, 0u);
            }
}

// Runs three things at once: converters on their own and on a shared handle, a thread that changes
// the shared handle's settings, and a destroy during conversions. Worker threads report through
// the failures counter, which is read after they have all been joined.
TEST(PixmillConcurrency, HandlesAreUsedCreatedAndDestroyedFromManyThreads) {
    const uint32_t w = 32, h = 16;
    const Bytes mosaic = RandomBytes(w * h, 1);
    QZ_PX_HANDLE shared = QZ_PX_CreateHandle();
    ASSERT_NE(shared, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Each call builds its own record and output buffer, so threads have just the handle and the
    // read-only mosaic in common.
    auto convert = [&](QZ_PX_HANDLE hd) {
        Bytes out(w * h * 3);
        QZ_PX_CONVERT_PARAM cv{};
        cv.nWidth = w;
        cv.nHeight = h;
        cv.enSrcPixelType = QZ_PX_BAYER_RG8;
        cv.pSrcData = const_cast<uint8_t*>(mosaic.data());
        cv.nSrcDataLen = w * h;
        cv.enDstPixelType = QZ_PX_BGR8;
        cv.pDstBuffer = out.data();
        cv.nDstBufferSize = w * h * 3;
        cv.nMethodValue = 3;
        return QZ_PX_ConvertPixelTypeEx(hd, &cv);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {  // own handles, created and destroyed in a loop, and the shared one
            for (int i = 0; i < 50; ++i) {
                QZ_PX_HANDLE own = QZ_PX_CreateHandle();
                // The order of the conditions matters: a null own handle stops the evaluation
                // before any conversion is tried.
                if (!own || convert(own) != QZ_PX_OK || convert(shared) != QZ_PX_OK) ++failures;
                if (QZ_PX_DestroyHandle(own) != QZ_PX_OK) ++failures;
            }
        });
    // This thread must stay the last element of the vector, since the shutdown below treats it
    // apart from the converters.
    threads.emplace_back([&] {  // settings of the shared handle change under the converters
        QZ_PX_GAMMA_PARAM g{};
        g.nGammaType = QZ_PX_GAMMA_VALUE;
        for (int i = 0; !stop; ++i) {
            // Cycles through 0.5, 1.5, 2.5 and 3.5, so the gamma really changes from one pass to
            // the next while conversions are running.
            g.fGammaValue = 0.5f + (i % 4);
            QZ_PX_SetBayerGammaParam(shared, &g);
            QZ_PX_SetBayerFilterEnable(shared, i & 1);
        }
    });
    // A handle destroyed while another thread is converting on it: that thread sees success or an unknown
    // handle, never freed state.
    QZ_PX_HANDLE doomed = QZ_PX_CreateHandle();
    std::atomic<int> seen{0};
    std::thread user([&] {
        // Runs until the handle is reported unknown, which is the sole way out. Any other error is
        // counted and the loop goes on, so seen keeps rising and the main thread does not wait for
        // it in vain.
        for (;;) {
            const uint32_t r = convert(doomed);
            if (r == QZ_PX_E_HANDLE) break;
            if (r != QZ_PX_OK) ++failures;
            ++seen;
        }
    });
    while (seen < 3) std::this_thread::yield();
    // By now at least three conversions have finished, so the handle was in real use and the
    // destroy falls among further calls on it.
    EXPECT_EQ(QZ_PX_DestroyHandle(doomed), QZ_PX_OK);
    user.join();
    // Joins the converters first, then sets stop, then joins the settings thread. That thread
    // loops until stop is set, so joining it earlier would block for good, and setting stop
    // earlier would leave converters running without changing settings.
    for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(QZ_PX_DestroyHandle(shared), QZ_PX_OK);
}

namespace {

// Converts a GB8 mosaic to BGR8. On failure the returned bytes are not the wanted picture but the
// helper's 0xEE fill or a partial result, so callers that compare pixels notice it too.
Bytes ConvertLarge(QZ_PX_HANDLE h, const Bytes& mosaic, uint32_t w, uint32_t ht, uint32_t method) {
    Converted c = Convert(h, QZ_PX_BAYER_GB8, mosaic, w, ht, QZ_PX_BGR8, static_cast<size_t>(w) * ht * 3, method);
    EXPECT_EQ(c.result, QZ_PX_OK);
    return c.data;
}

}  // namespace

// Frames this large are demosaiced in bands on worker threads; calls from several threads at once share or
// bypass the workers and must give the same pixels as one call alone.
TEST(PixmillConcurrency, LargeFramesFromSeveralThreadsMatchASingleCall) {
    const uint32_t w = 1024, h = 600;
    const Bytes mosaic = RandomBytes(static_cast<size_t>(w) * h, 77);
    QZ_PX_HANDLE h0 = QZ_PX_CreateHandle();
    std::vector<Bytes> want;
    // The reference pictures are made before any other thread starts, at index 0, 1 and 2 for
    // methods 0, 2 and 3. The expression in the threads, m == 0 ? 0 : m + 1, maps the index back
    // to the method.
    for (uint32_t method : {0u, 2u, 3u}) want.push_back(ConvertLarge(h0, mosaic, w, h, method));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            QZ_PX_HANDLE own = QZ_PX_CreateHandle();
            // The parity of t + rep picks the handle. In the first round threads 0 and 2 are on
            // the common handle and thread 1 on its own, and in the second round they swap, so
            // both kinds of use overlap.
            for (int rep = 0; rep < 2; ++rep)
                for (int m = 0; m < 3; ++m)
                    if (ConvertLarge((t + rep) % 2 ? own : h0, mosaic, w, h, m == 0 ? 0u : m + 1u) != want[m])
                        ++mismatches;
            QZ_PX_DestroyHandle(own);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches, 0);
    QZ_PX_DestroyHandle(h0);
}

#if !defined(__SANITIZE_THREAD__)
// fork copies the calling thread alone, so the child inherits the library's memory, including its
// record of running workers, but none of those threads. Like the test after it, this one is not
// built when __SANITIZE_THREAD__ is defined.
TEST(PixmillConcurrency, AForkedChildConvertsLargeFramesWithoutTheParentsWorkers) {
    const uint32_t w = 1024, h = 600;
    const Bytes mosaic = RandomBytes(static_cast<size_t>(w) * h, 78);
    QZ_PX_HANDLE hd = QZ_PX_CreateHandle();
    const Bytes want = ConvertLarge(hd, mosaic, w, h, 2);  // starts the workers in the parent
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // SIGALRM ends the process if it is not handled. The parent then sees a child that was
        // killed and did not exit, and the test fails instead of hanging.
        alarm(20);  // a child waiting for workers that do not exist would hang
        // The exit code carries the comparison to the parent. _exit skips the exit handlers and
        // the flushing of buffers inherited from the parent, which would otherwise run a second
        // time in the child.
        _exit(ConvertLarge(hd, mosaic, w, h, 2) == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    QZ_PX_DestroyHandle(hd);
}

// Children forked while other threads are inside QZ_PX_* calls (holding the handle registry's lock or a
// handle's lock at that moment) work: each makes a handle, sets it up and converts a frame.
TEST(PixmillConcurrency, ChildrenForkedDuringCallsOfOtherThreadsWork) {
    const uint32_t w = 64, h = 32;
    const Bytes mosaic = RandomBytes(static_cast<size_t>(w) * h, 79);
    QZ_PX_HANDLE shared = QZ_PX_CreateHandle();
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t)
        busy.emplace_back([&] {
            // Creating and destroying handles works on the registry, and the filter calls work on
            // a shared and a private handle, so a fork at a random moment can hit either kind of
            // lock while it is held.
            while (!stop.load()) {
                QZ_PX_HANDLE own = QZ_PX_CreateHandle();
                QZ_PX_SetBayerFilterEnable(shared, 1);
                QZ_PX_SetBayerFilterEnable(own, 0);
                QZ_PX_DestroyHandle(own);
            }
        });
    std::vector<pid_t> children;
    // Forty forks, 200 microseconds apart, spread the moments of copying over different points of
    // the calls made by the four busy threads.
    for (int i = 0; i < 40; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(10);  // a child stuck on a lock that a thread of the parent held is killed and counts
            QZ_PX_HANDLE own = QZ_PX_CreateHandle();
            // The child uses a new handle and also the inherited shared one, whose lock may have
            // been held by a parent thread at the fork. Once ok is false the remaining steps are
            // skipped.
            bool ok = own != nullptr && QZ_PX_SetBayerFilterEnable(own, 1) == QZ_PX_OK &&
                      QZ_PX_SetBayerFilterEnable(shared, 1) == QZ_PX_OK;
            ok = ok && Convert(shared, QZ_PX_BAYER_GB8, mosaic, w, h, QZ_PX_BGR8, size_t{w} * h * 3).result == QZ_PX_OK &&
                 QZ_PX_DestroyHandle(own) == QZ_PX_OK;
            _exit(ok ? 0 : 1);
        }
        // A failed fork returns -1 and is not recorded, because waitpid(-1) would collect some
        // other child. The count of 40 at the end reveals it.
        if (pid > 0) children.push_back(pid);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    for (std::thread& t : busy) t.join();
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        // A child killed by its alarm has not exited normally, so it counts as failed just like
        // one that returned 1.
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(children.size(), 40u);
    EXPECT_EQ(failed, 0) << "children that hung or failed";
    QZ_PX_DestroyHandle(shared);
}
#endif

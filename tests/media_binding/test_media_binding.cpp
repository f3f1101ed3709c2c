// The media library binding: loading, re-resolving and unloading "Pixmill.dll",
// and the translators of media results, pixel types and Bayer methods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "QZFGControl.h"
#include "QzMediaLib.h"
#include "QzTestSupport.h"

namespace {

// Covers the loading of the media library and the tables that translate its values. The binding
// tests share one process-wide function table, so their fixture unloads it before and after each
// test. Cases that need an incomplete or absent library run in a child process whose search path
// is a single folder, and QZ_MEDIA_CHILD tells the two kinds of process apart. The translator
// tests need no library at all.
const char* const kMediaFile = "libPixmill.so";

// Name and pointer of each of the sixteen functions, in resolution order.
std::vector<std::pair<const char*, void*>> Pointers(const PX_FUNC_TABLE& t) {
    std::vector<std::pair<const char*, void*>> v;
// The loader list expands this once per function, pasting the name onto "p" for the table member
// and turning it into text for the symbol name. A function added to the list is therefore covered
// here without further changes.
#define QZ_TEST_PX_(name) v.emplace_back(#name, reinterpret_cast<void*>(t.p##name));
    QZ_PX_LOADER_LIST(QZ_TEST_PX_)
#undef QZ_TEST_PX_
    return v;
}

// Only the presence of the variable counts, not its value.
bool InChild() { return std::getenv("QZ_MEDIA_CHILD") != nullptr; }

// Runs one of the MediaBindingChild tests in a process whose library search
// path is only `folder`.
void RunChildCase(const char* name, const std::string& folder) {
    const std::string dir = qztest::MakeTempDir("media-child");
    const auto r = qztest::RunChild(qztest::SelfExe(), {std::string("--gtest_filter=MediaBindingChild.") + name},
                                    dir, folder, {"QZ_MEDIA_CHILD=1"});
    EXPECT_EQ(r.nExitCode, 0) << r.strOut << r.strErr;
    // The exit code alone is not enough: a filter that matches nothing, or a test that skips
    // itself, also ends with 0. Skipped tests are not counted as passed, so this text proves that
    // the case really ran.
    EXPECT_NE(r.strOut.find("[  PASSED  ] 1 test"), std::string::npos) << r.strOut;
}

class MediaBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (InChild()) GTEST_SKIP();
        UnloadPXAllFunctions();
    }
    void TearDown() override { UnloadPXAllFunctions(); }
};

TEST_F(MediaBindingTest, LoadResolvesAllSixteenFromTheLibrary) {
    ASSERT_EQ(LoadPXAllFunctions(), QZ_FG_OK);
    EXPECT_TRUE(PXIsLoaded());
    // The test's own reference gives a second, independent lookup. Within one process both reach
    // the same loaded library, so the addresses must be equal.
    qztest::CModuleRef media(kMediaFile);
    ASSERT_TRUE(media.Valid());
    const auto ptrs = Pointers(PXGetFunctions());
    ASSERT_EQ(ptrs.size(), QZ_PX_FUNC_NUM);
    for (const auto& p : ptrs) {
        ASSERT_NE(p.second, nullptr) << p.first;
        EXPECT_EQ(p.second, media.Sym(p.first)) << p.first;
    }
}

TEST_F(MediaBindingTest, SecondLoadReusesTheModuleAndOneUnloadReleasesIt) {
    ASSERT_EQ(LoadPXAllFunctions(), QZ_FG_OK);
    const auto first = Pointers(PXGetFunctions());
    ASSERT_EQ(LoadPXAllFunctions(), QZ_FG_OK);
    EXPECT_EQ(Pointers(PXGetFunctions()), first);
    // Loads are not counted: after two of them a single unload empties the table.
    UnloadPXAllFunctions();
    EXPECT_FALSE(PXIsLoaded());
    for (const auto& p : Pointers(PXGetFunctions())) EXPECT_EQ(p.second, nullptr) << p.first;
    // And it loads again afterwards.
    ASSERT_EQ(LoadPXAllFunctions(), QZ_FG_OK);
    EXPECT_EQ(Pointers(PXGetFunctions()), first);
}

TEST_F(MediaBindingTest, ConcurrentFirstLoadsAndReadersAgree) {
    std::vector<std::thread> threads;
    std::vector<uint32_t> results(8, 1);
    std::vector<PX_FUNC_TABLE> seen(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop variable moves on while the threads run.
        // Each thread writes only its own elements, so the vectors need no lock.
        threads.emplace_back([&, i] {
            results[i] = LoadPXAllFunctions();
            // Read straight after this thread's own load returned, so a load that reported success
            // before the table was complete would show up as a difference.
            seen[i] = PXGetFunctions();
        });
    }
    for (auto& t : threads) t.join();
    const auto expected = Pointers(PXGetFunctions());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], QZ_FG_OK);
        EXPECT_EQ(Pointers(seen[i]), expected);
    }
    UnloadPXAllFunctions();
    EXPECT_FALSE(PXIsLoaded());
}

TEST_F(MediaBindingTest, LibraryWithoutOneFunctionLoadsWithThatPointerEmpty) {
    RunChildCase("WithoutRotate", QZ_MEDIA_STUB_DIR);
}

TEST_F(MediaBindingTest, AbsentLibraryIsRefusedAndChangesNothing) {
    RunChildCase("Absent", qztest::MakeTempDir("media-empty"));
}

// ---- run only in a child process with its own search path ----

TEST(MediaBindingChild, WithoutRotate) {
    // In a normal run the complete library could be found and the expectations below would not
    // hold.
    if (!InChild()) GTEST_SKIP();
    for (int round = 0; round < 2; ++round) {
        // Looked up again at every load; it stays missing.
        ASSERT_EQ(LoadPXAllFunctions(), QZ_FG_OK);
        for (const auto& p : Pointers(PXGetFunctions())) {
            // Compares two truth values, so it fails both when QZ_PX_Rotate has a pointer and when
            // another function lacks one.
            EXPECT_EQ(p.second == nullptr, std::strcmp(p.first, "QZ_PX_Rotate") == 0) << p.first;
        }
    }
    // The second load opened nothing more: one unload releases the file (this
    // library, unlike the real one, can be unmapped).
    EXPECT_TRUE(qztest::ModuleLoaded(kMediaFile));
    UnloadPXAllFunctions();
    EXPECT_FALSE(qztest::ModuleLoaded(kMediaFile));
}

TEST(MediaBindingChild, Absent) {
    if (!InChild()) GTEST_SKIP();
    EXPECT_EQ(LoadPXAllFunctions(), QZ_FG_ERR_LOAD_LIBRARY);
    EXPECT_FALSE(PXIsLoaded());
    // A failed load must not leave part of the table filled.
    for (const auto& p : Pointers(PXGetFunctions())) EXPECT_EQ(p.second, nullptr) << p.first;
}

// ---- translators ----

TEST(MediaTranslators, MediaResultsMapToTheirCodes) {
    struct Row {
        uint32_t media, code;
    };
    // Several media codes may share one result, such as 0x80000003 and 0x80000008, which both give
    // 0x80190204. A code outside the list gives 0x801902FF, and so does 0, which is not treated as
    // success.
    const Row rows[] = {
        {0x80000000u, 0x80190200u}, {0x80000001u, 0x80190201u}, {0x80000002u, 0x80190203u},
        {0x80000003u, 0x80190204u}, {0x80000008u, 0x80190204u}, {0x80000004u, 0x80190202u},
        {0x10000019u, 0x80190202u}, {0x80000006u, 0x80190205u}, {0x8000000Eu, 0x80190206u},
        {0x10000001u, 0x80190211u}, {0x10000007u, 0x80190207u}, {0x10000008u, 0x80190208u},
        {0x1000001Au, 0x80190208u}, {0x10000009u, 0x80190209u}, {0x1000001Bu, 0x80190209u},
        {0x1000000Au, 0x80190210u},
        // Gaps and neighbours of listed values, and 0.
        {0x80000005u, 0x801902FFu}, {0x80000007u, 0x801902FFu}, {0x80000009u, 0x801902FFu},
        {0x8000000Du, 0x801902FFu}, {0x1000000Bu, 0x801902FFu}, {0x10000018u, 0x801902FFu},
        {0x00000000u, 0x801902FFu}, {0xFFFFFFFFu, 0x801902FFu},
    };
    for (const Row& r : rows) EXPECT_EQ(ConvertMediaError(r.media), r.code) << std::hex << r.media;
}

TEST(MediaTranslators, PixelTypesMapBothWays) {
    struct Row {
        uint32_t pixel;
        int32_t media;
    };
    // Each row is used in both directions, so neither column may hold a value twice. The media
    // numbers have gaps, for instance from 27 to 30 and from 32 to 44.
    const Row rows[] = {
        {0x01080001u, 0},  {0x01100003u, 1},  {0x01100005u, 2},  {0x010C0004u, 3},  {0x010C0006u, 4},
        {0x01080008u, 5},  {0x01080009u, 6},  {0x0108000Au, 7},  {0x0108000Bu, 8},  {0x0110000Eu, 9},
        {0x010C0028u, 10}, {0x0110000Fu, 11}, {0x010C0029u, 12}, {0x0110000Du, 13}, {0x010C0027u, 14},
        {0x0110000Cu, 15}, {0x010C0026u, 16}, {0x01100012u, 17}, {0x010C002Cu, 18}, {0x01100013u, 19},
        {0x010C002Du, 20}, {0x01100011u, 21}, {0x010C002Bu, 22}, {0x01100010u, 23}, {0x010C002Au, 24},
        {0x0210001Fu, 25}, {0x02100032u, 26}, {0x02180014u, 27}, {0x02180015u, 30}, {0x02200016u, 31},
        {0x02200017u, 32}, {0x01100007u, 44}, {0x02300033u, 45}, {0x0110002Eu, 50}, {0x0110002Fu, 51},
        {0x01100030u, 52}, {0x01100031u, 53}, {0x01080046u, 56},
    };
    // A row lost from the table would otherwise go unnoticed, since the loop checks only what is
    // there.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 38u);
    for (const Row& r : rows) {
        EXPECT_EQ(PixelTypeToMediaType(r.pixel), r.media) << std::hex << r.pixel;
        EXPECT_EQ(MediaTypeToPixelType(r.media), r.pixel) << r.media;
    }
    // Without counterpart: JT-compressed and JPEG frames, PFNC types outside the table.
    for (uint32_t p : {0x81080001u, 0x80180001u, 0x010C0047u, 0x02180016u, 0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(PixelTypeToMediaType(p), -1) << std::hex << p;
    }
    // These lie in the gaps and beyond the ends of the table. The -1 that means "no media type" is
    // among them and must not turn into a pixel type.
    for (int32_t m : {28, 29, 33, 43, 46, 49, 54, 55, 57, 100, -1, -2}) {
        EXPECT_EQ(MediaTypeToPixelType(m), 0xFFFFFFFFu) << m;
    }
    // Every media value 0..63 either round-trips or has no pixel type.
    for (int32_t m = 0; m < 64; ++m) {
        const uint32_t p = MediaTypeToPixelType(m);
        if (p != 0xFFFFFFFFu) {
            // Catches two media values sharing one pixel type: if 28 also gave 0x02180014, the way
            // back would yield 27 and fail.
            EXPECT_EQ(PixelTypeToMediaType(p), m);
        }
    }
}

TEST(MediaTranslators, BayerSelectorMapsToMediaMethod) {
    struct Row {
        uint32_t in, out;
    };
    // Selector 0 stays 0, 1 becomes 2, and from 2 upwards the tried values give 3, even
    // 0xFFFFFFFF. Method 1 does not come out of any of them.
    for (const Row& r : {Row{0, 0}, Row{1, 2}, Row{2, 3}, Row{3, 3}, Row{7, 3}, Row{0xFFFFFFFFu, 3}}) {
        EXPECT_EQ(ConvertCfaMethod(r.in), r.out) << r.in;
    }
}

}  // namespace

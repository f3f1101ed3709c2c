// Each SIMD level of the pixel kernels against the scalar code, byte for byte: odd widths, single rows, every
// Bayer phase, row strides and buffers that start off any alignment. Levels the CPU lacks are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "Convert.h"
#include "Demosaic.h"
#include "Geometry.h"
#include "Parallel.h"
#include "Pixmill.h"
#include "PxTestUtil.h"

using namespace pxtest;
using qzsimd::Level;

namespace {

const Level kVectorLevels[] = {Level::Ssse3, Level::Avx2};
const uint32_t kWidths[] = {1, 2, 3, 4, 5, 15, 16, 17, 18, 31, 33, 34, 35, 47, 63, 64, 65, 66, 67, 97, 130, 131};
const uint32_t kHeights[] = {1, 2, 3, 4, 5, 9};
const px::Cfa kCfas[] = {px::Cfa::RG, px::Cfa::GR, px::Cfa::GB, px::Cfa::BG};

std::string Name(Level l) { return l == Level::Avx2 ? "AVX2" : "SSSE3"; }

// n bytes starting `misalign` bytes past the allocation's (16-byte) alignment and ending where the allocation
// ends, so that a kernel reading or writing past them is caught by the address sanitizer.
struct Buffer {
    Buffer(size_t n, size_t misalign, uint8_t fill = 0) : mem(n + misalign, fill), data(mem.data() + misalign) {}
    std::vector<uint8_t> mem;
    uint8_t* data;
};

class PixmillSimd : public ::testing::TestWithParam<Level> {
protected:
    void SetUp() override {
        if (!qzsimd::Supported(GetParam())) GTEST_SKIP() << Name(GetParam()) << " not on this CPU";
    }
};

// Rows written through the cache and, as large frames are, around it (from any alignment: the stores that
// cannot stream stay ordinary).
struct StreamCase {
    const char* name;
    size_t from;
};
const StreamCase kStreamCases[] = {{"cached", SIZE_MAX}, {"streamed", 1}};

// Sets where outputs start to stream for one scope, and restores the default after it.
struct StreamOutputs {
    explicit StreamOutputs(size_t from) { px::StreamOutputsFrom(from); }
    ~StreamOutputs() { px::StreamOutputsFrom(0); }
};

TEST_P(PixmillSimd, DemosaicMatchesScalar) {
    for (const StreamCase& sc : kStreamCases) {
        uint32_t seed = 7;
        for (const int method : {2, 3})
            for (const uint32_t w : kWidths)
                for (const uint32_t h : kHeights)
                    for (const px::Cfa cfa : kCfas) {
                        const size_t ss = w + (seed % 5), ds = 3 * w + (seed % 3);
                        const Bytes m = RandomBytes(ss * h, seed++);
                        Buffer src(m.size(), seed % 7);
                        std::copy(m.begin(), m.end(), src.data);
                        Buffer fast(ds * h, seed % 5, 0xCD), ref(ds * h, 0, 0xCD);
                        {
                            StreamOutputs streaming(sc.from);
                            ASSERT_TRUE(
                                px::DemosaicAt(GetParam(), src.data, ss, w, h, cfa, method, fast.data, ds));
                        }
                        ASSERT_TRUE(
                            px::DemosaicAt(Level::Scalar, src.data, ss, w, h, cfa, method, ref.data, ds));
                        for (size_t i = 0; i < ds * h; ++i)
                            ASSERT_EQ(fast.data[i], ref.data[i])
                                << sc.name << ", method " << method << ", " << w << "x" << h << ", cfa "
                                << static_cast<int>(cfa) << ", byte " << i;
                    }
    }
}

TEST_P(PixmillSimd, DemosaicOfFramesLargeEnoughForBandsMatchesScalar) {
    const uint32_t w = 1031, h = 611;  // over the size that goes to the worker threads, odd both ways
    const Bytes m = RandomBytes(static_cast<size_t>(w) * h, 5);
    for (const StreamCase& sc : kStreamCases)
        for (const int method : {2, 3}) {
            // Rows 16-byte aligned, as a large frame's are, so that the streaming stores are taken.
            const size_t ds = (3 * w + 15) & ~size_t{15};
            Bytes fast(ds * h + 16, 0xCD), ref(ds * h, 0xCD);
            uint8_t* out = fast.data() + (16 - reinterpret_cast<uintptr_t>(fast.data()) % 16) % 16;
            {
                StreamOutputs streaming(sc.from);
                ASSERT_TRUE(px::DemosaicAt(GetParam(), m.data(), w, w, h, px::Cfa::GB, method, out, ds));
            }
            ASSERT_TRUE(
                px::DemosaicAt(Level::Scalar, m.data(), w, w, h, px::Cfa::GB, method, ref.data(), ds));
            ASSERT_EQ(Bytes(out, out + ds * h), ref) << sc.name << ", method " << method;
        }
}

TEST_P(PixmillSimd, PackedAndWordSamplesTo8MatchScalar) {
    const int32_t types[] = {QZ_PX_MONO10_PACKED, QZ_PX_MONO12_PACKED, QZ_PX_MONO10, QZ_PX_MONO12, QZ_PX_MONO16,
                             QZ_PX_BAYER_RG12_PACKED, QZ_PX_BAYER_GB10};
    const uint64_t counts[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 1001};
    uint32_t seed = 11;
    for (const int32_t type : types)
        for (const uint64_t n : counts) {
            px::Image img;
            img.type = px::FindByMedia(type);
            ASSERT_NE(img.type, nullptr);
            img.width = static_cast<uint32_t>(n);
            img.height = 1;
            const Bytes bytes = RandomBytes(px::ImageBytes(*img.type, n, 1), seed++);
            Buffer src(bytes.size(), seed % 9);
            std::copy(bytes.begin(), bytes.end(), src.data);
            img.data = src.data;
            img.length = bytes.size();
            Buffer fast(n + 8, seed % 4, 0xEE), ref(n + 8, 0, 0xEE);  // and nothing written past n
            px::To8At(GetParam(), img, n, fast.data);
            px::To8At(Level::Scalar, img, n, ref.data);
            ASSERT_EQ(Bytes(fast.data, fast.data + n + 8), Bytes(ref.data, ref.data + n + 8))
                << img.type->name << ", " << n << " samples";
        }
}

TEST_P(PixmillSimd, QuarterTurnsOfBgrMatchScalar) {
    const uint32_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {8, 8}, {16, 8}, {17, 9}, {65, 67}, {131, 70}, {7, 64}};
    uint32_t seed = 3;
    for (const auto& s : sizes)
        for (const int turns : {1, 3}) {
            const uint32_t w = s[0], h = s[1];
            const size_t ss = 3 * w + (seed % 4), ds = 3 * h + (seed % 3);
            const Bytes in = RandomBytes(ss * h, seed++);
            Buffer src(in.size(), seed % 5);
            std::copy(in.begin(), in.end(), src.data);
            Buffer fast(ds * w, seed % 6, 0x5A), ref(ds * w, 0, 0x5A);
            px::RotateAt(GetParam(), src.data, ss, w, h, 3, turns, fast.data, ds);
            px::RotateAt(Level::Scalar, src.data, ss, w, h, 3, turns, ref.data, ds);
            ASSERT_EQ(Bytes(fast.data, fast.data + ds * w), Bytes(ref.data, ref.data + ds * w))
                << w << "x" << h << ", " << turns << " turns";
        }
}

// The edge-aware method written plainly over whole planes with mirrored reads: the reference for the strips
// and bands of the library at every level.
long Mirror(long i, long n) { return px::ReflectIndex(i, n); }  // the borders' rule

Bytes ReferenceEdgeAware(const Bytes& m, long w, long h, px::Cfa cfa) {
    auto P = [&](long x, long y) { return int(m[size_t(Mirror(y, h) * w + Mirror(x, w))]); };
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    Bytes g(size_t(w) * h);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            if (px::CfaColor(cfa, uint32_t(x), uint32_t(y)) == 1) {
                g[size_t(y * w + x)] = uint8_t(P(x, y));
                continue;
            }
            const int lh = 2 * P(x, y) - P(x - 2, y) - P(x + 2, y), lv = 2 * P(x, y) - P(x, y - 2) - P(x, y + 2);
            const int dh = std::abs(P(x - 1, y) - P(x + 1, y)) + std::abs(lh);
            const int dv = std::abs(P(x, y - 1) - P(x, y + 1)) + std::abs(lv);
            const int gh4 = 2 * (P(x - 1, y) + P(x + 1, y)) + lh, gv4 = 2 * (P(x, y - 1) + P(x, y + 1)) + lv;
            const int v = dh < dv ? (gh4 + 2) >> 2 : (dv < dh ? (gv4 + 2) >> 2 : (gh4 + gv4 + 4) >> 3);
            g[size_t(y * w + x)] = clamp(v);
        }
    auto G = [&](long x, long y) { return int(g[size_t(Mirror(y, h) * w + Mirror(x, w))]); };
    auto D = [&](long x, long y) { return P(x, y) - G(x, y); };
    Bytes out(size_t(w) * h * 3);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const int c = px::CfaColor(cfa, uint32_t(x), uint32_t(y));
            const int own = c == 1 ? px::CfaColor(cfa, uint32_t(x + 1), uint32_t(y)) : c;  // the row's colour
            const int oc = 2 - own, od = own;  // BGR offsets of the row's colour and the other one
            uint8_t* o = &out[size_t(y * w + x) * 3];
            const int gg = G(x, y);
            o[1] = uint8_t(gg);
            if (c == 1) {
                o[oc] = clamp(gg + ((D(x - 1, y) + D(x + 1, y) + 1) >> 1));
                o[od] = clamp(gg + ((D(x, y - 1) + D(x, y + 1) + 1) >> 1));
            } else {
                o[oc] = uint8_t(P(x, y));
                o[od] = clamp(gg + ((D(x - 1, y - 1) + D(x + 1, y - 1) + D(x - 1, y + 1) + D(x + 1, y + 1) + 2) >> 2));
            }
        }
    return out;
}

TEST(PixmillEdgeAware, EveryLevelMatchesThePlainReferenceAcrossStripsAndBands) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},  {2, 1},  {1, 2},   {3, 3},   {5, 2},   {17, 31},
                                                   {40, 32}, {67, 33}, {33, 65}, {66, 97}, {1031, 611},
                                                   // wide rows take shorter strips
                                                   {4099, 37}, {9001, 19}};
    uint32_t seed = 21;
    for (const auto& [w, h] : sizes)
        for (const px::Cfa cfa : kCfas) {
            const Bytes m = RandomBytes(size_t(w) * h, seed++);
            const Bytes ref = ReferenceEdgeAware(m, w, h, cfa);
            for (const Level level : {Level::Scalar, Level::Ssse3, Level::Avx2}) {
                if (!qzsimd::Supported(level)) continue;
                Bytes out(ref.size());
                ASSERT_TRUE(px::DemosaicAt(level, m.data(), w, w, h, cfa, 3, out.data(), 3 * w));
                for (size_t i = 0; i < ref.size(); ++i)
                    ASSERT_EQ(out[i], ref[i]) << "level " << static_cast<int>(level) << ", " << w << "x" << h
                                              << ", cfa " << static_cast<int>(cfa) << ", " << Where(w, i);
            }
        }
}

// Strips inside the image read the mosaic in place: rows that start off any alignment and strides with
// padding between rows (never read as samples), the last row ending where the allocation ends.
TEST(PixmillEdgeAware, StripsReadInPlaceMatchTheReferenceWithPaddedStrides) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{4, 40}, {5, 41}, {67, 70}, {1031, 97}, {4099, 37}};
    uint32_t seed = 77;
    for (const auto& [w, h] : sizes)
        for (const size_t pad : {size_t{1}, size_t{13}})
            for (const px::Cfa cfa : kCfas) {
                const Bytes m = RandomBytes(size_t(w) * h, seed++);
                const Bytes ref = ReferenceEdgeAware(m, w, h, cfa);
                const size_t ss = w + pad, ds = 3 * w + pad;
                Buffer src(ss * (h - 1) + w, seed % 7, 0xA5);
                for (uint32_t y = 0; y < h; ++y) std::copy_n(&m[size_t(y) * w], w, src.data + y * ss);
                for (const Level level : {Level::Scalar, Level::Ssse3, Level::Avx2}) {
                    if (!qzsimd::Supported(level)) continue;
                    Buffer out(ds * h, seed % 5, 0xCD);
                    ASSERT_TRUE(px::DemosaicAt(level, src.data, ss, w, h, cfa, 3, out.data, ds));
                    for (uint32_t y = 0; y < h; ++y)
                        for (size_t i = 0; i < ds; ++i) {
                            const uint8_t want = i < 3 * w ? ref[size_t(y) * 3 * w + i] : 0xCD;
                            ASSERT_EQ(out.data[y * ds + i], want)
                                << "level " << static_cast<int>(level) << ", " << w << "x" << h << ", pad " << pad
                                << ", cfa " << static_cast<int>(cfa) << ", row " << y << ", byte " << i;
                        }
                }
            }
}

// Back-to-back calls from several threads at once (one gets the pool, the others run inline): every band runs
// exactly once per call, on a slot no other running band holds, and the frames match one band's output.
TEST(PixmillBands, EveryBandRunsOnceOnAFreeSlotAndFramesMatchOneBand) {
    const uint32_t w = 1031, h = 611;
    const Bytes m = RandomBytes(static_cast<size_t>(w) * h, 9);
    Bytes one(static_cast<size_t>(w) * h * 3);
    qzpar::LimitBands(1);
    ASSERT_TRUE(px::DemosaicAt(Level::Scalar, m.data(), w, w, h, px::Cfa::RG, 3, one.data(), 3 * w));
    qzpar::LimitBands(0);
    ASSERT_GT(qzpar::BandsFor(2, static_cast<long>(w) * h), 1);  // large enough for the pool
    std::atomic<int> faults{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&, c] {
            std::vector<std::atomic<int>> runs(40), busy(static_cast<size_t>(qzpar::BandSlots()));
            for (int call = 0; call < 200; ++call) {
                const long n = 2 + (call + c) % 39;
                for (auto& r : runs) r.store(0);
                qzpar::RunBands(n, [&](long band, long slot) {
                    if (slot < 0 || slot >= qzpar::BandSlots() || busy[size_t(slot)].fetch_add(1) != 0)
                        ++faults;
                    runs[size_t(band)].fetch_add(1);
                    busy[size_t(slot)].fetch_sub(1);
                });
                for (long i = 0; i < 40; ++i)
                    if (runs[size_t(i)].load() != (i < n ? 1 : 0)) ++faults;
                if (call % 40 == 0) {
                    Bytes out(one.size());
                    if (!px::DemosaicAt(Level::Scalar, m.data(), w, w, h, px::Cfa::RG, 3, out.data(), 3 * w) ||
                        out != one)
                        ++faults;
                }
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(faults.load(), 0);
}

// Scratch handed to bands: at least the size asked for, aligned, and never the same memory for two bands
// running at once; sizes change between calls (growing, shrinking, above what the pool keeps) from several
// callers, some of which run inline.
TEST(PixmillBands, ScratchIsAlignedLargeEnoughAndPrivateToARunningBand) {
    const size_t sizes[] = {64, 300 * 1024, 1000, (size_t{3} << 20) + 5, 4096};
    std::atomic<int> faults{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&, c] {
            for (int call = 0; call < 60; ++call) {
                const size_t bytes = sizes[size_t(call + c) % 5];
                const long n = 3 + call % 29;
                const bool ran = qzpar::RunBandsScratch(n, bytes, [&](long band, unsigned char* s) {
                    if (s == nullptr || reinterpret_cast<uintptr_t>(s) % 64 != 0) {
                        ++faults;
                        return;
                    }
                    // Fill the first and last cache lines with the band's mark, yield, and check nobody wrote them.
                    const unsigned char mark = static_cast<unsigned char>(band * 7 + c + 1);
                    std::memset(s, mark, 64);
                    std::memset(s + bytes - (bytes < 64 ? bytes : 64), mark, bytes < 64 ? bytes : 64);
                    std::this_thread::yield();
                    for (size_t i = 0; i < 64; ++i)
                        if (s[i] != mark || s[bytes - 1 - i % (bytes < 64 ? bytes : 64)] != mark) {
                            ++faults;
                            break;
                        }
                });
                if (!ran) ++faults;
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(faults.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, PixmillSimd, ::testing::ValuesIn(kVectorLevels),
                         [](const ::testing::TestParamInfo<Level>& i) { return Name(i.param); });

}  // namespace

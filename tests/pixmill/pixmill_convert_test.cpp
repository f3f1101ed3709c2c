// Pixel conversions: demosaicing on scenes with a known answer, the SIMD kernel against a plain reference,
// packed and high-bit-depth layouts, YUV, colour layouts, and the Bayer post-processing settings.
#include <cmath>

#include "Demosaic.h"
#include "PxTestUtil.h"

using namespace pxtest;

namespace {

// Each row drives both sides of a test: media goes to Convert as the source type, while pattern,
// bits and packed tell Mosaic8 and Encode how to build bytes in that layout. A row whose
// description does not fit its media value makes correct conversions look wrong.
struct BayerType {
    int32_t media;
    Pattern pattern;
    int bits;
    bool packed;
};

// The flat-colour test runs over the whole table; the deep and packed test skips the 8-bit rows,
// since 8-bit mosaics are its reference. A row added here is picked up by both without further
// changes.
const BayerType kBayerTypes[] = {
    {QZ_PX_BAYER_GR8, Pattern::GR, 8, false},         {QZ_PX_BAYER_RG8, Pattern::RG, 8, false},
    {QZ_PX_BAYER_GB8, Pattern::GB, 8, false},         {QZ_PX_BAYER_BG8, Pattern::BG, 8, false},
    {QZ_PX_BAYER_8_VARIANT, Pattern::RG, 8, false},   {QZ_PX_BAYER_GB10, Pattern::GB, 10, false},
    {QZ_PX_BAYER_GB10_PACKED, Pattern::GB, 10, true}, {QZ_PX_BAYER_BG10, Pattern::BG, 10, false},
    {QZ_PX_BAYER_BG10_PACKED, Pattern::BG, 10, true}, {QZ_PX_BAYER_RG10, Pattern::RG, 10, false},
    {QZ_PX_BAYER_RG10_PACKED, Pattern::RG, 10, true}, {QZ_PX_BAYER_GR10, Pattern::GR, 10, false},
    {QZ_PX_BAYER_GR10_PACKED, Pattern::GR, 10, true}, {QZ_PX_BAYER_GB12, Pattern::GB, 12, false},
    {QZ_PX_BAYER_GB12_PACKED, Pattern::GB, 12, true}, {QZ_PX_BAYER_BG12, Pattern::BG, 12, false},
    {QZ_PX_BAYER_BG12_PACKED, Pattern::BG, 12, true}, {QZ_PX_BAYER_RG12, Pattern::RG, 12, false},
    {QZ_PX_BAYER_RG12_PACKED, Pattern::RG, 12, true}, {QZ_PX_BAYER_GR12, Pattern::GR, 12, false},
    {QZ_PX_BAYER_GR12_PACKED, Pattern::GR, 12, true}, {QZ_PX_BAYER_GR16, Pattern::GR, 16, false},
    {QZ_PX_BAYER_RG16, Pattern::RG, 16, false},       {QZ_PX_BAYER_GB16, Pattern::GB, 16, false},
    {QZ_PX_BAYER_BG16, Pattern::BG, 16, false},
};

// These values also serve as indices into err[4] in the zone plate test, so a method with a value
// above 3 needs a larger array there.
const uint32_t kMethods[] = {QZ_PX_METHOD_NEAREST, QZ_PX_METHOD_BILINEAR, QZ_PX_METHOD_EDGE_AWARE};

// The mosaic of an 8-bit scene in the storage of the type; the dropped low bits carry noise, which must not
// reach the 8-bit result.
Bytes Encode(const BayerType& t, const Bytes& m8) {
    if (t.bits == 8) return m8;
    std::vector<uint16_t> v(m8.size());
    // Example for 10 bits: sample 200 at i = 3 becomes 200 << 2 = 800, plus noise 111 & 3 = 3,
    // giving 803. Shifting back, 803 >> 2 = 200, so the noise vanishes if the converter truncates.
    for (size_t i = 0; i < m8.size(); ++i)
        v[i] = static_cast<uint16_t>((m8[i] << (t.bits - 8)) | ((i * 37) & ((1u << (t.bits - 8)) - 1)));
    // Packed layouts hold two samples in three bytes, so they cannot go through the
    // two-bytes-per-sample loop below.
    if (t.packed) return Pack(v, t.bits);
    Bytes out(v.size() * 2);
    // Low byte first: 803 = 0x0323 is stored as 0x23, 0x03.
    for (size_t i = 0; i < v.size(); ++i) out[2 * i] = static_cast<uint8_t>(v[i]), out[2 * i + 1] = v[i] >> 8;
    return out;
}

// Plain bilinear reference: each missing colour is the rounded mean of that colour's samples in the 3x3
// window, with mirrored borders.
Bytes ReferenceBilinear(const Bytes& m, Pattern p, uint32_t w, uint32_t h) {
    // Mirrors about the edge sample without repeating it: for n = 5, -1 becomes 1 and 5 becomes 3.
    // This keeps odd and even positions apart, so a mirrored sample has the same Bayer colour as
    // the position it replaces. It needs n >= 2; with n = 1 the result falls outside the row.
    auto ref = [](long i, long n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * (n - 1) - i;
        return i;
    };
    Bytes out(static_cast<size_t>(w) * h * 3);
    for (long y = 0; y < static_cast<long>(h); ++y)
        for (long x = 0; x < static_cast<long>(w); ++x) {
            const int own = MosaicColor(p, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            for (int c = 0; c < 3; ++c) {
                int v;
                // The colour measured at this site is taken over unchanged; the averaging below is
                // just for the two missing ones.
                if (c == own) {
                    v = m[static_cast<size_t>(y) * w + x];
                } else {
                    int sum = 0, n = 0;
                    for (long dy = -1; dy <= 1; ++dy)
                        for (long dx = -1; dx <= 1; ++dx) {
                            const long xx = ref(x + dx, w), yy = ref(y + dy, h);
                            // The colour is looked up at the unmirrored position. Adding 2 keeps
                            // the coordinate from going negative before the cast, and since the
                            // Bayer pattern repeats every two samples it does not change the
                            // colour found.
                            if (MosaicColor(p, static_cast<uint32_t>(x + dx + 2), static_cast<uint32_t>(y + dy + 2)) ==
                                c) {
                                sum += m[static_cast<size_t>(yy) * w + xx];
                                ++n;
                            }
                        }
                    // Adding n / 2 rounds halves up: 10, 10, 11, 11 sum to 42, and (42 + 2) / 4 =
                    // 11. n cannot be zero, because a 3x3 window of a Bayer pattern contains all
                    // three colours.
                    v = (sum + n / 2) / n;
                }
                // The colour index is reversed within the pixel: colour 0 lands in the third byte
                // and colour 2 in the first, the order the kernel's output is compared in.
                out[(static_cast<size_t>(y) * w + x) * 3 + (2 - c)] = static_cast<uint8_t>(v);
            }
        }
    return out;
}

}  // namespace

// Adds nothing to PixmillTest, whose handle h_ the tests pass to Convert; it gives the conversion
// tests their own group name.
class PixmillConvert : public PixmillTest {};

// With one colour everywhere, averaging samples of the same colour cannot change them, so exact
// equality can be demanded of every method, borders included.
TEST_F(PixmillConvert, FlatColourIsReproducedByEveryBayerTypeAndMethod) {
    const Rgb colour{200, 100, 50};
    // An even size, one odd in both directions, a single 2x2 cell, and a long row in an image just
    // three lines high, so border handling and row tails are exercised as well as the interior.
    for (const auto& size : {std::pair<uint32_t, uint32_t>{16, 12}, {7, 5}, {2, 2}, {33, 3}}) {
        const uint32_t w = size.first, h = size.second;
        for (const BayerType& t : kBayerTypes) {
            const Bytes src = Encode(t, Mosaic8(t.pattern, w, h, [&](uint32_t, uint32_t) { return colour; }));
            for (uint32_t method : kMethods) {
                SCOPED_TRACE("media " + std::to_string(t.media) + " method " + std::to_string(method) + " size " +
                             std::to_string(w) + "x" + std::to_string(h));
                const Converted bgr = Convert(h_, t.media, src, w, h, QZ_PX_BGR8, w * h * 3, method);
                ASSERT_EQ(bgr.result, QZ_PX_OK);
                EXPECT_EQ(bgr.rec.nDstLen, w * h * 3);
                for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
                    ASSERT_EQ(bgr.data[3 * i], colour.b) << i;
                    ASSERT_EQ(bgr.data[3 * i + 1], colour.g) << i;
                    ASSERT_EQ(bgr.data[3 * i + 2], colour.r) << i;
                }
                const Converted rgba = Convert(h_, t.media, src, w, h, QZ_PX_RGBA8, w * h * 4, method);
                ASSERT_EQ(rgba.result, QZ_PX_OK);
                // RGBA reuses the same demosaicing, so a spot check of the first pixel is enough
                // to show the swapped red and blue; alpha must be filled with 255 because a Bayer
                // source has none.
                EXPECT_EQ(rgba.data[0], colour.r);
                EXPECT_EQ(rgba.data[2], colour.b);
                EXPECT_EQ(rgba.data[3], 255);
                const Converted mono = Convert(h_, t.media, src, w, h, QZ_PX_MONO8, w * h, method);
                ASSERT_EQ(mono.result, QZ_PX_OK);
                // Integer luma with weights that sum to 256, so a grey keeps its value. Here 15400
                // + 15000 + 1450 + 128 = 31978, and 31978 >> 8 = 124.
                EXPECT_EQ(mono.data[w * h - 1], (77 * 200 + 150 * 100 + 29 * 50 + 128) >> 8);
            }
        }
    }
}

TEST_F(PixmillConvert, DeepAndPackedBayerDemosaicLikeTheirTopEightBits) {
    // Random scenes: every storage of a pattern gives what its 8-bit mosaic gives, so the unpacking of each
    // layout is checked sample by sample (odd size: the last packed pair is half full).
    const uint32_t w = 19, h = 7;
    const Bytes m8 = RandomBytes(w * h, 31);
    for (const BayerType& t : kBayerTypes) {
        if (t.bits == 8) continue;
        // Picks the 8-bit type with the same pattern, whose output serves as the expected result
        // for the deeper storage.
        const int32_t eight = t.pattern == Pattern::RG   ? QZ_PX_BAYER_RG8
                              : t.pattern == Pattern::GR ? QZ_PX_BAYER_GR8
                              : t.pattern == Pattern::GB ? QZ_PX_BAYER_GB8
                                                         : QZ_PX_BAYER_BG8;
        for (uint32_t method : kMethods) {
            SCOPED_TRACE("media " + std::to_string(t.media) + " method " + std::to_string(method));
            const Converted want = Convert(h_, eight, m8, w, h, QZ_PX_RGB8, w * h * 3, method);
            // Truncation to 8 bits has to come before interpolation, with no rounding: the 10-bit
            // sample 803 must count as 200, whereas rounding would make it 201 and break the
            // equality.
            const Converted got = Convert(h_, t.media, Encode(t, m8), w, h, QZ_PX_RGB8, w * h * 3, method);
            ASSERT_EQ(got.result, QZ_PX_OK);
            EXPECT_EQ(got.data, want.data);
        }
    }
}

TEST_F(PixmillConvert, GreyStepEdgesAreExactWithEdgeAwareAndAwayFromTheEdgeWithBilinear) {
    const uint32_t w = 24, h = 20;
    struct Edge {
        const char* name;
        bool vertical;
    };
    for (const Edge e : {Edge{"vertical", true}, Edge{"horizontal", false}}) {
        // A grey scene makes the true value of all three channels known at each pixel, so the
        // result can be compared with the scene itself. The step lies between positions 9 and 10.
        auto scene = [&](uint32_t x, uint32_t y) {
            const uint8_t v = (e.vertical ? x : y) < 10 ? 40 : 210;
            return Rgb{v, v, v};
        };
        for (Pattern p : {Pattern::RG, Pattern::GR, Pattern::GB, Pattern::BG}) {
            const int32_t media = p == Pattern::RG ? QZ_PX_BAYER_RG8
                                  : p == Pattern::GR ? QZ_PX_BAYER_GR8
                                  : p == Pattern::GB ? QZ_PX_BAYER_GB8
                                                     : QZ_PX_BAYER_BG8;
            const Bytes m = Mosaic8(p, w, h, scene);
            for (uint32_t method : kMethods) {
                SCOPED_TRACE(std::string(e.name) + " media " + std::to_string(media) + " method " +
                             std::to_string(method));
                const Converted c = Convert(h_, media, m, w, h, QZ_PX_BGR8, w * h * 3, method);
                ASSERT_EQ(c.result, QZ_PX_OK);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint32_t d = e.vertical ? x : y;
                        // Bilinear blurs one sample on each side of the edge (between 8 and 11);
                        // the edge sits on a cell boundary, so nearest-neighbour cells never straddle it.
                        if (method == QZ_PX_METHOD_BILINEAR && d >= 8 && d <= 11) continue;
                        const Rgb want = scene(x, y);
                        const uint8_t* px = &c.data[(static_cast<size_t>(y) * w + x) * 3];
                        ASSERT_EQ(px[0], want.b) << x << "," << y;
                        ASSERT_EQ(px[1], want.g) << x << "," << y;
                        ASSERT_EQ(px[2], want.r) << x << "," << y;
                    }
            }
        }
    }
}

TEST_F(PixmillConvert, EdgeAwareHasLessErrorThanBilinearOnFineDetail) {
    // A grey zone plate: fine detail where bilinear produces zipper and false colour.
    const uint32_t w = 64, h = 64;
    // The phase grows with the squared distance from (32, 32), so the rings get finer outwards: 30
    // pixels out it moves about 1.5 radians per pixel, roughly four pixels per ring. The cosine is
    // scaled to 0..255, which keeps the cast in range.
    auto scene = [](uint32_t x, uint32_t y) {
        const double r2 = (x - 32.0) * (x - 32.0) + (y - 32.0) * (y - 32.0);
        const uint8_t v = static_cast<uint8_t>(127.5 + 127.5 * std::cos(r2 / 40.0));
        return Rgb{v, v, v};
    };
    const Bytes m = Mosaic8(Pattern::RG, w, h, scene);
    // Squared error summed per method and indexed by the method's numeric value; the slot no
    // method uses stays zero and is not compared.
    double err[4] = {0};
    for (uint32_t method : kMethods) {
        const Converted c = Convert(h_, QZ_PX_BAYER_RG8, m, w, h, QZ_PX_BGR8, w * h * 3, method);
        ASSERT_EQ(c.result, QZ_PX_OK);
        // The two outermost rows and columns are left out, so border handling does not weigh on
        // the comparison of the methods.
        for (uint32_t y = 2; y < h - 2; ++y)
            for (uint32_t x = 2; x < w - 2; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The scene is grey, so its green value is the right answer for all three
                    // channels, whatever their order.
                    const double d = c.data[(static_cast<size_t>(y) * w + x) * 3 + k] - scene(x, y).g;
                    err[method] += d * d;
                }
    }
    // Just the ranking is asserted, not error limits, so the methods may be tuned as long as their
    // order of quality holds.
    EXPECT_LT(err[QZ_PX_METHOD_EDGE_AWARE], err[QZ_PX_METHOD_BILINEAR]);
    EXPECT_LT(err[QZ_PX_METHOD_BILINEAR], err[QZ_PX_METHOD_NEAREST]);
}

TEST(PixmillDemosaicKernel, BilinearMatchesThePlainReferenceForEveryPatternAndSize) {
    // Widths such as 17, 18, 19 and 35 leave different remainders after whole blocks of samples,
    // which is where a vector loop has to hand over its row tail. Small sizes are nearly all
    // border.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {17, 4},
                                                   {18, 5}, {19, 6}, {35, 7}, {64, 3}, {100, 9}};
    const Pattern patterns[] = {Pattern::RG, Pattern::GR, Pattern::GB, Pattern::BG};
    // Runs parallel to patterns: index pi must name the same layout in both arrays, or the kernel
    // and the reference would work on different mosaics.
    const px::Cfa cfas[] = {px::Cfa::RG, px::Cfa::GR, px::Cfa::GB, px::Cfa::BG};
    uint32_t seed = 1;
    for (auto [w, h] : sizes)
        for (int pi = 0; pi < 4; ++pi) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " pattern " + std::to_string(pi));
            const Bytes m = RandomBytes(static_cast<size_t>(w) * h, seed++);
            Bytes fast(static_cast<size_t>(w) * h * 3), scalar(fast.size());
            // Method 2 is bilinear, the one method the scalar function and the reference
            // implement. Both strides are tight here: w bytes per source row and 3 * w per output
            // row.
            ASSERT_TRUE(px::Demosaic(m.data(), w, w, h, cfas[pi], 2, fast.data(), 3 * w));
            px::DemosaicBilinearScalar(m.data(), w, w, h, cfas[pi], scalar.data(), 3 * w);
            // The reference cannot be used here, as its mirroring needs at least two samples in
            // each direction.
            if (w < 2 || h < 2) {
                ASSERT_EQ(fast, scalar);  // degenerate mosaics: only safety and agreement matter
                continue;
            }
            const Bytes ref = ReferenceBilinear(m, patterns[pi], w, h);
            for (size_t i = 0; i < ref.size(); ++i) {
                ASSERT_EQ(fast[i], ref[i]) << "SIMD path, " << Where(w, i);
                ASSERT_EQ(scalar[i], ref[i]) << "scalar path, " << Where(w, i);
            }
        }
}

// The same image is converted once from tight rows and once with padding on both sides: 8 extra
// bytes per source row and 5 per output row. Equal pixels show that each row starts at its stride.
TEST(PixmillDemosaicKernel, RowStridesAreHonoured) {
    const uint32_t w = 40, h = 6, ss = 48, ds = 40 * 3 + 5;
    // The source padding is random too, so padding mistaken for pixels would change the result.
    const Bytes m = RandomBytes(static_cast<size_t>(ss) * h, 99);
    Bytes tight(static_cast<size_t>(w) * h), out(static_cast<size_t>(ds) * h, 0xAB), ref(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&tight[y * w], &m[y * ss], w);
    for (int method : {0, 2, 3}) {
        ASSERT_TRUE(px::Demosaic(tight.data(), w, w, h, px::Cfa::BG, method, ref.data(), 3 * w));
        ASSERT_TRUE(px::Demosaic(m.data(), ss, w, h, px::Cfa::BG, method, out.data(), ds));
        for (uint32_t y = 0; y < h; ++y) {
            ASSERT_EQ(0, std::memcmp(&out[y * ds], &ref[y * w * 3], w * 3)) << "method " << method << " row " << y;
            // Looks at the byte right after the 120 pixel bytes of the row, which must still hold
            // its 0xAB fill.
            ASSERT_EQ(out[y * ds + w * 3], 0xAB) << "row padding written";
        }
    }
}

TEST_F(PixmillConvert, HighBitDepthMonoKeepsTheTopEightBits) {
    struct Case {
        int32_t media;
        int bits;
        bool packed;
    };
    const Case cases[] = {{QZ_PX_MONO10, 10, false}, {QZ_PX_MONO12, 12, false}, {QZ_PX_MONO16, 16, false},
                          {QZ_PX_MONO10_PACKED, 10, true}, {QZ_PX_MONO12_PACKED, 12, true}};
    const uint32_t w = 5, h = 3;  // odd pixel count: the last packed pair is half full
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        std::vector<uint16_t> v(w * h);
        // The multiplier spreads the samples over the range and the mask keeps them within the
        // depth. For 10 bits, i = 1 gives 2760 & 1023 = 712, which must come out as 712 >> 2 =
        // 178.
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>((i * 2749 + 11) & ((1u << c.bits) - 1));
        Bytes src;
        if (c.packed) {
            src = Pack(v, c.bits);
            // Seven full pairs take 21 bytes and the last single sample takes two more.
            ASSERT_EQ(src.size(), 23u);  // ceil(1.5 * 15)
        } else {
            for (uint16_t s : v) src.push_back(static_cast<uint8_t>(s)), src.push_back(static_cast<uint8_t>(s >> 8));
        }
        const Converted m = Convert(h_, c.media, src, w, h, QZ_PX_MONO8, w * h);
        ASSERT_EQ(m.result, QZ_PX_OK);
        for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(m.data[i], v[i] >> (c.bits - 8)) << i;
        const Converted bgra = Convert(h_, c.media, src, w, h, QZ_PX_BGRA8, w * h * 4);
        ASSERT_EQ(bgra.result, QZ_PX_OK);
        for (size_t i = 0; i < v.size(); ++i) {
            const uint8_t g = static_cast<uint8_t>(v[i] >> (c.bits - 8));
            ASSERT_EQ(bgra.data[4 * i], g);
            ASSERT_EQ(bgra.data[4 * i + 1], g);
            ASSERT_EQ(bgra.data[4 * i + 2], g);
            ASSERT_EQ(bgra.data[4 * i + 3], 255);
        }
        // A packed source one byte short is refused before anything is read.
        Bytes shortSrc(src.begin(), src.end() - 1);
        // The destination is large enough, so the missing source byte is the sole cause of
        // refusal. This also covers the unpacked types, with 29 bytes instead of 30.
        const Converted bad = Convert(h_, c.media, shortSrc, w, h, QZ_PX_MONO8, w * h);
        EXPECT_EQ(bad.result, QZ_PX_E_DATA_LEN);
        EXPECT_EQ(bad.rec.nDstLen, 0u);
    }
}

TEST_F(PixmillConvert, Mono16BitsAboveTheDepthAreIgnored) {
    // A Mono12 sample with garbage in bits 12 to 15 reads as its 12-bit value.
    const Bytes src = {0xBC, 0xFA};  // 0xFABC -> 0xABC
    const Converted m = Convert(h_, QZ_PX_MONO12, src, 1, 1, QZ_PX_MONO8, 1);
    ASSERT_EQ(m.result, QZ_PX_OK);
    EXPECT_EQ(m.data[0], 0xAB);
}

TEST_F(PixmillConvert, YuvBothByteOrdersGiveTheSameColours) {
    // Pairs of (Y0, Y1, U, V): grey, saturated red, saturated blue.
    const uint8_t pairs[][4] = {{128, 128, 128, 128}, {76, 76, 85, 255}, {29, 29, 255, 107}, {200, 10, 90, 160}};
    const uint32_t w = 8, h = 1;
    Bytes uyvy, yuyv;
    for (auto& p : pairs) {
        // UYVY puts chroma first (U, Y0, V, Y1), while the line below puts luma first (Y0, U, Y1,
        // V). Equal output shows that each type reads its own order.
        uyvy.insert(uyvy.end(), {p[2], p[0], p[3], p[1]});
        yuyv.insert(yuyv.end(), {p[0], p[2], p[1], p[3]});
    }
    const Converted a = Convert(h_, QZ_PX_YUV422_8_UYVY, uyvy, w, h, QZ_PX_RGB8, w * 3);
    const Converted b = Convert(h_, QZ_PX_YUV422_8, yuyv, w, h, QZ_PX_RGB8, w * 3);
    ASSERT_EQ(a.result, QZ_PX_OK);
    ASSERT_EQ(b.result, QZ_PX_OK);
    EXPECT_EQ(a.data, b.data);
    // A tolerance of 2 absorbs rounding in the colour matrix. For the red pair, full-range
    // conversion gives R = 76 + 1.402 * (255 - 128), about 254.
    auto near = [](int v, int want) { return std::abs(v - want) <= 2; };
    // Entry k starts at output byte 6 * k, two RGB pixels further each time, hence offsets 0, 6
    // and 12. The fourth entry has no expected colour and is covered by the comparison of the two
    // orders.
    EXPECT_TRUE(near(a.data[0], 128) && near(a.data[1], 128) && near(a.data[2], 128));
    EXPECT_TRUE(near(a.data[6], 254) && near(a.data[7], 0) && near(a.data[8], 0))
        << int(a.data[6]) << " " << int(a.data[7]) << " " << int(a.data[8]);
    EXPECT_TRUE(near(a.data[12], 0) && near(a.data[13], 0) && near(a.data[14], 255))
        << int(a.data[12]) << " " << int(a.data[13]) << " " << int(a.data[14]);
    const Converted m = Convert(h_, QZ_PX_YUV422_8, yuyv, w, h, QZ_PX_MONO8, w);
    ASSERT_EQ(m.result, QZ_PX_OK);
    // Mono output is the Y samples as they are, without range scaling: even 10 stays 10.
    EXPECT_EQ(m.data, (Bytes{128, 128, 76, 76, 29, 29, 200, 10}));
}

TEST_F(PixmillConvert, ColourLayoutsMapChannelsByName) {
    const uint32_t w = 9, h = 2, n = w * h;
    const Bytes rgb = RandomBytes(n * 3, 5);
    // R, G and B read the reference picture by pixel index, so the buffers below and the expected
    // values all come from one source.
    auto R = [&](size_t i) { return rgb[3 * i]; };
    auto G = [&](size_t i) { return rgb[3 * i + 1]; };
    auto B = [&](size_t i) { return rgb[3 * i + 2]; };
    // The same picture in every source layout.
    Bytes bgr(n * 3), rgba(n * 4), bgra(n * 4), rgb16(n * 6);
    for (size_t i = 0; i < n; ++i) {
        bgr[3 * i] = B(i), bgr[3 * i + 1] = G(i), bgr[3 * i + 2] = R(i);
        // Alpha 7 is neither 0 nor 255, so an alpha carried over can be told from one that was
        // filled in.
        rgba[4 * i] = R(i), rgba[4 * i + 1] = G(i), rgba[4 * i + 2] = B(i), rgba[4 * i + 3] = 7;
        bgra[4 * i] = B(i), bgra[4 * i + 1] = G(i), bgra[4 * i + 2] = R(i), bgra[4 * i + 3] = 7;
        const uint8_t c[3] = {R(i), G(i), B(i)};
        // Each 16-bit channel has its real value in the high byte and 0x5A in the low byte, so 200
        // is stored as 0xC85A. Reading the wrong half would give 0x5A everywhere.
        for (int k = 0; k < 3; ++k) rgb16[6 * i + 2 * k] = 0x5A, rgb16[6 * i + 2 * k + 1] = c[k];
    }
    const std::pair<int32_t, const Bytes*> sources[] = {
        {QZ_PX_RGB8, &rgb}, {QZ_PX_BGR8, &bgr}, {QZ_PX_RGBA8, &rgba}, {QZ_PX_BGRA8, &bgra}, {QZ_PX_RGB16, &rgb16}};
    for (auto [media, data] : sources) {
        SCOPED_TRACE(media);
        const Converted toRgb = Convert(h_, media, *data, w, h, QZ_PX_RGB8, n * 3);
        ASSERT_EQ(toRgb.result, QZ_PX_OK);
        EXPECT_EQ(toRgb.data, rgb);
        const Converted toBgr = Convert(h_, media, *data, w, h, QZ_PX_BGR8, n * 3);
        ASSERT_EQ(toBgr.result, QZ_PX_OK);
        EXPECT_EQ(toBgr.data, bgr);
        const Converted toBgra = Convert(h_, media, *data, w, h, QZ_PX_BGRA8, n * 4);
        ASSERT_EQ(toBgra.result, QZ_PX_OK);
        // Alpha passes through when the source has it; the other layouts get opaque 255.
        const uint8_t alpha = (media == QZ_PX_RGBA8 || media == QZ_PX_BGRA8) ? 7 : 255;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(toBgra.data[4 * i + 2], R(i));
            ASSERT_EQ(toBgra.data[4 * i + 3], alpha);
        }
        const Converted toMono = Convert(h_, media, *data, w, h, QZ_PX_MONO8, n);
        ASSERT_EQ(toMono.result, QZ_PX_OK);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(toMono.data[i], (77 * R(i) + 150 * G(i) + 29 * B(i) + 128) >> 8);
    }
}

TEST_F(PixmillConvert, EveryTypeCopiesToItself) {
    // Raw type values, with gaps in the numbering; 28, for one, is refused in the test below. A
    // new type must be added by hand to be covered.
    const int32_t all[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                           19, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 44, 45, 50, 51, 52, 53, 56};
    const uint32_t w = 6, h = 3;
    for (int32_t media : all) {
        SCOPED_TRACE(media);
        // Six bytes per pixel is a generous size for every type listed; smaller types use the
        // start of the buffer, and nDstLen tells how much was copied.
        const Bytes src = RandomBytes(w * h * 6, static_cast<uint32_t>(media) + 1);
        const Converted c = Convert(h_, media, src, w, h, media, src.size());
        ASSERT_EQ(c.result, QZ_PX_OK);
        // Without this, a length of zero would make the memcmp below pass without comparing
        // anything.
        ASSERT_GT(c.rec.nDstLen, 0u);
        EXPECT_EQ(0, std::memcmp(c.data.data(), src.data(), c.rec.nDstLen));
        EXPECT_EQ(c.rec.nWidth, w);
        EXPECT_EQ(c.rec.nHeight, h);
    }
    // A copy is the one conversion allowed into memory that overlaps its source.
    Bytes buf = RandomBytes(48, 9);
    // Saved before the call, because the conversion overwrites part of its own source.
    const Bytes want(buf.begin(), buf.begin() + 32);
    QZ_PX_CONVERT_PARAM p{};
    p.nWidth = 8;
    p.nHeight = 4;
    p.enSrcPixelType = p.enDstPixelType = QZ_PX_MONO8;
    // The parameters are filled in directly because source and destination must lie in one buffer.
    // Bytes 0..31 go to 8..39, an overlap of 24 bytes; a simple forward copy would overwrite bytes
    // 8 onwards before reading them.
    p.pSrcData = buf.data();
    p.nSrcDataLen = 32;
    p.pDstBuffer = buf.data() + 8;
    p.nDstBufferSize = 32;
    ASSERT_EQ(QZ_PX_ConvertPixelTypeEx(h_, &p), QZ_PX_OK);
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.begin() + 40), want);
}

TEST_F(PixmillConvert, RefusalsLeaveDefinedOutputs) {
    const Bytes src(64 * 3, 10);
    struct Case {
        const char* what;
        int32_t src, dst;
        uint32_t w, h, dstSize, method, want;
    };
    // 192 is 8 x 8 x 3, so 191 is one byte short, and 8 x 9 RGB needs 216 source bytes where 192
    // exist. In the last row the product is 2^32 + 65536; its destination is too small as well, so
    // the expected code also fixes that source length is reported first.
    const Case cases[] = {
        {"source type -1 (compressed)", -1, QZ_PX_BGR8, 8, 8, 192, 2, QZ_PX_E_PIXEL_TYPE},
        {"source type in a gap", 28, QZ_PX_BGR8, 8, 8, 192, 2, QZ_PX_E_PIXEL_TYPE},
        {"16-bit destination", QZ_PX_MONO8, QZ_PX_MONO16, 8, 8, 192, 2, QZ_PX_E_PIXEL_TYPE},
        {"Bayer destination", QZ_PX_RGB8, QZ_PX_BAYER_RG8, 8, 8, 192, 2, QZ_PX_E_PIXEL_TYPE},
        {"interpolation method 1", QZ_PX_BAYER_RG8, QZ_PX_BGR8, 8, 8, 192, 1, QZ_PX_E_SUPPORT},
        {"source too short", QZ_PX_RGB8, QZ_PX_BGR8, 8, 9, 216, 2, QZ_PX_E_DATA_LEN},
        {"destination too small", QZ_PX_BAYER_RG8, QZ_PX_BGR8, 8, 8, 191, 2, QZ_PX_E_BUFFER_SMALL},
        {"zero width", QZ_PX_MONO8, QZ_PX_BGR8, 0, 8, 192, 2, QZ_PX_E_PARAM},
        {"32-bit wrap of width x height", QZ_PX_MONO8, QZ_PX_MONO8, 65536, 65537, 192, 2, QZ_PX_E_DATA_LEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 64 bytes are exactly an 8x8 image at one byte per pixel. RGB8 rows get all 192, so the
        // Bayer destination row fails for its type and not for a short source.
        Bytes in(src.begin(), src.begin() + 64);
        if (c.src == QZ_PX_RGB8) in = src;
        const Converted r = Convert(h_, c.src, in, c.w, c.h, c.dst, c.dstSize, c.method);
        EXPECT_EQ(r.result, c.want);
        EXPECT_EQ(r.rec.nDstLen, 0u);
        EXPECT_EQ(r.rec.nWidth, c.w);
        EXPECT_EQ(r.rec.nHeight, c.h);
        // Relies on the output buffer being filled with 0xEE before the call.
        EXPECT_EQ(r.data[0], 0xEE) << "nothing written";
    }
    // The method does not matter for sources that are not Bayer.
    const Bytes mono(64, 3);
    // Method 1, refused for the Bayer source in the table, is accepted here.
    EXPECT_EQ(Convert(h_, QZ_PX_MONO8, mono, 8, 8, QZ_PX_BGR8, 192, 1).result, QZ_PX_OK);
}

// Ccm and Gamma change settings held by h_, and later conversions in the same test see them. The
// order of calls therefore matters: a setting lasts until it is replaced or switched off.
class PixmillBayerSettings : public PixmillTest {
protected:
    // Converts a one-colour 8x6 BG mosaic, so the first pixel shows what the current settings do
    // to that colour. Four bytes per pixel leave room for each destination type used.
    Converted Flat(Rgb c, int32_t dst = QZ_PX_BGR8, uint32_t method = QZ_PX_METHOD_BILINEAR) {
        src_ = Mosaic8(Pattern::BG, 8, 6, [&](uint32_t, uint32_t) { return c; });
        return Convert(h_, QZ_PX_BAYER_BG8, src_, 8, 6, dst, 8 * 6 * 4, method);
    }
    // The matrix goes in row by row, in the order red, green, blue. A shorter list leaves the
    // remaining entries zero; a longer one would overrun nCCMat. A failed ASSERT here leaves this
    // helper, not the calling test.
    void Ccm(bool on, std::initializer_list<int32_t> m, uint32_t scale, uint32_t want = QZ_PX_OK) {
        QZ_PX_CCM_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.bCCMEnable = on ? 1 : 0;
        std::copy(m.begin(), m.end(), p.nCCMat);
        p.nCCMScale = scale;
        ASSERT_EQ(QZ_PX_SetBayerCCMParamEx(h_, &p), want);
    }
    // Returns the result code instead of asserting, so the same helper serves both accepted and
    // refused settings.
    uint32_t Gamma(uint32_t type, float value, const uint8_t* curve = nullptr, uint32_t len = 0) {
        QZ_PX_GAMMA_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.nGammaType = type;
        p.fGammaValue = value;
        p.pGammaCurveBuf = const_cast<uint8_t*>(curve);
        p.nGammaCurveBufLen = len;
        return QZ_PX_SetBayerGammaParam(h_, &p);
    }
    Bytes src_;
};

TEST_F(PixmillBayerSettings, ColourCorrectionAppliesTheMatrixOverTheScale) {
    Ccm(true, {0, 0, 4, 0, 4, 0, 4, 0, 0}, 4);  // swap red and blue
    Converted c = Flat({200, 100, 50});
    ASSERT_EQ(c.result, QZ_PX_OK);
    EXPECT_EQ(c.data[0], 200);  // blue now holds the red
    EXPECT_EQ(c.data[1], 100);
    EXPECT_EQ(c.data[2], 50);
    // Red 200 * 3 / 2 = 300 clamps to 255, green 100 / 2 = 50, and blue 50 * -1 / 2 = -25 clamps
    // to 0.
    Ccm(true, {3, 0, 0, 0, 1, 0, 0, 0, -1}, 2);  // clamped at both ends
    c = Flat({200, 100, 50});
    EXPECT_EQ(c.data[2], 255);
    EXPECT_EQ(c.data[1], 50);
    EXPECT_EQ(c.data[0], 0);
    // A scale of zero cannot be divided by. Red still reads 255 afterwards, which is the 3/2
    // matrix at work; the refused one must not be stored even in part.
    Ccm(true, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, QZ_PX_E_PARAM);  // refused: the previous matrix stays
    c = Flat({200, 100, 50});
    EXPECT_EQ(c.data[2], 255);
    // Switching off is accepted even with a zero scale and an empty matrix, and the colour comes
    // through unchanged again.
    Ccm(false, {}, 0);
    c = Flat({200, 100, 50});
    EXPECT_EQ(c.data[2], 200);
}

TEST_F(PixmillBayerSettings, GammaValueCurveAndOff) {
    // A value of 2 raises the normalised sample to the power 1/2: 64 becomes 128 and 128 becomes
    // 181, while 255 stays fixed.
    ASSERT_EQ(Gamma(QZ_PX_GAMMA_VALUE, 2.0f), QZ_PX_OK);
    Converted c = Flat({64, 128, 255});
    ASSERT_EQ(c.result, QZ_PX_OK);
    EXPECT_EQ(c.data[2], static_cast<uint8_t>(std::lround(255 * std::sqrt(64 / 255.0))));
    EXPECT_EQ(c.data[1], static_cast<uint8_t>(std::lround(255 * std::sqrt(128 / 255.0))));
    EXPECT_EQ(c.data[0], 255);
    // Longer than the 256 entries a curve needs; extra length is accepted, while 255 entries are
    // refused further down.
    Bytes invert(300);
    for (int i = 0; i < 256; ++i) invert[i] = static_cast<uint8_t>(255 - i);
    ASSERT_EQ(Gamma(QZ_PX_GAMMA_CURVE, 0, invert.data(), 300), QZ_PX_OK);
    invert.assign(300, 0);  // the curve was copied
    c = Flat({64, 128, 255}, QZ_PX_RGB8);
    EXPECT_EQ(c.data[0], 191);
    EXPECT_EQ(c.data[1], 127);
    EXPECT_EQ(c.data[2], 0);
    // Mono sources are not Bayer: no post-processing.
    const Bytes mono(4, 64);
    // The inverting curve is still active on this handle and would have turned 64 into 191.
    EXPECT_EQ(Convert(h_, QZ_PX_MONO8, mono, 2, 2, QZ_PX_MONO8, 4).data[0], 64);
    ASSERT_EQ(Gamma(QZ_PX_GAMMA_SRGB, 0), QZ_PX_OK);
    c = Flat({0, 128, 255}, QZ_PX_RGB8);
    EXPECT_EQ(c.data[0], 0);
    EXPECT_NEAR(c.data[1], 188, 1);  // sRGB encoding of linear 0.5
    EXPECT_EQ(c.data[2], 255);
    ASSERT_EQ(Gamma(QZ_PX_GAMMA_OFF, 0), QZ_PX_OK);
    EXPECT_EQ(Flat({64, 128, 255}).data[2], 64);

    // NaN compares false with everything, so a range check written as "too small or too large"
    // would let it through; the check has to demand that the value is inside the range.
    for (float bad : {0.0f, -1.0f, 11.0f, NAN, INFINITY}) EXPECT_EQ(Gamma(QZ_PX_GAMMA_VALUE, bad), QZ_PX_E_PARAM);
    EXPECT_EQ(Gamma(QZ_PX_GAMMA_CURVE, 0, nullptr, 256), QZ_PX_E_PARAM);
    EXPECT_EQ(Gamma(QZ_PX_GAMMA_CURVE, 0, invert.data(), 255), QZ_PX_E_PARAM);
    // An unknown gamma type is reported as unsupported, unlike a bad value or curve for a known
    // type, which is a parameter error.
    EXPECT_EQ(Gamma(9, 1.0f), QZ_PX_E_SUPPORT);
    EXPECT_EQ(QZ_PX_SetBayerGammaParam(h_, nullptr), QZ_PX_E_PARAM);
    EXPECT_EQ(Flat({64, 128, 255}).data[2], 64);  // refusals keep the setting (off)
}

TEST_F(PixmillBayerSettings, SettingsBelongToTheirHandle) {
    ASSERT_EQ(Gamma(QZ_PX_GAMMA_VALUE, 2.0f), QZ_PX_OK);
    QZ_PX_HANDLE other = QZ_PX_CreateHandle();
    ASSERT_NE(other, nullptr);
    const Bytes m = Mosaic8(Pattern::BG, 4, 4, [](uint32_t, uint32_t) { return Rgb{64, 64, 64}; });
    // The second handle is created after gamma was set on h_, so an unchanged 64 shows that
    // settings are neither shared nor inherited. The same mosaic through h_ must differ.
    EXPECT_EQ(Convert(other, QZ_PX_BAYER_BG8, m, 4, 4, QZ_PX_BGR8, 48).data[0], 64);
    EXPECT_NE(Convert(h_, QZ_PX_BAYER_BG8, m, 4, 4, QZ_PX_BGR8, 48).data[0], 64);
    QZ_PX_DestroyHandle(other);
}

TEST_F(PixmillBayerSettings, FilterSuppressesIsolatedFalseColourAndKeepsFlatAreas) {
    ASSERT_EQ(QZ_PX_SetBayerFilterEnable(h_, 1), QZ_PX_OK);
    // A flat picture has no false colour to remove, so the filter must return it exactly, in all
    // 48 pixels.
    const Converted flat = Flat({90, 160, 30}, QZ_PX_BGR8, QZ_PX_METHOD_EDGE_AWARE);
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(flat.data[3 * i], 30);
        ASSERT_EQ(flat.data[3 * i + 2], 90);
    }
    // One hot sample on a red site (4, 2) of a grey field: the red excess there shrinks with the filter.
    const Bytes m2 = Mosaic8(Pattern::RG, 10, 8, [](uint32_t x, uint32_t y) {
        return (x == 4 && y == 2) ? Rgb{250, 100, 100} : Rgb{100, 100, 100};
    });
    const Converted on = Convert(h_, QZ_PX_BAYER_RG8, m2, 10, 8, QZ_PX_BGR8, 240, QZ_PX_METHOD_BILINEAR);
    // The filter belongs to the handle and stays on until cleared, so it must be switched off
    // before the comparison run on the same mosaic.
    ASSERT_EQ(QZ_PX_SetBayerFilterEnable(h_, 0), QZ_PX_OK);
    const Converted off = Convert(h_, QZ_PX_BAYER_RG8, m2, 10, 8, QZ_PX_BGR8, 240, QZ_PX_METHOD_BILINEAR);
    // Byte offset of pixel (4, 2) in rows of 10 BGR pixels: 72, with green at 73 and red at 74.
    const size_t at = (2 * 10 + 4) * 3;
    // Bilinear keeps a site's own sample, so without the filter the hot value comes through as it
    // is. With it, red must fall below 200.
    EXPECT_EQ(off.data[at + 2], 250);
    EXPECT_LT(on.data[at + 2], 200);
    EXPECT_EQ(on.data[at + 1], off.data[at + 1]) << "green is kept";
}

// What QZR_Display composes: frames of each format, scaling into targets of other sizes, and the overlays,
// checked pixel by pixel on offscreen targets.
#include "RenderRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using render_test::Image;
using render_test::Rgb;
using render_test::Rig;

namespace {

// The same ink in the two forms needed here: four floats in 0 .. 1 for the draw calls, bytes for
// the comparison. With alpha 1 nothing of the frame shows through, so the expected pixel is
// 255/0/0 over any grey.
const float kRed[4] = {1, 0, 0, 1};
const Rgb kRedPx{255, 0, 0};
const Rgb kBlack{0, 0, 0};

// Compares every pixel: those where `on` holds must be `ink`, all others `bg`. Returns a description of the
// first few mismatches, empty when the image is as expected.
std::string Mismatches(const Image& img, Rgb ink, Rgb bg, const std::function<bool(int, int)>& on) {
    std::ostringstream out;
    int n = 0;
    for (uint32_t y = 0; y < img.h; ++y) {
        for (uint32_t x = 0; x < img.w; ++x) {
            const Rgb want = on(int(x), int(y)) ? ink : bg;
            const Rgb got = img.At(x, y);
            // The && order matters: n goes up only for a pixel that differs, and it keeps counting
            // after the sixth, when nothing more is printed. The total below therefore covers the
            // whole image.
            if (got != want && n++ < 6) {
                out << "(" << x << "," << y << ") got " << int(got.r) << "/" << int(got.g) << "/" << int(got.b)
                    << " want " << int(want.r) << "/" << int(want.g) << "/" << int(want.b) << "; ";
            }
        }
    }
    // Up to six mismatches are already listed in full, so the total is added only from the seventh
    // on.
    if (n > 6) {
        out << n << " pixels differ";
    }
    return out.str();
}

// Shows a black Mono8 frame of w x h with `draw` run in the callback and gives the composed image.
Image Overlay(uint32_t w, uint32_t h, std::function<void(QZR_HANDLE, uint32_t)> draw, uint8_t level = 0) {
    Rig rig(QZR_FORMAT_MONO8);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // this function has to return an Image.
    EXPECT_TRUE(rig.setUp);
    // Has to be set before Show, which is where the callback runs. The callers' lambdas capture
    // their locals by reference, which holds because the rig is gone before Overlay returns.
    rig.draw = std::move(draw);
    EXPECT_EQ(rig.Show(rig.Plain(w, h, level), w, h), 1);
    return rig.Read();
}

TEST(RenderFormats, EachFormatShowsItsPixelsAsRgb) {
    // Unequal sides, so swapped dimensions cannot pass. A row is 15 bytes, or 5 in Mono8, neither
    // a multiple of four, so any padding assumed between rows would shift the second row.
    const uint32_t w = 5, h = 3;
    struct Case {
        uint32_t format;
        uint32_t bpp;
        // Takes the first byte of a source pixel and gives the colour it must show, which keeps
        // the channel order of each format in one place.
        std::function<Rgb(const uint8_t*)> expect;
    } cases[] = {
        {QZR_FORMAT_RGB8, 3, [](const uint8_t* p) { return Rgb{p[0], p[1], p[2]}; }},
        {QZR_FORMAT_BGR8, 3, [](const uint8_t* p) { return Rgb{p[2], p[1], p[0]}; }},
        {QZR_FORMAT_MONO8, 1, [](const uint8_t* p) { return Rgb{p[0], p[0], p[0]}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Rig rig(c.format);
        ASSERT_TRUE(rig.setUp);
        std::vector<uint8_t> frame(w * h * c.bpp);
        for (size_t i = 0; i < frame.size(); ++i) {
            // 7 shares no factor with 256, so values repeat only after 256 bytes even though they
            // wrap: byte 36 is 255 and byte 37 is 6. The largest frame here has 45 bytes.
            frame[i] = uint8_t(i * 7 + 3);  // every byte distinct, so a swapped channel or row shows
        }
        ASSERT_EQ(rig.Show(frame, w, h), 1);
        const Image img = rig.Read();
        // The size is settled first, as the loops below address the image by the frame's w and h.
        ASSERT_EQ(img.w, w);
        ASSERT_EQ(img.h, h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Source rows are packed without gaps. Pixel (2,1) with 3 bytes each starts at (1
                // * 5 + 2) * 3 = 21 and holds 150, 157, 164: RGB8 must show them in that order,
                // BGR8 as 164, 157, 150.
                EXPECT_EQ(img.At(x, y), c.expect(&frame[(y * w + x) * c.bpp])) << x << "," << y;
            }
        }
    }
}

TEST(RenderFormats, TargetFollowsTheFrameSize) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    ASSERT_EQ(rig.Show(rig.Plain(100, 50, 1), 100, 50), 1);
    // The second frame is smaller on purpose: a target that only ever grew would still report 100
    // x 50.
    ASSERT_EQ(rig.Show(rig.Plain(30, 20, 2), 30, 20), 1);
    const Image img = rig.Read();
    EXPECT_EQ(img.w, 30u);
    EXPECT_EQ(img.h, 20u);
    // The count runs on across the change of size: two shows give 2, although the image was read
    // only once.
    EXPECT_EQ(img.presented, 2u);
}

TEST(RenderRect, OutlineInPixelsForWidthOneAndTwo) {
    // 100 x 100: x 0.2 .. 0.6 are columns 20 .. 60, y 0.3 .. 0.7 rows 30 .. 70; width 2 grows inwards.
    for (uint32_t lw : {1u, 2u}) {
        SCOPED_TRACE(lw);
        // The order is both x edges, then both y edges, not two corner points. 0.7f lies just
        // below 0.7, so times 100 it is 69.999999; row 70 is reached only with a small nudge
        // before rounding down, like the 1/256 that Reference::Map adds.
        const float edges[4] = {0.2f, 0.6f, 0.3f, 0.7f};
        const Image img = Overlay(100, 100, [&](QZR_HANDLE h, uint32_t port) {
            EXPECT_EQ(QZR_DrawRect(h, port, edges, kRed, lw), 1);
        });
        const int l = int(lw);
        EXPECT_EQ(Mismatches(img, kRedPx, kBlack,
                             [&](int x, int y) {
                                 // Both end columns and rows belong to the rectangle, which makes
                                 // it 41 x 41 pixels. For width 2 the side columns are 20, 21 and
                                 // 59, 60.
                                 return x >= 20 && x <= 60 && y >= 30 && y <= 70 &&
                                        (x < 20 + l || x > 60 - l || y < 30 + l || y > 70 - l);
                             }),
                  "");
    }
}

TEST(RenderRect, EdgesOfTheImageAndSwappedPairsStayInside) {
    // Exactly 0 and 1, the nudged values 0.00157 and 1 - 0.00157 that callers use to keep edges visible, and the
    // pairs given in reverse order all give the outermost rows and columns.
    const float cases[][4] = {{0.0f, 1.0f, 0.0f, 1.0f},
                              {0.00157f, 1.0f - 0.00157f, 0.00157f, 1.0f - 0.00157f},
                              {1.0f, 0.0f, 1.0f, 0.0f}};
    // On 100 columns 0.00157 gives 0.157, so column 0, and 1 - 0.00157 gives 99.84, so column 99.
    // Exactly 1 would be column 100 and has to be pulled back to 99. The first edge differs in
    // each case, so it is enough to name the case in a failure.
    for (const auto& edges : cases) {
        SCOPED_TRACE(edges[0]);
        const Image img = Overlay(100, 60, [&](QZR_HANDLE h, uint32_t port) {
            EXPECT_EQ(QZR_DrawRect(h, port, edges, kRed, 2), 1);
        });
        EXPECT_EQ(Mismatches(img, kRedPx, kBlack, [](int x, int y) { return x < 2 || x > 97 || y < 2 || y > 57; }),
                  "");
    }
}

TEST(RenderCircle, RingThroughTheRadiusPointsAroundTheCentre) {
    // 200 x 100, centre (0.5, 0.5) = pixel (100, 50); rx 0.25 of the width = 50 px, ry 0.25 of the height = 25 px.
    for (uint32_t lw : {1u, 2u}) {
        SCOPED_TRACE(lw);
        const float centre[2] = {0.5f, 0.5f};
        const Image img = Overlay(200, 100, [&](QZR_HANDLE h, uint32_t) {
            EXPECT_EQ(QZR_DrawCircle(h, 0, centre, 0.25f, 0.25f, kRed, lw), 1);
        });
        const int l = int(lw);
        // The four extreme points and, for width 2, the pixel inside each; nothing further in or out.
        for (int k = 0; k < l; ++k) {
            EXPECT_EQ(img.At(150 - k, 50), kRedPx) << k;
            EXPECT_EQ(img.At(50 + k, 50), kRedPx) << k;
            EXPECT_EQ(img.At(100, 75 - k), kRedPx) << k;
            EXPECT_EQ(img.At(100, 25 + k), kRedPx) << k;
        }
        // The first pixel inside the line must be untouched: column 149 for width 1, 148 for width
        // 2. This shows that the width grows inwards and the ring is not filled.
        EXPECT_EQ(img.At(150 - l, 50), kBlack);
        EXPECT_EQ(img.At(151, 50), kBlack);
        EXPECT_EQ(img.At(100, 76), kBlack);
        EXPECT_EQ(img.At(100, 25 + l), kBlack);
        // Every drawn pixel lies in the band between the ellipses of radii + 1 and radii - width - 1, and the
        // outline is closed: each drawn pixel has at least two drawn 8-neighbours.
        int drawn = 0;
        // The border pixels are left out so that the neighbour test below stays in the image. The
        // ring reaches only columns 50 .. 150 and rows 25 .. 75, so it loses nothing by that.
        for (int y = 1; y < 99; ++y) {
            for (int x = 1; x < 199; ++x) {
                if (img.At(x, y) != kRedPx) {
                    continue;
                }
                ++drawn;
                const double dx = x - 100, dy = y - 50;
                const double outer = dx * dx / (51.0 * 51.0) + dy * dy / (26.0 * 26.0);
                // 49 - l is 50 - l - 1 and 24 - l is 25 - l - 1, so for width 1 the inner radii
                // are 48 and 23. A value of at least 1 means on or outside that ellipse; the spare
                // pixel on each side allows for rounding to the grid.
                const double inner = dx * dx / std::pow(49.0 - l, 2) + dy * dy / std::pow(24.0 - l, 2);
                EXPECT_LE(outer, 1.0) << x << "," << y;
                EXPECT_GE(inner, 1.0) << x << "," << y;
                int neighbours = 0;
                for (int j = -1; j <= 1; ++j) {
                    for (int i = -1; i <= 1; ++i) {
                        // The pixel itself is excluded, and the comparison adds 0 or 1. The loose
                        // end of a broken one-pixel outline would have a single neighbour.
                        neighbours += (i != 0 || j != 0) && img.At(x + i, y + j) == kRedPx;
                    }
                }
                EXPECT_GE(neighbours, 2) << x << "," << y;
            }
        }
        // A diagonal step covers about 1.41 px of length with one pixel, so a thin outline has
        // fewer pixels than its perimeter. 200 for each unit of width leaves room for that and
        // still catches large gaps.
        EXPECT_GT(drawn, 200 * l);  // perimeter is about 242 px
    }
}

TEST(RenderCircle, ZeroRadiusIsTheCentrePixelAndOverhangIsClipped) {
    const float centre[2] = {0.3f, 0.6f};
    Image img = Overlay(10, 10, [&](QZR_HANDLE h, uint32_t) {
        EXPECT_EQ(QZR_DrawCircle(h, 0, centre, 0.0f, 0.0f, kRed, 1), 1);
    });
    // The centre maps to 0.3 * 10 = 3 and 0.6 * 10 = 6. A zero radius is valid input and must
    // leave one dot, not nothing.
    EXPECT_EQ(Mismatches(img, kRedPx, kBlack, [](int x, int y) { return x == 3 && y == 6; }), "");

    // Centre near the right edge, most of the ring outside: only its left part is drawn.
    const float edge[2] = {0.95f, 0.5f};
    img = Overlay(100, 100, [&](QZR_HANDLE h, uint32_t) {
        EXPECT_EQ(QZR_DrawCircle(h, 0, edge, 0.5f, 0.5f, kRed, 1), 1);
    });
    // The centre is column 95 and the radius 50 px, so the leftmost point is column 45 and the
    // rightmost would be 145. Column 99 must stay black: the part outside is dropped, not pushed
    // onto the last column.
    EXPECT_EQ(img.At(45, 50), kRedPx);
    EXPECT_EQ(img.At(99, 50), kBlack);
}

TEST(RenderLines, StraightAndDiagonalLinesHitTheirPixels) {
    struct Case {
        const char* name;
        float a[2], b[2];
        uint32_t lw;
        // Width 2 adds a pixel below a flat line or to the right of a steep one. On the last row
        // or column that side is outside the image, so the extra pixel goes back: a line at y =
        // 1.0 covers rows 99 and 98.
        std::function<bool(int, int)> on;
    } cases[] = {
        {"horizontal", {0.1f, 0.5f}, {0.9f, 0.5f}, 1, [](int x, int y) { return y == 50 && x >= 10 && x <= 90; }},
        {"horizontal 2", {0.1f, 0.5f}, {0.9f, 0.5f}, 2,
         [](int x, int y) { return (y == 50 || y == 51) && x >= 10 && x <= 90; }},
        {"vertical 2", {0.2f, 0.9f}, {0.2f, 0.1f}, 2,
         [](int x, int y) { return (x == 20 || x == 21) && y >= 10 && y <= 90; }},
        {"diagonal", {0.0f, 0.0f}, {1.0f, 1.0f}, 1, [](int x, int y) { return x == y; }},
        {"bottom row 2", {0.0f, 1.0f}, {1.0f, 1.0f}, 2, [](int, int y) { return y >= 98; }},
        {"right column 2", {1.0f, 0.0f}, {1.0f, 1.0f}, 2, [](int x, int) { return x >= 98; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = Overlay(100, 100, [&](QZR_HANDLE h, uint32_t) {
            // Points are passed as an array of pointers to x, y pairs, so they need not lie next
            // to each other in memory.
            const float* pts[2] = {c.a, c.b};
            EXPECT_EQ(QZR_DrawLines(h, 0, pts, 2, 0, kRed, c.lw), 1);
        });
        EXPECT_EQ(Mismatches(img, kRedPx, kBlack, c.on), "");
    }
}

TEST(RenderLines, ClosedPolylineJoinsLastToFirst) {
    const float p0[2] = {0.1f, 0.1f}, p1[2] = {0.8f, 0.1f}, p2[2] = {0.8f, 0.8f};
    const float* pts[3] = {p0, p1, p2};
    for (uint32_t closed : {0u, 1u}) {
        const Image img = Overlay(10, 10, [&](QZR_HANDLE h, uint32_t) {
            EXPECT_EQ(QZR_DrawLines(h, 0, pts, 3, closed, kRed, 1), 1);
        });
        EXPECT_EQ(Mismatches(img, kRedPx, kBlack,
                             [&](int x, int y) {
                                 // The corners are pixels (1,1), (8,1) and (8,8). The closing side
                                 // runs from (8,8) to (1,1), an exact diagonal, which is why x ==
                                 // y describes it without rounding; with closed 0 it must be
                                 // missing.
                                 return (y == 1 && x >= 1 && x <= 8) || (x == 8 && y >= 1 && y <= 8) ||
                                        (closed == 1 && x == y && x >= 1 && x <= 8);
                             }),
                  "")
            << closed;
    }
}

TEST(RenderColour, AlphaBlendsOnceEvenAtCornersAndJoints) {
    // Grey 100 under half-transparent white: (100 * 128 + 255 * 128 + 128) >> 8 = 178, at every pixel of the
    // outline including its corners and the joints of a polyline.
    const float half[4] = {1, 1, 1, 0.5f};
    // On 20 pixels this is 4 .. 16 both ways, and the polyline lies on rows 18 and 19, so the two
    // shapes never overlap and one blend is right everywhere. A corner or joint blended twice
    // would give (178 * 128 + 255 * 128 + 128) >> 8 = 217.
    const float edges[4] = {0.2f, 0.8f, 0.2f, 0.8f};
    const float p0[2] = {0.1f, 0.9f}, p1[2] = {0.5f, 0.9f}, p2[2] = {0.5f, 0.95f};
    const float* pts[3] = {p0, p1, p2};
    const Image img = Overlay(
        20, 20,
        [&](QZR_HANDLE h, uint32_t port) {
            EXPECT_EQ(QZR_DrawRect(h, port, edges, half, 2), 1);
            EXPECT_EQ(QZR_DrawLines(h, 0, pts, 3, 0, half, 1), 1);
        },
        100);
    const Rgb blended{178, 178, 178};
    // The rectangle's corners on its outer and inner line, two points along its sides, then the
    // joint of the polyline at (10,18) and its end at (10,19).
    for (auto xy : {std::pair<int, int>{4, 4}, {5, 5}, {16, 4}, {16, 16}, {10, 4}, {4, 10}, {10, 18}, {10, 19}}) {
        EXPECT_EQ(img.At(xy.first, xy.second), blended) << xy.first << "," << xy.second;
    }
    EXPECT_EQ(img.At(10, 10), (Rgb{100, 100, 100}));

    const float clear[4] = {1, 1, 1, 0};
    const Image none = Overlay(
        8, 8, [&](QZR_HANDLE h, uint32_t port) { EXPECT_EQ(QZR_DrawRect(h, port, edges, clear, 1), 1); }, 100);
    // Alpha 0 is accepted, hence the 1 expected from the call, but changes nothing. The predicate
    // is false throughout, so the ink argument plays no part and the whole image must still be
    // 100.
    EXPECT_EQ(Mismatches(none, kBlack, Rgb{100, 100, 100}, [](int, int) { return false; }), "");
}

TEST(RenderRefusals, BadArgumentsDrawNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float good[4] = {0.1f, 0.5f, 0.1f, 0.5f};
    const float centre[2] = {0.5f, 0.5f};
    // Out of range, not merely outside the image: shapes may overhang, and the random reference
    // test has coordinates from -1 to 2 accepted.
    const float far[2] = {2.5f, 0.5f};
    const float nanPt[2] = {0.5f, nan};
    const float brightRed[4] = {1.5f, 0, 0, 1};
    const float nanColour[4] = {1, 0, 0, nan};
    const float negAlpha[4] = {1, 0, 0, -0.1f};
    std::vector<std::pair<const char*, std::function<int32_t(QZR_HANDLE)>>> calls = {
        {"rect width 0", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, good, kRed, 0); }},
        {"rect width 3", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, good, kRed, 3); }},
        {"rect colour 1.5", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, good, brightRed, 1); }},
        {"rect colour NaN", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, good, nanColour, 1); }},
        {"rect alpha < 0", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, good, negAlpha, 1); }},
        {"rect edge NaN",
         [&](QZR_HANDLE h) {
             const float e[4] = {nan, 0.5f, 0.1f, 0.5f};
             return QZR_DrawRect(h, 0, e, kRed, 1);
         }},
        {"rect edge inf",
         [&](QZR_HANDLE h) {
             const float e[4] = {0.1f, inf, 0.1f, 0.5f};
             return QZR_DrawRect(h, 0, e, kRed, 1);
         }},
        {"rect edge 1e30",
         [&](QZR_HANDLE h) {
             // Finite, so a NaN or infinity check alone lets it through. Scaled to pixels it does
             // not fit an int, and such a conversion is undefined in C++, so it must be refused
             // before that.
             const float e[4] = {0.1f, 0.5f, -1e30f, 0.5f};
             return QZR_DrawRect(h, 0, e, kRed, 1);
         }},
        {"rect null edges", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, nullptr, kRed, 1); }},
        {"rect null colour", [&](QZR_HANDLE h) { return QZR_DrawRect(h, 0, good, nullptr, 1); }},
        {"circle radius NaN", [&](QZR_HANDLE h) { return QZR_DrawCircle(h, 0, centre, nan, 0.1f, kRed, 1); }},
        {"circle radius < 0", [&](QZR_HANDLE h) { return QZR_DrawCircle(h, 0, centre, 0.1f, -0.1f, kRed, 1); }},
        {"circle radius 1e9", [&](QZR_HANDLE h) { return QZR_DrawCircle(h, 0, centre, 1e9f, 0.1f, kRed, 1); }},
        {"circle centre far", [&](QZR_HANDLE h) { return QZR_DrawCircle(h, 0, far, 0.1f, 0.1f, kRed, 1); }},
        {"circle null centre", [&](QZR_HANDLE h) { return QZR_DrawCircle(h, 0, nullptr, 0.1f, 0.1f, kRed, 1); }},
        {"circle width 3", [&](QZR_HANDLE h) { return QZR_DrawCircle(h, 0, centre, 0.1f, 0.1f, kRed, 3); }},
        {"line point NaN",
         [&](QZR_HANDLE h) {
             const float* p[2] = {centre, nanPt};
             return QZR_DrawLines(h, 0, p, 2, 0, kRed, 1);
         }},
        {"line null point",
         [&](QZR_HANDLE h) {
             const float* p[2] = {centre, nullptr};
             return QZR_DrawLines(h, 0, p, 2, 0, kRed, 1);
         }},
        {"line one point",
         [&](QZR_HANDLE h) {
             const float* p[1] = {centre};
             return QZR_DrawLines(h, 0, p, 1, 0, kRed, 1);
         }},
        {"line too many points",
         [&](QZR_HANDLE h) {
             // Every entry is the same valid point, which leaves the count, one above the limit,
             // as the only reason to refuse.
             std::vector<const float*> p(QZR_MAX_POINTS + 1, centre);
             return QZR_DrawLines(h, 0, p.data(), uint32_t(p.size()), 0, kRed, 1);
         }},
        {"line closed 2",
         [&](QZR_HANDLE h) {
             const float* p[2] = {centre, far};
             return QZR_DrawLines(h, 0, p, 2, 2, kRed, 1);
         }},
        {"line null array", [&](QZR_HANDLE h) { return QZR_DrawLines(h, 0, nullptr, 2, 0, kRed, 1); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.first);
        // Starts at neither 0 nor 1, so a callback that never ran fails the check below instead of
        // passing for a refusal.
        int32_t result = -1;
        const Image img = Overlay(
            16, 16, [&](QZR_HANDLE h, uint32_t) { result = c.second(h); }, 30);
        EXPECT_EQ(result, 0);
        // A refused call must leave no partial drawing behind. Overlay also expects Show to return
        // 1, so a bad draw call does not make the display itself fail.
        EXPECT_EQ(Mismatches(img, kBlack, Rgb{30, 30, 30}, [](int, int) { return false; }), "");
    }
}

TEST(RenderScale, FitStretchAndNoneIntoAFixedTarget) {
    // A 100 x 100 grey frame into 200 x 100 targets, with a rectangle on the image's own edges.
    const float edges[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const Rgb grey{80, 80, 80};
    struct Case {
        uint32_t mode;
        // Fit scales by min(200 / 100, 100 / 100) = 1 and centres the image, leaving (200 - 100) /
        // 2 = 50 columns on each side. None keeps the size too but starts at column 0.
        int x0, x1, y1;  // image area columns x0 .. x1, rows 0 .. y1
    } cases[] = {{QZR_SCALE_FIT, 50, 149, 99}, {QZR_SCALE_STRETCH, 0, 199, 99}, {QZR_SCALE_NONE, 0, 99, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig rig(QZR_FORMAT_MONO8, 200, 100, c.mode, QZR_SAMPLE_BILINEAR);
        ASSERT_TRUE(rig.setUp);
        rig.draw = [&](QZR_HANDLE h, uint32_t port) { EXPECT_EQ(QZR_DrawRect(h, port, edges, kRed, 1), 1); };
        ASSERT_EQ(rig.Show(rig.Plain(100, 100, 80), 100, 100), 1);
        const Image img = rig.Read();
        ASSERT_EQ(img.w, 200u);
        ASSERT_EQ(img.h, 100u);
        for (uint32_t y = 0; y < 100; ++y) {
            for (uint32_t x = 0; x < 200; ++x) {
                const int ix = int(x), iy = int(y);
                Rgb want = kBlack;
                if (ix >= c.x0 && ix <= c.x1 && iy <= c.y1) {
                    // The outline is one target pixel wide in each mode. Under stretch the image
                    // is doubled in x, yet only columns 0 and 199 are red, so overlays are not
                    // scaled along with the frame. The flat grey stays exactly 80 under bilinear
                    // sampling.
                    want = (ix == c.x0 || ix == c.x1 || iy == 0 || iy == c.y1) ? kRedPx : grey;
                }
                ASSERT_EQ(img.At(x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(RenderScale, NearestReplicatesAndBilinearInterpolates) {
    // A 2 x 1 frame (0 and 200) shown 8 x 4: nearest gives two blocks, bilinear a ramp between them.
    const std::vector<uint8_t> frame = {0, 200};
    {
        Rig rig(QZR_FORMAT_MONO8, 8, 4, QZR_SCALE_STRETCH, QZR_SAMPLE_NEAREST);
        ASSERT_TRUE(rig.setUp);
        ASSERT_EQ(rig.Show(frame, 2, 1), 1);
        const Image img = rig.Read();
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // Each source pixel covers 8 / 2 = 4 columns, with no mixed value at the border
                // between columns 3 and 4.
                EXPECT_EQ(img.At(x, y).g, x < 4 ? 0 : 200) << x;
            }
        }
    }
    Rig rig(QZR_FORMAT_MONO8, 8, 4, QZR_SCALE_STRETCH, QZR_SAMPLE_BILINEAR);
    ASSERT_TRUE(rig.setUp);
    ASSERT_EQ(rig.Show(frame, 2, 1), 1);
    const Image img = rig.Read();
    // Sample centres: x = (i + 0.5) / 4 - 0.5, clamped: 0, 0, 0.125, 0.375, 0.625, 0.875, 1, 1 of the way.
    const int want[8] = {0, 0, 25, 75, 125, 175, 200, 200};
    for (uint32_t x = 0; x < 8; ++x) {
        // One level of slack for rounding in the interpolation.
        EXPECT_NEAR(img.At(x, 2).g, want[x], 1) << x;
        // The frame has a single row, so there is nothing to blend vertically and the first and
        // last rows must be equal.
        EXPECT_EQ(img.At(x, 0), img.At(x, 3));
    }
}

}  // namespace

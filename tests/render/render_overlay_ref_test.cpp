// The overlays against a plain per-pixel reference drawing: random rectangles, ellipses and polylines on odd
// sizes, partly outside the image, in both line widths and in opaque and translucent inks, compared pixel by pixel.
#include "RenderRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using render_test::Image;
using render_test::Rig;

namespace {

constexpr uint8_t kGrey = 90;

// The reference: how often a shape blends each pixel (a self-crossing line blends its crossings twice), then
// those blends applied to the grey frame.
class Reference {
public:
    Reference(int w, int h) : w_(w), h_(h), on_(size_t(w) * h, 0) {}

    int MapX(float x) const { return Map(x, w_); }
    int MapY(float y) const { return Map(y, h_); }
    void Mark(int x, int y) {
        if (x >= 0 && x < w_ && y >= 0 && y < h_) {
            ++on_[size_t(y) * w_ + x];
        }
    }
    int On(int x, int y) const { return on_[size_t(y) * w_ + x]; }
    int w() const { return w_; }
    int h() const { return h_; }

    // Expected RGB8 image for an ink of colour col (4 floats).
    std::vector<uint8_t> Expected(const float* col) const {
        std::vector<uint8_t> out(size_t(w_) * h_ * 3, kGrey);
        const int a = int(std::lround(col[3] * 256.0f));
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                if (!On(x, y) || a == 0) {
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    const int ink = int(std::lround(col[c] * 255.0f));
                    int v = kGrey;
                    for (int k = 0; k < On(x, y); ++k) {
                        v = (v * (256 - a) + ink * a + 128) >> 8;
                    }
                    out[(size_t(y) * w_ + x) * 3 + c] = uint8_t(v);
                }
            }
        }
        return out;
    }

private:
    static int Map(float v, int n) {
        int i = int(std::floor(double(v) * n + 1.0 / 256.0));
        if (v >= 0.0f && v <= 1.0f && i >= n) {
            i = n - 1;
        }
        return i;
    }
    int w_, h_;
    std::vector<int> on_;
};

void RefRect(Reference& r, const float* e, int lw) {
    int xa = r.MapX(e[0]), xb = r.MapX(e[1]), ya = r.MapY(e[2]), yb = r.MapY(e[3]);
    if (xa > xb) std::swap(xa, xb);
    if (ya > yb) std::swap(ya, yb);
    for (int y = 0; y < r.h(); ++y) {
        for (int x = 0; x < r.w(); ++x) {
            const bool inside = x >= xa && x <= xb && y >= ya && y <= yb;
            if (inside && (x < xa + lw || x > xb - lw || y < ya + lw || y > yb - lw)) {
                r.Mark(x, y);
            }
        }
    }
}

// A pixel is on when it lies inside the ellipse of radii + 1/2 and not inside the one of radii - width + 1/2,
// row by row (the outermost pixel of a row always stays).
void RefEllipse(Reference& r, const float* c, float rx, float ry, int lw) {
    const int ci = r.MapX(c[0]), cj = r.MapY(c[1]);
    const double a = double(rx) * r.w() + 0.5, b = double(ry) * r.h() + 0.5;
    const double ai = a - lw, bi = b - lw;
    for (int y = 0; y < r.h(); ++y) {
        const double dy = y - cj;
        const double q = 1.0 - dy * dy / (b * b);
        if (q < 0.0) {
            continue;
        }
        const int outer = int(std::floor(a * std::sqrt(q)));
        int inner = 0;
        if (ai > 0.0 && bi > 0.0 && dy * dy < bi * bi) {
            inner = std::min(int(std::ceil(ai * std::sqrt(1.0 - dy * dy / (bi * bi)))), outer);
        }
        for (int x = 0; x < r.w(); ++x) {
            const int d = std::abs(x - ci);
            if (d <= outer && (inner == 0 || d >= inner)) {
                r.Mark(x, y);
            }
        }
    }
}

// Bresenham with every pixel checked, the joints skipped as asked; the second pixel of a wide line lies across it, towards +y (+x when
// steep), or back when that side is outside the image.
void RefSegment(Reference& r, int x0, int y0, int x1, int y1, int lw, bool skipFirst, bool skipLast) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool xMajor = dx >= -dy;
    int err = dx + dy, x = x0, y = y0;
    const int steps = std::max(dx, -dy);
    for (int k = 0; k <= steps; ++k) {
        if (!(k == 0 && skipFirst) && !(k == steps && skipLast)) {
            r.Mark(x, y);
            if (lw == 2 && xMajor) {
                r.Mark(x, y + 1 <= r.h() - 1 ? y + 1 : y - 1);
            } else if (lw == 2) {
                r.Mark(x + 1 <= r.w() - 1 ? x + 1 : x - 1, y);
            }
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

TEST(RenderOverlayReference, RandomShapesMatchThePerPixelDrawing) {
    std::mt19937 rng(20261227);
    std::uniform_real_distribution<float> wide(-1.0f, 2.0f), unit(0.0f, 1.0f), radius(0.0f, 0.7f);
    const float alphas[] = {1.0f, 0.5f, 0.3f, 0.0f};
    int failures = 0;
    for (int round = 0; round < 300 && failures < 3; ++round) {
        const int w = 1 + 2 * int(rng() % 40), h = 1 + 2 * int(rng() % 30);  // odd sizes, 1 x 1 included
        const int lw = 1 + int(rng() % 2);
        const float col[4] = {unit(rng), unit(rng), unit(rng), alphas[rng() % 4]};
        const int kind = int(rng() % 3);
        // Half of the coordinates stay in the image, the rest may leave it on any side.
        auto coord = [&]() { return rng() % 2 ? unit(rng) : wide(rng); };
        Reference ref(w, h);
        std::function<void(QZR_HANDLE, uint32_t)> draw;
        if (kind == 0) {
            const float e[4] = {coord(), coord(), coord(), coord()};
            RefRect(ref, e, lw);
            draw = [=](QZR_HANDLE hd, uint32_t port) { EXPECT_EQ(QZR_DrawRect(hd, port, e, col, lw), 1); };
        } else if (kind == 1) {
            const float c[2] = {coord(), coord()};
            const float rx = radius(rng), ry = radius(rng);
            RefEllipse(ref, c, rx, ry, lw);
            draw = [=](QZR_HANDLE hd, uint32_t port) { EXPECT_EQ(QZR_DrawCircle(hd, port, c, rx, ry, col, lw), 1); };
        } else {
            const int n = 2 + int(rng() % 5);
            const bool closed = rng() % 2;
            std::vector<float> pts(size_t(n) * 2);
            for (float& v : pts) {
                v = coord();
            }
            for (int i = 0; i + 1 < n; ++i) {
                RefSegment(ref, ref.MapX(pts[2 * i]), ref.MapY(pts[2 * i + 1]), ref.MapX(pts[2 * i + 2]),
                           ref.MapY(pts[2 * i + 3]), lw, i > 0, false);
            }
            if (closed && n > 2) {
                RefSegment(ref, ref.MapX(pts[2 * n - 2]), ref.MapY(pts[2 * n - 1]), ref.MapX(pts[0]),
                           ref.MapY(pts[1]), lw, true, true);
            }
            draw = [=](QZR_HANDLE hd, uint32_t port) {
                std::vector<const float*> pp;
                for (int i = 0; i < n; ++i) {
                    pp.push_back(&pts[2 * i]);
                }
                EXPECT_EQ(QZR_DrawLines(hd, port, pp.data(), uint32_t(n), closed ? 1 : 0, col, lw), 1);
            };
        }
        Rig rig(QZR_FORMAT_MONO8);
        ASSERT_TRUE(rig.setUp);
        rig.draw = draw;
        ASSERT_EQ(rig.Show(rig.Plain(uint32_t(w), uint32_t(h), kGrey), uint32_t(w), uint32_t(h)), 1);
        const Image img = rig.Read();
        const std::vector<uint8_t> want = ref.Expected(col);
        if (img.rgb != want) {
            ++failures;
            size_t i = 0;
            while (i < want.size() && img.rgb[i] == want[i]) {
                ++i;
            }
            ADD_FAILURE() << "round " << round << " kind " << kind << " width " << lw << " on " << w << "x" << h
                          << ": first difference at pixel (" << (i / 3) % w << "," << (i / 3) / w << ")";
        }
    }
}

// Over a thousand tall ellipses on one display: past a bound their rows are no longer kept in a table but
// worked out as they are drawn, to the same pixels.
TEST(RenderOverlayReference, ThousandsOfTallEllipsesMatchThePerPixelDrawing) {
    const int w = 7, h = 2001, n = 1100;  // 1100 ellipses of 1001 row distances each: past the table's bound
    const float col[4] = {0.9f, 0.2f, 0.6f, 0.05f};
    Reference ref(w, h);
    for (int i = 0; i < n; ++i) {
        const float c[2] = {0.5f, 0.5f};
        RefEllipse(ref, c, float(i % 13) / 20.0f, 0.5f - float(i % 5) / 1000.0f, 1 + i % 2);
    }
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    rig.draw = [&](QZR_HANDLE hd, uint32_t port) {
        for (int i = 0; i < n; ++i) {
            const float c[2] = {0.5f, 0.5f};
            ASSERT_EQ(QZR_DrawCircle(hd, port, c, float(i % 13) / 20.0f, 0.5f - float(i % 5) / 1000.0f, col,
                                     uint32_t(1 + i % 2)),
                      1);
        }
    };
    ASSERT_EQ(rig.Show(rig.Plain(uint32_t(w), uint32_t(h), kGrey), uint32_t(w), uint32_t(h)), 1);
    EXPECT_TRUE(rig.Read().rgb == ref.Expected(col));
}

}  // namespace

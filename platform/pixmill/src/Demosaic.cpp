#include "Demosaic.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Kernels.h"
#include "Parallel.h"


namespace px {
namespace {

// [cfa][y & 1][x & 1]
constexpr uint8_t kCfa[5][2][2] = {
    {{1, 1}, {1, 1}},  // None (unused)
    {{0, 1}, {1, 2}},  // RG
    {{1, 0}, {2, 1}},  // GR
    {{1, 2}, {0, 1}},  // GB
    {{2, 1}, {1, 0}},  // BG
};

inline long Reflect(long i, long n) { return ReflectIndex(i, n); }

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Runs row(y) for every row, in horizontal bands on the worker pool for large images (rows only read the
// source and write their own output row).
template <typename F>
void ForRows(long h, long w, const F& row) {
    const long n = BandsFor(h, h * w);
    if (n <= 1) {
        for (long y = 0; y < h; ++y) row(y);
        return;
    }
    RunBands(n, [&](long i, long) {
        for (long y = h * i / n, end = h * (i + 1) / n; y < end; ++y) row(y);
    });
}

struct Mosaic {
    const uint8_t* p;
    size_t stride;
    long w, h;
    uint8_t At(long x, long y) const { return p[static_cast<size_t>(Reflect(y, h)) * stride + Reflect(x, w)]; }
};

// One bilinear pixel through mirrored reads: borders and leftovers of the fast loops.
void BilinearPixel(const Mosaic& m, Cfa cfa, long x, long y, uint8_t* out) {
    const int c = CfaColor(cfa, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    if (c == 1) {
        const int hc = CfaColor(cfa, static_cast<uint32_t>(x + 1), static_cast<uint32_t>(y));
        const int vc = 2 - hc;
        out[2 - hc] = static_cast<uint8_t>((m.At(x - 1, y) + m.At(x + 1, y) + 1) >> 1);
        out[2 - vc] = static_cast<uint8_t>((m.At(x, y - 1) + m.At(x, y + 1) + 1) >> 1);
        out[1] = m.At(x, y);
    } else {
        out[2 - c] = m.At(x, y);
        out[1] = static_cast<uint8_t>((m.At(x - 1, y) + m.At(x + 1, y) + m.At(x, y - 1) + m.At(x, y + 1) + 2) >> 2);
        out[c] = static_cast<uint8_t>(
            (m.At(x - 1, y - 1) + m.At(x + 1, y - 1) + m.At(x - 1, y + 1) + m.At(x + 1, y + 1) + 2) >> 2);
    }
}

struct RowKind {
    bool greenEven;  // green samples at even x
    int oc;          // BGR offset of the row's own non-green colour
    int od;          // BGR offset of the other colour (from the rows above and below)
};

RowKind KindOfRow(Cfa cfa, long y) {
    RowKind k;
    const int c0 = CfaColor(cfa, 0, static_cast<uint32_t>(y));
    k.greenEven = c0 == 1;
    const int c = k.greenEven ? CfaColor(cfa, 1, static_cast<uint32_t>(y)) : c0;
    k.oc = 2 - c;
    k.od = c;
    return k;
}

// Interior pairs (x, x+1), x even, 2 <= x and x + 2 <= w - 1; returns the first x not done.
long BilinearPairs(const uint8_t* u, const uint8_t* c, const uint8_t* d, long x, long w, RowKind k, uint8_t* out) {
    const int oc = k.oc, od = k.od;
    if (!k.greenEven) {
        for (; x + 2 <= w - 1; x += 2) {
            uint8_t* o = out + 3 * x;
            o[oc] = c[x];
            o[1] = static_cast<uint8_t>((c[x - 1] + c[x + 1] + u[x] + d[x] + 2) >> 2);
            o[od] = static_cast<uint8_t>((u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1] + 2) >> 2);
            o[3 + 1] = c[x + 1];
            o[3 + oc] = static_cast<uint8_t>((c[x] + c[x + 2] + 1) >> 1);
            o[3 + od] = static_cast<uint8_t>((u[x + 1] + d[x + 1] + 1) >> 1);
        }
    } else {
        for (; x + 2 <= w - 1; x += 2) {
            uint8_t* o = out + 3 * x;
            o[1] = c[x];
            o[oc] = static_cast<uint8_t>((c[x - 1] + c[x + 1] + 1) >> 1);
            o[od] = static_cast<uint8_t>((u[x] + d[x] + 1) >> 1);
            o[3 + oc] = c[x + 1];
            o[3 + 1] = static_cast<uint8_t>((c[x] + c[x + 2] + u[x + 1] + d[x + 1] + 2) >> 2);
            o[3 + od] = static_cast<uint8_t>((u[x] + u[x + 2] + d[x] + d[x + 2] + 2) >> 2);
        }
    }
    return x;
}

void Bilinear(const uint8_t* src, size_t srcStride, uint32_t w32, uint32_t h32, Cfa cfa, uint8_t* dst,
              size_t dstStride, const Kernels& kern) {
    const long w = w32, h = h32;
    const Mosaic m{src, srcStride, w, h};
    ForRows(h, w, [&](long y) {
        uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
        if (y == 0 || y == h - 1 || w < 4) {
            for (long x = 0; x < w; ++x) BilinearPixel(m, cfa, x, y, out + 3 * x);
            return;
        }
        const uint8_t* c = src + static_cast<size_t>(y) * srcStride;
        const uint8_t* u = c - srcStride;
        const uint8_t* d = c + srcStride;
        const RowKind k = KindOfRow(cfa, y);
        BilinearPixel(m, cfa, 0, y, out);
        BilinearPixel(m, cfa, 1, y, out + 3);
        long x = kern.bilinear(u, c, d, 2, w, k.greenEven, k.oc == 2, out);
        x = BilinearPairs(u, c, d, x, w, k, out);
        for (; x < w; ++x) BilinearPixel(m, cfa, x, y, out + 3 * x);
    });
}

// Each 2x2 cell's red, blue and the green of the pixel's own row fill the cell.
void Nearest(const uint8_t* src, size_t srcStride, uint32_t w32, uint32_t h32, Cfa cfa, uint8_t* dst,
             size_t dstStride) {
    const long w = w32, h = h32;
    const Mosaic m{src, srcStride, w, h};
    ForRows(h, w, [&](long y) {
        uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
        const long cy = y & ~1L;
        // Positions of green in this row and of red and blue in the cell, relative to the cell origin.
        const int gx = CfaColor(cfa, 0, static_cast<uint32_t>(y)) == 1 ? 0 : 1;
        int rx = 0, ry = 0, bx = 0, by = 0;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int col = CfaColor(cfa, static_cast<uint32_t>(dx), static_cast<uint32_t>(dy));
                if (col == 0) rx = dx, ry = dy;
                if (col == 2) bx = dx, by = dy;
            }
        const uint8_t* rRow = src + static_cast<size_t>(Reflect(cy + ry, h)) * srcStride;
        const uint8_t* bRow = src + static_cast<size_t>(Reflect(cy + by, h)) * srcStride;
        const uint8_t* gRow = src + static_cast<size_t>(y) * srcStride;
        long cx = 0;
        for (; cx + 1 < w; cx += 2) {
            const uint8_t r = rRow[cx + rx], b = bRow[cx + bx], g = gRow[cx + gx];
            uint8_t* o = out + 3 * cx;
            o[0] = b, o[1] = g, o[2] = r;
            o[3] = b, o[4] = g, o[5] = r;
        }
        if (cx < w) {  // odd width: the last cell is half outside and mirrors
            uint8_t* o = out + 3 * cx;
            o[0] = m.At(cx + bx, cy + by), o[1] = m.At(cx + gx, y), o[2] = m.At(cx + rx, cy + ry);
        }
    });
}

// Rows of an edge-aware strip: each strip of up to kStrip output rows computes the green rows it needs (one
// more on each side) from the mosaic rows those need (three more on each side, copied with a mirrored border)
// into scratch that stays in cache, so the frame is read once and written once.
constexpr long kStrip = 32;

// Gradient-corrected green along the smoother direction, then colour differences interpolated bilinearly.
bool EdgeAware(const uint8_t* src, size_t srcStride, uint32_t w32, uint32_t h32, Cfa cfa, uint8_t* dst,
               size_t dstStride, const Kernels& kern) {
    const long w = w32, h = h32, pad = 2, pw = w + 2 * pad;
    const long bands = BandsFor(h, h * w);
    // Per band: the mosaic strip (kStrip + 6 rows with a border of two samples) and the green strip
    // (kStrip + 2 rows, same row geometry).
    const long pHalo = 3;
    const size_t pRows = kStrip + 2 * pHalo, gRows = kStrip + 2;
    const size_t perBand = static_cast<size_t>(pw) * (pRows + gRows);
    const long slots = bands <= 1 ? 1 : BandSlots();
    std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[perBand * static_cast<size_t>(slots)]);
    if (!mem) return false;

    // Output rows [a, b) with the scratch P (mosaic) and G (green) of one band.
    auto strip = [&](long a, long b, uint8_t* P, uint8_t* G) {
        auto pRow = [&](long y) { return P + static_cast<size_t>(y - a + pHalo) * pw + pad; };
        auto gRow = [&](long y) { return G + static_cast<size_t>(y - a + 1) * pw + pad; };
        for (long y = a - pHalo; y < b + pHalo; ++y) {
            const uint8_t* s = src + static_cast<size_t>(Reflect(y, h)) * srcStride;
            uint8_t* p = pRow(y);
            std::memcpy(p, s, static_cast<size_t>(w));
            for (long i = 1; i <= pad; ++i) {
                p[-i] = s[Reflect(-i, w)];
                p[w - 1 + i] = s[Reflect(w - 1 + i, w)];
            }
        }
        const long g0 = a - 1 < 0 ? 0 : a - 1, g1 = b + 1 > h ? h : b + 1;
        for (long y = g0; y < g1; ++y) {
            const uint8_t* p = pRow(y);
            uint8_t* g = gRow(y);
            const long firstC = CfaColor(cfa, 0, static_cast<uint32_t>(y)) == 1 ? 1 : 0;
            const long done = kern.edgeGreen(p, static_cast<size_t>(pw), firstC, w, g);
            for (long x = done + 1; x < w; x += 2) g[x] = p[x];
            for (long x = done; x < w; x += 2) {
                const int cc = 2 * p[x];
                const int lh = cc - p[x - 2] - p[x + 2];
                const int lv = cc - p[x - 2 * pw] - p[x + 2 * pw];
                const int dh = std::abs(p[x - 1] - p[x + 1]) + std::abs(lh);
                const int dv = std::abs(p[x - pw] - p[x + pw]) + std::abs(lv);
                const int gh4 = 2 * (p[x - 1] + p[x + 1]) + lh;  // 4 x horizontal estimate
                const int gv4 = 2 * (p[x - pw] + p[x + pw]) + lv;
                // Selects rather than branches: on noisy images the direction is unpredictable.
                const int vh = (gh4 + 2) >> 2, vv = (gv4 + 2) >> 2, va = (gh4 + gv4 + 4) >> 3;
                const int v = dh < dv ? vh : (dv < dh ? vv : va);
                g[x] = Clamp8(v);
            }
            if (firstC == 1) g[0] = p[0];
            // Mirror by one sample; a mirrored site has the same mosaic colour.
            g[-1] = g[Reflect(-1, w)];
            g[w] = g[Reflect(w, w)];
        }
        // Green rows above the first and below the last image row mirror rows the strip holds.
        for (long y = a - 1; y < b + 1; ++y) {
            if (y >= 0 && y < h) continue;
            std::memcpy(gRow(y) - 1, gRow(Reflect(y, h)) - 1, static_cast<size_t>(w) + 2);
        }
        for (long y = a; y < b; ++y) {
            const uint8_t* p = pRow(y);
            const uint8_t* g = gRow(y);
            uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
            const RowKind k = KindOfRow(cfa, y);
            // Green and colour sites alternate; each pair does one of each, in the row's order.
            auto greenSite = [&](long x) {
                uint8_t* o = out + 3 * x;
                const int gg = g[x];
                const int dhv = (p[x - 1] - g[x - 1]) + (p[x + 1] - g[x + 1]);
                const int dvv = (p[x - pw] - g[x - pw]) + (p[x + pw] - g[x + pw]);
                o[1] = static_cast<uint8_t>(gg);
                o[k.oc] = Clamp8(gg + ((dhv + 1) >> 1));
                o[k.od] = Clamp8(gg + ((dvv + 1) >> 1));
            };
            auto colourSite = [&](long x) {
                uint8_t* o = out + 3 * x;
                const int gg = g[x];
                const int dd = (p[x - pw - 1] - g[x - pw - 1]) + (p[x - pw + 1] - g[x - pw + 1]) +
                               (p[x + pw - 1] - g[x + pw - 1]) + (p[x + pw + 1] - g[x + pw + 1]);
                o[1] = static_cast<uint8_t>(gg);
                o[k.oc] = p[x];
                o[k.od] = Clamp8(gg + ((dd + 2) >> 2));
            };
            long x = kern.edgeColour(p, g, static_cast<size_t>(pw), 0, w, k.greenEven, k.oc == 2, out);
            if (k.greenEven) {
                for (; x + 1 < w; x += 2) greenSite(x), colourSite(x + 1);
                if (x < w) greenSite(x);
            } else {
                for (; x + 1 < w; x += 2) colourSite(x), greenSite(x + 1);
                if (x < w) colourSite(x);
            }
        }
    };
    // Bands are whole strips (the last one may be short), so no band pays for a short strip's halo.
    const long strips = (h + kStrip - 1) / kStrip;
    auto band = [&](long i, long slot) {
        uint8_t* P = mem.get() + perBand * static_cast<size_t>(slot);
        uint8_t* G = P + static_cast<size_t>(pw) * pRows;
        for (long s = strips * i / bands, end = strips * (i + 1) / bands; s < end; ++s)
            strip(s * kStrip, (s + 1) * kStrip < h ? (s + 1) * kStrip : h, P, G);
    };
    if (bands <= 1) band(0, 0);
    else RunBands(bands, band);
    return true;
}

}  // namespace

int CfaColor(Cfa cfa, uint32_t x, uint32_t y) { return kCfa[static_cast<int>(cfa)][y & 1][x & 1]; }

void DemosaicBilinearScalar(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, Cfa cfa, uint8_t* dst,
                            size_t dstStride) {
    DemosaicAt(qzsimd::Level::Scalar, src, srcStride, w, h, cfa, 2, dst, dstStride);
}

bool DemosaicAt(qzsimd::Level level, const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, Cfa cfa,
                int method, uint8_t* dst, size_t dstStride) {
    const Kernels& kern = KernelsFor(level);
    switch (method) {
        case 0:
            Nearest(src, srcStride, w, h, cfa, dst, dstStride);
            return true;
        case 2:
            Bilinear(src, srcStride, w, h, cfa, dst, dstStride, kern);
            return true;
        default:
            return EdgeAware(src, srcStride, w, h, cfa, dst, dstStride, kern);
    }
}

bool Demosaic(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, Cfa cfa, int method, uint8_t* dst,
              size_t dstStride) {
    return DemosaicAt(qzsimd::Detected(), src, srcStride, w, h, cfa, method, dst, dstStride);
}

bool SuppressFalseColour(uint8_t* bgr, uint32_t w32, uint32_t h32) {
    const long w = w32, h = h32;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::unique_ptr<int16_t[]> diff(new (std::nothrow) int16_t[2 * n]);
    if (!diff) return false;
    int16_t* dr = diff.get();
    int16_t* db = diff.get() + n;
    for (size_t i = 0; i < n; ++i) {
        dr[i] = static_cast<int16_t>(bgr[3 * i + 2] - bgr[3 * i + 1]);
        db[i] = static_cast<int16_t>(bgr[3 * i] - bgr[3 * i + 1]);
    }
    for (long y = 0; y < h; ++y) {
        const size_t r0 = static_cast<size_t>(Reflect(y - 1, h)) * w, r1 = static_cast<size_t>(y) * w,
                     r2 = static_cast<size_t>(Reflect(y + 1, h)) * w;
        for (long x = 0; x < w; ++x) {
            const long xl = Reflect(x - 1, w), xr = Reflect(x + 1, w);
            auto blur = [&](const int16_t* d) {
                const int s = d[r0 + xl] + 2 * d[r0 + x] + d[r0 + xr] + 2 * (d[r1 + xl] + 2 * d[r1 + x] + d[r1 + xr]) +
                              d[r2 + xl] + 2 * d[r2 + x] + d[r2 + xr];
                return (s + 8) >> 4;
            };
            uint8_t* o = bgr + 3 * (r1 + x);
            const int g = o[1];
            o[2] = Clamp8(g + blur(dr));
            o[0] = Clamp8(g + blur(db));
        }
    }
    return true;
}

}  // namespace px

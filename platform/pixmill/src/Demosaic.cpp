#include "Demosaic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Rows of work a band unit holds: about kStripPixels pixels (at most 32 rows, at least 8), so that what a
// unit reads and writes stays in a core's own cache on wide frames too.
constexpr long kStripPixels = 1L << 16;
inline long StripRows(long w) {
    const long rows = (kStripPixels / (w < 1 ? 1 : w)) & ~1L;
    return rows < 8 ? 8 : (rows > 32 ? 32 : rows);
}

// The largest cache the kernel reports for this CPU (sysconf's figure can be a whole package's, which a
// virtual machine's cores do not have), or sysconf's, or 32 MiB.
size_t LastLevelCache() {
    size_t best = 0;
    int bestLevel = 0;
    for (int i = 0; i < 10; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/level", i);
        FILE* f = std::fopen(path, "r");
        if (f == nullptr) break;
        int level = 0;
        const bool gotLevel = std::fscanf(f, "%d", &level) == 1;
        std::fclose(f);
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", i);
        f = std::fopen(path, "r");
        if (f == nullptr) continue;
        unsigned long size = 0;
        char unit = 0;
        const int got = std::fscanf(f, "%lu%c", &size, &unit);
        std::fclose(f);
        if (!gotLevel || got < 1 || level < bestLevel) continue;
        const size_t bytes = unit == 'K' ? size << 10 : unit == 'M' ? size << 20 : size;
        if (level > bestLevel || bytes > best) best = bytes, bestLevel = level;
    }
    if (best != 0) return best;
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return l3 > 0 ? static_cast<size_t>(l3) : size_t{32} << 20;
}

std::atomic<size_t> gStreamFrom{0};

// Outputs at least this large are written around the cache: most of such a frame is evicted before anyone
// reads it, and writing it through the cache first reads every destination line from memory.
size_t StreamFrom() {
    const size_t set = gStreamFrom.load(std::memory_order_relaxed);
    if (set != 0) return set;
    static const size_t fromCache = LastLevelCache() / 2;
    return fromCache;
}

// The pixels of a row's range [x, end) (x even) at out that vector steps write around the cache: from the
// first even x0 at which the output is 16-byte aligned, whole steps. Empty (from == to == x) where none fit.
struct Streamed {
    long from, to;
};
Streamed StreamedPixels(const uint8_t* out, long x, long end, const Kernels& kern) {
    const long step = kern.stepPixels;
    long x0 = x;
    while (x0 < x + 16 && (reinterpret_cast<uintptr_t>(out + 3 * x0) & 15) != 0) x0 += 2;
    const long steps = step > 0 && x0 < x + 16 && x0 < end ? (end - x0) / step : 0;
    return steps > 0 ? Streamed{x0, x0 + step * steps} : Streamed{x, x};
}

// The pixels around a streamed range [s.from, s.to) of [x, end) are written through the cache first, in whole
// vector steps that run into the range: a line written both ways then takes the order that costs nothing (a
// streamed line written through the cache afterwards is flushed to memory and read back). HeadEnd is where
// the steps from x end, TailStart where the last step before end starts (both even).
long HeadEnd(long x, Streamed s, const Kernels& kern) {
    const long step = kern.stepPixels;
    return x + (s.from - x + step - 1) / step * step;
}
long TailStart(long end, const Kernels& kern) { return (end - kern.stepPixels) & ~1L; }

// Runs run(x, end, around) over a row's pixels [x, end): at once where nothing streams, else the head and the
// tail through the cache first (the tail as run(end, end, false) when the streamed range reaches end, so that
// a row's last pixels, which run finishes one at a time, still come before the streamed ones), then the
// range.
template <typename Run>
void WriteRow(long x, long end, Streamed s, const Kernels& kern, const Run& run) {
    if (s.to == s.from) {
        run(x, end, false);
        return;
    }
    if (s.from > x) run(x, HeadEnd(x, s, kern), false);
    run(s.to < end ? TailStart(end, kern) : end, end, false);
    run(s.from, s.to, true);
}

// Orders a band's streamed stores before whatever tells another thread the band is done.
inline void StreamDone() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Runs row(y) for every row, in units of rows on the worker pool for large images (rows only read the source
// and write their own output row); `streamed` when rows are written around the cache.
template <typename F>
void ForRows(long h, long w, bool streamed, const F& row) {
    const long per = StripRows(w), units = (h + per - 1) / per;
    const long n = qzpar::BandsFor(units, h * w);
    if (n <= 1) {
        for (long y = 0; y < h; ++y) row(y);
        if (streamed) StreamDone();
        return;
    }
    qzpar::RunBands(n, [&](long i, long) {
        const long end = units * (i + 1) / n * per;
        for (long y = units * i / n * per; y < end && y < h; ++y) row(y);
        if (streamed) StreamDone();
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

// Interior pairs (x, x+1), x even, 2 <= x and x + 2 <= end (at most w - 1); returns the first x not done.
long BilinearPairs(const uint8_t* u, const uint8_t* c, const uint8_t* d, long x, long end, RowKind k,
                   uint8_t* out) {
    const int oc = k.oc, od = k.od;
    if (!k.greenEven) {
        for (; x + 2 <= end; x += 2) {
            uint8_t* o = out + 3 * x;
            o[oc] = c[x];
            o[1] = static_cast<uint8_t>((c[x - 1] + c[x + 1] + u[x] + d[x] + 2) >> 2);
            o[od] = static_cast<uint8_t>((u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1] + 2) >> 2);
            o[3 + 1] = c[x + 1];
            o[3 + oc] = static_cast<uint8_t>((c[x] + c[x + 2] + 1) >> 1);
            o[3 + od] = static_cast<uint8_t>((u[x + 1] + d[x + 1] + 1) >> 1);
        }
    } else {
        for (; x + 2 <= end; x += 2) {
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
    const bool stream = static_cast<size_t>(h) * dstStride >= StreamFrom();
    ForRows(h, w, stream, [&](long y) {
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
        // Pairs from x while they read nothing past end (<= w - 1); a range through the cache that ends at
        // w - 1 also finishes the row one pixel at a time.
        auto pairs = [&](long x, long end, bool around) {
            x = kern.bilinear(u, c, d, x, end + 1, k.greenEven, k.oc == 2, out, around);
            x = BilinearPairs(u, c, d, x, end, k, out);
            if (!around && end == w - 1)
                for (; x < w; ++x) BilinearPixel(m, cfa, x, y, out + 3 * x);
        };
        WriteRow(2, w - 1, stream ? StreamedPixels(out, 2, w - 1, kern) : Streamed{2, 2}, kern, pairs);
    });
}

// Each 2x2 cell's red, blue and the green of the pixel's own row fill the cell.
void Nearest(const uint8_t* src, size_t srcStride, uint32_t w32, uint32_t h32, Cfa cfa, uint8_t* dst,
             size_t dstStride) {
    const long w = w32, h = h32;
    const Mosaic m{src, srcStride, w, h};
    ForRows(h, w, false, [&](long y) {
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

// Rows of an edge-aware strip: each strip of output rows computes the green it needs (one row more on each
// side) from the mosaic rows those need (three more on each side) into scratch that stays in cache, so the
// frame is read once and written once. Green is kept only where the mosaic has colour, as the
// colour-minus-green difference D = p - g that every output pixel is built from. Strips are StripRows high,
// which keeps a strip's scratch and output rows in a core's own cache on wide frames. Strips whose mosaic rows
// all lie inside the image read them in place, where only the first and last colour sites of a row need
// mirrored samples; the strips at the top and bottom copy their rows into scratch with a mirrored border.

// Mirrored D entries on each side of a row, so that the vector loops read neighbours without bounds checks.
constexpr long kDPad = 2;

// Gradient-corrected green at a colour site c along the smoother direction, as the difference c - green:
// l1, r1 and l2, r2 are the samples one and two to the left and right, u1, d1 and u2, d2 above and below.
inline int16_t GreenDiff(int c, int l1, int r1, int l2, int r2, int u1, int d1, int u2, int d2) {
    const int cc = 2 * c;
    const int lh = cc - l2 - r2, lv = cc - u2 - d2;
    const int dh = std::abs(l1 - r1) + std::abs(lh);
    const int dv = std::abs(u1 - d1) + std::abs(lv);
    const int gh4 = 2 * (l1 + r1) + lh;  // 4 x horizontal estimate
    const int gv4 = 2 * (u1 + d1) + lv;
    // Selects rather than branches: on noisy images the direction is unpredictable.
    const int vh = (gh4 + 2) >> 2, vv = (gv4 + 2) >> 2, va = (gh4 + gv4 + 4) >> 3;
    const int v = dh < dv ? vh : (dv < dh ? vv : va);
    return static_cast<int16_t>(c - Clamp8(v));
}

// First x of the colour (non-green) sites of row y.
inline long ColourParity(Cfa cfa, long y) { return CfaColor(cfa, 0, static_cast<uint32_t>(y)) == 1 ? 1 : 0; }

// Gradient-corrected green along the smoother direction, then colour differences interpolated bilinearly.
bool EdgeAware(const uint8_t* src, size_t srcStride, uint32_t w32, uint32_t h32, Cfa cfa, uint8_t* dst,
               size_t dstStride, const Kernels& kern) {
    const long w = w32, h = h32, pad = 2, pw = w + 2 * pad;
    // Per band: the mosaic strip (stripRows + 6 rows with a border of two samples) and the D strip (stripRows + 2
    // rows of one entry per colour site, kDPad mirrored entries on each side, rows a whole number of cache lines).
    const long pHalo = 3, stripRows = StripRows(w);
    const size_t pRows = static_cast<size_t>(stripRows + 2 * pHalo), dRows = static_cast<size_t>(stripRows + 2);
    const size_t dPitch = (static_cast<size_t>((w + 1) / 2 + 2 * kDPad) + 31) & ~size_t{31};
    const size_t pBytes = (static_cast<size_t>(pw) * pRows + 63) & ~size_t{63};
    const size_t perBand = pBytes + dPitch * sizeof(int16_t) * dRows;
    const bool stream = static_cast<size_t>(h) * dstStride >= StreamFrom();

    // Output rows [a, b) with the scratch P (mosaic) and D (differences) of one band.
    auto strip = [&](long a, long b, uint8_t* P, int16_t* Dm) {
        const bool inPlace = a - pHalo >= 0 && b + pHalo <= h && w >= 4;
        const size_t ps = inPlace ? srcStride : static_cast<size_t>(pw);
        auto copyRow = [&](long y) { return P + static_cast<size_t>(y - a + pHalo) * pw + pad; };
        auto pRow = [&](long y) -> const uint8_t* {
            return inPlace ? src + static_cast<size_t>(y) * srcStride : copyRow(y);
        };
        auto dRow = [&](long y) { return Dm + static_cast<size_t>(y - a + 1) * dPitch + kDPad; };
        for (long y = a - pHalo; !inPlace && y < b + pHalo; ++y) {
            const uint8_t* s = src + static_cast<size_t>(Reflect(y, h)) * srcStride;
            uint8_t* p = copyRow(y);
            std::memcpy(p, s, static_cast<size_t>(w));
            for (long i = 1; i <= pad; ++i) {
                p[-i] = s[Reflect(-i, w)];
                p[w - 1 + i] = s[Reflect(w - 1 + i, w)];
            }
        }
        // D at a mirrored site: 0 where the mirror lands on green (only in images one sample wide or high).
        auto mirroredD = [&](long x, long y) -> int16_t {
            const long xr = Reflect(x, w), yr = Reflect(y, h);
            const long cr = ColourParity(cfa, yr);
            if (((xr ^ cr) & 1) != 0) return 0;
            return dRow(yr)[(xr - cr) >> 1];
        };
        const long g0 = a - 1 < 0 ? 0 : a - 1, g1 = b + 1 > h ? h : b + 1;
        const Mosaic m{src, srcStride, w, h};
        auto mirroredGreen = [&](long x, long y) {
            return GreenDiff(m.At(x, y), m.At(x - 1, y), m.At(x + 1, y), m.At(x - 2, y), m.At(x + 2, y),
                             m.At(x, y - 1), m.At(x, y + 1), m.At(x, y - 2), m.At(x, y + 2));
        };
        for (long y = g0; y < g1; ++y) {
            const uint8_t* p = pRow(y);
            int16_t* d = dRow(y);
            const long cp = ColourParity(cfa, y);
            // In place, the first site (x < 2) mirrors and the vector loop starts at the next one, stopping
            // short of reading past the row's last sample.
            if (inPlace) d[0] = mirroredGreen(cp, y);
            long x = inPlace ? kern.edgeGreen(p, ps, cp + 2, w - 1, d + 1) : kern.edgeGreen(p, ps, cp, w, d);
            const long direct = inPlace ? w - 2 : w;  // sites before this read no mirrored sample
            for (; x < direct; x += 2)
                d[(x - cp) >> 1] = GreenDiff(p[x], p[x - 1], p[x + 1], p[x - 2], p[x + 2], p[x - ps], p[x + ps],
                                             p[x - 2 * ps], p[x + 2 * ps]);
            for (; x < w; x += 2) d[(x - cp) >> 1] = mirroredGreen(x, y);
        }
        // Rows above the first and below the last image row mirror rows the strip holds; then the mirrored
        // entries at both ends of every row.
        for (long y = a - 1; y < b + 1; ++y) {
            if (y >= 0 && y < h) continue;
            const long cp = ColourParity(cfa, y);
            int16_t* d = dRow(y);
            for (long x = cp; x < w; x += 2) d[(x - cp) >> 1] = mirroredD(x, y);
        }
        for (long y = a - 1; y < b + 1; ++y) {
            const long cp = ColourParity(cfa, y), sites = (w - cp + 1) / 2;
            int16_t* d = dRow(y);
            for (long j = 1; j <= kDPad; ++j) {
                d[-j] = mirroredD(cp - 2 * j, y);
                d[sites - 1 + j] = mirroredD(cp + 2 * (sites - 1 + j), y);
            }
        }
        for (long y = a; y < b; ++y) {
            const uint8_t* p = pRow(y);
            const int16_t *dc = dRow(y), *du = dRow(y - 1), *dd = dRow(y + 1);
            uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
            const RowKind k = KindOfRow(cfa, y);
            const long cp = k.greenEven ? 1 : 0, cpv = 1 - cp;  // colour sites of this row and of its neighbours
            auto at = [](const int16_t* d, long x, long c) { return static_cast<int>(d[(x - c) >> 1]); };
            // Pixels [x, end), x even: vectors, then one at a time.
            auto colour = [&](long x, long end, bool around) {
                for (x = kern.edgeColour(p, du, dc, dd, x, end, k.greenEven, k.oc == 2, out, around); x < end;
                     ++x) {
                    uint8_t* o = out + 3 * x;
                    if (((x ^ cp) & 1) != 0) {  // green site
                        const int gg = p[x];
                        o[1] = static_cast<uint8_t>(gg);
                        o[k.oc] = Clamp8(gg + ((at(dc, x - 1, cp) + at(dc, x + 1, cp) + 1) >> 1));
                        o[k.od] = Clamp8(gg + ((at(du, x, cpv) + at(dd, x, cpv) + 1) >> 1));
                    } else {
                        const int gg = p[x] - at(dc, x, cp);
                        const int sum =
                            at(du, x - 1, cpv) + at(du, x + 1, cpv) + at(dd, x - 1, cpv) + at(dd, x + 1, cpv);
                        o[1] = static_cast<uint8_t>(gg);
                        o[k.oc] = p[x];
                        o[k.od] = Clamp8(gg + ((sum + 2) >> 2));
                    }
                }
            };
            WriteRow(0, w, stream ? StreamedPixels(out, 0, w, kern) : Streamed{0, 0}, kern, colour);
        }
    };
    // Bands are whole strips (the last one may be short), so no band pays for a short strip's halo.
    const long strips = (h + stripRows - 1) / stripRows;
    // One strip a band: threads take the next strip as they finish, so none is left with a long last band.
    const long bands = qzpar::BandsFor(strips, h * w);
    auto band = [&](long i, uint8_t* P) {
        int16_t* Dm = reinterpret_cast<int16_t*>(P + pBytes);
        for (long s = strips * i / bands, end = strips * (i + 1) / bands; s < end; ++s)
            strip(s * stripRows, (s + 1) * stripRows < h ? (s + 1) * stripRows : h, P, Dm);
        if (stream) StreamDone();
    };
    return qzpar::RunBandsScratch(bands, perBand, band);
}

}  // namespace

void StreamOutputsFrom(size_t bytes) { gStreamFrom.store(bytes, std::memory_order_relaxed); }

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

// Pixel work of the display library: scaling a frame into an RGB8 canvas and rasterising the overlays.
// Over caller-owned memory, no locks: the caller serialises access to a canvas. Large canvases are composed
// on the worker pool, and the call returns when every row is done.
#ifndef QZRENDER_COMPOSE_H
#define QZRENDER_COMPOSE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QzRender.h>

#include "QzSimd.h"

namespace qzr {

// Where the image lies in the canvas, in canvas pixels; may extend past the canvas (1:1 mode on a small target).
struct Area {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Bytes per pixel of a frame format, 0 for an unknown one.
uint32_t BytesPerPixel(uint32_t format);

// One frame row of n pixels (format) as RGB8, with the kernels of one SIMD level (tests compare the levels).
void ConvertRowAt(qzsimd::Level level, const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t format);

// The image area for a frame of fw x fh in a canvas of cw x ch under the scale mode.
Area ImageArea(uint32_t fw, uint32_t fh, uint32_t cw, uint32_t ch, uint32_t scaleMode);

// Writes every pixel of the cw x ch RGB8 canvas, on the calling thread, with the kernels of one SIMD level
// (tests compare the levels): the frame (format, fw x fh, packed rows) sampled into the area, black
// elsewhere.
void ComposeFrameAt(qzsimd::Level level, const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh,
                    uint32_t sampling, const Area& area, uint8_t* canvas, uint32_t cw, uint32_t ch);

// ComposeFrameAt a range of canvas rows at a time: the sampling tables are built once per frame, and row
// ranges may be composed on several threads at once, each with its own Part.
class Composer {
  public:
    Composer(qzsimd::Level level, const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh,
             uint32_t sampling, const Area& area, uint8_t* canvas, uint32_t cw, uint32_t ch);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    // The source rows converted so far for one thread's rows, and its blending buffer.
    class Part {
      public:
        explicit Part(const Composer& c);
        ~Part();
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;

      private:
        friend class Composer;
        struct State;
        std::unique_ptr<State> state_;  // scaled frames only
    };

    // Canvas rows [y0, y1); the ranges a Part is given follow each other downwards.
    void Rows(int32_t y0, int32_t y1, Part& part) const;
    void Rows(int32_t y0, int32_t y1) {
        Part part(*this);
        Rows(y0, y1, part);
    }

    uint32_t Width() const { return cw_; }
    uint32_t Height() const { return ch_; }

  private:
    struct Tables;
    qzsimd::Level level_;
    const uint8_t* frame_;
    uint32_t format_, fw_, fh_;
    Area area_;
    uint8_t* canvas_;
    uint32_t cw_, ch_;
    int32_t x0_, x1_, y0_,
        y1_;     // the image's canvas pixels, exclusive ends; empty when x0_ >= x1_ or y0_ >= y1_
    bool bars_;  // canvas pixels outside the image
    std::unique_ptr<Tables> tables_;  // scaled frames only
};

// An ink: RGB8 colour and alpha, 0 to 256.
struct Ink {
    uint8_t c[3];
    uint32_t a;
    uint32_t keep;    // 256 - a
    uint32_t add[3];  // c * a + 128: the rounded blend is (p * keep + add) >> 8
};

// The overlays of one display, in canvas pixels, clipped to the image area and the canvas. The drawing calls
// check their arguments and record the shape; the shapes are drawn a band of rows at a time, in the order
// they were recorded, so that each band is drawn on while its rows are still in the cache. Every band gives
// the same pixels as the whole canvas drawn at once.
class Overlays {
  public:
    // Forgets the shapes: the next display draws on a w x h canvas with this image area.
    void Reset(uint32_t w, uint32_t h, const Area& area);

    // Argument checks of the public calls; each gives false and records nothing on a refused argument.
    bool Rect(const float* edge, const float* color, uint32_t lineWidth);
    bool Ellipse(const float* center, float rx, float ry, const float* color, uint32_t lineWidth);
    bool Polyline(const float* const* points, uint32_t count, bool closed, const float* color, uint32_t lineWidth);

    bool Empty() const { return shapes_.empty(); }

    // Sets bands of 2^bandShift rows, band b being rows [b << bandShift, (b + 1) << bandShift). Call once
    // after the shapes are recorded, before DrawBand.
    void Prepare(uint32_t bandShift);
    // How many band entries Prepare keeps for the lines: one per band a line crosses.
    size_t LineEntries(uint32_t bandShift) const;
    // Draws every shape's pixels in band b on the RGB8 canvas rgb (w x h, packed rows).
    void DrawBand(uint8_t* rgb, int32_t band) const;

  private:
    enum class Kind : uint8_t { Rect, Ellipse, Segment };
    struct Shape {
        Kind kind;
        uint8_t lineWidth;
        bool skipFirst, skipLast;  // segments: the joints drawn by the segment before
        Ink ink;
        int32_t x0, y0, x1, y1;  // rect corners (sorted) or segment ends; ellipse centre in x0, y0
        double a, b;             // ellipse radii, outer edge
        uint32_t walk =
            0;  // segments: where their band entries start in walks_; ellipses: their rows in rows_
        int32_t bandLo = 0, bandHi = -1;  // the bands a shape may touch
    };
    // A segment's line walk at one step.
    struct Walk {
        int32_t k, x, y, err;
    };
    // An ellipse row's outline: the pixels at horizontal distance inner to outer from the centre (all of
    // -outer to outer when inner is 0); outer is -1 on a row the ellipse misses.
    struct Reach {
        int32_t outer, inner;
    };
    // The reach of an ellipse's outline on the row d rows from its centre.
    static Reach EllipseRow(const Shape& s, int32_t d);
    static constexpr uint32_t kNoTable = 0xFFFFFFFFu;  // an ellipse whose rows are worked out as drawn
    static constexpr size_t kMaxEllipseRows = size_t{1} << 20;  // the ellipses' row tables, 8 MB at most
    static bool MakeInk(const float* color, Ink* ink);
    static Shape NewShape(Kind kind, uint32_t lineWidth, const Ink& ink);
    // The rows a shape may draw on, inside the clip; false when there are none.
    bool RowsOf(const Shape& s, int32_t* lo, int32_t* hi) const;
    int32_t MapX(float x) const;
    int32_t MapY(float y) const;
    void AddSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool skipFirst, bool skipLast,
                    uint32_t lineWidth, const Ink& ink);

    // Drawing within rows [lo, hi] of the clip.
    struct Pen;
    void DrawRect(const Pen& pen, const Shape& s) const;
    void DrawEllipse(const Pen& pen, const Shape& s) const;
    void DrawSegment(const Pen& pen, const Shape& s, Walk w) const;

    int32_t w_ = 0;  // canvas pixels per row
    Area area_;
    int32_t clipX0_ = 0, clipY0_ = 0, clipX1_ = -1, clipY1_ = -1;  // inclusive; empty when x0 > x1
    uint32_t shift_ = 0;
    std::vector<Shape> shapes_;
    std::vector<Walk>
        walks_;  // per segment, per band from its bandLo: the first step that may draw in the band
    std::vector<Reach>
        rows_;  // per ellipse, per distance from its centre row (rows above and below share it)
};

// Composes the canvas band by band (bands of 2^bandShift rows), drawing the overlays on each band right after
// it. Large canvases are shared out to the worker pool in runs of bands; each band is composed and drawn by
// one thread, and bands touch no common pixel. False when memory ran out (the canvas is then incomplete).
bool ComposeWithOverlays(Composer& composer, Overlays& overlays, uint8_t* canvas, uint32_t bandShift);

// The band height for a canvas of width cw: a band and the frame rows it samples stay in a core's cache.
uint32_t BandShift(uint32_t cw);

// Bands of 2^kOneBand rows hold any canvas in band 0.
constexpr uint32_t kOneBand = 15;
static_assert((1u << kOneBand) >= QZR_MAX_DIMENSION, "band 0 holds any canvas");

// The band height of a cw x ch display: BandShift where the canvas is shared out to the pool; one band where
// it is composed on the calling thread alone, since there, stopping after every band to draw costs more than
// the cache saves.
uint32_t DisplayBandShift(uint32_t cw, uint32_t ch);

}  // namespace qzr

#endif

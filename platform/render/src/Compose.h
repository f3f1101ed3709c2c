// Pixel work of the display library: scaling a frame into an RGB8 canvas and rasterising the overlays.
// Pure functions over caller-owned memory, no locks: the caller serialises access to a canvas.
#ifndef QZRENDER_COMPOSE_H
#define QZRENDER_COMPOSE_H

#include <cstddef>
#include <cstdint>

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

// Writes every pixel of the cw x ch RGB8 canvas: the frame (format, fw x fh, packed rows) sampled into the area,
// black elsewhere.
void ComposeFrame(const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh, uint32_t sampling, const Area& area,
                  uint8_t* canvas, uint32_t cw, uint32_t ch);

// ComposeFrame with the kernels of one SIMD level (tests compare the levels).
void ComposeFrameAt(qzsimd::Level level, const uint8_t* frame, uint32_t format, uint32_t fw, uint32_t fh,
                    uint32_t sampling, const Area& area, uint8_t* canvas, uint32_t cw, uint32_t ch);

// An RGB8 canvas with the image area that overlays are drawn on; drawing is clipped to area and canvas.
class Canvas {
public:
    Canvas(uint8_t* rgb, uint32_t w, uint32_t h, const Area& area);

    // Argument checks of the public calls; each gives false and draws nothing on a refused argument.
    bool Rect(const float* edge, const float* color, uint32_t lineWidth);
    bool Ellipse(const float* center, float rx, float ry, const float* color, uint32_t lineWidth);
    bool Polyline(const float* const* points, uint32_t count, bool closed, const float* color, uint32_t lineWidth);

private:
    struct Ink {
        uint8_t c[3];
        uint32_t a;       // 0 to 256
        uint32_t keep;    // 256 - a
        uint32_t add[3];  // c * a + 128: the rounded blend is (p * keep + add) >> 8
    };
    static bool MakeInk(const float* color, Ink* ink);
    int32_t MapX(float x) const;
    int32_t MapY(float y) const;
    void Span(int32_t y, int32_t x0, int32_t x1, const Ink& ink);  // inclusive, clipped
    void Plot(int32_t x, int32_t y, const Ink& ink);
    uint8_t* At(int32_t x, int32_t y) const { return rgb_ + (size_t(y) * size_t(w_) + size_t(x)) * 3; }
    void Segment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool skipFirst, bool skipLast, uint32_t lineWidth,
                 const Ink& ink);

    uint8_t* rgb_;
    int32_t w_;
    int32_t h_;
    Area area_;
    int32_t clipX0_, clipY0_, clipX1_, clipY1_;  // inclusive; empty when x0 > x1
};

}  // namespace qzr

#endif

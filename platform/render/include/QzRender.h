/*
 * QzRender: the display library of QZFGControl.
 *
 * Shows 8-bit frames (RGB8, Mono8, BGR8) in a window or in an offscreen target and draws rectangle, circle
 * (ellipse) and line overlays on them from a drawing callback. The main library links it and uses the eleven
 * functions of the first group; the second group creates and reads the targets that tests and applications
 * pass as the window handle.
 *
 * General rules:
 * - Every function but the creators returns a 32-bit result: 1 on success, 0 on failure.
 * - A render handle is an opaque value from QZR_CreateHandle. An unknown or destroyed handle gives 0 and is
 *   never dereferenced. Handles may be used from several threads; calls on one handle are serialised, and a
 *   handle destroyed while another thread is inside a call on it stays valid until that call returns.
 * - Life of a handle: QZR_CreateHandle, QZR_Init (format), QZR_AddSubPort (port 0), QZR_SetCallBack, then for
 * each frame QZR_UpdateFrameData and QZR_Display. QZR_DestroyHandle frees it in any state (with or without
 *   QZR_DelSubPort, initialised or not). Calls that need a step not yet taken give 0 and do nothing.
 * - One sub-port: port 0. Every port argument other than 0 gives 0.
 *
 * Window handles (hWnd, a void*):
 * - A value that fits in 32 bits (and is not 0) is an X11 window id: the frame is drawn into that window on
 * the X display named by DISPLAY. With no display, or a window that does not exist, QZR_Display gives 0; X
 * errors are caught on the library's own connection and never end the process.
 * - An offscreen target from QZR_CreateOffscreenTarget (a value above 32 bits): the composed image is kept in
 *   memory and read back with QZR_ReadOffscreenTarget. It never needs a display.
 * - QZR_CreateWindowTarget opens a native window (SDL2, X11 video driver) and returns its X11 window id.
 *
 * Composition (QZR_Display): the drawing callback runs (synchronously, on the calling thread, inside
 * QZR_Display), then the frame is scaled into the target by the scale mode of QZR_Init with the overlays
 * drawn over it, in the order they were drawn, then the composed image is presented. The QZR_Draw* calls draw
 * only while that callback runs, on the handle and port being displayed; elsewhere they give 0. Overlays are
 * drawn in target pixels, so a line is 1 or 2 pixels wide on screen whatever the scale.
 *
 * Coordinates are fractions of the displayed image: x from 0 (left edge) to 1 (right edge), y from 0 (top) to
 * 1 (bottom). A point (x, y) lands on the pixel (floor(x * W), floor(y * H)) of the image area, W x H pixels;
 * values of exactly 1 land on the last column or row. Coordinates from -1 to 2 are accepted (parts outside
 * the image are clipped); anything else, NaN and infinities give 0 and draw nothing. Colours are float[4]
 * {red, green, blue, alpha}, each 0 to 1; alpha 1 is opaque, alpha 0 leaves the image as it was, values
 * between blend. A component outside [0, 1] or NaN gives 0. Line widths are 1 or 2 pixels (others give 0); a
 * width of 2 grows inwards for rectangles and circles (the outline never leaves the shape's bounds) and
 * towards +y (or +x for steep lines) for lines.
 */
#ifndef QZRENDER_H
#define QZRENDER_H

#include <stdint.h>

#if defined(__GNUC__)
#define QZR_API __attribute__((visibility("default")))
#else
#define QZR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Frame formats for QZR_Init: rows without padding, top row first. */
#define QZR_FORMAT_RGB8 1u  /* R, G, B per pixel */
#define QZR_FORMAT_MONO8 3u /* one grey byte per pixel */
#define QZR_FORMAT_BGR8 4u  /* B, G, R per pixel */

/* Scale modes (third argument of QZR_Init): how the frame fills a target of another size. */
#define QZR_SCALE_NONE 0u    /* 1:1 at the top-left corner, cut at the target's edges, the rest black */
#define QZR_SCALE_STRETCH 1u /* fills the target, aspect ratio not kept */
#define QZR_SCALE_FIT 2u     /* largest size that keeps the aspect ratio, centred, black bars */

/* Sampling (fourth argument of QZR_Init) when the frame is scaled. */
#define QZR_SAMPLE_NEAREST 0u
#define QZR_SAMPLE_BILINEAR 1u

/* Callback kinds for QZR_SetCallBack. */
#define QZR_CALLBACK_DRAW \
    0u /* called inside QZR_Display; what it draws lies over the frame that is presented */

#define QZR_MAX_DIMENSION 32768u /* largest frame or target width or height */
#define QZR_MAX_POINTS 4096u     /* largest point count of QZR_DrawLines */

typedef void* QZR_HANDLE;

/* Drawing callback: pUser as given to QZR_SetCallBack, nPort the sub-port being displayed. It runs with the
 * handle's lock held (other threads' calls on the handle wait until the display ends). It may call the QZR_Draw*
 * functions on the handle being displayed. It must not call QZR_Display on that handle (that call gives 0);
 * other calls on it are allowed and take effect for the next display (QZR_DestroyHandle ends the display with 0,
 * nothing presented). */
typedef void (*QZR_DRAW_CALLBACK)(void* pUser, uint32_t nPort);

/* ---- The functions the main library uses ---- */

/* A new handle, or NULL when memory is exhausted. */
QZR_API QZR_HANDLE QZR_CreateHandle(void);

/* Frees the handle, its frame, its port and its callback. */
QZR_API int32_t QZR_DestroyHandle(QZR_HANDLE hRender);

/* Sets the frame format (QZR_FORMAT_*), the scale mode (QZR_SCALE_*) and the sampling (QZR_SAMPLE_*). Again on an
 * initialised handle it changes them; a frame of another format is dropped. */
QZR_API int32_t QZR_Init(QZR_HANDLE hRender, uint32_t nFormat, uint32_t nScaleMode, uint32_t nSampling);

/* Adds or removes the sub-port (0). Adding an existing port and removing an absent one give 1. */
QZR_API int32_t QZR_AddSubPort(QZR_HANDLE hRender, uint32_t nPort);
QZR_API int32_t QZR_DelSubPort(QZR_HANDLE hRender, uint32_t nPort);

/* Registers the callback of kind nType (QZR_CALLBACK_DRAW) for the port; a NULL callback removes it. */
QZR_API int32_t QZR_SetCallBack(QZR_HANDLE hRender, uint32_t nPort, uint32_t nType, QZR_DRAW_CALLBACK pfnCallBack,
                                void* pUser);

/* Copies the frame to show: nWidth x nHeight pixels of the handle's format, that is nWidth * nHeight * 3 bytes
 * (RGB8, BGR8) or nWidth * nHeight bytes (Mono8), read from pData. The caller vouches for that length; callers
 * that know the buffer's length use QZR_UpdateFrameDataEx. The data is not used after the call returns. A frame
 * refused for its data or size (0) drops the previous one too: QZR_Display gives 0 until a frame is taken. */
QZR_API int32_t QZR_UpdateFrameData(QZR_HANDLE hRender, const uint8_t* pData, uint32_t nWidth, uint32_t nHeight,
                                    uint32_t nPort);

/* Composes the last frame of the port with the overlays its drawing callback draws, and presents the result
 * to hWnd. Large frames are composed on worker threads; the callback runs on the calling thread. Gives 0 for
 * a NULL or unknown hWnd, a handle without format, port or frame, a lack of memory, or a presentation that
 * failed. */
QZR_API int32_t QZR_Display(QZR_HANDLE hRender, uint32_t nPort, void* hWnd);

/* Rectangle outline; pfEdge = {left x, right x, top y, bottom y} (pairs in either order). */
QZR_API int32_t QZR_DrawRect(QZR_HANDLE hRender, uint32_t nPort, const float* pfEdge, const float* pfColor,
                             uint32_t nLineWidth);

/* Ellipse outline around pfCenter = {x, y}; fRadiusX is a fraction of the image width, fRadiusY of its height
 * (0 to 2). */
QZR_API int32_t QZR_DrawCircle(QZR_HANDLE hRender, uint32_t nPort, const float* pfCenter, float fRadiusX,
                               float fRadiusY, const float* pfColor, uint32_t nLineWidth);

/* Polyline through nPointCount points (2 to QZR_MAX_POINTS), ppfPoints[i] = {x, y}; nClosed 1 also joins the last
 * point to the first, 0 does not. */
QZR_API int32_t QZR_DrawLines(QZR_HANDLE hRender, uint32_t nPort, const float* const* ppfPoints, uint32_t nPointCount,
                              uint32_t nClosed, const float* pfColor, uint32_t nLineWidth);

/* ---- Extra functions ---- */

/* QZR_UpdateFrameData for a buffer of nDataLen bytes: gives 0, and leaves no frame to show, when nDataLen is
 * smaller than the frame. */
QZR_API int32_t QZR_UpdateFrameDataEx(QZR_HANDLE hRender, const uint8_t* pData, uint32_t nWidth, uint32_t nHeight,
                                      uint32_t nPort, uint64_t nDataLen);

/* An offscreen target to pass as hWnd, NULL on failure. nWidth x nHeight is its fixed size; 0 x 0 makes it take
 * the size of each frame displayed into it (one of the two 0 alone is refused). It starts black. */
QZR_API void* QZR_CreateOffscreenTarget(uint32_t nWidth, uint32_t nHeight);
QZR_API int32_t QZR_DestroyOffscreenTarget(void* hTarget);

/* Reads the last composed image (frame plus overlays) of an offscreen target as RGB8, rows without padding, top
 * row first. *pnWidth, *pnHeight and *pnPresented (displays so far) are set when their pointers are not NULL,
 * also when the buffer is too small. pRgb NULL asks for the size only (gives 1); otherwise nSize must be at least
 * width * height * 3. */
QZR_API int32_t QZR_ReadOffscreenTarget(void* hTarget, uint8_t* pRgb, uint64_t nSize, uint32_t* pnWidth,
                                        uint32_t* pnHeight, uint64_t* pnPresented);

/* A native window of nWidth x nHeight pixels with the title (NULL: "QzRender"), shown at once; gives its X11 window
 * id as the hWnd to display into, or NULL when no X display is available. The window is the library's: destroy it
 * with QZR_DestroyWindowTarget. Its events are handled while frames are displayed into it. */
QZR_API void* QZR_CreateWindowTarget(const char* pTitle, uint32_t nWidth, uint32_t nHeight);
QZR_API int32_t QZR_DestroyWindowTarget(void* hWnd);

#ifdef __cplusplus
}
#endif

#endif /* QZRENDER_H */

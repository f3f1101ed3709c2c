// The display object of one handle's image services: the display-library
// handle, and the rectangle, circle and line overlays queued for the next
// displayed frame. No lock of its own: the handle's image lock guards it, and
// the display library runs the drawing callback inside QZR_Display on the
// calling thread, while that lock is held.
#pragma once

#include <cstdint>
#include <vector>

#include "QZFGControl.h"
#include "QzRender.h"

class CQzRender {
public:
    CQzRender() = default;
    ~CQzRender();
    CQzRender(const CQzRender&) = delete;
    CQzRender& operator=(const CQzRender&) = delete;

    // Makes a new display handle for the pixel type (Mono8, RGB8 or BGR8) with
    // the drawing callback registered. Mode must be 1.
    uint32_t WINDOWS_Init(uint32_t nPixelType, uint32_t nDisplayMode);

    // Check, copy and queue; the check may adjust the caller's record.
    uint32_t DrawRect(QZFG_RECT_INFO* pstRect);
    uint32_t DrawCircle(QZFG_CIRCLE_INFO* pstCircle);
    uint32_t DrawLines(QZFG_LINES_INFO* pstLines);

    static uint32_t CheckRect(QZFG_RECT_INFO* pstRect);
    static uint32_t CheckCircle(const QZFG_CIRCLE_INFO* pstCircle);
    static uint32_t CheckLines(QZFG_LINES_INFO* pstLines);

    void ClearRectList();
    void ClearCircleList();
    void ClearLinesList();

    // Registered with the display library; pUser is the CQzRender.
    static void DrawCallback(void* pUser, uint32_t nPort);
    // Draws every queued overlay once and discards it.
    void DrawOverlays(uint32_t nPort);

    QZR_HANDLE Handle() const { return m_hRender; }
    size_t QueuedRects() const { return m_lRect.size(); }
    size_t QueuedCircles() const { return m_lCircle.size(); }
    size_t QueuedLines() const { return m_lLines.size(); }

private:
    QZR_HANDLE m_hRender = nullptr;
    std::vector<QZFG_RECT_INFO*> m_lRect;
    std::vector<QZFG_CIRCLE_INFO*> m_lCircle;
    std::vector<QZFG_LINES_INFO*> m_lLines;
};

/*
 * Keeps heap copies of rectangle, circle and line overlays and paints them onto the displayed
 * image through the display library's function table. WINDOWS_Init creates the display handle and
 * registers DrawCallback with this object as its user pointer. Each Draw call checks the caller's
 * record and appends a copy to the list of its kind. When the library calls back, DrawOverlays
 * passes the three lists to it and empties them, so an overlay must be queued again for each frame
 * that should show it.
 */
#include "CQzRender.h"

#include <new>

#include "QzLog.h"
#include "QzRenderFuncs.h"

namespace {

// pInit, pAddSubPort and pSetCallBack must return exactly this; any other result makes
// WINDOWS_Init fail.
constexpr uint32_t kRenderOk = 1;
// Edges exactly on the image border are pulled inwards by this much, so that
// a full-frame outline stays visible.
constexpr float kBorderInset = 0.00157f;

// 0 <= v <= 1; NaN is outside.
bool InUnit(float v) { return v >= 0.0f && v <= 1.0f; }

// One component outside the range, such as 1.01 or NaN, rejects the whole colour.
bool ColorInUnit(const QZFG_COLOR_INFO& c) {
    return InUnit(c.fColor[0]) && InUnit(c.fColor[1]) && InUnit(c.fColor[2]) && InUnit(c.fColor[3]);
}

// 0 is refused too, so a zero-filled record needs its width set before it can be queued.
bool WidthValid(uint32_t w) { return w == 1 || w == 2; }

// Moves only the exact border values: 0 becomes 0.00157 and 1 becomes 0.99843, while 0.001 stays
// as it is. A second pass changes nothing, so the same record can be queued again and again
// without drifting.
void InsetBorder(float* v) {
    if (*v == 0.0f) {
        *v = kBorderInset;
    } else if (*v == 1.0f) {
        *v = 1.0f - kBorderInset;
    }
}

// 0 stands for an unsupported pixel type and is turned into QZ_FG_ERR_NOT_IMPLEMENTED by
// WINDOWS_Init, so no supported format may have the value 0.
uint32_t RenderFormatOf(uint32_t nPixelType) {
    switch (nPixelType) {
        case 0x02180014u: return QZR_FORMAT_RGB8;
        case 0x01080001u: return QZR_FORMAT_MONO8;
        case 0x02180015u: return QZR_FORMAT_BGR8;
        default: return 0;
    }
}

// Copies the record to the heap and appends it; false when memory ran out.
template <class T>
bool Enqueue(std::vector<T*>& list, const T& rec) {
    T* copy = new (std::nothrow) T(rec);
    if (copy == nullptr) return false;
    try {
        // Growing the vector can throw. The list does not hold the copy yet at that point, so the
        // handler has to free it.
        list.push_back(copy);
    } catch (...) {
        delete copy;
        return false;
    }
    return true;
}

// The vectors hold raw owning pointers; clear() alone would leak every record.
template <class T>
void ClearList(std::vector<T*>& list) {
    for (T* p : list) delete p;
    list.clear();
}

}  // namespace

// The display handle goes first, because its registered callback points at this object and reads
// the lists freed below.
CQzRender::~CQzRender() {
    if (m_hRender != nullptr) {
        const QZR_FUNC_TABLE& f = QzRenderFunctions();
        if (f.pDestroyHandle != nullptr) (void)f.pDestroyHandle(m_hRender);
        m_hRender = nullptr;
    }
    ClearRectList();
    ClearCircleList();
    ClearLinesList();
}

// The mode and the function table are checked before anything is released, so a refusal for either
// reason leaves an existing display handle as it was.
uint32_t CQzRender::WINDOWS_Init(uint32_t nPixelType, uint32_t nDisplayMode) {
    if (nDisplayMode != 1) return QZ_FG_ERR_NOT_IMPLEMENTED;
    const QZR_FUNC_TABLE& f = QzRenderFunctions();
    // pDelSubPort is not required here: without it, only the removal of the old sub-port below is
    // skipped.
    if (f.pCreateHandle == nullptr || f.pDestroyHandle == nullptr || f.pInit == nullptr ||
        f.pAddSubPort == nullptr || f.pSetCallBack == nullptr) {
        return QZ_FG_ERR_LOAD_LIBRARY;
    }
    // A repeated call replaces the handle. The old one is released first, as overwriting the
    // pointer would lose it.
    if (m_hRender != nullptr) {
        if (f.pDelSubPort != nullptr) (void)f.pDelSubPort(m_hRender, 0);
        (void)f.pDestroyHandle(m_hRender);
        m_hRender = nullptr;
    }
    m_hRender = f.pCreateHandle();
    if (m_hRender == nullptr) return QZ_FG_ERR_INVALID_HANDLE;
    const uint32_t nFormat = RenderFormatOf(nPixelType);
    if (nFormat == 0) return QZ_FG_ERR_NOT_IMPLEMENTED;
    // The calls run left to right and the first failure skips the rest. The library receives the
    // address of this object, which must therefore stay put while the handle lives. After a
    // failure the handle stays in m_hRender, where the next call or the destructor releases it.
    if (static_cast<uint32_t>(f.pInit(m_hRender, nFormat, QZR_SCALE_FIT, QZR_SAMPLE_BILINEAR)) != kRenderOk ||
        static_cast<uint32_t>(f.pAddSubPort(m_hRender, 0)) != kRenderOk ||
        static_cast<uint32_t>(f.pSetCallBack(m_hRender, 0, QZR_CALLBACK_DRAW, &CQzRender::DrawCallback, this)) !=
            kRenderOk) {
        return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    QZ_LOG(LOG_LEVEL_INFO, "", "", "Init Render, nRet[%d]", 1);
    return QZ_FG_OK;
}

uint32_t CQzRender::CheckRect(QZFG_RECT_INFO* r) {
    const uint32_t nRet = QZ_FG_ERR_INVALID_PARAMETER;
    if (r == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Rect pstRect nRet[0x%x]", nRet);
        return nRet;
    }
    // Edges form the pairs 1-2 and 3-4, each strictly ascending: 0.2 and 0.2 is refused as empty.
    // Writing the test as !(a < b) also refuses NaN, for which a >= b would be false.
    if (!(r->fEdge3 < r->fEdge4) || !(r->fEdge1 < r->fEdge2) || !InUnit(r->fEdge1) || !InUnit(r->fEdge2) ||
        !InUnit(r->fEdge3) || !InUnit(r->fEdge4)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Rect Left, Top nRet[0x%x]", nRet);
        return nRet;
    }
    if (!ColorInUnit(r->stColor)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Rect Color nRet[0x%x]", nRet);
        return nRet;
    }
    if (!WidthValid(r->nLineWidth)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Rect LineWidth nRet[0x%x], lineLength[%d]", nRet, r->nLineWidth);
        return nRet;
    }
    // Reached only when every check has passed, so a refused record goes back to the caller
    // unchanged.
    InsetBorder(&r->fEdge1);
    InsetBorder(&r->fEdge2);
    InsetBorder(&r->fEdge3);
    InsetBorder(&r->fEdge4);
    return QZ_FG_OK;
}

// Takes the record as const: a circle touching the border is accepted without being pulled
// inwards.
uint32_t CQzRender::CheckCircle(const QZFG_CIRCLE_INFO* c) {
    const uint32_t nRet = QZ_FG_ERR_INVALID_PARAMETER;
    if (c == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Circle pstCircle nRet[0x%x]", nRet);
        return nRet;
    }
    if (!InUnit(c->fRadiusX) || !InUnit(c->fRadiusY)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Circle Radius nRet[0x%x]", nRet);
        return nRet;
    }
    const float x = c->stCenterPoint.fX;
    const float y = c->stCenterPoint.fY;
    if (!InUnit(x) || !InUnit(y) || !ColorInUnit(c->stColor)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Circle Color nRet[0x%x]", nRet);
        return nRet;
    }
    // The full extent must fit, not just the centre. Centre 0.5 with radius 0.5 spans 0 to 1 and
    // passes; centre 0.25 with radius 0.5 starts at -0.25 and is refused. NaN was already turned
    // away above, so plain comparisons are enough here.
    if (x - c->fRadiusX < 0.0f || x + c->fRadiusX > 1.0f || y - c->fRadiusY < 0.0f || y + c->fRadiusY > 1.0f) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Circle Center Pointer nRet[0x%x]", nRet);
        return nRet;
    }
    if (!WidthValid(c->nLineWidth)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Circle LineWidth nRet[0x%x]", nRet);
        return nRet;
    }
    return QZ_FG_OK;
}

uint32_t CQzRender::CheckLines(QZFG_LINES_INFO* l) {
    const uint32_t nRet = QZ_FG_ERR_INVALID_PARAMETER;
    if (l == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Lines pstLines nRet[0x%x]", nRet);
        return nRet;
    }
    // The two points are not compared with each other, so a line may run in any direction and may
    // even have equal ends.
    if (!InUnit(l->stStartPoint.fX) || !InUnit(l->stStartPoint.fY) || !InUnit(l->stEndPoint.fX) ||
        !InUnit(l->stEndPoint.fY) || !ColorInUnit(l->stColor)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Lines endPoint nRet[0x%x]", nRet);
        return nRet;
    }
    if (!WidthValid(l->nLineWidth)) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Check Lines LineWidth nRet[0x%x]", nRet);
        return nRet;
    }
    InsetBorder(&l->stStartPoint.fX);
    InsetBorder(&l->stStartPoint.fY);
    InsetBorder(&l->stEndPoint.fX);
    InsetBorder(&l->stEndPoint.fY);
    return QZ_FG_OK;
}

namespace {

// Check, copy and queue, with the texts of one overlay kind.
struct OverlayTexts {
    const char* pMethod;
    // pCheckFailed and pAdded are used as log formats and must match their arguments: the result
    // code for the first, the list size and a result code for the second. pNewFailed is printed as
    // plain text.
    const char* pCheckFailed;
    const char* pNewFailed;
    const char* pAdded;
};

// The check runs before the copy for two reasons: it refuses a null pRec before the dereference,
// and its border adjustments are then part of the queued copy.
template <class T, class Check>
uint32_t CheckAndQueue(std::vector<T*>& list, T* pRec, Check check, const OverlayTexts& t) {
    const uint32_t nRet = check(pRec);
    if (nRet != QZ_FG_OK) {
        QZ_LOG_M(LOG_LEVEL_ERROR, t.pMethod, "", "", t.pCheckFailed, nRet);
        return nRet;
    }
    if (!Enqueue(list, *pRec)) {
        QZ_LOG_M(LOG_LEVEL_ERROR, t.pMethod, "", "", "%s", t.pNewFailed);
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
    QZ_LOG_M(LOG_LEVEL_DEBUG, t.pMethod, "", "", t.pAdded, static_cast<int>(list.size()), 0u);
    return QZ_FG_OK;
}

const OverlayTexts kRectTexts = {"DrawRect", " Check Rect Param failed, nRet[0x%x]", " new QZFG_RECT_INFO failed",
                                 "Add Rect to List success, Num of Rect[%d], nRet[0x%x]"};
const OverlayTexts kCircleTexts = {"DrawCircle", " Check Circle Param failed, nRet[0x%x]",
                                   " new QZFG_CIRCLE_INFO failed",
                                   "Add Circle to List success, Num of Circle[%d], nRet[0x%x]"};
const OverlayTexts kLinesTexts = {"DrawLines", " Check Lines Param failed, nRet[0x%x]", " new QZFG_LINES_INFO failed",
                                  "Add Line to List success, Num of Line[%d], nRet[0x%x]"};

}  // namespace

uint32_t CQzRender::DrawRect(QZFG_RECT_INFO* pstRect) {
    return CheckAndQueue(m_lRect, pstRect, &CQzRender::CheckRect, kRectTexts);
}

uint32_t CQzRender::DrawCircle(QZFG_CIRCLE_INFO* pstCircle) {
    return CheckAndQueue(m_lCircle, pstCircle, &CQzRender::CheckCircle, kCircleTexts);
}

uint32_t CQzRender::DrawLines(QZFG_LINES_INFO* pstLines) {
    return CheckAndQueue(m_lLines, pstLines, &CQzRender::CheckLines, kLinesTexts);
}

void CQzRender::ClearRectList() { ClearList(m_lRect); }
void CQzRender::ClearCircleList() { ClearList(m_lCircle); }
void CQzRender::ClearLinesList() { ClearList(m_lLines); }

// Static, so that it can be passed as a plain function pointer; the object comes back through the
// pointer given to pSetCallBack.
void CQzRender::DrawCallback(void* pUser, uint32_t nPort) {
    if (pUser != nullptr) static_cast<CQzRender*>(pUser)->DrawOverlays(nPort);
}

// Hands over rectangles, then circles, then lines. Draw results are ignored, and a missing draw
// function merely skips the call: the list is emptied either way, so undrawable overlays do not
// pile up from frame to frame.
void CQzRender::DrawOverlays(uint32_t nPort) {
    const QZR_FUNC_TABLE& f = QzRenderFunctions();
    if (!m_lRect.empty()) {
        for (const QZFG_RECT_INFO* r : m_lRect) {
            const float edges[4] = {r->fEdge1, r->fEdge2, r->fEdge3, r->fEdge4};
            if (f.pDrawRect != nullptr) (void)f.pDrawRect(m_hRender, nPort, edges, r->stColor.fColor, r->nLineWidth);
        }
        ClearRectList();
    }
    if (!m_lCircle.empty()) {
        for (const QZFG_CIRCLE_INFO* c : m_lCircle) {
            const float centre[2] = {c->stCenterPoint.fX, c->stCenterPoint.fY};
            if (f.pDrawCircle != nullptr) {
                (void)f.pDrawCircle(m_hRender, 0, centre, c->fRadiusX, c->fRadiusY, c->stColor.fColor, c->nLineWidth);
            }
        }
        ClearCircleList();
    }
    if (!m_lLines.empty()) {
        for (const QZFG_LINES_INFO* l : m_lLines) {
            const float start[2] = {l->stStartPoint.fX, l->stStartPoint.fY};
            const float end[2] = {l->stEndPoint.fX, l->stEndPoint.fY};
            // The library takes a line as an array of pointers to x, y pairs, here two of them,
            // hence the count of 2.
            const float* const points[2] = {start, end};
            if (f.pDrawLines != nullptr) (void)f.pDrawLines(m_hRender, 0, points, 2, 0, l->stColor.fColor, l->nLineWidth);
        }
        ClearLinesList();
    }
}

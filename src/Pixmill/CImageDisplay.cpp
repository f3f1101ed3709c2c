// Display of one frame through the display library, and the overlays queued
// for the next display.
#include <new>

#include "CImageProcess.h"
#include "CQzRender.h"
#include "QzImageTypes.h"
#include "QzLog.h"
#include "QzOs.h"
#include "QzRenderFuncs.h"

using namespace qzimg;

namespace {

// The codes are matched exactly, not by range. A type without a plain byte size that is listed
// neither here nor in IsColourToBgr8 makes DisplayOneFrame return QZ_FG_ERR_IMG_PIXEL_TYPE.
bool IsMonoToMono8(uint32_t t) {
    return t == 0x01100003u || t == 0x01100005u || t == 0x01100007u || t == 0x010C0004u || t == 0x010C0006u;
}

bool IsColourToBgr8(uint32_t t) {
    return IsBayer(t) || t == 0x0210001Fu || t == 0x02100032u || t == 0x02200016u || t == 0x02200017u;
}

}  // namespace

// A failed allocation leaves m_pcRender null, so the next overlay or display tries again.
bool CImageProcess::EnsureRender() {
    if (m_pcRender != nullptr) return true;
    m_pcRender = new (std::nothrow) CQzRender();
    if (m_pcRender == nullptr) return false;
    m_bReinitRender = 1;  // the next display sets up a handle for the new object
    return true;
}

// m_bReinitRender is a pending mark that is cleared only once WINDOWS_Init has succeeded. If a
// change from type A to type B fails, the mark stays set and m_nLastPixelType stays A, so even a
// following frame of type A runs the set-up again.
uint32_t CImageProcess::InitRender(uint32_t nPixelType) {
    if (nPixelType != m_nLastPixelType) m_bReinitRender = 1;
    if (m_pcRender == nullptr && !EnsureRender()) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    if (m_bReinitRender == 0) return QZ_FG_OK;
    const uint32_t nRet = m_pcRender->WINDOWS_Init(nPixelType, m_nDisplayMode);
    if (nRet != QZ_FG_OK) return nRet;
    m_nLastPixelType = nPixelType;
    m_bReinitRender = 0;
    return QZ_FG_OK;
}

// Takes the frame through decoding, conversion to a displayable type, a length check, render
// set-up and the draw. Each step runs only while nRet is still QZ_FG_OK, so the first failure
// falls through to the end log line and is returned.
uint32_t CImageProcess::DisplayOneFrame(void* hWnd, QZFG_INPUT_IMAGE_INFO* pFrame) {
    if (hWnd == nullptr || pFrame == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "DisplayOneFrame failed, hWnd or pstDisplayFrameInfo is NULL, nRet[0x%x]",
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (pFrame->pImageBuf == nullptr || pFrame->nImageBufLen == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "DisplayOneFrame failed, pImageBuf is NULL or ImageBufLen[%d] is invalid, "
               "nRet[0x%x]", pFrame->nImageBufLen, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    QZ_LOG(LOG_LEVEL_DEBUG, "", "", "Display One Frame start");
    const double t0 = GetHighResTimeMs();
    // Decoding and conversion redirect this copy to the object's own buffers. The caller's record
    // keeps its original values, which the log lines below print.
    QZFG_INPUT_IMAGE_INFO copy = *pFrame;
    uint32_t nRet = DecodeInner(&copy);
    // A plain size of 0 marks a type that cannot be shown as it stands, so it needs a conversion
    // target.
    if (nRet == QZ_FG_OK && PlainBytesPerPixel(copy.enPixelType) == 0) {
        uint32_t nTarget = 0;
        // The cast makes the product 64-bit, so a large frame is refused below instead of
        // wrapping: 70000 x 70000 gives 4,900,000,000, which is above 32 bits. A 1920 x 1080 frame
        // needs 2,073,600 bytes as Mono8 and three times that, 6,220,800, as BGR8.
        uint64_t nSize = static_cast<uint64_t>(copy.nWidth) * copy.nHeight;
        if (IsColourToBgr8(copy.enPixelType)) {
            nTarget = kBGR8;
            nSize *= 3;
        } else if (IsMonoToMono8(copy.enPixelType)) {
            nTarget = kMono8;
        } else {
            nRet = QZ_FG_ERR_IMG_PIXEL_TYPE;
        }
        if (nTarget != 0 && nSize > kMaxU32) {
            nRet = QZ_FG_ERR_INVALID_PARAMETER;
            QZ_LOG(LOG_LEVEL_ERROR, "", "", "DisplayOneFrame failed, nWidth[%u], nHeight[%u] too large, nRet[0x%x]",
                   copy.nWidth, copy.nHeight, nRet);
        } else if (nTarget != 0 && nSize != 0) {
            nRet = ConvertPixelTypeInner(&copy, static_cast<uint32_t>(nSize), nTarget);
        }
    }
    if (nRet == QZ_FG_OK) {
        // The display library reads width x height pixels: the data must hold them.
        const uint64_t nNeed = static_cast<uint64_t>(copy.nWidth) * copy.nHeight * PlainBytesPerPixel(copy.enPixelType);
        // A 640 x 480 frame at 3 bytes per pixel needs 921,600 bytes, and a buffer of 921,599 is
        // refused.
        if (nNeed > copy.nImageBufLen) {
            nRet = QZ_FG_ERR_INVALID_PARAMETER;
            QZ_LOG(LOG_LEVEL_ERROR, "", "", "DisplayOneFrame failed, ImageBufLen[%u] is shorter than the frame[%llu], "
                   "nRet[0x%x]", copy.nImageBufLen, static_cast<unsigned long long>(nNeed), nRet);
        }
    }
    if (nRet == QZ_FG_OK) {
        // This has to come before m_pcRender is used below: it creates the object if needed and
        // sets up its handle for the type actually shown, not the caller's type.
        nRet = InitRender(copy.enPixelType);
        if (nRet != QZ_FG_OK) {
            QZ_LOG(LOG_LEVEL_ERROR, "", "", "DisplayOneFrame InitRender failed, nRet[0x%x], nWidth[%d], nHeight[%d], "
                   "enPixelType[0x%x]", nRet, pFrame->nWidth, pFrame->nHeight, pFrame->enPixelType);
        }
    }
    if (nRet == QZ_FG_OK) {
        const QZR_FUNC_TABLE& f = QzRenderFunctions();
        if (f.pUpdateFrameDataEx == nullptr || f.pDisplay == nullptr) {
            nRet = QZ_FG_ERR_LOAD_LIBRARY;
        } else {
            (void)f.pUpdateFrameDataEx(m_pcRender->Handle(), copy.pImageBuf, copy.nWidth, copy.nHeight, 0,
                                       copy.nImageBufLen);
            // The display call reports success as 1, and its result alone decides the outcome; the
            // result of the data update is dropped.
            nRet = f.pDisplay(m_pcRender->Handle(), 0, hWnd) == 1 ? QZ_FG_OK : QZ_FG_ERR_ERROR;
        }
    }
    QZ_LOG(LOG_LEVEL_DEBUG, "", "", "Display One Frame end, nWidth[%d], nHeight[%d], enPixelType[0x%x], "
           "ImageBufLen[%d], Milliseconds[%f], nRet[0x%x]", pFrame->nWidth, pFrame->nHeight, pFrame->enPixelType,
           pFrame->nImageBufLen, GetHighResTimeMs() - t0, nRet);
    return nRet;
}

// The display object is made by the first overlay or display; the queueing is its own.
#define QZ_OVERLAY_CALL_(call, newFailed, failed)                                  \
    if (!EnsureRender()) {                                                        \
        QZ_LOG(LOG_LEVEL_ERROR, "", "", newFailed, QZ_FG_ERR_OUT_OF_MEMORY);      \
        return QZ_FG_ERR_OUT_OF_MEMORY;                                           \
    }                                                                             \
    const uint32_t nRet = m_pcRender->call;                                       \
    if (nRet != QZ_FG_OK) QZ_LOG(LOG_LEVEL_ERROR, "", "", failed, nRet);          \
    return nRet

// The macro contains the return, so nothing placed after it would run. An overlay queued before
// the first display leaves m_bReinitRender set, so that display still sets up the handle. A failed
// creation is reported here as QZ_FG_ERR_OUT_OF_MEMORY, while InitRender reports it as
// QZ_FG_ERR_RESOURCE_EXHAUSTED.
uint32_t CImageProcess::DrawRect(QZFG_RECT_INFO* pstRect) {
    QZ_OVERLAY_CALL_(DrawRect(pstRect), " New Render Module faild nRet[0x%x]", " nRet[0x%x]");
}

uint32_t CImageProcess::DrawCircle(QZFG_CIRCLE_INFO* pstCircle) {
    QZ_OVERLAY_CALL_(DrawCircle(pstCircle), " New Render Module faild nRet[0x%x]", "nRet[0x%x]");
}

uint32_t CImageProcess::DrawLines(QZFG_LINES_INFO* pstLines) {
    QZ_OVERLAY_CALL_(DrawLines(pstLines), "New Render Module faild nRet[0x%x]", "nRet[0x%x]");
}

#undef QZ_OVERLAY_CALL_

/*
 * Creates an object's image state on the first image call and forwards each operation to it.
 * Process() is the single entry to that state, so an object that never handles images never
 * allocates it. When the state cannot be allocated, the operations return
 * QZ_FG_ERR_RESOURCE_EXHAUSTED without looking at their arguments; otherwise argument checks are
 * left to CImageProcess.
 */
#include "CImageManager.h"

#include <new>

#include "CImageProcess.h"
#include "QzMediaLib.h"

// Deleting the state also releases its render object, media handle and buffers.
CImageManager::~CImageManager() {
    delete m_pImageProcess;
    m_pImageProcess = nullptr;
}

// The library load is attempted once per object, when the state is created. A failed allocation
// leaves the pointer null, so the next image call tries again.
CImageProcess* CImageManager::Process() {
    if (m_pImageProcess == nullptr) {
        m_pImageProcess = new (std::nothrow) CImageProcess();
        // Loads the media library when start-up did not, and looks up what is
        // still missing; a failure shows later as the missing function's code.
        if (m_pImageProcess != nullptr) (void)LoadPXAllFunctions();
    }
    return m_pImageProcess;
}

// Each operation forwards to the object's image state with its arguments.
#define QZ_IMAGE_FORWARD_(call)                                 \
    CImageProcess* p = Process();                               \
    if (p == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;      \
    return p->call

uint32_t CImageManager::DisplayOneFrame(void* hWnd, QZFG_INPUT_IMAGE_INFO* pstDisplayFrameInfo) {
    QZ_IMAGE_FORWARD_(DisplayOneFrame(hWnd, pstDisplayFrameInfo));
}
uint32_t CImageManager::SaveBitmap(QZFG_SAVE_BITMAP_INFO* pstInfo) { QZ_IMAGE_FORWARD_(SaveBitmap(pstInfo)); }
uint32_t CImageManager::SaveJpeg(QZFG_SAVE_JPEG_INFO* pstInfo) { QZ_IMAGE_FORWARD_(SaveJpeg(pstInfo)); }
uint32_t CImageManager::SaveTiffToFile(QZFG_SAVE_TIFF_TO_FILE_INFO* pstInfo) {
    QZ_IMAGE_FORWARD_(SaveTiffToFile(pstInfo));
}
uint32_t CImageManager::SavePngToFile(QZFG_SAVE_PNG_TO_FILE_INFO* pstInfo) {
    QZ_IMAGE_FORWARD_(SavePngToFile(pstInfo));
}
uint32_t CImageManager::DrawRect(QZFG_RECT_INFO* pstRect) { QZ_IMAGE_FORWARD_(DrawRect(pstRect)); }
uint32_t CImageManager::DrawCircle(QZFG_CIRCLE_INFO* pstCircle) { QZ_IMAGE_FORWARD_(DrawCircle(pstCircle)); }
uint32_t CImageManager::DrawLines(QZFG_LINES_INFO* pstLines) { QZ_IMAGE_FORWARD_(DrawLines(pstLines)); }
uint32_t CImageManager::ConvertPixelType(QZFG_CONVERT_PIXEL_INFO* pstInfo) {
    QZ_IMAGE_FORWARD_(ConvertPixelType(pstInfo));
}
uint32_t CImageManager::JT_Decode(QZFG_JT_DECODE_PARAM* pstParam) {
    CImageProcess* p = Process();
    if (p == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    // The mask is passed on before each decode because the state may have been created before
    // m_nFrameSpecInfo was set. CImageProcess::JT_Decode uses it to pick the items it reads from
    // the decoded image.
    p->SetFrameSpecInfo(m_nFrameSpecInfo);
    return p->JT_Decode(pstParam);
}
uint32_t CImageManager::DecodeJpeg(QZFG_DECODE_JPEG_PARAM* pstParam) { QZ_IMAGE_FORWARD_(DecodeJpeg(pstParam)); }
uint32_t CImageManager::ReconstructImage(QZFG_RECONSTRUCT_INFO* pstInfo) {
    QZ_IMAGE_FORWARD_(ReconstructImage(pstInfo));
}

#undef QZ_IMAGE_FORWARD_

// The image exports: each runs its image-manager operation under the handle's
// image lock (interface, device and stream handles; buffers have none).
#include "CImageManager.h"
#include "QZFGControl.h"
#include "QzFrames.h"

namespace {

// Stops exceptions here, since the exports have C linkage and report by code. Whatever the type
// thrown, the caller gets QZ_FG_ERR_OUT_OF_MEMORY.
template <class Op>
uint32_t ImageCall(void* hHandle, Op&& op) {
    try {
        return qzfg::ImageFrame(hHandle, op);
    } catch (...) {
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
}

}  // namespace

// The name serves twice, for the export and for the CImageManager method, so the two must match:
// SaveBitmap yields QZ_FG_SaveBitmap, which calls m->SaveBitmap. pRec is handed on unchecked, null
// included.
#define QZ_IMAGE_EXPORT_(name, Rec)                                                        \
    extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_##name(QZFG_HANDLE hHandle, Rec* pRec) { \
        return ImageCall(hHandle, [&](CImageManager* m) { return m->name(pRec); });        \
    }

QZ_IMAGE_EXPORT_(SaveBitmap, QZFG_SAVE_BITMAP_INFO)
QZ_IMAGE_EXPORT_(SaveJpeg, QZFG_SAVE_JPEG_INFO)
QZ_IMAGE_EXPORT_(SaveTiffToFile, QZFG_SAVE_TIFF_TO_FILE_INFO)
QZ_IMAGE_EXPORT_(SavePngToFile, QZFG_SAVE_PNG_TO_FILE_INFO)
QZ_IMAGE_EXPORT_(DrawRect, QZFG_RECT_INFO)
QZ_IMAGE_EXPORT_(DrawCircle, QZFG_CIRCLE_INFO)
QZ_IMAGE_EXPORT_(DrawLines, QZFG_LINES_INFO)
QZ_IMAGE_EXPORT_(ConvertPixelType, QZFG_CONVERT_PIXEL_INFO)
QZ_IMAGE_EXPORT_(JT_Decode, QZFG_JT_DECODE_PARAM)
QZ_IMAGE_EXPORT_(DecodeJpeg, QZFG_DECODE_JPEG_PARAM)
QZ_IMAGE_EXPORT_(ReconstructImage, QZFG_RECONSTRUCT_INFO)

#undef QZ_IMAGE_EXPORT_

extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_DisplayOneFrame(QZFG_HANDLE hHandle, void* hWnd,
                                                               QZFG_INPUT_IMAGE_INFO* pstDisplayFrameInfo) {
    // Written out by hand because it passes a window besides the record, while the macro forwards
    // a single pointer.
    return ImageCall(hHandle, [&](CImageManager* m) { return m->DisplayOneFrame(hWnd, pstDisplayFrameInfo); });
}

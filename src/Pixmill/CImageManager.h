// Image mix-in of interface, device and stream objects: the image exports reach
// an object's image services through this base. Buffers have none.
//
// The object's image lock (taken by every image export for the whole call) is
// the only guard of this part and of the image state it owns.
#pragma once

#include <cstdint>

#include "QZFGControl.h"

class CImageProcess;

class CImageManager {
public:
    CImageManager() = default;
    CImageManager(const CImageManager&) = delete;
    CImageManager& operator=(const CImageManager&) = delete;

    uint32_t DisplayOneFrame(void* hWnd, QZFG_INPUT_IMAGE_INFO* pstDisplayFrameInfo);
    uint32_t SaveBitmap(QZFG_SAVE_BITMAP_INFO* pstInfo);
    uint32_t SaveJpeg(QZFG_SAVE_JPEG_INFO* pstInfo);
    uint32_t SaveTiffToFile(QZFG_SAVE_TIFF_TO_FILE_INFO* pstInfo);
    uint32_t SavePngToFile(QZFG_SAVE_PNG_TO_FILE_INFO* pstInfo);
    uint32_t DrawRect(QZFG_RECT_INFO* pstRect);
    uint32_t DrawCircle(QZFG_CIRCLE_INFO* pstCircle);
    uint32_t DrawLines(QZFG_LINES_INFO* pstLines);
    uint32_t ConvertPixelType(QZFG_CONVERT_PIXEL_INFO* pstInfo);
    uint32_t JT_Decode(QZFG_JT_DECODE_PARAM* pstParam);
    uint32_t DecodeJpeg(QZFG_DECODE_JPEG_PARAM* pstParam);
    uint32_t ReconstructImage(QZFG_RECONSTRUCT_INFO* pstInfo);

    // The image state, null until the first image call (or after a failed allocation).
    const CImageProcess* ImageProcess() const { return m_pImageProcess; }

protected:
    // Not virtual: layer objects are deleted through their IQZFGPort base.
    ~CImageManager();

    // Frame-information mask of JT-decoded images (bits 0 to 8); only the device
    // open sets it, from the device's "FrameSpecInfo_Reg".
    uint64_t m_nFrameSpecInfo = 0;

private:
    // The image state, created on first use; null when it cannot be allocated.
    CImageProcess* Process();

    CImageProcess* m_pImageProcess = nullptr;
};

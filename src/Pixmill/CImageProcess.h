// The image work of one handle over the media library: saving, conversion,
// decoding, rotation, flipping, splitting and display. Every operation runs
// under the handle's image lock, which serialises the use of the media handle,
// the reusable buffers and the display object.
#pragma once

#include <cstdint>

#include "QZFGControl.h"

class CQzRender;
struct PX_FUNC_TABLE;

class CImageProcess {
public:
    CImageProcess() = default;
    ~CImageProcess();
    CImageProcess(const CImageProcess&) = delete;
    CImageProcess& operator=(const CImageProcess&) = delete;

    uint32_t SaveBitmap(QZFG_SAVE_BITMAP_INFO* pstInfo);
    uint32_t SaveJpeg(QZFG_SAVE_JPEG_INFO* pstInfo);
    uint32_t SaveTiffToFile(QZFG_SAVE_TIFF_TO_FILE_INFO* pstInfo);
    uint32_t SavePngToFile(QZFG_SAVE_PNG_TO_FILE_INFO* pstInfo);
    uint32_t ConvertPixelType(QZFG_CONVERT_PIXEL_INFO* pstInfo);
    uint32_t JT_Decode(QZFG_JT_DECODE_PARAM* pstParam);
    uint32_t DecodeJpeg(QZFG_DECODE_JPEG_PARAM* pstParam);

    uint32_t ReconstructImage(QZFG_RECONSTRUCT_INFO* pstInfo);
    uint32_t RotateImage(const QZFG_INPUT_IMAGE_INFO* pIn, QZFG_OUTPUT_IMAGE_INFO* pOut, uint32_t nMode);
    uint32_t FilpImage(const QZFG_INPUT_IMAGE_INFO* pIn, QZFG_OUTPUT_IMAGE_INFO* pOut, uint32_t nMode);
    uint32_t SplitImage(QZFG_RECONSTRUCT_INFO* pstInfo, uint32_t nMode);

    uint32_t DisplayOneFrame(void* hWnd, QZFG_INPUT_IMAGE_INFO* pstDisplayFrameInfo);
    uint32_t InitRender(uint32_t nPixelType);
    uint32_t DrawRect(QZFG_RECT_INFO* pstRect);
    uint32_t DrawCircle(QZFG_CIRCLE_INFO* pstCircle);
    uint32_t DrawLines(QZFG_LINES_INFO* pstLines);

    // A JPEG or JT frame is decoded into the decode buffer and the block
    // rewritten to describe the decoded image; other frames are left alone.
    uint32_t DecodeInner(QZFG_INPUT_IMAGE_INFO* pFrame);
    // Converts the frame into the conversion buffer (nSize bytes) for display.
    uint32_t ConvertPixelTypeInner(QZFG_INPUT_IMAGE_INFO* pFrame, uint32_t nSize, uint32_t nDstPixelType);
    // Reads the selected frame-information items from the first nLen bytes of
    // a decoded image; items that do not lie wholly within them stay 0.
    static void ParseFrameSpecInfo(uint64_t nMask, const uint8_t* pImage, uint32_t nLen, QZFG_FRAME_SPEC_INFO* pOut);

    void SetFrameSpecInfo(uint64_t nMask) { m_nFrameSpecInfo = nMask; }

    // For diagnostics and tests.
    void* MediaHandle() const { return m_hMediaHandle; }
    const CQzRender* Render() const { return m_pcRender; }
    uint32_t DecodeBufferSize() const { return m_nDecodeBufSize; }
    uint32_t ConvertBufferSize() const { return m_nConvertBufSize; }

private:
    // Makes the media handle when there is none.
    uint32_t EnsureMediaHandle(const PX_FUNC_TABLE& f);
    // Reuses the buffer when it is large enough, else replaces it; false when
    // the allocation failed (the buffer is then gone).
    static bool RenewBuffer(uint8_t** ppBuf, uint32_t* pnSize, uint32_t nNeed);
    // Creates the display object when there is none; false when out of memory.
    bool EnsureRender();

    CQzRender* m_pcRender = nullptr;
    uint32_t m_nLastPixelType = 0xFFFFFFFFu;
    uint32_t m_nDisplayMode = 1;
    uint8_t m_bReinitRender = 0;
    uint8_t* m_pConvertBuf = nullptr;
    uint32_t m_nConvertBufSize = 0;
    uint8_t* m_pDecodeBuf = nullptr;
    uint32_t m_nDecodeBufSize = 0;
    void* m_hMediaHandle = nullptr;
    uint64_t m_nFrameSpecInfo = 0;
};

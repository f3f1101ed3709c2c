// Rotation and flipping through the media library, and the split of an image
// by lines, which needs no media library.
#include <cstring>

#include "CImageProcess.h"
#include "QzImageTypes.h"
#include "QzLog.h"
#include "QzMediaLib.h"

using namespace qzimg;

// Dispatches on the mode. Rotation and flipping fill only stOutputImageInfo[0], while a split
// fills one entry per block, so the caller must prepare as many outputs as the mode asks for. A
// mode outside the cases returns QZ_FG_ERR_NOT_IMPLEMENTED before any output is looked at.
uint32_t CImageProcess::ReconstructImage(QZFG_RECONSTRUCT_INFO* p) {
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "ReconstructImage failed, Param is NULL, nRet[0x%x]",
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    switch (p->enReconstructMode) {
        case QZ_FG_ROTATE_90:
        case QZ_FG_ROTATE_180:
        case QZ_FG_ROTATE_270:
            return RotateImage(&p->stInputImageInfo, &p->stOutputImageInfo[0], p->enReconstructMode);
        case QZ_FG_FLIP_1:
        case QZ_FG_FLIP_2:
            return FilpImage(&p->stInputImageInfo, &p->stOutputImageInfo[0], p->enReconstructMode);
        case QZ_FG_SPLIT_2:
        case QZ_FG_SPLIT_3:
        case QZ_FG_SPLIT_4:
            return SplitImage(p, p->enReconstructMode);
        default:
            return QZ_FG_ERR_NOT_IMPLEMENTED;
    }
}

namespace {

// Log texts that let rotation and flipping share RunGeometry. The strings are used as formats
// there and in the two callers, so a change to the conversions of one member must be made in both
// kRotate and kFlip and match the arguments passed.
struct GeometryTexts {
    const char* pMethod;
    const char* pNull;
    const char* pSizes;
    const char* pTooLarge;
    const char* pMissing;
    const char* pFailed;
    const char* pSuccess;
};

const GeometryTexts kRotate = {
    "RotateImage",
    "RotateImage failed, Param is NULL, nRet[0x%x]",
    "RotateImage failed, intput nImageBufLen[%d] or output nImageBufsize[%d] is invalid, nRet[0x%x]",
    "RotateImage failed, nWidth[%u], nHeight[%u], enPixelType[%x] line step too large, nRet[0x%x]",
    "RotateImage failed, QZ_PX_Rotate is not available, nRet[0x%x]",
    "RotateImage failed, nRet[0x%x], nWidth[%d], nHeight[%d], enPixelType[%x], nImageBufLen[%d], enRotationAngle[%d]",
    "Rotate Image success, nWidth[%d], nHeight[%d], enPixelType[%x], enRotationAngle[%d]",
};

const GeometryTexts kFlip = {
    "FilpImage",
    "FilpImage failed, Param is NULL, nRet[0x%x]",
    "FilpImage failed, intput nImageBufLen[%d] or output nImageBufsize[%d] is invalid, nRet[0x%x]",
    "FilpImage failed, nWidth[%u], nHeight[%u], enPixelType[%x] line step too large, nRet[0x%x]",
    "FilpImage failed, QZ_PX_Flip is not available, nRet[0x%x]",
    "FilpImage failed, nRet[0x%x], nWidth[%d], nHeight[%d], enPixelType[%x], nImageBufLen[%d], enFlipType[%d]",
    "Filp Image success, nWidth[%d], nHeight[%d], enPixelType[%x], enFlipType[%d]",
};

// Logs under the name held in the text set, so a line from the shared helper shows RotateImage or
// FilpImage as its method.
#define QZ_GEO_LOG_(level, t, fmt, ...) WriteLog((level), __FILE__, __LINE__, (t).pMethod, "", "", fmt, __VA_ARGS__)

}  // namespace

// Rotation (bRotate) or flip: the shared course, over QZ_PX_Rotate or QZ_PX_Flip.
static uint32_t RunGeometry(const QZFG_INPUT_IMAGE_INFO* pIn, QZFG_OUTPUT_IMAGE_INFO* pOut, uint32_t nMode,
                            bool bRotate, void* hMedia, decltype(PX_FUNC_TABLE::pQZ_PX_Rotate) pfn) {
    const GeometryTexts& t = bRotate ? kRotate : kFlip;
    // Not 0 here: both callers turn away types other than Mono8, RGB8 and BGR8 first. Those three
    // are all in the pixel table, so the media type set below cannot be -1.
    const uint32_t nBpp = PlainBytesPerPixel(pIn->enPixelType);
    // The operation sits in the low four bits of the mode; only this part goes to the media
    // library and into the log.
    const uint32_t nLow = nMode & 0xFu;
    const bool bSwap = bRotate && nLow != 2;  // 90 and 270 swap width and height
    // Steps are worked out in 64 bits because the record takes 32: a width of 0x60000000 at 3
    // bytes gives 0x120000000, which would wrap to 0x20000000. For a 640 x 480 RGB8 image turned
    // by 90 degrees the source step is 1920 and the destination step 480 * 3 = 1440.
    const uint64_t nSrcStep = static_cast<uint64_t>(pIn->nWidth) * nBpp;
    const uint64_t nDstStep = static_cast<uint64_t>(bSwap ? pIn->nHeight : pIn->nWidth) * nBpp;
    if (nSrcStep > kMaxU32 || nDstStep > kMaxU32) {
        QZ_GEO_LOG_(LOG_LEVEL_ERROR, t, t.pTooLarge, pIn->nWidth, pIn->nHeight, pIn->enPixelType,
                    QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // A library that loads without this function leaves the pointer null, so it must be tested
    // before the call.
    if (pfn == nullptr) {
        QZ_GEO_LOG_(LOG_LEVEL_ERROR, t, t.pMissing, QZ_FG_ERR_LOAD_LIBRARY);
        return QZ_FG_ERR_LOAD_LIBRARY;
    }
    QZ_PX_ROTATE_PARAM r;
    std::memset(&r, 0, sizeof(r));
    r.enPixelType = PixelTypeToMediaType(pIn->enPixelType);
    r.nWidth = pIn->nWidth;
    r.nHeight = pIn->nHeight;
    r.nSrcLineStep = static_cast<uint32_t>(nSrcStep);
    r.pSrcData = pIn->pImageBuf;
    r.nSrcDataLen = pIn->nImageBufLen;
    r.nDstLineStep = static_cast<uint32_t>(nDstStep);
    r.pDstBuf = pOut->pImageBuf;
    r.nDstBufLen = pOut->nImageBufLen;
    r.nDstBufSize = pOut->nImageBufSize;
    r.nMode = nLow;
    r.nKind = bRotate ? 0x40u : 0u;
    const uint32_t media = pfn(hMedia, &r);
    // Copied back before the result is tested, so the caller's length is overwritten even on
    // failure. Width, height and pixel type change only on success.
    pOut->nImageBufLen = r.nDstBufLen;
    if (media != 0) {
        QZ_GEO_LOG_(LOG_LEVEL_ERROR, t, t.pFailed, media, pIn->nWidth, pIn->nHeight, pIn->enPixelType,
                    pIn->nImageBufLen, nLow);
        return ConvertMediaError(media);
    }
    // The size comes from the record as the media call left it; bSwap influences only the line
    // step.
    pOut->nWidth = r.nWidth;
    pOut->nHeight = r.nHeight;
    pOut->enPixelType = pIn->enPixelType;
    QZ_GEO_LOG_(LOG_LEVEL_DEBUG, t, t.pSuccess, pOut->nWidth, pOut->nHeight, pOut->enPixelType, nLow);
    return QZ_FG_OK;
}

// Checks arguments first, so a bad call neither creates a media handle nor touches the output. The
// order decides the result code: null pointers, then zero lengths, then the pixel type.
uint32_t CImageProcess::RotateImage(const QZFG_INPUT_IMAGE_INFO* pIn, QZFG_OUTPUT_IMAGE_INFO* pOut, uint32_t nMode) {
    if (pIn == nullptr || pIn->pImageBuf == nullptr || pOut == nullptr || pOut->pImageBuf == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", kRotate.pNull, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (pIn->nImageBufLen == 0 || pOut->nImageBufSize == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", kRotate.pSizes, pIn->nImageBufLen, pOut->nImageBufSize,
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (PlainBytesPerPixel(pIn->enPixelType) == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "RotateImage failed, PixelType[%x] is not support, nRet[0x%x]",
               pIn->enPixelType, QZ_FG_ERR_IMG_PIXEL_TYPE);
        return QZ_FG_ERR_IMG_PIXEL_TYPE;
    }
    // One copy of the table serves both the handle creation and the rotation, so the two steps
    // work with the same set of pointers.
    const PX_FUNC_TABLE f = PXGetFunctions();
    const uint32_t nRet = EnsureMediaHandle(f);
    if (nRet != QZ_FG_OK) return nRet;
    return RunGeometry(pIn, pOut, nMode, true, m_hMediaHandle, f.pQZ_PX_Rotate);
}

// Takes the same steps as RotateImage but passes QZ_PX_Flip and bRotate false, which keeps the
// destination line step equal to the source step.
uint32_t CImageProcess::FilpImage(const QZFG_INPUT_IMAGE_INFO* pIn, QZFG_OUTPUT_IMAGE_INFO* pOut, uint32_t nMode) {
    if (pIn == nullptr || pIn->pImageBuf == nullptr || pOut == nullptr || pOut->pImageBuf == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", kFlip.pNull, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (pIn->nImageBufLen == 0 || pOut->nImageBufSize == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", kFlip.pSizes, pIn->nImageBufLen, pOut->nImageBufSize,
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Returns without a log line, unlike the same test in RotateImage.
    if (PlainBytesPerPixel(pIn->enPixelType) == 0) return QZ_FG_ERR_IMG_PIXEL_TYPE;
    const PX_FUNC_TABLE f = PXGetFunctions();
    const uint32_t nRet = EnsureMediaHandle(f);
    if (nRet != QZ_FG_OK) return nRet;
    return RunGeometry(pIn, pOut, nMode, false, m_hMediaHandle, f.pQZ_PX_Flip);
}

uint32_t CImageProcess::SplitImage(QZFG_RECONSTRUCT_INFO* p, uint32_t nMode) {
    const uint32_t nRetParam = QZ_FG_ERR_INVALID_PARAMETER;
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SplitImage failed, Param is NULL, nRet[0x%x]", nRetParam);
        return nRetParam;
    }
    const QZFG_INPUT_IMAGE_INFO& in = p->stInputImageInfo;
    const uint32_t N = nMode & 0xFu;
    const uint32_t W = in.nWidth, H = in.nHeight, T = in.enPixelType, Len = in.nImageBufLen;
    // In 64 bits: a product that wrapped could pass the length test and run
    // the copies past both images.
    const uint64_t nNeed = static_cast<uint64_t>((T >> 19) & 0x1Fu) * W * H;
    // The length must match exactly, so a longer buffer is refused as well as a shorter one. A 640
    // x 480 RGB8 image needs 3 * 640 * 480 = 921600 bytes.
    if (nNeed != Len || W == 0 || H == 0 || Len == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SplitImage failed, Param is NULL, nRet[0x%x], nWidth[%d], nHeight[%d], "
               "enPixelType[%d], nImageBufLen[%d], NeedSize[%llu]", nRetParam, W, H, T, Len,
               static_cast<unsigned long long>(nNeed));
        return nRetParam;
    }
    const uint64_t L = static_cast<uint64_t>(BitsPerPixel(T)) * W / 8;
    // Looks through all blocks for a missing buffer before any size is compared, so a null last
    // block is reported ahead of a first block that is too small.
    for (uint32_t i = 0; i < N; ++i) {
        const QZFG_OUTPUT_IMAGE_INFO& o = p->stOutputImageInfo[i];
        if (o.pImageBuf == nullptr || o.nImageBufSize == 0) {
            QZ_LOG(LOG_LEVEL_ERROR, "", "", "SplitImage failed, nRet[0x%x], stOutputImageInfo[%d] Param is invalid, "
                   "pImageBuf[%p], nImageBufSize[%d]", nRetParam, i, static_cast<void*>(o.pImageBuf), o.nImageBufSize);
            return nRetParam;
        }
    }
    // Every block is checked before any is written: a failed split changes nothing.
    for (uint32_t i = 0; i < N; ++i) {
        // The first H % N blocks take one line more than the rest: 10 lines over 4 blocks give 3,
        // 3, 2 and 2. The same formula sets nHeight below and must stay in step with it.
        const uint64_t nLines = H / N + (i < H % N ? 1u : 0u);
        const uint64_t nLen = nLines * L;
        if (nLen > p->stOutputImageInfo[i].nImageBufSize) {
            QZ_LOG(LOG_LEVEL_ERROR, "", "", "SplitImage failed, nRet[0x%x], stOutputImageInfo[%d] Buffer is too small, "
                   "NeedSize[%llu], InputSize[%d]", QZ_FG_ERR_BUFFER_TOO_SMALL, i,
                   static_cast<unsigned long long>(nLen), p->stOutputImageInfo[i].nImageBufSize);
            return QZ_FG_ERR_BUFFER_TOO_SMALL;
        }
    }
    for (uint32_t i = 0; i < N; ++i) {
        QZFG_OUTPUT_IMAGE_INFO& o = p->stOutputImageInfo[i];
        o.nHeight = H / N + (i < H % N ? 1u : 0u);
        o.nWidth = W;
        o.enPixelType = T;
        // This product was compared with nImageBufSize in the pass above, so the length reported
        // stays within the block's buffer.
        o.nImageBufLen = static_cast<uint32_t>(o.nHeight * L);
    }
    const size_t nLine = static_cast<size_t>(L);
    const uint8_t* src = in.pImageBuf;
    // The source is read as lines packed without padding, and the rows of each block are packed
    // the same way. memcpy requires that no output buffer overlaps the input image.
    for (uint32_t r = 0; r < H; ++r, src += nLine) {
        std::memcpy(p->stOutputImageInfo[r % N].pImageBuf + static_cast<size_t>(r / N) * nLine, src, nLine);
    }
    QZ_LOG(LOG_LEVEL_DEBUG, "", "", "Split Image success, nWidth[%d], nHeight[%d], enPixelType[%x], nSplitNum[%d]", W,
           H, T, N);
    return QZ_FG_OK;
}

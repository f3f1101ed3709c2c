/*
 * Saves, converts and decodes images by filling media library records and calling the functions of
 * the PX table. The calls share one media handle, created on first need, plus one buffer for
 * decoded frames and one for converted frames. The saves run through SaveCourse, which decodes a
 * compressed frame first, and both decoders run through DecodeCourse. DecodeInner and
 * ConvertPixelTypeInner redirect a frame record to the internal buffers, so its data lasts only
 * until the next call that reuses the buffer. Nothing here locks this state, so calls on one
 * object must not overlap.
 */
#include "CImageProcess.h"

#include <cstring>
#include <new>

#include "CQzRender.h"
#include "QzImageTypes.h"
#include "QzLog.h"
#include "QzMediaLib.h"
#include "QzOs.h"

using namespace qzimg;

// The media handle goes back through the function table, which is fetched again here because no
// copy of it is kept in the object.
CImageProcess::~CImageProcess() {
    delete m_pcRender;
    m_pcRender = nullptr;
    if (m_hMediaHandle != nullptr) {
        const PX_FUNC_TABLE f = PXGetFunctions();
        if (f.pQZ_PX_DestroyHandle != nullptr) (void)f.pQZ_PX_DestroyHandle(m_hMediaHandle);
        m_hMediaHandle = nullptr;
        // Balances the PXHandleCreated call in EnsureMediaHandle. It runs even when the destroy
        // function is missing, because the handle is given up either way.
        PXHandleDestroyed();
    }
    OsAlignedFree(m_pConvertBuf);
    m_pConvertBuf = nullptr;
    m_nConvertBufSize = 0;
    OsAlignedFree(m_pDecodeBuf);
    m_pDecodeBuf = nullptr;
    m_nDecodeBufSize = 0;
}

// Repeated calls are cheap: an existing handle is kept for the life of the object. A missing
// create function gives QZ_FG_ERR_LOAD_LIBRARY and a null handle gives QZ_FG_ERR_IMG_HANDLE; in
// both cases the member stays null and a later call tries again.
uint32_t CImageProcess::EnsureMediaHandle(const PX_FUNC_TABLE& f) {
    if (m_hMediaHandle != nullptr) return QZ_FG_OK;
    if (f.pQZ_PX_CreateHandle == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    m_hMediaHandle = f.pQZ_PX_CreateHandle();
    if (m_hMediaHandle == nullptr) return QZ_FG_ERR_IMG_HANDLE;
    // Reported once per handle and only after creation succeeded, so that it pairs with the one
    // PXHandleDestroyed call in the destructor.
    PXHandleCreated();
    return QZ_FG_OK;
}

// The buffer only grows, and its old contents are not kept. With 6 MB held, a need of 2 MB reuses
// the buffer and the size stays 6 MB, while a need of 8 MB frees it and allocates anew. Pointers
// handed out earlier are invalid after such a renewal.
bool CImageProcess::RenewBuffer(uint8_t** ppBuf, uint32_t* pnSize, uint32_t nNeed) {
    if (*ppBuf != nullptr && *pnSize >= nNeed) return true;
    // Freeing first means the old and the new buffer never exist together, which matters with
    // large frames.
    OsAlignedFree(*ppBuf);
    *pnSize = 0;
    *ppBuf = static_cast<uint8_t*>(OsAlignedAlloc(nNeed, 32));
    // The pointer is now null and the size 0, so the pair still agrees and the next call allocates
    // again.
    if (*ppBuf == nullptr) return false;
    *pnSize = nNeed;
    return true;
}

// Turns a JPEG or JT frame into an uncompressed one held in m_pDecodeBuf; other types return
// QZ_FG_OK with the record untouched. Callers pass a copy of the user's record, since a successful
// decode overwrites its size, type, pointer and length.
uint32_t CImageProcess::DecodeInner(QZFG_INPUT_IMAGE_INFO* pFrame) {
    if (pFrame->pImageBuf == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const bool bJpeg = pFrame->enPixelType == kJpeg;
    if (!bJpeg && !IsJt(pFrame->enPixelType)) return QZ_FG_OK;
    // The JPEG type does not tell the decoded depth, so 24 bits per pixel are reserved. A 1920 x
    // 1080 JPEG frame therefore gets 1920 x 1080 x 24 / 8 = 6,220,800 bytes. nBits is 64-bit and
    // comes first, so the product is not cut to 32 bits before the check below.
    const uint64_t nBits = bJpeg ? 24 : BitsPerPixel(pFrame->enPixelType);
    const uint64_t nNeed = nBits * pFrame->nWidth * pFrame->nHeight / 8;
    if (nNeed > kMaxU32) {
        const uint32_t nRet = QZ_FG_ERR_INVALID_PARAMETER;
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Decode failed, nWidth[%u], nHeight[%u], enPixelType[0x%x] too large, nRet[0x%x]",
               pFrame->nWidth, pFrame->nHeight, pFrame->enPixelType, nRet);
        return nRet;
    }
    if (!RenewBuffer(&m_pDecodeBuf, &m_nDecodeBufSize, static_cast<uint32_t>(nNeed))) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "DisplayOneFrame failed, Malloc Decode buf failed, Need[%u]",
               static_cast<uint32_t>(nNeed));
        return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    uint32_t nRet;
    uint32_t nWidth, nHeight, nType, nLen;
    if (bJpeg) {
        QZFG_DECODE_JPEG_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.pSrcBuf = pFrame->pImageBuf;
        p.nSrcLen = pFrame->nImageBufLen;
        p.pDstBuf = m_pDecodeBuf;
        // The decoder is offered the whole buffer, which can be larger than nNeed after an
        // earlier, bigger frame.
        p.nDstBufSize = m_nDecodeBufSize;
        nRet = DecodeJpeg(&p);
        nWidth = p.nWidth, nHeight = p.nHeight, nType = p.enDstPixelType, nLen = p.nDstBufLen;
    } else {
        QZFG_JT_DECODE_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.pSrcBuf = pFrame->pImageBuf;
        p.nSrcLen = pFrame->nImageBufLen;
        p.pDstBuf = m_pDecodeBuf;
        p.nDstBufSize = m_nDecodeBufSize;
        // The frame information parsed by this call lands in the local record and is dropped; only
        // the image is used here.
        nRet = JT_Decode(&p);
        nWidth = p.nWidth, nHeight = p.nHeight, nType = p.enDstPixelType, nLen = p.nDstBufLen;
    }
    // The record changes only on success. The decoder's width and height replace the caller's,
    // which served just to size the buffer.
    if (nRet == QZ_FG_OK) {
        pFrame->nWidth = nWidth;
        pFrame->nHeight = nHeight;
        pFrame->enPixelType = nType;
        pFrame->pImageBuf = m_pDecodeBuf;
        pFrame->nImageBufLen = nLen;
    }
    return nRet;
}

// ---- saving ----------------------------------------------------------------

namespace {

// Steps shared by the four saves once their own checks passed: decode a copy of
// the frame, refuse an interpolation the media library cannot do, make the
// media handle, and call the format's function. `call` fills and runs the media
// record (0x80190023 when its function is missing) and reports the media
// result; `fail` logs a media failure, `end` the end line of every other outcome.
template <class Call, class Fail, class End>
uint32_t SaveCourse(CImageProcess* self, const char* pMethod, const QZFG_INPUT_IMAGE_INFO& in, uint32_t nCfaMethod,
                    const char* pStart,
                    uint32_t (CImageProcess::*ensure)(const PX_FUNC_TABLE&), Call&& call, Fail&& fail, End&& end) {
    // Started before the decode, so the time in the end line includes it.
    const double t0 = GetHighResTimeMs();
    QZ_LOG_M(LOG_LEVEL_DEBUG, pMethod, "", "", "%s", pStart);
    QZFG_INPUT_IMAGE_INFO copy = in;
    uint32_t nRet = self->DecodeInner(&copy);
    if (nRet == QZ_FG_OK) {
        // The type is taken after the decode, because a compressed frame shows its real pixel type
        // only then. The interpolation check below depends on it.
        const int32_t nMediaType = PixelTypeToMediaType(copy.enPixelType);
        if (CfaMethodRefused(nCfaMethod, nMediaType)) {
            nRet = QZ_FG_ERR_IMG_SUPPORT;
        } else {
            // Held by value, so the null check in `call` and the call itself see the same function
            // pointer.
            const PX_FUNC_TABLE f = PXGetFunctions();
            // Must come before `call`, whose lambdas read m_hMediaHandle at the moment they run.
            nRet = (self->*ensure)(f);
            if (nRet == QZ_FG_OK) {
                uint32_t nMedia = 0;
                nRet = call(f, copy, nMediaType, ConvertCfaMethod(nCfaMethod), &nMedia);
                // The two results are kept apart: nRet tells whether the media function could be
                // called, nMedia what it answered. Returning here leaves a media failure with its
                // error line only and no end line.
                if (nRet == QZ_FG_OK && nMedia != 0) {
                    fail(nMedia);
                    return ConvertMediaError(nMedia);
                }
            }
        }
    }
    end(GetHighResTimeMs() - t0, nRet);
    return nRet;
}

// A template because the save records are separate types that share these field names. The record
// must be zero-filled beforehand, since only the common fields are set here. The image pointer is
// passed on without copying the data, so the frame has to stay in place until the media call
// returns.
template <class R>
void FillMediaImage(R* r, const QZFG_INPUT_IMAGE_INFO& img, int32_t nMediaType, uint32_t nMethod) {
    r->nWidth = img.nWidth;
    r->nHeight = img.nHeight;
    r->enPixelType = nMediaType;
    r->pData = img.pImageBuf;
    r->nDataLen = img.nImageBufLen;
    r->nMethodValue = nMethod;
}

}  // namespace

// The media handle is private; the save course reaches it through this.
#define QZ_SAVE_ENSURE_ &CImageProcess::EnsureMediaHandle

// Writes the bitmap into the caller's buffer. If the course stops before the media call, for
// instance on a failed decode, nImageBufOutLen keeps the value it had.
uint32_t CImageProcess::SaveBitmap(QZFG_SAVE_BITMAP_INFO* p) {
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr || p->pImageBufOut == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SaveBitmap failed, Param is NULL, nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const QZFG_INPUT_IMAGE_INFO& in = p->stInputImageInfo;
    return SaveCourse(
        this, "SaveBitmap", in, p->nCfaMethod, "Save Bitmap start", QZ_SAVE_ENSURE_,
        [&](const PX_FUNC_TABLE& f, const QZFG_INPUT_IMAGE_INFO& img, int32_t mt, uint32_t method, uint32_t* media) {
            if (f.pQZ_PX_SaveImageEx == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
            QZ_PX_SAVE_IMAGE_PARAM r;
            std::memset(&r, 0, sizeof(r));
            // img is the frame after decoding, while `in`, used by the log lines, still describes
            // what the caller passed.
            FillMediaImage(&r, img, mt, method);
            r.enImageType = QZ_PX_IMAGE_BMP;
            r.pImageBuffer = p->pImageBufOut;
            r.nBufferSize = p->nImageBufOutSize;
            *media = f.pQZ_PX_SaveImageEx(m_hMediaHandle, &r);
            // Taken over before the media result is looked at, so the caller gets the reported
            // length after a failure too.
            p->nImageBufOutLen = r.nImageLen;
            return QZ_FG_OK;
        },
        [&](uint32_t media) {
            QZ_LOG_M(LOG_LEVEL_ERROR, "SaveBitmap", "", "", "SaveBitmap failed, nWidth[%d], nHeight[%d], enPixelType[%x], nDataLen[%d], "
                   "nCfaMethod[%d], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType, in.nImageBufLen, p->nCfaMethod,
                   media);
        },
        [&](double ms, uint32_t rc) {
            QZ_LOG_M(LOG_LEVEL_DEBUG, "SaveBitmap", "", "", "Save Bitmap end, nWidth[%d], nHeight[%d], enPixelType[0x%x], nDataLen[%d], "
                   "nCfaMethod[%d], Milliseconds[%f], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType,
                   in.nImageBufLen, p->nCfaMethod, ms, rc);
        });
}

// The quality range of 1 to 100 is checked before the pass-through of JPEG input, so a JPEG frame
// with quality 0 is refused although the value would not be used.
uint32_t CImageProcess::SaveJpeg(QZFG_SAVE_JPEG_INFO* p) {
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr || p->pImageBufOut == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SaveJpeg failed, Param is NULL, nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (p->nJpgQuality < 1 || p->nJpgQuality > 100) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SaveJpeg failed, nJpgQuality[%d] is out of range, nRet[0x%x]", p->nJpgQuality,
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const QZFG_INPUT_IMAGE_INFO& in = p->stInputImageInfo;
    // This branch needs neither a decode nor a media handle, so it works without the media library
    // and does not lose quality by encoding twice.
    if (in.enPixelType == kJpeg) {
        // Already a JPEG frame: handed over as it is.
        if (p->nImageBufOutSize < in.nImageBufLen) return QZ_FG_ERR_BUFFER_TOO_SMALL;
        // memmove keeps the result right when the input and output buffers overlap.
        std::memmove(p->pImageBufOut, in.pImageBuf, in.nImageBufLen);
        p->nImageBufOutLen = in.nImageBufLen;
        return QZ_FG_OK;
    }
    return SaveCourse(
        this, "SaveJpeg", in, p->nCfaMethod, "Save Jpeg start", QZ_SAVE_ENSURE_,
        [&](const PX_FUNC_TABLE& f, const QZFG_INPUT_IMAGE_INFO& img, int32_t mt, uint32_t method, uint32_t* media) {
            if (f.pQZ_PX_SaveImageEx == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
            QZ_PX_SAVE_IMAGE_PARAM r;
            std::memset(&r, 0, sizeof(r));
            FillMediaImage(&r, img, mt, method);
            r.enImageType = QZ_PX_IMAGE_JPEG;
            r.pImageBuffer = p->pImageBufOut;
            r.nBufferSize = p->nImageBufOutSize;
            r.nJpgQuality = p->nJpgQuality;
            *media = f.pQZ_PX_SaveImageEx(m_hMediaHandle, &r);
            p->nImageBufOutLen = r.nImageLen;
            return QZ_FG_OK;
        },
        [&](uint32_t media) {
            QZ_LOG_M(LOG_LEVEL_ERROR, "SaveJpeg", "", "", "SaveJpeg failed, nWidth[%d], nHeight[%d], enPixelType[%x], nImageBufLen[%d], "
                   "nCfaMethod[%d], nJpgQuality[%d], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType,
                   in.nImageBufLen, p->nCfaMethod, p->nJpgQuality, media);
        },
        [&](double ms, uint32_t rc) {
            QZ_LOG_M(LOG_LEVEL_DEBUG, "SaveJpeg", "", "", "Save Jpeg end, nWidth[%d], nHeight[%d], enPixelType[0x%x], nDataLen[%d], "
                   "nCfaMethod[%d], nJpgQuality[%d], Milliseconds[%f], nRet[0x%x]", in.nWidth, in.nHeight,
                   in.enPixelType, in.nImageBufLen, p->nCfaMethod, p->nJpgQuality, ms, rc);
        });
}

// The media library writes the file itself, so there is no output buffer or length to report. The
// three fTiffParam and nTiffParam values are passed on unchecked.
uint32_t CImageProcess::SaveTiffToFile(QZFG_SAVE_TIFF_TO_FILE_INFO* p) {
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr || p->pcImagePath == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SaveTiffToFile failed, Param is NULL, nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const QZFG_INPUT_IMAGE_INFO& in = p->stInputImageInfo;
    // Reads the first character of the path, which is valid only after the null check above.
    if (p->pcImagePath[0] == '\0' || in.nImageBufLen == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SaveTiffToFile failed, pcImagePath[%s] or nImageBufLen[%d] is invalid, "
               "nRet[0x%x]", p->pcImagePath, in.nImageBufLen, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    return SaveCourse(
        this, "SaveTiffToFile", in, p->nCfaMethod, "Save Tiff start", QZ_SAVE_ENSURE_,
        [&](const PX_FUNC_TABLE& f, const QZFG_INPUT_IMAGE_INFO& img, int32_t mt, uint32_t method, uint32_t* media) {
            if (f.pQZ_PX_SaveTiffToFileEx == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
            QZ_PX_SAVE_TIFF_PARAM r;
            std::memset(&r, 0, sizeof(r));
            FillMediaImage(&r, img, mt, method);
            r.pcImagePath = p->pcImagePath;
            r.fTiffParam1 = p->fTiffParam1;
            r.fTiffParam2 = p->fTiffParam2;
            r.nTiffParam3 = p->nTiffParam3;
            *media = f.pQZ_PX_SaveTiffToFileEx(m_hMediaHandle, &r);
            return QZ_FG_OK;
        },
        [&](uint32_t media) {
            QZ_LOG_M(LOG_LEVEL_ERROR, "SaveTiffToFile", "", "", "SaveTiffToFile failed, nWidth[%d], nHeight[%d], enPixelType[%x], "
                   "nImageBufLen[%d], nCfaMethod[%d], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType,
                   in.nImageBufLen, p->nCfaMethod, media);
        },
        [&](double ms, uint32_t rc) {
            QZ_LOG_M(LOG_LEVEL_DEBUG, "SaveTiffToFile", "", "", "Save Tiff end, nWidth[%d], nHeight[%d], enPixelType[0x%x], nDataLen[%d], "
                   "nCfaMethod[%d], Milliseconds[%f], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType,
                   in.nImageBufLen, p->nCfaMethod, ms, rc);
        });
}

uint32_t CImageProcess::SavePngToFile(QZFG_SAVE_PNG_TO_FILE_INFO* p) {
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr || p->pcImagePath == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SavePngToFile failed, Param is NULL, nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const QZFG_INPUT_IMAGE_INFO& in = p->stInputImageInfo;
    if (p->pcImagePath[0] == '\0' || in.nImageBufLen == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SavePngToFile failed, pcImagePath[%s] or nImageBufLen[%d] is invalid, "
               "nRet[0x%x]", p->pcImagePath, in.nImageBufLen, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // 0 stands for the lowest level and is replaced in the caller's own record, so the caller
    // finds 1 there afterwards. Levels 1 to 9 pass, and 10 is refused.
    if (p->nPngCompression == 0) p->nPngCompression = 1;
    if (p->nPngCompression > 9) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "SavePngToFile failed, nPngCompression[%d] is out of range, nRet[0x%x]",
               p->nPngCompression, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    return SaveCourse(
        this, "SavePngToFile", in, p->nCfaMethod, "Save Png start", QZ_SAVE_ENSURE_,
        [&](const PX_FUNC_TABLE& f, const QZFG_INPUT_IMAGE_INFO& img, int32_t mt, uint32_t method, uint32_t* media) {
            if (f.pQZ_PX_SaveImageToFileEx2 == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
            QZ_PX_SAVE_FILE_PARAM r;
            std::memset(&r, 0, sizeof(r));
            FillMediaImage(&r, img, mt, method);
            r.enImageType = QZ_PX_IMAGE_PNG;
            r.pcImagePath = p->pcImagePath;
            // For PNG the record's quality field carries the compression level.
            r.nQuality = p->nPngCompression;
            *media = f.pQZ_PX_SaveImageToFileEx2(m_hMediaHandle, &r);
            return QZ_FG_OK;
        },
        [&](uint32_t media) {
            QZ_LOG_M(LOG_LEVEL_ERROR, "SavePngToFile", "", "", "SavePngToFile failed, nWidth[%d], nHeight[%d], enPixelType[%x], "
                   "nImageBufLen[%d], nCfaMethod[%d], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType,
                   in.nImageBufLen, p->nCfaMethod, media);
        },
        [&](double ms, uint32_t rc) {
            QZ_LOG_M(LOG_LEVEL_DEBUG, "SavePngToFile", "", "", "Save Png end, nWidth[%d], nHeight[%d], enPixelType[0x%x], nDataLen[%d], "
                   "nCfaMethod[%d], Milliseconds[%f], nRet[0x%x]", in.nWidth, in.nHeight, in.enPixelType,
                   in.nImageBufLen, p->nCfaMethod, ms, rc);
        });
}

#undef QZ_SAVE_ENSURE_

// ---- conversion ------------------------------------------------------------

uint32_t CImageProcess::ConvertPixelType(QZFG_CONVERT_PIXEL_INFO* p) {
    // Converts from the caller's input buffer straight into the caller's output buffer. Unlike the
    // saves, it has no decode step: the input goes to the media library with the type the caller
    // stated.
    if (p == nullptr || p->stInputImageInfo.pImageBuf == nullptr || p->stOutputImageInfo.pImageBuf == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "ConvertPixelType failed, Param is NULL, nRet[0x%x]",
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const QZFG_INPUT_IMAGE_INFO& in = p->stInputImageInfo;
    QZFG_OUTPUT_IMAGE_INFO& out = p->stOutputImageInfo;
    if (in.nImageBufLen == 0 || out.nImageBufSize == 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "ConvertPixelType failed, intput nImageBufLen[%d] or output nImageBufsize[%d] "
               "is invalid, nRet[0x%x]", in.nImageBufLen, out.nImageBufSize, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const PX_FUNC_TABLE f = PXGetFunctions();
    uint32_t nRet = EnsureMediaHandle(f);
    if (nRet != QZ_FG_OK) return nRet;

    // Filter, gamma and colour matrix are set on the shared handle, not in the conversion record,
    // so they must be in place before the conversion call. They are applied again for each Bayer
    // frame, because the caller may have changed them since the last one.
    if (IsBayer(in.enPixelType)) {
        uint32_t media;
        // A setter missing from the table is skipped and the conversion goes on without it. A
        // setter that is present and fails ends the call, so no image is produced with half of the
        // settings.
        if (f.pQZ_PX_SetBayerFilterEnable != nullptr &&
            (media = f.pQZ_PX_SetBayerFilterEnable(m_hMediaHandle, p->bFilterEnable)) != 0) {
            QZ_LOG(LOG_LEVEL_ERROR, "", "", "SetBayerFilterEnable failed, nRet[%x], nWidth[%d], nHeight[%d], "
                   "enSrcPixelType[%x], nImageBufLen[%d], enDstPixelType[%x], CfaMethod[%d], bFilterEnable[%d]", media,
                   in.nWidth, in.nHeight, in.enPixelType, in.nImageBufLen, out.enPixelType, p->nCfaMethod,
                   p->bFilterEnable);
            return ConvertMediaError(media);
        }
        if (f.pQZ_PX_SetBayerGammaParam != nullptr) {
            QZ_PX_GAMMA_PARAM g;
            std::memset(&g, 0, sizeof(g));
            g.nGammaType = p->enGammaType;
            g.fGammaValue = p->fGammaValue;
            g.pGammaCurveBuf = p->pGammaCurveBuf;
            g.nGammaCurveBufLen = p->nGammaCurveBufLen;
            if ((media = f.pQZ_PX_SetBayerGammaParam(m_hMediaHandle, &g)) != 0) {
                QZ_LOG(LOG_LEVEL_ERROR, "", "", "SetBayerGammaParam failed, nRet[%x], nWidth[%d], nHeight[%d], "
                       "enSrcPixelType[%x], enDstPixelType[%x], enGammaType[%d], fGammaValue[%f], "
                       "nGammaCurveBufLen[%u]", media, in.nWidth, in.nHeight, in.enPixelType, out.enPixelType,
                       p->enGammaType, static_cast<double>(p->fGammaValue), p->nGammaCurveBufLen);
                return ConvertMediaError(media);
            }
        }
        if (f.pQZ_PX_SetBayerCCMParamEx != nullptr) {
            QZ_PX_CCM_PARAM c;
            std::memset(&c, 0, sizeof(c));
            // Only the exact value 1 switches the matrix on; a 2, for instance, is passed as 0.
            c.bCCMEnable = p->bCCMEnable == 1 ? 1 : 0;
            // The length comes from the destination, so p->nCCMat must be at least as large as the
            // media record's array.
            std::memcpy(c.nCCMat, p->nCCMat, sizeof(c.nCCMat));
            c.nCCMScale = p->nCCMScale;
            if ((media = f.pQZ_PX_SetBayerCCMParamEx(m_hMediaHandle, &c)) != 0) {
                QZ_LOG(LOG_LEVEL_ERROR, "", "", "SetBayerCCMParamEx failed, nRet[%x], nWidth[%d], nHeight[%d], "
                       "enSrcPixelType[%x], enDstPixelType[%x], bCCMEnable[%d], nCCMScale[%u]", media, in.nWidth,
                       in.nHeight, in.enPixelType, out.enPixelType, p->bCCMEnable, p->nCCMScale);
                return ConvertMediaError(media);
            }
        }
    }

    QZ_PX_CONVERT_PARAM r;
    std::memset(&r, 0, sizeof(r));
    r.nWidth = in.nWidth;
    r.nHeight = in.nHeight;
    r.enSrcPixelType = PixelTypeToMediaType(in.enPixelType);
    r.pSrcData = in.pImageBuf;
    r.nSrcDataLen = in.nImageBufLen;
    r.enDstPixelType = PixelTypeToMediaType(out.enPixelType);
    r.pDstBuffer = out.pImageBuf;
    r.nDstBufferSize = out.nImageBufSize;
    r.nMethodValue = ConvertCfaMethod(p->nCfaMethod);
    // Tested on the media type of the source, hence after the record is filled. For a Bayer source
    // the handle has already taken the new settings by then.
    if (CfaMethodRefused(p->nCfaMethod, r.enSrcPixelType)) return QZ_FG_ERR_IMG_SUPPORT;
    if (f.pQZ_PX_ConvertPixelTypeEx == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    const uint32_t media = f.pQZ_PX_ConvertPixelTypeEx(m_hMediaHandle, &r);
    // Written back before the result is checked, so size and length change even when the
    // conversion fails. out.enPixelType is the caller's request and stays as it is.
    out.nWidth = r.nWidth;
    out.nHeight = r.nHeight;
    out.nImageBufLen = r.nDstLen;
    if (media != 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "ConvertPixelType failed, nRet[%x], nWidth[%d], nHeight[%d], enSrcPixelType[%x], "
               "nImageBufLen[%d], enDstPixelType[%x], CfaMethod[%d], bFilterEnable[%d]", media, in.nWidth, in.nHeight,
               in.enPixelType, in.nImageBufLen, out.enPixelType, p->nCfaMethod, p->bFilterEnable);
        return ConvertMediaError(media);
    }
    QZ_LOG(LOG_LEVEL_DEBUG, "", "", "ConvertPixelType success, nWidth[%d], nHeight[%d], enSrcPixelType[%x], "
           "nImageBufLen[%d], enDstPixelType[%x], CfaMethod[%d], bFilterEnable[%d], enGammaType[%d], fGammaValue[%f], "
           "bCCMEnable[%d]", in.nWidth, in.nHeight, in.enPixelType, in.nImageBufLen, out.enPixelType, p->nCfaMethod,
           p->bFilterEnable, p->enGammaType, static_cast<double>(p->fGammaValue), p->bCCMEnable);
    return QZ_FG_OK;
}

// Converts a frame into m_pConvertBuf and redirects the record to it. The caller works out nSize
// for the target type, as DisplayOneFrame does. The source may lie in m_pDecodeBuf, which is why
// conversion has a buffer of its own: renewing a shared one could free the source before it is
// read.
uint32_t CImageProcess::ConvertPixelTypeInner(QZFG_INPUT_IMAGE_INFO* pFrame, uint32_t nSize, uint32_t nDstPixelType) {
    if (pFrame->pImageBuf == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    if (!RenewBuffer(&m_pConvertBuf, &m_nConvertBufSize, nSize)) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    QZ_PX_CONVERT_PARAM r;
    std::memset(&r, 0, sizeof(r));
    r.nWidth = pFrame->nWidth;
    r.nHeight = pFrame->nHeight;
    r.enSrcPixelType = PixelTypeToMediaType(pFrame->enPixelType);
    r.pSrcData = pFrame->pImageBuf;
    r.nSrcDataLen = pFrame->nImageBufLen;
    r.enDstPixelType = PixelTypeToMediaType(nDstPixelType);
    r.pDstBuffer = m_pConvertBuf;
    r.nDstBufferSize = m_nConvertBufSize;
    // A fixed choice of 2, mapped in the same way as a caller's nCfaMethod; this path makes no
    // CfaMethodRefused check.
    r.nMethodValue = ConvertCfaMethod(2);
    const PX_FUNC_TABLE f = PXGetFunctions();
    uint32_t nRet = EnsureMediaHandle(f);
    if (nRet != QZ_FG_OK) return nRet;
    // Without the conversion the frame cannot be shown: never report success.
    if (f.pQZ_PX_ConvertPixelTypeEx == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    const uint32_t media = f.pQZ_PX_ConvertPixelTypeEx(m_hMediaHandle, &r);
    if (media != 0) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "QZ_PX_ConvertPixelType failed, nRet[0x%x], nWidth[%d], nHeight[%d], "
               "enSrcPixelType[%x], nImageBufLen[%d], enDstPixelType[%x], nDstBufferSize[%d], iMethodValue[%d]", media,
               r.nWidth, r.nHeight, r.enSrcPixelType, r.nSrcDataLen, r.enDstPixelType, r.nDstBufferSize,
               r.nMethodValue);
        return ConvertMediaError(media);
    }
    // Reached only after success, so a failed conversion leaves the record pointing at its source.
    // Width and height are not taken from the media record.
    pFrame->enPixelType = nDstPixelType;
    pFrame->pImageBuf = m_pConvertBuf;
    pFrame->nImageBufLen = r.nDstLen;
    return QZ_FG_OK;
}

// ---- decoding --------------------------------------------------------------

namespace {

// The texts in which the two decoders differ. They are format strings whose arguments are fixed by
// DecodeCourse: pNull takes the code, pSizes two lengths and the code, and pFailed the media
// result, width, height, length and type. A changed text must keep that order.
struct DecodeTexts {
    const char* pMethod;
    const char* pNull;
    const char* pSizes;
    const char* pFailed;
};

const DecodeTexts kJtTexts = {
    "JT_Decode", "JT decode failed, Param is NULL, nRet[0x%x]",
    "JT decode failed, nSrcLen[%d] or nDstBufSize[%d] is invalid, nRet[0x%x]",
    "JT Decode failed, nRet[%x], nWidth[%d], nHeight[%d], nImageBufLen[%d], enDstPixelType[%x]"};
const DecodeTexts kJpegTexts = {
    "DecodeJpeg", "Decode Jpeg failed, Param is NULL, nRet[0x%x]",
    "Decode Jpeg failed, nSrcLen[%d] or nDstBufSize[%d] is invalid, nRet[0x%x]",
    "Decode Jpeg failed, nRet[%x], nWidth[%d], nHeight[%d], nImageBufLen[%d], enDstPixelType[%x]"};

// Passes the method name from the texts, so the log names the decoder that was called and not the
// shared course.
#define QZ_DECODE_LOG_(level, t, ...) WriteLog((level), __FILE__, __LINE__, (t).pMethod, "", "", __VA_ARGS__)

// The course both decoders share: checks, the media call (fill(record) sets the
// source and destination, pfn is the decoder), what the decoder reported
// written back whatever the result, and the mapped failure.
template <class P, class R, class Fn, class Ensure, class Done>
uint32_t DecodeCourse(P* p, const DecodeTexts& t, R& r, Fn pfn, Ensure&& ensure, Done&& done) {
    // P is the caller's record and R the media library's. Checked first, so a bad call neither
    // creates a media handle nor writes to the caller's record.
    if (p == nullptr || p->pSrcBuf == nullptr || p->pDstBuf == nullptr) {
        QZ_DECODE_LOG_(LOG_LEVEL_ERROR, t, t.pNull, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (p->nSrcLen == 0 || p->nDstBufSize == 0) {
        QZ_DECODE_LOG_(LOG_LEVEL_ERROR, t, t.pSizes, p->nSrcLen, p->nDstBufSize, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Wipes whatever was in the record, so a field that is special to one decoder can be set only
    // after this point, as DecodeJpeg does in its wrapper.
    std::memset(&r, 0, sizeof(r));
    r.pSrcData = p->pSrcBuf;
    r.nSrcDataLen = p->nSrcLen;
    r.pDstBuf = p->pDstBuf;
    r.nDstBufSize = p->nDstBufSize;
    void* hMedia = nullptr;
    // EnsureMediaHandle is private to the class, so the caller passes a lambda that makes the
    // handle and hands it out. A handle failure is thus reported before a missing decoder.
    const uint32_t nRet = ensure(&hMedia);
    if (nRet != QZ_FG_OK) return nRet;
    if (pfn == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    // Written with a dereference because pfn is a plain function pointer for JT and a pointer to a
    // lambda object for JPEG; (*pfn) calls either one.
    const uint32_t media = (*pfn)(hMedia, &r);
    p->nDstBufLen = r.nDstBufLen;
    p->nWidth = r.nWidth;
    p->nHeight = r.nHeight;
    p->enDstPixelType = MediaTypeToPixelType(r.enDstPixelType);
    if (media != 0) {
        QZ_DECODE_LOG_(LOG_LEVEL_ERROR, t, t.pFailed, media, p->nWidth, p->nHeight, p->nDstBufLen, p->enDstPixelType);
        return ConvertMediaError(media);
    }
    // Runs only after a successful decode, when the length in the caller's record describes real
    // output.
    done();
    QZ_DECODE_LOG_(LOG_LEVEL_DEBUG, t, "ConvertPixelType success, nWidth[%d], nHeight[%d], nImageBufLen[%d], "
                   "enDstPixelType[%x]", p->nWidth, p->nHeight, p->nDstBufLen, p->enDstPixelType);
    return QZ_FG_OK;
}

#undef QZ_DECODE_LOG_

}  // namespace

// The mask in m_nFrameSpecInfo has to be set before this call. After a failed decode
// p->stFrameSpecInfo is left as it was.
uint32_t CImageProcess::JT_Decode(QZFG_JT_DECODE_PARAM* p) {
    QZ_PX_JT_DECODE_PARAM r;
    const PX_FUNC_TABLE f = PXGetFunctions();
    return DecodeCourse(
        p, kJtTexts, r, f.pQZ_PX_JT_Decode,
        [&](void** h) {
            const uint32_t rc = EnsureMediaHandle(f);
            *h = m_hMediaHandle;
            return rc;
        },
        [&] {
            // The items are read only from bytes the decoder wrote into the caller's memory.
            const uint32_t nValid = p->nDstBufLen < p->nDstBufSize ? p->nDstBufLen : p->nDstBufSize;
            ParseFrameSpecInfo(m_nFrameSpecInfo, p->pDstBuf, nValid, &p->stFrameSpecInfo);
        });
}

// Uses the library's general decode function, which is told the source format through the record.
uint32_t CImageProcess::DecodeJpeg(QZFG_DECODE_JPEG_PARAM* p) {
    QZ_PX_DECODE_PARAM r;
    const PX_FUNC_TABLE f = PXGetFunctions();
    // The source format is set after the record is zero-filled, through the media call's wrapper.
    auto decode = [&f](QZ_PX_HANDLE h, QZ_PX_DECODE_PARAM* rec) {
        rec->nSrcFormat = QZ_PX_SOURCE_JPEG;
        return f.pQZ_PX_Decode(h, rec);
    };
    using Decode = decltype(decode);
    // The lambda itself is never null, so a missing function is turned into a null pointer here
    // for DecodeCourse to detect. Otherwise the wrapper would call through a null function
    // pointer. The lambda is a local, which is enough because it is used only during this call.
    return DecodeCourse(
        p, kJpegTexts, r, f.pQZ_PX_Decode == nullptr ? static_cast<Decode*>(nullptr) : &decode,
        [&](void** h) {
            const uint32_t rc = EnsureMediaHandle(f);
            *h = m_hMediaHandle;
            return rc;
        },
        [] {});
}

namespace {

// Put together byte by byte, so neither the alignment of b nor the byte order of the machine
// matters: 78 56 34 12 gives 0x12345678. The casts come before the shifts, because a byte promoted
// to int and shifted by 24 could reach the sign bit.
uint32_t Le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
uint32_t Le16(const uint8_t* b) { return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8; }

}  // namespace

// Reads the items that sit packed at the start of the decoded image, in bit order and without gaps
// for items that are switched off. With mask 0x12, bits 1 and 4 are set: item 1 takes bytes 0 to 3
// and item 4 bytes 4 to 11. Mask bits above 8 are ignored.
void CImageProcess::ParseFrameSpecInfo(uint64_t nMask, const uint8_t* pImage, uint32_t nLen,
                                       QZFG_FRAME_SPEC_INFO* pOut) {
    // Cleared first, so items that are switched off or cut off read as 0 and nothing remains from
    // an earlier frame.
    std::memset(pOut, 0, sizeof(*pOut));
    // The space each item takes in the image, indexed by its mask bit; with the nine bits set they
    // add up to 44 bytes. A wrong entry would shift the items behind it.
    static const uint32_t kItemBytes[9] = {4, 4, 4, 4, 8, 4, 4, 4, 8};
    uint32_t off = 0;
    for (uint32_t bit = 0; bit < 9; ++bit) {
        if ((nMask & (1ull << bit)) == 0) continue;
        // Stops instead of skipping, since the later items lie further on still. With 10 bytes and
        // bits 0 to 2 set, items 0 and 1 are read, and item 2 at offset 8 finds only 2 of its 4
        // bytes.
        if (off > nLen || nLen - off < kItemBytes[bit]) return;  // beyond the decoded bytes: left 0
        const uint8_t* b = pImage + off;
        off += kItemBytes[bit];
        switch (bit) {
            case 0: {
                // One word split into 5, 13 and 14 bits from the top. For example, 0x08004001
                // gives 1, 1 and 1.
                const uint32_t w = Le32(b);
                pOut->nSpec0High = w >> 27;
                pOut->nSpec0Mid = (w >> 14) & 0x1FFFu;
                pOut->nSpec0Low = w & 0x3FFFu;
                break;
            }
            // A signed count of thousandths: 2500 becomes 2.5, and 0xFFFFFE0C, which is -500,
            // becomes -0.5. Without the signed cast the latter would turn into a large positive
            // number.
            case 1: pOut->fSpec1 = static_cast<float>(static_cast<int32_t>(Le32(b))) / 1000.0f; break;
            // Signed as well, but without scaling.
            case 2: pOut->fSpec2 = static_cast<float>(static_cast<int32_t>(Le32(b))); break;
            case 3: pOut->nSpec3 = Le32(b); break;
            case 4:
                pOut->nSpec4Word0 = Le16(b);
                pOut->nSpec4Word1 = Le16(b + 2);
                pOut->nSpec4Dword = Le32(b + 4);
                break;
            case 5: pOut->nSpec5 = Le32(b); break;
            case 6: pOut->nSpec6 = Le32(b); break;
            case 7:
                // Only two of the item's four bytes are used; off has already moved past all four.
                pOut->nSpec7Byte0 = b[0];
                pOut->nSpec7Byte1 = b[1];
                break;
            // Bit 8 is the only one that gets here, since the loop ends at 8 and the lower bits
            // have their own cases.
            default: {
                uint16_t* v = pOut->nSpec8Value;
                // The lowest bit of the first byte selects the layout of the whole item: four
                // 16-bit values when set, tightly packed values when clear.
                if ((b[0] & 1u) != 0) {
                    // The selecting bit is not part of the value and is masked out: bytes 35 12
                    // give 0x1234. The third value loses its lowest bit in the same way.
                    v[0] = static_cast<uint16_t>(b[1] << 8 | (b[0] & 0xFE));
                    v[1] = static_cast<uint16_t>(b[3] << 8 | b[2]);
                    v[2] = static_cast<uint16_t>(b[5] << 8 | (b[4] & 0xFE));
                    v[3] = static_cast<uint16_t>(b[7] << 8 | b[6]);
                } else {
                    // The first two values share the byte b[1], whose low half is the top of v[0]
                    // and whose high half is the bottom of v[1]. Bytes 34 52 67 give v[0] = 0x234
                    // and v[1] = 0x675.
                    v[0] = static_cast<uint16_t>((b[1] & 0x0F) << 8 | b[0]);
                    v[1] = static_cast<uint16_t>(b[2] << 4 | b[1] >> 4);
                    v[2] = static_cast<uint16_t>((b[5] & 0x0F) << 8 | b[4]);
                    v[3] = static_cast<uint16_t>((b[7] & 0x0F) << 12 | b[6] << 4 | b[5] >> 4);
                }
                break;
            }
        }
    }
}

// The exported QZ_PX_* functions: handle registry, record checks, and dispatch to the pixel and codec code.
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "Codecs.h"
#include "Convert.h"
#include "Geometry.h"
#include "Pixmill.h"
#include "PixmillJt.h"

namespace {

using px::BayerSettings;
using px::Image;
using px::Kind;
using px::PixelInfo;

// lock guards bayer. Setters write the settings under it, and a conversion copies them out under
// it, so the lock is held for a few assignments and never for pixel work.
struct HandleState {
    std::mutex lock;
    BayerSettings bayer;
};

// Handles are never-reused numbers, so a destroyed handle cannot alias a new one; a call holds a reference,
// so a concurrent destroy frees the state only after the call returns.
//
// Fork: the registry's lock and every handle's lock are taken before a fork and released after it on both
// sides, so that a child forked while another thread is inside a call never finds one of them held by a
// thread that does not exist there.
//
// The registry goes with the library: when it is unloaded (or the process ends) every handle is freed and
// later calls find no handle.
class Registry {
public:
    // The same handler serves parent and child, because both come out of fork with the locks that
    // BeforeFork took.
    Registry() { pthread_atfork(&Registry::BeforeFork, &Registry::AfterFork, &Registry::AfterFork); }
    ~Registry() {
        // Declared before the guard, so it is destroyed after it: the states are freed once lock_
        // is released.
        std::unordered_map<uintptr_t, std::shared_ptr<HandleState>> gone;  // freed outside the lock
        std::lock_guard<std::mutex> g(lock_);
        gone_ = true;
        gone.swap(map_);
    }
    // Returns null when memory runs out or the registry is gone. No exception leaves it, which
    // matters because the exported C function calls it directly.
    void* Create() {
        std::shared_ptr<HandleState> s(new (std::nothrow) HandleState);
        if (!s) return nullptr;
        std::lock_guard<std::mutex> g(lock_);
        if (gone_) return nullptr;
        // The counter sits above the low four bits and bit 3 is always set: the first handle is
        // 0x18, the second 0x28. The set bit keeps a key from being zero, so a null handle matches
        // no entry.
        const uintptr_t key = (++counter_ << 4) | 0x8;
        try {
            map_.emplace(key, std::move(s));
        } catch (...) {
            // The number already drawn from the counter is not given back; a gap in the keys does
            // no harm.
            return nullptr;
        }
        return reinterpret_cast<void*>(key);
    }
    // The key is only looked up, never dereferenced, so a stale or made-up handle yields null. The
    // returned copy shares ownership with the map, and a caller that goes on to use the state must
    // keep that copy for as long as it does.
    std::shared_ptr<HandleState> Find(void* h) {
        std::lock_guard<std::mutex> g(lock_);
        if (gone_) return nullptr;
        auto it = map_.find(reinterpret_cast<uintptr_t>(h));
        return it == map_.end() ? nullptr : it->second;
    }
    // Removes only the map's reference. A second destroy of the same handle finds no entry and
    // returns false.
    bool Destroy(void* h) {
        std::shared_ptr<HandleState> keep;  // released outside the registry lock
        std::lock_guard<std::mutex> g(lock_);
        if (gone_) return false;
        auto it = map_.find(reinterpret_cast<uintptr_t>(h));
        if (it == map_.end()) return false;
        keep = std::move(it->second);
        map_.erase(it);
        return true;
    }

private:
    // These are static and take no argument because pthread_atfork handlers receive none; they
    // reach the registry through gHandles.
    static void BeforeFork();
    static void AfterFork();

    std::mutex lock_;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleState>> map_;
    uintptr_t counter_ = 0;
    bool gone_ = false;
    std::vector<HandleState*> heldForFork_;  // under lock_, between BeforeFork and AfterFork
};

Registry gHandles;

Registry& Handles() { return gHandles; }

// No code takes the registry's lock while it holds a handle's lock, so this order cannot deadlock.
void Registry::BeforeFork() {
    Registry& r = gHandles;
    r.lock_.lock();
    // The early returns here leave lock_ held on purpose: AfterFork unlocks it in every case, and
    // heldForFork_ is empty then, so no handle lock is touched.
    if (r.gone_) return;
    try {
        // Room is reserved before the first handle lock is taken, so push_back below cannot
        // reallocate and throw, which would leave a lock held but not noted.
        r.heldForFork_.reserve(r.map_.size());
    } catch (...) {
        return;  // no room to note them: the handle locks are left as they are
    }
    // The raw pointers stay valid until AfterFork because lock_ is held throughout, so no entry
    // can be erased. Callers elsewhere hold one handle lock at a time, so the iteration order of
    // the map does not matter.
    for (auto& e : r.map_) {
        e.second->lock.lock();
        r.heldForFork_.push_back(e.second.get());
    }
}

// Unlocks exactly the handles that were noted, not those in the map, since BeforeFork may have
// locked none. The list is cleared while lock_ is still held, ready for the next fork.
void Registry::AfterFork() {
    Registry& r = gHandles;
    for (HandleState* s : r.heldForFork_) s->lock.unlock();
    r.heldForFork_.clear();
    r.lock_.unlock();
}

// Saturates instead of wrapping: 0x100000000 becomes 0xFFFFFFFF, not 0, so an oversized length is
// never reported as a small one.
uint32_t Narrow(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Accepts null, which stands for an unknown pixel type, and answers false for it.
bool IsBayer(const PixelInfo* t) { return t && (t->kind == Kind::Bayer || t->kind == Kind::BayerPacked); }

// Source in a form an encoder takes, converting into scratch when needed.
struct Writable {
    // raster.data points either at the caller's pixels or into scratch, so this object and the
    // source buffer must both outlive the encoder call.
    px::Raster raster;
    std::unique_ptr<uint8_t[]> scratch;
};

enum Target { kBmp, kJpeg, kPng, kTiff };

// Requires a media value that FindByMedia knows, since the result is used unchecked; callers pass
// fixed 8-bit formats. Sets only the data pointer, so the caller must fill in size, channels and
// channel order itself.
uint32_t ConvertInto(const Image& src, int32_t media, uint32_t method, Writable* out) {
    const PixelInfo* t = px::FindByMedia(media);
    const uint64_t need = px::ImageBytes(*t, src.width, src.height);
    out->scratch.reset(new (std::nothrow) uint8_t[need]);
    if (!out->scratch) return QZ_PX_E_NO_MEMORY;
    uint64_t written = 0;
    // Null is passed for the Bayer settings, so the filter, gamma and matrix stored in a handle
    // are not handed to conversions made for saving.
    const uint32_t r = px::Convert(src, t, out->scratch.get(), need, method, nullptr, &written);
    out->raster.data = out->scratch.get();
    return r;
}

// Picks the cheapest form the target's encoder takes: the source pixels as they are, a 16-bit
// unpacking, or an 8-bit conversion. The order of the tests matters, as later ones rely on the
// formats already handled above. On an error the raster may be half filled and must not be
// encoded.
uint32_t MakeWritable(const Image& src, Target target, uint32_t method, Writable* out) {
    // Must come first: the code below dereferences src.type and sizes buffers from the width and
    // height.
    uint32_t r = px::CheckSource(src);
    if (r != QZ_PX_OK) return r;
    if (IsBayer(src.type) && !px::IsSupportedMethod(method)) return QZ_PX_E_SUPPORT;
    px::Raster& ra = out->raster;
    ra.width = src.width;
    ra.height = src.height;
    ra.data = src.data;
    const PixelInfo& t = *src.type;
    // PNG and TIFF can keep 16-bit samples and alpha; BMP and JPEG are given 8-bit samples.
    const bool deep = target == kPng || target == kTiff;
    const bool rgbOnly = target == kTiff;
    const int32_t m = t.media;
    if (m == QZ_PX_MONO8) {
        ra.channels = 1;
        return QZ_PX_OK;
    }
    // Plain 8-bit mono has already returned, so this takes the remaining mono formats and RGB16.
    // For BMP and JPEG they are reduced to MONO8 or BGR8.
    if (t.kind == Kind::Mono || t.kind == Kind::MonoPacked || m == QZ_PX_RGB16) {
        ra.channels = m == QZ_PX_RGB16 ? 3 : 1;
        if (!deep) {
            ra.bgr = m == QZ_PX_RGB16;
            return ConvertInto(src, m == QZ_PX_RGB16 ? QZ_PX_BGR8 : QZ_PX_MONO8, method, out);
        }
        // The widening cast comes first so that the product is not formed in 32 bits. An RGB16
        // image of 640 x 480 has 921600 samples and so needs 1843200 bytes of scratch.
        const uint64_t samples = static_cast<uint64_t>(src.width) * src.height * ra.channels;
        out->scratch.reset(new (std::nothrow) uint8_t[2 * samples]);
        if (!out->scratch) return QZ_PX_E_NO_MEMORY;
        px::UnpackTo16(src, reinterpret_cast<uint16_t*>(out->scratch.get()));
        ra.data = out->scratch.get();
        ra.depth = 16;
        // Samples occupy 16 bits, but the source format may carry fewer; its own bit count is
        // passed along with them.
        ra.significantBits = t.bits;
        return QZ_PX_OK;
    }
    ra.channels = 3;
    if (target == kJpeg && t.kind == Kind::Color) {  // TurboJPEG reads the four 8-bit layouts itself
        ra.channels = t.storage == 32 ? 4 : 3;
        ra.bgr = m == QZ_PX_BGR8 || m == QZ_PX_BGRA8;
        return QZ_PX_OK;
    }
    if (deep && (m == QZ_PX_RGBA8 || m == QZ_PX_BGRA8)) {
        ra.channels = 4;
        // TIFF is given RGB order only, so BGRA is reordered into scratch. For PNG the pixels stay
        // in place and the bgr flag tells the order.
        if (m == QZ_PX_BGRA8 && rgbOnly) return ConvertInto(src, QZ_PX_RGBA8, method, out);
        ra.bgr = m == QZ_PX_BGRA8;
        return QZ_PX_OK;
    }
    if (m == QZ_PX_RGB8 && deep) return QZ_PX_OK;
    // JPEG has returned above for this format, so this serves BMP and PNG, without a copy.
    if (m == QZ_PX_BGR8 && !rgbOnly) {
        ra.bgr = true;
        return QZ_PX_OK;
    }
    // What is left, Bayer sources among them, becomes RGB8 for TIFF and BGR8 for the other
    // targets. channels is still 3 from above.
    if (rgbOnly) return ConvertInto(src, QZ_PX_RGB8, method, out);
    ra.bgr = true;
    return ConvertInto(src, QZ_PX_BGR8, method, out);
}

// Checks nothing: type is null for an unknown media value, so the result has to pass CheckSource
// or Convert before its type is used.
Image SourceOf(int32_t media, uint32_t w, uint32_t h, const uint8_t* data, uint32_t len) {
    Image im;
    im.type = px::FindByMedia(media);
    im.width = w;
    im.height = h;
    im.data = data;
    im.length = len;
    return im;
}

// Treats both as half-open byte ranges, so buffers that merely touch do not overlap: with a at 100
// and b at 110, each 10 bytes long, 110 < 110 fails. Addresses are compared as integers because
// the pointers may belong to unrelated buffers.
bool Overlap(const uint8_t* a, uint64_t na, const uint8_t* b, uint64_t nb) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + nb && pb < pa + na;
}

// Maps a linear 8-bit level to its sRGB code. Only i = 0 falls in the linear segment, as 1/255 is
// about 0.0039; i = 1 gives about 12.7 and so 13, and 255 stays 255.
uint8_t SrgbEncode(int i) {
    const double l = i / 255.0;
    const double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(v * 255.0));
}

// Shared body of rotate and flip. The record is both input and output: the length is cleared
// before the handle is checked, so a failed call reports 0, while width and height change only on
// success.
uint32_t Geometry(QZ_PX_HANDLE handle, QZ_PX_ROTATE_PARAM* p, bool rotate) {
    if (!p) return QZ_PX_E_PARAM;
    p->nDstBufLen = 0;
    if (!Handles().Find(handle)) return QZ_PX_E_HANDLE;
    int bpp;
    switch (p->enPixelType) {
        case QZ_PX_MONO8: bpp = 1; break;
        case QZ_PX_RGB8:
        case QZ_PX_BGR8: bpp = 3; break;
        default: return QZ_PX_E_PIXEL_TYPE;
    }
    const uint32_t mode = p->nMode;
    if (rotate ? (mode < 1 || mode > 3) : (mode < 1 || mode > 2)) return QZ_PX_E_MODE;
    const uint64_t w = p->nWidth, h = p->nHeight;
    if (w == 0 || h == 0 || !p->pSrcData || !p->pDstBuf) return QZ_PX_E_PARAM;
    const uint64_t srcRow = w * bpp;
    // A step of 0 means tightly packed rows; a step shorter than one row is refused.
    const uint64_t srcStep = p->nSrcLineStep ? p->nSrcLineStep : srcRow;
    if (srcStep < srcRow) return QZ_PX_E_PARAM;
    // The last row needs no padding after it. For 640 x 480 BGR8 with a step of 2048 this is 2048
    // * 479 + 1920 = 982912 bytes, not 983040.
    const uint64_t srcNeed = srcStep * (h - 1) + srcRow;
    if (srcNeed > p->nSrcDataLen) return QZ_PX_E_DATA_LEN;
    // Rotation modes 1 and 3 exchange width and height; mode 2 and both flips keep them. A 640 x
    // 480 source then gives rows of 480 pixels, 640 of them.
    const bool swap = rotate && mode != 2;
    const uint64_t ow = swap ? h : w, oh = swap ? w : h;
    const uint64_t dstRow = ow * bpp;
    const uint64_t dstStep = p->nDstLineStep ? p->nDstLineStep : dstRow;
    if (dstStep < dstRow) return QZ_PX_E_PARAM;
    const uint64_t dstNeed = dstStep * (oh - 1) + dstRow;
    if (dstNeed > p->nDstBufSize) return QZ_PX_E_BUFFER_SMALL;
    if (Overlap(p->pSrcData, srcNeed, p->pDstBuf, dstNeed)) return QZ_PX_E_PARAM;  // not done in place
    const uint32_t w32 = static_cast<uint32_t>(w), h32 = static_cast<uint32_t>(h);
    if (rotate)
        px::Rotate(p->pSrcData, srcStep, w32, h32, bpp, static_cast<int>(mode), p->pDstBuf, dstStep);
    else
        px::Flip(p->pSrcData, srcStep, w32, h32, bpp, mode == QZ_PX_FLIP_TOP_BOTTOM, p->pDstBuf, dstStep);
    // The record now describes the output, so a caller that reuses it after a swapping rotation
    // must set the source size again.
    p->nWidth = static_cast<uint32_t>(ow);
    p->nHeight = static_cast<uint32_t>(oh);
    p->nDstBufLen = static_cast<uint32_t>(dstNeed);
    return QZ_PX_OK;
}

}  // namespace

extern "C" {

QZ_PX_API QZ_PX_HANDLE QZ_PX_CreateHandle(void) { return Handles().Create(); }

QZ_PX_API uint32_t QZ_PX_DestroyHandle(QZ_PX_HANDLE handle) {
    return Handles().Destroy(handle) ? QZ_PX_OK : QZ_PX_E_HANDLE;
}

// wr stays alive until the encoder has returned, since the raster may point into its scratch
// memory.
QZ_PX_API uint32_t QZ_PX_SaveImageEx(QZ_PX_HANDLE handle, QZ_PX_SAVE_IMAGE_PARAM* p) {
    if (!p) return QZ_PX_E_PARAM;
    p->nImageLen = 0;
    if (!Handles().Find(handle)) return QZ_PX_E_HANDLE;
    if (p->enImageType != QZ_PX_IMAGE_BMP && p->enImageType != QZ_PX_IMAGE_JPEG) return QZ_PX_E_SUPPORT;
    if (!p->pData || !p->pImageBuffer || p->nBufferSize == 0) return QZ_PX_E_PARAM;
    const bool jpeg = p->enImageType == QZ_PX_IMAGE_JPEG;
    // Quality is checked for JPEG only; for BMP the field is ignored.
    if (jpeg && (p->nJpgQuality < 1 || p->nJpgQuality > 100)) return QZ_PX_E_QUALITY;
    Writable wr;
    uint32_t r = MakeWritable(SourceOf(p->enPixelType, p->nWidth, p->nHeight, p->pData, p->nDataLen),
                              jpeg ? kJpeg : kBmp, p->nMethodValue, &wr);
    if (r != QZ_PX_OK) return r;
    uint64_t written = 0;
    r = jpeg ? px::EncodeJpeg(wr.raster, static_cast<int>(p->nJpgQuality), p->pImageBuffer, p->nBufferSize, &written)
             : px::EncodeBmp(wr.raster, p->pImageBuffer, p->nBufferSize, &written);
    p->nImageLen = r == QZ_PX_OK ? static_cast<uint32_t>(written) : 0;
    return r;
}

QZ_PX_API uint32_t QZ_PX_SaveTiffToFileEx(QZ_PX_HANDLE handle, QZ_PX_SAVE_TIFF_PARAM* p) {
    if (!p) return QZ_PX_E_PARAM;
    if (!Handles().Find(handle)) return QZ_PX_E_HANDLE;
    // An empty path is refused as well as a null one, before any pixel work is done.
    if (!p->pData || !p->pcImagePath || !p->pcImagePath[0]) return QZ_PX_E_PARAM;
    Writable wr;
    const uint32_t r = MakeWritable(SourceOf(p->enPixelType, p->nWidth, p->nHeight, p->pData, p->nDataLen), kTiff,
                                    p->nMethodValue, &wr);
    if (r != QZ_PX_OK) return r;
    return px::WriteTiff(wr.raster, p->pcImagePath, p->fTiffParam1, p->fTiffParam2, p->nTiffParam3);
}

QZ_PX_API uint32_t QZ_PX_SaveImageToFileEx2(QZ_PX_HANDLE handle, QZ_PX_SAVE_FILE_PARAM* p) {
    if (!p) return QZ_PX_E_PARAM;
    if (!Handles().Find(handle)) return QZ_PX_E_HANDLE;
    if (p->enImageType != QZ_PX_IMAGE_PNG) return QZ_PX_E_SUPPORT;
    if (!p->pData || !p->pcImagePath || !p->pcImagePath[0]) return QZ_PX_E_PARAM;
    if (p->nQuality > 9) return QZ_PX_E_QUALITY;
    Writable wr;
    const uint32_t r = MakeWritable(SourceOf(p->enPixelType, p->nWidth, p->nHeight, p->pData, p->nDataLen), kPng,
                                    p->nMethodValue, &wr);
    if (r != QZ_PX_OK) return r;
    return px::WritePng(wr.raster, p->pcImagePath, static_cast<int>(p->nQuality));
}

// Takes effect for conversions that copy the settings afterwards; one already running keeps its
// own copy.
QZ_PX_API uint32_t QZ_PX_SetBayerFilterEnable(QZ_PX_HANDLE handle, uint32_t enable) {
    auto h = Handles().Find(handle);
    if (!h) return QZ_PX_E_HANDLE;
    std::lock_guard<std::mutex> g(h->lock);
    h->bayer.filter = enable != 0;
    return QZ_PX_OK;
}

// The table is built in a local array before the lock is taken, so a rejected parameter leaves the
// handle's previous gamma untouched and the lock is held only for the copy.
QZ_PX_API uint32_t QZ_PX_SetBayerGammaParam(QZ_PX_HANDLE handle, QZ_PX_GAMMA_PARAM* p) {
    auto h = Handles().Find(handle);
    if (!h) return QZ_PX_E_HANDLE;
    if (!p) return QZ_PX_E_PARAM;
    uint8_t lut[256];
    switch (p->nGammaType) {
        case QZ_PX_GAMMA_OFF: break;
        case QZ_PX_GAMMA_VALUE: {
            const float g = p->fGammaValue;
            // The finite test is needed because NaN would pass both range comparisons.
            if (!std::isfinite(g) || g <= 0.0f || g > 10.0f) return QZ_PX_E_PARAM;
            // The exponent is 1/g, so values above 1 brighten the midtones: with g = 2, level 64
            // gives 127.7 and is stored as 128. Levels 0 and 255 map to themselves.
            for (int i = 0; i < 256; ++i)
                lut[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 1.0 / g)));
            break;
        }
        case QZ_PX_GAMMA_CURVE:
            // A longer curve is accepted, but only its first 256 bytes are used.
            if (!p->pGammaCurveBuf || p->nGammaCurveBufLen < 256) return QZ_PX_E_PARAM;
            std::memcpy(lut, p->pGammaCurveBuf, 256);
            break;
        case QZ_PX_GAMMA_SRGB:
            for (int i = 0; i < 256; ++i) lut[i] = SrgbEncode(i);
            break;
        default: return QZ_PX_E_SUPPORT;
    }
    std::lock_guard<std::mutex> g(h->lock);
    h->bayer.gamma = p->nGammaType != QZ_PX_GAMMA_OFF;
    // With gamma off, lut was never filled, so it must not be copied; the old table stays stored
    // but disabled.
    if (h->bayer.gamma) std::memcpy(h->bayer.lut, lut, sizeof(lut));
    return QZ_PX_OK;
}

QZ_PX_API uint32_t QZ_PX_SetBayerCCMParamEx(QZ_PX_HANDLE handle, QZ_PX_CCM_PARAM* p) {
    auto h = Handles().Find(handle);
    if (!h) return QZ_PX_E_HANDLE;
    if (!p) return QZ_PX_E_PARAM;
    const bool on = p->bCCMEnable != 0;
    // A zero scale is refused only when enabling. Switching off reads neither scale nor matrix and
    // leaves the stored ones as they were.
    if (on && p->nCCMScale == 0) return QZ_PX_E_PARAM;
    std::lock_guard<std::mutex> g(h->lock);
    h->bayer.ccm = on;
    if (on) {
        std::memcpy(h->bayer.matrix, p->nCCMat, sizeof(h->bayer.matrix));
        h->bayer.scale = p->nCCMScale;
    }
    return QZ_PX_OK;
}

QZ_PX_API uint32_t QZ_PX_ConvertPixelTypeEx(QZ_PX_HANDLE handle, QZ_PX_CONVERT_PARAM* p) {
    if (!p) return QZ_PX_E_PARAM;
    p->nDstLen = 0;
    auto h = Handles().Find(handle);
    if (!h) return QZ_PX_E_HANDLE;
    if (!p->pSrcData || !p->pDstBuffer) return QZ_PX_E_PARAM;
    const Image src = SourceOf(p->enSrcPixelType, p->nWidth, p->nHeight, p->pSrcData, p->nSrcDataLen);
    const PixelInfo* dst = px::FindByMedia(p->enDstPixelType);
    // The settings are copied under the lock and the lock is dropped before converting, so calls
    // on one handle can run in parallel and each sees one consistent set. Sources other than Bayer
    // keep the defaults.
    BayerSettings settings;
    if (IsBayer(src.type)) {
        std::lock_guard<std::mutex> g(h->lock);
        settings = h->bayer;
    }
    // The whole declared buffers are compared, not just the bytes used. Unknown types and equal
    // types skip this test and are left to Convert.
    if (src.type && dst && src.type != dst &&
        Overlap(p->pSrcData, p->nSrcDataLen, p->pDstBuffer, p->nDstBufferSize))
        return QZ_PX_E_PARAM;  // conversions are not done in place
    uint64_t written = 0;
    const uint32_t r = px::Convert(src, dst, p->pDstBuffer, p->nDstBufferSize, p->nMethodValue, &settings, &written);
    p->nDstLen = static_cast<uint32_t>(written);
    return r;
}

QZ_PX_API uint32_t QZ_PX_JT_Decode(QZ_PX_HANDLE handle, QZ_PX_JT_DECODE_PARAM* p) {
    if (!p) return QZ_PX_E_PARAM;
    p->nWidth = 0;
    p->nHeight = 0;
    p->nDstBufLen = 0;
    p->enDstPixelType = QZ_PX_PIXEL_UNDEFINED;
    if (!Handles().Find(handle)) return QZ_PX_E_HANDLE;
    if (!p->pSrcData || !p->pDstBuf) return QZ_PX_E_PARAM;
    if (Overlap(p->pSrcData, p->nSrcDataLen, p->pDstBuf, p->nDstBufSize)) return QZ_PX_E_PARAM;
    PxJtInfo info;
    uint64_t written = 0;
    const uint32_t r = PxJtDecode(p->pSrcData, p->nSrcDataLen, p->pDstBuf, p->nDstBufSize, &info, &written);
    p->nWidth = info.width;
    p->nHeight = info.height;
    p->enDstPixelType = info.mediaType;
    // When the buffer is too small the field carries the length required, so the caller can
    // allocate that much and call again; other errors leave 0.
    p->nDstBufLen = r == QZ_PX_OK ? Narrow(written) : (r == QZ_PX_E_BUFFER_SMALL ? Narrow(info.rawLen) : 0);
    return r;
}

QZ_PX_API uint32_t QZ_PX_Decode(QZ_PX_HANDLE handle, QZ_PX_DECODE_PARAM* p) {
    if (!p) return QZ_PX_E_PARAM;
    p->nWidth = 0;
    p->nHeight = 0;
    p->nDstBufLen = 0;
    p->enDstPixelType = QZ_PX_PIXEL_UNDEFINED;
    if (!Handles().Find(handle)) return QZ_PX_E_HANDLE;
    if (p->nSrcFormat != QZ_PX_SOURCE_JPEG) return QZ_PX_E_SUPPORT;
    if (!p->pSrcData || !p->pDstBuf || p->nSrcDataLen == 0) return QZ_PX_E_PARAM;
    if (Overlap(p->pSrcData, p->nSrcDataLen, p->pDstBuf, p->nDstBufSize)) return QZ_PX_E_PARAM;
    px::JpegInfo info;
    const uint32_t r = px::DecodeJpeg(p->pSrcData, p->nSrcDataLen, p->pDstBuf, p->nDstBufSize, &info);
    p->nWidth = info.width;
    p->nHeight = info.height;
    p->enDstPixelType = info.media;
    // The needed size is reported both on success and when the buffer is too small; after other
    // errors the field keeps the 0 set above.
    if (r == QZ_PX_OK || r == QZ_PX_E_BUFFER_SMALL) p->nDstBufLen = Narrow(info.need);
    return r;
}

QZ_PX_API uint32_t QZ_PX_Rotate(QZ_PX_HANDLE handle, QZ_PX_ROTATE_PARAM* p) { return Geometry(handle, p, true); }

// The record is passed on without a cast, so the flip and rotate records have to remain one type.
QZ_PX_API uint32_t QZ_PX_Flip(QZ_PX_HANDLE handle, QZ_PX_FLIP_PARAM* p) { return Geometry(handle, p, false); }

// A live handle gets the unsupported code and an unknown one the handle error; the second argument
// is not read.
QZ_PX_API uint32_t QZ_PX_SetRecordParam(QZ_PX_HANDLE handle, void*) {
    return Handles().Find(handle) ? QZ_PX_E_SUPPORT : QZ_PX_E_HANDLE;
}

QZ_PX_API uint32_t QZ_PX_InputData(QZ_PX_HANDLE handle, void*) {
    return Handles().Find(handle) ? QZ_PX_E_SUPPORT : QZ_PX_E_HANDLE;
}

QZ_PX_API uint32_t QZ_PX_StopRecord(QZ_PX_HANDLE handle) {
    return Handles().Find(handle) ? QZ_PX_E_SUPPORT : QZ_PX_E_HANDLE;
}

QZ_PX_API uint32_t QZ_PX_JT_EncodeBound(uint32_t nWidth, uint32_t nHeight, uint32_t nPixelType) {
    const uint64_t b = PxJtEncodeBound(nWidth, nHeight, nPixelType);
    // A bound that does not fit 32 bits becomes 0 rather than a saturated value, which could be
    // mistaken for a sufficient buffer size.
    return b > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(b);
}

// Needs no handle, as it uses no stored settings. pnDstLen may be null; otherwise it is cleared
// first and then receives the count the encoder left, whatever the result code.
QZ_PX_API uint32_t QZ_PX_JT_Encode(const uint8_t* pSrc, uint32_t nSrcLen, uint32_t nWidth, uint32_t nHeight,
                                   uint32_t nPixelType, uint8_t* pDst, uint32_t nDstSize, uint32_t* pnDstLen) {
    if (pnDstLen) *pnDstLen = 0;
    uint64_t written = 0;
    const uint32_t r =
        PxJtEncode(pSrc, nSrcLen, nWidth, nHeight, nPixelType, PX_JT_CODEC_LZ4, pDst, nDstSize, &written);
    if (pnDstLen) *pnDstLen = static_cast<uint32_t>(written);
    return r;
}

}  // extern "C"

// The exported QZR_* functions: handle and target registries, the per-handle state and QZR_Display.
#include <QzRender.h>

#include "Compose.h"
#include "Parallel.h"
#include "X11Present.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kPort = 0;  // the one sub-port

// Frames and canvases of a megabyte or more sit on huge pages where the system allows it: a display sweeps
// three such buffers, whose small pages would miss the TLB on every 4 KiB (and touch more pages than it
// holds).
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLarge = size_t{1} << 20;

template <typename T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes < kLarge) return std::allocator<T>().allocate(n);
        if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
        const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* p = std::aligned_alloc(kHugePage, whole);
        if (p == nullptr) throw std::bad_alloc();
        madvise(p, whole, MADV_HUGEPAGE);  // a hint: without it the buffer simply stays on small pages
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < kLarge) {
            std::allocator<T>().deallocate(p, n);
        } else {
            std::free(p);
        }
    }
    template <typename U>
    bool operator==(const PixelAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const PixelAllocator<U>&) const {
        return false;
    }
};
using Pixels = std::vector<uint8_t, PixelAllocator<uint8_t>>;

struct Context {
    std::recursive_mutex mutex;  // recursive: the drawing callback calls back in on the displaying thread
    bool destroyed = false;
    bool initialised = false;
    uint32_t format = 0;
    uint32_t scaleMode = QZR_SCALE_FIT;
    uint32_t sampling = QZR_SAMPLE_BILINEAR;
    bool portAdded = false;
    QZR_DRAW_CALLBACK callback = nullptr;
    void* user = nullptr;

    Pixels frame;
    uint32_t frameW = 0;
    uint32_t frameH = 0;
    bool hasFrame = false;

    Pixels canvas;         // the composition of the display in progress
    bool drawing = false;  // inside the callback of a display: the QZR_Draw* calls record overlays
    qzr::Overlays overlays;

    // A frame taken inside the callback is for the next display: the one in progress keeps its own here
    // (empty otherwise; a frame never is).
    Pixels held;

    std::unique_ptr<qzr::X11Presenter> x11;
};

struct Target {
    std::mutex mutex;
    uint32_t fixedW = 0;  // 0 x 0: follows the frames
    uint32_t fixedH = 0;
    Pixels rgb;
    uint32_t w = 0;
    uint32_t h = 0;
    uint64_t presented = 0;
};

// Handles are numbers from a counter above 32 bits, never addresses: a stale or forged value is simply not
// found, a destroyed handle is never reused, and no value can be mistaken for an X11 window id (29 bits).
constexpr uint64_t kHandleBase = 0x5152480000000000ull;
constexpr uint64_t kTargetBase = 0x5152540000000000ull;

template <typename T>
class Registry {
public:
    explicit Registry(uint64_t base) : next_(base) {}

    void* Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            next_ += 16;
            map_.emplace(next_, std::move(object));
        } catch (...) {
            return nullptr;
        }
        return reinterpret_cast<void*>(uintptr_t(next_));
    }
    std::shared_ptr<T> Find(const void* key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(uint64_t(reinterpret_cast<uintptr_t>(key)));
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(const void* key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(uint64_t(reinterpret_cast<uintptr_t>(key)));
        if (it == map_.end()) {
            return nullptr;
        }
        std::shared_ptr<T> object = std::move(it->second);
        map_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;  // a leaf: nothing else is locked or called while it is held
    uint64_t next_;
    std::unordered_map<uint64_t, std::shared_ptr<T>> map_;
};

Registry<Context>& Handles() {
    static Registry<Context> registry(kHandleBase);
    return registry;
}

Registry<Target>& Targets() {
    static Registry<Target> registry(kTargetBase);
    return registry;
}

bool IsWindowId(const void* hWnd) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(hWnd);
    return v != 0 && v <= 0xFFFFFFFFu;
}

bool ValidSize(uint32_t w, uint32_t h) {
    return w != 0 && h != 0 && w <= QZR_MAX_DIMENSION && h <= QZR_MAX_DIMENSION;
}

// A large frame is copied in on the worker pool, in the pieces the workers read it back in: copied on one
// thread, it would sit modified in that core's cache while the workers that compose it read it from there,
// and the next copy would have to take every line back from the workers' caches.
void CopyFrame(uint8_t* dst, const uint8_t* src, size_t bytes) {
    constexpr size_t kPiece = size_t{256} << 10;
    // Shared out from the size at which a composition would be (the pool's bound counts RGB8 pixels).
    const long pieces = qzpar::BandsFor(long((bytes + kPiece - 1) / kPiece), long(bytes / 3));
    if (pieces <= 1) {
        std::memcpy(dst, src, bytes);
        return;
    }
    qzpar::RunBands(pieces, [&](long i, long) {
        const size_t from = bytes * size_t(i) / size_t(pieces), to = bytes * size_t(i + 1) / size_t(pieces);
        std::memcpy(dst + from, src + from, to - from);
    });
}

// Frame update shared by both variants; the context's lock is held.
// A refused frame also drops the one before it: the next display reports the failure rather than showing a
// stale frame as if it were the new one.
int32_t TakeFrame(Context& c, const uint8_t* data, uint32_t w, uint32_t h, uint32_t port, const uint64_t* dataLen) {
    if (c.destroyed || !c.initialised || !c.portAdded || port != kPort) {
        return 0;
    }
    const uint64_t bytes = ValidSize(w, h) ? uint64_t(w) * h * qzr::BytesPerPixel(c.format) : 0;
    if (data == nullptr || bytes == 0 || (dataLen != nullptr && *dataLen < bytes)) {
        c.hasFrame = false;
        return 0;
    }
    if (c.drawing && c.held.empty()) {
        c.held.swap(c.frame);
    }
    try {
        c.frame.resize(size_t(bytes));
    } catch (...) {
        c.hasFrame = false;
        return 0;
    }
    CopyFrame(c.frame.data(), data, size_t(bytes));
    c.frameW = w;
    c.frameH = h;
    c.hasFrame = true;
    return 1;
}

// Runs f on the overlays of the display in progress on this handle and port.
template <typename F>
int32_t Draw(QZR_HANDLE hRender, uint32_t port, F f) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (c->destroyed || !c->drawing || port != kPort) {
        return 0;
    }
    try {
        return f(c->overlays) ? 1 : 0;
    } catch (...) {  // no memory to record the shape
        return 0;
    }
}

}  // namespace

extern "C" {

QZR_HANDLE QZR_CreateHandle(void) {
    std::shared_ptr<Context> c;
    try {
        c = std::make_shared<Context>();
    } catch (...) {
        return nullptr;
    }
    return Handles().Add(std::move(c));
}

int32_t QZR_DestroyHandle(QZR_HANDLE hRender) {
    std::shared_ptr<Context> c = Handles().Remove(hRender);
    if (!c) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    c->destroyed = true;
    if (!c->drawing) {
        // Release the memory and the X connection now; during a display (a callback destroying its own
        // handle) the display in progress still uses them and the last reference frees them.
        c->x11.reset();
        Pixels().swap(c->frame);
        Pixels().swap(c->canvas);
    }
    return 1;
}

int32_t QZR_Init(QZR_HANDLE hRender, uint32_t nFormat, uint32_t nScaleMode, uint32_t nSampling) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c || qzr::BytesPerPixel(nFormat) == 0 || nScaleMode > QZR_SCALE_FIT || nSampling > QZR_SAMPLE_BILINEAR) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (c->destroyed) {
        return 0;
    }
    if (c->initialised && c->format != nFormat) {
        c->hasFrame = false;  // its bytes mean something else now
    }
    c->format = nFormat;
    c->scaleMode = nScaleMode;
    c->sampling = nSampling;
    c->initialised = true;
    return 1;
}

int32_t QZR_AddSubPort(QZR_HANDLE hRender, uint32_t nPort) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c || nPort != kPort) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (c->destroyed) {
        return 0;
    }
    c->portAdded = true;
    return 1;
}

int32_t QZR_DelSubPort(QZR_HANDLE hRender, uint32_t nPort) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c || nPort != kPort) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (c->destroyed) {
        return 0;
    }
    // The port takes its frame and its callback with it.
    c->portAdded = false;
    c->hasFrame = false;
    c->callback = nullptr;
    c->user = nullptr;
    return 1;
}

int32_t QZR_SetCallBack(QZR_HANDLE hRender, uint32_t nPort, uint32_t nType, QZR_DRAW_CALLBACK pfnCallBack,
                        void* pUser) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c || nPort != kPort || nType != QZR_CALLBACK_DRAW) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (c->destroyed || !c->portAdded) {
        return 0;
    }
    c->callback = pfnCallBack;
    c->user = pfnCallBack != nullptr ? pUser : nullptr;
    return 1;
}

int32_t QZR_UpdateFrameData(QZR_HANDLE hRender, const uint8_t* pData, uint32_t nWidth, uint32_t nHeight,
                            uint32_t nPort) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    return TakeFrame(*c, pData, nWidth, nHeight, nPort, nullptr);
}

int32_t QZR_UpdateFrameDataEx(QZR_HANDLE hRender, const uint8_t* pData, uint32_t nWidth, uint32_t nHeight,
                              uint32_t nPort, uint64_t nDataLen) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    return TakeFrame(*c, pData, nWidth, nHeight, nPort, &nDataLen);
}

int32_t QZR_Display(QZR_HANDLE hRender, uint32_t nPort, void* hWnd) {
    std::shared_ptr<Context> c = Handles().Find(hRender);
    if (!c || hWnd == nullptr || nPort != kPort) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (c->destroyed || c->drawing || !c->initialised || !c->portAdded || !c->hasFrame) {
        return 0;  // c->drawing: a callback displaying its own handle
    }

    std::shared_ptr<Target> target;
    const unsigned long window = IsWindowId(hWnd) ? (unsigned long)reinterpret_cast<uintptr_t>(hWnd) : 0ul;
    uint32_t cw = 0, ch = 0;
    if (window != 0) {
        qzr::PumpNativeWindow(window);  // a window we opened sees its resizes before we ask for its size
        if (!c->x11) {
            c->x11.reset(new (std::nothrow) qzr::X11Presenter);
            if (!c->x11) {
                return 0;
            }
        }
        if (!c->x11->WindowSize(window, &cw, &ch)) {
            return 0;
        }
    } else {
        target = Targets().Find(hWnd);
        if (!target) {
            return 0;
        }
        // The fixed size never changes after creation: no lock needed to read it.
        cw = target->fixedW != 0 ? target->fixedW : c->frameW;
        ch = target->fixedH != 0 ? target->fixedH : c->frameH;
    }

    try {
        c->canvas.resize(size_t(cw) * ch * 3);
    } catch (...) {
        return 0;
    }
    const qzr::Area area = qzr::ImageArea(c->frameW, c->frameH, cw, ch, c->scaleMode);
    c->overlays.Reset(cw, ch, area);

    // The callback records the overlays first; the frame is then composed a band of rows at a time, each band
    // drawn on while it is still in the cache. What the callback changes (a new frame, format or sampling)
    // is for the next display.
    const uint32_t format = c->format, fw = c->frameW, fh = c->frameH, sampling = c->sampling;
    if (c->callback != nullptr) {
        const QZR_DRAW_CALLBACK callback = c->callback;
        void* const user = c->user;
        c->drawing = true;
        callback(user, nPort);
        c->drawing = false;
    }
    const Pixels& frame = c->held.empty() ? c->frame : c->held;
    bool composed = false;
    if (!c->destroyed) {
        try {
            qzr::Composer composer(qzsimd::Detected(), frame.data(), format, fw, fh, sampling, area,
                                   c->canvas.data(), cw, ch);
            composed = qzr::ComposeWithOverlays(composer, c->overlays, c->canvas.data(),
                                                qzr::DisplayBandShift(cw, ch));
        } catch (...) {  // no memory for the sampling tables
        }
    }
    Pixels().swap(c->held);  // a frame held for this display goes with it
    if (c->destroyed || !composed) {
        return 0;  // destroyed by its own callback, or out of memory: nothing is presented
    }

    if (target) {
        std::lock_guard<std::mutex> targetLock(target->mutex);
        target->rgb.swap(c->canvas);  // every canvas pixel is written by the next composition anyway
        target->w = cw;
        target->h = ch;
        ++target->presented;
        return 1;
    }
    return c->x11->Put(window, c->canvas.data(), cw, ch) ? 1 : 0;
}

int32_t QZR_DrawRect(QZR_HANDLE hRender, uint32_t nPort, const float* pfEdge, const float* pfColor,
                     uint32_t nLineWidth) {
    return Draw(hRender, nPort,
                [&](qzr::Overlays& overlays) { return overlays.Rect(pfEdge, pfColor, nLineWidth); });
}

int32_t QZR_DrawCircle(QZR_HANDLE hRender, uint32_t nPort, const float* pfCenter, float fRadiusX, float fRadiusY,
                       const float* pfColor, uint32_t nLineWidth) {
    return Draw(hRender, nPort, [&](qzr::Overlays& overlays) {
        return overlays.Ellipse(pfCenter, fRadiusX, fRadiusY, pfColor, nLineWidth);
    });
}

int32_t QZR_DrawLines(QZR_HANDLE hRender, uint32_t nPort, const float* const* ppfPoints, uint32_t nPointCount,
                      uint32_t nClosed, const float* pfColor, uint32_t nLineWidth) {
    if (nClosed > 1) {
        return 0;
    }
    return Draw(hRender, nPort, [&](qzr::Overlays& overlays) {
        return overlays.Polyline(ppfPoints, nPointCount, nClosed == 1, pfColor, nLineWidth);
    });
}

void* QZR_CreateOffscreenTarget(uint32_t nWidth, uint32_t nHeight) {
    const bool follows = nWidth == 0 && nHeight == 0;
    if (!follows && !ValidSize(nWidth, nHeight)) {
        return nullptr;
    }
    std::shared_ptr<Target> t;
    try {
        t = std::make_shared<Target>();
        t->rgb.assign(size_t(nWidth) * nHeight * 3, 0);
    } catch (...) {
        return nullptr;
    }
    t->fixedW = nWidth;
    t->fixedH = nHeight;
    t->w = nWidth;
    t->h = nHeight;
    return Targets().Add(std::move(t));
}

int32_t QZR_DestroyOffscreenTarget(void* hTarget) {
    return Targets().Remove(hTarget) ? 1 : 0;
}

int32_t QZR_ReadOffscreenTarget(void* hTarget, uint8_t* pRgb, uint64_t nSize, uint32_t* pnWidth, uint32_t* pnHeight,
                                uint64_t* pnPresented) {
    std::shared_ptr<Target> t = Targets().Find(hTarget);
    if (!t) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    if (pnWidth != nullptr) {
        *pnWidth = t->w;
    }
    if (pnHeight != nullptr) {
        *pnHeight = t->h;
    }
    if (pnPresented != nullptr) {
        *pnPresented = t->presented;
    }
    if (pRgb == nullptr) {
        return 1;
    }
    const uint64_t bytes = uint64_t(t->w) * t->h * 3;
    if (nSize < bytes) {
        return 0;
    }
    std::memcpy(pRgb, t->rgb.data(), size_t(bytes));
    return 1;
}

void* QZR_CreateWindowTarget(const char* pTitle, uint32_t nWidth, uint32_t nHeight) {
    return reinterpret_cast<void*>(uintptr_t(qzr::CreateNativeWindow(pTitle, nWidth, nHeight)));
}

int32_t QZR_DestroyWindowTarget(void* hWnd) {
    if (!IsWindowId(hWnd)) {
        return 0;
    }
    return qzr::DestroyNativeWindow((unsigned long)reinterpret_cast<uintptr_t>(hWnd)) ? 1 : 0;
}

}  // extern "C"

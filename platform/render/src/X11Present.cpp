#include "X11Present.h"

#include <QzRender.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qzr {

namespace {

// Xlib's default error handler ends the process, and a window id from an application can be stale at any time.
// One process-wide handler takes the errors of the connection that the current thread is working on (each
// connection is used by one thread at a time) and hands every other error to the handler it replaced.
thread_local Display* tl_ourDisplay = nullptr;
thread_local int tl_xError = 0;
thread_local bool tl_inChain = false;
std::atomic<XErrorHandler> g_chainedHandler{nullptr};
std::atomic<XIOErrorHandler> g_chainedIoHandler{nullptr};
std::mutex g_xMutex;

int OnXError(Display* d, XErrorEvent* e) {
    if (d != nullptr && d == tl_ourDisplay) {
        tl_xError = e->error_code != 0 ? e->error_code : -1;
        return 0;
    }
    XErrorHandler next = g_chainedHandler.load();
    if (next == nullptr || tl_inChain) {
        return 0;  // a chained handler that chains back to us must not recurse
    }
    tl_inChain = true;
    const int r = next(d, e);
    tl_inChain = false;
    return r;
}

// A lost server connection (the X server ended) is fatal in Xlib's default handler. On our connection the
// handler returns and the per-connection exit handler marks it broken, so the display fails instead; other
// connections keep the behaviour they had.
int OnXIoError(Display* d) {
    if (d != nullptr && d == tl_ourDisplay) {
        tl_xError = -2;
        return 0;
    }
    XIOErrorHandler next = g_chainedIoHandler.load();
    if (next == nullptr || tl_inChain) {
        return 0;
    }
    tl_inChain = true;
    const int r = next(d);
    tl_inChain = false;
    return r;
}

void OnXIoExit(Display*, void* presenter) {
    static_cast<X11Presenter*>(presenter)->MarkBroken();
}

// Called before each use: another component (SDL's video subsystem, the application) may have replaced the
// handlers since, and would otherwise see our errors.
void ClaimErrorHandler() {
    std::lock_guard<std::mutex> lock(g_xMutex);
    XErrorHandler previous = XSetErrorHandler(&OnXError);
    if (previous != &OnXError) {
        g_chainedHandler.store(previous);
    }
    XIOErrorHandler previousIo = XSetIOErrorHandler(&OnXIoError);
    if (previousIo != &OnXIoError) {
        g_chainedIoHandler.store(previousIo);
    }
}

class ErrorScope {
public:
    explicit ErrorScope(Display* d) {
        tl_ourDisplay = d;
        tl_xError = 0;
    }
    ~ErrorScope() { tl_ourDisplay = nullptr; }
    bool Failed() const { return tl_xError != 0; }
};

bool HasDisplayName() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && name[0] != '\0';
}

struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel ChannelOf(unsigned long mask) {
    Channel c;
    if (mask == 0) {
        return c;
    }
    while (((mask >> c.shift) & 1ul) == 0) {
        ++c.shift;
    }
    while (((mask >> (c.shift + c.bits)) & 1ul) != 0) {
        ++c.bits;
    }
    return c;
}

unsigned long Place(uint8_t v, const Channel& c) {
    const unsigned long scaled = c.bits >= 8 ? (unsigned long)v << (c.bits - 8) : (unsigned long)v >> (8 - c.bits);
    return scaled << c.shift;
}

}  // namespace

X11Presenter::~X11Presenter() {
    Disconnect();
}

bool X11Presenter::Connect() {
    if (dpy_ != nullptr) {
        return true;
    }
    if (!HasDisplayName()) {
        return false;  // headless: nothing to connect to, and no Xlib call at all
    }
    ClaimErrorHandler();
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) {
        return false;
    }
    broken_ = false;
    XSetIOErrorExitHandler(dpy_, &OnXIoExit, this);
    return true;
}

bool X11Presenter::Done(bool ok) {
    if (broken_) {
        Disconnect();  // the next display connects again, to whatever server DISPLAY names then
        return false;
    }
    return ok;
}

void X11Presenter::Disconnect() {
    if (dpy_ != nullptr) {
        ErrorScope scope(dpy_);
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
}

bool X11Presenter::WindowSize(unsigned long window, uint32_t* width, uint32_t* height) {
    if (window == 0 || !Connect()) {
        return false;
    }
    ClaimErrorHandler();
    ErrorScope scope(dpy_);
    XWindowAttributes attr;
    if (XGetWindowAttributes(dpy_, window, &attr) == 0 || scope.Failed() || attr.width <= 0 || attr.height <= 0 ||
        uint32_t(attr.width) > QZR_MAX_DIMENSION || uint32_t(attr.height) > QZR_MAX_DIMENSION) {
        return Done(false);
    }
    *width = uint32_t(attr.width);
    *height = uint32_t(attr.height);
    return Done(true);
}

bool X11Presenter::Put(unsigned long window, const uint8_t* rgb, uint32_t w, uint32_t h) {
    if (window == 0 || w == 0 || h == 0 || !Connect()) {
        return false;
    }
    ClaimErrorHandler();
    ErrorScope scope(dpy_);
    XWindowAttributes attr;
    if (XGetWindowAttributes(dpy_, window, &attr) == 0 || scope.Failed()) {
        return Done(false);
    }
    Visual* visual = attr.visual;
    if (visual == nullptr || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
        return Done(false);  // palette visuals are not worth supporting for camera frames
    }
    XImage* image = XCreateImage(dpy_, visual, unsigned(attr.depth), ZPixmap, 0, nullptr, w, h, 32, 0);
    if (image == nullptr) {
        return Done(false);
    }
    const size_t stride = size_t(image->bytes_per_line);
    try {
        pixels_.resize(stride * h);
    } catch (...) {
        XDestroyImage(image);
        return Done(false);
    }
    image->data = reinterpret_cast<char*>(pixels_.data());

    const Channel r = ChannelOf(visual->red_mask);
    const Channel g = ChannelOf(visual->green_mask);
    const Channel b = ChannelOf(visual->blue_mask);
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && r.bits == 8 && g.bits == 8 &&
                      b.bits == 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = rgb + size_t(y) * w * 3;
        if (fast) {
            uint8_t* row = pixels_.data() + y * stride;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = (uint32_t(src[3 * x]) << r.shift) | (uint32_t(src[3 * x + 1]) << g.shift) |
                                   (uint32_t(src[3 * x + 2]) << b.shift);
                std::memcpy(row + 4 * size_t(x), &v, 4);
            }
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                XPutPixel(image, int(x), int(y), Place(src[3 * x], r) | Place(src[3 * x + 1], g) | Place(src[3 * x + 2], b));
            }
        }
    }

    GC gc = XCreateGC(dpy_, window, 0, nullptr);
    XPutImage(dpy_, window, gc, image, 0, 0, 0, 0, w, h);
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);  // collects the errors of the requests above
    image->data = nullptr;  // the buffer is ours
    XDestroyImage(image);
    return Done(!scope.Failed());
}

namespace {

struct NativeWindows {
    std::mutex mutex;
    bool videoIsOurs = false;  // SDL's video subsystem was started by us and ends with our last window
    std::map<unsigned long, SDL_Window*> windows;
};

NativeWindows& Natives() {
    static NativeWindows natives;
    return natives;
}

// SDL keeps process-wide state (its D-Bus connection among it) until SDL_Quit; when no other part of the
// process uses SDL, our last window takes all of it down.
void QuitSdlIfUnused() {
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) {
        SDL_Quit();
    }
}

void QuitVideoIfIdle(NativeWindows& n) {
    if (n.windows.empty() && n.videoIsOurs) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        n.videoIsOurs = false;
        QuitSdlIfUnused();
    }
}

// Whether an X server answers at DISPLAY, asked without SDL, so that a headless process never starts SDL.
bool ServerAnswers() {
    ClaimErrorHandler();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return false;
    }
    XCloseDisplay(d);
    return true;
}

void Pump(NativeWindows& n) {
    SDL_PumpEvents();
    if (n.videoIsOurs) {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // nobody else reads SDL's queue; keep it from filling
    }
}

}  // namespace

unsigned long CreateNativeWindow(const char* title, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > QZR_MAX_DIMENSION || height > QZR_MAX_DIMENSION || !HasDisplayName()) {
        return 0;
    }
    NativeWindows& n = Natives();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        if (!ServerAnswers()) {
            return 0;
        }
        // A library must not take over the process's signals or its screen saver; window ids are X11 ids.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            QuitSdlIfUnused();
            return 0;
        }
        n.videoIsOurs = true;
    }
    SDL_Window* window = SDL_CreateWindow(title != nullptr ? title : "QzRender", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, int(width), int(height),
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        QuitVideoIfIdle(n);
        return 0;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        info.info.x11.window == 0) {
        SDL_DestroyWindow(window);
        QuitVideoIfIdle(n);
        return 0;
    }
    const unsigned long id = info.info.x11.window;
    n.windows[id] = window;
    Pump(n);
    return id;
}

bool DestroyNativeWindow(unsigned long window) {
    NativeWindows& n = Natives();
    std::lock_guard<std::mutex> lock(n.mutex);
    auto it = n.windows.find(window);
    if (it == n.windows.end()) {
        return false;
    }
    SDL_DestroyWindow(it->second);
    n.windows.erase(it);
    Pump(n);
    QuitVideoIfIdle(n);
    return true;
}

void PumpNativeWindow(unsigned long window) {
    NativeWindows& n = Natives();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (n.windows.count(window) != 0) {
        Pump(n);
    }
}

}  // namespace qzr

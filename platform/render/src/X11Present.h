// Presentation into X11 windows (Xlib, one connection per render handle) and the native windows that the library
// opens itself (SDL2). Kept apart so that the rest of the library never sees an X or SDL header.
#ifndef QZRENDER_X11PRESENT_H
#define QZRENDER_X11PRESENT_H

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace qzr {

// Draws RGB8 images into windows of the display named by DISPLAY. Not thread-safe: its render handle's lock
// serialises every use. X errors on its connection are caught and turn into a false result.
class X11Presenter {
public:
    X11Presenter() = default;
    ~X11Presenter();
    X11Presenter(const X11Presenter&) = delete;
    X11Presenter& operator=(const X11Presenter&) = delete;

    // Size of the window; false without a display or for a window that does not exist.
    bool WindowSize(unsigned long window, uint32_t* width, uint32_t* height);
    // Puts the w x h RGB8 image at the window's top-left corner and waits until the server has taken it.
    bool Put(unsigned long window, const uint8_t* rgb, uint32_t w, uint32_t h);

    // Called by Xlib, on the thread using the connection, when the connection to the server is lost.
    void MarkBroken() { broken_ = true; }

private:
    bool Connect();
    void Disconnect();
    bool Done(bool ok);  // the result of an operation, after dropping a connection that broke during it

    _XDisplay* dpy_ = nullptr;
    bool broken_ = false;
    std::vector<uint8_t> pixels_;
};

// Native windows opened through SDL2's X11 driver. All functions lock one process-wide mutex.
unsigned long CreateNativeWindow(const char* title, uint32_t width, uint32_t height);  // 0 on failure
bool DestroyNativeWindow(unsigned long window);
// Handles pending window events when the window is one of ours; cheap no-op otherwise.
void PumpNativeWindow(unsigned long window);

}  // namespace qzr

#endif

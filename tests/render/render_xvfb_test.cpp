// Frames shown in real X11 windows on a virtual X server (Xvfb, started here on a free display number) and read
// back from the server. Skipped when Xvfb is not installed.
#include "RenderRig.h"

#include <gtest/gtest.h>

#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using render_test::Rgb;

namespace {

using xvfb_support::XServer;
using xvfb_support::Xvfb;
const ::testing::Environment* const kXvfb = xvfb_support::Install();

// The test's own X connection: creates windows as an application would and reads them back.
class RenderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::Running()) {
            GTEST_SKIP() << Xvfb::Problem();
        }
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        if (dpy_ != nullptr) {
            XCloseDisplay(dpy_);
        }
    }

    // Windows that are read back must not overlap: the server keeps no contents for hidden parts.
    Window MakeWindow(int w, int h, int x = 0, int y = 0) {
        const int screen = DefaultScreen(dpy_);
        Window win = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), x, y, unsigned(w), unsigned(h), 0,
                                         WhitePixel(dpy_, screen), WhitePixel(dpy_, screen));
        XMapWindow(dpy_, win);
        XSync(dpy_, False);  // no window manager: mapped once the server has the request
        return win;
    }

    Rgb PixelAt(Window win, int x, int y) {
        XImage* img = XGetImage(dpy_, win, x, y, 1, 1, AllPlanes, ZPixmap);
        if (img == nullptr) {
            ADD_FAILURE() << "XGetImage failed";
            return {1, 2, 3};
        }
        const unsigned long p = XGetPixel(img, 0, 0);
        auto channel = [&](unsigned long mask) {
            int shift = 0;
            while (mask != 0 && ((mask >> shift) & 1ul) == 0) {
                ++shift;
            }
            return uint8_t((p & mask) >> shift);
        };
        const Rgb rgb{channel(img->red_mask), channel(img->green_mask), channel(img->blue_mask)};
        XDestroyImage(img);
        return rgb;
    }

    static void* Hwnd(Window w) { return reinterpret_cast<void*>(uintptr_t(w)); }

    Display* dpy_ = nullptr;
};

// A handle showing frames of the format through `draw`, as the main library sets one up.
struct Shower {
    explicit Shower(uint32_t format, uint32_t scale = QZR_SCALE_FIT, uint32_t sampling = QZR_SAMPLE_NEAREST) {
        h = QZR_CreateHandle();
        ok = QZR_Init(h, format, scale, sampling) == 1 && QZR_AddSubPort(h, 0) == 1 &&
             QZR_SetCallBack(h, 0, 0, &Shower::Callback, this) == 1;
    }
    ~Shower() { QZR_DestroyHandle(h); }
    int32_t Show(const std::vector<uint8_t>& frame, uint32_t w, uint32_t hgt, void* hWnd) {
        if (QZR_UpdateFrameDataEx(h, frame.data(), w, hgt, 0, frame.size()) != 1) {
            return -1;
        }
        return QZR_Display(h, 0, hWnd);
    }
    static void Callback(void* user, uint32_t port) {
        Shower* s = static_cast<Shower*>(user);
        ++s->calls;
        if (s->draw) {
            s->draw(s->h, port);
        }
    }
    QZR_HANDLE h = nullptr;
    bool ok = false;
    int calls = 0;
    std::function<void(QZR_HANDLE, uint32_t)> draw;
};

std::vector<uint8_t> Pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> f(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t(200 - x - y);
        }
    }
    return f;
}

TEST_F(RenderXvfb, FrameWithOverlayInTheCallersWindow) {
    const uint32_t w = 64, h = 48;
    const Window win = MakeWindow(int(w), int(h));
    Shower s(QZR_FORMAT_RGB8);
    ASSERT_TRUE(s.ok);
    const float edges[4] = {0.25f, 0.75f, 0.25f, 0.75f};
    const float blue[4] = {0, 0, 1, 1};
    s.draw = [&](QZR_HANDLE hr, uint32_t port) { EXPECT_EQ(QZR_DrawRect(hr, port, edges, blue, 1), 1); };
    const auto frame = Pattern(w, h);
    ASSERT_EQ(s.Show(frame, w, h, Hwnd(win)), 1);
    EXPECT_EQ(s.calls, 1);
    for (auto xy : {std::pair<uint32_t, uint32_t>{0, 0}, {63, 47}, {10, 30}, {32, 20}}) {
        const uint8_t* p = &frame[(xy.second * w + xy.first) * 3];
        EXPECT_EQ(PixelAt(win, int(xy.first), int(xy.second)), (Rgb{p[0], p[1], p[2]})) << xy.first << "," << xy.second;
    }
    // x 0.25 .. 0.75 of 64 are columns 16 .. 48, y rows 12 .. 36.
    for (auto xy : {std::pair<int, int>{16, 12}, {48, 36}, {30, 12}, {16, 30}, {48, 20}}) {
        EXPECT_EQ(PixelAt(win, xy.first, xy.second), (Rgb{0, 0, 255})) << xy.first << "," << xy.second;
    }
    XDestroyWindow(dpy_, win);
}

TEST_F(RenderXvfb, FrameFitsAWindowOfAnotherShape) {
    const Window win = MakeWindow(80, 80);
    Shower s(QZR_FORMAT_MONO8, QZR_SCALE_FIT, QZR_SAMPLE_NEAREST);
    ASSERT_TRUE(s.ok);
    const std::vector<uint8_t> frame(40 * 20, 120);
    ASSERT_EQ(s.Show(frame, 40, 20, Hwnd(win)), 1);
    // 40 x 20 becomes 80 x 40, centred: rows 20 .. 59 show the frame, the bars are black.
    EXPECT_EQ(PixelAt(win, 40, 10), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(win, 0, 20), (Rgb{120, 120, 120}));
    EXPECT_EQ(PixelAt(win, 79, 59), (Rgb{120, 120, 120}));
    EXPECT_EQ(PixelAt(win, 40, 60), (Rgb{0, 0, 0}));
    XDestroyWindow(dpy_, win);
}

TEST_F(RenderXvfb, NativeWindowOfTheLibrary) {
    void* hwnd = QZR_CreateWindowTarget("render test", 50, 30);
    ASSERT_NE(hwnd, nullptr);
    Shower s(QZR_FORMAT_BGR8);
    ASSERT_TRUE(s.ok);
    std::vector<uint8_t> frame(50 * 30 * 3);
    for (size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = 10;  // B
        frame[i + 1] = 20;
        frame[i + 2] = 250;  // R
    }
    ASSERT_EQ(s.Show(frame, 50, 30, hwnd), 1);
    const Window win = Window(reinterpret_cast<uintptr_t>(hwnd));
    EXPECT_EQ(PixelAt(win, 0, 0), (Rgb{250, 20, 10}));
    EXPECT_EQ(PixelAt(win, 49, 29), (Rgb{250, 20, 10}));
    EXPECT_EQ(QZR_DestroyWindowTarget(hwnd), 1);
    EXPECT_EQ(QZR_DestroyWindowTarget(hwnd), 0);
    EXPECT_EQ(s.Show(frame, 50, 30, hwnd), 0);  // the window is gone: refused, not fatal
}

TEST_F(RenderXvfb, WindowsThatDoNotExistAreRefusedAndTheConnectionRecovers) {
    Shower s(QZR_FORMAT_MONO8);
    ASSERT_TRUE(s.ok);
    const std::vector<uint8_t> frame(16 * 16, 99);
    const Window gone = MakeWindow(16, 16);
    XDestroyWindow(dpy_, gone);
    XSync(dpy_, False);
    EXPECT_EQ(s.Show(frame, 16, 16, Hwnd(gone)), 0);
    EXPECT_EQ(s.Show(frame, 16, 16, reinterpret_cast<void*>(uintptr_t(0x1FFFFFFF))), 0);
    const Window win = MakeWindow(16, 16);
    EXPECT_EQ(s.Show(frame, 16, 16, Hwnd(win)), 1);
    EXPECT_EQ(PixelAt(win, 8, 8), (Rgb{99, 99, 99}));
    XDestroyWindow(dpy_, win);
}

TEST_F(RenderXvfb, HandlesOnSeveralThreadsDrawIntoTheirOwnWindows) {
    constexpr int kThreads = 4;
    Window wins[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        wins[t] = MakeWindow(24, 24, 30 * t, 100);
    }
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Shower s(QZR_FORMAT_MONO8);
            const std::vector<uint8_t> frame(24 * 24, uint8_t(40 + 50 * t));
            for (int i = 0; i < 20; ++i) {
                failures[t] += s.Show(frame, 24, 24, Hwnd(wins[t])) != 1;
            }
            failures[t] += s.calls != 20;
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        const uint8_t v = uint8_t(40 + 50 * t);
        EXPECT_EQ(PixelAt(wins[t], 12, 12), (Rgb{v, v, v})) << t;
        XDestroyWindow(dpy_, wins[t]);
    }
}

TEST_F(RenderXvfb, ServerThatGoesAwayFailsTheDisplayAndTheNextServerWorks) {
    XServer second;
    const std::string name = second.Start("xvfb-second.log");
    ASSERT_FALSE(name.empty()) << second.Problem();
    Display* other = XOpenDisplay(name.c_str());
    ASSERT_NE(other, nullptr);
    Window win = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(other, win);
    XSetCloseDownMode(other, RetainPermanent);  // the window outlives the test's connection
    XSync(other, False);
    XCloseDisplay(other);  // before the server goes: Xlib would end the test on a lost connection of its own

    Shower s(QZR_FORMAT_MONO8);
    ASSERT_TRUE(s.ok);
    const std::vector<uint8_t> frame(16 * 16, 150);
    setenv("DISPLAY", name.c_str(), 1);
    EXPECT_EQ(s.Show(frame, 16, 16, Hwnd(win)), 1);
    second.Stop();
    EXPECT_EQ(s.Show(frame, 16, 16, Hwnd(win)), 0);  // lost connection: refused, and the process goes on
    // Not the stopped server's name again: another test's Xvfb may take that display number at once, and a
    // connection to it would not be broken.
    unsetenv("DISPLAY");
    EXPECT_EQ(s.Show(frame, 16, 16, Hwnd(win)), 0);

    setenv("DISPLAY", Xvfb::Name().c_str(), 1);
    const Window here = MakeWindow(16, 16);
    EXPECT_EQ(s.Show(frame, 16, 16, Hwnd(here)), 1);  // the handle connected again
    EXPECT_EQ(PixelAt(here, 3, 3), (Rgb{150, 150, 150}));
    XDestroyWindow(dpy_, here);
}

}  // namespace

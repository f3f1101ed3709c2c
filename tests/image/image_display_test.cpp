// QZ_FG_DisplayOneFrame into offscreen targets and (under Xvfb) real X11
// windows, read back pixel by pixel with the overlays where they were asked;
// the display set-up against a recording display library.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "CImageProcess.h"
#include "ImageTestSupport.h"
#include "Pixmill.h"
#include "QzMediaLib.h"
#include "QzRender.h"
#include "QzRenderTesting.h"
#include "XvfbServer.h"

using namespace imgtest;

namespace {

// Checks what appears when a frame is displayed through a handle, and which display library calls
// that takes. Show wraps raw bytes in an input block and passes them to QZ_FG_DisplayOneFrame;
// Target supplies an offscreen surface and reads it back as RGB. Overlays are queued on a handle
// by the Draw exports and appear with its next display. RecordedDisplay replaces the display
// library's function table with FakeRender, which logs calls in static state, and puts it back in
// TearDown. The last test reads pixels from a real X11 window and is skipped without the virtual
// server.
const ::testing::Environment* const kXvfb = xvfb_support::Install();

// The comparison and the stream operator below let GoogleTest compare whole pixels and print their
// channels when they differ.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// Owns one offscreen target for the scope. Without a given size it takes the size of the frame
// shown in it, which the tests rely on when they read the size back.
struct Target {
    explicit Target(uint32_t w = 0, uint32_t h = 0) : p(QZR_CreateOffscreenTarget(w, h)) {}
    ~Target() { QZR_DestroyOffscreenTarget(p); }
    Bytes Read(uint32_t* w, uint32_t* h, uint64_t* presented = nullptr) const {
        // The first call passes no buffer and only fetches the size; the second copies the pixels
        // into a buffer made to fit.
        EXPECT_EQ(QZR_ReadOffscreenTarget(p, nullptr, 0, w, h, presented), 1);
        Bytes rgb(static_cast<size_t>(*w) * *h * 3);
        EXPECT_EQ(QZR_ReadOffscreenTarget(p, rgb.data(), rgb.size(), w, h, presented), 1);
        return rgb;
    }
    void* p;
};

// Rows are packed without padding, so w must be the width of the picture that was read: with w =
// 16, pixel (2, 1) starts at byte (16 + 2) * 3 = 54.
Rgb At(const Bytes& rgb, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* q = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return {q[0], q[1], q[2]};
}

class ImageDisplay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LoadPXAllFunctions(), 0u); }
    // The window argument differs by test: an offscreen target, the address of a dummy for the
    // recording library, or an X11 window id cast to a pointer.
    uint32_t Show(void* h, void* hwnd, uint32_t type, const Bytes& data, uint32_t w, uint32_t hgt) {
        QZFG_INPUT_IMAGE_INFO in = Input(type, data, w, hgt);
        return QZ_FG_DisplayOneFrame(h, hwnd, &in);
    }
};

TEST_F(ImageDisplay, FramesOfEveryDisplayableTypeReachTheTarget) {
    const uint32_t w = 16, h = 12;
    Registered<ImageLayer> obj(Kind::Device);
    for (uint32_t t : AllPixelTypes()) {
        const Bytes src = SmoothImage(t, w, h);
        // A new target for each type keeps the picture of the previous type from passing for this
        // one.
        Target target;
        const uint32_t rc = Show(obj.handle(), target.p, t, src, w, h);
        if (t == kRGB16 || t == 0x0110002Eu || t == 0x0110002Fu || t == 0x01100030u || t == 0x01100031u) {
            // RGB16 is not shown; the 16-bit Bayer types are converted like the others.
            if (t == kRGB16) {
                // This type is refused with the pixel type error before anything is shown, so
                // there is nothing to read back.
                EXPECT_EQ(rc, QZ_FG_ERR_IMG_PIXEL_TYPE);
                continue;
            }
        }
        ASSERT_EQ(rc, 0u) << std::hex << t;
        uint32_t tw = 0, th = 0;
        const Bytes shown = target.Read(&tw, &th);
        ASSERT_EQ(tw, w);
        ASSERT_EQ(th, h);
        const bool mono = t == kMono8 || t == kMono10 || t == kMono12 || t == kMono16 || t == 0x010C0004u ||
                          t == 0x010C0006u;
        // Colour frames are shown through BGR8 with the edge-aware method; mono through Mono8.
        Bytes ref = MediaConvert(t, src, w, h, mono ? kMono8 : kRGB8, 2);
        if (mono) {
            Bytes rgb;
            // The target reads back as RGB, so each grey value v of the reference is repeated to
            // (v, v, v) before the comparison.
            for (uint8_t v : ref) rgb.insert(rgb.end(), {v, v, v});
            ref = rgb;
        }
        EXPECT_EQ(shown, ref) << std::hex << t;
    }
}

TEST_F(ImageDisplay, JtAndJpegFramesAreDecodedFirst) {
    const uint32_t w = 20, h = 10;
    Registered<ImageLayer> obj(Kind::Stream);
    const Bytes rgb = SmoothImage(kRGB8, w, h);
    const Bytes jt = EncodeJt(kRGB8, rgb, w, h);
    Target target;
    ASSERT_EQ(Show(obj.handle(), target.p, 0x80000000u | kRGB8, jt, w, h), 0u);
    uint32_t tw, th;
    // The JT form is lossless, so the shown picture must equal the source exactly. The JPEG below
    // is lossy and is held only to 30 dB.
    EXPECT_EQ(target.Read(&tw, &th), rgb);
    // The frame was decoded into a buffer kept by the object's image process, which must now hold
    // at least 20 * 10 * 3 = 600 bytes.
    EXPECT_GE(obj->ImageProcess()->DecodeBufferSize(), w * h * 3);
    // A JPEG frame.
    Bytes jpg(16 * 1024);
    QZFG_SAVE_JPEG_INFO s{};
    s.stInputImageInfo = Input(kRGB8, rgb, w, h);
    s.pImageBufOut = jpg.data(), s.nImageBufOutSize = static_cast<uint32_t>(jpg.size()), s.nJpgQuality = 95;
    ASSERT_EQ(QZ_FG_SaveJpeg(obj.handle(), &s), 0u);
    jpg.resize(s.nImageBufOutLen);
    ASSERT_EQ(Show(obj.handle(), target.p, kJpeg, jpg, w, h), 0u);
    EXPECT_GE(Psnr(target.Read(&tw, &th), rgb), 30.0);
}

// Overlays land where they were asked, once, and only on displays through the same handle.
TEST_F(ImageDisplay, OverlaysAreDrawnOnceOnTheNextFrameOfTheirHandle) {
    const uint32_t w = 64, h = 48;
    Registered<ImageLayer> dev(Kind::Device), stream(Kind::Stream);
    // On a frame of one grey value, a pixel that differs from 100 can only come from an overlay.
    const Bytes grey(w * h, 100);
    QZFG_RECT_INFO rect{0.25f, 0.75f, 0.25f, 0.75f, {{0, 0, 1, 1}, {}}, 1, {}};
    QZFG_LINES_INFO line{{0.1f, 0.1f, {}}, {0.9f, 0.1f, {}}, {{1, 0, 0, 1}, {}}, 1, {}};
    QZFG_CIRCLE_INFO circle{{0.5f, 0.5f, {}}, 0.125f, 0.125f, {{0, 1, 0, 1}, {}}, 1, {}};
    // Queued before the first display of the handle.
    ASSERT_EQ(QZ_FG_DrawRect(dev.handle(), &rect), 0u);
    ASSERT_EQ(QZ_FG_DrawLines(dev.handle(), &line), 0u);
    ASSERT_EQ(QZ_FG_DrawCircle(dev.handle(), &circle), 0u);
    Target t1, t2, t3;
    // The other handle displays first. If overlays were shared between handles, they would show up
    // here.
    ASSERT_EQ(Show(stream.handle(), t1.p, kMono8, grey, w, h), 0u);
    uint32_t tw, th;
    const Bytes plain = t1.Read(&tw, &th);
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i], 100) << "the stream handle has no overlays";
    ASSERT_EQ(Show(dev.handle(), t2.p, kMono8, grey, w, h), 0u);
    const Bytes drawn = t2.Read(&tw, &th);
    const Rgb g{100, 100, 100};
    // Rectangle x 16..48, y 12..36 in blue; the inside stays.
    EXPECT_EQ(At(drawn, w, 16, 12), (Rgb{0, 0, 255}));
    EXPECT_EQ(At(drawn, w, 30, 12), (Rgb{0, 0, 255}));
    EXPECT_EQ(At(drawn, w, 48, 30), (Rgb{0, 0, 255}));
    // This point lies inside the rectangle, so it shows that only the outline is drawn.
    EXPECT_EQ(At(drawn, w, 20, 20), g);
    // Line along y 0.1 (row 4) from x 6 to 57 in red.
    EXPECT_EQ(At(drawn, w, 6, 4), (Rgb{255, 0, 0}));
    // The positions are cut to whole pixels: 0.1 * 48 = 4.8 gives row 4, and 0.1 * 64 = 6.4 and
    // 0.9 * 64 = 57.6 give columns 6 and 57. Row 6 below must be grey again.
    EXPECT_EQ(At(drawn, w, 40, 4), (Rgb{255, 0, 0}));
    EXPECT_EQ(At(drawn, w, 40, 6), g);
    // Circle radii 8 and 6 pixels around (32, 24): green on its rim, grey at its centre.
    EXPECT_EQ(At(drawn, w, 32, 24), g);
    int rim = 0;
    // The rim should cross row 24 near x = 32 + 8 = 40. Columns 38 to 41 are accepted, so the
    // exact rounding of the curve does not matter.
    for (uint32_t x = 38; x <= 41; ++x) rim += At(drawn, w, x, 24) == (Rgb{0, 255, 0}) ? 1 : 0;
    EXPECT_GE(rim, 1) << "the right-hand edge of the ellipse";
    // Drawn once: the next display of the device handle shows the frame alone.
    ASSERT_EQ(Show(dev.handle(), t3.p, kMono8, grey, w, h), 0u);
    // Compared with the whole picture from the handle without overlays, so a single leftover pixel
    // of a shape would fail.
    EXPECT_EQ(t3.Read(&tw, &th), plain);
}

TEST_F(ImageDisplay, OverlayChecks) {
    Registered<ImageLayer> obj(Kind::Interface);
    void* hd = obj.handle();
    const QZFG_COLOR_INFO red{{1, 0, 0, 1}, {}};
    // Comparisons with NaN are false, so a range check that only looks for values below 0 or above
    // 1 would let it pass. The cases below require it to be refused.
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t code;
        const char* line;
    };
    // These helpers build a new record for each call, because the Draw exports may write adjusted
    // edges back into it.
    auto rect = [&](float a, float b, float c, float d, QZFG_COLOR_INFO col, uint32_t lw) {
        QZFG_RECT_INFO r{a, b, c, d, col, lw, {}};
        return QZ_FG_DrawRect(hd, &r);
    };
    auto circle = [&](float x, float y, float rx, float ry, QZFG_COLOR_INFO col, uint32_t lw) {
        QZFG_CIRCLE_INFO c{{x, y, {}}, rx, ry, col, lw, {}};
        return QZ_FG_DrawCircle(hd, &c);
    };
    auto lines = [&](float x0, float y0, float x1, float y1, QZFG_COLOR_INFO col, uint32_t lw) {
        QZFG_LINES_INFO l{{x0, y0, {}}, {x1, y1, {}}, col, lw, {}};
        return QZ_FG_DrawLines(hd, &l);
    };
    QZFG_COLOR_INFO bright = red;
    // One channel above 1.0 is enough to make the whole colour invalid.
    bright.fColor[1] = 1.5f;
    // Each case breaks one rule and names the log line of the check that must catch it. The text
    // does not always name the field: a NaN circle centre is reported with the colour line, and a
    // bad line colour with the endPoint line. Widths 1 and 2 are accepted, 0 and 3 refused. A
    // circle may touch the border, as 0.5 + 0.5 = 1.0, but 0.5 + 0.6 = 1.1 is outside.
    const std::vector<Case> cases = {
        {"rect null", [&] { return QZ_FG_DrawRect(hd, nullptr); }, 0x80190009u, "Check Rect pstRect"},
        {"rect equal edges", [&] { return rect(0.3f, 0.3f, 0.1f, 0.2f, red, 1); }, 0x80190009u, "Check Rect Left, Top"},
        {"rect nan", [&] { return rect(nan, 0.3f, 0.1f, 0.2f, red, 1); }, 0x80190009u, "Check Rect Left, Top"},
        {"rect colour", [&] { return rect(0.1f, 0.3f, 0.1f, 0.2f, bright, 1); }, 0x80190009u, "Check Rect Color"},
        {"rect width 0", [&] { return rect(0.1f, 0.3f, 0.1f, 0.2f, red, 0); }, 0x80190009u, "Check Rect LineWidth"},
        {"rect width 3", [&] { return rect(0.1f, 0.3f, 0.1f, 0.2f, red, 3); }, 0x80190009u, "Check Rect LineWidth"},
        {"circle null", [&] { return QZ_FG_DrawCircle(hd, nullptr); }, 0x80190009u, "Check Circle pstCircle"},
        {"circle radius", [&] { return circle(0.5f, 0.5f, 1.2f, 0.1f, red, 1); }, 0x80190009u, "Check Circle Radius"},
        {"circle colour", [&] { return circle(0.5f, 0.5f, 0.1f, 0.1f, bright, 1); }, 0x80190009u, "Check Circle Color"},
        {"circle centre", [&] { return circle(nan, 0.5f, 0.1f, 0.1f, red, 1); }, 0x80190009u, "Check Circle Color"},
        {"circle outside", [&] { return circle(0.5f, 0.5f, 0.6f, 0.5f, red, 1); }, 0x80190009u, "Check Circle Center Pointer"},
        {"circle width", [&] { return circle(0.5f, 0.5f, 0.1f, 0.1f, red, 3); }, 0x80190009u, "Check Circle LineWidth"},
        {"lines null", [&] { return QZ_FG_DrawLines(hd, nullptr); }, 0x80190009u, "Check Lines pstLines"},
        {"lines point", [&] { return lines(0.1f, 1.1f, 0.5f, 0.5f, red, 1); }, 0x80190009u, "Check Lines endPoint"},
        {"lines colour", [&] { return lines(0.1f, 0.1f, 0.5f, 0.5f, bright, 1); }, 0x80190009u, "Check Lines endPoint"},
        {"lines width", [&] { return lines(0.1f, 0.1f, 0.5f, 0.5f, red, 0); }, 0x80190009u, "Check Lines LineWidth"},
        {"circle filling the frame", [&] { return circle(0.5f, 0.5f, 0.5f, 0.5f, red, 2); }, 0u, "Add Circle to List"},
    };
    for (const Case& c : cases) {
        // A new capture for each case ties the single expected line to this call alone.
        LogCapture log;
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(LinesWith(log.Stop(), c.line).size(), 1u) << c.what;
    }
    // Edges exactly on the border are pulled in, in the caller's record too.
    QZFG_RECT_INFO r{0.0f, 1.0f, 0.0f, 1.0f, red, 2, {}};
    ASSERT_EQ(QZ_FG_DrawRect(hd, &r), 0u);
    uint32_t bits;
    // Reads the float's bits to pin the exact constant: 0x3ACDC875 is 0.00157f, the distance by
    // which an edge at 0.0 is moved inward.
    std::memcpy(&bits, &r.fEdge1, 4);
    EXPECT_EQ(bits, 0x3ACDC875u);
    // The upper border moves by the same distance, so 1.0 becomes 1.0f - 0.00157f.
    EXPECT_EQ(r.fEdge2, 1.0f - 0.00157f);
    EXPECT_EQ(r.fEdge3, 0.00157f);
    QZFG_LINES_INFO l{{0.0f, 1.0f, {}}, {1.0f, 0.0f, {}}, red, 1, {}};
    ASSERT_EQ(QZ_FG_DrawLines(hd, &l), 0u);
    // Line end points are adjusted like rectangle edges: a coordinate of 0 moves up and one of 1
    // moves down.
    EXPECT_EQ(l.stStartPoint.fX, 0.00157f);
    EXPECT_EQ(l.stEndPoint.fX, 1.0f - 0.00157f);
    QZFG_CIRCLE_INFO c{{0.5f, 0.5f, {}}, 0.5f, 0.5f, red, 1, {}};
    ASSERT_EQ(QZ_FG_DrawCircle(hd, &c), 0u);
    EXPECT_EQ(c.fRadiusX, 0.5f) << "circles are kept as given";
}

// ---- against a recording display library ------------------------------------

struct FakeRender {
    // The state is static because the function table holds plain function pointers that carry no
    // object. It therefore lasts from test to test, and RecordedDisplay resets it before each one.
    static inline std::vector<std::string> calls;
    static inline std::vector<uint32_t> formats;
    static inline std::vector<uint32_t> drawPorts;
    // The library reports success as 1, so a test sets one of these to 0 to make that call fail.
    static inline int32_t initResult = 1, displayResult = 1;
    // Any port but 0 would do; it has to differ so that a shape drawn on the callback's port can
    // be told from one drawn on port 0.
    static inline uint32_t callbackPort = 5;
    static inline QZR_DRAW_CALLBACK cb = nullptr;
    static inline void* user = nullptr;
    // Only the addresses of these elements are used, as distinct handles that are not null. The
    // index wraps after 64.
    static inline int handles[64];
    static inline int next = 0;
    static void Reset() {
        calls.clear(), formats.clear(), drawPorts.clear();
        initResult = 1, displayResult = 1, cb = nullptr, user = nullptr;
    }
    static QZR_HANDLE Create() { calls.push_back("Create"); return &handles[next++ % 64]; }
    static int32_t Destroy(QZR_HANDLE) { calls.push_back("Destroy"); return 1; }
    static int32_t Init(QZR_HANDLE, uint32_t f, uint32_t, uint32_t) {
        calls.push_back("Init");
        formats.push_back(f);
        return initResult;
    }
    static int32_t Add(QZR_HANDLE, uint32_t) { calls.push_back("AddSubPort"); return 1; }
    static int32_t Del(QZR_HANDLE, uint32_t) { calls.push_back("DelSubPort"); return 1; }
    static int32_t SetCb(QZR_HANDLE, uint32_t, uint32_t, QZR_DRAW_CALLBACK f, void* u) {
        calls.push_back("SetCallBack");
        cb = f, user = u;
        return 1;
    }
    static int32_t Update(QZR_HANDLE, const uint8_t*, uint32_t, uint32_t, uint32_t, uint64_t) {
        calls.push_back("Update");
        return 1;
    }
    static int32_t Show(QZR_HANDLE, uint32_t, void*) {
        calls.push_back("Display");
        // The registered callback runs inside the display call, after Display is logged, so the
        // shapes it draws appear behind that entry in the call list.
        if (cb != nullptr) cb(user, callbackPort);
        return displayResult;
    }
    static int32_t Rect(QZR_HANDLE, uint32_t port, const float*, const float*, uint32_t) {
        drawPorts.push_back(port);
        calls.push_back("DrawRect");
        return 1;
    }
    static int32_t Circle(QZR_HANDLE, uint32_t port, const float*, float, float, const float*, uint32_t) {
        drawPorts.push_back(port);
        calls.push_back("DrawCircle");
        return 1;
    }
    static int32_t Lines(QZR_HANDLE, uint32_t port, const float* const*, uint32_t n, uint32_t, const float*, uint32_t) {
        drawPorts.push_back(port);
        // A line is expected to have two points. Another count is logged under a different name,
        // which makes the comparison of the call list fail.
        calls.push_back(n == 2 ? "DrawLines" : "DrawLines?");
        return 1;
    }
    static QZR_FUNC_TABLE Table() {
        // The entries are matched to the table's fields by position, so this order must follow the
        // declaration of QZR_FUNC_TABLE.
        return {&Create, &Destroy, &Init, &Add, &Del, &SetCb, &Update, &Show, &Rect, &Circle, &Lines};
    }
};

class RecordedDisplay : public ImageDisplay {
protected:
    void SetUp() override {
        // The base set-up loads the media library first, and the recorder is cleared before its
        // functions are installed, so each test starts with an empty call list.
        ImageDisplay::SetUp();
        FakeRender::Reset();
        const QZR_FUNC_TABLE t = FakeRender::Table();
        QzRenderTestSetFunctions(&t);
    }
    // The locals of a test body are destroyed before TearDown, so objects still release their
    // display handles through the recorder. After that the null table takes it out again.
    void TearDown() override { QzRenderTestSetFunctions(nullptr); }
    // Its address stands in for a window; the recording functions ignore it.
    int hwnd = 0;
};

TEST_F(RecordedDisplay, SetUpOncePerTypeAndAgainAfterAChange) {
    Registered<ImageLayer> obj(Kind::Device);
    const Bytes m12 = SmoothImage(kMono12, 8, 8), rgb = SmoothImage(kRGB8, 8, 8);
    ASSERT_EQ(Show(obj.handle(), &hwnd, kMono12, m12, 8, 8), 0u);
    // A second frame of the same type and size must reuse the set-up, so it adds only Update and
    // Display to the list.
    ASSERT_EQ(Show(obj.handle(), &hwnd, kMono12, m12, 8, 8), 0u);
    EXPECT_EQ(FakeRender::calls, (std::vector<std::string>{"Create", "Init", "AddSubPort", "SetCallBack", "Update",
                                                           "Display", "Update", "Display"}));
    EXPECT_EQ(FakeRender::formats, std::vector<uint32_t>{3});
    FakeRender::calls.clear();
    ASSERT_EQ(Show(obj.handle(), &hwnd, kRGB8, rgb, 8, 8), 0u);
    // A new pixel type takes down the old port and handle first and then repeats the full set-up.
    // The format passed to Init goes from 3 for the mono frame to 1 for RGB8.
    EXPECT_EQ(FakeRender::calls, (std::vector<std::string>{"DelSubPort", "Destroy", "Create", "Init", "AddSubPort",
                                                           "SetCallBack", "Update", "Display"}));
    EXPECT_EQ(FakeRender::formats.back(), 1u);
    FakeRender::calls.clear();
    obj.Drop();
    EXPECT_EQ(FakeRender::calls, std::vector<std::string>{"Destroy"}) << "destroyed without removing the port";
}

TEST_F(RecordedDisplay, FailuresOfTheDisplayLibrary) {
    Registered<ImageLayer> obj(Kind::Stream);
    const Bytes m8(64, 7);
    // The first display has to create and initialise the handle, so a failing Init is met on this
    // call.
    FakeRender::initResult = 0;
    LogCapture log;
    EXPECT_EQ(Show(obj.handle(), &hwnd, kMono8, m8, 8, 8), QZ_FG_ERR_RESOURCE_EXHAUSTED);
    FakeRender::initResult = 1;
    EXPECT_EQ(Show(obj.handle(), &hwnd, kMono8, m8, 8, 8), 0u) << "the set-up is tried again";
    FakeRender::displayResult = 0;
    EXPECT_EQ(Show(obj.handle(), &hwnd, kMono8, m8, 8, 8), QZ_FG_ERR_ERROR);
    const auto lines = log.Stop();
    EXPECT_EQ(LinesWith(lines, "DisplayOneFrame InitRender failed").size(), 1u);
    // Three displays ran while the log was on: a failed set-up, a success and a failed display.
    // Start and end are logged for the failures too.
    EXPECT_EQ(LinesWith(lines, "Display One Frame start").size(), 3u);
    EXPECT_EQ(LinesWith(lines, "Display One Frame end").size(), 3u);
    // A display function the library lacks.
    QZR_FUNC_TABLE t = FakeRender::Table();
    // This handle is already set up, so only the missing display entry can stop the call.
    t.pDisplay = nullptr;
    QzRenderTestSetFunctions(&t);
    EXPECT_EQ(Show(obj.handle(), &hwnd, kMono8, m8, 8, 8), QZ_FG_ERR_LOAD_LIBRARY);
    // A handle that has not displayed yet is needed here, since one that is already set up would
    // not have to create a display handle again.
    Registered<ImageLayer> fresh(Kind::Stream);
    t = FakeRender::Table();
    t.pCreateHandle = nullptr;
    QzRenderTestSetFunctions(&t);
    EXPECT_EQ(Show(fresh.handle(), &hwnd, kMono8, m8, 8, 8), QZ_FG_ERR_LOAD_LIBRARY);
}

TEST_F(RecordedDisplay, RectanglesOnTheCallbacksPortOthersOnPortZero) {
    Registered<ImageLayer> obj(Kind::Device);
    QZFG_RECT_INFO r{0.1f, 0.2f, 0.1f, 0.2f, {{1, 1, 1, 1}, {}}, 1, {}};
    QZFG_CIRCLE_INFO c{{0.5f, 0.5f, {}}, 0.1f, 0.1f, {{1, 1, 1, 1}, {}}, 1, {}};
    QZFG_LINES_INFO l{{0.1f, 0.1f, {}}, {0.2f, 0.2f, {}}, {{1, 1, 1, 1}, {}}, 1, {}};
    // The shapes are queued as line, circle and rectangles, the reverse of the drawing order
    // expected below, so the result cannot simply follow the order of the calls.
    ASSERT_EQ(QZ_FG_DrawLines(obj.handle(), &l), 0u);
    ASSERT_EQ(QZ_FG_DrawCircle(obj.handle(), &c), 0u);
    ASSERT_EQ(QZ_FG_DrawRect(obj.handle(), &r), 0u);
    ASSERT_EQ(QZ_FG_DrawRect(obj.handle(), &r), 0u);
    const Bytes m8(64, 7);
    ASSERT_EQ(Show(obj.handle(), &hwnd, kMono8, m8, 8, 8), 0u);
    // Rectangles first, then circles, then lines.
    const std::vector<std::string> draws(FakeRender::calls.end() - 4, FakeRender::calls.end());
    EXPECT_EQ(draws, (std::vector<std::string>{"DrawRect", "DrawRect", "DrawCircle", "DrawLines"}));
    // Both rectangles use port 5, which the callback received; the circle and the line use port 0
    // whatever the callback was given.
    EXPECT_EQ(FakeRender::drawPorts, (std::vector<uint32_t>{5, 5, 0, 0}));
    FakeRender::drawPorts.clear();
    ASSERT_EQ(Show(obj.handle(), &hwnd, kMono8, m8, 8, 8), 0u);
    // The first display emptied the lists, so the second draws no shape.
    EXPECT_TRUE(FakeRender::drawPorts.empty());
}

// ---- a real window on a virtual X server -------------------------------------

TEST_F(ImageDisplay, RealWindowShowsTheFrameAndItsOverlays) {
    if (!xvfb_support::Xvfb::Running()) GTEST_SKIP() << xvfb_support::Xvfb::Problem();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const uint32_t w = 64, h = 48;
    const int screen = DefaultScreen(dpy);
    const Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0, WhitePixel(dpy, screen),
                                           WhitePixel(dpy, screen));
    XMapWindow(dpy, win);
    // Waits until the server has handled the create and map requests, so the window exists before
    // the frame is drawn into it.
    XSync(dpy, False);
    Registered<ImageLayer> obj(Kind::Device);
    const Bytes bayer = SmoothImage(kBayerRG8, w, h);
    QZFG_RECT_INFO r{0.25f, 0.75f, 0.25f, 0.75f, {{1, 1, 0, 1}, {}}, 1, {}};
    ASSERT_EQ(QZ_FG_DrawRect(obj.handle(), &r), 0u);
    // An X11 window is an integer id and not an address, so it goes through uintptr_t to fit the
    // pointer parameter.
    ASSERT_EQ(Show(obj.handle(), reinterpret_cast<void*>(static_cast<uintptr_t>(win)), kBayerRG8, bayer, w, h), 0u);
    auto pixel = [&](int x, int y) {
        // Only one pixel is fetched, so it sits at (0, 0) of the image whatever x and y were.
        XImage* img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = XGetPixel(img, 0, 0);
        auto ch = [&](unsigned long mask) {
            int s = 0;
            while (mask != 0 && ((mask >> s) & 1ul) == 0) ++s;
            // Moves the channel down to bit 0: with mask 0xFF0000 the shift is 16, and pixel
            // 0x12ABCD gives 0x12. The comparison with byte samples needs 8 bits a channel.
            return static_cast<int>((p & mask) >> s);
        };
        const Rgb c{ch(img->red_mask), ch(img->green_mask), ch(img->blue_mask)};
        XDestroyImage(img);
        return c;
    };
    const Bytes ref = MediaConvert(kBayerRG8, bayer, w, h, kRGB8, 2);
    // These points lie off the outline, which runs along x 16 and 48 and y 12 and 36. (32, 24) is
    // inside it and must still show the frame.
    for (auto xy : {std::pair<int, int>{0, 0}, {63, 47}, {10, 30}, {32, 24}}) {
        EXPECT_EQ(pixel(xy.first, xy.second), At(ref, w, xy.first, xy.second)) << xy.first << "," << xy.second;
    }
    // Two opposite corners, one point of the top edge and one of the left edge.
    for (auto xy : {std::pair<int, int>{16, 12}, {48, 36}, {30, 12}, {16, 30}}) {
        EXPECT_EQ(pixel(xy.first, xy.second), (Rgb{255, 255, 0})) << xy.first << "," << xy.second;
    }
    // The object goes first, so its display handle is released while the window and the connection
    // still exist.
    obj.Drop();
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

}  // namespace

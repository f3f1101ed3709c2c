// The handle life cycle, the callback contract and the refusals of the display library, on offscreen targets.
#include "RenderRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using render_test::Image;
using render_test::Rgb;
using render_test::Rig;

namespace {

// Red, green, blue and alpha as fractions of full intensity; drawn opaque, it reads back as 255,
// 0, 0.
const float kRed[4] = {1, 0, 0, 1};

TEST(RenderCallback, RunsOncePerDisplayOnTheCallingThreadWithUserAndPort) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    const auto frame = rig.Plain(8, 8, 10);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(rig.Show(frame, 8, 8), 1);
        // Checked after every display, so a callback that is skipped once and doubled later cannot
        // even out in the total.
        EXPECT_EQ(rig.calls, i);
    }
    EXPECT_EQ(rig.lastPort, 0u);
    EXPECT_EQ(rig.callbackThread, std::this_thread::get_id());

    // From another thread the callback follows that thread.
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        // No new frame is supplied: the one from the last Show() is still held by the handle and
        // can be displayed again, from any thread.
        EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    });
    // The join has to come before the reads below, because the worker writes both worker and the
    // rig's fields without a lock.
    t.join();
    EXPECT_EQ(rig.calls, 4);
    EXPECT_EQ(rig.callbackThread, worker);
    // Three displays from the loop and one from the worker.
    EXPECT_EQ(rig.Read().presented, 4u);
}

TEST(RenderCallback, DrawingWorksOnlyInsideTheCallbackOfTheHandleBeingDisplayed) {
    Rig rig(QZR_FORMAT_MONO8);
    Rig other(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp && other.setUp);
    // The rectangle spans the full frame from 0 to 1 in both directions, so its outline falls on
    // the border pixels.
    const float edges[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_EQ(QZR_DrawRect(rig.handle, 0, edges, kRed, 1), 0);  // no display in progress

    // -1 is not a value the library calls are expected to return, so a callback that never ran
    // cannot look like a refusal.
    int32_t own = -1, foreign = -1, wrongPort = -1, nested = -1;
    rig.draw = [&](QZR_HANDLE h, uint32_t port) {
        own = QZR_DrawRect(h, port, edges, kRed, 1);
        // The other rig is fully set up, so the refusal can only come from its handle not being
        // the one on display.
        foreign = QZR_DrawRect(other.handle, 0, edges, kRed, 1);
        wrongPort = QZR_DrawRect(h, 1, edges, kRed, 1);
        // A display started from inside the callback must be refused, otherwise it would run the
        // same callback again. The call count of 1 below confirms that it did not.
        nested = QZR_Display(h, 0, rig.target);
    };
    ASSERT_EQ(rig.Show(rig.Plain(4, 4, 0), 4, 4), 1);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(wrongPort, 0);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(rig.calls, 1);
    EXPECT_EQ(rig.Read().At(0, 0), (Rgb{255, 0, 0}));
}

TEST(RenderCallback, OverlaysLandOnTheFrameBeingDisplayedOnly) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    const float edges[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    rig.draw = [&](QZR_HANDLE h, uint32_t port) { QZR_DrawRect(h, port, edges, kRed, 1); };
    ASSERT_EQ(rig.Show(rig.Plain(6, 6, 50), 6, 6), 1);
    // Pixel (0, 3) is on the left border, where the outline of a full-frame rectangle runs.
    EXPECT_EQ(rig.Read().At(0, 3), (Rgb{255, 0, 0}));
    // The callback stays registered and still runs; with draw empty it just draws nothing. The
    // stored frame must come back without the earlier red.
    rig.draw = nullptr;
    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);  // same frame again, no overlay this time
    EXPECT_EQ(rig.Read().At(0, 3), (Rgb{50, 50, 50}));
}

TEST(RenderHandle, EachMissingSetUpStepMakesDisplayFail) {
    // 16 bytes are exactly a 4 x 4 MONO8 frame, so the size gives no reason for a refusal.
    const std::vector<uint8_t> frame(16, 7);
    void* target = QZR_CreateOffscreenTarget(0, 0);
    ASSERT_NE(target, nullptr);
    // Steps: 0 init, 1 add port, 2 frame. A handle that misses any of them shows nothing.
    for (int skip = 0; skip < 3; ++skip) {
        SCOPED_TRACE(skip);
        QZR_HANDLE h = QZR_CreateHandle();
        ASSERT_NE(h, nullptr);
        if (skip != 0) {
            ASSERT_EQ(QZR_Init(h, QZR_FORMAT_MONO8, 2, 1), 1);
        }
        if (skip != 1) {
            ASSERT_EQ(QZR_AddSubPort(h, 0), 1);
        }
        if (skip != 2) {
            // Reached with skip 0 and 1, where either the format or the port is missing, so the
            // update itself is refused. With skip 2 the handle is complete and only lacks a frame.
            EXPECT_EQ(QZR_UpdateFrameData(h, frame.data(), 4, 4, 0), 0);  // needs the format and the port
        }
        EXPECT_EQ(QZR_Display(h, 0, target), 0);
        EXPECT_EQ(QZR_DestroyHandle(h), 1);
    }
    // All three rounds share this target, so one check at the end covers them all.
    EXPECT_EQ(render_test::ReadTarget(target).presented, 0u);
    EXPECT_EQ(QZR_DestroyOffscreenTarget(target), 1);
}

TEST(RenderHandle, NeverInitialisedHandleRefusesEverythingAndStillDestroys) {
    QZR_HANDLE h = QZR_CreateHandle();
    ASSERT_NE(h, nullptr);
    void* target = QZR_CreateOffscreenTarget(4, 4);
    // 4 x 4 x 3 = 48 bytes, enough even for a three-byte format. The refusals below therefore
    // cannot be blamed on a short buffer.
    const uint8_t data[48] = {};
    const float edges[4] = {0.1f, 0.5f, 0.1f, 0.5f};
    const float centre[2] = {0.5f, 0.5f};
    const float* points[2] = {centre, centre};
    EXPECT_EQ(QZR_UpdateFrameData(h, data, 4, 4, 0), 0);
    EXPECT_EQ(QZR_UpdateFrameDataEx(h, data, 4, 4, 0, sizeof data), 0);
    EXPECT_EQ(QZR_SetCallBack(h, 0, 0, nullptr, nullptr), 0);  // no port yet
    EXPECT_EQ(QZR_Display(h, 0, target), 0);
    EXPECT_EQ(QZR_DrawRect(h, 0, edges, kRed, 1), 0);
    EXPECT_EQ(QZR_DrawCircle(h, 0, centre, 0.1f, 0.1f, kRed, 1), 0);
    EXPECT_EQ(QZR_DrawLines(h, 0, points, 2, 0, kRed, 1), 0);
    // Removing port 0 reports success even if it was never added, so clean-up code need not track
    // it. Port 1 is refused, as OnlyPortZeroExists shows.
    EXPECT_EQ(QZR_DelSubPort(h, 0), 1);  // a port never added
    EXPECT_EQ(QZR_DestroyHandle(h), 1);
    QZR_DestroyOffscreenTarget(target);
}

TEST(RenderHandle, DestroyWithoutDelSubPortThenTheHandleIsDead) {
    Rig rig(QZR_FORMAT_RGB8);
    ASSERT_TRUE(rig.setUp);
    const auto frame = rig.Plain(4, 4, 9);
    ASSERT_EQ(rig.Show(frame, 4, 4), 1);
    // Keeps the value for use after destruction; it is only passed back to the library and never
    // dereferenced here.
    QZR_HANDLE h = rig.handle;
    EXPECT_EQ(QZR_DestroyHandle(h), 1);
    // Every call on the dead handle is refused; a new handle never takes its value.
    EXPECT_EQ(QZR_DestroyHandle(h), 0);
    EXPECT_EQ(QZR_Init(h, QZR_FORMAT_RGB8, 2, 1), 0);
    EXPECT_EQ(QZR_AddSubPort(h, 0), 0);
    EXPECT_EQ(QZR_DelSubPort(h, 0), 0);
    EXPECT_EQ(QZR_UpdateFrameData(h, frame.data(), 4, 4, 0), 0);
    EXPECT_EQ(QZR_Display(h, 0, rig.target), 0);
    // Each new handle is compared with the dead value. If a value were reused, a stale copy of the
    // old handle would act on the new one.
    for (int i = 0; i < 16; ++i) {
        QZR_HANDLE fresh = QZR_CreateHandle();
        EXPECT_NE(fresh, h);
        QZR_DestroyHandle(fresh);
    }
    // The one call is from the successful Show(); the display tried on the dead handle did not
    // reach the callback.
    EXPECT_EQ(rig.calls, 1);
    // Keeps the rig's destructor from passing on a handle the test has already destroyed.
    rig.handle = nullptr;
}

TEST(RenderHandle, NullAndForgedHandlesAreRefused) {
    const uint8_t data[3] = {};
    const float edges[4] = {0.1f, 0.5f, 0.1f, 0.5f};
    void* target = QZR_CreateOffscreenTarget(2, 2);
    // Four kinds of wrong value: null, an invented small address, a live object of the wrong kind,
    // and all bits set. The library has to recognise its own handles without reading through the
    // pointer, as two of these point to nothing usable.
    for (QZR_HANDLE h : {static_cast<QZR_HANDLE>(nullptr), reinterpret_cast<QZR_HANDLE>(uintptr_t(0x1234)),
                         static_cast<QZR_HANDLE>(target), reinterpret_cast<QZR_HANDLE>(~uintptr_t(0))}) {
        EXPECT_EQ(QZR_DestroyHandle(h), 0);
        EXPECT_EQ(QZR_Init(h, QZR_FORMAT_RGB8, 2, 1), 0);
        EXPECT_EQ(QZR_AddSubPort(h, 0), 0);
        EXPECT_EQ(QZR_DelSubPort(h, 0), 0);
        EXPECT_EQ(QZR_SetCallBack(h, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(QZR_UpdateFrameData(h, data, 1, 1, 0), 0);
        EXPECT_EQ(QZR_Display(h, 0, target), 0);
        EXPECT_EQ(QZR_DrawRect(h, 0, edges, kRed, 1), 0);
    }
    QZR_DestroyOffscreenTarget(target);
}

TEST(RenderHandle, InitTakesTheThreeFormatsAndKnownModesOnly) {
    QZR_HANDLE h = QZR_CreateHandle();
    // One row per combination with the expected result. The rows show three accepted formats,
    // scale modes 0 to 2 and sampling modes 0 and 1; each refused row has a single value outside
    // these.
    struct Case {
        uint32_t format, scale, sampling;
        int32_t want;
    } cases[] = {
        {QZR_FORMAT_RGB8, 2, 1, 1}, {QZR_FORMAT_MONO8, 2, 1, 1}, {QZR_FORMAT_BGR8, 2, 1, 1}, {0, 2, 1, 0},
        {2, 2, 1, 0},               {5, 2, 1, 0},                {QZR_FORMAT_RGB8, 3, 1, 0}, {QZR_FORMAT_RGB8, 2, 2, 0},
        {QZR_FORMAT_RGB8, 0, 0, 1}, {QZR_FORMAT_RGB8, 1, 0, 1},
    };
    // The same handle is initialised again and again, so accepted rows after refused ones also
    // show that a refusal does not spoil the handle.
    for (const Case& c : cases) {
        EXPECT_EQ(QZR_Init(h, c.format, c.scale, c.sampling), c.want) << c.format << " " << c.scale << " " << c.sampling;
    }
    QZR_DestroyHandle(h);
}

TEST(RenderHandle, OnlyPortZeroExists) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    const auto frame = rig.Plain(2, 2, 1);
    EXPECT_EQ(QZR_AddSubPort(rig.handle, 1), 0);
    EXPECT_EQ(QZR_DelSubPort(rig.handle, 1), 0);
    EXPECT_EQ(QZR_SetCallBack(rig.handle, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(QZR_SetCallBack(rig.handle, 0, 1, nullptr, nullptr), 0);  // unknown callback kind
    EXPECT_EQ(QZR_UpdateFrameData(rig.handle, frame.data(), 2, 2, 1), 0);
    // The calls refused for port 1 leave port 0 untouched: it still takes a frame and, after a
    // refused display on port 1, still shows it.
    ASSERT_EQ(QZR_UpdateFrameData(rig.handle, frame.data(), 2, 2, 0), 1);
    EXPECT_EQ(QZR_Display(rig.handle, 1, rig.target), 0);
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
}

// A refused update leaves no frame to show: the next display reports the failure instead of showing the
// frame before it again.
TEST(RenderFrame, RefusedUpdateMakesTheNextDisplayFail) {
    Rig rig(QZR_FORMAT_RGB8);
    ASSERT_TRUE(rig.setUp);
    const auto first = rig.Plain(4, 2, 60);
    const auto second = rig.Plain(4, 2, 90);
    struct Case {
        const char* name;
        const uint8_t* data;
        uint32_t w, h;
        uint64_t len;  // 0: the unchecked update
    } cases[] = {
        {"short buffer", second.data(), 4, 2, second.size() - 1},
        {"size beyond the buffer", second.data(), 4, 3, second.size()},
        {"no data", nullptr, 4, 2, second.size()},
        {"no data, unchecked", nullptr, 4, 2, 0},
        {"zero width, unchecked", second.data(), 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round first shows a valid frame, so that there is an older picture the failed
        // update could wrongly leave in place.
        ASSERT_EQ(rig.Show(first, 4, 2), 1);
        // A length of 0 in the table selects the call without a length, which can only judge the
        // pointer and the dimensions.
        EXPECT_EQ(c.len != 0 ? QZR_UpdateFrameDataEx(rig.handle, c.data, c.w, c.h, 0, c.len)
                             : QZR_UpdateFrameData(rig.handle, c.data, c.w, c.h, 0),
                  0);
        EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 0);
        EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 0) << "still nothing to show";
    }
    // The refusals are not permanent: the next good update makes the handle displayable again.
    EXPECT_EQ(QZR_UpdateFrameDataEx(rig.handle, second.data(), 4, 2, 0, second.size()), 1);
    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    EXPECT_EQ(rig.Read().At(3, 1), (Rgb{90, 90, 90}));
}

TEST(RenderFrame, SizesOutsideTheLimitsAreRefused) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    const uint8_t byte = 0;
    // Covers zero in either direction, one past the maximum, and the largest 32-bit height.
    for (auto wh : {std::pair<uint32_t, uint32_t>{0, 1}, {1, 0}, {QZR_MAX_DIMENSION + 1, 1}, {1, 0xFFFFFFFFu}}) {
        EXPECT_EQ(QZR_UpdateFrameDataEx(rig.handle, &byte, wh.first, wh.second, 0, 1), 0);
    }
    // A single zero is refused, while zero for both is accepted elsewhere and makes a target that
    // takes its size from the frame.
    EXPECT_EQ(QZR_CreateOffscreenTarget(0, 5), nullptr);
    EXPECT_EQ(QZR_CreateOffscreenTarget(5, 0), nullptr);
    EXPECT_EQ(QZR_CreateOffscreenTarget(QZR_MAX_DIMENSION + 1, 1), nullptr);
}

TEST(RenderFrame, TheFrameIsCopiedAtUpdate) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    auto frame = rig.Plain(3, 3, 40);
    ASSERT_EQ(QZR_UpdateFrameData(rig.handle, frame.data(), 3, 3, 0), 1);
    // The caller's buffer is changed between update and display. Seeing 40 instead of 200 shows
    // that callers may reuse or free their buffer as soon as the update returns.
    std::fill(frame.begin(), frame.end(), 200);
    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    EXPECT_EQ(rig.Read().At(1, 1), (Rgb{40, 40, 40}));
}

TEST(RenderFrame, FormatChangeAndPortRemovalDropTheFrame) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    const auto frame = rig.Plain(3, 3, 40);
    ASSERT_EQ(rig.Show(frame, 3, 3), 1);
    // Scale and sampling both change here, and still the frame survives; only a different pixel
    // format makes the stored bytes unusable.
    ASSERT_EQ(QZR_Init(rig.handle, QZR_FORMAT_MONO8, 1, 0), 1);  // same format: frame kept
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    ASSERT_EQ(QZR_Init(rig.handle, QZR_FORMAT_RGB8, 2, 1), 1);
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 0);

    // Going back to MONO8 does not revive the old frame, so a new one is shown before the port is
    // removed.
    ASSERT_EQ(QZR_Init(rig.handle, QZR_FORMAT_MONO8, 2, 1), 1);
    ASSERT_EQ(rig.Show(frame, 3, 3), 1);
    const int callsBefore = rig.calls;
    ASSERT_EQ(QZR_DelSubPort(rig.handle, 0), 1);
    EXPECT_EQ(QZR_UpdateFrameData(rig.handle, frame.data(), 3, 3, 0), 0);
    // Adding the port again gives an empty one: frame and callback have to be supplied anew.
    ASSERT_EQ(QZR_AddSubPort(rig.handle, 0), 1);
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 0);  // the frame went with the port
    ASSERT_EQ(QZR_UpdateFrameData(rig.handle, frame.data(), 3, 3, 0), 1);
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    // The display just above succeeded with no callback registered, so a callback is optional.
    EXPECT_EQ(rig.calls, callsBefore);  // and so did the callback
}

TEST(RenderFrame, CallbackThatDestroysItsOwnHandleEndsTheDisplay) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    int32_t drawAfter = -1;
    const float edges[4] = {0.1f, 0.5f, 0.1f, 0.5f};
    // The rig itself outlives the handle, so the std::function stays valid while it runs even
    // though the library's side is gone.
    rig.draw = [&](QZR_HANDLE h, uint32_t port) {
        EXPECT_EQ(QZR_DestroyHandle(h), 1);
        drawAfter = QZR_DrawRect(h, port, edges, kRed, 1);
    };
    // 0 and not -1: the update was accepted, and it is the display that reports failure once its
    // handle has vanished midway.
    EXPECT_EQ(rig.Show(rig.Plain(4, 4, 1), 4, 4), 0);
    EXPECT_EQ(drawAfter, 0);
    EXPECT_EQ(rig.Read().presented, 0u);
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 0);
    rig.handle = nullptr;
}

// A frame large enough to be copied in and composed on the worker pool, of a size no piece divides evenly:
// every byte arrives, at update time.
TEST(RenderFrame, ALargeFrameIsCopiedWholeAtUpdate) {
    Rig rig(QZR_FORMAT_BGR8);
    ASSERT_TRUE(rig.setUp);
    // 1031 x 1013 x 3 is 3133209 bytes, and an odd count leaves a remainder for any even number of
    // pieces.
    const uint32_t w = 1031, h = 1013;
    std::vector<uint8_t> frame(size_t(w) * h * 3);
    // The i * 7 part repeats every 256 bytes, so on its own it would hide blocks that were swapped
    // or shifted by a multiple of that. The shift adds one for every 2048 bytes: byte 0 is 0,
    // while byte 2048 is 1.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + (i >> 11));
    // A separate copy is needed because frame is zeroed after the update to prove that nothing is
    // read from it later.
    const std::vector<uint8_t> sent = frame;
    ASSERT_EQ(QZR_UpdateFrameDataEx(rig.handle, frame.data(), w, h, 0, frame.size()), 1);
    std::fill(frame.begin(), frame.end(), 0);
    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    const Image img = rig.Read();
    // Must hold before the loop, which indexes both vectors up to the size of sent.
    ASSERT_EQ(img.rgb.size(), sent.size());
    size_t wrong = 0;
    for (size_t p = 0; p < sent.size(); p += 3) {
        // The source is BGR and the read-back is RGB, so the first and third bytes trade places.
        // Each wrong pixel adds one, and a single check at the end avoids a million failure
        // messages.
        wrong += img.rgb[p] != sent[p + 2] || img.rgb[p + 1] != sent[p + 1] || img.rgb[p + 2] != sent[p];
    }
    EXPECT_EQ(wrong, 0u);
}

// The callback runs before the frame is composed, yet what it changes is for the next display: the frame
// shown is the one taken before, even when the callback takes another of a different size or changes the
// format.
TEST(RenderFrame, ChangesMadeInsideTheCallbackWaitForTheNextDisplay) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    // The frames differ in both size and grey level, so a mix-up shows in the dimensions as well
    // as the pixels.
    const auto before = rig.Plain(4, 4, 30), after = rig.Plain(6, 2, 220);
    const float edges[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    rig.draw = [&](QZR_HANDLE h, uint32_t port) {
        EXPECT_EQ(QZR_UpdateFrameData(h, after.data(), 6, 2, port), 1);
        EXPECT_EQ(QZR_UpdateFrameData(h, after.data(), 6, 2, port), 1);  // twice: still the first frame shows
        EXPECT_EQ(QZR_DrawRect(h, port, edges, kRed, 1), 1);
    };
    ASSERT_EQ(rig.Show(before, 4, 4), 1);
    Image img = rig.Read();
    ASSERT_EQ(img.w, 4u);
    ASSERT_EQ(img.h, 4u);
    EXPECT_EQ(img.At(1, 1), (Rgb{30, 30, 30}));
    // Row 2 exists only in the 4 x 4 frame, not in the 6 x 2 one taken by the callback.
    EXPECT_EQ(img.At(0, 2), (Rgb{255, 0, 0}));  // the overlay on the frame shown, in its size

    rig.draw = nullptr;
    // No update here: this shows the frame that the callback stored during the previous display.
    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    img = rig.Read();
    ASSERT_EQ(img.w, 6u);
    ASSERT_EQ(img.h, 2u);
    EXPECT_EQ(img.At(3, 1), (Rgb{220, 220, 220}));

    // A format change drops the frame for later displays, not for the one in progress.
    rig.draw = [&](QZR_HANDLE h, uint32_t) { EXPECT_EQ(QZR_Init(h, QZR_FORMAT_RGB8, QZR_SCALE_FIT, 0), 1); };
    ASSERT_EQ(rig.Show(before, 4, 4), 1);
    EXPECT_EQ(rig.Read().At(2, 2), (Rgb{30, 30, 30}));
    rig.draw = nullptr;
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.target), 0);
}

TEST(RenderTarget, UnknownWindowHandlesAndReadBackRules) {
    Rig rig(QZR_FORMAT_MONO8);
    ASSERT_TRUE(rig.setUp);
    // The temporary vector is gone after this statement, which is fine because the update copies
    // the data.
    ASSERT_EQ(QZR_UpdateFrameData(rig.handle, rig.Plain(5, 3, 1).data(), 5, 3, 0), 1);
    void* dead = QZR_CreateOffscreenTarget(0, 0);
    ASSERT_EQ(QZR_DestroyOffscreenTarget(dead), 1);
    EXPECT_EQ(QZR_DestroyOffscreenTarget(dead), 0);
    EXPECT_EQ(QZR_Display(rig.handle, 0, nullptr), 0);
    EXPECT_EQ(QZR_Display(rig.handle, 0, dead), 0);
    EXPECT_EQ(QZR_Display(rig.handle, 0, rig.handle), 0);  // a render handle is no window
    // An unusable window is refused before the callback is run, so a callback never draws for a
    // display that has nowhere to go.
    EXPECT_EQ(rig.calls, 0);

    // Before any display a following target is empty, a fixed one black.
    void* fixed = QZR_CreateOffscreenTarget(2, 2);
    Image f = render_test::ReadTarget(fixed);
    EXPECT_EQ(f.w, 2u);
    EXPECT_EQ(f.At(1, 1), (Rgb{0, 0, 0}));
    QZR_DestroyOffscreenTarget(fixed);
    // All three start at 1, so the product below is 0 only if the call has written a zero.
    uint32_t w = 1, h = 1;
    uint64_t n = 1;
    EXPECT_EQ(QZR_ReadOffscreenTarget(rig.target, nullptr, 0, &w, &h, &n), 1);
    EXPECT_EQ(w * h * n, 0u);

    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    std::vector<uint8_t> buf(5 * 3 * 3);
    // A 5 x 3 RGB image needs 45 bytes and 44 are offered. The call fails but still fills in the
    // sizes, so the caller can allocate and try again.
    EXPECT_EQ(QZR_ReadOffscreenTarget(rig.target, buf.data(), buf.size() - 1, &w, &h, &n), 0);
    EXPECT_EQ(w, 5u);  // sizes reported even when the buffer is short
    EXPECT_EQ(h, 3u);
    // The size outputs are optional; a caller that already knows them may pass null.
    EXPECT_EQ(QZR_ReadOffscreenTarget(rig.target, buf.data(), buf.size(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(QZR_ReadOffscreenTarget(dead, buf.data(), buf.size(), &w, &h, &n), 0);
}

}  // namespace

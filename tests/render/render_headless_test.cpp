// Without an X display the window paths fail cleanly and at once, and offscreen targets keep working.
#include "RenderRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

using render_test::Rgb;
using render_test::Rig;

namespace {

void ExpectWindowsRefusedAndOffscreenWorking() {
    EXPECT_EQ(QZR_CreateWindowTarget("headless", 64, 48), nullptr);
    Rig rig(QZR_FORMAT_RGB8);
    ASSERT_TRUE(rig.setUp);
    const auto frame = rig.Plain(8, 4, 33);
    ASSERT_EQ(QZR_UpdateFrameData(rig.handle, frame.data(), 8, 4, 0), 1);
    // Any 32-bit value is taken as an X11 window id; with no server behind it the display fails.
    for (uintptr_t id : {uintptr_t(0x200001), uintptr_t(1), uintptr_t(0xFFFFFFFFu)}) {
        EXPECT_EQ(QZR_Display(rig.handle, 0, reinterpret_cast<void*>(id)), 0) << id;
    }
    EXPECT_EQ(QZR_DestroyWindowTarget(reinterpret_cast<void*>(uintptr_t(0x200001))), 0);
    EXPECT_EQ(rig.calls, 0);  // nothing was composed for a window that could not be reached
    ASSERT_EQ(QZR_Display(rig.handle, 0, rig.target), 1);
    EXPECT_EQ(rig.Read().At(7, 3), (Rgb{33, 33, 33}));
}

TEST(RenderHeadless, NoDisplayVariable) {
    unsetenv("DISPLAY");
    ExpectWindowsRefusedAndOffscreenWorking();
    setenv("DISPLAY", "", 1);
    ExpectWindowsRefusedAndOffscreenWorking();
}

TEST(RenderHeadless, DisplayNamesAServerThatIsNotThere) {
    setenv("DISPLAY", ":9876", 1);  // no socket of that number: Xlib and SDL fail at connect
    ExpectWindowsRefusedAndOffscreenWorking();
    unsetenv("DISPLAY");
}

}  // namespace

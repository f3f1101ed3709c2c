// The display library under concurrent use: handles on several threads, one target shared by several handles,
// and handles destroyed while other threads use them. Run under ThreadSanitizer in CI.
#include "RenderRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using render_test::Image;
using render_test::Rgb;
using render_test::Rig;

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 40;

TEST(RenderThreads, HandlesOnSeparateThreadsComposeTheirOwnFrames) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it, while failures is shared by reference
        // and outlives the threads, which are joined before it is read.
        threads.emplace_back([t, &failures] {
            Rig rig(QZR_FORMAT_BGR8);
            if (!rig.setUp) {
                ++failures;
                return;
            }
            const float colour[4] = {0, 1, 0, 1};
            const float edges[4] = {0.0f, 1.0f, 0.0f, 1.0f};
            // Edges of 0 and 1 put the one-pixel outline on the border of the image, so the checks
            // below find green at the left column and the last corner, and the plain grey level in
            // the middle.
            rig.draw = [&](QZR_HANDLE h, uint32_t port) { QZR_DrawRect(h, port, edges, colour, 1); };
            // Every other thread shows frames large enough to be composed on the worker pool, which one
            // display at a time gets; the others compose on their own thread.
            const uint32_t w = t % 2 ? 24 : 1024, h = t % 2 ? 16 : 600;
            for (int i = 0; i < kRounds; ++i) {
                // Thread 1 uses levels 30 to 36, thread 2 uses 60 to 66: the ranges never meet, so
                // another thread's frame shows up in the centre pixel, and so does the thread's
                // own previous frame, because i % 7 changes every round.
                const uint8_t level = uint8_t(t * 30 + i % 7);
                if (rig.Show(rig.Plain(w, h, level), w, h) != 1) {
                    ++failures;
                    continue;
                }
                const Image img = rig.Read();
                // The last condition requires the draw callback to run on the thread that called
                // Show, for the large frames too.
                if (img.At(w / 2, h / 2) != Rgb{level, level, level} || img.At(0, h / 2) != Rgb{0, 255, 0} ||
                    img.At(w - 1, h - 1) != Rgb{0, 255, 0} ||
                    rig.callbackThread != std::this_thread::get_id()) {
                    ++failures;
                }
            }
            if (rig.calls != kRounds) {
                ++failures;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(RenderThreads, OneTargetSharedByManyHandlesAlwaysHoldsAWholeFrame) {
    void* target = QZR_CreateOffscreenTarget(32, 32);
    ASSERT_NE(target, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // The reader may run before the first display, so a target nobody has drawn on must also read
    // back with 1 and one uniform value.
    std::thread reader([&] {
        std::vector<uint8_t> buf(32 * 32 * 3);
        while (!stop.load()) {
            uint32_t w = 0, h = 0;
            if (QZR_ReadOffscreenTarget(target, buf.data(), buf.size(), &w, &h, nullptr) != 1) {
                ++torn;
                continue;
            }
            // Each writer's frame is a single grey, so two differing bytes mean a mix of two
            // pictures.
            for (uint8_t v : buf) {
                if (v != buf[0]) {
                    ++torn;
                    break;
                }
            }
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            QZR_HANDLE h = QZR_CreateHandle();
            // Stretching makes 16 x 8 cover all of 32 x 32. Fitted, it would be 32 x 16 with black
            // bars, and the reader would count every frame as torn.
            if (QZR_Init(h, QZR_FORMAT_MONO8, QZR_SCALE_STRETCH, QZR_SAMPLE_BILINEAR) != 1 ||
                QZR_AddSubPort(h, 0) != 1) {
                ++failures;
            }
            // The greys are 10, 30 and so on up to 110, different for each writer, so that a mix
            // is visible.
            const std::vector<uint8_t> frame(16 * 8, uint8_t(10 + t * 20));
            for (int i = 0; i < kRounds; ++i) {
                if (QZR_UpdateFrameData(h, frame.data(), 16, 8, 0) != 1 || QZR_Display(h, 0, target) != 1) {
                    ++failures;
                }
            }
            QZR_DestroyHandle(h);
        });
    }
    for (auto& th : writers) {
        th.join();
    }
    // Set only after the writers are joined, so that reads overlap all their displays, and before
    // reader.join(), which would otherwise wait forever.
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    // 6 threads times 40 rounds: 240 displays, none lost or counted twice.
    EXPECT_EQ(render_test::ReadTarget(target).presented, uint64_t(kThreads) * kRounds);
    EXPECT_EQ(QZR_DestroyOffscreenTarget(target), 1);
}

TEST(RenderThreads, DestroyingHandlesAndTargetsWhileOthersUseThem) {
    // Each round one thread displays in a loop while another destroys the handle or the target under it: every
    // call gives 0 or 1 and nothing is used after it is freed (AddressSanitizer, ThreadSanitizer).
    for (int round = 0; round < 10; ++round) {
        QZR_HANDLE h = QZR_CreateHandle();
        void* target = QZR_CreateOffscreenTarget(0, 0);
        ASSERT_EQ(QZR_Init(h, QZR_FORMAT_RGB8, 2, 1), 1);
        ASSERT_EQ(QZR_AddSubPort(h, 0), 1);
        const std::vector<uint8_t> frame(20 * 10 * 3, 77);
        std::atomic<bool> started{false};
        std::atomic<int> odd{0};
        std::thread user([&] {
            for (int i = 0; i < 200; ++i) {
                const int32_t a = QZR_UpdateFrameData(h, frame.data(), 20, 10, 0);
                const int32_t b = QZR_Display(h, 0, target);
                // Set after the first display, so the destruction below meets a thread already in
                // its loop.
                started = true;
                // Which calls still succeed depends on timing, so only the range of the results is
                // checked.
                if ((a != 0 && a != 1) || (b != 0 && b != 1)) {
                    ++odd;
                }
            }
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        if (round % 2 == 0) {
            // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined,
            // which ends the process.
            EXPECT_EQ(QZR_DestroyHandle(h), 1);
        } else {
            EXPECT_EQ(QZR_DestroyOffscreenTarget(target), 1);
        }
        user.join();
        EXPECT_EQ(odd.load(), 0);
        // One of these two was already destroyed above, so the results are not checked; the other
        // is released here.
        QZR_DestroyHandle(h);
        QZR_DestroyOffscreenTarget(target);
        EXPECT_EQ(QZR_Display(h, 0, target), 0);
    }
}

}  // namespace

// Image calls on many handles at once, and image calls racing a close of their
// handle and QZ_FG_Finalize: every call either finishes on a live object or is
// refused as an invalid handle; nothing is used after it was deleted. Run under
// ThreadSanitizer in CI; the watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ImageTestSupport.h"
#include "QzFrames.h"
#include "QzGlobals.h"
#include "QzMediaLib.h"
#include "QzRender.h"

using namespace imgtest;

namespace {

// Runs the image exports from many threads and checks that handles do not disturb each other and
// that closing waits for calls in progress. ImageRound is the unit of work: save, queue a
// rectangle, display and convert on one handle. One test gives each thread its own handle. The
// other two start Hammer threads that loop until the handle is refused, while the main thread
// deletes the object or finalizes the library. The mosaic is shared read-only; each thread has its
// own target and output buffer.
constexpr uint32_t kW = 32, kH = 24;

// One round of image work on a handle; the first failing code, 0 when all passed.
uint32_t ImageRound(void* h, void* target, const Bytes& bayer, Bytes& out, uint32_t w, uint32_t hgt) {
    QZFG_SAVE_BITMAP_INFO s{};
    s.stInputImageInfo = Input(kBayerRG8, bayer, w, hgt);
    // The conversion below reuses this buffer, so it must hold the larger of the two outputs, the
    // bitmap with its headers.
    s.pImageBufOut = out.data(), s.nImageBufOutSize = static_cast<uint32_t>(out.size());
    uint32_t rc = QZ_FG_SaveBitmap(h, &s);
    if (rc != 0) return rc;
    // The display in the same round consumes the rectangle, so the overlay list does not grow from
    // round to round.
    QZFG_RECT_INFO r{0.1f, 0.9f, 0.1f, 0.9f, {{1, 0, 0, 1}, {}}, 1, {}};
    if ((rc = QZ_FG_DrawRect(h, &r)) != 0) return rc;
    QZFG_INPUT_IMAGE_INFO in = Input(kBayerRG8, bayer, w, hgt);
    if ((rc = QZ_FG_DisplayOneFrame(h, target, &in)) != 0) return rc;
    QZFG_CONVERT_PIXEL_INFO c{};
    c.stInputImageInfo = in;
    c.stOutputImageInfo = {0, 0, kRGB8, out.data(), static_cast<uint32_t>(out.size()), 0, {}};
    return QZ_FG_ConvertPixelType(h, &c);
}

// Deletes an object as a close does: under its handle lock and then its image lock.
void CloseLikeTheLibrary(ImageLayer* obj) {
    // The locks are taken in a fixed order, handle lock and then image lock, and the second is
    // looked up only while the first is held.
    OS_CRITICAL_SECTION* lock = FindLockByHandle(static_cast<IQZFGPort*>(obj));
    ASSERT_NE(lock, nullptr);
    CLockGuard handle(lock);
    OS_CRITICAL_SECTION* image = FindImageLockByHandle(static_cast<IQZFGPort*>(obj));
    ASSERT_NE(image, nullptr);
    CLockGuard imageGuard(image);
    // The handle is removed before the object dies, so a later lookup is refused. The guards
    // unlock after the delete, so the locks must not live inside the object.
    UnregisterHandleLock(obj);
    delete obj;
}

class ImageConcurrency : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LoadPXAllFunctions(), 0u); }
    static constexpr uint32_t W = kW, H = kH;
    Bytes bayer = SmoothImage(kBayerRG8, W, H);
    Watchdog watchdog{120};
};

TEST_F(ImageConcurrency, HandlesWorkSideBySideWithStatesOfTheirOwn) {
    constexpr int kThreads = 6;
    std::vector<ImageLayer*> objs;
    for (int i = 0; i < kThreads; ++i) {
        // With six objects, i % 3 creates each of the three kinds twice.
        objs.push_back(new ImageLayer(static_cast<Kind>(i % 3)));
        RegisterHandleLock(objs.back());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            void* target = QZR_CreateOffscreenTarget(0, 0);
            Bytes out(W * H * 3 + 2048);
            for (int round = 0; round < 20; ++round) {
                if (ImageRound(static_cast<IQZFGPort*>(objs[i]), target, bayer, out, W, H) != 0) failures.fetch_add(1);
            }
            QZR_DestroyOffscreenTarget(target);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kThreads; ++i) {
        for (int j = i + 1; j < kThreads; ++j) {
            // Each object is compared only with later ones, which are still alive, because object
            // i is deleted after this inner loop.
            EXPECT_NE(objs[i]->ImageProcess(), objs[j]->ImageProcess());
        }
        UnregisterHandleLock(objs[i]);
        delete objs[i];
    }
}

// Callers that run until their handle is refused, then stop.
class Hammer {
public:
    // Returns only after the threads have all started and as many rounds as there are threads have
    // completed in total, so the close that follows meets running calls. The mosaic is captured by
    // reference and must outlive the threads.
    Hammer(void* h, const Bytes& bayer, int threads) {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, h, &bayer] {
                void* target = QZR_CreateOffscreenTarget(0, 0);
                Bytes out(W * H * 3 + 2048);
                m_started.fetch_add(1);
                for (;;) {
                    const uint32_t rc = ImageRound(h, target, bayer, out, W, H);
                    if (rc == QZ_FG_ERR_INVALID_HANDLE) break;
                    // Another error is counted but does not end the loop; only the refused handle
                    // does.
                    if (rc != 0) m_unexpected.fetch_add(1);
                    m_done.fetch_add(1);
                }
                QZR_DestroyOffscreenTarget(target);
            });
        }
        while (m_started.load() < threads || m_done.load() < threads) std::this_thread::yield();
    }
    // Must be called before the object is destroyed, since destroying a std::thread that is still
    // joinable ends the program.
    int Join() {
        for (auto& t : m_threads) t.join();
        return m_unexpected.load();
    }

private:
    static constexpr uint32_t W = kW, H = kH;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_started{0}, m_done{0}, m_unexpected{0};
};

TEST_F(ImageConcurrency, CloseWaitsForImageCallsOnTheSameHandle) {
    for (int round = 0; round < 3; ++round) {
        auto* obj = new ImageLayer(Kind::Device);
        RegisterHandleLock(obj);
        void* h = static_cast<IQZFGPort*>(obj);
        Hammer hammer(h, bayer, 3);
        CloseLikeTheLibrary(obj);
        EXPECT_EQ(hammer.Join(), 0) << "every call finished on the live object or was refused";
    }
}

TEST_F(ImageConcurrency, FinalizeWaitsForImageCallsInFlight) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(EnsureFactory<CFGDevice>());
        std::vector<void*> handles;
        for (int i = 0; i < 3; ++i) {
            auto* obj = new ImageLayer(static_cast<Kind>(i));
            RegisterHandleLock(obj);
            handles.push_back(static_cast<IQZFGPort*>(obj));
        }
        std::vector<std::unique_ptr<Hammer>> hammers;
        // The threads capture the Hammer's this pointer, so each one needs a fixed address and
        // cannot be stored by value in a growing vector.
        for (void* h : handles) hammers.push_back(std::make_unique<Hammer>(h, bayer, 2));
        EXPECT_EQ(QZ_FG_Finalize(), 0u);
        for (auto& hm : hammers) EXPECT_EQ(hm->Join(), 0);
        EXPECT_EQ(RegisteredHandleCount(), 0u);
        // The old address serves only as a lookup key now. The null record shows that the handle
        // is checked first.
        for (void* h : handles) EXPECT_EQ(QZ_FG_SaveBitmap(h, nullptr), QZ_FG_ERR_INVALID_HANDLE);
    }
}

}  // namespace

// Interface opens map indices and keep producers in use while refreshes and
// releases change the list on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QZFGControl.h"
#include "QzCtiInfo.h"
#include "QzProducerList.h"

namespace {

TEST(ProducerListConcurrency, MappedUserKeepsItsProducerWhileTheListChanges) {
    QZ_FG_Finalize();
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_XOF, nullptr), QZ_FG_OK);
    std::atomic<bool> done{false};
    std::atomic<int> used{0}, callFailures{0};
    // An interface open: map, mark as user, call the producer through the copy, let go.
    std::thread opener([&] {
        while (!done.load()) {
            CTI_INFO copy;
            uint32_t local = 0;
            if (!ProducerMapIndex(0, &copy, &local, true)) continue;
            uint32_t n = 0;
            if (copy.stFunc.QZ_TLGetNumInterfaces(copy.hTL, &n) != 0) callFailures.fetch_add(1);
            used.fetch_add(1);
            CtiRemoveUser(copy);
            // Leaves the release a moment in which nobody uses the producer.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int released = 0, refused = 0;
    for (int i = 0; i < 500 && (i < 40 || used.load() == 0 || released == 0); ++i) {
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_XOF, nullptr), QZ_FG_OK);
        const uint32_t r = QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_XOF);
        ASSERT_TRUE(r == QZ_FG_OK || r == QZ_FG_ERR_RESOURCE_IN_USE) << std::hex << r;
        (r == QZ_FG_OK ? released : refused)++;
    }
    done.store(true);
    opener.join();
    // A producer was never closed under a user that had mapped it.
    EXPECT_EQ(callFailures.load(), 0);
    EXPECT_GT(released, 0);
    QZ_FG_Finalize();
}

}  // namespace

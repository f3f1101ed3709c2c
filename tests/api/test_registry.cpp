/*
 * Tests the registry that ties each registered object to a handle lock and an image lock, the
 * type-tested casts on handles, and the factories' shut-down. Registration leads both ways, from
 * object to lock and from lock back to object, and unregistering cuts both paths without deleting
 * the object. DeleteFactories and ClearHandleLocks are the other way out: they delete what is
 * still registered. The counting subclasses share one destructor counter, from which the shut-down
 * tests tell whether an object is still alive. Two tests run threads against the registry, one
 * with many short-lived objects and one with an image call held open during a clear.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "CFGDevice.h"
#include "CFGInterface.h"
#include "QzFrames.h"
#include "QzGlobals.h"
#include "QzHandleRegistry.h"

namespace {

// Shared by both counting types and kept from test to test, so a test that checks it sets it to 0
// first; the reuse test alone leaves it 2 higher.
std::atomic<int> g_destroyed{0};

// The destructor overrides a virtual one, so a deletion through a base pointer is counted too.
struct CountedStream : CDataStreamLayer {
    ~CountedStream() override { g_destroyed.fetch_add(1); }
};
struct CountedDevice : CFGDevice {
    ~CountedDevice() override { g_destroyed.fetch_add(1); }
};

TEST(HandleRegistry, UnregisteredNodeAndItsLockAreReused) {
    auto* a = new CountedStream;
    RegisterHandleLock(a);
    OS_CRITICAL_SECTION* lockA = FindLockByHandle(a);
    OS_CRITICAL_SECTION* imageA = FindImageLockByHandle(a);
    ASSERT_NE(lockA, nullptr);
    ASSERT_NE(imageA, nullptr);
    EXPECT_EQ(FindObjectByLock(lockA), a);
    EXPECT_EQ(FindStreamByLock(lockA), a);

    // The lock outlives the registration: lockA is still passed to a lookup below, and must lead
    // to nothing rather than to the old object.
    UnregisterHandleLock(a);
    EXPECT_EQ(FindLockByHandle(a), nullptr);
    EXPECT_EQ(FindImageLockByHandle(a), nullptr);
    EXPECT_EQ(FindObjectByLock(lockA), nullptr);

    // A different type is registered on purpose: the reused lock must lead to a device now, and
    // the stream lookup must test the type of what it finds.
    auto* b = new CountedDevice;
    RegisterHandleLock(b);
    EXPECT_EQ(FindLockByHandle(b), lockA) << "the freed node is taken again with its lock";
    EXPECT_EQ(FindImageLockByHandle(b), imageA);
    EXPECT_EQ(FindStreamByLock(lockA), nullptr) << "a device is not a stream";
    UnregisterHandleLock(b);
    // Unregistering leaves the objects to their owner, so the test deletes both itself.
    delete a;
    delete b;
}

TEST(HandleRegistry, NullHandlesAreIgnored) {
    // Compared with the count beforehand, not with 0, so the test does not depend on what else is
    // registered.
    uint32_t before = RegisteredHandleCount();
    RegisterHandleLock(nullptr);
    UnregisterHandleLock(nullptr);
    EXPECT_EQ(RegisteredHandleCount(), before);
    EXPECT_EQ(FindLockByHandle(nullptr), nullptr);
    EXPECT_EQ(FindObjectByLock(nullptr), nullptr);
}

TEST(HandleRegistry, CastsAreTypeTested) {
    // None of these is registered, so the casts have to work from the object's type alone.
    CFGInterface itf;
    CFGDevice dev;
    CDataStreamLayer ds;
    CBufferLayer buf;
    EXPECT_EQ(CastToInterface(&itf), &itf);
    EXPECT_EQ(CastToInterface(&dev), nullptr);
    EXPECT_EQ(CastToDevice(&dev), &dev);
    EXPECT_EQ(CastToStreamLayer(&buf), nullptr);
    EXPECT_EQ(CastToBufferLayer(&buf), &buf);
    EXPECT_EQ(CastToBufferLayer(nullptr), nullptr);
    EXPECT_NE(CastToImageManager(&itf), nullptr);
    EXPECT_NE(CastToImageManager(&dev), nullptr);
    EXPECT_NE(CastToImageManager(&ds), nullptr);
    EXPECT_EQ(CastToImageManager(&buf), nullptr) << "buffers have no image services";
}

// Many threads register, look up, lock and unregister their own objects while
// others call through the feature frame on them; every lookup must find either
// the caller's object or nothing.
TEST(HandleRegistry, ConcurrentRegisterFindLockUnregister) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> wrongObject{0};
    // Atomics can be neither copied nor moved, so the vector gets its full size here and must not
    // grow.
    std::vector<std::atomic<void*>> published(kThreads);
    for (auto& p : published) p.store(nullptr);

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto* obj = new CDataStreamLayer;
                RegisterHandleLock(obj);
                published[t].store(obj);
                OS_CRITICAL_SECTION* lock = FindLockByHandle(obj);
                // Only this thread unregisters obj, so finding no lock for it here is an error,
                // not a lost race.
                if (lock == nullptr) {
                    wrongObject.fetch_add(1);
                } else {
                    CLockGuard g(lock);
                    if (FindObjectByLock(lock) != obj) wrongObject.fetch_add(1);
                }
                published[t].store(nullptr);
                // Deletion under the handle lock, as a close does, so that a
                // caller holding the lock is never left with a dead object.
                OS_CRITICAL_SECTION* l2 = FindLockByHandle(obj);
                // The lock is fetched before unregistering because the lookup gives null
                // afterwards. It can still be unlocked after the delete, since it belongs to the
                // node and not to the object.
                if (l2 != nullptr) OsLock(l2);
                UnregisterHandleLock(obj);
                delete obj;
                if (l2 != nullptr) OsUnlock(l2);
            }
        });
    }
    std::thread prober([&] {
        while (!stop.load()) {
            for (auto& p : published) {
                // The worker may withdraw and delete the object between this load and the call, so
                // h can be stale; the frame must sort that out.
                void* h = p.load();
                uint32_t rc = qzfg::FeatureFrame(h, [&](IQZFGPort* o) {
                    if (o != h) wrongObject.fetch_add(1);
                    return o->InvalidateNodes();
                });
                // A live stream answers "not implemented"; a null or already unregistered pointer
                // answers "invalid handle". Any other code is counted as an error.
                if (rc != QZ_FG_ERR_NOT_IMPLEMENTED && rc != QZ_FG_ERR_INVALID_HANDLE) wrongObject.fetch_add(1);
            }
        }
    });
    // The workers end first, so the prober runs against them to the last round.
    for (auto& w : workers) w.join();
    stop.store(true);
    prober.join();
    EXPECT_EQ(wrongObject.load(), 0);
}

TEST(HandleFactories, LastFactoryDeletesEveryRegisteredObject) {
    ASSERT_TRUE(EnsureFactory<CFGDevice>());
    ASSERT_TRUE(EnsureFactory<CDataStreamLayer>());
    ASSERT_TRUE(EnsureFactory<CDataStreamLayer>()) << "a second use makes no second factory";
    EXPECT_EQ(FactoryCount.load(), 2u);

    g_destroyed = 0;
    auto* d = new CountedDevice;
    auto* s = new CountedStream;
    RegisterHandleLock(d);
    RegisterHandleLock(s);
    EXPECT_EQ(RegisteredHandleCount(), 2u);

    // This deletes d and s as well, which is why the test has no delete for them.
    DeleteFactories();
    EXPECT_EQ(FactoryCount.load(), 0u);
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    // The nodes stay, every one free, with their locks for later registrations.
    for (const HANDLE_LOCK_ENTRY& e : HandleLockList) EXPECT_EQ(e.pObject, nullptr);
    for (const HANDLE_LOCK_ENTRY& e : ImageHandleLockList) EXPECT_EQ(e.pObject, nullptr);
    for (const HANDLE_LOCK_ENTRY& e : HandleLockList) EXPECT_NE(e.pLock, nullptr) << "a lock a late call may wait on stays";
    const size_t nodes = HandleLockList.size();
    // d was deleted above; only its address is used here, as a key that must not match any more.
    EXPECT_EQ(FindLockByHandle(d), nullptr);
    EXPECT_EQ(InterfaceFactory, nullptr);
    EXPECT_EQ(StreamFactory, nullptr);

    // The registry works again after it was cleared.
    auto* again = new CountedStream;
    RegisterHandleLock(again);
    EXPECT_NE(FindLockByHandle(again), nullptr);
    EXPECT_EQ(HandleLockList.size(), nodes) << "a free node is reused";
    UnregisterHandleLock(again);
    delete again;
}

// Shut-down waits for an image call in flight on an object before deleting it, and a call that waits
// for the image lock meanwhile finds the object either still there or gone, never a freed lock.
TEST(HandleFactories, ClearingWaitsForImageCallsInFlight) {
    g_destroyed = 0;
    auto* s = new CountedStream;
    RegisterHandleLock(s);
    std::atomic<bool> entered{false}, release{false}, cleared{false};
    // Starts at -1 so that a call that never got to record its value cannot pass for the expected
    // 0.
    std::atomic<int> destroyedInCall{-1};
    std::thread imageCall([&] {
        (void)qzfg::ImageFrame(s, [&](CImageManager*) {
            entered = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            destroyedInCall = g_destroyed.load();
            return QZ_FG_OK;
        });
    });
    while (!entered.load()) std::this_thread::yield();
    // Started only after the image call has reported itself inside the frame, so the clear has
    // something to wait for.
    std::thread clearer([&] {
        ClearHandleLocks();
        cleared = true;
    });
    std::atomic<uint32_t> lateResult{0xFFFFFFFFu};
    std::thread lateCall([&] {
        // Returns 1 if the object is already destroyed, a value the last check does not accept.
        lateResult = qzfg::ImageFrame(s, [&](CImageManager*) { return g_destroyed.load() == 0 ? QZ_FG_OK : 1u; });
    });
    // Gives the clear time to go wrong. A clear that has not started yet passes too, so the wait
    // can miss an error but not invent one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared.load()) << "the object was deleted under a running image call";
    EXPECT_EQ(g_destroyed.load(), 0);
    // Must come before the joins: the image call loops until it is released, and the clear waits
    // for that call.
    release = true;
    imageCall.join();
    clearer.join();
    lateCall.join();
    EXPECT_EQ(destroyedInCall.load(), 0);
    EXPECT_EQ(g_destroyed.load(), 1);
    // Both orders are right: the late call gets the lock before the clear and succeeds, or comes
    // after it and finds no object.
    EXPECT_TRUE(lateResult.load() == QZ_FG_OK || lateResult.load() == QZ_FG_ERR_INVALID_HANDLE) << lateResult.load();
}

TEST(HandleFactories, CreateBufferObjectRegistersIt) {
    CBufferLayer* b = CreateBufferObject();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(FindLockByHandle(b), nullptr);
    EXPECT_NE(FindImageLockByHandle(b), nullptr);
    UnregisterHandleLock(b);
    delete b;
}

}  // namespace

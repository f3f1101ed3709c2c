/*
 * Tests the path from an exported call to the object behind its handle: registry lookup, type
 * test, locking, opening and closing. Small device and interface classes record what reaches them
 * or count how many are alive. One table of export calls is run against a probing device, objects
 * without overrides and bad handles, so the same calls show each outcome. The concurrency tests
 * hold one call inside its body on a second thread while the registry, another call or a deletion
 * acts on the same object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "CFGDevice.h"
#include "CFGInterface.h"
#include "QZFGControl.h"
#include "QzFrames.h"
#include "QzHandleRegistry.h"
#include "QzLog.h"
#include "QzLogTesting.h"

#include <fstream>
#include <sstream>

namespace {

using ExportCall = std::function<uint32_t(void*)>;

// One export call with its fixed arguments; only the handle is left open, so the same entry can be
// run against any object or bad pointer.
struct Named {
    const char* name;
    int slot;
    ExportCall call;
};

// Arguments each call passes, so that a slot can check it got them unchanged.
uint8_t g_buf[16];
// For these output records the slots compare addresses only, so their contents do not matter.
uint32_t g_u32;
QZFG_INT_VALUE g_int;
QZFG_ENUM_VALUE g_enum;
QZFG_FLOAT_VALUE g_float;
QZFG_STRING_VALUE g_string;
bool g_bool;
uint64_t g_len;
// Compared by content, unlike the records above: the file access exports take the record, but the
// slot receives its two strings, in this order.
QZFG_FILE_ACCESS g_files{"local.bin", "dev.bin"};
// Empty because the tests only compare the callbacks' addresses.
void QZ_FG_CALL OnException(uint32_t, void*) {}
void QZ_FG_CALL OnEvent(QZFG_EVENT_INFO*, void*) {}
void* const kUser = &g_u32;

// The 27 feature and port exports, each with the slot it must reach.
std::vector<Named> AllFeatureExports() {
    // Strings and most numbers carry the slot number, so an argument sent to the wrong slot or
    // swapped with its neighbour is noticed. INT64_MIN + 5 would shrink to 5 if it passed through
    // 32 bits, the negative port address shows a lost sign, and 10.5 has an exact float form, so
    // slot 10 can compare it with ==.
    return {
        {"GetXMLFile", 1, [](void* h) { return QZ_FG_GetXMLFile(h, g_buf, 16, &g_u32); }},
        {"GetNodeAccessMode", 2, [](void* h) { return QZ_FG_GetNodeAccessMode(h, "N2", &g_u32); }},
        {"GetNodeInterfaceType", 3, [](void* h) { return QZ_FG_GetNodeInterfaceType(h, "N3", &g_u32); }},
        {"GetIntValue", 4, [](void* h) { return QZ_FG_GetIntValue(h, "N4", &g_int); }},
        {"SetIntValue", 5, [](void* h) { return QZ_FG_SetIntValue(h, "N5", INT64_MIN + 5); }},
        {"GetEnumValue", 6, [](void* h) { return QZ_FG_GetEnumValue(h, "N6", &g_enum); }},
        {"SetEnumValue", 7, [](void* h) { return QZ_FG_SetEnumValue(h, "N7", 0xFFFFFFF7u); }},
        {"SetEnumValueByString", 8, [](void* h) { return QZ_FG_SetEnumValueByString(h, "N8", "E8"); }},
        {"GetFloatValue", 9, [](void* h) { return QZ_FG_GetFloatValue(h, "N9", &g_float); }},
        {"SetFloatValue", 10, [](void* h) { return QZ_FG_SetFloatValue(h, "N10", 10.5f); }},
        {"GetBoolValue", 11, [](void* h) { return QZ_FG_GetBoolValue(h, "N11", &g_bool); }},
        {"SetBoolValue", 12, [](void* h) { return QZ_FG_SetBoolValue(h, "N12", true); }},
        {"GetStringValue", 13, [](void* h) { return QZ_FG_GetStringValue(h, "N13", &g_string); }},
        {"SetStringValue", 14, [](void* h) { return QZ_FG_SetStringValue(h, "N14", "S14"); }},
        {"SetCommandValue", 15, [](void* h) { return QZ_FG_SetCommandValue(h, "N15"); }},
        {"SetConfigIntValue", 16, [](void* h) { return QZ_FG_SetConfigIntValue(h, 16, -16); }},
        {"FeatureSave", 17, [](void* h) { return QZ_FG_FeatureSave(h, "F17"); }},
        {"FeatureLoad", 18, [](void* h) { return QZ_FG_FeatureLoad(h, "F18"); }},
        {"FileAccessRead", 19, [](void* h) { return QZ_FG_FileAccessRead(h, &g_files); }},
        {"FileAccessWrite", 20, [](void* h) { return QZ_FG_FileAccessWrite(h, &g_files); }},
        {"InvalidateNodes", 21, [](void* h) { return QZ_FG_InvalidateNodes(h); }},
        {"LoadUpgradeFile", 22, [](void* h) { return QZ_FG_LoadUpgradeFile(h, "U22"); }},
        {"GetUpgradeProcess", 23, [](void* h) { return QZ_FG_GetUpgradeProcess(h, &g_u32); }},
        {"RegisterExceptionCallBack", 24, [](void* h) { return QZ_FG_RegisterExceptionCallBack(h, OnException, kUser); }},
        {"RegisterEventCallBack", 25, [](void* h) { return QZ_FG_RegisterEventCallBack(h, "E25", OnEvent, kUser); }},
        {"ReadPort", 26, [](void* h) { return QZ_FG_ReadPort(h, g_buf, -26, 26, &g_len); }},
        {"WritePort", 27, [](void* h) { return QZ_FG_WritePort(h, g_buf, 27, 27, nullptr); }},
    };
}

// A device that answers every slot with 0x100 + slot after checking its arguments.
class ProbeDevice : public CFGDevice {
public:
    // Slots are numbered from 1, so 0 means that no slot was reached.
    int lastSlot = 0;
    bool argsOk = false;

    // Gives each slot its own return code, for example 0x11A for slot 26, which proves that the
    // export passes the slot's result back. Wrong arguments do not change the code; they show only
    // in argsOk.
    uint32_t Hit(int slot, bool ok) {
        lastSlot = slot;
        argsOk = ok;
        return 0x100u + static_cast<uint32_t>(slot);
    }
    // The null test comes first because building a std::string from a null pointer is undefined.
    static bool Is(const char* a, const char* b) { return a != nullptr && std::string(a) == b; }

    uint32_t GetXMLFile(uint8_t* p, uint32_t n, uint32_t* l) override { return Hit(1, p == g_buf && n == 16 && l == &g_u32); }
    uint32_t GetNodeAccessMode(const char* s, uint32_t* p) override { return Hit(2, Is(s, "N2") && p == &g_u32); }
    uint32_t GetNodeInterfaceType(const char* s, uint32_t* p) override { return Hit(3, Is(s, "N3") && p == &g_u32); }
    uint32_t GetIntValue(const char* s, QZFG_INT_VALUE* p) override { return Hit(4, Is(s, "N4") && p == &g_int); }
    uint32_t SetIntValue(const char* s, int64_t v) override { return Hit(5, Is(s, "N5") && v == INT64_MIN + 5); }
    uint32_t GetEnumValue(const char* s, QZFG_ENUM_VALUE* p) override { return Hit(6, Is(s, "N6") && p == &g_enum); }
    uint32_t SetEnumValue(const char* s, uint32_t v) override { return Hit(7, Is(s, "N7") && v == 0xFFFFFFF7u); }
    uint32_t SetEnumValueByString(const char* s, const char* v) override { return Hit(8, Is(s, "N8") && Is(v, "E8")); }
    uint32_t GetFloatValue(const char* s, QZFG_FLOAT_VALUE* p) override { return Hit(9, Is(s, "N9") && p == &g_float); }
    uint32_t SetFloatValue(const char* s, float v) override { return Hit(10, Is(s, "N10") && v == 10.5f); }
    uint32_t GetBoolValue(const char* s, bool* p) override { return Hit(11, Is(s, "N11") && p == &g_bool); }
    uint32_t SetBoolValue(const char* s, bool v) override { return Hit(12, Is(s, "N12") && v); }
    uint32_t GetStringValue(const char* s, QZFG_STRING_VALUE* p) override { return Hit(13, Is(s, "N13") && p == &g_string); }
    uint32_t SetStringValue(const char* s, const char* v) override { return Hit(14, Is(s, "N14") && Is(v, "S14")); }
    uint32_t SetCommandValue(const char* s) override { return Hit(15, Is(s, "N15")); }
    uint32_t SetConfigIntValue(uint32_t k, int64_t v) override { return Hit(16, k == 16 && v == -16); }
    uint32_t FeatureSave(const char* f) override { return Hit(17, Is(f, "F17")); }
    uint32_t FeatureLoad(const char* f) override { return Hit(18, Is(f, "F18")); }
    uint32_t FileAccessRead(const char* u, const char* d) override { return Hit(19, Is(u, "local.bin") && Is(d, "dev.bin")); }
    uint32_t FileAccessWrite(const char* u, const char* d) override { return Hit(20, Is(u, "local.bin") && Is(d, "dev.bin")); }
    // There are no arguments to compare, so reaching the slot is enough.
    uint32_t InvalidateNodes() override { return Hit(21, true); }
    uint32_t LoadUpgradeFile(const char* f) override { return Hit(22, Is(f, "U22")); }
    uint32_t GetUpgradeProcess(uint32_t* p) override { return Hit(23, p == &g_u32); }
    uint32_t RegisterExceptionCallBack(QZFG_EXCEPTION_CALLBACK cb, void* u) override {
        return Hit(24, cb == OnException && u == kUser);
    }
    uint32_t RegisterEventCallBack(const char* n, QZFG_EVENT_CALLBACK cb, void* u) override {
        return Hit(25, Is(n, "E25") && cb == OnEvent && u == kUser);
    }
    uint32_t ReadPort(void* b, int64_t a, uint64_t n, uint64_t* l) override {
        return Hit(26, b == g_buf && a == -26 && n == 26 && l == &g_len);
    }
    // Expects the null length pointer to arrive as null: the export has to pass it on and leave
    // its meaning to the device.
    uint32_t WritePort(const void* b, int64_t a, uint64_t n, uint64_t* l) override {
        return Hit(27, b == g_buf && a == 27 && n == 27 && l == nullptr);
    }
};

// The caller owns the object and must end it through Drop or a close; a plain delete would leave
// its address in the registry.
template <class T>
T* Registered() {
    auto* p = new T;
    RegisterHandleLock(p);
    return p;
}

// Unregisters before deleting, so the handle stops resolving while the memory is still valid.
void Drop(IQZFGPort* p) {
    UnregisterHandleLock(p);
    delete p;
}

TEST(FeatureFrame, EveryExportReachesItsSlotWithItsArguments) {
    auto* dev = Registered<ProbeDevice>();
    for (const Named& e : AllFeatureExports()) {
        // Reset for each export, so that a hit left by the previous one cannot pass for this one.
        dev->lastSlot = 0;
        dev->argsOk = false;
        EXPECT_EQ(e.call(dev), 0x100u + static_cast<uint32_t>(e.slot)) << e.name;
        EXPECT_EQ(dev->lastSlot, e.slot) << e.name;
        EXPECT_TRUE(dev->argsOk) << e.name;
    }
    Drop(dev);
}

// The handles are valid here, so the answer has to come from the default method bodies. It tells
// callers that the object lacks the feature, as opposed to the handle being bad.
TEST(FeatureFrame, ObjectsThatOverrideNothingAnswerNotImplemented) {
    std::vector<IQZFGPort*> objects = {Registered<CDataStreamLayer>(), Registered<CBufferLayer>()};
    for (IQZFGPort* o : objects) {
        for (const Named& e : AllFeatureExports()) {
            EXPECT_EQ(e.call(o), QZ_FG_ERR_NOT_IMPLEMENTED) << e.name;
        }
        Drop(o);
    }
}

// The pointers are bad in different ways: null, a live device that was never registered, freed
// memory, and an int on the stack. The wrapper must find the address in the registry before it
// touches what is behind it, since reading the last two as objects would be undefined.
TEST(FeatureFrame, BadHandlesAreInvalid) {
    CFGDevice neverRegistered;
    auto* closed = Registered<ProbeDevice>();
    Drop(closed);
    int bogus = 0;
    const std::vector<std::pair<const char*, void*>> handles = {
        {"null", nullptr}, {"never registered", &neverRegistered}, {"closed", closed}, {"not an object", &bogus}};
    for (const auto& h : handles) {
        for (const Named& e : AllFeatureExports()) {
            EXPECT_EQ(e.call(h.second), QZ_FG_ERR_INVALID_HANDLE) << e.name << " on a " << h.first << " handle";
        }
    }
}

// Handle failures are silent: between two marker lines the log holds nothing.
TEST(FeatureFrame, BadHandlesWriteNoLogLine) {
    QzLogTestSetServiceProbe([] { return false; });  // the file sink, whatever runs on this machine
    ASSERT_EQ(QzLogCreate(), 0u);
    WriteLog(LOG_LEVEL_FATAL, __FILE__, __LINE__, "Test::Before", "", "", "before");
    auto* closed = Registered<CFGDevice>();
    Drop(closed);
    for (const Named& e : AllFeatureExports()) {
        e.call(nullptr);
        e.call(closed);
    }
    WriteLog(LOG_LEVEL_FATAL, __FILE__, __LINE__, "Test::After", "", "", "after");
    // The log is shut down before its file is read back, and the probe is removed so that later
    // tests do not run with it.
    QzLogDestroy();
    QzLogTestSetServiceProbe(nullptr);

    std::ifstream in("QzFGSdkLog/QZFGCtrl_00.log", std::ios::binary);
    ASSERT_TRUE(in.good()) << "the log file is written under the working directory";
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(all, line)) lines.push_back(line);
    // Only the two markers may be there: one line from any of the 54 calls between them would make
    // it three.
    ASSERT_EQ(lines.size(), 2u) << all.str();
    EXPECT_NE(lines[0].find("before"), std::string::npos);
    EXPECT_NE(lines[1].find("after"), std::string::npos);
}

// With both arguments null, the parameter error can only win if the record is checked first;
// otherwise the handle error would come back. With a valid handle, lastSlot staying 0 shows that
// the device was not called.
TEST(FeatureFrame, FileAccessChecksItsRecordBeforeTheHandle) {
    auto* dev = Registered<ProbeDevice>();
    EXPECT_EQ(QZ_FG_FileAccessRead(nullptr, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FileAccessWrite(nullptr, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FileAccessRead(dev, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(dev->lastSlot, 0);
    Drop(dev);
}

// A node freed and taken by another object while a caller waits for its lock:
// the caller must not reach the new object through the old handle.
TEST(FeatureFrame, StaleHandleNeverReachesTheObjectThatReusedItsNode) {
    auto* oldObj = Registered<ProbeDevice>();
    // The test takes the object's own lock from the registry so that it can stop a caller exactly
    // between finding the lock and acquiring it.
    OS_CRITICAL_SECTION* lock = FindLockByHandle(oldObj);
    ASSERT_NE(lock, nullptr);
    ProbeDevice* newObj = nullptr;
    uint32_t rc = 0;
    {
        CLockGuard hold(lock);
        std::thread caller([&] { rc = QZ_FG_InvalidateNodes(oldObj); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the caller block on the lock
        UnregisterHandleLock(oldObj);
        // oldObj is unregistered but not yet deleted, so the new object cannot be given the same
        // address, which would make the old handle valid again.
        newObj = Registered<ProbeDevice>();
        // The scenario depends on this: the waiting caller must wake up holding the lock that now
        // belongs to newObj.
        ASSERT_EQ(FindLockByHandle(newObj), lock) << "the freed node is reused";
        // Released by hand to let the caller finish, then taken again because the guard unlocks
        // once more at the end of the block.
        OsUnlock(lock);
        caller.join();
        OsLock(lock);
    }
    // Holding the lock is not enough for the caller: it has to confirm afterwards that the node
    // still belongs to its handle.
    EXPECT_EQ(rc, QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(newObj->lastSlot, 0);
    // Already unregistered above, so it is only deleted; Drop would unregister it a second time.
    delete oldObj;
    Drop(newObj);
}

TEST(GeneralFrame, TypeTestRefusesOtherKinds) {
    auto* ds = Registered<CDataStreamLayer>();
    auto* itf = Registered<CFGInterface>();
    // The tag is a null pointer that is never read. Its type alone selects T, which spares the
    // calls below an explicit template argument on the lambda.
    auto run = [](auto* tag, void* h) {
        using T = std::remove_pointer_t<decltype(tag)>;
        // 0x42 comes back only when the body has run, so it separates an accepted type from a
        // refused one.
        return qzfg::GeneralFrame<T>(h, [](T*) { return 0x42u; });
    };
    EXPECT_EQ(run(static_cast<CFGInterface*>(nullptr), ds), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(run(static_cast<CFGDevice*>(nullptr), itf), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(run(static_cast<CDataStreamLayer*>(nullptr), ds), 0x42u);
    EXPECT_EQ(run(static_cast<CFGInterface*>(nullptr), itf), 0x42u);
    EXPECT_EQ(run(static_cast<CBufferLayer*>(nullptr), nullptr), QZ_FG_ERR_INVALID_HANDLE);
    // The same stream handle reaches the default body of a feature export.
    EXPECT_EQ(QZ_FG_GetIntValue(ds, "Width", &g_int), QZ_FG_ERR_NOT_IMPLEMENTED);
    Drop(ds);
    Drop(itf);
}

// A buffer layer is a valid registered handle but offers no image services, so it gets the same
// answer as a null handle.
TEST(ImageFrame, WorksOnLayersWithImageServicesOnly) {
    auto* ds = Registered<CDataStreamLayer>();
    auto* buf = Registered<CBufferLayer>();
    auto ok = [](CImageManager*) { return 0x7u; };
    EXPECT_EQ(qzfg::ImageFrame(ds, ok), 0x7u);
    EXPECT_EQ(qzfg::ImageFrame(buf, ok), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(qzfg::ImageFrame(nullptr, ok), QZ_FG_ERR_INVALID_HANDLE);
    Drop(ds);
    Drop(buf);
}

// Calls on one handle run one after another; an image call runs beside them.
TEST(Frames, HandleLockSerialisesAndImageLockDoesNot) {
    // The first call parks inside its body and so keeps the handle lock. The second has to queue
    // behind it, while the image call on the main thread must get through.
    auto* dev = Registered<CFGDevice>();
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m. release is set only after the image call has returned, so an
    // image call that needed the handle lock would hang the test instead of passing.
    bool firstIn = false, release = false;
    std::atomic<bool> secondRan{false};

    std::thread first([&] {
        qzfg::FeatureFrame(dev, [&](IQZFGPort*) {
            std::unique_lock<std::mutex> lk(m);
            firstIn = true;
            cv.notify_all();
            // Waiting gives up m but not the handle lock, which the frame holds around this body.
            cv.wait(lk, [&] { return release; });
            return 0u;
        });
    });
    {
        std::unique_lock<std::mutex> lk(m);
        // Without this wait the second thread could get the handle lock first and set secondRan
        // too early.
        cv.wait(lk, [&] { return firstIn; });
    }
    std::thread second([&] { qzfg::FeatureFrame(dev, [&](IQZFGPort*) { secondRan = true; return 0u; }); });
    // Completes while the first call still holds the handle lock.
    EXPECT_EQ(qzfg::ImageFrame(dev, [](CImageManager*) { return 5u; }), 5u);
    EXPECT_FALSE(secondRan.load());
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();
    EXPECT_TRUE(secondRan.load());
    Drop(dev);
}

// Counts its living instances, which lets a test see a deletion without touching the deleted
// object. The count is atomic because HeldImageCall reads it on its own thread.
struct CountingInterface : CFGInterface {
    static std::atomic<int> alive;
    CountingInterface() { alive.fetch_add(1); }
    ~CountingInterface() override { alive.fetch_sub(1); }
};
std::atomic<int> CountingInterface::alive{0};

TEST(OpenFrame, SuccessHandsOutARegisteredHandle) {
    void* h = nullptr;
    // The arguments after the output are the factory, the open step and the undo step. The cast in
    // the factory gives the lambda the base pointer type as its result.
    uint32_t rc = qzfg::OpenFrame<CFGInterface>(
        &h, [] { return static_cast<CFGInterface*>(new (std::nothrow) CountingInterface); },
        [](CFGInterface*) { return 0u; }, [](CFGInterface*) {});
    ASSERT_EQ(rc, 0u);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(FindLockByHandle(h), nullptr);
    // Reaches the object: an interface that never opened has no node map.
    EXPECT_EQ(QZ_FG_GetIntValue(h, "X", &g_int), QZ_FG_ERR_NOT_INITIALIZED);

    // Close: deleted on success, the handle is then invalid.
    EXPECT_EQ(qzfg::CloseFrame<CFGInterface>(h, true, [](CFGInterface*) { return 0u; }), 0u);
    EXPECT_EQ(CountingInterface::alive.load(), 0);
    EXPECT_EQ(QZ_FG_GetIntValue(h, "X", &g_int), QZ_FG_ERR_INVALID_HANDLE);
}

TEST(OpenFrame, FailureIsUndoneAndLeavesNothingRegistered) {
    // A recognisable non-null value: clearing the output on failure would show up just as writing
    // a handle to it would.
    void* h = reinterpret_cast<void*>(0x1);
    // Compared as a difference, so objects left registered elsewhere do not disturb the result.
    uint32_t before = RegisteredHandleCount();
    bool undone = false;
    uint32_t rc = qzfg::OpenFrame<CFGInterface>(
        &h, [] { return static_cast<CFGInterface*>(new (std::nothrow) CountingInterface); },
        [](CFGInterface*) { return QZ_FG_ERR_NOT_AVAILABLE; }, [&](CFGInterface*) { undone = true; });
    EXPECT_EQ(rc, QZ_FG_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(undone);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x1)) << "the output is written only on success";
    EXPECT_EQ(RegisteredHandleCount(), before);
    EXPECT_EQ(CountingInterface::alive.load(), 0);

    // The open step would succeed, so the error can only stem from the factory returning null, as
    // it does when memory runs out.
    rc = qzfg::OpenFrame<CFGInterface>(&h, [] { return static_cast<CFGInterface*>(nullptr); },
                                       [](CFGInterface*) { return 0u; }, [](CFGInterface*) {});
    EXPECT_EQ(rc, QZ_FG_ERR_RESOURCE_EXHAUSTED);
}

// An image call running on an object: it records whether the object was
// deleted while it ran (that is, without waiting for the image lock).
class HeldImageCall {
public:
    // Returns only once the image call is inside its body. A caller can then start a deletion
    // knowing that the call is already under way.
    explicit HeldImageCall(void* handle) {
        m_thread = std::thread([this, handle] {
            qzfg::ImageFrame(handle, [this](CImageManager*) {
                {
                    // The inner block frees the mutex before the notification and the sleep;
                    // otherwise the constructor would stay blocked for the whole 100 ms and the
                    // deletion would start too late to overlap.
                    std::lock_guard<std::mutex> lk(m_mutex);
                    m_entered = true;
                }
                m_cv.notify_all();
                // Room for an unguarded deletion to happen meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Zero means that the object's destructor has run. This works only while the
                // object under test is the sole CountingInterface alive.
                if (CountingInterface::alive.load() == 0) m_deletedWhileRunning = true;
                return 0u;
            });
        });
        std::unique_lock<std::mutex> lk(m_mutex);
        m_cv.wait(lk, [this] { return m_entered; });
    }
    // Joins the thread, so it must be called exactly once for each object and before its
    // destruction: destroying a std::thread that is still joinable ends the program.
    bool DeletedWhileRunning() {
        m_thread.join();
        return m_deletedWhileRunning.load();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    std::atomic<bool> m_deletedWhileRunning{false};
    // Started in the constructor body rather than the initialiser list, so the mutex, the
    // condition variable and the flags exist before the thread uses them.
    std::thread m_thread;
};

// Deleting an object waits for an image call on it: after a close, and after a
// failed open (the new object is reachable by its address before the open returns).
TEST(Frames, DeletionWaitsForARunningImageCall) {
    auto make = [] { return static_cast<CFGInterface*>(new (std::nothrow) CountingInterface); };
    {
        SCOPED_TRACE("close");
        void* h = nullptr;
        ASSERT_EQ(qzfg::OpenFrame<CFGInterface>(&h, make, [](CFGInterface*) { return 0u; }, [](CFGInterface*) {}),
                  0u);
        HeldImageCall image(h);
        // Starts while the image call is asleep in its body, so it can return only after that call
        // if deletion takes the image lock.
        EXPECT_EQ(qzfg::CloseFrame<CFGInterface>(h, true, [](CFGInterface*) { return 0u; }), 0u);
        EXPECT_FALSE(image.DeletedWhileRunning());
        EXPECT_EQ(CountingInterface::alive.load(), 0);
    }
    {
        SCOPED_TRACE("failed open");
        // Held by pointer because the image call can start only inside the open step, where the
        // object first exists, yet must outlive that step.
        std::unique_ptr<HeldImageCall> image;
        void* h = nullptr;
        uint32_t rc = qzfg::OpenFrame<CFGInterface>(
            &h, make,
            [&](CFGInterface* obj) {
                // h is still null at this point, so the call goes in by the address of the object
                // itself.
                image = std::make_unique<HeldImageCall>(static_cast<IQZFGPort*>(obj));
                return QZ_FG_ERR_NOT_AVAILABLE;
            },
            [](CFGInterface*) {});
        EXPECT_EQ(rc, QZ_FG_ERR_NOT_AVAILABLE);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->DeletedWhileRunning());
        EXPECT_EQ(CountingInterface::alive.load(), 0);
    }
}

TEST(CloseFrame, FailedDeviceCloseKeepsTheObject) {
    auto* dev = Registered<CFGDevice>();
    // The close step's error comes back unchanged, and the handle must stay registered so that the
    // caller can try again.
    EXPECT_EQ(qzfg::CloseFrame<CFGDevice>(dev, false, [](CFGDevice*) { return QZ_FG_ERR_BUSY; }), QZ_FG_ERR_BUSY);
    EXPECT_NE(FindLockByHandle(dev), nullptr);
    // The body would return 0, so this code shows that the type was refused before the body ran.
    // The device stays registered for the close below.
    EXPECT_EQ(qzfg::CloseFrame<CFGInterface>(dev, true, [](CFGInterface*) { return 0u; }), QZ_FG_ERR_INVALID_HANDLE)
        << "type test";
    EXPECT_EQ(qzfg::CloseFrame<CFGDevice>(dev, false, [](CFGDevice*) { return 0u; }), 0u);
    EXPECT_EQ(FindLockByHandle(dev), nullptr);
}

}  // namespace

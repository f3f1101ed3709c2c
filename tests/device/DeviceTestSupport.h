// Fixture of the device tests: the interface fixture, with a card of each
// producer opened on demand and the Sim* controls the device tests need.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Watchdog.h"
#include "InterfaceTestSupport.h"

namespace qzdev {

using namespace qzif;

inline uint32_t Cam(uint32_t card, uint32_t dev) { return SIM_TARGET(SIM_KIND_REMOTE, card, dev, 0); }

// Sim* controls beyond those of the interface fixture.
struct SimX {
    // Held by reference, so a SimX must not outlive the Sim it was made from.
    const Sim& s;
    // F is the function pointer type the caller expects for that name, so it has to match the
    // export's signature.
    template <class F>
    F Fn(const char* name) const {
        F f = s.Ref().Fn<F>(name);
        if (f == nullptr) ADD_FAILURE() << name << " missing";
        return f;
    }
    int32_t SetFile(uint32_t t, const char* name, const std::string& data) const {
        return Fn<int32_t (*)(uint32_t, const char*, const void*, size_t)>("SimSetDeviceFile")(t, name, data.data(),
                                                                                            data.size());
    }
    // Asks twice: without a buffer to learn the size, then with one of that size. An empty file
    // skips the second call, and the last resize takes the length that call reported.
    std::string GetFile(uint32_t t, const char* name) const {
        auto f = Fn<int32_t (*)(uint32_t, const char*, void*, size_t*)>("SimGetDeviceFile");
        size_t n = 0;
        f(t, name, nullptr, &n);
        std::string d(n, '\0');
        if (n != 0) f(t, name, &d[0], &n);
        d.resize(n);
        return d;
    }
    int32_t InjectEvent(uint32_t card, uint32_t dev, const void* data, size_t n) const {
        return Fn<int32_t (*)(uint32_t, uint32_t, const void*, size_t)>("SimInjectDeviceEvent")(card, dev, data, n);
    }
    int32_t PortReadFault(uint32_t t, uint64_t addr, int32_t code, int32_t count) const {
        return s.PortReadFault(t, addr, code, count);
    }
    // Gives -1 when the lookup fails, so a stored value of -1 looks the same as a missing one.
    int64_t ConfigValue(uint32_t t, uint32_t key) const {
        int64_t v = -1;
        if (Fn<int32_t (*)(uint32_t, uint32_t, int64_t*)>("SimGetConfigValue")(t, key, &v) != 0) return -1;
        return v;
    }
};

class DeviceTest : public InterfaceTest {
protected:
    // Runs after each test, so what a test leaves open is cleaned up here.
    void TearDown() override {
        QZ_FG_Finalize();
    }
    static SimX X(int p) { return SimX{S(p)}; }
    // Returns null when the open fails. The check is an EXPECT because gtest's ASSERT macros need
    // a function returning void; tests that cannot go on with null assert it themselves.
    static QZFG_DEVICE_HANDLE OpenDev(QZFG_INTERFACE_HANDLE hIf, uint32_t index) {
        QZFG_DEVICE_HANDLE h = nullptr;
        EXPECT_EQ(QZ_FG_OpenDevice(hIf, index, &h), QZ_FG_OK) << "device " << index;
        return h;
    }
};

using qztest::Watchdog;

}  // namespace qzdev

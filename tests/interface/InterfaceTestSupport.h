// Fixture of the interface tests: the four simulated producers, reset and set
// up before the library loads them, then the library started and its interface
// list refreshed, as an application does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QZFGControl.h"
#include "QzLogTesting.h"
#include "QzGenTL.h"
#include "QzSim.h"
#include "QzTestSupport.h"

namespace qzif {

// The values index the three tables below and the list in InterfaceTest::Sims, and Index adds up
// cards in the same order. A new producer therefore needs an entry in each table at the same
// position and a higher kProducerCount. Sim wraps the controls a producer file exports, and
// InterfaceTest resets the producers through it before starting the library that the tests then
// call.
enum Producer { GEV = 0, CML = 1, CXP = 2, XOF = 3 };
constexpr uint32_t kProducerCount = 4;
// The index is not range-checked here or in the two functions below, so p must be 0 to 3.
inline const char* ProducerFile(int p) {
    static const char* const kFiles[] = {"QzFGProducerGEV.cti", "QzFGProducerCML.cti", "QzFGProducerCXP.cti",
                                         "QzFGProducerXoF.cti"};
    return kFiles[p];
}
// NumCards compares this value with nTLayerType to tell whose card an entry is.
inline uint32_t ProducerType(int p) {
    static const uint32_t kTypes[] = {QZFG_TLAYER_GEV, QZFG_TLAYER_CML, QZFG_TLAYER_CXP, QZFG_TLAYER_XOF};
    return kTypes[p];
}
inline const char* ProducerName(int p) {
    static const char* const kNames[] = {"GEV", "CML", "CXP", "XoF"};
    return kNames[p];
}

// Typed access to the Sim* controls of one producer file.
class Sim {
    // Finds the exported function by name on each call and treats it as an F. Nothing checks F
    // against the real signature, so the type written in each wrapper must match the producer's
    // export exactly. Arguments convert to F's parameter types at the call, and the result type is
    // that of F.
    template <class F, class... A>
    auto Call(const char* name, A... args) const {
        F f = m_ref.Fn<F>(name);
        if (f == nullptr) ADD_FAILURE() << name << " missing";
        return f(args...);
    }

public:
    explicit Sim(const char* file) : m_ref(file, true) {}
    bool Valid() const { return m_ref.Valid(); }
    const qztest::CModuleRef& Ref() const { return m_ref; }

    int32_t Reset() const { return Call<int32_t (*)()>("SimReset"); }
    int32_t Topology(uint32_t cards, uint32_t cams, uint32_t streams = 1) const {
        return Call<int32_t (*)(uint32_t, uint32_t, uint32_t)>("SimSetTopology", cards, cams, streams);
    }
    uint64_t Calls(const char* fn) const { return m_ref.CallCount(fn); }
    int32_t Fault(const char* fn, uint32_t skip, int32_t code, int32_t count = 1) const {
        return m_ref.SetFault(fn, skip, code, count);
    }
    int32_t ClearFaults() const { return Call<int32_t (*)()>("SimClearFaults"); }
    int32_t XmlFormat(uint32_t target, uint32_t format) const {
        return Call<int32_t (*)(uint32_t, uint32_t)>("SimSetXmlFormat", target, format);
    }
    int32_t XmlFlags(uint32_t target, uint32_t flags) const {
        return Call<int32_t (*)(uint32_t, uint32_t)>("SimSetXmlFlags", target, flags);
    }
    // The length travels separately, so the data may hold zero bytes, as zipped content does.
    int32_t SetXml(uint32_t target, const void* data, size_t len, int zipped) const {
        return Call<int32_t (*)(uint32_t, const void*, size_t, int)>("SimSetXml", target, data, len, zipped);
    }
    // Asks twice: the call with a null buffer yields the size, the second fills a string of that
    // size. Trailing zero bytes are dropped so the text compares equal to an ordinary string.
    std::string Xml(uint32_t target) const {
        size_t size = 0;
        auto f = m_ref.Fn<int32_t (*)(uint32_t, char*, size_t*)>("SimGetXml");
        f(target, nullptr, &size);
        std::string s(size, '\0');
        f(target, &s[0], &size);
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    int32_t PortUrl(uint32_t target, const char* url) const {
        return Call<int32_t (*)(uint32_t, const char*)>("SimSetPortUrl", target, url);
    }
    int32_t NumPortUrls(uint32_t target, int32_t n) const {
        return Call<int32_t (*)(uint32_t, int32_t)>("SimSetNumPortUrls", target, n);
    }
    int32_t ShortXmlRead(uint32_t target, int on) const {
        return Call<int32_t (*)(uint32_t, int)>("SimSetShortXmlRead", target, on);
    }
    int32_t PortReadFault(uint32_t target, uint64_t addr, int32_t code, int32_t count) const {
        return Call<int32_t (*)(uint32_t, uint64_t, int32_t, int32_t)>("SimSetPortReadFault", target, addr, code,
                                                                       count);
    }
    // Lets a test find a register by feature name and pass the address on to the register counters
    // and accessors below, with the same target.
    uint64_t FeatureAddress(uint32_t target, const char* name) const {
        return Call<uint64_t (*)(uint32_t, const char*)>("SimGetFeatureAddress", target, name);
    }
    uint64_t RegisterReads(uint32_t target, uint64_t addr) const {
        return Call<uint64_t (*)(uint32_t, uint64_t)>("SimGetRegisterReadCount", target, addr);
    }
    uint64_t RegisterWrites(uint32_t target, uint64_t addr) const {
        return Call<uint64_t (*)(uint32_t, uint64_t)>("SimGetRegisterWriteCount", target, addr);
    }
    uint64_t Register64(uint32_t target, uint64_t addr, uint32_t width) const {
        return Call<uint64_t (*)(uint32_t, uint64_t, uint32_t)>("SimGetRegister64", target, addr, width);
    }
    int32_t SetRegister64(uint32_t target, uint64_t addr, uint64_t value, uint32_t width) const {
        return Call<int32_t (*)(uint32_t, uint64_t, uint64_t, uint32_t)>("SimSetRegister64", target, addr, value,
                                                                         width);
    }
    int32_t InjectEvent(uint32_t card, uint64_t id, uint64_t value) const {
        return Call<int32_t (*)(uint32_t, uint64_t, uint64_t)>("SimInjectInterfaceEvent", card, id, value);
    }
    uint32_t EventWaiters(uint32_t target) const { return Call<uint32_t (*)(uint32_t)>("SimGetEventWaiters", target); }
    uint32_t LiveHandles() const { return Call<uint32_t (*)()>("SimGetLiveHandleCount"); }
    int32_t DeviceText(uint32_t card, uint32_t dev, int32_t cmd, const char* text) const {
        return Call<int32_t (*)(uint32_t, uint32_t, int32_t, const char*)>("SimSetDeviceText", card, dev, cmd, text);
    }
    int32_t AddDeviceOnNextUpdate(uint32_t card) const {
        return Call<int32_t (*)(uint32_t)>("SimAddDeviceOnNextUpdate", card);
    }
    int32_t AddInterfaceOnNextUpdate() const { return Call<int32_t (*)()>("SimAddInterfaceOnNextUpdate"); }
    int32_t Latency(const char* fn, uint32_t us) const {
        return Call<int32_t (*)(const char*, uint32_t)>("SimSetLatency", fn, us);
    }
    std::string UpgradePath(uint32_t target) const {
        // Zero-filled, so a call that writes nothing yields an empty string.
        char buf[512] = {};
        Call<int32_t (*)(uint32_t, char*, size_t)>("SimGetUpgradePath", target, buf, sizeof(buf));
        return buf;
    }
    // The log grows while the library's threads call the producer: a read that
    // finds it longer than the size just asked is repeated with room to spare.
    std::string CallLog() const {
        auto f = m_ref.Fn<int32_t (*)(char*, size_t*)>("SimGetCallLog");
        size_t size = 0;
        f(nullptr, &size);
        std::string s;
        // Each pass offers 4096 bytes more than the last size reported: a log of 10000 bytes gets
        // a buffer of 14096. A nonzero result leads to another try with the size the call left
        // behind, and the limit of 100 keeps a steadily growing log from holding the test forever.
        for (int attempt = 0; attempt < 100; ++attempt) {
            s.assign(size + 4096, '\0');
            size = s.size();
            if (f(&s[0], &size) == 0) break;
        }
        // After a failed last try the size can exceed the buffer, and the clamp keeps resize from
        // padding the text.
        s.resize(size < s.size() ? size : s.size());
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    int32_t ClearCallLog() const { return Call<int32_t (*)()>("SimClearCallLog"); }

private:
    qztest::CModuleRef m_ref;
};

// Builds the target number that the Sim methods take for card i of a producer; the two remaining
// indexes are zero.
inline uint32_t Card(uint32_t i) { return SIM_TARGET(SIM_KIND_INTERFACE, i, 0, 0); }

// Each test starts with the producers reset and the library started, and ends
// with the library finalised.
class InterfaceTest : public ::testing::Test {
protected:
    // The list is filled on first use and then shared by all tests in the process, so settings
    // made in one test last until the Reset in the next SetUp. Entries are added in enum order,
    // which is what lets S use the producer number as index.
    static std::vector<std::unique_ptr<Sim>>& Sims() {
        static std::vector<std::unique_ptr<Sim>> sims;
        if (sims.empty()) {
            for (uint32_t p = 0; p < kProducerCount; ++p) sims.push_back(std::make_unique<Sim>(ProducerFile(p)));
        }
        return sims;
    }
    static const Sim& S(int p) { return *Sims()[p]; }

    void SetUp() override {
        // Ends a library that is still running, so the producers are not reset underneath it.
        QZ_FG_Finalize();
        for (uint32_t p = 0; p < kProducerCount; ++p) {
            // A fatal failure here skips the test body, though TearDown still runs.
            ASSERT_TRUE(S(p).Valid()) << ProducerFile(p);
            ASSERT_EQ(S(p).Reset(), 0);
        }
        // Runs after Reset, so a test's settings land on freshly reset producers, and before
        // QZ_FG_Initialize, so the library meets them from the start.
        Configure();
        qztest::RemoveLogFile();  // each test reads the lines of its own run
        // The file sink, whatever log service runs on this machine.
        QzLogTestSetServiceProbe([] { return false; });
        ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
        // The list is refreshed here so that tests can use card indexes at once; a null pointer is
        // passed because nobody needs the changed flag.
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, nullptr), QZ_FG_OK);
    }
    // Follows a test that may already have finalised through LogAfterFinalize, so QZ_FG_Finalize
    // can run twice in a row.
    void TearDown() override { QZ_FG_Finalize(); }
    // Producer set-up before the library loads them.
    virtual void Configure() {}

    // Global index of card c of producer p, with one card per producer unless
    // a test has changed the topology.
    static uint32_t Index(int p, uint32_t c = 0) {
        // Relies on the library listing cards grouped by producer in enum order. With one card
        // each, Index(CXP) is 2; with two GEV cards it becomes 3.
        uint32_t base = 0;
        for (int q = 0; q < p; ++q) base += NumCards(q);
        return base + c;
    }
    // Counts through the library and not the simulation, so the result reflects the last refreshed
    // list and the library must be started. An entry whose information cannot be read is left out
    // of the count.
    static uint32_t NumCards(int p) {
        uint32_t n = 0, total = 0;
        QZ_FG_GetNumInterfaces(&total);
        for (uint32_t i = 0; i < total; ++i) {
            QZFG_INTERFACE_INFO info;
            std::memset(&info, 0, sizeof(info));
            if (QZ_FG_GetInterfaceInfo(i, &info) == QZ_FG_OK && info.nTLayerType == ProducerType(p)) ++n;
        }
        return n;
    }
    // Uses EXPECT because a fatal assertion cannot leave a function that returns a value. After a
    // failure the test goes on with whatever handle the call left, null if it set none. The
    // fixture keeps no record of the handle, so closing it is up to the test.
    static QZFG_INTERFACE_HANDLE Open(uint32_t index, uint32_t access = QZ_FG_ACCESS_CONTROL) {
        QZFG_INTERFACE_HANDLE h = nullptr;
        EXPECT_EQ(QZ_FG_OpenInterfaceEx(index, access, &h), QZ_FG_OK) << "index " << index;
        return h;
    }
    // Lines of the log so far (finalising writes the queue out, so this ends the library).
    static std::vector<std::string> LogAfterFinalize() {
        // Library calls that need a started library must come before this point in a test.
        QZ_FG_Finalize();
        return qztest::ReadLogLines();
    }
};

}  // namespace qzif

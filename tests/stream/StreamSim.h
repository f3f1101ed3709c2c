// A simulated producer opened through the library's loaded function table,
// and a stand-in device that hands its GenTL device to streams the way the
// device layer does. Shared by the stream tests and benchmarks.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "CFGDevice.h"
#include "QZFGControl.h"
#include "QzCtiInfo.h"
#include "QzGenTL.h"
#include "QzGenTLError.h"
#include "QzGenTLLoader.h"
#include "QzHandleRegistry.h"
#include "QzSim.h"

namespace qzstream {

// The Sim* controls of one loaded producer file.
struct SimControls {
// The :: makes decltype read the global prototype from the simulator header, not the member of the
// same name being declared. Each pointer stays null until Resolve runs.
#define QZ_SIM_FN(name) decltype(&::name) name = nullptr;
    QZ_SIM_FN(SimReset) QZ_SIM_FN(SimSetGenerator) QZ_SIM_FN(SimTriggerFrames) QZ_SIM_FN(SimSetIncompleteEvery)
    QZ_SIM_FN(SimSetStreamParams) QZ_SIM_FN(SimSetRevokeAddressOffset) QZ_SIM_FN(SimSetAllowStreamReopen)
    QZ_SIM_FN(SimSetChunks) QZ_SIM_FN(SimSetJtOutput) QZ_SIM_FN(SimGetStreamStats) QZ_SIM_FN(SimSetFault)
    QZ_SIM_FN(SimSetBufferInfoFault) QZ_SIM_FN(SimClearFaults) QZ_SIM_FN(SimGetCallCount)
    QZ_SIM_FN(SimGetCallLog) QZ_SIM_FN(SimClearCallLog) QZ_SIM_FN(SimGetConfigValue)
    QZ_SIM_FN(SimGetFeatureAddress) QZ_SIM_FN(SimSetPortWriteFault) QZ_SIM_FN(SimGetLiveHandleCount)
    QZ_SIM_FN(SimGetEventWaiters) QZ_SIM_FN(SimSetCallLogEnabled) QZ_SIM_FN(SimSetLatency) QZ_SIM_FN(SimSetTopology)
#undef QZ_SIM_FN
    void Resolve(void* hModule) {
// Looks up the symbol spelled exactly like the member: SimReset is found by dlsym under
// "SimReset". A control added to the list above must be added here as well, or its pointer stays
// null.
#define QZ_SIM_RESOLVE(name) name = reinterpret_cast<decltype(name)>(dlsym(hModule, #name));
        QZ_SIM_RESOLVE(SimReset) QZ_SIM_RESOLVE(SimSetGenerator) QZ_SIM_RESOLVE(SimTriggerFrames)
        QZ_SIM_RESOLVE(SimSetIncompleteEvery) QZ_SIM_RESOLVE(SimSetStreamParams)
        QZ_SIM_RESOLVE(SimSetRevokeAddressOffset) QZ_SIM_RESOLVE(SimSetAllowStreamReopen)
        QZ_SIM_RESOLVE(SimSetChunks) QZ_SIM_RESOLVE(SimSetJtOutput) QZ_SIM_RESOLVE(SimGetStreamStats)
        QZ_SIM_RESOLVE(SimSetFault) QZ_SIM_RESOLVE(SimSetBufferInfoFault) QZ_SIM_RESOLVE(SimClearFaults)
        QZ_SIM_RESOLVE(SimGetCallCount) QZ_SIM_RESOLVE(SimGetCallLog) QZ_SIM_RESOLVE(SimClearCallLog)
        QZ_SIM_RESOLVE(SimGetConfigValue) QZ_SIM_RESOLVE(SimGetFeatureAddress)
        QZ_SIM_RESOLVE(SimSetPortWriteFault) QZ_SIM_RESOLVE(SimGetLiveHandleCount)
        QZ_SIM_RESOLVE(SimGetEventWaiters) QZ_SIM_RESOLVE(SimSetCallLogEnabled) QZ_SIM_RESOLVE(SimSetLatency)
        QZ_SIM_RESOLVE(SimSetTopology)
#undef QZ_SIM_RESOLVE
    }
    // Asks for the size with a null buffer, then copies into a string of that size. A copy that
    // fails, for instance because the log grew in between, starts again with a fresh size.
    std::string CallLog() const {
        for (;;) {  // the library's own threads may make calls between the size and the copy
            size_t n = 0;
            SimGetCallLog(nullptr, &n);
            std::string s(n, '\0');
            if (n != 0 && SimGetCallLog(&s[0], &n) != 0) continue;
            // The size counts the terminating zero, which is cut off here: 12 bytes give 11
            // characters, and an empty log with size 0 stays empty.
            s.resize(n ? n - 1 : 0);
            return s;
        }
    }
    SimStreamStats Stats(uint32_t target = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0)) const {
        // Zeroed first, because the call's return code is dropped: whatever it doesn't fill in
        // reads as 0.
        SimStreamStats st{};
        SimGetStreamStats(target, &st);
        return st;
    }
};

// One producer file loaded through the library's loader, for the whole process.
struct LoadedProducer {
    CTI_INFO cti{};
    SimControls sim;
    bool ok = false;
};

// Loads a file on first request and returns the same entry afterwards. The map and its entries are
// never freed, so references and pointers into them, such as CameraFeatures::pSim, hold until the
// process ends.
inline LoadedProducer& Producer(const std::string& file = "QzFGProducerGEV.cti") {
    static auto* loaded = new std::map<std::string, LoadedProducer*>;
    // A new file name inserts a null pointer, so null means "not tried yet". A failed load keeps
    // its entry with ok false and isn't tried again.
    LoadedProducer*& slot = (*loaded)[file];
    if (slot == nullptr) {
        slot = new LoadedProducer;
        slot->ok = LoadGenTLAllFunctions(file.c_str(), &slot->cti) == QZ_FG_OK;
        // Uses the module handle the loader obtained, so the controls act on the same producer
        // instance the library calls. After a failed load they stay null, hence callers check ok
        // first.
        if (slot->ok) slot->sim.Resolve(slot->cti.hModule);
    }
    return *slot;
}

// A refusal variant of the producers (<build>/lib/variants/<name>).
inline std::string VariantPath(const char* name) {
    const char* b = getenv("QZ_TEST_BINARY_DIR");
    return std::string(b ? b : ".") + "/lib/variants/" + name;
}

constexpr uint32_t kStream0 = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0);
constexpr uint32_t kRemote0 = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);

// The device features a stream sets, written to the camera's registers.
class CameraFeatures : public IQZFGPort {
public:
    void* hRemote = nullptr;
    const CTI_INFO* pCti = nullptr;
    const SimControls* pSim = nullptr;

    uint32_t SetIntValue(const char* pName, int64_t nValue) override { return Write(pName, nValue); }
    uint32_t SetCommandValue(const char* pName) override { return Write(pName, 1); }

private:
    // Needs the three pointers that TestDevice::Open sets. The register is written as four bytes,
    // so only the low 32 bits of nValue arrive, and the GenTL result is converted to the library's
    // own error code.
    uint32_t Write(const char* pName, int64_t nValue) {
        const uint64_t addr = pSim->SimGetFeatureAddress(kRemote0, pName);
        uint32_t v = static_cast<uint32_t>(nValue);
        size_t n = sizeof(v);
        return ConvertGenTLError(pCti->stFunc.QZ_GCWritePort(hRemote, addr, &v, &n));
    }
};

// A device as streams see it: the first camera of the first card, opened
// through GenTL, with its stream slots.
class TestDevice : public CFGDevice {
public:
    // A copy of the producer's table; features.pCti points at this member, so it must stay in
    // place while streams use the features.
    CTI_INFO cti{};
    void* hTL = nullptr;
    void* hIF = nullptr;
    void* hDev = nullptr;
    std::string ifId = "GEV_Card0", devId;
    CameraFeatures features;
    CStreamSlots slots{this};
    // Atomic because a test may set it while library threads ask for it through
    // StreamParentClosedByHeartBeat.
    std::atomic<bool> lostByHeartBeat{false};

    // Expects QZ_GCInitLib to have succeeded. Returns the first failing open's code, leaving
    // handles obtained so far in the members.
    GC_ERROR Open(const LoadedProducer& p) {
        cti = p.cti;
        const GENTL_FUNC_TABLE& f = cti.stFunc;
        GC_ERROR rc = f.QZ_TLOpen(&hTL);
        if (rc != 0) return rc;
        bool8_t changed = 0;
        // GenTL lists interfaces and devices only after an update, so each update precedes its ID
        // query.
        f.QZ_TLUpdateInterfaceList(hTL, &changed, 1000);
        char id[64] = {0};
        size_t n = sizeof id;
        f.QZ_TLGetInterfaceID(hTL, 0, id, &n);
        ifId = id;
        if ((rc = f.QZ_TLOpenInterface(hTL, id, &hIF)) != 0) return rc;
        f.QZ_IFUpdateDeviceList(hIF, &changed, 1000);
        // The ID call overwrote n with the length it used: "GEV_Card0" leaves 10. Without this
        // reset the device ID would get only that much room.
        n = sizeof id;
        f.QZ_IFGetDeviceID(hIF, 0, id, &n);
        devId = id;
        if ((rc = f.QZ_IFOpenDevice(hIF, id, DEVICE_ACCESS_CONTROL, &hDev)) != 0) return rc;
        features.pCti = &cti;
        features.pSim = &p.sim;
        return f.QZ_DevGetPort(hDev, &features.hRemote);
    }
    // Closes its streams by snapshot, as the device's close does.
    void CloseStreams() {
        // The stream handle is the object's IQZFGPort address, so the cast comes before the
        // conversion to a handle; another base could have a different address.
        for (CDataStreamLayer* s : slots.Snapshot()) (void)QZ_FG_CloseStream(static_cast<IQZFGPort*>(s));
    }

    void* StreamParentDeviceHandle() override { return hDev; }
    const CTI_INFO& StreamParentCtiInfo() override { return cti; }
    // The pointer is valid only until ifId is next assigned, which Open does.
    const char* StreamParentInterfaceID() override { return ifId.c_str(); }
    const char* StreamParentDeviceID() override { return devId.c_str(); }
    bool StreamParentClosedByHeartBeat() override { return lostByHeartBeat.load(); }
    IQZFGPort* StreamParentFeatures() override { return &features; }
    CStreamSlots& StreamParentSlots() override { return slots; }
};

}  // namespace qzstream

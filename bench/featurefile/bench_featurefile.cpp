// What a feature file costs beside the port accesses it needs. On the GigE
// Vision camera of the simulated producer (the one with the most streamable
// features), all through the exports:
//   BM_DeviceSave     QZ_FG_FeatureSave on the device (card and camera parts)
//   BM_DeviceLoad     QZ_FG_FeatureLoad of that file (checks, card and camera)
//   BM_PortReads      as many 4-byte QZ_FG_ReadPort calls as the file holds
//                     features (counter "features")
// Run with LD_LIBRARY_PATH=<build>/lib from a scratch folder (the log and the
// file are written under the current folder). Compare as ratios: Save / PortReads
// and Load / PortReads say how much the text handling adds to the port traffic.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QZFGControl.h"
#include "QzSim.h"

namespace {

const char* const kFile = "bench_camera.qpk";

struct Camera {
    Camera() {
        void* sim = dlopen("QzFGProducerGEV.cti", RTLD_NOW | RTLD_LOCAL);
        if (sim != nullptr) {
            // Calls are counted but not logged by the producer, so the port costs little.
            auto setLog = reinterpret_cast<int32_t (*)(int)>(dlsym(sim, "SimSetCallLogEnabled"));
            if (setLog != nullptr) setLog(0);
            auto address =
                reinterpret_cast<uint64_t (*)(uint32_t, const char*)>(dlsym(sim, "SimGetFeatureAddress"));
            if (address != nullptr) widthAddress = address(SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0), "Width");
        }
        ok = QZ_FG_Initialize() == QZ_FG_OK &&
             QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr) == QZ_FG_OK &&
             QZ_FG_OpenInterface(0, &hIf) == QZ_FG_OK && QZ_FG_UpdateDeviceList(hIf, nullptr) == QZ_FG_OK &&
             QZ_FG_OpenDevice(hIf, 0, &hDev) == QZ_FG_OK && QZ_FG_FeatureSave(hDev, kFile) == QZ_FG_OK &&
             widthAddress != 0;
        if (!ok) return;
        // Features in the file: the lines of both persistence texts that are no comment.
        std::ifstream in(kFile);
        std::string line;
        bool inText = false;
        while (std::getline(in, line)) {
            if (line.find("<Value># {05D8C294") != std::string::npos) inText = true;
            if (inText && line.find('\t') != std::string::npos && line[0] != '#') ++features;
            if (line.find("</Value>") != std::string::npos) inText = false;
        }
    }
    ~Camera() {
        QZ_FG_CloseInterface(hIf);
        QZ_FG_Finalize();
    }
    bool ok = false;
    QZFG_INTERFACE_HANDLE hIf = nullptr;
    QZFG_DEVICE_HANDLE hDev = nullptr;
    uint64_t widthAddress = 0;
    int features = 0;
};

Camera& TheCamera() {
    static Camera camera;
    return camera;
}

void BM_DeviceSave(benchmark::State& state) {
    Camera& c = TheCamera();
    if (!c.ok) return state.SkipWithError("no simulated camera");
    for (auto _ : state) {
        if (QZ_FG_FeatureSave(c.hDev, kFile) != QZ_FG_OK) return state.SkipWithError("save failed");
    }
    state.counters["features"] = c.features;
}
BENCHMARK(BM_DeviceSave)->Unit(benchmark::kMicrosecond);

void BM_DeviceLoad(benchmark::State& state) {
    Camera& c = TheCamera();
    if (!c.ok) return state.SkipWithError("no simulated camera");
    for (auto _ : state) {
        if (QZ_FG_FeatureLoad(c.hDev, kFile) != QZ_FG_OK) return state.SkipWithError("load failed");
    }
    state.counters["features"] = c.features;
}
BENCHMARK(BM_DeviceLoad)->Unit(benchmark::kMicrosecond);

void BM_PortReads(benchmark::State& state) {
    Camera& c = TheCamera();
    if (!c.ok) return state.SkipWithError("no simulated camera");
    uint32_t value = 0;
    for (auto _ : state) {
        for (int i = 0; i < c.features; ++i) {
            uint64_t n = 0;
            benchmark::DoNotOptimize(
                QZ_FG_ReadPort(c.hDev, &value, static_cast<int64_t>(c.widthAddress), 4, &n));
        }
    }
    state.counters["features"] = c.features;
}
BENCHMARK(BM_PortReads)->Unit(benchmark::kMicrosecond);

}  // namespace

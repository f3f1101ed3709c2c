// The cost of the export frame and handle lock on an interface feature read.
// All three read "CardUserValue" (bypassing the cache, with its limits, the
// way the interface does) from the same simulated card, through the same
// GenTL port:
//   BM_EngineRead   the node-map engine straight (node lookup, value, limits)
//   BM_NodeMapRead  the library's node-map access underneath the export
//   BM_ExportRead   QZ_FG_GetIntValue on the interface handle
// Run with LD_LIBRARY_PATH=<build>/lib from a scratch folder (the log is
// written under the current folder). Compare the three as ratios; the
// difference ExportRead - EngineRead is what the frame and lock cost.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <GenApi/GenApi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CFGInterface.h"
#include "QZFGControl.h"
#include "QzTransportLayer.h"
#include "QzXmlParse.h"

namespace {

const char* const kFeature = "CardUserValue";

struct Card {
    Card() {
        // Calls are counted but not logged by the producer, so the port costs little.
        if (void* sim = dlopen("QzFGProducerGEV.cti", RTLD_NOW | RTLD_LOCAL)) {
            auto setLog = reinterpret_cast<int32_t (*)(int)>(dlsym(sim, "SimSetCallLogEnabled"));
            if (setLog != nullptr) setLog(0);
        }
        ok = QZ_FG_Initialize() == QZ_FG_OK && QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr) == QZ_FG_OK &&
             QZ_FG_OpenInterface(0, &h) == QZ_FG_OK;
        if (!ok) return;
        uint32_t len = 0;
        QZ_FG_GetXMLFile(h, nullptr, 0, &len);
        xml.assign(len, '\0');
        ok = QZ_FG_GetXMLFile(h, reinterpret_cast<uint8_t*>(&xml[0]), len, &len) == QZ_FG_OK;
        auto* itf = static_cast<CFGInterface*>(static_cast<IQZFGPort*>(h));
        port.SetCtiInfo(itf->CtiInfo());
        port.SetPortHandle(itf->InterfaceHandle());
    }
    ~Card() {
        QZ_FG_CloseInterface(h);
        QZ_FG_Finalize();
    }
    bool ok = false;
    QZFG_INTERFACE_HANDLE h = nullptr;
    std::string xml;
    CTransportLayer port;
};

Card& TheCard() {
    static Card card;
    return card;
}

void BM_EngineRead(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) return state.SkipWithError("no simulated card");
    GenApi::CNodeMapRef ref("Device");
    ref._LoadXMLFromString(c.xml.c_str());
    ref._Connect(&c.port, "Device");
    for (auto _ : state) {
        auto* node = dynamic_cast<GenApi::IInteger*>(ref._GetNode(kFeature));
        benchmark::DoNotOptimize(node->GetValue(false, true));
        benchmark::DoNotOptimize(node->GetMax());
        benchmark::DoNotOptimize(node->GetMin());
        benchmark::DoNotOptimize(node->GetInc());
    }
}
BENCHMARK(BM_EngineRead);

void BM_NodeMapRead(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) return state.SkipWithError("no simulated card");
    CQzXmlParse parse("bench", "");
    if (parse.XML_LoadFromData(&c.port, c.xml.data(), static_cast<uint32_t>(c.xml.size())) != QZ_FG_OK) {
        return state.SkipWithError("node map not built");
    }
    QZFG_INT_VALUE v;
    for (auto _ : state) benchmark::DoNotOptimize(parse.GetIntValue(kFeature, &v, true));
}
BENCHMARK(BM_NodeMapRead);

void BM_ExportRead(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) return state.SkipWithError("no simulated card");
    QZFG_INT_VALUE v;
    for (auto _ : state) benchmark::DoNotOptimize(QZ_FG_GetIntValue(c.h, kFeature, &v));
}
BENCHMARK(BM_ExportRead);

// A cheap export on the same handle: frame and lock with a slot that does no I/O.
void BM_ExportFrameOnly(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) return state.SkipWithError("no simulated card");
    for (auto _ : state) benchmark::DoNotOptimize(QZ_FG_SetConfigIntValue(c.h, 0, 0));
}
BENCHMARK(BM_ExportFrameOnly);

}  // namespace

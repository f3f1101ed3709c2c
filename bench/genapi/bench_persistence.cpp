// Persistence figures on the largest public description over the first reference register image on
// which its store succeeds (all zero, then 0/1 words in either byte order): StoreToBag against a plain read of every feature it stores (the baseline: the
// same node accesses without the bag), and LoadFromBag against parsing the text alone.
#include <benchmark/benchmark.h>

#include <GenApi/GenApi.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "ReferenceScenario.h"
#include "SharedXml.h"

using namespace GenApi;

namespace {

struct Setup {
    std::unique_ptr<qztest::ImagePort> port;
    std::unique_ptr<CNodeMapRef> map;
    std::string text;
    std::vector<IValue*> stored;  // the nodes of the bag's entries, without the selector states
    bool ok = false;
    std::string error;
    Setup() {
        std::string name;
        const std::string xml = LargestDescription(&name);
        if (xml.empty()) {
            error = "no genicam-xml folder";
            return;
        }
        for (const char* image : {"--mode zero --size 2m", "--mode small-be --size 2m --seed 1 --range 2",
                                  "--mode small-le --size 2m --seed 1 --range 2"}) {
            try {
                port.reset(new qztest::ImagePort(qztest::MakeImage(image)));
                map.reset(new CNodeMapRef);
                map->_LoadXMLFromString(xml);
                map->_Connect(port.get(), "Device");
                CFeatureBag bag;
                bag.StoreToBag(map->_Ptr);
                std::ostringstream s;
                s << bag;
                text = s.str();
                for (const auto& n : bag.GetNames())
                    if (auto* v = dynamic_cast<IValue*>(map->_GetNode(n))) stored.push_back(v);
                ok = true;
                return;
            } catch (const GenICam::GenericException& e) {
                error = name + ": " + e.GetDescription();
            }
        }
    }
};

Setup& TheSetup() {
    static Setup* s = new Setup;
    return *s;
}

#define QZ_NEED_SETUP(s)                                 \
    Setup& s = TheSetup();                               \
    if (!s.ok) {                                         \
        state.SkipWithError(s.error.c_str());            \
        return;                                          \
    }

void BM_ReadStoredFeatures(benchmark::State& state) {
    QZ_NEED_SETUP(s);
    for (auto _ : state) {
        for (IValue* v : s.stored) benchmark::DoNotOptimize(v->ToString());
    }
    state.counters["entries"] = static_cast<double>(s.stored.size());
}
BENCHMARK(BM_ReadStoredFeatures)->Unit(benchmark::kMicrosecond);

// What a store has to ask of every streamable node anyway: its access mode, then its value.
void BM_CheckAndReadStreamables(benchmark::State& state) {
    QZ_NEED_SETUP(s);
    NodeList_t nodes;
    s.map->_GetNodes(nodes);
    std::vector<INode*> streamable;
    for (INode* n : nodes)
        if (n->IsStreamable() && dynamic_cast<IValue*>(n)) streamable.push_back(n);
    for (auto _ : state) {
        s.map->_InvalidateNodes();
        for (INode* n : streamable)
            if (IsReadable(n) && IsWritable(n)) benchmark::DoNotOptimize(dynamic_cast<IValue*>(n)->ToString());
    }
    state.counters["streamable"] = static_cast<double>(streamable.size());
}
BENCHMARK(BM_CheckAndReadStreamables)->Unit(benchmark::kMicrosecond);

void BM_StoreToBag(benchmark::State& state) {
    QZ_NEED_SETUP(s);
    for (auto _ : state) {
        CFeatureBag bag;
        benchmark::DoNotOptimize(bag.StoreToBag(s.map->_Ptr));
    }
}
BENCHMARK(BM_StoreToBag)->Unit(benchmark::kMicrosecond);

void BM_ParseText(benchmark::State& state) {
    QZ_NEED_SETUP(s);
    for (auto _ : state) {
        std::istringstream in(s.text);
        CFeatureBag bag;
        in >> bag;
        benchmark::DoNotOptimize(bag.GetNames().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMicrosecond);

void BM_LoadFromBag(benchmark::State& state) {
    QZ_NEED_SETUP(s);
    std::istringstream in(s.text);
    CFeatureBag bag;
    in >> bag;
    for (auto _ : state) {
        gcstring_vector errors;
        benchmark::DoNotOptimize(bag.LoadFromBag(s.map->_Ptr, true, &errors));
    }
}
BENCHMARK(BM_LoadFromBag)->Unit(benchmark::kMicrosecond);

}  // namespace

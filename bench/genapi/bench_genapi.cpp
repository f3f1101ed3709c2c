// Node-map engine figures: building the largest public descriptions against tinyxml2's parse of
// the same text alone, a cached and an uncached integer read, a write on a small map and on the
// largest description (against the cached read), and formula evaluation.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <GenApi/GenApi.h>

#include "SharedXml.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace GenApi;

namespace {

// A flat register space without locking: the port costs as little as possible.
class FlatPort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buf, int64_t addr, int64_t len) override {
        if (addr < 0 || len < 0 || addr + len > static_cast<int64_t>(sizeof mem)) {
            std::memset(buf, 0, static_cast<size_t>(len > 0 ? len : 0));
            return;
        }
        std::memcpy(buf, mem + addr, static_cast<size_t>(len));
    }
    void Write(const void* buf, int64_t addr, int64_t len) override {
        if (addr >= 0 && len >= 0 && addr + len <= static_cast<int64_t>(sizeof mem))
            std::memcpy(mem + addr, buf, static_cast<size_t>(len));
    }
    uint8_t mem[4096] = {};
};

// The benchmark's own nodes; spliced into the largest description for the large-map figures.
const char* kBenchNodes = R"(
  <Port Name="QzBenchPort"/>
  <Integer Name="QzBenchWidth"><pValue>QzBenchWidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>4</Inc></Integer>
  <IntReg Name="QzBenchWidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>QzBenchPort</pPort><Endianess>BigEndian</Endianess></IntReg>
)";

const char* kXml = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="Bench" VendorName="Bench">
  <Port Name="Device"/>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>4</Inc></Integer>
  <IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Uptime"><pValue>UptimeReg</pValue></Integer>
  <IntReg Name="UptimeReg"><Address>0x20</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
  <Integer Name="A"><Value>1920</Value></Integer>
  <Integer Name="B"><Value>1080</Value></Integer>
  <Integer Name="C"><Value>3</Value></Integer>
  <IntSwissKnife Name="Payload"><pVariable Name="W">A</pVariable><pVariable Name="H">B</pVariable><pVariable Name="P">C</pVariable>
    <Formula>(P = 1) ? W * H : ((P = 3) ? W * H * 3 : (W * H * P + 7) &gt;&gt; 3)</Formula></IntSwissKnife>
  <SwissKnife Name="FrameTime"><pVariable Name="W">A</pVariable><pVariable Name="H">B</pVariable>
    <Formula>(W * H) / 125000000.0 * 1000 + SQRT(W) / 10</Formula></SwissKnife>
</RegisterDescription>
)";

// The n-th largest shared description (0 is the largest); "" when there is none.
const std::string& Description(size_t n) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (size_t i = 0; i < 3; ++i) t.push_back(NthLargestDescription(i));
        return t;
    }();
    static const std::string none;
    return n < texts.size() ? texts[n] : none;
}

// The peer: tinyxml2 parsing the same text with the engine's settings, nothing else.
void BM_ParseDescriptionTinyxml2(benchmark::State& state) {
    const std::string& xml = Description(static_cast<size_t>(state.range(0)));
    if (xml.empty()) {
        state.SkipWithError("no genicam-xml folder");
        return;
    }
    for (auto _ : state) {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        benchmark::DoNotOptimize(doc.Parse(xml.data(), xml.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ParseDescriptionTinyxml2)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_BuildDescription(benchmark::State& state) {
    const std::string& xml = Description(static_cast<size_t>(state.range(0)));
    if (xml.empty()) {
        state.SkipWithError("no genicam-xml folder");
        return;
    }
    int64_t nodes = 0;
    for (auto _ : state) {
        CNodeMapRef ref;
        ref._LoadXMLFromString(xml);
        nodes = ref._Ptr->GetNumNodes();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_BuildDescription)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The two above interleaved, so that the ratio build / parse sees the same machine load.
void BM_BuildOverParse(benchmark::State& state) {
    const std::string& xml = Description(static_cast<size_t>(state.range(0)));
    if (xml.empty()) {
        state.SkipWithError("no genicam-xml folder");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration parse{}, build{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
            benchmark::DoNotOptimize(doc.Parse(xml.data(), xml.size()));
        }
        const auto t1 = Clock::now();
        {
            CNodeMapRef ref;
            ref._LoadXMLFromString(xml);
        }
        build += Clock::now() - t1;
        parse += t1 - t0;
    }
    state.counters["build/parse"] = static_cast<double>(build.count()) / static_cast<double>(parse.count());
}
BENCHMARK(BM_BuildOverParse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

struct Map {
    Map() {
        ref._LoadXMLFromString(kXml);
              ref._Connect(&port);
    }
    CNodeMapRef ref;
    FlatPort port;
};

// The largest description with the benchmark's nodes added, every port on one flat space: every
// register of the description is then readable, and many hold a cached value while writing.
struct LargeMap {
    LargeMap() {
        std::string xml = Description(0);
        const size_t end = xml.rfind("</RegisterDescription>");
        if (end == std::string::npos) return;
        xml.insert(end, kBenchNodes);
        ref._LoadXMLFromString(xml);
        NodeList_t nodes;
        ref._Ptr->GetNodes(nodes);
        for (INode* n : nodes)
            if (n->GetPrincipalInterfaceType() == intfIPort) ref._Connect(&port, n->GetName());
        // Fill the caches, as an application that shows every feature would.
        for (INode* n : nodes) {
            CIntegerPtr i(n);
            try {
                if (i && IsReadable(i)) i->GetValue();
            } catch (const GenICam::GenericException&) {
            }
        }
        ok = true;
    }
    CNodeMapRef ref;
    FlatPort port;
    bool ok = false;
};

// The benchmark's integer in the large map; null, the benchmark skipped, without the folder.
IInteger* LargeMapWidth(benchmark::State& state, LargeMap& m) {
    if (!m.ok) {
        state.SkipWithError("no genicam-xml folder");
        return nullptr;
    }
    return CIntegerPtr(m.ref._GetNode("QzBenchWidth"));
}

void ReadLoop(benchmark::State& state, IInteger* width) {
    width->SetValue(640);
    for (auto _ : state) benchmark::DoNotOptimize(width->GetValue());
}

void WriteLoop(benchmark::State& state, IInteger* width) {
    int64_t v = 16;
    for (auto _ : state) {
        width->SetValue(v);
        v = v >= 4000 ? 16 : v + 4;
    }
}

void BM_CachedIntegerReadLargeMap(benchmark::State& state) {
    LargeMap m;
    if (IInteger* w = LargeMapWidth(state, m)) ReadLoop(state, w);
}
BENCHMARK(BM_CachedIntegerReadLargeMap);

void BM_IntegerWriteLargeMap(benchmark::State& state) {
    LargeMap m;
    if (IInteger* w = LargeMapWidth(state, m)) WriteLoop(state, w);
}
BENCHMARK(BM_IntegerWriteLargeMap);

void BM_CachedIntegerRead(benchmark::State& state) {
    Map m;
    ReadLoop(state, CIntegerPtr(m.ref._GetNode("Width")));
}
BENCHMARK(BM_CachedIntegerRead);

void BM_UncachedIntegerRead(benchmark::State& state) {
    Map m;
    CIntegerPtr uptime(m.ref._GetNode("Uptime"));
    for (auto _ : state) benchmark::DoNotOptimize(uptime->GetValue());
}
BENCHMARK(BM_UncachedIntegerRead);

void BM_IgnoreCacheIntegerRead(benchmark::State& state) {
    Map m;
    CIntegerPtr width(m.ref._GetNode("Width"));
    for (auto _ : state) benchmark::DoNotOptimize(width->GetValue(false, true));
}
BENCHMARK(BM_IgnoreCacheIntegerRead);

void BM_IntSwissKnife(benchmark::State& state) {
    Map m;
    CIntegerPtr payload(m.ref._GetNode("Payload"));
    for (auto _ : state) benchmark::DoNotOptimize(payload->GetValue());
}
BENCHMARK(BM_IntSwissKnife);

void BM_SwissKnife(benchmark::State& state) {
    Map m;
    CFloatPtr t(m.ref._GetNode("FrameTime"));
    for (auto _ : state) benchmark::DoNotOptimize(t->GetValue());
}
BENCHMARK(BM_SwissKnife);

void BM_IntegerWrite(benchmark::State& state) {
    Map m;
    WriteLoop(state, CIntegerPtr(m.ref._GetNode("Width")));
}
BENCHMARK(BM_IntegerWrite);

}  // namespace

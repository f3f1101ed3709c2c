// Node-map engine figures: building the largest public description, a cached and an uncached
// integer read, and formula evaluation.
#include <benchmark/benchmark.h>

#include <GenApi/GenApi.h>

#include "SharedXml.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

void BM_BuildLargestDescription(benchmark::State& state) {
    const std::string xml = LargestDescription();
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
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(xml.size()) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildLargestDescription)->Unit(benchmark::kMillisecond);

struct Map {
    Map() {
        ref._LoadXMLFromString(kXml);
        ref._Connect(&port);
    }
    CNodeMapRef ref;
    FlatPort port;
};

void BM_CachedIntegerRead(benchmark::State& state) {
    Map m;
    CIntegerPtr width(m.ref._GetNode("Width"));
    width->SetValue(640);
    for (auto _ : state) benchmark::DoNotOptimize(width->GetValue());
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
    CIntegerPtr width(m.ref._GetNode("Width"));
    int64_t v = 16;
    for (auto _ : state) {
        width->SetValue(v);
        v = v >= 4000 ? 16 : v + 4;
    }
}
BENCHMARK(BM_IntegerWrite);

}  // namespace

// Cost of WriteLog on the caller's thread: a line that passes the configured
// level (formatted, then queued or refused by a full queue) against one that
// its level drops, and a line written while no log exists.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "QzLog.h"

namespace {

// Arg: 1 with a log at its default level 4, 0 without a log; range(1): the line's level.
void BM_WriteLog(benchmark::State& state) {
    const bool withLog = state.range(0) != 0;
    const auto level = static_cast<int32_t>(state.range(1));
    if (withLog) QzLogCreate();
    int i = 0;
    for (auto _ : state) {
        WriteLog(level, "/src/Device/FGDevice.cpp", 123, "CFGDevice::OpenDevice", "IF0", "DEV1",
                 "Open device error, nRet[0x%x], nIndex[%d]", 0x80190001u, i++);
    }
    if (withLog) QzLogDestroy();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLog)
    ->ArgNames({"log", "level"})
    ->Args({1, LOG_LEVEL_ERROR})   // passes: formatted and queued
    ->Args({1, LOG_LEVEL_DEBUG})   // dropped by its level
    ->Args({0, LOG_LEVEL_ERROR});  // no log

}  // namespace

// The log writes under the current directory: run in a scratch folder.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "qzfg-bench-log.XXXXXX").string();
    char* dir = mkdtemp(templ.data());
    if (dir != nullptr) fs::current_path(dir, ec);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (dir != nullptr) {
        fs::current_path("/", ec);
        fs::remove_all(dir, ec);
    }
    return 0;
}

#!/usr/bin/env bash
# Builds the library with the simulated producers and runs the demo, which lists
# the capture cards the producers report.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-demo -G Ninja -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target qzfg_list_cards qz_sim_producers Pixmill
# The log file goes under the working directory; keep it out of the tree.
mkdir -p build-demo/run && cd build-demo/run
LD_LIBRARY_PATH="$PWD/../lib" ../bin/qzfg_list_cards

#!/usr/bin/env bash
# Builds the library with the simulated producers and runs the main job: it lists
# the cards and cameras, grabs frames from the CoaXPress camera, saves the last one
# and the camera's features, and shows the frames when a display is there.
#   scripts/demo.sh [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-demo -G Ninja -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target qzfg_grab_demo qz_sim_producers Pixmill
# The outputs and the log go under the working directory; keep them out of the tree.
mkdir -p build-demo/run && cd build-demo/run
LD_LIBRARY_PATH="$PWD/../lib" ../bin/qzfg_grab_demo "$@"
echo "output files: $PWD"

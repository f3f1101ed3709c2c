#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the consumer against the installed tree through the
# CMake package and through pkg-config, and runs each against the installed simulated producers, with
# nothing of the build tree on the library search path.
#   run-install-test.sh <build folder> <consumer source folder> <C compiler>
set -euo pipefail
build="$1" src="$2" cc="$3"
work=$(mktemp -d "${TMPDIR:-/tmp}/qzfg-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libQZFGControl.so -print -quit)")

# Checks a consumer's output: start-up, one card per transport type, and every module from the prefix.
check() {
  local name="$1" out="$2" fail=0
  grep -qx 'init=0x00000000' "$out" || { echo "$name: start-up failed"; fail=1; }
  grep -qx 'cards=4' "$out" || { echo "$name: expected 4 cards"; fail=1; }
  for m in libQZFGControl.so libPixmill.so QzFGProducerGEV.cti QzFGProducerCML.cti QzFGProducerCXP.cti \
           QzFGProducerXoF.cti; do
    grep -qx "module=$libdir/$m" "$out" || { echo "$name: $m not loaded from $libdir"; fail=1; }
  done
  if grep '^module=' "$out" | grep -v "^module=$prefix/" >/dev/null; then
    echo "$name: modules from outside the prefix"; fail=1
  fi
  if [ "$fail" -ne 0 ]; then cat "$out"; return 1; fi
  echo "$name: ok"
}

# The CMake package; the program runs on its build RPATH alone, the producers come through the library's.
cmake -S "$src" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir -p "$work/run-cmake"
(cd "$work/run-cmake" && "$work/cmake-build/consumer") >"$work/cmake.out"
check "CMake package" "$work/cmake.out"

# pkg-config, as a plain compiler line; the library is found on the search path.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -o "$work/consumer-pc" "$src/consumer.c" $(pkg-config --cflags --libs QZFGControl)
mkdir -p "$work/run-pc"
(cd "$work/run-pc" && LD_LIBRARY_PATH="$libdir" "$work/consumer-pc") >"$work/pc.out"
check "pkg-config" "$work/pc.out"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs
# each for a bounded time. Exits non-zero when a target finds a crash, leak or sanitizer report.
#   QZ_FUZZ_SECONDS   seconds per target (default 30)
#   QZ_FUZZ_BUILD     build folder (default <repo>/build-fuzz)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QZ_FUZZ_BUILD:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${QZ_FUZZ_SECONDS:-30}"

CC=clang CXX=clang++ cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"${QZ_FUZZ_JOBS:-8}"

# Corpora live in the build folder: the repository's tiny seeds, the project's own fixtures (the simulated
# producers' descriptions, the test descriptions and their formulas), plus the public descriptions when
# they are there.
SHARED=""
for d in /work/shared/genicam-xml "$ROOT/../shared/genicam-xml"; do
  if [ -d "$d" ]; then SHARED="$d"; break; fi
done
mkdir -p "$BUILD/corpus/xml" "$BUILD/corpus/formula" "$BUILD/corpus/zip" "$BUILD/corpus/persist" "$BUILD/artifacts"
cp -f "$ROOT"/fuzz/seeds/xml/* "$BUILD/corpus/xml/"
cp -f "$ROOT"/fuzz/seeds/formula/* "$BUILD/corpus/formula/"
"$BUILD/bin/seed_sim_xml" "$BUILD/corpus/xml" "$BUILD/corpus/zip"
python3 "$ROOT/fuzz/extract_seeds.py" "$ROOT" "$BUILD/corpus/xml" "$BUILD/corpus/formula"
formulas_of() {
  { grep -ho '<Formula[A-Za-z]*>[^<]*<' "$@" 2>/dev/null || true; } |
    sed -e 's/^<Formula[A-Za-z]*>//' -e 's/<$//' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' | sort -u
}
formulas_of "$BUILD"/corpus/xml/sim_*.xml |
  awk -v dir="$BUILD/corpus/formula" 'NR <= 300 { f = dir "/sim_" NR ".txt"; printf "%s", $0 > f; close(f) }'
cp -f "$ROOT"/fuzz/seeds/persist/* "$BUILD/corpus/persist/"
# The reference persistence texts seed the persistence parser.
for d in /work/shared/genicam-reference/golden "$ROOT/../shared/genicam-reference/golden"; do
  if [ -d "$d" ]; then cp -f "$d"/*.persist "$BUILD/corpus/persist/" 2>/dev/null || true; break; fi
done
if [ -n "$SHARED" ]; then
  cp -f "$SHARED"/*.xml "$BUILD/corpus/xml/" 2>/dev/null || true
  cp -f "$SHARED"/*.zip "$BUILD/corpus/zip/" 2>/dev/null || true
  # Formulas of the real descriptions seed the formula parser.
  formulas_of "$SHARED"/*.xml |
    awk -v dir="$BUILD/corpus/formula" 'NR <= 300 { f = dir "/real_" NR ".txt"; printf "%s", $0 > f; close(f) }'
fi
# A small archive written here keeps the zip corpus non-empty without a shared folder.
python3 - "$BUILD/corpus/zip/seed.zip" <<'PY' || true
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("d.xml", "<RegisterDescription><Integer Name='A'><Value>1</Value></Integer></RegisterDescription>")
PY

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
run() {
  local target="$1" corpus="$2" maxlen="$3" dict=()
  [ "$#" -ge 4 ] && dict=(-dict="$4")
  echo "== $target for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/bin/$target" "$BUILD/corpus/$corpus" -max_total_time="$SECONDS_PER_TARGET" -max_len="$maxlen" "${dict[@]}" \
       -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" \
       > "$BUILD/$target.log" 2>&1; then
    echo "!! $target failed; see $BUILD/$target.log and $BUILD/artifacts/"
    tail -40 "$BUILD/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$BUILD/$target.log" || true
  fi
}
run fuzz_xml_loader xml 1100000 "$ROOT/fuzz/xml.dict"
run fuzz_formula formula 4096
run fuzz_zip_reader zip 100000
run fuzz_persistence persist 65536
exit $status

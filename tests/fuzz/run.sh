#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan, writes the seed
# corpora and runs every target at once for a bounded time. Any crash, leak,
# sanitizer report, oversized allocation or slow input fails the run.
# Usage: tests/fuzz/run.sh [seconds per target] [build dir]   (default 60, build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_PER_TARGET=${1:-60}
BUILD=${2:-build/fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)

CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRAZEL_BUILD_FUZZ=ON -DTRAZEL_BUILD_TESTS=OFF -DTRAZEL_SANITIZE=address,undefined >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# Seeds are regenerated each run; the corpus keeps what earlier runs found.
rm -rf "$BUILD/seeds"
"$BUILD/trazel_fuzz_seeds" "$BUILD/seeds"
mkdir -p "$BUILD/artifacts" "$BUILD/logs"

# Every target the build produced: CMake names them in fuzz_targets.txt.
mapfile -t targets <"$BUILD/fuzz_targets.txt"
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets in $BUILD" >&2; exit 1; }
dict_of() {
  case "$1" in
    fuzz_isf) echo -dict=tests/fuzz/isf.dict ;;
    fuzz_rohde_schwarz) echo -dict=tests/fuzz/rohde_schwarz.dict ;;
    fuzz_sample) ;;  # binary parameters: no words to suggest
    *) echo -dict=tests/fuzz/open.dict ;;
  esac
}

# Inputs stay below 16 KiB, so no read may need more than a few MiB: the
# malloc limit catches any allocation sized from a header instead of the file.
# A small pool per target keeps parallel targets from crowding the cores.
export TRAZEL_NUM_THREADS=${TRAZEL_NUM_THREADS:-2}
pids=()
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  mkdir -p "$corpus"
  seeds="$BUILD/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  "$BUILD/$t" "$corpus" $seeds $(dict_of "$t") -max_total_time="$SECONDS_PER_TARGET" \
    -max_len=16384 -rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$t-" >"$BUILD/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  # The last coverage line and the final statistics of each target.
  line=$(grep -E '^#[0-9]+.*(cov|DONE)' "$BUILD/logs/$t.log" | tail -1 || true)
  runs=$(grep -E '^stat::number_of_executed_units' "$BUILD/logs/$t.log" | awk '{print $2}' || true)
  echo "$t: $status, ${runs:-?} runs in ${SECONDS_PER_TARGET}s; $line"
  if [ "$status" = FAILED ]; then tail -60 "$BUILD/logs/$t.log"; fi
done
exit "$failed"

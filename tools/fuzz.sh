#!/usr/bin/env bash
# Runs fuzz targets under libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), one after the other, each until it has made
# the given number of runs or spent the given time, whichever comes first.
# Usage: tools/fuzz.sh [-runs N] [-no-build] [seconds per target, default 60] [target name ...]
# Each target's log and any crashing input go to build/fuzz-logs/; the last
# lines printed are one row per target: runs, seconds, runs per second and
# the result. The corpus grows in build/fuzz/corpus/<target>/, seeded from
# fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=-1
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -runs) runs=$2; shift 2 ;;
    -no-build) build=0; shift ;;
    *) break ;;
  esac
done
seconds=${1:-60}
shift || true
if [ "$build" = 1 ]; then
  tools/install-deps.sh
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELMAR_FUZZ=ON -DPELMAR_SANITIZE=ON -DPELMAR_BUILD_GUI=OFF -DPELMAR_BUILD_BENCH=OFF >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^pelmar_add_fuzz_target(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
fi
logs=build/fuzz-logs
mkdir -p "$logs"
summary=()
failed=0
for t in "${targets[@]}"; do
  [ "$build" = 1 ] && cmake --build build/fuzz --target "fuzz_$t"
  mkdir -p "build/fuzz/corpus/$t"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  echo "=== fuzz_$t: up to $runs runs, up to ${seconds}s"
  log="$logs/$t.log"
  result=clean
  started=$(date +%s.%N)
  if ! "build/fuzz/bin/fuzz_$t" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$logs/$t-" "build/fuzz/corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
    result="FAILED (see $log)"
    failed=1
  fi
  took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  executed=${executed:-0}
  row=$(printf '%-18s %12s runs %8.1fs %10.0f/s  %s' "$t" "$executed" "$took" "$(awk -v n="$executed" -v s="$took" 'BEGIN { print (s > 0 ? n / s : 0) }')" "$result")
  echo "$row"
  summary+=("$row")
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $failed

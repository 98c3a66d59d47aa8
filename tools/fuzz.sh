#!/usr/bin/env bash
# Runs every fuzz target under libFuzzer (clang) for a while each.
# Usage: tools/fuzz.sh [seconds per target, default 60] [target name ...]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
seconds=${1:-60}
shift || true
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELMAR_FUZZ=ON -DPELMAR_SANITIZE=ON -DPELMAR_BUILD_GUI=OFF -DPELMAR_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^pelmar_add_fuzz_target(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
fi
for t in "${targets[@]}"; do
  cmake --build build/fuzz --target "fuzz_$t"
  mkdir -p "build/fuzz/corpus/$t"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  echo "=== fuzz_$t for ${seconds}s"
  "build/fuzz/bin/fuzz_$t" -max_total_time="$seconds" "build/fuzz/corpus/$t" "${seeds[@]}"
done

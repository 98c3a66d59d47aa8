#!/usr/bin/env bash
# Installs what is missing, builds the programs and opens the pelmar dialog on
# a virtual box (pelmar --simulate). Arguments replace --simulate (for
# example: tools/run.sh, or tools/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELMAR_BUILD_TESTS=OFF -DPELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
if [ $# -eq 0 ]; then set -- --simulate; fi
exec build/release/bin/pelmar "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts pelmar-cli.
# Arguments are passed to the program (default: --help).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELMAR_BUILD_TESTS=OFF -DPELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
if [ $# -eq 0 ]; then set -- --help; fi
exec build/release/bin/pelmar-cli "$@"

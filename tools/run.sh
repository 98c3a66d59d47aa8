#!/usr/bin/env bash
# Installs what building and running need (tools/install-deps.sh run), builds
# the programs into build/release and opens the pelmar dialog on a virtual box
# (pelmar --simulate). Arguments replace --simulate (tools/run.sh --help). For
# a real box, start build/release/bin/pelmar itself once it is built.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then set -- --simulate; fi

# The dialog needs a display; say so before spending minutes on a build.
needs_display=true
for arg in "$@"; do
  case $arg in --help|-h|--version|-V) needs_display=false ;; esac
done
if $needs_display && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tools/run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it from a desktop session; without one, build with tools/test.sh and use pelmar-cli." >&2
  exit 1
fi

tools/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELMAR_BUILD_TESTS=OFF -DPELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec build/release/bin/pelmar "$@"

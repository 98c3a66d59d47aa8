#!/usr/bin/env bash
# Installs what is missing, then builds and tests twice: a normal build with
# warnings as errors, and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero when either build or any test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

jobs=$(nproc)
status=0

build_and_test() {
  local name=$1
  shift
  echo "=== $name: configure and build"
  if ! cmake -S . -B "build/$name" -G Ninja "$@" ||
     ! cmake --build "build/$name" -j"$jobs"; then
    echo "=== $name: BUILD FAILED"
    status=1
    return
  fi
  echo "=== $name: test"
  if ! (cd "build/$name" && ctest --output-on-failure -j"$jobs" --timeout 900); then
    echo "=== $name: TESTS FAILED"
    status=1
  fi
}

start=$(date +%s)
build_and_test ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMAR_WERROR=ON
build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DPELMAR_WERROR=ON -DPELMAR_SANITIZE=ON -DPELMAR_BUILD_BENCH=OFF
echo "=== done in $(( $(date +%s) - start )) s, status $status"
exit $status

#!/usr/bin/env bash
# Installs what is missing, then builds and tests three times: a normal build
# with warnings as errors, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a ThreadSanitizer build of only the tests
# whose threads meet: USB arrival and removal while operations run, the
# progress read from another thread during a run, the network discovery
# stopped from another thread, the library against the virtual network
# devices' threads, the upgrade worker against the dialog and its progress
# window, and the fault table. Exits non-zero when any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

jobs=$(nproc)
status=0

# build_and_test NAME [--targets "T ..."] [--tests REGEX] CMAKE_ARGS...
# Builds the targets given (all by default) and runs the tests whose names
# match REGEX (all by default).
build_and_test() {
  local name=$1
  shift
  local targets=() tests=()
  while [ $# -gt 0 ]; do
    case $1 in
      --targets) read -ra targets <<<"$2"; shift 2 ;;
      --tests) tests=(-R "$2"); shift 2 ;;
      *) break ;;
    esac
  done
  local start
  start=$(date +%s)
  echo "=== $name: configure and build"
  if ! cmake -S . -B "build/$name" -G Ninja "$@" ||
     ! cmake --build "build/$name" -j"$jobs" ${targets[@]+--target "${targets[@]}"}; then
    echo "=== $name: BUILD FAILED"
    status=1
    return
  fi
  echo "=== $name: test"
  if ! (cd "build/$name" && ctest --output-on-failure -j"$jobs" --timeout 900 ${tests[@]+"${tests[@]}"}); then
    echo "=== $name: TESTS FAILED"
    status=1
  fi
  echo "=== $name: $(( $(date +%s) - start )) s"
}

start=$(date +%s)
build_and_test ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMAR_WERROR=ON
build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DPELMAR_WERROR=ON -DPELMAR_SANITIZE=ON -DPELMAR_BUILD_BENCH=OFF
build_and_test tsan \
  --targets "isp_hotplug_tests isp_enumeration_tests usb_layer_tests isp_network_tests isp_programming_tests upgrade_tests fault_table_tests" \
  --tests '^(IspHotPlug|IspEnumeration|UsbLayerTest|IspNetwork|IspProgramming|Upgrade)\.|^Rows/FaultTable\.' \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMAR_WERROR=ON -DPELMAR_SANITIZE_THREAD=ON -DPELMAR_BUILD_BENCH=OFF \
  -DPELMAR_BUILD_GUI=OFF
echo "=== done in $(( $(date +%s) - start )) s, status $status"
exit $status

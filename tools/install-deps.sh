#!/usr/bin/env bash
# Installs the Debian packages that pelmar and libtrelviisp need.
#   tools/install-deps.sh run    what building and running the programs need
#   tools/install-deps.sh        that, and what the tests and benchmarks need
# Packages already present are left alone; apt-get update runs at most once.
# On a system without apt-get it checks for the tools and libraries
# themselves: it goes on when all are there, else it names what is missing
# (by its Debian package name) and stops.
set -euo pipefail

profile=${1:-all}

run_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # box link, ISP library, dialog
  libhidapi-dev libusb-1.0-0-dev libwxgtk3.2-dev
  # pictures: reading PNG, JPEG, BMP and PBM, writing PNG
  libleptonica-dev
  # trelvi: reading ELF images
  libelf-dev
  # the dialog's compact GTK style
  libgtk-3-dev
  # CJK glyphs for the Chinese interface
  fonts-wqy-microhei
)
test_packages=(
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # dialog tests under a virtual X server
  xvfb xauth xdotool imagemagick
  # xprop: the dialog tests read the window's title and icon
  x11-utils
  # independent HEX producers for the HEX tests
  binutils srecord
  # sanitizer and fuzzing runtimes, network namespaces, serial tests
  clang libclang-rt-14-dev iproute2 util-linux
)

case $profile in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 64 ;;
esac

# Without apt-get (and dpkg): what building and running need, looked for
# directly. Each entry: a Debian package name and the test that finds it.
check_without_apt() {
  local missing=()
  command -v c++ >/dev/null 2>&1 || missing+=(build-essential)
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
  if ! command -v pkg-config >/dev/null 2>&1; then
    missing+=(pkg-config)
  else
    pkg-config --exists hidapi-hidraw || missing+=(libhidapi-dev)
    pkg-config --exists libusb-1.0 || missing+=(libusb-1.0-0-dev)
    pkg-config --exists gtk+-3.0 || missing+=(libgtk-3-dev)
    pkg-config --exists lept || missing+=(libleptonica-dev)
    pkg-config --exists libelf || missing+=(libelf-dev)
  fi
  command -v wx-config >/dev/null 2>&1 || missing+=(libwxgtk3.2-dev)
  if [ "$profile" = all ]; then
    command -v Xvfb >/dev/null 2>&1 || missing+=(xvfb)
    command -v xdotool >/dev/null 2>&1 || missing+=(xdotool)
  fi
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "This system has no apt-get, and these are missing (Debian package names):" >&2
  printf '  %s\n' "${missing[@]}" >&2
  return 1
}

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  check_without_apt
  exit $?
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

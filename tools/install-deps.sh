#!/usr/bin/env bash
# Installs every Debian package that building, running and testing pelmar and
# libtrelviisp need. Packages already present are left alone; apt-get update runs
# at most once. On a system without apt-get it lists the packages and stops.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # box link, ISP library, dialog
  libhidapi-dev libusb-1.0-0-dev libwxgtk3.2-dev
  # pictures: reading PNG, JPEG, BMP and PBM, writing PNG
  libleptonica-dev
  # the dialog's compact GTK style
  libgtk-3-dev
  # CJK glyphs for the Chinese interface
  fonts-wqy-microhei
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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "This system has no apt-get. Install these packages (Debian names) and run again:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

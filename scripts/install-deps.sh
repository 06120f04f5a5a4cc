#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we are root.
# Usage: scripts/install-deps.sh [--windows] [extra package ...]
#   --windows  only the optional group for the Windows build (make windows, make windows-test):
#              the mingw-w64 cross compiler with posix threads, and Wine to run its tests
set -euo pipefail
if [ "${1:-}" = --windows ]; then
  shift
  set -- g++-mingw-w64-x86-64-posix wine64 "$@"
  windows_only=1
fi
packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  # the Python package's batches: Dask's distributed scheduler
  python3-dask python3-distributed
  # fuzzing, and the formatting check
  clang libclang-rt-14-dev clang-format
  # the ulvane tool: image formats and argument parsing
  libpng-dev libtiff-dev libgdcm-dev libcli11-dev zlib1g-dev
  # its settings studio: the web server and JSON, and the browser its test drives
  libcpp-httplib-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
  # its tests: independent readers and writers, and GDCM's converter for compressed fixtures
  python3 python3-numpy python3-pil python3-pydicom libgdcm-tools
  "$@")
[ -n "${windows_only:-}" ] && packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

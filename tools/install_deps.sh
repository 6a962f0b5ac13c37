#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, when it is missing
# (Debian).
# Usage: tools/install_deps.sh [--native]    --native: skip the Windows toolchain
set -euo pipefail
cd "$(dirname "$0")/.."

native_only=0
[ "${1:-}" != --native ] || native_only=1

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=()
need() { dpkg -s "$1" >/dev/null 2>&1 || packages+=("$1"); }
need cmake
need ninja-build
need pkg-config
need g++
need libgtest-dev
need googletest
# An outside Modbus client for the native tests and the server benchmark;
# calvion.dll has its own codec.
need libmodbus-dev
need nlohmann-json3-dev
need clang-14
need libclang-rt-14-dev
need python3-pymodbus
# pymodbus 3.0 imports both for its servers, TCP included.
need python3-serial
need python3-serial-asyncio
need python3-matplotlib
# The front panel: Boost.Beast (header-only), Chart.js built into the page,
# and the browser its test drives.
need libboost-dev
need libjs-chart.js
need chromium
need chromium-driver
need python3-selenium
# controller-sim's command line (CLI11, header-only).
need libcli11-dev
need mbpoll
need iproute2
need util-linux
# The packages: dpkg-shlibdeps finds the .deb's dependencies, lintian checks
# it, and the package test unpacks the zip as a user would.
need dpkg-dev
need lintian
need unzip
if [ "${native_only}" -eq 0 ]; then
  need g++-mingw-w64-x86-64-posix
  need wine
  need wine64
fi

if [ ${#packages[@]} -gt 0 ]; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

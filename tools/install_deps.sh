#!/usr/bin/env bash
# Installs what one set of jobs needs, when it is missing (Debian).  Each set
# holds the one before it:
#   demo     what tools/demo.sh needs: configure the default preset, build the
#            three programs, run them and plot the trace
#   native   the native builds' tests (default, asan, tsan), the fuzzers, the
#            browser tests and the Linux packages (tools/package.sh default)
#   windows  the Windows build (mingw), its tests under Wine and its packages
# Usage: tools/install_deps.sh [demo|native|windows]    (windows when none is
#        named; --native is native)
set -euo pipefail
cd "$(dirname "$0")/.."

set_name=${1:-windows}
case "${set_name}" in
  demo|native|windows) ;;
  --native) set_name=native ;;
  *) echo "tools/install_deps.sh: no set '${set_name}' (demo, native, windows)" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=()
need() { dpkg -s "$1" >/dev/null 2>&1 || packages+=("$1"); }
# demo: the default preset's configure step asks for every one of these
# (GoogleTest and libmodbus too, though the demo builds no test), and the
# plot for matplotlib.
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
# The front panel: Boost.Beast (header-only) and Chart.js built into the page.
need libboost-dev
need libjs-chart.js
# controller-sim's command line (CLI11, header-only).
need libcli11-dev
need python3-matplotlib
if [ "${set_name}" != demo ]; then
  need clang-14
  need libclang-rt-14-dev
  need python3-pymodbus
  # pymodbus 3.0 imports both for its servers, TCP included.
  need python3-serial
  need python3-serial-asyncio
  # The browser the front panel's tests drive.
  need chromium
  need chromium-driver
  need python3-selenium
  need mbpoll
  # The tests' loopback-only network namespace (ip, unshare).
  need iproute2
  need util-linux
  # The packages: dpkg-shlibdeps finds the .deb's dependencies, lintian checks
  # it and its manual pages, man renders them, and the package test unpacks
  # the zip as a user would.
  need dpkg-dev
  need lintian
  need man-db
  need unzip
fi
if [ "${set_name}" = windows ]; then
  need g++-mingw-w64-x86-64-posix
  need wine
  need wine64
  # lld-link: the check that an MSVC-style link against calvion.lib works.
  need lld-14
  # wixl (msitools' MSI builder, its own Debian package) makes the .msi.
  need wixl
fi

if [ ${#packages[@]} -gt 0 ]; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

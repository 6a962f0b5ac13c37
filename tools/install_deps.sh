#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, when it is missing
# (Debian), and fetches the libmodbus source package that the Windows build
# compiles into calvion.dll.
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
need pkg-config
need g++
need libgtest-dev
need googletest
need libmodbus-dev
need libasio-dev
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
need mbpoll
need iproute2
need util-linux
need dpkg-dev
if [ "${native_only}" -eq 0 ]; then
  need g++-mingw-w64-x86-64-posix
  need wine
  need wine64
fi

# The Windows calvion.dll links libmodbus statically, compiled from Debian's
# source package with its security patches applied: apt needs a deb-src entry.
src_list=/etc/apt/sources.list.d/sondex-deb-src.sources
updated=0
if [ "${native_only}" -eq 0 ] && ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $sudo tee "${src_list}" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -q
  updated=1
fi

if [ ${#packages[@]} -gt 0 ]; then
  [ "${updated}" -eq 1 ] || $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

# dpkg-source applies debian/patches while it unpacks.
if [ "${native_only}" -eq 0 ]; then
  src_root=build/_sources
  if ! ls -d "${src_root}"/libmodbus-*/src/modbus.c >/dev/null 2>&1; then
    mkdir -p "${src_root}"
    (cd "${src_root}" && apt-get source -q libmodbus >/dev/null)
  fi
fi

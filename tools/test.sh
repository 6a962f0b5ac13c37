#!/usr/bin/env bash
# Builds and runs the whole test suite under every preset: native
# (default, asan, tsan), then the Windows build under Wine (mingw).  After
# default and mingw, packs their build into packages (tools/package.sh,
# which compiles nothing more) and tests those as a user gets them.
# As root the tests run in a network namespace with only loopback.
# Usage: tools/test.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan mingw)

native_only=--native
for preset in "${presets[@]}"; do [ "${preset}" != mingw ] || native_only=""; done
bash tools/install_deps.sh ${native_only}

jobs=$(nproc 2>/dev/null || echo 2)

isolated=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  isolated=(env SONDEX_IN_LOOPBACK_NETNS=1 unshare -n --)
else
  echo "note: not root (or no unshare): the tests run in this machine's network, on 127.0.0.1 only"
fi

# A full run (no presets named) fuzzes both Modbus codecs and the front
# panel's request handling, 30 s each, once, after the native presets.
fuzzed=1
[ $# -gt 0 ] || fuzzed=0
fuzz_once() {
  if [ "${fuzzed}" = 0 ]; then
    echo "=== fuzz ==="
    bash tools/fuzz.sh 30
    fuzzed=1
  fi
}

test_packages() {
  case "$1" in
    default) test_script=tests/package/linux_packages_test.sh ;;
    mingw) test_script=tests/package/windows_zip_test.sh ;;
    *) return 0 ;;
  esac
  echo "=== ${1} packages ==="
  bash tools/package.sh "$1"
  "${isolated[@]}" bash "${test_script}" "build/$1" build/packages
}

for preset in "${presets[@]}"; do
  [ "${preset}" != mingw ] || fuzz_once
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j"${jobs}"
  "${isolated[@]}" bash tools/run_ctest.sh "${preset}"
  test_packages "${preset}"
done
fuzz_once

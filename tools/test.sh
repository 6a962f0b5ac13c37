#!/usr/bin/env bash
# Builds and runs the whole test suite under every preset: native (default,
# asan, tsan), the fuzzers, then the Windows build under Wine (mingw).  Beside
# the tests of default and mingw, packs their build into packages
# (tools/package.sh, which compiles nothing more) and tests those as a user
# gets them.
# As root the tests run in a network namespace with only loopback.
#
# The builds run one after another, each with every core; a preset's tests
# (mostly waiting on sockets, lines and child processes) and its packages
# run while the next preset builds, one preset's tests at a time, and the
# fuzzers beside them.  Each test step's output is
# printed whole when it ends, and a table of where the time went closes the
# run (also in build/test-phases.txt).
# Usage: tools/test.sh [preset...]    (a named preset list skips the fuzzers)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default fuzz asan tsan mingw)

run_start=$(date +%s)
phases=()
# phase <name> <start> <end>
phase() { phases+=("$(printf '%-24s %5d s  (%4d .. %4d)' "$1" $(($3 - $2)) $(($2 - run_start)) $(($3 - run_start)))"); }

deps=native
for preset in "${presets[@]}"; do [ "${preset}" != mingw ] || deps=windows; done
started=$(date +%s)
bash tools/install_deps.sh "${deps}"
phase install "${started}" "$(date +%s)"

jobs=$(nproc 2>/dev/null || echo 2)

isolated=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  isolated=(env SONDEX_IN_LOOPBACK_NETNS=1 unshare -n --)
else
  echo "note: not root (or no unshare): the tests run in this machine's network, on 127.0.0.1 only"
fi

mkdir -p build
steps=build/test-steps
rm -rf "${steps}"
mkdir -p "${steps}"

# A preset's packages (default: the .tar.gz and the .deb; mingw: the zip and
# the MSI), packed from its build by tools/package.sh, which builds nothing
# more, and tested as a user gets them.  Its output goes to <preset>-packages.log.
package_step() {
  local preset=$1
  {
    echo "=== ${preset} packages ==="
    bash tools/package.sh "${preset}" || return
    case "${preset}" in
      default)
        "${isolated[@]}" bash tests/package/linux_packages_test.sh build/default build/packages ;;
      mingw)
        "${isolated[@]}" bash tests/package/windows_zip_test.sh build/mingw build/packages &&
          "${isolated[@]}" bash tests/package/msi_test.sh build/mingw build/packages ;;
    esac
  } >"${steps}/${preset}-packages.log" 2>&1
}

# A preset's test step: its tests, and beside them its packages (they share
# nothing: the package tests unpack into directories, and make Wine prefixes,
# of their own).  Runs in the background; writes <step>.log, <step>.times
# and, last, <step>.status.
test_step() {
  local preset=$1
  local log="${steps}/${preset}.log"
  {
    local status=0 t0 t1 packages="" packed=0 p0 p1
    t0=$(date +%s)
    case "${preset}" in
      default | mingw)
        p0=${t0}
        package_step "${preset}" &
        packages=$!
        ;;
    esac
    if [ "${preset}" = fuzz ]; then
      bash tools/fuzz.sh --run-only 30 || status=$?
    else
      "${isolated[@]}" bash tools/run_ctest.sh "${preset}" || status=$?
    fi
    t1=$(date +%s)
    echo "${preset} tests ${t0} ${t1}" >"${steps}/${preset}.times"
    if [ -n "${packages}" ]; then
      wait "${packages}" || packed=$?
      p1=$(date +%s)
      cat "${steps}/${preset}-packages.log"
      echo "${preset} packages ${p0} ${p1}" >>"${steps}/${preset}.times"
      [ "${status}" -ne 0 ] || status=${packed}
    fi
    echo "${status}" >"${steps}/${preset}.status"
  } >"${log}" 2>&1
}

# Prints a finished step's output once, whole.
shown=()
show_finished() {
  local preset
  for preset in "${presets[@]}"; do
    [ -f "${steps}/${preset}.status" ] || continue
    case " ${shown[*]:-} " in *" ${preset} "*) continue ;; esac
    echo "=== ${preset} tests (status $(cat "${steps}/${preset}.status")) ==="
    cat "${steps}/${preset}.log"
    shown+=("${preset}")
  done
}

failed=0
previous_step=""
for preset in "${presets[@]}"; do
  echo "=== ${preset} build ==="
  started=$(date +%s)
  if [ "${preset}" = fuzz ]; then
    bash tools/fuzz.sh --build-only || failed=1
  else
    cmake --preset "${preset}" >/dev/null && cmake --build --preset "${preset}" -j"${jobs}" || failed=1
  fi
  phase "${preset} build" "${started}" "$(date +%s)"
  show_finished
  [ "${failed}" -eq 0 ] || break
  # One preset's tests at a time: the step waits for the one before it.
  # The fuzzers, which watch no clock, run beside them.
  if [ "${preset}" = fuzz ]; then
    test_step fuzz &
    continue
  fi
  (
    if [ -n "${previous_step}" ]; then
      while [ ! -f "${steps}/${previous_step}.status" ]; do sleep 1; done
    fi
    test_step "${preset}"
  ) &
  previous_step=${preset}
done
wait
show_finished

for preset in "${presets[@]}"; do
  if [ -f "${steps}/${preset}.times" ]; then
    while read -r name kind t0 t1; do phase "${name} ${kind}" "${t0}" "${t1}"; done <"${steps}/${preset}.times"
  fi
  if [ -f "${steps}/${preset}.status" ] && [ "$(cat "${steps}/${preset}.status")" != 0 ]; then
    echo "FAILED: ${preset} tests (output above, and in ${steps}/${preset}.log)"
    failed=1
  fi
done
phase "whole run" "${run_start}" "$(date +%s)"
{
  echo "Where the time went (seconds since the start in brackets):"
  printf '  %s\n' "${phases[@]}"
} | tee build/test-phases.txt
exit "${failed}"

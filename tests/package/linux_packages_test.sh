#!/usr/bin/env bash
# The Linux packages as a user gets them, from the packages directory: lintian
# finds no error in the .deb (its warnings are printed); the .deb unpacked
# with dpkg-deb -x into an empty root, and the .tar.gz into an empty
# directory, each run the whole demo script with their own sondex, called
# through the bin link, against their own controller-sim on 127.0.0.1, and
# both say the project's version; the .tar.gz holds the .deb's files; every
# shipped program is stripped and matches its file of the -debug archive.
# Usage: linux_packages_test.sh <build directory of the default preset> <packages directory>
#        (tools/test.sh runs it after tools/package.sh default)
set -euo pipefail
build=$1
packages=$2
here=$(cd "$(dirname "$0")" && pwd)
source "${here}/../support/startup_line.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build}/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="${packages}/sondex_${version}_${arch}.deb"
tgz_name="sondex-${version}-linux-$(uname -m)"
tgz="${packages}/${tgz_name}.tar.gz"
tgz_debug="${packages}/${tgz_name}-debug.tar.gz"

if [ "${SONDEX_IN_LOOPBACK_NETNS:-0}" = 1 ]; then
  ip link set lo up
fi

work=$(mktemp -d)
server=""
cleanup() {
  [ -z "${server}" ] || kill -9 "${server}" 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*.out "${work}"/*.err "${work}"/*.txt; do
    [ -f "${f}" ] && { echo "--- ${f##*/}"; cat "${f}"; }
  done >&2
  exit 1
}
for file in "${deb}" "${tgz}" "${tgz_debug}"; do
  [ -f "${file}" ] || fail "${file} is missing: run tools/package.sh default"
done

# 1. lintian: errors fail the test, the rest is shown.
lintian --fail-on error --info "${deb}" >"${work}/lintian.txt" 2>&1 || fail "lintian finds errors in ${deb##*/}"
echo "lintian ${deb##*/}: no error; its other tags:"
grep '^[WIPX]: ' "${work}/lintian.txt" | sed 's/^/  /' || echo "  none"

# 2. Unpacked as a user gets them.
mkdir "${work}/deb" "${work}/tgz" "${work}/tgz-debug"
dpkg-deb -x "${deb}" "${work}/deb"
tar -xzf "${tgz}" -C "${work}/tgz"
tar -xzf "${tgz_debug}" -C "${work}/tgz-debug"
deb_root="${work}/deb/usr"
tgz_root="${work}/tgz/${tgz_name}"
[ "$(readlink "${deb_root}/bin/sondex")" = "../lib/sondex/sondex" ] || fail "/usr/bin/sondex is not a link to ../lib/sondex/sondex"
(cd "${work}/deb/usr" && find . ! -type d | sort) >"${work}/deb-files.txt"
(cd "${tgz_root}" && find . ! -type d | sort) >"${work}/tgz-files.txt"
cmp -s "${work}/deb-files.txt" "${work}/tgz-files.txt" || fail "the .tar.gz and the .deb hold different files"

# 3. Each runs the whole script against its own controller-sim.
start_server() {
  : >"${work}/sim.out"
  "$1/bin/controller-sim" --listen 127.0.0.1:0 --speed 600 >"${work}/sim.out" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(listening_port "${work}/sim.out")
    [ -z "${port}" ] || return 0
    sleep 0.05
  done
  fail "$1/bin/controller-sim did not listen"
}
closing=$(printf '\n--- Stop ---\n[成功] Stop\n\n=== 全流程结束（exit 0）===')
for root in "${deb_root}" "${tgz_root}"; do
  what=${root#"${work}"/}
  [ "$("${root}/bin/controller-sim" --version)" = "controller-sim ${version}" ] ||
    fail "${what}: controller-sim --version does not say ${version}"
  start_server "${root}"
  set +e
  (cd "${work}" && QIR_SDK_LOG=debug "${root}/bin/sondex" 127.0.0.1 "${port}" 1 2 1 50 \
    >"${work}/run.out" 2>"${work}/run.err")
  status=$?
  set -e
  kill -9 "${server}"; wait "${server}" 2>/dev/null || true; server=""
  [ "${status}" -eq 0 ] || fail "${what}: sondex exited ${status}"
  [ "$(tail -n 5 "${work}/run.out")" = "${closing}" ] || fail "${what}: sondex's closing lines differ"
  # calvion.dll beside sondex, found through the link: the log's first line.
  [ "$(head -n 1 "${work}/run.err")" = "[calvion] calvion.dll ${version}" ] ||
    fail "${what}: the library's log does not begin with its version"
  ! grep -v '^\[calvion\] ' "${work}/run.err" >/dev/null || fail "${what}: sondex reported a failure"
  echo "${what}: sondex ran the whole script against controller-sim ${version}"
done

# 4. Stripped, each with its debug information in the -debug archive.
debug_root="${work}/tgz-debug/${tgz_name}"
for program in lib/sondex/sondex lib/sondex/calvion.dll bin/controller-sim; do
  bash "${here}/check_stripped.sh" "" "${tgz_root}/${program}" "${debug_root}/${program}.debug"
  cmp -s "${tgz_root}/${program}" "${work}/deb/usr/${program}" || fail "${program} differs between the .deb and the .tar.gz"
done
echo "Linux packages ${version}: lintian, both unpacked and run, stripped with matching debug information"

#!/usr/bin/env bash
# The Linux packages as a user gets them, from the packages directory: lintian
# finds no error in the .deb (its warnings are printed); the .deb unpacked
# with dpkg-deb -x into an empty root, and the .tar.gz into an empty
# directory, each run the whole demo script with their own sondex, called
# through the bin link, against their own controller-sim on 127.0.0.1, and
# both say the project's version; the .tar.gz holds the .deb's files; every
# shipped program is stripped and matches its file of the -debug archive;
# the .deb holds the header in /usr/include/calvion/ and the example's
# source in /usr/share/doc/sondex/examples/, and the example, compiled from
# them with gcc against the .deb's calvion.dll, prints three samples from
# the .deb's controller-sim.
# The manual pages: lintian finds no fault with them, and sondex(1) and
# controller-sim(1) render without a warning and say what the programs say.
# Usage: linux_packages_test.sh <build directory of the default preset> <packages directory>
#        (tools/test.sh runs it after tools/package.sh default)
set -euo pipefail
build=$1
packages=$2
here=$(cd "$(dirname "$0")" && pwd)
source "${here}/../support/startup_line.sh"
source_dir=$(cd "${here}/../.." && pwd)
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
! grep -E '^[EWIPX]: .*(no-manual-page|manpage|groff)' "${work}/lintian.txt" >/dev/null ||
  fail "lintian finds a fault with the manual pages"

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

# 4. What a caller's program needs: the header and the example, exactly
#    these files and as written, and the example built from them alone.
for shipped in include/calvion/calvion_api.h:device_api/calvion_api.h \
               share/doc/sondex/examples/telemetry_example.c:examples/telemetry_example.c \
               share/doc/sondex/examples/README.md:examples/README.md; do
  cmp -s "${deb_root}/${shipped%%:*}" "${source_dir}/${shipped#*:}" ||
    fail "/usr/${shipped%%:*} is missing or differs from ${shipped#*:}"
done
[ "$(grep -c -e '^\./include/' -e '^\./share/doc/sondex/examples/' "${work}/deb-files.txt")" -eq 3 ] ||
  fail "the .deb holds other headers or example files than the three"
gcc -Wall -Wextra -Werror -I "${deb_root}/include/calvion" -o "${work}/telemetry_example" \
  "${deb_root}/share/doc/sondex/examples/telemetry_example.c" "${deb_root}/lib/sondex/calvion.dll" \
  -Wl,-rpath,"${deb_root}/lib/sondex" -pthread 2>"${work}/example-build.err" ||
  fail "the example does not compile from the .deb's files"
start_server "${deb_root}"
set +e
timeout 30 "${work}/telemetry_example" 127.0.0.1 "${port}" 1 >"${work}/example.out" 2>"${work}/example.err"
status=$?
set -e
kill -9 "${server}"; wait "${server}" 2>/dev/null || true; server=""
[ "${status}" -eq 0 ] || fail "the example exited ${status}"
[ "$(cut -d: -f1 "${work}/example.out")" = "$(printf 'sample %d\n' 1 2 3)" ] ||
  fail "the example did not print three samples"
echo "the example, built from the .deb's header and source, printed three samples"

# 5. Stripped, each with its debug information in the -debug archive.
debug_root="${work}/tgz-debug/${tgz_name}"
for program in lib/sondex/sondex lib/sondex/calvion.dll bin/controller-sim; do
  bash "${here}/check_stripped.sh" "" "${tgz_root}/${program}" "${debug_root}/${program}.debug"
  cmp -s "${tgz_root}/${program}" "${work}/deb/usr/${program}" || fail "${program} differs between the .deb and the .tar.gz"
done
# 6. The manual pages, in both packages (the file lists above): rendered as
# a UTF-8 user's man renders them, without a warning; controller-sim's lists
# as options exactly the options of its --help, and neither page names an
# option that --help lacks; sondex's quotes its usage line, and the target
# line of its defaults, as the program prints them, and its synopsis is the
# usage line's.
man_dir="${deb_root}/share/man/man1"
for page in sondex controller-sim; do
  [ -f "${man_dir}/${page}.1.gz" ] || fail "the .deb holds no share/man/man1/${page}.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings "${man_dir}/${page}.1.gz" >/dev/null 2>"${work}/${page}-man.err" ||
    fail "man cannot render ${page}.1.gz"
  [ ! -s "${work}/${page}-man.err" ] || fail "man warns about ${page}.1.gz"
  # Unhyphenated and unjustified, so that a word is found whole.
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l --nh --nj "${man_dir}/${page}.1.gz" >"${work}/${page}-page.txt" 2>&1
done
"${deb_root}/bin/controller-sim" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort >"${work}/help-options.txt"
[ -s "${work}/help-options.txt" ] || fail "controller-sim --help lists no option"
# An option's paragraph tag, at the page's outer indent (its text is deeper).
sed -n '/^OPTIONS$/,/^EXIT STATUS$/p' "${work}/controller-sim-page.txt" |
  sed -n 's/^       \(--[a-z-]*\).*/\1/p' | sort >"${work}/page-options.txt"
diff "${work}/help-options.txt" "${work}/page-options.txt" >"${work}/options-diff.txt" ||
  fail "controller-sim.1's options differ from its --help (< --help only, > page only)"
cat "${work}"/*-page.txt | grep -o -- '--[a-z][a-z-]*' | sort -u | comm -23 - "${work}/help-options.txt" \
  >"${work}/unknown-options.txt"
[ ! -s "${work}/unknown-options.txt" ] || fail "a manual page names options controller-sim does not take"
# sondex 127.0.0.1: its defaults but the address; the connection to port 502
# fails at once on a loopback with nothing there.
(cd "${work}" && timeout 20 "${deb_root}/bin/sondex" 127.0.0.1 >"${work}/defaults.out" 2>"${work}/defaults.err") ||
  true
sed 's/^ *//' "${work}/sondex-page.txt" >"${work}/sondex-lines.txt"
target=$(sed -n 2p "${work}/defaults.out")
usage=$(sed -n 3p "${work}/defaults.out")
case "${target}" in 目标:*) ;; *) fail "sondex 127.0.0.1 printed no target line" ;; esac
grep -qxF "${usage}" "${work}/sondex-lines.txt" || fail "sondex.1 does not quote the usage line '${usage}'"
grep -qxF "${target}" "${work}/sondex-lines.txt" || fail "sondex.1 does not quote the target line '${target}'"
synopsis=${usage#用法: }
[ "$(sed -n '/^SYNOPSIS$/{n;p;}' "${work}/sondex-lines.txt")" = "${synopsis/sondex.exe/sondex}" ] ||
  fail "sondex.1's synopsis is not the usage line's"
echo "manual pages: sondex.1 and controller-sim.1 render without a warning and match the programs"

echo "Linux packages ${version}: lintian, both unpacked and run, stripped with matching debug information"

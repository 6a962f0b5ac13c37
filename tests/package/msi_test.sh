#!/usr/bin/env bash
# The Windows installer as an administrator uses it, silently, in a Wine
# prefix made fresh for this run:
#   1. `msiexec /i sondex-VERSION-win64.msi /qn` puts into
#      Program Files\sondex exactly the zip's files, byte for byte, and
#      registers one uninstall entry, of that version;
#   2. sondex.exe, run from there, goes through the whole script against
#      the installed controller-sim.exe on 127.0.0.1;
#   3. the installer of the next version (built here from the same build
#      by packaging/msi/build_msi.sh, nothing recompiled) replaces it: one
#      entry, of the new version and under a new product code, and the
#      files it was built from, once;
#   4. the older installer is then refused and changes nothing;
#   5. `msiexec /x {ProductCode} /qn` removes every file and the entry.
# It prints msiexec's exit code and its log's outcome lines for each.
# Wine hands on the low byte of a Windows exit code: 1603 (the install
# failed) reads as 67.
# Usage: msi_test.sh <build directory of the mingw preset> <packages directory>
#        (tools/test.sh runs it after tools/package.sh mingw and the zip's test)
set -euo pipefail
build=$(cd "$1" && pwd)
packages=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "${here}/../.." && pwd)
source "${here}/../support/wine_script_run.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build}/CMakeCache.txt")
newer="${version%.*}.$((${version##*.} + 1))"
msi="${packages}/sondex-${version}-win64.msi"
zip="${packages}/sondex-${version}-win64.zip"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

if [ "${SONDEX_IN_LOOPBACK_NETNS:-0}" = 1 ]; then
  ip link set lo up
fi

# Everything under the build directory, made afresh: the newer installer,
# the unpacked zip, the logs and the Wine prefix.
work="${build}/msi-test"
rm -rf "${work}"
mkdir -p "${work}/zip" "${work}/wineprefix"
export WINEPREFIX="${work}/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
installed="${WINEPREFIX}/drive_c/Program Files/sondex"
server=""
cleanup() {
  [ -z "${server}" ] || kill -9 "${server}" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*.out "${work}"/*.err "${work}"/*.txt; do
    [ -f "${f}" ] && { echo "--- ${f##*/}"; cat "${f}"; }
  done >&2
  for f in "${work}"/*.log; do
    [ -f "${f}" ] && { echo "--- ${f##*/} (its end)"; tr -d '\r' <"${f}" | tail -n 40; }
  done >&2
  exit 1
}
for file in "${msi}" "${zip}"; do
  [ -f "${file}" ] || fail "${file} is missing: run tools/package.sh mingw"
done

started=$(date +%s)
bash "${source_dir}/packaging/msi/build_msi.sh" "${build}" "${work}/newer" "${newer}" >/dev/null ||
  fail "build_msi.sh could not build version ${newer}"
newer_msi="${work}/newer/sondex-${newer}-win64.msi"
# What it was made from (build_msi.sh stages the runtime component afresh,
# from the tree as it is now).
cp -r "${build}/msi/stage" "${work}/newer-files"
echo "built sondex-${newer}-win64.msi from ${build##*/} in $(($(date +%s) - started)) s"
unzip -q "${zip}" -d "${work}/zip"
shipped="${work}/zip/sondex-${version}-win64"

wineserver -p
wineboot -i >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 || true

# run_msiexec <name> <argument>...: msiexec with the arguments, silent, its
# verbose log in <name>.log; prints the exit code (also in `status`) and
# the log's outcome lines.
run_msiexec() {
  local name=$1
  shift
  set +e
  wine msiexec "$@" /qn /l*v "$(winepath -w "${work}/${name}.log")" >"${work}/${name}.out" 2>&1
  status=$?
  set -e
  echo "${name}: msiexec $* /qn: exit code ${status}"
  [ -f "${work}/${name}.log" ] || fail "msiexec wrote no log for ${name}"
  tr -d '\r' <"${work}/${name}.log" |
    { grep -E '^(Found application: |Property\(S\): WIX_(UP|DOWN)GRADE_DETECTED = |Action ended [0-9:]+: (INSTALL|LaunchConditions|RemoveExistingProducts)\. Return value )' || true; } |
    awk '!seen[$0]++ { print "  " $0 }'
}
# The uninstall entries named sondex, one line each: product code, version.
entries() {
  { wine reg query "${uninstall_key}" /s 2>/dev/null || true; } | tr -d '\r' | awk -F '    ' '
    function flush() { if (name == "sondex") print code, shown }
    /^HKEY_/ { flush(); code = $0; sub(/.*\\/, "", code); name = ""; shown = ""; next }
    $2 == "DisplayName" { name = $4 }
    $2 == "DisplayVersion" { shown = $4 }
    END { flush() }'
}
# installed_as <version> <files>: those files alone, byte for byte, in
# Program Files\sondex, and one uninstall entry, of that version.
installed_as() {
  diff -r "$2" "${installed}" >"${work}/diff.txt" 2>&1 ||
    fail "Program Files\\sondex differs from $2 (diff.txt)"
  entries >"${work}/entries.txt"
  [ "$(wc -l <"${work}/entries.txt")" -eq 1 ] || fail "not one uninstall entry of sondex (entries.txt)"
  [ "$(cut -d' ' -f2 "${work}/entries.txt")" = "$1" ] || fail "the uninstall entry is not of version $1 (entries.txt)"
  rm "${work}/diff.txt"
}

# 1. Install.
run_msiexec install /i "$(winepath -w "${msi}")"
[ "${status}" -eq 0 ] || fail "msiexec /i exited ${status}"
installed_as "${version}" "${shipped}"
first=$(cut -d' ' -f1 "${work}/entries.txt")
echo "installed: $(cat "${work}/entries.txt"), the zip's $(find "${installed}" -type f | wc -l) files"

# 2. The whole script from the install folder.
run_script_under_wine "${installed}" "${work}" "${version}"
echo "the installed sondex.exe ran the whole script against the installed controller-sim.exe"

# 3. The next version over it.
run_msiexec upgrade /i "$(winepath -w "${newer_msi}")"
[ "${status}" -eq 0 ] || fail "msiexec /i of ${newer} exited ${status}"
installed_as "${newer}" "${work}/newer-files"
upgraded=$(cut -d' ' -f1 "${work}/entries.txt")
[ "${upgraded}" != "${first}" ] || fail "version ${newer} kept the product code ${first}"
echo "upgraded: $(cat "${work}/entries.txt"), ${first} removed"

# 4. The older version is refused (1603) and leaves the newer one as it was.
run_msiexec downgrade /i "$(winepath -w "${msi}")"
[ "${status}" -eq $((1603 % 256)) ] || fail "installing ${version} over ${newer} exited ${status}, not 1603's $((1603 % 256))"
installed_as "${newer}" "${work}/newer-files"
[ "$(cut -d' ' -f1 "${work}/entries.txt")" = "${upgraded}" ] || fail "the refused downgrade changed the product"
echo "downgrade refused: ${newer} still installed"

# 5. Remove by product code.
run_msiexec remove /x "${upgraded}"
[ "${status}" -eq 0 ] || fail "msiexec /x exited ${status}"
entries >"${work}/entries.txt"
[ ! -s "${work}/entries.txt" ] || fail "an uninstall entry remains (entries.txt)"
if [ -d "${installed}" ]; then
  find "${installed}" ! -type d >"${work}/left.txt"
  [ ! -s "${work}/left.txt" ] || fail "files remain in Program Files\\sondex (left.txt)"
fi
echo "removed: no uninstall entry, $([ -d "${installed}" ] && echo "Program Files\\sondex empty" || echo "no Program Files\\sondex")"
echo "Windows installer ${version}: installed, ran the whole script, upgraded to ${newer}, refused ${version} over it, removed"

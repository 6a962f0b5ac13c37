#!/usr/bin/env bash
# The Windows zip as a user gets it, from the packages directory: unpacked
# into an empty directory, it holds the three programs, the README, docs/,
# the licence and the notices, and nothing else; under Wine, in a Wine prefix
# made fresh for this run, each program's version resource reads back with
# the project's version and the LICENSE's copyright line, controller-sim.exe
# --version says the version, and sondex.exe, run from that directory, goes
# through the whole script against the zip's controller-sim.exe on 127.0.0.1
# with the zip's calvion.dll (its log names the version); each program
# imports system DLLs alone, is stripped, and matches its file of the -debug
# zip.
# Usage: windows_zip_test.sh <build directory of the mingw preset> <packages directory>
#        (tools/test.sh runs it after tools/package.sh mingw)
set -euo pipefail
build=$(cd "$1" && pwd)
packages=$2
here=$(cd "$(dirname "$0")" && pwd)
source "${here}/../support/startup_line.sh"
source_dir=$(cd "${here}/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build}/CMakeCache.txt")
copyright=$(grep -m1 '^Copyright ' "${source_dir}/LICENSE")
zip="${packages}/sondex-${version}-win64.zip"
debug_zip="${packages}/sondex-${version}-win64-debug.zip"
top="sondex-${version}-win64"
reader="${build}/tests/package/version_resource_reader.exe"

if [ "${SONDEX_IN_LOOPBACK_NETNS:-0}" = 1 ]; then
  ip link set lo up
fi

# Everything under the build directory, made afresh: the unpacked zips and
# the Wine prefix.
work="${build}/package-test"
rm -rf "${work}"
mkdir -p "${work}/zip" "${work}/debug" "${work}/wineprefix"
export WINEPREFIX="${work}/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
  exit 1
}
for file in "${zip}" "${debug_zip}"; do
  [ -f "${file}" ] || fail "${file} is missing: run tools/package.sh mingw"
done
[ -f "${reader}" ] || fail "${reader} is missing: build the mingw preset"

# 1. What the zip holds.
unzip -q "${zip}" -d "${work}/zip"
unzip -q "${debug_zip}" -d "${work}/debug"
dir="${work}/zip/${top}"
(cd "${work}/zip" && find . ! -type d | sort) >"${work}/files.txt"
expected="./${top}/LICENSE
./${top}/README.md
./${top}/THIRD-PARTY-NOTICES
./${top}/calvion.dll
./${top}/controller-sim.exe
$(cd "${source_dir}" && find docs ! -type d | sort | sed "s|^|./${top}/|")
./${top}/sondex.exe"
[ "$(sort <<<"${expected}")" = "$(cat "${work}/files.txt")" ] || fail "the zip holds other files than expected"

# 2. Outside Wine: system DLLs only, stripped, debug information matching.
for program in sondex.exe calvion.dll controller-sim.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "${dir}/${program}" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
  for dll in ${imports}; do
    case "${dll}" in
      KERNEL32.dll|msvcrt.dll|WS2_32.dll|MSWSOCK.dll) ;;
      *) fail "${program} imports ${dll}, which Windows does not have" ;;
    esac
  done
  echo "${program} imports: ${imports}"
  bash "${here}/check_stripped.sh" x86_64-w64-mingw32- "${dir}/${program}" "${work}/debug/${top}/${program}.debug"
done

# 3. A fresh Wine prefix, its server started here, inside the namespace.
wineserver -p
wineboot -i >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 || true

# 4. The version resources as Windows reads them.
(cd "${dir}" && wine "${reader}" sondex.exe calvion.dll controller-sim.exe) \
  >"${work}/versions.out" 2>"${work}/versions.err" || fail "version_resource_reader.exe failed"
tr -d '\r' <"${work}/versions.out" >"${work}/versions.txt"
value() {  # value FILE NAME: NAME's value in FILE's block of the reader's output
  awk -F= -v file="$1" -v name="$2" '$1 == "file" { in_file = ($2 == file) }
    in_file && $1 == name { sub(/^[^=]*=/, ""); print; exit }' "${work}/versions.txt"
}
for entry in sondex.exe:app calvion.dll:dll controller-sim.exe:app; do
  program=${entry%%:*}
  for check in "fixed.FileVersion=${version}.0" "fixed.ProductVersion=${version}.0" \
               "fixed.FileType=${entry#*:}" "ProductName=sondex" "ProductVersion=${version}" \
               "FileVersion=${version}" "InternalName=${program%.*}" "OriginalFilename=${program}" \
               "LegalCopyright=${copyright}"; do
    [ "$(value "${program}" "${check%%=*}")" = "${check#*=}" ] ||
      fail "${program}: ${check%%=*} is '$(value "${program}" "${check%%=*}")', not '${check#*=}'"
  done
  description=$(value "${program}" FileDescription)
  [ -n "${description}" ] || fail "${program}: no FileDescription"
  echo "${program}: version resource ${version}, \"${description}\""
done

# 5. controller-sim.exe says its version; sondex.exe runs the whole script.
[ "$(cd "${dir}" && wine controller-sim.exe --version | tr -d '\r')" = "controller-sim ${version}" ] ||
  fail "controller-sim.exe --version does not say ${version}"
(cd "${dir}" && exec wine controller-sim.exe --listen 127.0.0.1:0 --speed 600) >"${work}/sim.out" 2>&1 &
server=$!
port=""
for _ in $(seq 300); do
  port=$(listening_port "${work}/sim.out")
  [ -z "${port}" ] || break
  sleep 0.1
done
[ -n "${port}" ] || fail "controller-sim.exe did not listen"
set +e
(cd "${dir}" && QIR_SDK_LOG=debug wine sondex.exe 127.0.0.1 "${port}" 1 2 1 50) \
  >"${work}/run.out" 2>"${work}/run.err"
status=$?
set -e
kill -9 "${server}"; wait "${server}" 2>/dev/null || true; server=""
[ "${status}" -eq 0 ] || fail "sondex.exe exited ${status}"
closing=$(printf '\n--- Stop ---\n[成功] Stop\n\n=== 全流程结束（exit 0）===')
[ "$(tr -d '\r' <"${work}/run.out" | tail -n 5)" = "${closing}" ] || fail "sondex.exe's closing lines differ"
[ "$(tr -d '\r' <"${work}/run.err" | head -n 1)" = "[calvion] calvion.dll ${version}" ] ||
  fail "the library's log does not begin with its version"
! tr -d '\r' <"${work}/run.err" | grep -v '^\[calvion\] ' >/dev/null || fail "sondex.exe reported a failure"
echo "Windows zip ${version}: contents, imports, stripped with matching debug information, version resources, the whole script under Wine"

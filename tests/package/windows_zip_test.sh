#!/usr/bin/env bash
# The Windows zip as a user gets it, from the packages directory: unpacked
# into an empty directory, it holds the three programs, the README, docs/,
# the licence, the notices and sdk/ (header, calvion.def, import libraries,
# the example's source), and nothing else; the example, compiled from sdk/
# alone with MinGW, imports calvion.dll; under Wine, in a Wine prefix
# made fresh for this run, each program's version resource reads back with
# the project's version and the LICENSE's copyright line, controller-sim.exe
# --version says the version, and sondex.exe, run from that directory, goes
# through the whole script against the zip's controller-sim.exe on 127.0.0.1
# with the zip's calvion.dll (its log names the version), and so does the
# example, printing three samples; each program imports system DLLs alone,
# is stripped, and matches its file of the -debug zip.
# Usage: windows_zip_test.sh <build directory of the mingw preset> <packages directory>
#        (tools/test.sh runs it after tools/package.sh mingw)
set -euo pipefail
build=$(cd "$1" && pwd)
packages=$2
here=$(cd "$(dirname "$0")" && pwd)
source "${here}/../support/wine_script_run.sh"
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
./${top}/sdk/README.md
./${top}/sdk/calvion.def
./${top}/sdk/calvion.lib
./${top}/sdk/calvion_api.h
./${top}/sdk/libcalvion.dll.a
./${top}/sdk/telemetry_example.c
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

# The example as a C programmer builds it: the zip's sdk/ alone (its header
# and MinGW import library), its own directory with the zip's calvion.dll.
example_dir="${work}/example"
mkdir -p "${example_dir}"
x86_64-w64-mingw32-gcc -Wall -Wextra -Werror "${dir}/sdk/telemetry_example.c" \
  -o "${example_dir}/telemetry_example.exe" -L "${dir}/sdk" -lcalvion 2>"${work}/example-build.err" ||
  fail "the example does not compile from sdk/"
cp "${dir}/calvion.dll" "${example_dir}/"
imports=$(x86_64-w64-mingw32-objdump -p "${example_dir}/telemetry_example.exe" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
[[ " ${imports}" == *" calvion.dll "* ]] || fail "the example does not import calvion.dll: ${imports}"
for dll in ${imports}; do
  case "${dll}" in
    calvion.dll|KERNEL32.dll|msvcrt.dll) ;;
    *) fail "the example imports ${dll}, which neither Windows nor the zip has" ;;
  esac
done
echo "the example, built from sdk/, imports: ${imports}"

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
start_sim_under_wine "${dir}" "${work}"
run_sondex_under_wine "${dir}" "${work}"
set +e
(cd "${example_dir}" && wine telemetry_example.exe 127.0.0.1 "${port}" 1) \
  >"${work}/example.out" 2>"${work}/example.err"
example_status=$?
set -e
stop_sim_under_wine
check_sondex_run "${work}" "${version}"
[ "${example_status}" -eq 0 ] || fail "the example exited ${example_status}"
[ "$(tr -d '\r' <"${work}/example.out" | cut -d: -f1)" = "$(printf 'sample %d\n' 1 2 3)" ] ||
  fail "the example did not print three samples"
echo "Windows zip ${version}: contents, imports, stripped with matching debug information, version resources, the whole script and the example built from sdk/ under Wine"

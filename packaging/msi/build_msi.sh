#!/usr/bin/env bash
# Builds the Windows installer sondex-VERSION-win64.msi with wixl from a
# mingw build: installs its runtime component (the stripped programs and
# the documents, the same files the zip holds) into <build>/msi/stage,
# lists them (file_list.py) and hands that list and sondex.wxs to wixl.
# The programs are not rebuilt: build them first (tools/package.sh does).
# Usage: packaging/msi/build_msi.sh <mingw build directory> <output directory> [version]
#        version: the project's, from CMakeCache.txt, unless given (the
#        package test makes a higher one to install over the first)
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: build_msi.sh <mingw build directory> <output directory> [version]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
cache="${build}/CMakeCache.txt"
[ -f "${cache}" ] || { echo "build_msi.sh: ${cache} is missing: configure the mingw preset" >&2; exit 1; }
version=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${cache}")}
# Windows Installer compares product versions as three numbers: major and
# minor below 256, build below 65536.
if ! [[ "${version}" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
   [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
  echo "build_msi.sh: '${version}' is no product version (MAJOR.MINOR.BUILD, at most 255.255.65535)" >&2
  exit 2
fi
# The maker is the packages' maintainer without the address.
manufacturer=$(sed -n 's/^SONDEX_PACKAGE_CONTACT:[A-Z]*=\(.*[^ ]\) *<.*$/\1/p' "${cache}")
[ -n "${manufacturer}" ] || { echo "build_msi.sh: no SONDEX_PACKAGE_CONTACT in ${cache}" >&2; exit 1; }

work="${build}/msi"
rm -rf "${work}"
mkdir -p "${work}"
cmake --install "${build}" --component runtime --prefix "${work}/stage" >"${work}/install.log" 2>&1 ||
  { cat "${work}/install.log" >&2; echo "build_msi.sh: installing the runtime component failed" >&2; exit 1; }
python3 "${here}/file_list.py" "${work}/stage" >"${work}/files.wxs"

msi="${out}/sondex-${version}-win64.msi"
rm -f "${msi}"
# wixl finds each File's Source from its working directory. It only warns
# about an attribute it does not know and still writes the package: any
# word on stderr is taken as a failure.
if ! (cd "${work}/stage" && wixl --arch x64 -D Version="${version}" -D Manufacturer="${manufacturer}" \
        -o "${msi}" "${here}/sondex.wxs" "${work}/files.wxs") 2>"${work}/wixl.err" ||
   [ -s "${work}/wixl.err" ]; then
  cat "${work}/wixl.err" >&2
  rm -f "${msi}"
  echo "build_msi.sh: wixl failed" >&2
  exit 1
fi
echo "${msi}"

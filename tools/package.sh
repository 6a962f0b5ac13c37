#!/usr/bin/env bash
# Builds the release packages with CPack into build/packages/:
#   from build/default: sondex-VERSION-linux-ARCH.tar.gz, its -debug.tar.gz
#                       and sondex_VERSION_ARCH.deb;
#   from build/mingw:   sondex-VERSION-win64.zip and its -debug.zip, and
#                       the installer sondex-VERSION-win64.msi (wixl,
#                       packaging/msi/build_msi.sh).
# Installs what is missing, configures a preset whose build directory does
# not exist yet, and builds only what ships (nothing when it is up to date);
# it never rebuilds the rest of the preset.
# Usage: tools/package.sh [default|mingw]...    (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default mingw)
deps=native
for preset in "${presets[@]}"; do
  case "${preset}" in
    default) ;;
    mingw) deps=windows ;;
    *) echo "tools/package.sh: no packages are made from preset '${preset}' (default, mingw)" >&2
       exit 2 ;;
  esac
done
bash tools/install_deps.sh "${deps}"

jobs=$(nproc 2>/dev/null || echo 2)
out=build/packages
mkdir -p "${out}"
for preset in "${presets[@]}"; do
  echo "=== packages from ${preset} ==="
  [ -f "build/${preset}/CMakeCache.txt" ] || cmake --preset "${preset}"
  # The first build also regenerates the build system after a change to the
  # CMake files, so that the second one knows its target.
  cmake --build --preset "${preset}" -j"${jobs}" --target sondex calvion controller-sim
  cmake --build --preset "${preset}" -j"${jobs}" --target sondex_package_files
  staging="${PWD}/build/${preset}/packages"
  rm -rf "${staging}"
  (cd "build/${preset}" && cpack -B "${staging}")
  if [ "${preset}" = mingw ]; then
    rm -f "${out}"/sondex-*-win64.zip "${out}"/sondex-*-win64-debug.zip
  else
    rm -f "${out}"/sondex-*-linux-*.tar.gz "${out}"/sondex_*.deb
  fi
  shopt -s nullglob
  made=("${staging}"/*.zip "${staging}"/*.tar.gz "${staging}"/*.deb)
  shopt -u nullglob
  [ ${#made[@]} -gt 0 ] || { echo "tools/package.sh: cpack made no package in ${staging}" >&2; exit 1; }
  mv "${made[@]}" "${out}"/
  if [ "${preset}" = mingw ]; then
    # The Windows installer, from the same stripped files as the zip.
    rm -f "${out}"/sondex-*-win64.msi
    bash packaging/msi/build_msi.sh "build/${preset}" "${out}" >/dev/null
  fi
done
ls -l "${out}"

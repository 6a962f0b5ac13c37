#!/usr/bin/env bash
# calvion_api.h as an MSVC user meets it, without MSVC: clang-14 for the
# x86_64-pc-windows-msvc target.  There are no MSVC headers here, and for
# this target clang searches no system directory: stddef.h and stdint.h
# come from clang's own resource directory, whose stdint.h defines the
# types itself when there is no system stdint.h to pass on to, so a hosted
# compile works and needs no -ffreestanding.
#   compile <header dir> <caller.c> <entry point>...
#       msvc_caller.c with nothing but the header's directory on the include
#       path, as C11, as C99 and as C++14 (MSVC's default), with -Wall
#       -Wextra -pedantic -Werror; each entry point is called through its
#       import-table slot (__imp_Name), which a header that marked the
#       entry points dllexport or plain extern would not give.
#   link <sdk dir> <caller.c> <calvion.dll> <work dir>
#       msvc_caller.c compiled for the MSVC target and linked by lld-link
#       against the SDK's calvion.lib; the program imports calvion.dll's
#       entry points by name and, run under Wine beside calvion.dll, makes
#       and releases a client.
# Exit code 77 (skipped) when clang-14 or lld-link-14 (lld-14) is missing.
set -euo pipefail
mode=$1
shift
target=(--target=x86_64-pc-windows-msvc)
command -v clang-14 >/dev/null || { echo "clang-14 is missing: skipped"; exit 77; }

case "${mode}" in
  compile)
    header_dir=$1 caller=$2
    shift 2
    work=$(mktemp -d)
    trap 'rm -rf "${work}"' EXIT
    for language in "c -std=c11" "c -std=c99" "c++ -std=c++14"; do
      read -r lang standard <<<"${language}"
      clang-14 "${target[@]}" -x "${lang}" "${standard}" -Wall -Wextra -pedantic -Werror \
        -I "${header_dir}" -S -o "${work}/caller.s" "${caller}"
      for name in "$@"; do
        grep -q "__imp_${name}\\b" "${work}/caller.s" ||
          { echo "FAIL: ${lang} ${standard}: ${name} is not called through __imp_${name}" >&2; exit 1; }
      done
      echo "${lang} ${standard}: compiles for the MSVC target; calls $# entry points through the import table"
    done
    ;;
  link)
    sdk=$1 caller=$2 dll=$3 work=$4
    command -v lld-link-14 >/dev/null || { echo "lld-link-14 is missing: skipped"; exit 77; }
    rm -rf "${work}"
    mkdir -p "${work}"
    clang-14 "${target[@]}" -I "${sdk}" -c -o "${work}/caller.obj" "${caller}"
    lld-link-14 /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib \
      /out:"${work}/caller.exe" "${work}/caller.obj" "${sdk}/calvion.lib"
    imports=$(x86_64-w64-mingw32-objdump -p "${work}/caller.exe" |
      awk '/DLL Name:/ { dll = $3 } dll == "calvion.dll" && NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }' | sort)
    expected=$(grep -o '^  [A-Za-z0-9_]*' "${sdk}/calvion.def" | tr -d ' ' | sort)
    [ "${imports}" = "${expected}" ] ||
      { printf 'FAIL: caller.exe imports from calvion.dll:\n%s\nnot the entry points of calvion.def:\n%s\n' \
          "${imports}" "${expected}" >&2; exit 1; }
    cp "${dll}" "${work}/"
    (cd "${work}" && wine caller.exe) || { echo "FAIL: caller.exe exited $? under Wine" >&2; exit 1; }
    echo "lld-link linked a caller against calvion.lib; it imports the $(wc -l <<<"${imports}") entry points and runs under Wine"
    ;;
  *)
    echo "usage: msvc_caller_test.sh compile|link ..." >&2
    exit 2
    ;;
esac

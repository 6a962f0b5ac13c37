#!/usr/bin/env bash
# What a Windows caller links against, held to the one list of entry points:
# the export table of the built calvion.dll names exactly the listed entry
# points (nothing of the C++ runtime linked into it), calvion.def lists
# them, and each import library (libcalvion.dll.a, calvion.lib) imports
# exactly them (its __imp_ symbols) from calvion.dll.
# Usage: exports_test.sh <calvion.dll> <sdk dir> <entry point>...
set -euo pipefail
dll=$1
sdk=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)
fail() { printf 'FAIL: %s\n%s\nthe list of entry points:\n%s\n' "$1" "$2" "${expected}" >&2; exit 1; }

exports=$(x86_64-w64-mingw32-objdump -p "${dll}" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' | sort)
[ "${exports}" = "${expected}" ] || fail "${dll##*/} exports:" "${exports}"

listed=$(sed -n '/^EXPORTS$/,$s/^ \{1,\}\([A-Za-z0-9_]\{1,\}\)$/\1/p' "${sdk}/calvion.def" | sort)
[ "$(head -n 1 "${sdk}/calvion.def")" = "LIBRARY calvion.dll" ] || fail "calvion.def names another library:" "$(head -n 1 "${sdk}/calvion.def")"
[ "${listed}" = "${expected}" ] || fail "calvion.def lists:" "${listed}"

for library in libcalvion.dll.a calvion.lib; do
  imported=$(x86_64-w64-mingw32-nm "${sdk}/${library}" | sed -n 's/^.* I __imp_//p' | sort)
  [ "${imported}" = "${expected}" ] || fail "${library} imports:" "${imported}"
  grep -qa 'calvion\.dll' "${sdk}/${library}" || fail "${library} does not name calvion.dll" ""
done
echo "calvion.dll exports the $# entry points and nothing else; calvion.def, libcalvion.dll.a and calvion.lib agree"

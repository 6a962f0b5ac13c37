#!/usr/bin/env bash
# The debug information of one shipped program: the program carries none,
# its .gnu_debuglink names DEBUG_FILE by its base name with DEBUG_FILE's
# CRC-32 (what a debugger checks before it takes the file), and DEBUG_FILE
# holds .debug_info.  Prints "NAME: SIZE bytes, debug information SIZE bytes".
# Usage: check_stripped.sh TOOL_PREFIX PROGRAM DEBUG_FILE
#        TOOL_PREFIX: "" for Linux files, "x86_64-w64-mingw32-" for Windows ones
set -euo pipefail
prefix=$1
program=$2
debug=$3
fail() { echo "FAIL: ${program##*/}: $*" >&2; exit 1; }

sections() { "${prefix}objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }
! sections "${program}" | grep -q '^\.debug_' || fail "debug sections left in it"
sections "${debug}" | grep -qx '\.debug_info' || fail "${debug##*/} holds no .debug_info"

link=$(mktemp)
copy=$(mktemp)
trap 'rm -f "${link}" "${copy}"' EXIT
"${prefix}objcopy" --dump-section .gnu_debuglink="${link}" "${program}" "${copy}" 2>/dev/null ||
  fail "no .gnu_debuglink"
/usr/bin/python3 - "${link}" "${debug}" <<'PY' || fail "its .gnu_debuglink does not match ${debug##*/}"
import os, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link.split(b"\0", 1)[0].decode()
at = (len(name) + 1 + 3) & ~3  # the CRC follows the name, 4-byte aligned
crc = int.from_bytes(link[at:at + 4], "little")
with open(sys.argv[2], "rb") as debug:
    actual = zlib.crc32(debug.read())
wanted = os.path.basename(sys.argv[2])
if name != wanted or crc != actual:
    sys.exit(f"links {name} with CRC {crc:08x}; the file is {wanted} with CRC {actual:08x}")
PY
echo "${program##*/}: $(stat -c %s "${program}") bytes, debug information $(stat -c %s "${debug}") bytes"

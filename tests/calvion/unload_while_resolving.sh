#!/usr/bin/env bash
# The library unloaded while the system's resolver still works on a name its
# Connect gave up on: Connect ends at its time-out with "cannot resolve: no
# answer within 400 ms", and the process lives on past the lookup's end.  The
# resolver is made slow by a name server on 127.0.0.1:53 that reads queries
# and never answers, put in /etc/resolv.conf inside a mount namespace of this
# test's own (so it needs root and unshare -m; else the test is skipped).
# Usage: unload_while_resolving.sh native|wine <program> <library>
set -euo pipefail
mode=$1
program=$2
library=$3

if [ "${SONDEX_IN_MOUNT_NS:-0}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "SKIP: a slow resolver needs root and unshare -m for a resolv.conf of the test's own"
    exit 77
  fi
  exec env SONDEX_IN_MOUNT_NS=1 unshare -m -- bash "$0" "$@"
fi

work=$(mktemp -d)
dns=""
clean_up() {
  [ -z "${dns}" ] || kill "${dns}" 2>/dev/null || true
  rm -rf "${work}"
}
trap clean_up EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "${work}"/*; do echo "--- ${f##*/}"; cat "${f}"; done >&2
  exit 1
}

# One attempt of 3 s: the lookup ends 3 s after it started, long after the
# 400 ms Connect gave up, and before the program's 5 s wait is over.
printf 'nameserver 127.0.0.1\noptions timeout:3 attempts:1\n' >"${work}/resolv.conf"
mount --bind "${work}/resolv.conf" /etc/resolv.conf
/usr/bin/python3 -u -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("ready")
while True:
    s.recvfrom(512)
    print("query")
' >"${work}/dns.out" 2>&1 &
dns=$!
for _ in $(seq 100); do grep -q ready "${work}/dns.out" && break; sleep 0.1; done
grep -q ready "${work}/dns.out" || fail "the silent name server did not start"

run=("${program}")
[ "${mode}" = wine ] && run=(wine "${program}")
set +e
QIR_SDK_LOG=debug "${run[@]}" "${library}" slow-lookup.test 400 5000 >"${work}/run.out" 2>"${work}/run.err"
status=$?
set -e
[ "${status}" -eq 0 ] || fail "the program exited ${status} (a crash after the unload?)"
tr -d '\r' <"${work}/run.out" >"${work}/out"
grep -q "^survived$" "${work}/out" || fail "the program did not live past the lookup"
grep -q "query" "${work}/dns.out" || fail "the resolver sent no query: no lookup was in flight"
ms=$(sed -n 's/^Connect -> 0 after \([0-9]*\) ms$/\1/p' "${work}/out")
[ -n "${ms}" ] || fail "Connect did not fail"
grep -q "connect to slow-lookup.test:502: cannot resolve: no answer within 400 ms" "${work}/run.err" ||
  fail "no reason in the log"
# Under Wine a process's first lookup also loads the resolver's modules.
limit=1400
[ "${mode}" = wine ] && limit=2400
[ "${ms}" -ge 390 ] && [ "${ms}" -lt "${limit}" ] || fail "Connect took ${ms} ms, not 400 ms"
echo "Connect gave up after ${ms} ms; the library was unloaded with the lookup in flight"

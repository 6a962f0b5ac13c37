#!/usr/bin/env bash
# Builds sondex and our simulated calvion.dll, then runs the whole script
# against the simulated controller on the loopback address: 5 s of set-point
# hold and 30 s of program sampling, with the controller's clock running 100
# times faster so that the main page runs through all its segments, the three
# calls of the sub page included, to its end.
# Extra arguments replace sondex's; the library's settings pass through:
#   QIR_SDK_LOG=debug tools/demo.sh          the library's debug log on stderr
#   QIR_SDK_SIM_FAIL=StartProgram tools/demo.sh   a failure path (exit code 1)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)" --target sondex calvion >/dev/null

[ $# -gt 0 ] || set -- 127.0.0.1 502 1 30 5 50
export QIR_SDK_SIM_SPEED="${QIR_SDK_SIM_SPEED:-100}"
exec ./build/default/bin/sondex "$@"

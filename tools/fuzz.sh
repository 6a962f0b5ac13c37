#!/usr/bin/env bash
# Builds the four fuzz targets with clang-14 in build/fuzz and runs each for
# the given time: the server's MBAP frame reader + request handler, its RTU
# frame reader, the client's answer reader of either framing, and the front
# panel's HTTP request parsing and handler.
# Usage: tools/fuzz.sh [--build-only | --run-only] [seconds per target]   (default 30)
#   --build-only  builds the targets and runs nothing; --run-only runs targets
#   built before (tools/test.sh builds them while the machine is free, then
#   runs them beside the next build).
# The corpora they grow stay in build/fuzz/corpus/<target> between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_them=1
run_them=1
case "${1:-}" in
  --build-only) run_them=0; shift ;;
  --run-only) build_them=0; shift ;;
esac
seconds=${1:-30}
case "${seconds}" in
  ''|*[!0-9]*) echo "usage: tools/fuzz.sh [--build-only | --run-only] [seconds per target]" >&2; exit 2 ;;
esac

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1 -O1"
if [ "${build_them}" = 1 ]; then
  cmake -S . -B "${build}" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=Debug -DSONDEX_BUILD_TESTS=OFF -DSONDEX_FUZZ=ON \
    -DCMAKE_C_FLAGS="${flags}" -DCMAKE_CXX_FLAGS="${flags}" >/dev/null
  cmake --build "${build}" -j"$(nproc 2>/dev/null || echo 2)" \
    --target modbus_request_fuzzer rtu_request_fuzzer answer_reader_fuzzer panel_request_fuzzer
fi
[ "${run_them}" = 1 ] || exit 0

# fuzz <what> <target binary>
fuzz() {
  local corpus="${build}/corpus/$(basename "$2")"
  mkdir -p "${corpus}"
  echo "fuzzing $1 for ${seconds} s"
  "$2" "${corpus}" -max_total_time="${seconds}" -max_len=2048 -print_final_stats=1 2>&1 | tail -n 20
  return "${PIPESTATUS[0]}"
}
fuzz "the frame reader and request handler" "${build}/simulator/modbus/modbus_request_fuzzer"
fuzz "the RTU frame reader" "${build}/controller_protocol/rtu_request_fuzzer"
fuzz "the answer reader of either framing" "${build}/controller_protocol/answer_reader_fuzzer"
fuzz "the front panel's request parsing and handler" "${build}/simulator/panel/panel_request_fuzzer"

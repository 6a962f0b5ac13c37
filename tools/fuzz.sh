#!/usr/bin/env bash
# Builds the Modbus frame reader + request handler fuzz target with clang-14
# in build/fuzz and runs it.  Usage: tools/fuzz.sh [seconds]   (default 30)
# The corpus it grows stays in build/fuzz/corpus between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
case "${seconds}" in
  ''|*[!0-9]*) echo "usage: tools/fuzz.sh [seconds]" >&2; exit 2 ;;
esac

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S . -B "${build}" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Debug -DSONDEX_BUILD_TESTS=OFF -DSONDEX_FUZZ=ON \
  -DCMAKE_C_FLAGS="${flags}" -DCMAKE_CXX_FLAGS="${flags}" >/dev/null
cmake --build "${build}" -j"$(nproc 2>/dev/null || echo 2)" --target modbus_request_fuzzer

mkdir -p "${build}/corpus"
echo "fuzzing the frame reader and request handler for ${seconds} s"
"${build}/simulator/modbus_request_fuzzer" "${build}/corpus" \
  -max_total_time="${seconds}" -max_len=2048 -print_final_stats=1 2>&1 | tail -n 20
exit "${PIPESTATUS[0]}"

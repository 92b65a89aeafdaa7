#!/usr/bin/env bash
# Builds the single-band fuzz targets with clang's libFuzzer (plus ASan/UBSan) into
# build/fuzz and runs each for a short time through CTest.
# Usage: tests/singleband/run-fuzz.sh [runs-per-target]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20000}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTV_SANITIZE=ON -DTV_BUILD_BENCH=OFF -DTV_FUZZ=ON -DTV_FUZZ_RUNS="$runs" \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$root/build/fuzz" -j "${JOBS:-$(nproc)}" --target fuzz_jox_state fuzz_preset_file
ctest --test-dir "$root/build/fuzz" -L fuzz --output-on-failure

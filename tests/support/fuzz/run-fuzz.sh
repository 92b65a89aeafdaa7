#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (plus ASan/UBSan) into build/fuzz and runs
# each for a short time through CTest.
# Usage: tests/support/fuzz/run-fuzz.sh [runs-per-target]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
runs=${1:-20000}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTV_SANITIZE=ON -DTV_BUILD_BENCH=OFF -DTV_FUZZ=ON -DTV_FUZZ_RUNS="$runs" \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
# Each fuzz test runs the target of the same name.
mapfile -t targets < <(ctest --test-dir "$root/build/fuzz" -N -L fuzz | sed -n 's/.*Test *#[0-9]*: *\(fuzz_[A-Za-z0-9_]*\).*/\1/p')
cmake --build "$root/build/fuzz" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
ctest --test-dir "$root/build/fuzz" -L fuzz --output-on-failure

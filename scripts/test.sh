#!/usr/bin/env bash
# Sets up a fresh machine, then builds and runs every test suite in the
# release and the AddressSanitizer/UBSan configurations, then the
# ThreadSanitizer build of the suites where threads share an instance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
bash "$root/scripts/setup.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for config in release asan; do
  echo "== build $config"
  bash "$root/scripts/build.sh" "$config"
  echo "== test $config"
  ctest --test-dir "$root/build/$config" --output-on-failure -j "$jobs" --timeout 600 --no-tests=error
done

echo "== build and test tsan (threads sharing a plug-in instance)"
bash "$root/scripts/test-tsan.sh"

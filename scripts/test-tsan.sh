#!/usr/bin/env bash
# Builds the ThreadSanitizer configuration and runs the suites labelled
# "tsan-relevant" (threads sharing a plug-in instance).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
bash "$root/scripts/build.sh" tsan
ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" --timeout 900 --no-tests=error -L tsan-relevant

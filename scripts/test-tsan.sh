#!/usr/bin/env bash
# Builds the ThreadSanitizer configuration and runs the suites labelled
# "tsan-relevant" (threads sharing a plug-in instance). Only those suites and
# the bundles they load are built, to keep the run short.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build="$root/build/tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_TSAN=ON -DTV_BUILD_BENCH=OFF
wanted=(host_concurrency_test tv_host_probe sharing_tests sharing_plugin_tests sharing_host_tests multiband_editor_tests Jox JoxQel ZavJox ZavJoxQel)
available=$(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*\):.*/\1/p')
targets=()
for t in "${wanted[@]}"; do
  if grep -qx "$t" <<<"$available"; then targets+=("$t"); fi
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 --no-tests=error -L tsan-relevant

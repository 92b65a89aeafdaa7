#!/usr/bin/env bash
# Configures and builds one configuration: release (default), asan or tsan.
# Usage: scripts/build.sh [release|asan|tsan]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=${1:-release}
jobs=${JOBS:-$(nproc)}
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_SANITIZE=ON -DTV_BUILD_BENCH=OFF) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_TSAN=ON -DTV_BUILD_BENCH=OFF) ;;
  *) echo "build: unknown configuration '$config'" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$config" -G Ninja "${flags[@]}"
cmake --build "$root/build/$config" -j "$jobs"

#!/usr/bin/env bash
# The main job: the engine benchmark on the release build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/bench"
shopt -s nullglob
ran=0
for b in "$bin"/*/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.05
  ran=1
done
[ $ran = 1 ] || { echo "main job: no benchmark built" >&2; exit 1; }

#!/usr/bin/env bash
# Sets up a fresh machine, builds the release configuration and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
bash "$root/scripts/main-job.sh"

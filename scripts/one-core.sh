#!/usr/bin/env bash
# Runs a command on a single processor: the first one this process may run on (a container may
# allow only some), so that a test that needs idle processors fails here too.
# Usage: scripts/one-core.sh command [argument...]
set -euo pipefail
allowed=
while read -r key value; do
  if [ "$key" = "Cpus_allowed_list:" ]; then allowed=$value; fi
done < "/proc/$$/status"
first=${allowed%%[,-]*}
if [ -z "$first" ]; then
  echo "one-core: no allowed processor found in /proc/$$/status" >&2
  exit 2
fi
exec taskset -c "$first" "$@"

#!/usr/bin/env bash
# Runs one conformance tool on one bundle in a private setting: a home and XDG folders of its own
# (the tools keep settings there, the plug-ins their user presets), a sharing bus segment of its own
# (so sharing editions never meet other test processes' instances) and, with --display, its own
# Xvfb server for the editor tests. Exits 77 (skipped) when the tool is missing.
# Usage: run_tool.sh [--display] <tool> <tool arguments...>
set -euo pipefail

display=0
if [ "${1:-}" = "--display" ]; then display=1; shift; fi
tool=$1; shift
if [ ! -x "$tool" ]; then
  echo "conformance: $tool is missing; skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tv-conformance.XXXXXX")
segment="tvconf-$$"
xvfb_pid=
tool_pid=
cleanup() {
  if [ -n "$tool_pid" ]; then
    kill "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "/dev/shm/${segment}_$(id -u)" "/dev/shm/${segment}_$(id -u)_mutex" "/dev/shm/${segment}_$(id -u)_init"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export TV_BUS_SEGMENT=$segment

if [ "$display" = 1 ]; then
  # Xvfb picks a free display and writes its number to fd 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    if [ -s "$work/display" ] && [ "$(tail -c 1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ]; then break; fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  number=$(tr -d '\n' <"$work/display")
  if [ -z "$number" ]; then
    echo "conformance: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
else
  unset DISPLAY
fi

# The tool runs in the background so that a stop signal reaches the clean-up at once.
cd "$work"
"$tool" "$@" &
tool_pid=$!
rc=0
wait "$tool_pid" || rc=$?
tool_pid=
exit "$rc"

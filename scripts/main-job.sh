#!/usr/bin/env bash
# The main job on the release build: installs the plug-in bundles and renders a
# generated test signal through each built edition with the offline host,
# then prints a summary. Without any edition bundle it runs the engine
# benchmarks instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
shopt -s nullglob

editions=()
for e in Jox JoxQel ZavJox ZavJoxQel; do
  [ -f "$build/vst3/$e.vst3/Contents/x86_64-linux/$e.so" ] && editions+=("$e")
done

if [ ${#editions[@]} -eq 0 ] || [ ! -x "$build/bin/tvhost" ] || [ ! -x "$build/bin/tvsignal" ]; then
  echo "main job: no edition bundle built yet; running the engine benchmarks"
  ran=0
  for b in "$build"/bench/*/*_bench; do
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.05
    ran=1
  done
  [ $ran = 1 ] || { echo "main job: no benchmark built" >&2; exit 1; }
  exit 0
fi

if cmake --build "$build" --target help 2>/dev/null | grep -q '^install-vst3:'; then
  echo "== install"
  cmake --build "$build" --target install-vst3
else
  echo "== install: the build has no install-vst3 target; the bundles stay in $build/vst3"
fi

out="$build/main-job"
mkdir -p "$out"
"$build/bin/tvsignal" "$out/signal.wav" --seconds 8 --rate 48000

# Settings per edition: a clearly compressing VCA setting for the single-band
# editions; the multiband editions run at their defaults.
settings_for() {
  case "$1" in
    Jox|JoxQel) echo "--set Type=VCA --set Threshold=-24 --set Ratio=4 --set Attack=5 --set Release=100" ;;
    *) echo "" ;;
  esac
}

summary=()
status=0
for e in "${editions[@]}"; do
  bundle="$build/vst3/$e.vst3"
  echo "== $e"
  "$build/bin/tvhost" info "$bundle" | sed -n '2,3p;/^parameters/p'
  # shellcheck disable=SC2046
  if log=$("$build/bin/tvhost" render "$bundle" --in "$out/signal.wav" --out "$out/$e.wav" $(settings_for "$e")); then
    echo "$log"
    inpk=$(echo "$log" | sed -n 's/^input peak *//p')
    outpk=$(echo "$log" | sed -n 's/^output peak *//p')
    gr=$(echo "$log" | sed -n 's/^largest gain reduction *//p' | sed 's/ (.*//')
    summary+=("$(printf '%-10s %-14s %-14s %s' "$e" "$inpk" "$outpk" "$gr")")
  else
    echo "$log"
    summary+=("$(printf '%-10s %s' "$e" "render FAILED")")
    status=1
  fi
done

echo
echo "== summary (signal: $out/signal.wav, outputs: $out/<edition>.wav)"
printf '%-10s %-14s %-14s %s\n' edition "input peak" "output peak" "largest gain reduction"
printf '%s\n' "${summary[@]}"
exit $status

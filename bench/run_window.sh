#!/usr/bin/env bash
# Time from starting stepquill to its window being visible, median of 10 starts, on a
# private X server with a window manager.  Usage: bench/run_window.sh [STARTS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
starts=${1:-10}
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target stepquill >/dev/null
work=$(mktemp -d)
trap 'kill "$wm" "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
: > "$work/display"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")"
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
mkdir -p "$work/app" "$work/home"
times=()
for i in $(seq "$starts"); do
  begin=$(date +%s.%N)
  HOME="$work/home" XDG_CACHE_HOME="$work/home/cache" STEPQUILL_APP_DIR="$work/app" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent build/default/bin/stepquill >/dev/null 2>&1 &
  host=$!
  # xdotool's own --sync polls twice a second; poll faster for a finer reading.
  for _ in $(seq 2000); do xdotool search --onlyvisible --name '^Stepquill$' >/dev/null 2>&1 && break; sleep 0.01; done
  end=$(date +%s.%N)
  times+=("$(echo "$end - $begin" | bc)")
  kill "$host"
  wait "$host" 2>/dev/null || true
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
echo "stepquill start to visible window over $starts starts: median ${median} s (all: ${times[*]})"

#!/usr/bin/env bash
# The Wayland route's costs on a private headless GNOME desktop: the screen-cast portal's
# start with its dialog and with the saved token, a click's grab with the frame in
# memory, and press to record on a 1920x1080 monitor showing a busy picture (the
# example's screenshot, as bench/run_capture.sh shows on X11).
#   Usage: bench/run_portal.sh [STARTS [GRABS [PRESSES]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target portal_bench annotate_bench two_colour_window >/dev/null
work=build/bench-portal
mkdir -p "$work"
build/default/bin/annotate_bench make examples/20261214_101502_add-a-new-contact/shots/0001.png 1920 1080 \
  "$work/background.png"
STEPQUILL_STACK_MONITOR=1920x1080 tests/wayland/with_portal_stack.sh build/default/bin/portal_bench "${1:-5}" \
  "${2:-200}" "${3:-100}" "$root/build/default/bin/two_colour_window" "$root/$work/background.png" 2>/dev/null |
  grep -E '^(portal|grab|press)'

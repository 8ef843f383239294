#!/usr/bin/env bash
# stepquill.exe's window under Wine, on a private X server with openbox:
# - at 96 DPI it stands at the work area's top right, 400 wide, on top, without a task bar
#   button; the recording road: the title typed, Enter, clicks in a Wine program of ours
#   (and one on the host window, which is not recorded), Ctrl+Alt+R, the guide offered;
#   Escape empties the change request; the key field (Tab to "Save key", Enter) stores the
#   key through data protection; a second start ends at once; the close button ends it;
#   a broken config.json is said in a message box;
# - a screenshot of every page state (host_gallery.exe) into <screenshot folder>;
# - at 144 DPI (Wine's LogPixels) the window is 600 wide, placed by the scaled margins.
# Skipped (77) when a tool it needs is missing.
# usage: host_window.sh <wine_run.sh> <windows bin folder> <screenshot folder>
set -euo pipefail
wine_run=$1 bin=$2 shots=$3
. "$(dirname "$0")/wine_desktop.sh"
wine_desktop_need Xvfb openbox xdotool ffmpeg python3 wineserver

wine_desktop_begin
fail() { echo "FAIL: $*"; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "== $f"; tail -20 "$f"; }; done; exit 1; }

wine_desktop_x 1920x1080 || fail "Xvfb did not start"
export DISPLAY=$x_display
wine_desktop_wm
wine_desktop_boot "$wine_run"

mkdir -p "$work/app" "$shots"
echo '{"ffmpeg": "no-such-ffmpeg", "browser": "/nonexistent/chromium", "ollama_url": "http://127.0.0.1:1"}' >"$work/app/config.json"

probe() { "$wine_run" "$prefix" "$bin/host_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
# The probe's view once two reads agree (the window manager may map a window before it moves).
settled() {
  local last="" now
  for _ in $(seq 100); do
    now=$(probe window || true)
    if [ -n "$now" ] && [ "$now" != none ] && [ "$now" = "$last" ]; then echo "$now"; return 0; fi
    last=$now
    sleep 0.2
  done
  fail "the host window did not settle"
}
wait_for_control() {  # wait_for_control <words> <what>: up to 120 s
  for _ in $(seq 600); do probe window | grep -q "^control .* $1\$" && return 0; sleep 0.2; done
  fail "$2"
}
# Clicks the middle of the shown control with these words (the first one for "<field>").
click_control() {
  local line
  line=$(probe window | grep -m1 "^control [-0-9]* [-0-9]* [0-9]* [0-9]* $1\$") || fail "no control \"$1\""
  read -r _ x y w h _ <<<"$line"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.3
}
shoot() {  # shoot <name> <x> <y> <width> <height>
  ffmpeg -loglevel error -y -f x11grab -video_size "$4x$5" -i "$DISPLAY+$2,$3" -frames:v 1 "$shots/$1.png"
}
start_host() {
  STEPQUILL_RESOURCE_DIR="Z:$work/app" STEPQUILL_APP_DIR="Z:$work/app" \
    "$wine_run" "$prefix" "$bin/stepquill.exe" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  wine_desktop_keep $host_pid
}
close_host() {
  click_control "✕"
  for _ in $(seq 300); do kill -0 "$host_pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the close button did not end stepquill.exe"
}
# window <x> <y> <width> <height> from the probe's view.
frame() { grep '^window ' <<<"$1" | cut -d' ' -f2-; }

# ---- 96 DPI: the place, the road, the key
start_host
view=$(settled)
read -r x y w h <<<"$(frame "$view")"
# 400 wide, 14 from the right edge of the 1920-wide work area, 54 from its top.
[ "$x $y $w" = "1506 54 400" ] || fail "at 96 DPI the window is at $x,$y, $w wide, not 1506,54, 400 wide"
[ "$h" -gt 200 ] && [ "$h" -lt 500 ] || fail "at 96 DPI the window is $h tall"
grep -q "^style topmost=1 tool=1 popup=1 " <<<"$view" \
  || fail "the window is not on top, frameless and without a task bar button: $(grep ^style <<<"$view")"
# Wine 8 keeps no display affinity (it reads back 0); Windows reads back WDA_EXCLUDEFROMCAPTURE (17).
grep -q " affinity=17$" <<<"$view" || echo "note: Wine keeps no display affinity; the exclusion from capture is untested here"
for words in "Start recording" "API key" "<field>"; do
  grep -q " $words\$" <<<"$view" || fail "the ready page has no \"$words\""
done
height_96=$h
shoot ready-96 "$x" "$y" "$w" "$h"

click_control "<field>"
xdotool type --delay 40 "Wine road"
xdotool key Return
wait_for_control "Stop & build" "Enter in the title field did not start a recording"
"$wine_run" "$prefix" "$bin/capture_target.exe" 100 200 >"$work/target.out" 2>"$work/target.err" &
wine_desktop_keep $!
for _ in $(seq 600); do grep -q '^side' "$work/target.out" 2>/dev/null && break; sleep 0.1; done
xdotool search --sync --onlyvisible --name "Capture target" >/dev/null
sleep 0.5
read -r main_x main_y < <(grep '^main ' "$work/target.out" | tail -1 | tr -d '\r' | cut -d' ' -f2-)
xdotool mousemove $((main_x + 120)) $((main_y + 64)) click 1   # 1: Save
sleep 0.5
xdotool mousemove $((x + 200)) $((y + 60)) click 1             # the host window's clock: not recorded
sleep 0.5
xdotool mousemove $((main_x + 200)) $((main_y + 136)) click 1  # 2: the text box
sleep 0.5
view=$(settled)
read -r x y w h <<<"$(frame "$view")"
shoot recording-96 "$x" "$y" "$w" "$h"
xdotool mousemove $((main_x + 600)) $((main_y + 400))
xdotool key ctrl+alt+r
wait_for_control "Open guide" "Ctrl+Alt+R did not end in the guide offered"
view=$(settled)
grep -q " Open folder\$" <<<"$view" || fail "the done page has no \"Open folder\""
read -r x y w h <<<"$(frame "$view")"
shoot done-96 "$x" "$y" "$w" "$h"
events=$(find "$prefix/drive_c" "$work" -name events.jsonl -newer "$work/app/config.json" | head -1)
[ -n "$events" ] || fail "no session was recorded"
python3 - "$events" "$main_x" "$main_y" <<'PY' || fail "the session's clicks are not the two in the target"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
clicks = [(e["x"], e["y"]) for e in events if e["kind"] == "click"]
x, y = int(sys.argv[2]), int(sys.argv[3])
want = [(x + 120, y + 64), (x + 200, y + 136)]
if clicks != want: sys.exit(f"clicks {clicks}, want {want}")
PY

# Escape empties the change request.
click_control "<field>"
xdotool type --delay 20 "merge"
wait_for_control "<field filled>" "typing did not reach the change request"
xdotool key Escape
wait_for_control "<field>" "Escape did not empty the change request"

# The key: typed in its field, then Tab past "Remove key" to "Save key", and Enter.
key="sk-ant-api03-wine$(printf 'x%.0s' $(seq 48))"
click_control "API key"
wait_for_control "Save key" "the API key link did not open the key field"
xdotool type --delay 10 "$key"
xdotool key Tab Tab Return
wait_for_control "Change key" "Enter on \"Save key\" did not store the key"
entry=$(find "$prefix/drive_c/users" -path '*AppData/Roaming/Stepquill/api_key.dat' | head -1)
[ -n "$entry" ] || fail "no protected key entry api_key.dat"
grep -q "sk-ant" "$entry" && fail "the key entry holds the key in the clear"
[ "$(probe key "Z:$entry")" = "key $key" ] || fail "the key entry does not unseal to the key"
# One instance per user: a second start brings the first forward and ends.
STEPQUILL_RESOURCE_DIR="Z:$work/app" STEPQUILL_APP_DIR="Z:$work/app" timeout 60 \
  "$wine_run" "$prefix" "$bin/stepquill.exe" >"$work/second.out" 2>"$work/second.err" || fail "a second stepquill.exe did not end at once"
kill -0 "$host_pid" 2>/dev/null || fail "the second start ended the first"
close_host

# A start-up error is said in a message box (nobody reads a desktop program's output).
mkdir -p "$work/broken"
echo '{ "ffmpeg": ' >"$work/broken/config.json"
STEPQUILL_RESOURCE_DIR="Z:$work/broken" STEPQUILL_APP_DIR="Z:$work/broken" \
  "$wine_run" "$prefix" "$bin/stepquill.exe" >"$work/broken.out" 2>"$work/broken.err" &
broken_pid=$!
wine_desktop_keep $broken_pid
said=""
for _ in $(seq 300); do said=$(probe dialog || true); [ "$said" != none ] && [ -n "$said" ] && break; sleep 0.2; done
[[ "$said" == "dialog Stepquill cannot start: "* ]] || fail "no message box for a broken config.json: $said"
for _ in $(seq 300); do kill -0 "$broken_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$broken_pid" 2>/dev/null && fail "stepquill.exe did not end after its message box"

# ---- every page state, for looking at
xdotool mousemove 0 1079
coproc gallery { "$wine_run" "$prefix" "$bin/host_gallery.exe" 2>"$work/gallery.err"; }
count=0
while read -r word name gx gy gw gh <&"${gallery[0]}"; do
  [ "$word" = shot ] || continue
  shoot "state-$name" "$gx" "$gy" "$gw" "${gh%$'\r'}"
  count=$((count + 1))
  echo >&"${gallery[1]}"
done
[ "$count" -ge 18 ] || fail "the gallery showed $count states"

# ---- 144 DPI
"$wine_run" "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wine_desktop_reboot "$wine_run"
start_host
view=$(settled)
read -r x y w h <<<"$(frame "$view")"
# 600 wide, 21 from the right edge, 81 from the top; the page's height scaled alike.
[ "$x $y $w" = "1299 81 600" ] || fail "at 144 DPI the window is at $x,$y, $w wide, not 1299,81, 600 wide"
python3 -c "import sys; a, b = int(sys.argv[1]), int(sys.argv[2]); sys.exit(0 if abs(b - 1.5 * a) <= 6 else 1)" \
  "$height_96" "$h" || fail "at 144 DPI the window is $h tall, at 96 DPI $height_96"
shoot ready-144 "$x" "$y" "$w" "$h"
close_host
echo "host window: placed at 96 and 144 DPI, recorded, key stored; $count states in $shots"

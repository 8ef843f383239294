#!/usr/bin/env bash
# stepquill-record.exe under Wine records a session in a Wine program of ours, on a private
# X server with two monitors (one left of the primary, at a negative x), openbox and a
# private sound server; then pipeline.exe builds its guide. xdotool clicks and types;
# Ctrl+Alt+P pauses and resumes, Ctrl+Alt+R stops. Checked: the records and their
# coordinates, the screenshots' pixels, the typing, the narration (a tone played between
# two clicks, none of a tone played while paused), the missing ffmpeg's warning, and the
# guide's steps.
# Skipped (77) when a tool it needs is missing.
# usage: record_session.sh <wine_run.sh> <windows bin folder>
set -euo pipefail
wine_run=$1 bin=$2
. "$(dirname "$0")/wine_desktop.sh"
wine_desktop_need Xvfb openbox xdotool xrandr xsetroot pulseaudio pactl pacat python3 wineserver

wine_desktop_begin
fail() { echo "FAIL: $*"; for f in "$work"/*.out "$work"/*.err; do echo "== $f"; cat "$f"; done; exit 1; }
wait_for() {  # wait_for <file> <pattern> <what>: up to 60 s
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "$3"
}

# The X server on a free display: 2560x1024 as two monitors, the primary on the right.
wine_desktop_x 2560x1024 || fail "Xvfb did not start"
export DISPLAY=$x_display
xrandr --setmonitor '*RIGHT' 1280/338x1024/270+1280+0 screen >/dev/null
xrandr --setmonitor LEFT 1280/338x1024/270+0+0 none >/dev/null
xsetroot -solid '#336699'
wine_desktop_wm

# The sound server: the default microphone hears what is played into its null sink.
export XDG_RUNTIME_DIR=$work/pulse PULSE_SERVER=unix:$work/pulse/native
mkdir -p "$XDG_RUNTIME_DIR"
cat >"$work/pulse/mic.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=micsink rate=16000 channels=1 format=s16le
set-default-sink micsink
set-default-source micsink.monitor
PA
pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$work/pulse/mic.pa" >"$work/pulse.log" 2>&1 &
wine_desktop_keep $!
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
# A running stream keeps the idle sink from its long latency.
pacat -p -d micsink --latency-msec=20 --raw --format=s16le --rate=16000 --channels=1 /dev/zero 2>/dev/null &
wine_desktop_keep $!
python3 -c "
import math, struct, sys
sys.stdout.buffer.write(b''.join(struct.pack('<h', int(12000 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(16000)))
" >"$work/tone.raw"
play_tone() { pacat -p -d micsink --latency-msec=20 --raw --format=s16le --rate=16000 --channels=1 "$work/tone.raw"; }

# A fresh prefix in which Wine shows the X monitors as they are (not RandR's one output).
"$wine_run" "$prefix" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null 2>&1
wine_desktop_reboot "$wine_run"

mkdir -p "$work/app" "$work/home"
# No ffmpeg for Windows here: the video is missed and said so, as on Linux.
echo '{"ffmpeg": "no-such-ffmpeg", "browser": "/nonexistent/chromium", "ollama_url": "http://127.0.0.1:1"}' >"$work/app/config.json"
"$wine_run" "$prefix" "$bin/capture_target.exe" -1180 200 >"$work/target.out" 2>"$work/target.err" &
wine_desktop_keep $!
wait_for "$work/target.out" '^side' "the target program did not show its windows"
xdotool search --sync --onlyvisible --name "Capture target" >/dev/null
xdotool search --sync --onlyvisible --name "Capture side" >/dev/null
# Where a window's client area is now, in Windows coordinates: its last move.
where() { grep "^$1 " "$work/target.out" | tail -1 | tr -d '\r' | cut -d' ' -f2-; }
read -r main_x main_y < <(where main)

STEPQUILL_RESOURCE_DIR="Z:$work/app" STEPQUILL_APP_DIR="Z:$work/app" \
  "$wine_run" "$prefix" "$bin/stepquill-record.exe" --title "Wine session" >"$work/record.out" 2>"$work/record.err" &
record_pid=$!
wine_desktop_keep $record_pid
wait_for "$work/record.err" "Recording to" "stepquill-record.exe did not start recording"

# X coordinates are Windows ones moved right by the left monitor's width.
click() { xdotool mousemove $(($1 + 1280)) "$2" click 1; sleep 0.5; }
click $((main_x + 120)) $((main_y + 64))                  # 1: Save
wait_for "$work/target.out" '^pressed' "the click did not reach the button"
play_tone                                                  # narration between clicks 1 and 2
click $((main_x + 200)) $((main_y + 136))                 # 2: the text box
xdotool type --delay 60 "hello wine"
xdotool key Return
sleep 0.5
xdotool key ctrl+alt+p
wait_for "$work/record.err" "Paused" "Ctrl+Alt+P did not pause"
click $((main_x + 120)) $((main_y + 64))                  # not recorded
play_tone                                                  # not recorded
xdotool key ctrl+alt+p
wait_for "$work/record.err" "Recording again" "Ctrl+Alt+P did not resume"
read -r side_x side_y < <(where side)
[ "$side_x" -lt 0 ] || fail "the side window is not on the monitor left of the primary ($side_x)"
click $((side_x + 200)) $((side_y + 150))                 # 3: the side window, negative x
xdotool mousemove $((main_x + 1280 + 600)) $((main_y + 400))
xdotool key ctrl+alt+r
for _ in $(seq 300); do kill -0 "$record_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$record_pid" 2>/dev/null && fail "Ctrl+Alt+R did not stop the recording"
grep -q "Screen recording unavailable" "$work/record.err" || fail "the missing ffmpeg was not reported"
session=$(tr -d '\r' <"$work/record.out" | tail -1)
session=$("$wine_run" "$prefix" winepath -u "$session" 2>/dev/null | tr -d '\r')
[ -f "$session/events.jsonl" ] || fail "no session folder: $session"

python3 - "$session" "$main_x" "$main_y" "$side_x" "$side_y" <<'PY' || fail "the session is not as recorded"
import json, struct, sys, wave, zlib
from pathlib import Path
session, main_x, main_y, side_x, side_y = Path(sys.argv[1]), *map(int, sys.argv[2:])
events = [json.loads(line) for line in (session / "events.jsonl").read_text().splitlines()]
clicks = [e for e in events if e["kind"] == "click"]
problems = []
def expect(what, got, want):
    if got != want: problems.append(f"{what}: got {got!r}, want {want!r}")

expect("clicks", [(c["x"], c["y"]) for c in clicks],
       [(main_x + 120, main_y + 64), (main_x + 200, main_y + 136), (side_x + 200, side_y + 150)])
primary = {"left": 0, "top": 0, "width": 1280, "height": 1024}
left = {"left": -1280, "top": 0, "width": 1280, "height": 1024}
expect("monitors", [c["mon"] for c in clicks], [primary, primary, left])
expect("windows", [c.get("window_title") for c in clicks], ["Capture target", "Capture target", "Capture side"])
typed = [e.get("text", e.get("special")) for e in events if e["kind"] == "type"]
expect("typing", typed, ["hello wine", "Enter"])

def png_pixel(path, x, y):  # 8-bit RGB PNG, any filter
    data = path.read_bytes()
    at, chunks = 8, b""
    width = struct.unpack(">I", data[16:20])[0]
    while at < len(data):
        n = struct.unpack(">I", data[at:at + 4])[0]
        if data[at + 4:at + 8] == b"IDAT": chunks += data[at + 8:at + 8 + n]
        at += 12 + n
    raw, stride, prev, rows = zlib.decompress(chunks), width * 3, bytearray(width * 3), []
    for r in range(y + 1):
        f, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][f]
            line[i] = (line[i] + pred) & 0xFF
        prev = line
    return tuple(prev[x * 3:x * 3 + 3])

if len(clicks) == 3:
    sea, plum, root = (0x2E, 0x8B, 0x57), (0x8E, 0x45, 0x85), (0x33, 0x66, 0x99)
    expect("primary ground", png_pixel(session / clicks[0]["shot"], main_x + 700, main_y + 500), sea)
    shot = session / clicks[2]["shot"]
    expect("side window", png_pixel(shot, side_x + 1280 + 300, side_y + 250), plum)
    expect("bare desktop", png_pixel(shot, 20, 1000), root)

with wave.open(str(session / "audio.wav")) as w:
    rate = w.getframerate()
    samples = struct.unpack(f"<{w.getnframes()}h", w.readframes(w.getnframes()))
loud = [i / rate for i in range(0, len(samples), 160) if max(map(abs, samples[i:i + 160])) > 3000]
stretches = []
for t in loud:
    if stretches and t - stretches[-1][1] < 0.3: stretches[-1][1] = t
    else: stretches.append([t, t])
if len(clicks) == 3:
    expect("loud stretches", len(stretches), 1)
    if stretches and not (clicks[0]["t"] <= stretches[0][0] <= clicks[1]["t"]):
        problems.append(f"the tone starts at {stretches[0][0]:.2f} s, not between {clicks[0]['t']} and {clicks[1]['t']}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY

HOME="$work/home" STEPQUILL_RESOURCE_DIR="Z:$work/app" ANTHROPIC_API_KEY= \
  "$wine_run" "$prefix" "$bin/pipeline.exe" "Z:$session" >"$work/pipeline.out" 2>"$work/pipeline.err" \
  || fail "pipeline.exe failed"
python3 -c "
import json, sys
steps = json.load(open(sys.argv[1]))['steps']
sys.exit(0 if len(steps) == 3 else 'steps: %d' % len(steps))
" "$session/guide.json" || fail "the guide does not have the three steps"
echo "recorded and built: $session"

# Sourced by the Windows tests that run Wine programs on a desktop of their own: a private X
# server on a free display, openbox on it, a fresh Wine prefix in a temporary folder, and at
# exit the end of all of it (the prefix's programs, then what the test started, last first).
#
#   . "$(dirname "$0")/wine_desktop.sh"
#   wine_desktop_need Xvfb openbox wineserver    # exits 77 (skipped) naming a missing tool
#   wine_desktop_begin                           # sets work, prefix, pids; cleans up at exit
#   wine_desktop_x 1920x1080 || fail "..."       # sets x_display (":N"), not DISPLAY
#   export DISPLAY=$x_display
#   wine_desktop_wm                              # openbox on $x_display
#   wine_desktop_boot "$wine_run"                # boots $prefix (made when new)
#   some_program & wine_desktop_keep $!          # stopped at exit

wine_desktop_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 77; }
  done
}

wine_desktop_begin() {
  work=$(mktemp -d)
  prefix=$work/prefix
  pids=()
  trap wine_desktop_end EXIT
}

wine_desktop_keep() { pids+=("$@"); }

wine_desktop_end() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# wine_desktop_x <width>x<height>: Xvfb on a display no one else holds (the server picks it
# and says which); fails when it has said nothing after 10 s.
wine_desktop_x() {
  local said=$work/display
  Xvfb -displayfd 4 -screen 0 "$1x24" -nolisten tcp -noreset 4>"$said" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$said" ] && break; sleep 0.1; done
  [ -s "$said" ] || return 1
  x_display=:$(head -1 "$said")
}

wine_desktop_wm() {
  DISPLAY=$x_display openbox >/dev/null 2>&1 &
  pids+=($!)
}

# wine_desktop_boot <wine_run.sh>: the prefix made (when new) and its server running.
wine_desktop_boot() { "$1" "$prefix" cmd /c exit >/dev/null 2>&1; }

# wine_desktop_reboot <wine_run.sh>: the prefix's programs ended and it booted again, so that
# a setting read at start (the registry's) takes effect.
wine_desktop_reboot() {
  WINEPREFIX=$prefix wineserver -k
  WINEPREFIX=$prefix wineserver -w
  wine_desktop_boot "$1"
}

#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own. A silent install into a folder of the
# user's choice is wholly removed by a silent uninstall. A silent install into Program Files
# puts exactly the staged files there, with the Start menu folder and the uninstall entry; the
# installed pipeline.exe builds the example in the user's sessions folder with the installed
# worker and speech model; the silent uninstall then leaves the user's sessions, guides,
# settings and models untouched, keeps a model someone put into the install folder (and the
# folders holding it), and leaves nothing else of ours. Between the two, the installed
# stepquill.exe, started from Program Files on a private X server with openbox, shows its
# window with the ready page (so it found its installed config.json), keeps its lock in the
# user's data folder, and ends cleanly by its close button.
# Skipped (77) when the installer has not been built or a tool of the X server is missing.
# usage: installer_test.sh <stepquill-setup.exe> <example session>
set -euo pipefail
installer=$1 example=$2
stage=$(dirname "$installer")/installer/stage
[ -f "$installer" ] && [ -d "$stage" ] ||
  { echo "no installer at $installer (cmake --build --preset windows --target installer)"; exit 77; }
probe_exe=$(dirname "$installer")/bin/host_probe.exe
[ ! -f "$stage/bin/stepquill.exe" ] || [ -f "$probe_exe" ] || { echo "no $probe_exe"; exit 77; }
. "$(dirname "$0")/wine_desktop.sh"
wine_desktop_need Xvfb openbox xdotool

wine_desktop_begin
# No menu entries of the build machine's desktop for the Start menu's shortcuts.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "== $f"; cat "$f"; done; exit 1; }
# No display: a silent install needs none, and another test's is not ours. Each Wine program's
# output goes to a file, never to ctest's pipe, which Wine's services would hold open. Waiting
# for the prefix's server to end waits for every program in it: the uninstaller runs on as a
# copy of itself after uninstall.exe returns.
run() {
  local name=$1; shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u APPDATA -u LOCALAPPDATA -u USERPROFILE -u ANTHROPIC_API_KEY \
      -u STEPQUILL_RESOURCE_DIR -u STEPQUILL_APP_DIR -u STEPQUILL_MODELS wine "$@" \
      >"$work/$name.out" 2>&1 </dev/null || fail "$name: exit $?"
  wineserver -w
}
tree() { [ ! -d "$1" ] || (cd "$1" && find . -mindepth 1 | sort); }
uninstall_key='[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Stepquill]'

# A folder of the user's choice. (No space in it: Wine quotes such an argument, and /D= takes
# the rest of the command line as it stands.)
chosen="$WINEPREFIX/drive_c/Tools/Stepquill"
run install_chosen "$installer" /S '/D=C:\Tools\Stepquill'
[ -f "$chosen/bin/pipeline.exe" ] || fail "/D= was not obeyed"
run uninstall_chosen 'C:\Tools\Stepquill\uninstall.exe' /S
[ ! -e "$chosen" ] || fail "left behind in the chosen folder: $(tree "$chosen")"

programs="$WINEPREFIX/drive_c/Program Files/Stepquill"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Stepquill"
run install "$installer" /S
diff <(tree "$stage") <(tree "$programs" | grep -vx './uninstall.exe') || fail "installed files differ from the staged ones"
diff -r "$stage" "$programs" -x uninstall.exe >/dev/null || fail "an installed file differs from its staged copy"
[ -f "$programs/licences/curl.txt" ] && [ -f "$programs/licences/pocketsphinx-en-us.txt" ] || fail "licences missing"
[ "$(tree "$menu")" = $'./Stepquill.lnk\n./Uninstall Stepquill.lnk' ] || fail "Start menu: $(tree "$menu")"
# The Start menu's Stepquill is the host when it was built, else the recorder.
main=stepquill-record.exe
[ ! -f "$stage/bin/stepquill.exe" ] || main=stepquill.exe
strings -a "$menu/Stepquill.lnk" | grep -qxF 'C:\Program Files\Stepquill\bin\'"$main" || fail "the Start menu does not start $main"
grep -qF "$uninstall_key" "$WINEPREFIX/system.reg" || fail "no uninstall entry"
grep -A12 -F "$uninstall_key" "$WINEPREFIX/system.reg" | grep -q '"QuietUninstallString"=".*uninstall.exe\\" /S"' ||
  fail "no silent uninstall command in the entry"

# The user's data, the installed pipeline's own guide among it.
user=$(ls -d "$WINEPREFIX"/drive_c/users/* | grep -v /Public$ | head -1)
name=$(basename "$example")
session="$user/AppData/Local/stepquill/sessions/$name"
mkdir -p "$(dirname "$session")"
cp -r "$example" "$session"
run pipeline 'C:\Program Files\Stepquill\bin\pipeline.exe' "C:\\users\\$(basename "$user")\\AppData\\Local\\stepquill\\sessions\\$name"
grep -q "Transcribing your narration" "$work/pipeline.out" || fail "the installed worker was not used"
[ -s "$session/transcript.json" ] && [ -s "$session/guide.html" ] || fail "the installed pipeline built no guide"

# The installed host, as the Start menu starts it: no folders given, on a display of its own.
if [ -f "$programs/bin/stepquill.exe" ]; then
  wine_desktop_x 1280x800 || fail "Xvfb did not start"
  display=$x_display
  wine_desktop_wm
  on_display() {
    env -u WAYLAND_DISPLAY -u APPDATA -u LOCALAPPDATA -u USERPROFILE -u ANTHROPIC_API_KEY \
        -u STEPQUILL_RESOURCE_DIR -u STEPQUILL_APP_DIR -u STEPQUILL_MODELS DISPLAY="$display" "$@"
  }
  probe() { on_display wine "$probe_exe" "$@" 2>/dev/null </dev/null | tr -d '\r'; }
  on_display wine 'C:\Program Files\Stepquill\bin\stepquill.exe' >"$work/host.out" 2>&1 </dev/null &
  host_pid=$!
  wine_desktop_keep $host_pid
  view=none
  for _ in $(seq 300); do
    view=$(probe window || true)
    grep -q "^control .* Start recording$" <<<"$view" && break
    kill -0 "$host_pid" 2>/dev/null || fail "the installed stepquill.exe ended at start-up"
    said=$(probe dialog || true)  # (which closes the message box)
    [ "$said" = none ] || fail "the installed stepquill.exe said: $said"
    sleep 0.2
  done
  grep -q "^control .* Start recording$" <<<"$view" || fail "the installed stepquill.exe showed no ready page: $view"
  on_display xdotool search --onlyvisible --name '^Stepquill$' >/dev/null || fail "no window titled Stepquill on the display"
  [ -f "$user/AppData/Local/stepquill/stepquill.lock" ] || fail "the installed host keeps its lock elsewhere than the user's data"
  line=$(grep -m1 "^control [-0-9]* [-0-9]* [0-9]* [0-9]* ✕$" <<<"$view") || fail "no close button: $view"
  read -r _ x y w h _ <<<"$line"
  on_display xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  for _ in $(seq 300); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$host_pid" 2>/dev/null && fail "the close button did not end the installed stepquill.exe"
  wait "$host_pid" || fail "the installed stepquill.exe ended with $?"
  wineserver -w
fi

mkdir -p "$user/Stepquill Guides" "$user/AppData/Roaming/Stepquill" "$user/AppData/Local/stepquill/models"
echo "a guide" >"$user/Stepquill Guides/Add a new contact.pdf"
echo "a protected key" >"$user/AppData/Roaming/Stepquill/api_key.dat"
echo "a downloaded model" >"$user/AppData/Local/stepquill/models/ggml-base.en.bin"
echo "a model put beside the installed ones" >"$programs/share/stepquill/models/ggml-tiny.en.bin"
user_data() {  # every file of the user's sessions and models, guides and settings
  (cd "$user" && find AppData/Local/stepquill "Stepquill Guides" AppData/Roaming/Stepquill -type f \
     -exec sha256sum {} + 2>/dev/null | sort -k2) || true
}
user_data >"$work/user_data.before"

run uninstall 'C:\Program Files\Stepquill\uninstall.exe' /S
[ -d "$programs" ] || fail "the uninstall removed a file it had not installed, with the install folder"
left=$(tree "$programs")
[ "$left" = $'./share\n./share/stepquill\n./share/stepquill/models\n./share/stepquill/models/ggml-tiny.en.bin' ] ||
  fail "left in Program Files: $left"
[ ! -e "$menu" ] || fail "the Start menu folder is still there"
! grep -qF "$uninstall_key" "$WINEPREFIX/system.reg" || fail "the uninstall entry is still there"
diff "$work/user_data.before" <(user_data) || fail "the user's data changed"
echo "installer: install, the example's guide, the installed host and uninstall ok"

#!/usr/bin/env bash
# Renders icon.svg to ../icon.png (256x256, transparent corners) with headless Chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
page="$profile/icon.html"
printf '<html><body style="margin:0;background:transparent">%s</body></html>' "$(cat "$here/icon.svg")" > "$page"
flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --hide-scrollbars --default-background-color=00000000 --window-size=256,256
       --user-data-dir="$profile")
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
chromium "${flags[@]}" --screenshot="$here/../icon.png" "file://$page" 2>/dev/null

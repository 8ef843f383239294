#!/usr/bin/env bash
# Renders icon.svg to ../icon.png (256x256, transparent corners) with headless Chromium, and
# ../icon.ico from it.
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
# The Windows icon: the same picture at the sizes Windows asks for.
/usr/bin/python3 - "$here/../icon.png" "$here/../icon.ico" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGBA").save(sys.argv[2], sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (256, 256)])
PY

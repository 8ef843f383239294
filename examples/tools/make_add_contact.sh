#!/usr/bin/env bash
# Remakes the screenshots of the example recording "Add a new contact" with headless
# Chromium, and prints the centres of the click targets that events.jsonl uses.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../20261214_101502_add-a-new-contact/shots"
mkdir -p "$out"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --hide-scrollbars --window-size=1920,1080 --user-data-dir="$profile")
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
n=1
for state in list form filled password ready; do
  shot=$(printf '%s/%04d.png' "$out" "$n")
  chromium "${flags[@]}" --screenshot="$shot" "file://$here/contact_app.html#$state" 2>/dev/null
  printf '%s %s\n' "$(basename "$shot")" \
    "$(chromium "${flags[@]}" --dump-dom "file://$here/contact_app.html#$state" 2>/dev/null | sed -n 's/.*<pre id="rects" hidden="">\(.*\)<\/pre>.*/\1/p')"
  n=$((n + 1))
done

#!/usr/bin/env bash
# Sets up, builds, and builds the guide of the bundled example recording. The example
# is copied first, so the checked-in folder stays as recorded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
session=build/example/20261214_101502_add-a-new-contact
rm -rf "$session"
mkdir -p build/example
cp -r examples/20261214_101502_add-a-new-contact "$session"
./build/default/bin/pipeline "$session"
echo
echo "Guide page: $root/$session/guide.html"
if [ -f "$session/guide.pdf" ]; then echo "Guide PDF:  $root/$session/guide.pdf"; fi

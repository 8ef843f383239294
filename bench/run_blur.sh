#!/usr/bin/env bash
# Secrets blurred in the pictures: a whole 50-step build, PDF included, with blur_secrets
# off, on from a cold session folder (every screenshot read by OCR), and on with the
# readings already kept (as the recording's reader leaves them); then a re-render, which
# marks up the pictures as a revision does, with the readings kept and with the blur off.
# The fifty shots are the example's five, repeated, so a cold build reads each part of
# the screen once and reuses it; the row "every shot unlike the others" builds fifty shots
# whose pixels all differ (invisibly), so no part's reading is reused: the worst case.
#   Usage: bench/run_blur.sh            (CORES=0-3 by default: four cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cores=${CORES:-0-3}
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pipeline shot_noise >/dev/null
work=$root/build/bench-blur
example=examples/20261214_101502_add-a-new-contact
rm -rf "$work" && mkdir -p "$work/home"
big="$work/fifty"
bash bench/make_fifty.sh "$example" "$big"

timed() {  # label, config, pipeline arguments...
  local label=$1 config=$2 start end
  shift 2
  printf '%s' "$config" > "$work/config.json"
  start=$(date +%s.%N)
  STEPQUILL_RESOURCE_DIR="$work" HOME="$work/home" taskset -c "$cores" build/default/bin/pipeline "$@" >/dev/null
  end=$(date +%s.%N)
  printf '| %-50s | %6.2f s | %5.3f s |\n' "$label" "$(echo "$end - $start" | bc)" "$(echo "($end - $start) / 50" | bc -l)"
}
echo "cores $cores; 50 steps of 1920x1080, controls read from the screenshots, PDF printed"
echo
echo "| run                                                | total    | a step  |"
echo "|----------------------------------------------------|----------|---------|"
timed "build, blur_secrets off" '{"blur_secrets": false}' "$big"
timed "build, blur_secrets off, controls' readings kept" '{"blur_secrets": false}' "$big"
rm -rf "$big/ocr"
timed "build, blur on, cold (no reading kept)" '{}' "$big"
echo "readings kept: $(ls "$big/ocr" | wc -l)" >&2
timed "build, blur on, readings kept" '{}' "$big"
timed "re-render, blur on, readings kept" '{}' render "$big"
timed "re-render, blur_secrets off" '{"blur_secrets": false}' render "$big"
unique="$work/fifty_unique"
bash bench/make_fifty.sh "$example" "$unique"
for shot in "$unique"/shots/*.png; do build/default/bin/shot_noise "$shot" "$shot" "$(basename "$shot" .png)"; done
timed "build, blur on, cold, every shot unlike the others" '{}' "$unique"

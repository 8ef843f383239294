#!/usr/bin/env bash
# Our Whisper engine against whisper.cpp (the npm build in tests/tools) on the same
# random-weight model at the small.en shape and the same 30 s of speech: encoding one
# window and decoding one token (128 in a row), on 2 and 4 cores, the median of RUNS runs
# each, the two sides taking turns in the same run; then the worker's real-time factor and
# peak memory for small.en on 2 cores, and the voice-activity filter's on one core. The
# machine's load average is printed with the figures.  Usage: bench/run_whisper.sh [RUNS [TOKENS]]
# The cores are the first two and four of those the script may run on: start it under
# taskset (e.g. `taskset -c 11-14 bench/run_whisper.sh`) to keep it on cores nothing else uses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
export WHISPER_BENCH_TOKENS=${2:-128}
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target whisper_bench vad_bench transcribe_worker >/dev/null
bench=build/default/bin/whisper_bench
work=build/bench-whisper
# The model's weights come from a fixed seed: one made by an earlier run is the same file.
mkdir -p "$work" && find "$work" -mindepth 1 ! -name ggml-small.en.bin -delete
[ -s "$work/ggml-small.en.bin" ] || python3 tests/tools/make_whisper_model.py small.en "$work/ggml-small.en.bin"
bash bench/make_narration.sh "$work/w30.wav" 30 1.5
bash bench/make_narration.sh "$work/w60.wav" 60 1.5

allowed=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
[ ${#allowed[@]} -ge 4 ] || { echo "needs four cores, has ${allowed[*]}" >&2; exit 1; }
cores_for() { local IFS=,; echo "${allowed[*]:0:$1}"; }
field() { sed -n "s/.*\"$1\": \([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores; benchmark cores $(cores_for 4)"
echo "median of $runs runs of $WHISPER_BENCH_TOKENS tokens, each side in its own process; random weights at the small.en shape (f16)"
echo
echo "| cores | ours encode s | whisper.cpp encode s | ratio | ours ms/token | whisper.cpp ms/token | ratio | ours 5 beams ms/step | ours MB | whisper.cpp MB |"
echo "|-------|---------------|----------------------|-------|---------------|----------------------|-------|----------------------|---------|----------------|"
for threads in 2 4; do
  cores=$(cores_for "$threads")
  : > "$work/ours" && : > "$work/theirs"
  for _ in $(seq "$runs"); do
    taskset -c "$cores" "$bench" ours "$work/ggml-small.en.bin" "$work/w30.wav" "$threads" >> "$work/ours"
    taskset -c "$cores" "$bench" theirs "$work/ggml-small.en.bin" "$work/w30.wav" "$threads" 2>/dev/null >> "$work/theirs"
  done
  oe=$(field encode_s < "$work/ours" | median); te=$(field encode_s < "$work/theirs" | median)
  ot=$(field token_ms < "$work/ours" | median); tt=$(field token_ms < "$work/theirs" | median)
  ob=$(field beam_step_ms < "$work/ours" | median)
  om=$(field peak_rss_mb < "$work/ours" | median); tm=$(field peak_rss_mb < "$work/theirs" | median)
  printf '| %5s | %13s | %20s | %5.2f | %13s | %20s | %5.2f | %20s | %7s | %14s |\n' "$threads" "$oe" "$te" \
    "$(echo "$oe / $te" | bc -l)" "$ot" "$tt" "$(echo "$ot / $tt" | bc -l)" "$ob" "$om" "$tm"
done

echo
echo "voice-activity filter alone, 1 core, 60 s of narration: $(taskset -c "$(cores_for 1)" build/default/bin/vad_bench models/silero_vad.onnx "$work/w60.wav")"

# The worker as the pipeline runs it (the voice-activity filter first): 60 s of narration, 2 cores. Random weights never
# stop a window early, so every window decodes its full 224 tokens; and every window fails the checks on its text, so the
# worker as shipped decodes each one six times (beam search, then five temperatures): a worst case twice over. With
# STEPQUILL_WHISPER_FALLBACK=0 each window is decoded once, as a trained model's windows mostly are.
mkdir -p "$work/models" && ln -sf "$root/$work/ggml-small.en.bin" "$work/models/ggml-small.en.bin"
worker() {
  /usr/bin/time -f "%e %M" -o "$work/time" env STEPQUILL_MODELS="$root/$work/models" "$@" taskset -c "$(cores_for 2)" \
    build/default/bin/transcribe_worker "$work/w60.wav" "$work/out.json" small.en 2>/dev/null
  read -r wall_s peak_kb < "$work/time"
  echo "60 s of narration in ${wall_s} s, real-time factor $(echo "scale=3; $wall_s / 60" | bc)," \
       "peak memory $((peak_kb / 1024)) MB"
}
echo
echo "worker, small.en shape, 2 cores, one decode a window: $(worker STEPQUILL_WHISPER_FALLBACK=0)"
echo "worker, small.en shape, 2 cores, as shipped (every window retried five times): $(worker)"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

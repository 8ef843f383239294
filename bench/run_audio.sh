#!/usr/bin/env bash
# The narration's costs: memory of an hour's recording held until the stop, and the
# transcription worker's real-time factor and peak memory on a 60 s narration on one and
# on two cores.  Usage: bench/run_audio.sh [MINUTES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target narration_memory_bench transcribe_worker >/dev/null
build/default/bin/narration_memory_bench "${1:-60}"

work=build/bench-audio
rm -rf "$work"
mkdir -p "$work"
# Six sentences with pauses between them, repeated to a minute.
sentences=("Open the contacts page." "Click new contact to open the form."
           "Type the name, the email address and the phone number." "Set a password for the portal."
           "Then click save." "The new contact now shows in the list.")
parts=()
for i in "${!sentences[@]}"; do
  flite -voice slt -t "${sentences[$i]}" -o "$work/v$i.wav"
  sox "$work/v$i.wav" -r 16000 -c 1 -b 16 "$work/s$i.wav" pad 0 2.5
  parts+=("$work/s$i.wav")
done
sox "${parts[@]}" "$work/round.wav"
sox "$work/round.wav" "$work/round.wav" "$work/round.wav" "$work/round.wav" "$work/long.wav"
sox "$work/long.wav" "$work/narration.wav" trim 0 60
audio_s=$(soxi -D "$work/narration.wav")
for cores in 0 0-1; do
  /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cores" \
    build/default/bin/transcribe_worker "$work/narration.wav" "$work/out.json" pocketsphinx-en-us 2>/dev/null
  read -r wall_s peak_kb < "$work/time"
  n=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))))" "$work/out.json")
  echo "worker on cores $cores: ${audio_s} s of narration in ${wall_s} s," \
       "real-time factor $(echo "scale=3; $wall_s / $audio_s" | bc), peak memory $((peak_kb / 1024)) MB, $n segments"
done

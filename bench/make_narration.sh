#!/usr/bin/env bash
# Writes SECONDS of synthetic narration (sentences with pauses, repeated) to OUT.wav at
# 16 kHz mono.  Usage: bench/make_narration.sh OUT.wav SECONDS [PAUSE_S]
set -euo pipefail
out=$1 seconds=$2 pause=${3:-2.5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sentences=("Open the contacts page." "Click new contact to open the form."
           "Type the name, the email address and the phone number." "Set a password for the portal."
           "Then click save." "The new contact now shows in the list.")
parts=()
for i in "${!sentences[@]}"; do
  flite -voice slt -t "${sentences[$i]}" -o "$work/v$i.wav"
  sox "$work/v$i.wav" -r 16000 -c 1 -b 16 "$work/s$i.wav" pad 0 "$pause"
  parts+=("$work/s$i.wav")
done
sox "${parts[@]}" "$work/round.wav"
round_s=$(soxi -D "$work/round.wav")
copies=$(python3 -c "import math, sys; print(max(1, math.ceil(float(sys.argv[1]) / float(sys.argv[2]))))" "$seconds" "$round_s")
rounds=()
for _ in $(seq "$copies"); do rounds+=("$work/round.wav"); done
if [ "$copies" -gt 1 ]; then sox "${rounds[@]}" "$work/long.wav"; else cp "$work/round.wav" "$work/long.wav"; fi
sox "$work/long.wav" "$out" trim 0 "$seconds"

#!/usr/bin/env bash
# Remakes the narration of the example recording "Add a new contact": a synthetic voice
# (flite) speaking one sentence before each click, on the recording's active time line,
# written as audio.wav (16 kHz mono, 16-bit, as the recorder writes it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../20261214_101502_add-a-new-contact/audio.wav"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# start second, then the sentence; the clicks are at 4.2, 7.9, 21.4, 27.1 and 30.7 s.
lines=(
  "0.5|Open the contacts page."
  "4.6|Click new contact to open the form."
  "9.0|Type the name, the email address and the phone number."
  "22.0|Set a password for the portal."
  "27.6|Then click save."
)
parts=()
n=0
for line in "${lines[@]}"; do
  start=${line%%|*} text=${line#*|}
  flite -voice slt -t "$text" -o "$work/voice$n.wav"
  sox "$work/voice$n.wav" -r 16000 -c 1 -b 16 "$work/part$n.wav" pad "$start"
  parts+=(-v 1 "$work/part$n.wav")  # mixed at full volume, not divided among the parts
  n=$((n + 1))
done
sox -m "${parts[@]}" -b 16 "$work/mixed.wav"
sox "$work/mixed.wav" -r 16000 -c 1 -b 16 "$out" pad 0 10 trim 0 33.9
soxi "$out"

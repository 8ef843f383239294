#!/usr/bin/env bash
# Runs a program and fails when it fails or when anything it printed holds TEXT.
# Usage: output_without.sh TEXT PROGRAM ARGS...
set -uo pipefail
text=$1
shift
output=$("$@" 2>&1)
status=$?
if printf '%s' "$output" | grep -qF -- "$text"; then
  echo "the output shows the secret text"
  exit 1
fi
exit "$status"

#!/usr/bin/env bash
# Runs a program with TMPDIR in a folder of its own, removed with everything in it when the
# program ends: a browser leaves its profile and socket folders there, never in /tmp.
# Usage: with_private_tmp.sh PROGRAM ARGS...
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT
TMPDIR="$tmp" "$@"

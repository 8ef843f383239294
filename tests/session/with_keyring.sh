#!/usr/bin/env bash
# Runs a test program under a private D-Bus session with its own unlocked GNOME keyring,
# all in a temporary folder; the keyring daemon leaves with the bus when the program ends.
# Usage: with_keyring.sh PROGRAM ARGS...
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
# The daemon reads the keyring password on standard input.
dbus-run-session -- bash -c '
  echo -n stepquill-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  STEPQUILL_TEST_KEYRING=1 "$@"' keyring "$@"

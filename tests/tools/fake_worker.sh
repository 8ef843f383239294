#!/bin/sh
# A stand-in transcription worker, run as "fake_worker.sh <wav> <out> <model>" or
# "fake_worker.sh --probe"; FAKE_WORKER and FAKE_PROBE choose what it does.
if [ "$1" = "--probe" ]; then
  [ "$FAKE_PROBE" = "hang" ] && exec sleep 30
  exit "${FAKE_PROBE:-0}"
fi
echo "out: $1 $2 [$3]"
echo "err: to the error stream" >&2
echo "out: again"
case "$FAKE_WORKER" in
  hang) exec sleep 30 ;;
  fail) exit 3 ;;
  write) printf '%s' "$FAKE_OUTPUT" > "$2" ;;
esac
exit 0

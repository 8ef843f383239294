#!/usr/bin/env bash
# The Windows screen grabber under Wine, which has no desktop duplication: on a private X
# server of a known colour, in a fresh prefix, the grabber falls back to BitBlt and its
# pixels are exact. Skipped (77) when a tool it needs is missing.
# usage: screen_fallback.sh <wine_run.sh> <platform_windows_tests.exe>
set -euo pipefail
wine_run=$1 tests=$2
. "$(dirname "$0")/wine_desktop.sh"
wine_desktop_need Xvfb xsetroot wineserver

wine_desktop_begin
wine_desktop_x 320x200 || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=$x_display
xsetroot -solid '#336699'
STEPQUILL_T_SCREEN_RGB=51,102,153 "$wine_run" "$prefix" "$tests" \
  --gtest_filter=WindowsScreenGrabber.FallsBackToBitBltWhereDuplicationIsMissing 2>&1 |
  tee "$work/out"
grep -q '^\[  PASSED  \] 1 test' "$work/out" && ! grep -q SKIPPED "$work/out"

#!/usr/bin/env bash
# The Windows build and its tests: sets up the cross compiler and Wine, builds the static
# libraries from Debian's source packages (cached outside the clone, so later runs take
# seconds), cross-builds Stepquill and its installer, and runs its tests under Wine in a fresh
# private prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bash scripts/windows/setup.sh
jobs=$(nproc)
. scripts/compiler_cache.sh

echo "== Windows libraries"
STEPQUILL_WINDOWS_SYSROOT=$(bash scripts/windows/sysroot.sh | tail -1)
export STEPQUILL_WINDOWS_SYSROOT

echo "== Windows build"
# The libraries' places are remembered by the configuration: made anew, as the sysroot may have changed.
rm -f build/windows/CMakeCache.txt
cmake --preset windows -DSTEPQUILL_SYSROOT="$STEPQUILL_WINDOWS_SYSROOT" >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== Windows installer"
# From the programs just built (build/windows/stepquill-setup.exe); its test installs it under Wine.
# Compressed with zlib: it is made in every run only to be installed once (a shipped one takes lzma).
STEPQUILL_INSTALLER_COMPRESSION=zlib cmake --build --preset windows --target installer

echo "== Windows tests under Wine"
prefix=$root/build/windows/wine
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
rm -rf "$prefix"
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
# Made and booted before ctest starts its first test (see wine_run.sh).
scripts/windows/wine_run.sh "$prefix" cmd /c exit
ctest --preset windows -j "$jobs"

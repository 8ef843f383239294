#!/usr/bin/env bash
# Builds the Windows installer from a Windows build: build.sh <windows build folder>
# Stages what is installed (the folder layout the programs expect: bin\ with the programs and
# the speech model, share\stepquill\ with the resources and models, licences\), writes the
# lists of its files for the script to install and for the uninstaller to remove one by one,
# and runs makensis. Prints the installer's path, <build>\stepquill-setup.exe.
# STEPQUILL_INSTALLER_COMPRESSION=zlib makes it quickly, for tests (about 10 s of one core); an
# installer that ships takes the default, lzma: a quarter smaller, and 50 s of one core to make.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)

# The programs installed; each must have been built.
programs=(pipeline.exe transcribe_worker.exe stepquill-record.exe)
# Installed when built; the first one there is the Start menu's "Stepquill" (else the recorder).
optional_programs=(stepquill.exe)
# Source packages in the sysroot that no installed program contains.
not_shipped=(cpp-httplib)
# Debian packages of the build machine whose parts the programs carry: the compiler's runtime
# and C++ library, mingw-w64's C runtime and threads, zlib, and the US English speech model.
machine_packages=(gcc-mingw-w64-base mingw-w64-x86-64-dev libz-mingw-w64-dev pocketsphinx-en-us)

fail() { echo "installer: $*" >&2; exit 1; }
compression=${STEPQUILL_INSTALLER_COMPRESSION:-lzma}
[[ $compression == lzma || $compression == zlib ]] || fail "STEPQUILL_INSTALLER_COMPRESSION is lzma or zlib, not $compression"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"
version=$(cache_value CMAKE_PROJECT_VERSION)
sysroot=$(cache_value STEPQUILL_SYSROOT)
[ -d "$sysroot/share/licences" ] ||
  fail "the sysroot ($sysroot) keeps no licences; run scripts/windows/sysroot.sh and configure again"

stage=$build/installer/stage
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/share/stepquill/models" "$stage/licences"

main=stepquill-record.exe
for program in "${programs[@]}"; do
  [ -f "$build/bin/$program" ] || fail "$build/bin/$program is not built"
  cp "$build/bin/$program" "$stage/bin/"
done
for program in "${optional_programs[@]}"; do
  if [ -f "$build/bin/$program" ]; then
    cp "$build/bin/$program" "$stage/bin/"
    [ "$main" != stepquill-record.exe ] || main=$program
  fi
done
cp -r "$build/bin/pocketsphinx" "$stage/bin/"

cp "$root/config.json" "$stage/share/stepquill/"
cp -r "$root/ui" "$stage/share/stepquill/"
mkdir -p "$stage/share/stepquill/assets"
cp "$root"/assets/*.png "$root"/assets/*.ico "$stage/share/stepquill/assets/"
# The voice-activity model, when scripts/setup.sh has put it in place.
for model in silero_vad.onnx silero_vad.LICENSE; do
  [ -f "$root/models/$model" ] && cp "$root/models/$model" "$stage/share/stepquill/models/"
done

for licence in "$sysroot"/share/licences/*.copyright; do
  name=$(basename "$licence" .copyright)
  [[ " ${not_shipped[*]} " == *" $name "* ]] || cp "$licence" "$stage/licences/$name.txt"
done
for package in "${machine_packages[@]}"; do
  cp "/usr/share/doc/$package/copyright" "$stage/licences/$package.txt"
done

# The lists: every folder with its files for the install; files, then folders deepest first,
# for the uninstall, which removes a folder only once it is empty.
lists=$build/installer
nsis_path() { sed -e 's|/|\\|g' -e 's|\$|$$|g' <<<"$1"; }
{
  (cd "$stage" && find . -type d | sort) | while read -r dir; do
    rel=${dir#.}; rel=${rel#/}
    echo "SetOutPath \"\$INSTDIR${rel:+\\$(nsis_path "$rel")}\""
    (cd "$stage/$rel" && find . -maxdepth 1 -type f | sort) | while read -r file; do
      echo "File \"$stage/${rel:+$rel/}${file#./}\""
    done
  done
} >"$lists/install.nsh"
{
  (cd "$stage" && find . -type f | sort) | while read -r file; do
    echo "Delete \"\$INSTDIR\\$(nsis_path "${file#./}")\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
    echo "RMDir \"\$INSTDIR\\$(nsis_path "${dir#./}")\""
  done
} >"$lists/uninstall.nsh"

out=$build/stepquill-setup.exe
makensis -V2 -DVERSION="$version" -DLISTS="$lists" -DICON="$stage/share/stepquill/assets/icon.ico" \
         -DMAIN_PROGRAM="$main" -DOUTFILE="$out" -DCOMPRESSION="$compression" "$here/stepquill.nsi" >&2
echo "$out"

#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its tests need: the mingw-w64 compiler
# (its POSIX threads form, for std::thread), Wine to run the programs, and the tools that
# build the libraries from Debian's source packages, and NSIS for the installer. Safe to run again.
set -euo pipefail

packages=(
  # the cross compiler, and zlib, the one library Debian packages for it
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  # building the other libraries from source: apt-get source, autotools, the SIMD assembler
  dpkg-dev autoconf automake libtool bison pkg-config nasm make patch xz-utils
  # running the programs and their tests
  wine wine64
  # googletest's source, built for Windows beside our tests
  googletest
  # the installer (makensis), and the model whose licence it ships
  nsis pocketsphinx-en-us
)

. "$(dirname "$0")/../apt_packages.sh"
install_missing_packages "${packages[@]}"

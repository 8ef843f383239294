#!/usr/bin/env bash
# Installs every Debian package that Stepquill's build and tests need. Safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libpcre2-dev libspng-dev libdeflate-dev libturbojpeg0-dev libfreetype-dev libfontconfig-dev
  libsecret-1-dev libcurl4-openssl-dev
  # label fonts, and the browser that prints guides
  fonts-liberation2 fonts-dejavu-core chromium
  # tests and the fuzz build
  googletest libgtest-dev clang libclang-rt-14-dev
  # loopback servers for the writer tests, and a private Secret Service for the key store
  libcpp-httplib-dev dbus gnome-keyring
  # checking printed guides, and the benchmarks' reference
  poppler-utils python3 python3-pil time bc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"

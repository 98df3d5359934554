#!/bin/sh
# Installs what the build, the programs and the tests need (Debian 12
# packages; run as root on a fresh machine), then configures and builds into
# build/ through the release preset. A test that skips for want of a file or
# tool fails, so every package a test reads is listed here.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake ninja-build pkg-config
  libfreetype-dev zlib1g-dev libdeflate-dev libjpeg-dev libtiff-dev libopenjp2-7-dev
  libjbig2dec0-dev libfontconfig-dev libgtest-dev libwxgtk3.2-dev
  poppler-data fonts-urw-base35 unicode-data
  fonts-ipafont-gothic fonts-ipafont-mincho xvfb xauth xdotool xterm
  poppler-utils imagemagick python3-pil parallel
  fonts-dejavu-core tesseract-ocr tesseract-ocr-eng
  clang-14 libclang-rt-14-dev"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi

cmake --preset release ${CMAKE_ARGS:-}
cmake --build --preset release

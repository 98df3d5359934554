#!/bin/sh
# Builds and runs the Flate benchmark against an already built tree.
# Usage: bench/flate_bench.sh [build-dir] [MiB] [runs]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
exe=$build/flate_bench
g++ -std=c++20 -O2 -ffp-contract=off -I"$root" "$root/bench/flate_bench.cpp" -o "$exe" \
  -Wl,--start-group "$build/engine/libengine.a" "$build/sdk/libsdk.a" "$build/platform/libplatform.a" -Wl,--end-group \
  $(pkg-config --libs zlib freetype2 libopenjp2 fontconfig libjpeg libtiff-4) -ljbig2dec -lpthread
for chunk in 4096 65536; do "$exe" ${2:-128} ${3:-7} $chunk; done

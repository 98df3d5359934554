#!/bin/sh
# Builds and runs the group-blending benchmark against an already built tree.
# Usage: bench/blend_bench.sh [build-dir] [runs]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
exe=$build/blend_bench
g++ -std=c++20 -O2 -ffp-contract=off -I"$root" "$root/bench/blend_bench.cpp" -o "$exe" \
  -Wl,--start-group "$build/engine/libengine.a" "$build/sdk/libsdk.a" "$build/platform/libplatform.a" -Wl,--end-group \
  $(pkg-config --libs zlib freetype2 libopenjp2 fontconfig libjpeg libtiff-4) -ljbig2dec -lpthread
"$exe" ${2:-5}

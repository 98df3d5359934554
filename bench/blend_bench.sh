#!/bin/sh
# Builds and runs the group-blending benchmark in an already configured tree.
# Usage: bench/blend_bench.sh [build-dir] [runs]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target blend_bench
"$build/bench/blend_bench" ${2:-5}

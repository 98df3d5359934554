#!/bin/sh
# Builds and runs the Flate benchmark in an already configured tree.
# Usage: bench/flate_bench.sh [build-dir] [MiB] [runs]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target flate_bench
for chunk in 4096 65536; do "$build/bench/flate_bench" ${2:-128} ${3:-7} $chunk; done

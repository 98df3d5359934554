#!/bin/sh
# Builds and runs the Flate benchmark in an already configured tree.
# Usage: bench/flate_bench.sh [build-dir] [MiB] [runs]
# With FILES set (paths of PDF files or folders), the zlib streams in them are
# timed too, by zlib, libdeflate, ISA-L where installed, and the engine.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target flate_bench
for chunk in 4096 65536; do "$build/bench/flate_bench" ${2:-128} ${3:-7} $chunk; done
if [ -n "${FILES:-}" ]; then "$build/bench/flate_bench" -f ${3:-5} $FILES; fi

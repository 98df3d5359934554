#!/usr/bin/env bash
# Times a page of paths drawn by the draw device side by side with pdftoppm
# (poppler-utils) rendering the same page, at 72 and 150 dpi, each as a
# whole process writing a PPM. Prints the median wall time of each side
# over RUNS runs (after one warm-up) and the ratio.
#
#   bench/paths_bench.sh [BUILD-DIR] [RUNS]
set -euo pipefail

. "$(dirname "$0")/common.sh"
build=${1:-$root/build}
runs=${2:-9}
setup_render_bench
"$exe" make "$work/paths.pdf"

compare_render_times "$work/paths.pdf"

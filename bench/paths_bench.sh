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
command -v pdftoppm >/dev/null || { echo "pdftoppm is missing: apt-get install -y poppler-utils" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe=$work/paths_bench
build_paths_bench "$exe"
"$exe" make "$work/paths.pdf"

for dpi in 72 150; do
  a=$(median "$exe" render "$work/paths.pdf" "$dpi" "$work/ours.ppm")
  b=$(median pdftoppm -r "$dpi" -singlefile "$work/paths.pdf" "$work/theirs")
  printf '%3d dpi: ours %.3f s, pdftoppm %.3f s, ratio %.2f\n' "$dpi" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done

#!/usr/bin/env bash
# Times the hit images of a search of the whole corpus (-m -F png) side by
# side with pdftoppm (poppler-utils) rendering the same pages at 72 dpi as
# PNG.
#
#   bench/page_images_bench.sh [WORD] [RUNS]
#
# The pages are those with hits, read from the search's CSV; pdftoppm is run
# once for each run of consecutive pages of a file. Prints the median wall
# time of each side over RUNS runs (after one warm-up) and the ratio.
set -euo pipefail

word=${1:-the}
runs=${2:-5}
. "$(dirname "$0")/common.sh"

command -v pdftoppm >/dev/null || { echo "pdftoppm is missing: apt-get install -y poppler-utils" >&2; exit 2; }
need_program_and_corpus .
copy_corpus
mkdir -p "$work/ours" "$work/theirs"

# The pages with hits as "file<TAB>first<TAB>last" runs of consecutive pages.
# (The corpus's names hold no commas.)
"$program" -s -H -R "$word" "$work/corpus" 2>/dev/null |
  awk -F, '{ gsub(/"/, "", $1); gsub(/"/, "", $2); print $1 $2 "\t" $3 }' | sort -u -t$'\t' -k1,1 -k2,2n |
  awk -F'\t' '
    $1 != file || $2 != last + 1 { if (file != "") print file "\t" first "\t" last; file = $1; first = $2 }
    { last = $2 }
    END { if (file != "") print file "\t" first "\t" last }' >"$work/ranges"
pages=$(awk -F'\t' '{ n += $3 - $2 + 1 } END { print n + 0 }' "$work/ranges")

ours() { "$program" -s -H -m -F png -O "$work/ours" "$word" "$work/corpus" >/dev/null 2>&1 || true; }
theirs() {
  local i=0
  while IFS=$'\t' read -r file first last; do
    pdftoppm -r 72 -png -f "$first" -l "$last" "$file" "$work/theirs/p$((i++))" 2>/dev/null || true
  done <"$work/ranges"
}

a=$(median ours)
b=$(median theirs)
printf 'word "%s": %d pages with hits, %d runs each\n' "$word" "$pages" "$runs"
printf 'Zodara.rov -m -F png  %8.3f s  (%d images)\n' "$a" "$(ls "$work/ours" | wc -l)"
printf 'pdftoppm -r 72 -png   %8.3f s  (%d images)\n' "$b" "$(ls "$work/theirs" | wc -l)"
printf 'ratio                 %8.3f (Zodara.rov / pdftoppm)\n' "$(echo "$a / $b" | bc -l)"

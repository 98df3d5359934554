#!/usr/bin/env bash
# Times the hit images of a search (-m -F png) side by side with pdftoppm
# (poppler-utils) rendering the same pages at 72 dpi as PNG: the program on
# every processor, the program held to one (taskset -c 0), and pdftoppm.
#
#   bench/page_images_bench.sh [WORD] [RUNS] [FILE...]
#
# Without files the whole corpus is searched; with files, only those (paths
# in the corpus, such as real/alphatrans.pdf). The pages are those with hits,
# read from the search's CSV; pdftoppm is run once for each run of
# consecutive pages of a file. The three commands take turns within each
# run, so that a change in the machine's load touches all three; prints the
# machine's load, each command's median wall time over RUNS runs (after one
# warm-up) and the medians of the ratios taken run by run.
set -euo pipefail

word=${1:-the}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
. "$(dirname "$0")/common.sh"

command -v pdftoppm >/dev/null || { echo "pdftoppm is missing: apt-get install -y poppler-utils" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is missing: apt-get install -y util-linux" >&2; exit 2; }
need_program_and_corpus .
copy_corpus
if [ $# -gt 0 ]; then
  mkdir "$work/some"
  for f in "$@"; do cp "$work/corpus/$f" "$work/some/$(echo "$f" | tr / _)"; done
  inputs=$work/some
else
  inputs=$work/corpus
fi
mkdir -p "$work/ours" "$work/theirs"

# The pages with hits as "file<TAB>first<TAB>last" runs of consecutive pages.
# (The corpus's names hold no commas.)
"$program" -s -H -R "$word" "$inputs" 2>/dev/null |
  awk -F, '{ gsub(/"/, "", $1); gsub(/"/, "", $2); print $1 $2 "\t" $3 }' | sort -u -t$'\t' -k1,1 -k2,2n |
  awk -F'\t' '
    $1 != file || $2 != last + 1 { if (file != "") print file "\t" first "\t" last; file = $1; first = $2 }
    { last = $2 }
    END { if (file != "") print file "\t" first "\t" last }' >"$work/ranges"
pages=$(awk -F'\t' '{ n += $3 - $2 + 1 } END { print n + 0 }' "$work/ranges")

ours() { "$program" -s -H -m -F png -O "$work/ours" "$word" "$inputs" >/dev/null 2>&1 || true; }
ours_one() { taskset -c 0 "$program" -s -H -m -F png -O "$work/ours" "$word" "$inputs" >/dev/null 2>&1 || true; }
theirs() {
  local i=0
  while IFS=$'\t' read -r file first last; do
    pdftoppm -r 72 -png -f "$first" -l "$last" "$file" "$work/theirs/p$((i++))" 2>/dev/null || true
  done <"$work/ranges"
}

# Wall seconds of one run of a command.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median_of() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

ours
ours_one
theirs
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
a=() b=() c=() ab=() bc=() ac=()
for ((i = 0; i < runs; i++)); do
  a+=("$(seconds ours)")
  b+=("$(seconds ours_one)")
  c+=("$(seconds theirs)")
  ac+=("$(echo "${a[i]} / ${c[i]}" | bc -l)")
  bc+=("$(echo "${b[i]} / ${c[i]}" | bc -l)")
  ab+=("$(echo "${a[i]} / ${b[i]}" | bc -l)")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf 'word "%s": %d pages with hits, %d runs each, load %s before and %s after (%d processors)\n' \
  "$word" "$pages" "$runs" "$load_before" "$load_after" "$(nproc)"
printf 'Zodara.rov -m -F png          %8.3f s  (%d images)\n' "$(median_of "${a[@]}")" "$(ls "$work/ours" | wc -l)"
printf '  on one processor            %8.3f s\n' "$(median_of "${b[@]}")"
printf 'pdftoppm -r 72 -png           %8.3f s  (%d images)\n' "$(median_of "${c[@]}")" "$(ls "$work/theirs" | wc -l)"
printf 'ratio to pdftoppm             %8.3f  (one processor %.3f)\n' "$(median_of "${ac[@]}")" "$(median_of "${bc[@]}")"
printf 'all processors / one          %8.3f\n' "$(median_of "${ab[@]}")"

#!/usr/bin/env bash
# Times a search for a common word side by side with pdfgrep (Debian package
# pdfgrep), each a single process over a whole folder, on two sets:
#   corpus  every PDF of the shared corpus (-s -H WORD folder, pdfgrep -r);
#   mix     many small documents of one to four pages with copies of whole
#           ones, made from the corpus by bench/make_mix.sh.
#
#   bench/search_bench.sh [WORD] [RUNS]
#
# The runs are paired and interleaved (ours, pdfgrep, ours, ...) after one
# warm-up of each, so a machine whose speed drifts moves both alike. Prints
# for each set the median wall time and peak memory (resident set, from
# /usr/bin/time) of each program, the median of the pairs' time ratios, and
# the machine's load before and after.
set -euo pipefail

word=${1:-the}
runs=${2:-7}
. "$(dirname "$0")/common.sh"

command -v pdfgrep >/dev/null || { echo "pdfgrep is missing: apt-get install -y pdfgrep" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install -y time" >&2; exit 2; }
need_program_and_corpus .
copy_corpus
ZODARA=$program "$root/bench/make_mix.sh" "$work/mix" >/dev/null

# Wall seconds and peak kilobytes of one run, its output thrown away.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time"  # after the line that tells a non-zero exit
}

median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

compare() {
  local name=$1 folder=$2 i a b
  local ours=() theirs=() ours_kb=() theirs_kb=() ratios=()
  measure "$program" -s -H "$word" "$folder" >/dev/null
  measure pdfgrep -r "$word" "$folder" >/dev/null
  for ((i = 0; i < runs; i++)); do
    read -r a ak < <(measure "$program" -s -H "$word" "$folder")
    read -r b bk < <(measure pdfgrep -r "$word" "$folder")
    ours+=("$a") theirs+=("$b") ours_kb+=("$ak") theirs_kb+=("$bk")
    ratios+=("$(echo "$a / $b" | bc -l)")
  done
  local files hits lines
  files=$(find "$folder" -iname '*.pdf' | wc -l)
  hits=$("$program" -s -H "$word" "$folder" 2>/dev/null | wc -l || true)
  lines=$(pdfgrep -r "$word" "$folder" 2>/dev/null | wc -l || true)
  printf '%s: %d files, word "%s", %d paired runs\n' "$name" "$files" "$word" "$runs"
  printf '  Zodara.rov  %7.3f s  %7.1f MiB  (%d hit rows)\n' "$(printf '%s\n' "${ours[@]}" | median_of)" \
    "$(echo "$(printf '%s\n' "${ours_kb[@]}" | median_of) / 1024" | bc -l)" "$hits"
  printf '  pdfgrep     %7.3f s  %7.1f MiB  (%d matching lines)\n' "$(printf '%s\n' "${theirs[@]}" | median_of)" \
    "$(echo "$(printf '%s\n' "${theirs_kb[@]}" | median_of) / 1024" | bc -l)" "$lines"
  printf '  ratio       %7.3f  (Zodara.rov / pdfgrep, median of the pairs)\n' "$(printf '%s\n' "${ratios[@]}" | median_of)"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
compare corpus "$work/corpus"
compare mix "$work/mix"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

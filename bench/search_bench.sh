#!/usr/bin/env bash
# Times a search of every PDF of the shared corpus for a common word, side by
# side with pdfgrep (Debian package pdfgrep) on the same files.
#
#   bench/search_bench.sh [WORD] [RUNS]
#
# The corpus is copied into a temporary folder first: its files are
# read-only, and the search program skips read-only files. Prints the median
# wall time of each command over RUNS runs (after one warm-up) and the ratio.
set -euo pipefail

word=${1:-the}
runs=${2:-7}
. "$(dirname "$0")/common.sh"

command -v pdfgrep >/dev/null || { echo "pdfgrep is missing: apt-get install -y pdfgrep" >&2; exit 2; }
need_program_and_corpus .
copy_corpus
files=$(find "$work/corpus" -iname '*.pdf' | wc -l)

ours=$(median "$program" -s -H "$word" "$work/corpus")
theirs=$(median pdfgrep -r "$word" "$work/corpus")
hits=$("$program" -s -H "$word" "$work/corpus" 2>/dev/null | wc -l)
lines=$(pdfgrep -r "$word" "$work/corpus" 2>/dev/null | wc -l || true)

printf 'files %d, word "%s", %d runs each\n' "$files" "$word" "$runs"
printf 'Zodara.rov  %8.3f s  (%d hit rows)\n' "$ours" "$hits"
printf 'pdfgrep     %8.3f s  (%d matching lines)\n' "$theirs" "$lines"
printf 'ratio       %8.3f (Zodara.rov / pdfgrep)\n' "$(echo "$ours / $theirs" | bc -l)"

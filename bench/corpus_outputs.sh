#!/usr/bin/env bash
# Searches the whole corpus for several words, with and without each of its
# passwords, and keeps the CSV, the standard error and the exit status of
# every run in one folder, and for each word the checksums of the hit images
# (-m, PNG) of a run with the corpus's common user password, so that two
# builds can be compared with diff -r.
#
#   bench/corpus_outputs.sh OUT [WORD...]
#
# The corpus is copied to a fixed place ($TMPDIR/orvane-corpus-outputs) and
# reused, so that the folder walk meets the files in the same order and the
# paths in the rows stay the same from one build to the next.
set -euo pipefail

out=${1:?usage: bench/corpus_outputs.sh OUT [WORD...]}
shift
words=("$@")
[ ${#words[@]} -gt 0 ] || words=(the and with font page text 平成 日本語 Lorem a)
. "$(dirname "$0")/common.sh"
need_program_and_corpus MANIFEST.tsv

copy=${TMPDIR:-/tmp}/orvane-corpus-outputs
if [ ! -d "$copy" ]; then
  cp -r "$corpus/." "$copy"
  chmod -R u+w "$copy"
fi
mkdir -p "$out"

n=0
for word in "${words[@]}"; do
  for pw in "" user123 owner456 pässwört ELXRTQWS; do
    n=$((n + 1))
    args=(-s -v)
    [ -n "$pw" ] && args+=(-p "$pw")
    status=0
    "$program" "${args[@]}" "$word" "$copy" >"$out/$n.csv" 2>"$out/$n.err" || status=$?
    printf '%s\t%s\t%s\n' "$word" "$pw" "$status" >>"$out/runs.tsv"
  done
  n=$((n + 1))
  images=$(mktemp -d)
  status=0
  "$program" -s -m -F PNG -O "$images" -o hits.csv -p user123 "$word" "$copy" >/dev/null 2>"$out/$n.err" ||
    status=$?
  (cd "$images" && find . -type f | sort | xargs -r md5sum) >"$out/$n.images"
  rm -rf "$images"
  printf '%s\t-m\t%s\n' "$word" "$status" >>"$out/runs.tsv"
done
printf '%d runs, %d rows\n' "$n" "$(cat "$out"/*.csv | wc -l)"

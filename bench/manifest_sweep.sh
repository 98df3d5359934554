#!/usr/bin/env bash
# Searches every "expected findable" word of the corpus manifest with the
# search program and checks that it is found on its page.
#
#   bench/manifest_sweep.sh [-v]
#
# Words come from the words column of MANIFEST.tsv ("p1: a b; p2: c", the
# generated files' words carrying "@x,y/size"), passwords from its password
# column (a bare password, or user "..."; an empty user password needs none).
# The ligature-words column is tallied on its own. The corpus is copied into a
# temporary folder first: the search program skips read-only files. Prints the
# fraction found and every miss as "file pN word"; -v also prints the pages
# where a missed word was found instead.
set -euo pipefail

verbose=0
[ "${1:-}" = -v ] && verbose=1
. "$(dirname "$0")/common.sh"
need_program_and_corpus MANIFEST.tsv
copy_corpus
mkdir "$work/out"

# One line per expected word: kind, file, page, password, word, separated by
# the unit separator (a tab would let "read" merge an empty password away).
awk -F'\t' '
  function password(p) {
    if (p ~ /^\(empty user password\)/) return ""
    if (match(p, /user "[^"]*"/)) return substr(p, RSTART + 6, RLENGTH - 7)
    return p
  }
  function expand(kind, file, pw, text,   groups, g, i, n, m, words, page) {
    n = split(text, groups, /; */)
    for (g = 1; g <= n; g++) {
      if (groups[g] !~ /^p[0-9]+: /) continue
      page = substr(groups[g], 2, index(groups[g], ":") - 2)
      m = split(substr(groups[g], index(groups[g], ":") + 2), words, / +/)
      for (i = 1; i <= m; i++) {
        sub(/@.*/, "", words[i])
        if (words[i] != "") printf "%s\037%s\037%s\037%s\037%s\n", kind, file, page, pw, words[i]
      }
    }
  }
  NR > 1 {
    expand("word", $1, password($4), $7)
    expand("ligature", $1, password($4), $8)
  }' "$corpus/MANIFEST.tsv" >"$work/expected.tsv"

# The structured text gives ligatures as their letters, and so a word is
# searched for as it is typed.
sed -i 's/ﬀ/ff/g; s/ﬁ/fi/g; s/ﬂ/fl/g; s/ﬃ/ffi/g; s/ﬄ/ffl/g; s/ﬅ/st/g; s/ﬆ/st/g' "$work/expected.tsv"

# Pages on which the program finds a word in a file: one line
# "file<US>word<US>pages", the pages space-separated. Only the page column
# goes into the CSV, so that commas in a word cannot shift it.
search_one() {
  local file=$1 pw=$2 word=$3 out
  out=$(mktemp -d "$work/out/q.XXXXXX")
  local args=(-O "$out" -o hits.csv -P -Q -R)
  [ -n "$pw" ] && args+=(-p "$pw")
  "$program" "${args[@]}" "$word" "$work/corpus/$file" >/dev/null 2>&1 || true
  local pages=""
  [ -f "$out/hits.csv" ] && pages=$(awk -F',' 'NR > 1 { print $1 }' "$out/hits.csv" | sort -un | tr '\n' ' ')
  printf '%s\037%s\037%s\n' "$file" "$word" "$pages"
  rm -rf "$out"
}
export -f search_one
export program work

# Each file and word once, four searches at a time.
awk -F'\037' -v OFS='\037' '!seen[$2 FS $5]++ { print $2, $4, $5 }' "$work/expected.tsv" |
  tr '\037\n' '\000\000' | xargs -0 -n 3 -P 4 bash -c 'search_one "$0" "$1" "$2"' >"$work/found.tsv"

declare -A found_pages
total=0 found=0 ltotal=0 lfound=0
misses=()
while IFS=$'\037' read -r file word pages; do
  found_pages["$file"$'\t'"$word"]=" $pages "
done <"$work/found.tsv"
while IFS=$'\037' read -r kind file page pw word; do
  key="$file"$'\t'"$word"
  hit=0
  [[ "${found_pages[$key]}" == *" $page "* ]] && hit=1
  if [ "$kind" = word ]; then
    total=$((total + 1)) found=$((found + hit))
  else
    ltotal=$((ltotal + 1)) lfound=$((lfound + hit))
  fi
  if [ $hit = 0 ]; then
    miss="$file p$page $word"
    [ "$kind" = ligature ] && miss+=" (ligature)"
    [ $verbose = 1 ] && miss+=" [found on:${found_pages[$key]}]"
    misses+=("$miss")
  fi
done <"$work/expected.tsv"

awk -v f=$found -v t=$total 'BEGIN { printf "expected words found: %d/%d (%.1f%%)\n", f, t, t ? 100 * f / t : 0 }'
awk -v f=$lfound -v t=$ltotal 'BEGIN { printf "ligature words found: %d/%d (%.1f%%)\n", f, t, t ? 100 * f / t : 0 }'
if [ ${#misses[@]} -gt 0 ]; then
  echo "misses:"
  printf '  %s\n' "${misses[@]}"
fi

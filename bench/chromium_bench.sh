#!/usr/bin/env bash
# Times the search on pages that Chromium printed to PDF against
# `pdftotext FILE - | grep -c WORD`, file by file. Chromium writes the fonts
# it cannot embed otherwise (Noto CJK among them) as Type3 fonts of path
# glyphs, hundreds to a font.
#
#   bench/chromium_bench.sh [FOLDER] [WORD] [RUNS]
#
# FOLDER holds the PDFs to time (default: made now into a temporary folder
# from the HTML pages of Debian Reference, $HTML/*.html with HTML
# /usr/share/debian-reference unless set, by chromium --headless
# --print-to-pdf; needs the Debian packages chromium, debian-reference-en,
# debian-reference-ja and fonts-noto-cjk).
# Each file is searched RUNS times (default 5) by both, in turn, after a
# warm-up; the medians are printed per file, and their sums for the English
# (*.en.pdf) and the Japanese (*.ja.pdf) files, the other files and all,
# with the ratio ours / pdftotext. Then each set is searched as a folder,
# one process (-s) against pdftotext and grep file by file, RUNS paired
# times, as a user searches many files.
set -euo pipefail

folder=${1:-}
word=${2:-Debian}
runs=${3:-5}
. "$(dirname "$0")/common.sh"

[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 2; }
command -v pdftotext >/dev/null || { echo "pdftotext is missing: apt-get install -y poppler-utils" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$folder" ]; then
  command -v chromium >/dev/null || { echo "chromium is missing: apt-get install -y chromium" >&2; exit 2; }
  pages=("${HTML:-/usr/share/debian-reference}"/*.html)
  [ -e "${pages[0]}" ] || {
    echo "no HTML pages: apt-get install -y debian-reference-en debian-reference-ja fonts-noto-cjk" >&2
    exit 2
  }
  flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
    --disable-sync --no-pdf-header-footer)
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  for page in "${pages[@]}"; do
    name=$(basename "$page" .html)
    profile=$(mktemp -d -p "$work")
    timeout 120 chromium "${flags[@]}" --user-data-dir="$profile" --print-to-pdf="$work/$name.pdf" \
      "file://$page" >/dev/null 2>&1 || echo "chromium could not print $name" >&2
    rm -rf "$profile"
  done
else
  cp "$folder"/*.pdf "$work/"
fi
chmod u+w "$work"/*.pdf  # the search skips read-only files

now() { date +%s.%N; }

# Median of RUNS paired timings of ours and of pdftotext on one file, after
# one warm-up of each: prints "ours theirs".
time_file() {
  local pdf=$1 i start ours=() theirs=()
  "$program" -H "$word" "$pdf" >/dev/null 2>&1 || true
  pdftotext "$pdf" - 2>/dev/null | grep -c "$word" >/dev/null || true
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    "$program" -H "$word" "$pdf" >/dev/null 2>&1 || true
    ours+=("$(echo "$(now) - $start" | bc)")
    start=$(now)
    pdftotext "$pdf" - 2>/dev/null | grep -c "$word" >/dev/null || true
    theirs+=("$(echo "$(now) - $start" | bc)")
  done
  local med='sort -n | awk "{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }"'
  echo "$(printf '%s\n' "${ours[@]}" | eval "$med") $(printf '%s\n' "${theirs[@]}" | eval "$med")"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); word \"$word\", $runs runs a file"
declare -A sum_ours sum_theirs count
for pdf in "$work"/*.pdf; do
  read -r a b < <(time_file "$pdf")
  name=$(basename "$pdf")
  case $name in *.en.pdf) set=English ;; *.ja.pdf) set=Japanese ;; *) set=other ;; esac
  for s in "$set" all; do
    sum_ours[$s]=$(echo "${sum_ours[$s]:-0} + $a" | bc)
    sum_theirs[$s]=$(echo "${sum_theirs[$s]:-0} + $b" | bc)
    count[$s]=$((${count[$s]:-0} + 1))
  done
  printf '%-16s ours %7.3f s  pdftotext %7.3f s  ratio %.2f\n' "$name" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done
for s in English Japanese other all; do
  [ -n "${count[$s]:-}" ] || continue
  printf '%-9s %3d files: ours %7.3f s  pdftotext %7.3f s  ratio %.2f\n' "$s" "${count[$s]}" "${sum_ours[$s]}" \
    "${sum_theirs[$s]}" "$(echo "${sum_ours[$s]} / ${sum_theirs[$s]}" | bc -l)"
done

# One search over each set's folder against pdftotext and grep on each file.
for set in English Japanese; do
  case $set in English) pattern='*.en.pdf' ;; Japanese) pattern='*.ja.pdf' ;; esac
  dir=$work/$set
  mkdir -p "$dir"
  find "$work" -maxdepth 1 -name "$pattern" -exec cp {} "$dir/" \;
  [ -n "$(ls -A "$dir")" ] || continue
  extract_all() { for pdf in "$dir"/*.pdf; do pdftotext "$pdf" - 2>/dev/null | grep -c "$word" || true; done; }
  ours=() theirs=() ratios=()
  for ((i = 0; i <= runs; i++)); do
    start=$(now)
    "$program" -s -H "$word" "$dir" >/dev/null 2>&1 || true
    a=$(echo "$(now) - $start" | bc)
    start=$(now)
    extract_all >/dev/null
    b=$(echo "$(now) - $start" | bc)
    [ "$i" -eq 0 ] && continue  # the warm-up
    ours+=("$a") theirs+=("$b") ratios+=("$(echo "$a / $b" | bc -l)")
  done
  med() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  printf '%-9s folder, one search: ours %7.3f s  pdftotext %7.3f s  ratio %.2f (median of the pairs)\n' "$set" \
    "$(med "${ours[@]}")" "$(med "${theirs[@]}")" "$(med "${ratios[@]}")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

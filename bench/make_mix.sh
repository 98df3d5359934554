#!/usr/bin/env bash
# Makes a mixed set of PDF files from the shared corpus, the way real
# folders look: many small documents of one or a few pages, each carrying
# its own copy of the fonts it uses, beside whole documents.
#
#   bench/make_mix.sh DIR
#
# DIR (made, must not exist yet) receives, for every corpus PDF that
# poppler's tools can read: the file itself, its first three pages as
# one-page documents (pdfseparate) and its first four pages as one document
# (pdfunite), and for every fourth file its first page twice more under
# other names. The files and their order are the same on every run; a file
# the tools refuse is left out. reported/shading-in-nested-groups.pdf is left
# out too: pdfgrep spends seconds on each copy of its shadings, which would be
# nearly all of its time on the set. Needs poppler-utils.
set -euo pipefail

dir=${1:?usage: bench/make_mix.sh DIR}
. "$(dirname "$0")/common.sh"
need_program_and_corpus MANIFEST.tsv
for tool in pdfseparate pdfunite; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install -y poppler-utils" >&2; exit 2; }
done
[ ! -e "$dir" ] || { echo "$dir exists" >&2; exit 2; }
mkdir -p "$dir/whole" "$dir/pages" "$dir/parts"

i=0
while IFS= read -r pdf; do
  i=$((i + 1))
  base=$(printf '%03d-%s' "$i" "$(basename "$pdf" .pdf)")
  cp "$pdf" "$dir/whole/$base.pdf"
  singles=()
  for page in 1 2 3 4; do
    out="$dir/pages/$base-p$page.pdf"
    pdfseparate -f "$page" -l "$page" "$pdf" "$out" 2>/dev/null || break
    [ -s "$out" ] || { rm -f "$out"; break; }
    singles+=("$out")
  done
  if [ ${#singles[@]} -gt 1 ]; then
    pdfunite "${singles[@]}" "$dir/parts/$base-p1-${#singles[@]}.pdf" 2>/dev/null ||
      rm -f "$dir/parts/$base-p1-${#singles[@]}.pdf"
  fi
  [ ${#singles[@]} -lt 4 ] || rm -f "${singles[3]}"
  if [ ${#singles[@]} -gt 0 ] && [ $((i % 4)) -eq 0 ]; then
    cp "${singles[0]}" "$dir/parts/$base-copy-a.pdf"
    cp "${singles[0]}" "$dir/parts/$base-copy-b.pdf"
  fi
done < <(find "$corpus" -iname '*.pdf' ! -name shading-in-nested-groups.pdf | LC_ALL=C sort)
chmod -R u+w "$dir"
printf '%d files, %s\n' "$(find "$dir" -iname '*.pdf' | wc -l)" "$(du -sh "$dir" | cut -f1)"

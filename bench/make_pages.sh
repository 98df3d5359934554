#!/usr/bin/env bash
# Makes a folder of one-page PDF files, as the folders of letters, forms or
# scans that an office keeps look: the pages of a document, each a file of
# its own, copied round until there are COUNT.
#
#   bench/make_pages.sh DIR COUNT [SOURCE.pdf]
#
# DIR (made, must not exist yet) receives p00001.pdf to pCOUNT.pdf, page 1
# of SOURCE first, then page 2 and so on over its first 50 pages (or all it
# has), then page 1 again; the same on every run. SOURCE defaults to the
# corpus's generated/latin-base14.pdf, whose pages make files of about 3 KB.
# Needs poppler-utils.
set -euo pipefail

usage="usage: bench/make_pages.sh DIR COUNT [SOURCE.pdf]"
dir=${1:?$usage}
count=${2:?$usage}
. "$(dirname "$0")/common.sh"
source=${3:-$corpus/generated/latin-base14.pdf}
command -v pdfseparate >/dev/null || { echo "pdfseparate is missing: apt-get install -y poppler-utils" >&2; exit 2; }
[ ! -e "$dir" ] || { echo "$dir exists" >&2; exit 2; }
pages=$(pdfinfo "$source" 2>/dev/null | awk '/^Pages:/ { print $2 }')
[ "${pages:-0}" -gt 0 ] || { echo "$source has no pages pdfinfo can count" >&2; exit 2; }
[ "$pages" -le 50 ] || pages=50
mkdir -p "$dir/.pages"
pdfseparate -f 1 -l "$pages" "$source" "$dir/.pages/%d.pdf"
for ((i = 1; i <= count; i++)); do
  cp "$dir/.pages/$(((i - 1) % pages + 1)).pdf" "$dir/$(printf 'p%05d.pdf' "$i")"
done
rm -rf "$dir/.pages"
chmod -R u+w "$dir"
printf '%d files, %s\n' "$count" "$(du -sh "$dir" | cut -f1)"

#!/usr/bin/env bash
# Makes a folder of one-page PDF files, as the folders of letters, invoices
# or forms that an office keeps look.
#
#   bench/make_pages.sh DIR COUNT [SOURCE.pdf]
#
# DIR (made, must not exist yet) receives p00001.pdf to pCOUNT.pdf. Without
# SOURCE each is a letter of a few lines in Helvetica, numbered, of about
# 900 bytes, made here; with SOURCE they are its pages (its first 50, or
# all it has), each a file of its own with what it uses (pdfseparate, from
# poppler-utils), copied round until there are COUNT. The same on every run.
set -euo pipefail

usage="usage: bench/make_pages.sh DIR COUNT [SOURCE.pdf]"
dir=${1:?$usage}
count=${2:?$usage}
source=${3:-}
[ ! -e "$dir" ] || { echo "$dir exists" >&2; exit 2; }
mkdir -p "$dir"

# A letter of one page, its cross-reference offsets right.
letter() {
  local n=$1 body s x i
  body="BT /F1 11 Tf 72 720 Td 14 TL (Invoice $n) Tj T* (Dear customer, the order $n was sent today.) Tj"
  body+=" T* (Please find the details of the shipment below.) Tj T* (Thank you for your business.) Tj ET"
  local objects=("<< /Type /Catalog /Pages 2 0 R >>" "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"
    "<< /Length ${#body} >>"$'\n'"stream"$'\n'"$body"$'\n'"endstream"
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
  local offsets=()
  s="%PDF-1.4"$'\n'
  for i in 0 1 2 3 4; do
    offsets+=("${#s}")
    s+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
  done
  x=${#s}
  s+="xref"$'\n'"0 6"$'\n'"0000000000 65535 f "$'\n'
  for i in 0 1 2 3 4; do s+="$(printf '%010d' "${offsets[$i]}") 00000 n "$'\n'; done
  s+="trailer"$'\n'"<< /Size 6 /Root 1 0 R >>"$'\n'"startxref"$'\n'"$x"$'\n'"%%EOF"$'\n'
  printf '%s' "$s"
}

if [ -z "$source" ]; then
  for ((i = 1; i <= count; i++)); do letter "$i" >"$dir/$(printf 'p%05d.pdf' "$i")"; done
else
  command -v pdfseparate >/dev/null || { echo "pdfseparate is missing: apt-get install -y poppler-utils" >&2; exit 2; }
  pages=$(pdfinfo "$source" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  [ "${pages:-0}" -gt 0 ] || { echo "$source has no pages pdfinfo can count" >&2; exit 2; }
  [ "$pages" -le 50 ] || pages=50
  mkdir -p "$dir/.pages"
  pdfseparate -f 1 -l "$pages" "$source" "$dir/.pages/%d.pdf"
  for ((i = 1; i <= count; i++)); do
    cp "$dir/.pages/$(((i - 1) % pages + 1)).pdf" "$dir/$(printf 'p%05d.pdf' "$i")"
  done
  rm -rf "$dir/.pages"
fi
chmod -R u+w "$dir"
printf '%d files, %s\n' "$count" "$(du -sh "$dir" | cut -f1)"

#!/usr/bin/env bash
# Makes OCR'd pages as users make them, to hold the frames of their words
# against the words' images: a page of a real document drawn as a scan, made
# searchable by OCRmyPDF with each renderer (tesseract's own layer,
# "sandwich", and the hOCR one), as it writes them by default (through
# Ghostscript, "pdfa") and without Ghostscript ("pdf"), then the default one
# rewritten as users shrink or tidy scans: Ghostscript's pdfwrite with
# /ebook, with /printer and plain, and qpdf. Beside them, NAME.words holds
# what tesseract's hOCR of the same page image says: the scan's resolution
# ("D"), each line's box ("L") and each word's ("W") and text, in points
# from the page's top left corner. bench/ocr_frames.py measures the frames.
#
#   bench/ocr_cases.sh OUT [--fixtures]
#
# OCR_MORE_SOURCES may add sources, one a line, in the form of the list
# below.
#
# With --fixtures it makes the files tests/search/ocr/ holds (the tests read
# only the layer): every page image is replaced by one grey pixel once the
# file is made, and of the Ghostscript rewrites only /ebook's is kept, for
# the sources marked so (the text layers of /printer and plain pdfwrite are
# /ebook's, byte for byte; only the images differ). Needs ocrmypdf,
# tesseract-ocr-eng and -jpn, ghostscript, qpdf, poppler-utils, and the
# corpus and the Debian manuals the pages come from.
set -euo pipefail

out=${1:?usage: bench/ocr_cases.sh OUT [--fixtures]}
fixtures=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${ORVANE_CORPUS:-$root/../shared/corpus}
manuals=${ORVANE_MANUALS:-/tmp/orvane-manuals/pdf}
py=/usr/bin/python3  # Debian's, which has pikepdf and Pillow
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_THREAD_LIMIT=1

# name, document, page, dpi, tesseract's languages, the part of the page's
# height kept from its top (the scans stay small), and whether the fixtures
# keep its Ghostscript rewrites (each glyph in a font of its own makes them
# large).
sources=(
  "en-man|$corpus/reported/standard-font-embedded.pdf|1|240|eng|0.55|gs"
  "en-book|$manuals/usr_share_R_doc_manual_R-intro.pdf|12|300|eng|0.5|gs"
  "en-ams|$manuals/usr_share_doc_texlive-doc_amstex_base_amsguide.pdf|5|200|eng|0.6|"
  "en-refcard|$manuals/usr_share_doc_octave_refcard-letter.pdf|1|300|eng|0.5|"
  "ja-doc|$manuals/usr_share_doc_texlive-doc_latex_bxjaholiday_bxjaholiday-ja.pdf|1|300|jpn+eng|0.55|"
  "ja-mixed|$manuals/usr_share_doc_texlive-doc_latex_polyglossia_example-japanese.pdf|1|200|jpn+eng|0.6|gs"
)
while IFS= read -r line; do
  [ -n "$line" ] && sources+=("$line")
done <<<"${OCR_MORE_SOURCES:-}"

# Word and line boxes of an hOCR file, in points at the given dpi.
hocr_boxes() {
  "$py" - "$1" "$2" <<'EOF'
import html, re, sys
text, dpi = open(sys.argv[1], encoding="utf-8").read(), float(sys.argv[2])
s = 72 / dpi
print("D", sys.argv[2])
for m in re.finditer(r"<span class='(ocr_line|ocrx_word|ocr_caption|ocr_header|ocr_textfloat)'[^>]*title=[\"']bbox (\d+) (\d+) (\d+) (\d+)[^>]*>([^<]*)", text):
    kind, rest = m.group(1), m.groups()[1:]
    coords = " ".join("%.2f" % (int(v) * s) for v in rest[:4])
    if kind == "ocrx_word":
        word = html.unescape(rest[4]).strip()
        if word:
            print("W", coords, word)
    else:
        print("L", coords)
EOF
}

# Replaces every image of a PDF by one grey pixel.
strip_images() {
  "$py" - "$1" <<'EOF'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1], allow_overwriting_input=True)
for obj in pdf.objects:
    if isinstance(obj, pikepdf.Stream) and obj.get("/Subtype") == "/Image":
        obj.write(b"\x80")
        for key in list(obj.keys()):
            if key not in ("/Type", "/Subtype", "/Length"):
                del obj[key]
        obj.Width, obj.Height, obj.BitsPerComponent = 1, 1, 8
        obj.ColorSpace = pikepdf.Name.DeviceGray
pdf.save(sys.argv[1])
EOF
}

make_source() {
  IFS='|' read -r name doc page dpi langs keep rewrites <<<"$1"
  local dir=$work/$name
  mkdir -p "$dir"
  pdftoppm -f "$page" -l "$page" -r "$dpi" -gray -png -singlefile "$doc" "$dir/page"
  "$py" -c "import sys; from PIL import Image; i=Image.open(sys.argv[1]); w,h=i.size
i.crop((0,0,w,int(h*float(sys.argv[2])))).save(sys.argv[1], dpi=($dpi,$dpi))" "$dir/page.png" "$keep"
  for renderer in sandwich hocr; do
    for type in pdf pdfa; do
      local base=$dir/$name-$renderer-$type
      ocrmypdf -k --image-dpi "$dpi" -l "$langs" --pdf-renderer "$renderer" --output-type "$type" \
        "$dir/page.png" "$base.pdf" 2>"$base.log"
      local kept
      kept=$(grep -A1 'Temporary working files retained at' "$base.log" | tail -1)
      if [ ! -e "$dir/$name.words" ]; then
        # The hOCR of the very image tesseract read for the layer.
        tesseract -l "$langs" "$kept/000001_ocr.png" "$dir/hocr" hocr 2>/dev/null
        hocr_boxes "$dir/hocr.hocr" "$dpi" >"$dir/$name.words"
      fi
      rm -rf "$kept"
    done
    local from=$dir/$name-$renderer-pdfa
    for setting in ebook printer; do
      gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/$setting -o "$from-gs-$setting.pdf" "$from.pdf"
    done
    gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o "$from-gs-plain.pdf" "$from.pdf"
    qpdf --object-streams=generate "$from.pdf" "$from-qpdf.pdf"
  done
  for f in "$dir"/*.pdf; do
    if [ "$fixtures" = --fixtures ]; then
      case $f in
        *-gs-printer.pdf | *-gs-plain.pdf) continue ;;
        *-gs-ebook.pdf) [ "$rewrites" = gs ] || continue ;;
      esac
      strip_images "$f"
    fi
    cp "$f" "$out/"
  done
  cp "$dir/$name.words" "$out/"
  [ "$fixtures" = --fixtures ] || cp "$dir/hocr.hocr" "$out/$name.hocr"
}

pids=()
for s in "${sources[@]}"; do
  make_source "$s" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status

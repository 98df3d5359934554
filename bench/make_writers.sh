#!/usr/bin/env bash
# Makes a set of documents of many PDF writers, some 380 PDFs, for
# bench/floor_bench.sh: each writer makes from the same texts (five licences
# of /usr/share/common-licenses, a chapter of Debian Reference, and where it
# can write Japanese two Japanese chapters) a text-only document of each,
# and most of them mixed ones (text with an image, shapes or a table, or
# plots) of GPL-3 and the chapters, one folder a writer:
#   tcpdf fpdf dompdf (PHP)  itext pdfbox (Java)  fop  weasyprint  prawn
#   pdflatex lualatex xelatex context (pandoc through the TeX engines)
#   platex (pandoc, pLaTeX and dvipdfmx)  r-pdf r-cairo_pdf  gnuplot (pdfcairo)
#   graphviz (dot -Tpdf)  abiword  groff (-Tpdf)  gs-groff gs-enscript gs-paps
#   (their PostScript through ps2pdf)  pycairo reportlab matplotlib pillow
#   qt (QPdfWriter)  inkscape rsvg (SVG pages)  lo-draw lo-impress lo-calc
#   (LibreOffice)  libharu  img2pdf tiff2pdf tesseract (pages of text as
#   images; tesseract with its OCR text behind them)
# and rewrites of some of those: qpdf (object streams, linearized) and
# gs-pdfwrite (Ghostscript's pdfwrite). ImageMagick is left out: Debian's
# policy for it refuses to write PDF.
#
#   bench/make_writers.sh [DIR]
#
# DIR (default $ORVANE_WRITERS, else ${TMPDIR:-/tmp}/orvane-writers) is made
# anew unless it holds a file ready from an earlier run; the inputs and the
# writers' order are the same on every run. The helpers are in
# bench/writers/. Needs the Debian packages php-cli php-gd php-tcpdf
# php-fpdf php-dompdf libitext5-java libpdfbox2-java default-jdk-headless fop
# weasyprint ruby-prawn pandoc texlive-latex-recommended
# texlive-fonts-recommended texlive-luatex texlive-xetex texlive-lang-japanese
# context r-base-core gnuplot-nox graphviz abiword groff ghostscript enscript
# paps python3-cairo python3-reportlab python3-matplotlib python3-pil
# python3-pyqt5 inkscape librsvg2-bin libreoffice-draw libreoffice-impress
# libreoffice-calc libhpdf-dev img2pdf libtiff-tools tesseract-ocr
# tesseract-ocr-eng qpdf imagemagick poppler-utils debian-reference-en debian-reference-ja fonts-dejavu
# fonts-ipafont fonts-noto-cjk.
set -euo pipefail

dir=${1:-${ORVANE_WRITERS:-${TMPDIR:-/tmp}/orvane-writers}}
helpers=$(cd "$(dirname "$0")/writers" && pwd)
[ ! -f "$dir/ready" ] || { echo "$dir is made already"; exit 0; }
py=/usr/bin/python3 # Debian's, with the python3-* packages
for tool in php:php-cli javac:default-jdk-headless fop:fop weasyprint:weasyprint ruby:ruby-prawn pandoc:pandoc \
  pdflatex:texlive-latex-recommended lualatex:texlive-luatex xelatex:texlive-xetex platex:texlive-lang-japanese \
  context:context Rscript:r-base-core gnuplot:gnuplot-nox dot:graphviz abiword:abiword groff:groff \
  ps2pdf:ghostscript enscript:enscript paps:paps inkscape:inkscape rsvg-convert:librsvg2-bin \
  soffice:libreoffice-draw img2pdf:img2pdf tiff2pdf:libtiff-tools tesseract:tesseract-ocr qpdf:qpdf \
  convert:imagemagick pdfinfo:poppler-utils cc:gcc $py:python3; do
  command -v "${tool%%:*}" >/dev/null || { echo "${tool%%:*} is missing: apt-get install -y ${tool#*:}" >&2; exit 2; }
done
for need in /usr/share/php/tcpdf/tcpdf.php:php-tcpdf /usr/share/php/fpdf/fpdf.php:php-fpdf \
  /usr/share/php/dompdf/autoload.php:php-dompdf /usr/share/java/itext5.jar:libitext5-java \
  /usr/share/java/pdfbox2.jar:libpdfbox2-java /usr/include/hpdf.h:libhpdf-dev \
  /usr/share/debian-reference/ch02.ja.html:"debian-reference-en debian-reference-ja" \
  /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf:fonts-dejavu \
  /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf:fonts-ipafont \
  /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc:fonts-noto-cjk; do
  [ -e "${need%%:*}" ] || { echo "no ${need%%:*}: apt-get install -y ${need#*:}" >&2; exit 2; }
done
for module in cairo reportlab matplotlib PIL PyQt5; do
  $py -c "import $module" 2>/dev/null || { echo "python3 lacks $module: apt-get install -y python3-${module,,}" >&2; exit 2; }
done
php -m | grep -x gd >/dev/null || { echo "php lacks GD (for PNG images): apt-get install -y php-gd" >&2; exit 2; }
ruby -e 'require "prawn"' 2>/dev/null || { echo "ruby lacks prawn: apt-get install -y ruby-prawn" >&2; exit 2; }

rm -rf "$dir"
src=$dir/src
mkdir -p "$src"
trap 'rm -rf "$src"' EXIT

# The texts: name:language:file.
texts=()
for l in GPL-3 GPL-2 LGPL-2.1 Apache-2.0 MPL-2.0; do texts+=("$l:en:/usr/share/common-licenses/$l"); done
for c in ch02.en ch01.ja ch02.ja; do
  pandoc -f html -t plain /usr/share/debian-reference/$c.html | head -n 600 >"$src/ref-$c.txt"
  texts+=("ref-$c:${c#*.}:$src/ref-$c.txt")
done
convert -size 480x320 gradient:'#2a6'-'#fc3' -fill '#c33' -draw 'circle 240,160 240,70' \
  -fill '#36c' -draw 'rectangle 30,30 150,110' -alpha off "PNG24:$src/picture.png"
# Pages of each text as images (Ghostscript on paps's PostScript), for the
# writers that wrap images.
for t in "${texts[@]}"; do
  IFS=: read -r name lang file <<<"$t"
  mkdir -p "$src/pages-$name"
  paps --font="$([ "$lang" = ja ] && echo 'Noto Sans CJK JP' || echo 'DejaVu Serif') 10" "$file" >"$src/$name.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -r110 -dLastPage=3 -sDEVICE=pnggray -sOutputFile="$src/pages-$name/%d.png" \
    "$src/$name.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -r110 -dLastPage=3 -sDEVICE=jpeggray -sOutputFile="$src/pages-$name/%d.jpg" \
    "$src/$name.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -r200 -dLastPage=3 -sDEVICE=tiffg4 -sOutputFile="$src/pages-$name/all.tif" \
    "$src/$name.ps"
done
javac -d "$src/classes" -cp /usr/share/java/itext5.jar:/usr/share/java/pdfbox2.jar "$helpers/Writers.java"
cc -O2 -o "$src/hpdf" "$helpers/hpdf.c" -lhpdf
mkdir -p "$src/dompdf-fonts"
java_cp=$src/classes:/usr/share/java/itext5.jar:/usr/share/java/pdfbox2.jar:/usr/share/java/fontbox2.jar
java_cp+=:/usr/share/java/commons-logging.jar

# Markdown of a text for pandoc, the image first when there is one; with a
# third argument, a slide every few paragraphs.
markdown() {
  local text=$1 image=$2 out=$tmp.md
  { [ "$image" = - ] || printf '![A picture](%s)\n\n' "$image"
    if [ -n "${3:-}" ]; then awk -v RS= '{ print; print ""; if (NR % 3 == 0) print "---\n" }' "$text"; else cat "$text"; fi
  } >"$out"
  echo "$out"
}
tex() { # ENGINE LANG TEXT IMAGE OUT, pandoc's own LaTeX through ENGINE
  local engine=$1 lang=$2 flags=()
  # LuaLaTeX sets Japanese with luatexja; XeLaTeX's xeCJK fails here, so
  # XeTeX breaks the lines itself.
  [ "$lang" = en ] || case $engine in
    lualatex) flags+=(-V CJKmainfont='Noto Serif CJK JP') ;;
    xelatex) flags+=(-V mainfont='Noto Serif CJK JP' -V header-includes='\XeTeXlinebreaklocale "ja"') ;;
  esac
  pandoc -f markdown "$(markdown "$3" "$4")" "${flags[@]}" --pdf-engine="$engine" -o "$5"
}
# Each writer: LANG TEXT IMAGE OUT (IMAGE - for a text-only document).
w_tcpdf() { # on a copy of the image: TCPDF deletes images under /tmp, its cache folder, when done
  local image=$3
  [ "$image" = - ] || { cp "$image" "$tmp.png" && image=$tmp.png; }
  php "$helpers/writers.php" tcpdf "$1" "$2" "$image" "$4"
}
w_fpdf() { [ "$1" = en ] && php "$helpers/writers.php" fpdf "$@"; }
w_dompdf() { DOMPDF_FONTS=$src/dompdf-fonts php "$helpers/writers.php" dompdf "$@"; }
w_itext() { [ "$1" = en ] && java -cp "$java_cp" Writers itext "$@"; }
w_pdfbox() { [ "$1" = en ] && java -cp "$java_cp" Writers pdfbox "$@"; }
w_fop() { [ "$1" = en ] && $py "$helpers/writers.py" fo "$1" "$2" "$3" "$tmp.fo" && fop -q -fo "$tmp.fo" -pdf "$4"; }
w_weasyprint() {
  pandoc -s -f markdown --metadata title="${2##*/}" "$(markdown "$2" "$3")" -o "$tmp.html"
  weasyprint -q "$tmp.html" "$4"
}
w_prawn() { ruby "$helpers/writers.rb" "$@"; }
w_pdflatex() { [ "$1" = en ] && tex pdflatex "$@"; }
w_lualatex() { tex lualatex "$@"; }
w_xelatex() { tex xelatex "$@"; }
w_context() { [ "$1" = en ] && pandoc -f markdown "$(markdown "$2" "$3")" --pdf-engine=context -o "$4"; }
w_platex() { # pandoc's body in a preamble of our own: pandoc's takes pLaTeX for a Unicode engine
  { printf '%s\n' '\documentclass[dvipdfmx]{jsarticle}' '\usepackage{graphicx,hyperref,longtable,booktabs}' \
      '\providecommand{\tightlist}{\setlength{\itemsep}{0pt}\setlength{\parskip}{0pt}}' '\begin{document}'
    pandoc -f markdown -t latex "$(markdown "$2" "$3")"
    echo '\end{document}'
  } >"$tmp.tex"
  (cd "$src" && platex -interaction=batchmode "$tmp.tex" >/dev/null && dvipdfmx -q -o "$4" "$tmp.dvi")
}
w_r-pdf() { [ "$1" = en ] && Rscript "$helpers/writers.R" pdf "$@"; }
w_r-cairo_pdf() { Rscript "$helpers/writers.R" cairo_pdf "$@"; }
w_gnuplot() { # plots with a title, a surface, then the text's first lines as labels
  local font=DejaVu\ Sans
  [ "$1" = en ] || font='Noto Sans CJK JP'
  { echo "set terminal pdfcairo size 21cm,29.7cm font '$font,9'; set output '$4'"
    echo "set title '$(head -n 1 "$2" | sed "s/'/''/g")' noenhanced; plot sin(x)*exp(-x/8) title 'damped', cos(x) title 'cos'"
    echo "set pm3d; set isosamples 40; splot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y+0.1) with pm3d"
    echo "unset pm3d; unset title; unset border; unset tics; set xrange [0:1]; set yrange [0:1]"
    awk 'NR <= 70 { gsub(/\x27/, "\x27\x27"); printf "set label %d \x27%s\x27 at 0.02, %.3f noenhanced\n", NR, $0, 1 - NR / 72 }' "$2"
    echo "plot -1 notitle"
  } | gnuplot
}
w_graphviz() { # the first words of the text in a chain of nodes, every seventh branching
  tr -s '[:space:]' '\n' <"$2" | tr -d '"\\' | awk 'NF && n < 90 { w[++n] = $0 } END {
    print "digraph text { node [shape=box, style=filled, fillcolor=lightyellow];"
    for (i = 2; i <= n; i++) printf "n%d -> n%d;\n", (i % 7 ? i - 1 : int(i / 2)), i
    for (i = 1; i <= n; i++) printf "n%d [label=\"%s\"];\n", i, w[i]
    print "}" }' | dot -Tpdf -o "$4"
}
w_abiword() {
  if [ "$3" = - ]; then cp "$2" "$tmp.txt"; else pandoc -s -f markdown --metadata title=text \
    "$(markdown "$2" "$3")" -o "$tmp.html"; fi
  abiword --to=pdf --to-name="$4" "$tmp.$([ "$3" = - ] && echo txt || echo html)" 2>/dev/null
}
groff_ms() { # plain text as groff -ms paragraphs, requests and escapes quoted
  sed 's/\\/\\e/g; s/^[.'\'']/\\\&&/; s/^[[:space:]]*$/.LP/' "$1"
}
w_groff() { [ "$1" = en ] && { groff_ms "$2" | groff -Tpdf -ms >"$4"; }; }
w_gs-groff() { [ "$1" = en ] && { groff_ms "$2" | groff -Tps -ms | ps2pdf - "$4"; }; }
w_gs-enscript() { [ "$1" = en ] && { iconv -c -f utf-8 -t latin1 "$2" | enscript -q -B -p - | ps2pdf - "$4"; }; }
w_gs-paps() { ps2pdf "$src/$(basename "$4" .pdf | sed 's/-mixed$//').ps" "$4"; }
w_pycairo() { $py "$helpers/writers.py" pycairo "$@"; }
w_reportlab() { $py "$helpers/writers.py" reportlab "$@"; }
w_matplotlib() { $py "$helpers/writers.py" matplotlib "$@"; }
w_pillow() { $py "$helpers/writers.py" pillow "$@"; }
w_qt() { $py "$helpers/writers.py" qt "$@"; }
svg() { $py "$helpers/writers.py" svg "$1" "$2" "$3" "$tmp.svg" && echo "$tmp.svg"; }
w_inkscape() { inkscape --export-type=pdf --export-filename="$4" "$(svg "$@")" 2>/dev/null; }
w_rsvg() { rsvg-convert -f pdf -o "$4" "$(svg "$@")"; }
office() { # FILTER FILE OUT: LibreOffice's print of FILE, with a profile of its own
  local out=$tmp-lo
  soffice -env:UserInstallation="file://$tmp-profile" --headless --convert-to "pdf:$1" --outdir "$out" \
    "$2" >/dev/null 2>&1
  mv "$out/$(basename "${2%.*}").pdf" "$3"
}
w_lo-draw() { office draw_pdf_Export "$(svg "$@")" "$4"; }
w_lo-impress() {
  pandoc -f markdown "$(markdown "$2" "$3" slides)" -o "$tmp.pptx"
  office impress_pdf_Export "$tmp.pptx" "$4"
}
w_lo-calc() { # the text's words and their lengths as a sheet
  tr -s '[:space:]' '\n' <"$2" | tr -d '",' | awk 'NF && NR <= 1500 { printf "%d,\"%s\",%d\n", NR, $0, length($0) }' \
    >"$tmp.csv"
  office calc_pdf_Export "$tmp.csv" "$4"
}
w_libharu() {
  if [ "$1" = en ]; then iconv -c -f utf-8 -t cp1252 "$2" >"$tmp.txt"; else cp "$2" "$tmp.txt"; fi
  "$src/hpdf" "$1" "$tmp.txt" "$3" "$4"
}
pages_of() { echo "$src/pages-$(basename "$1" .pdf | sed 's/-mixed$//')"; }
w_img2pdf() { img2pdf -o "$4" "$(pages_of "$4")"/*.jpg; }
w_tiff2pdf() { tiff2pdf -o "$4" "$(pages_of "$4")/all.tif"; }
w_tesseract() { [ "$1" = en ] && ls "$(pages_of "$4")"/*.png >"$tmp.list" &&
  tesseract "$tmp.list" "${4%.pdf}" -l eng pdf >/dev/null 2>&1; }

# Mixed documents are made of GPL-3 and the chapters, by the writers whose
# mixed documents would not be the same as their text-only ones.
writers=(tcpdf fpdf dompdf itext pdfbox fop weasyprint prawn pdflatex lualatex xelatex context platex r-pdf r-cairo_pdf
  gnuplot graphviz abiword groff gs-groff gs-enscript gs-paps pycairo reportlab matplotlib pillow qt inkscape rsvg lo-draw
  lo-impress lo-calc libharu img2pdf tiff2pdf tesseract)
no_mixed=" gnuplot graphviz groff gs-groff gs-enscript gs-paps inkscape rsvg lo-draw lo-calc img2pdf tiff2pdf tesseract "
one_writer() {
  local w=$1 t name lang file
  tmp=$src/$w # the writer's scratch files, one document at a time
  mkdir -p "$dir/$w"
  for t in "${texts[@]}"; do
    IFS=: read -r name lang file <<<"$t"
    "w_$w" "$lang" "$file" - "$dir/$w/$name.pdf" >/dev/null 2>>"$src/$w.log" || true
    case $no_mixed in *" $w "*) continue ;; esac
    case $name in GPL-3 | ref-*) ;; *) continue ;; esac
    "w_$w" "$lang" "$file" "$src/picture.png" "$dir/$w/$name-mixed.pdf" >/dev/null 2>>"$src/$w.log" || true
  done
}
running=0
for w in "${writers[@]}"; do
  one_writer "$w" &
  running=$((running + 1))
  [ "$running" -lt 6 ] || { wait -n || true; running=$((running - 1)); }
done
wait

# Rewrites of other writers' files.
mkdir -p "$dir/qpdf" "$dir/gs-pdfwrite"
for f in "$dir"/pdflatex/*.pdf; do qpdf --object-streams=generate "$f" "$dir/qpdf/pdflatex-$(basename "$f")" || true; done
for f in "$dir"/reportlab/*.pdf; do qpdf --linearize "$f" "$dir/qpdf/reportlab-$(basename "$f")" || true; done
for f in "$dir"/fop/*.pdf "$dir"/tcpdf/*.pdf; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$dir/gs-pdfwrite/$(basename "$(dirname "$f")")-$(basename "$f")" \
    "$f" || true
done

# A failed document may leave an empty or partial file: keep only those
# that pdfinfo reads.
find "$dir" -path "$src" -prune -o -name '*.pdf' -print | while IFS= read -r f; do
  pdfinfo "$f" >/dev/null 2>&1 || { echo "not made: ${f#"$dir/"}" >&2; rm -f "$f"; }
done
chmod -R u+w "$dir" # the search skips read-only files
for w in "${writers[@]}" qpdf gs-pdfwrite; do
  n=$(find "$dir/$w" -name '*.pdf' | wc -l)
  echo "$w: $n PDFs$([ "$n" -gt 0 ] || echo ", none made: $(tail -n 3 "$src/$w.log" 2>/dev/null | tr '\n' ' ')")"
done
touch "$dir/ready"

#!/usr/bin/env bash
# Times pages of text drawn by the draw device side by side with pdftoppm
# (poppler-utils) rendering the same page, at 72 and 150 dpi, each as a
# whole process writing a PPM: a generated page of about 6,000 glyphs in
# the base-14 fonts at sizes from 6 to 40 points, and the first page of the
# corpus's latin-base14.pdf when the corpus is present. Prints the median
# wall time of each side over RUNS runs (after one warm-up) and the ratio.
#
#   bench/text_bench.sh [BUILD-DIR] [RUNS]
set -euo pipefail

. "$(dirname "$0")/common.sh"
build=${1:-$root/build}
runs=${2:-9}
setup_render_bench

/usr/bin/python3 - "$work/text.pdf" <<'PY'
import random, sys
random.seed(5)
fonts = ["Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Italic"]
words = "the quick brown fox jumps over a lazy dog while five boxing wizards jump quickly".split()
content, y = [], 782.0
while True:
    size = random.choice([6, 7, 8, 9, 10, 10, 11, 12, 14, 18, 24, 40])
    y -= size * 1.2
    if y < 10:
        break
    line = " ".join(random.choice(words) for _ in range(int(700 / size)))
    content.append("BT /F%d %d Tf 10 %.1f Td (%s) Tj ET" % (random.randrange(len(fonts)), size, y, line))
content = "\n".join(content).encode()
res = " ".join("/F%d << /Type /Font /Subtype /Type1 /BaseFont /%s >>" % (i, f) for i, f in enumerate(fonts))
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
         "/Resources << /Font << %s >> >> >>" % res).encode(),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
pdf, offsets = b"%PDF-1.7\n", []
for i, o in enumerate(objs):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
pdf += b"".join(b"%010d 00000 n \n" % off for off in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(pdf)
PY

pages=("$work/text.pdf")
[ -e "$corpus/generated/latin-base14.pdf" ] && pages+=("$corpus/generated/latin-base14.pdf")
compare_render_times "${pages[@]}"

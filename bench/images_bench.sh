#!/usr/bin/env bash
# Times pages of images and shadings drawn by the draw device side by side
# with pdftoppm (poppler-utils) rendering the same page, at 72 and 150 dpi,
# each as a whole process writing a PPM: a generated page of 48 images (RGB,
# gray, CMYK, Indexed and image masks; magnified, reduced, turned and
# mirrored), a generated page with a shading of every type, and corpus pages
# of radial and axial shadings and photographs when the corpus is present.
# Prints the median wall time of each side over RUNS runs (after one
# warm-up) and the ratio.
#
#   bench/images_bench.sh [BUILD-DIR] [RUNS]
set -euo pipefail

. "$(dirname "$0")/common.sh"
build=${1:-$root/build}
runs=${2:-9}
setup_render_bench

/usr/bin/python3 - "$work" <<'PY'
import math, random, struct, sys, zlib
random.seed(11)
out = sys.argv[1]

def write_pdf(path, content, resources, objects):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << %s >> >>" % resources).encode()]
    def stream(d, data):
        return b"<< %s /Length %d >>\nstream\n" % (d.encode(), len(data)) + data + b"\nendstream"
    objs.append(stream("", content.encode()))
    objs += [stream(d, data) for d, data in objects]
    pdf, offsets = b"%PDF-1.7\n", []
    for i, o in enumerate(objs):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "wb").write(pdf)

def samples(w, h, n):
    return bytes(((x * 255 // w) if k == 0 else (y * 255 // h) if k == 1 else ((x ^ y) & 255))
                 for y in range(h) for x in range(w) for k in range(n))

# Images: deflated samples, as producers write them.
kinds = [("/DeviceRGB", 3, 320, 240), ("/DeviceGray", 1, 400, 300), ("/DeviceCMYK", 4, 200, 150),
         ("[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]", 1, 64, 48)]
objects, names = [], []
for cs, n, w, h in kinds:
    data = samples(w, h, n) if not cs.startswith("[") else bytes((x + y) % 4 for y in range(h) for x in range(w))
    objects.append(("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent 8 "
                    "/Filter /FlateDecode" % (w, h, cs), zlib.compress(data)))
mask = bytes(random.getrandbits(8) for _ in range(64 * 64 // 8))
objects.append(("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ImageMask true /BitsPerComponent 1", mask))
content = []
for i in range(48):
    x, y = 20 + (i % 6) * 98, 20 + (i // 6) * 96
    s = random.choice([40, 60, 90, 140])
    a = random.choice([0, 0, 90, 180, 15, 33])
    c, si = math.cos(math.radians(a)), math.sin(math.radians(a))
    flip = random.choice([1, -1])
    content.append("q 1 0 0 rg %.3f %.3f %.3f %.3f %.1f %.1f cm /Im%d Do Q" %
                   (s * c * flip, s * si * flip, -s * si, s * c, x + 45, y + 45, i % 5))
res = "/XObject << %s >>" % " ".join("/Im%d %d 0 R" % (i, 5 + i) for i in range(5))
write_pdf(out + "/images.pdf", "\n".join(content), res, objects)

# Shadings of every type.
def mesh(points, colors, flags=None):
    b = b""
    for i, (p, c) in enumerate(zip(points, colors)):
        if flags is not None:
            b += bytes([flags[i]])
        b += struct.pack(">HH", int(p[0] / 612 * 65535), int(p[1] / 792 * 65535)) + bytes(c)
    return b
entries = "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /Decode [0 612 0 792 0 1 0 1 0 1]"
ramp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"
tri = mesh([(20, 20), (280, 40), (60, 250), (300, 260)], [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)],
           [0, 0, 0, 1])
lattice = mesh([(320 + c * 70, 20 + r * 60) for r in range(4) for c in range(4)],
               [(c * 80, r * 80, 200) for r in range(4) for c in range(4)])
coons = bytes([0]) + b"".join(struct.pack(">HH", int(x / 612 * 65535), int(y / 792 * 65535)) for x, y in
        [(20, 300), (40, 380), (10, 460), (30, 540), (110, 560), (200, 520), (290, 550), (270, 470), (300, 390),
         (280, 300), (190, 330), (100, 290)]) + bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
objects = [(("/ShadingType 4 /BitsPerFlag 8 " + entries), tri), (("/ShadingType 5 /VerticesPerRow 4 " + entries), lattice),
           (("/ShadingType 6 /BitsPerFlag 8 " + entries), coons),
           ("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", b"{ 2 copy mul }")]
res = ("/Shading << /S1 << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [270 0 0 200 320 560] "
       "/Function 8 0 R >> "
       "/S2 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [320 300 590 540] " + ramp + " >> "
       "/S3 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [150 680 10 170 700 90] /Extend [true true] " + ramp +
       " >> /S4 5 0 R /S5 6 0 R /S6 7 0 R >>")
content = ("q 0 0 612 792 re W n /S3 sh Q q 320 300 270 240 re W n /S2 sh Q q 320 560 270 200 re W n /S1 sh Q "
           "/S4 sh /S5 sh /S6 sh")
write_pdf(out + "/shadings.pdf", content, res, objects)
PY

pages=("$work/images.pdf" "$work/shadings.pdf")
for f in real/radial_gradients.pdf real/alphatrans.pdf real/bug1065245.pdf; do
  [ -e "$corpus/$f" ] && pages+=("$corpus/$f")
done
compare_render_times "${pages[@]}"

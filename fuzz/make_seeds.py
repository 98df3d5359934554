#!/usr/bin/python3
"""Seed corpora for the fuzz targets.

    fuzz/make_seeds.py OUT [CORPUS]

Writes OUT/<target>/ for every target: whole PDF files from CORPUS (default
../shared/corpus beside the source tree), the streams cut out of them (dictionary and data for the filters, decoded
contents, CMaps and font programs with their kind), JPEG streams, a few
small hand-made inputs for each parser, and small images of every file
format when Pillow is installed. Seeds larger than 256 KiB are left out, so
that runs stay quick.
"""
import hashlib
import io
import os
import re
import sys
import zlib

MAX_SEED = 256 * 1024
here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1]
corpus = sys.argv[2] if len(sys.argv) > 2 else os.environ.get(
    "ORVANE_CORPUS", os.path.join(here, "..", "..", "shared", "corpus"))

TARGETS = ["lexer", "document", "filter", "content", "cmap", "font", "type1", "search", "render", "xref",
           "png", "jpeg", "gif", "bmp", "pnm", "tiff"]
for t in TARGETS:
    os.makedirs(os.path.join(out, t), exist_ok=True)


def put(target, data):
    if not data or len(data) > MAX_SEED:
        return
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def pdf_files():
    for root, _, files in os.walk(corpus):
        for name in sorted(files):
            if name.lower().endswith(".pdf"):
                yield os.path.join(root, name)


STREAM = re.compile(rb"(\d+)\s+(\d+)\s+obj\s*(<<.*?>>)\s*stream\r?\n", re.S)


def streams(pdf):
    """(dictionary, raw data) of each stream written plainly in the file."""
    for m in STREAM.finditer(pdf):
        end = pdf.find(b"endstream", m.end())
        if end < 0:
            continue
        data = pdf[m.end():end].rstrip(b"\r\n")
        yield m.group(3), data


def decrypted_type1(program):
    """The Type 1 target's form of a program: a first byte of 1, then the
    program with its private part decrypted, which the target encrypts."""
    at = program.find(b"eexec")
    if not program.startswith(b"%!") or at < 0:
        return None
    i = at + 5
    if program[i:i + 1] == b"\r":
        i += 1
    if program[i:i + 1] == b"\n":
        i += 1
    out = bytearray(program)
    r = 55665
    for k in range(i, len(out)):
        c = out[k]
        out[k] = c ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return b"\x01" + bytes(out)


def decoded(dictionary, data):
    if b"/FlateDecode" in dictionary and b"/DecodeParms" not in dictionary:
        try:
            return zlib.decompress(data)
        except zlib.error:
            return None
    if b"/Filter" not in dictionary:
        return data
    return None


FONT_KINDS = [  # (kind byte of the font target, test on the stream dictionary)
    (2, lambda d: b"/Type1C" in d),
    (4, lambda d: b"/CIDFontType0C" in d),
    (3, lambda d: b"/OpenType" in d),
    (0, lambda d: b"/Length2" in d),
    (1, lambda d: b"/Length1" in d),
]

for path in pdf_files():
    with open(path, "rb") as f:
        pdf = f.read()
    for t in ("document", "search", "render", "lexer"):
        put(t, pdf)
    encrypted = b"/Encrypt" in pdf
    for dictionary, data in streams(pdf):
        if not encrypted:
            put("filter", dictionary + b"stream\n" + data)
        if b"/DCTDecode" in dictionary and data[:2] == b"\xff\xd8":
            put("jpeg", data)
        if encrypted:
            continue
        plain = decoded(dictionary, data)
        if plain is None:
            continue
        if b"begincmap" in plain:
            put("cmap", plain)
        elif b"/Length1" in dictionary or b"/Subtype" in dictionary and any(
                k in dictionary for k in (b"/Type1C", b"/CIDFontType0C", b"/OpenType")):
            for kind, test in FONT_KINDS:
                if test(dictionary):
                    put("font", bytes([kind]) + plain)
                    if kind == 0:
                        put("type1", b"\x00" + plain)
                        put("type1", decrypted_type1(plain))
                    if kind == 1:
                        put("font", bytes([5]) + plain)
                    break
        elif b"/Image" not in dictionary and re.search(rb"\b(BT|re|Do|cm)\b", plain[:4096]):
            put("content", plain)

# Small hand-made inputs, so that every target has seeds without the corpus.
put("lexer", b"1 0 obj << /A [1 2.5 -3 (str\\)ing) <414243> /N#20ame true false null 4 0 R] >> endobj\n"
             b"2 0 obj << /Length 3 >> stream\nabc\nendstream endobj 10 20 [ { } ] %comment\n")
put("cmap", b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            b"/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
            b"2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
            b"2 beginbfchar <41> <0041> <8001> <D83DDE00> endbfchar\n"
            b"2 beginbfrange <42> <45> <0062> <8100> <8102> [<0061> <00660066> <0063>] endbfrange\n"
            b"1 begincidrange <9000> <90FF> 100 endcidrange\n"
            b"1 begincidchar <46> 7 endcidchar\n"
            b"endcmap CMapName currentdict /CMap defineresource pop end end\n")
put("content", b"q 1 0 0 1 10 10 cm 0 0 50 50 re f Q BT /F1 12 Tf 10 100 Td (Hello) Tj [(W) -120 (orld)] TJ ET\n"
               b"BT /F2 10 Tf 10 50 Td (aaa) Tj /F3 10 Tf <30423044> Tj ET /G1 gs /CS1 cs 1 sc 5 5 20 20 re f\n"
               b"/Im1 Do /Fm1 Do /Sh1 sh /Pattern cs /P1 scn 0 0 100 100 re f\n"
               b"BI /W 2 /H 2 /CS /G /BPC 8 ID \x00\xff\xff\x00 EI\n"
               b"0 0 m 100 100 l 50 0 30 30 80 90 c h W n /OC /X BDC EMC\n")
hello = b"Hello, hello, hello. " * 8
put("filter", b"<< /Filter /FlateDecode >>stream\n" + zlib.compress(hello))
put("filter", b"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>stream\n" +
    zlib.compress(b"".join(b"\x02" + bytes([i, i + 1, i + 2, i + 3]) for i in range(0, 64, 4))))
put("filter", b"<< /Filter [/AHx /A85 /RL] >>stream\n414243>")
put("filter", b"<< /Filter /ASCII85Decode >>stream\n87cURD]i,\"Ebo80~>")
put("filter", b"<< /Filter /RunLengthDecode >>stream\n\x02abc\xfdx\x80")
put("filter", b"<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>stream\n\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01")
put("filter", b"<< /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 /Rows 2 >> >>stream\n"
    b"\x26\xa0\x00\x10\x01")
put("filter", b"<< /Filter /JBIG2Decode >>stream\n\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13\x00\x00\x00"
    b"\x10\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00")
# The cross-reference target reads a layout byte (its flags above bit 2), a
# spread of the object numbers, a mask of the references that name numbers
# no section lists, how each picks its number, the trailer's Size, and the
# page's contents: every layout with each spread, with none, some and all of
# those references.
for layout in range(6):
    for flags in (0x00, 0x08, 0x18, 0x28):
        for spread in (0, 0x41, 0x02, 0x03):
            for mask in (0x0000, 0x0009, 0x5AA5, 0xFFFF):
                choices = bytes((layout * 37 + spread + i * 11 + mask) & 0xFF for i in range(16))
                size = bytes([(layout + mask) & 3])
                word = b"\x10\x27" if spread & 3 == 2 else b""
                put("xref", bytes([layout | flags, spread]) + word + mask.to_bytes(2, "little") + choices + size +
                    b"BT /F1 9 Tf 5 5 Td (seed) Tj ET")
urw = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"
if os.path.exists(urw) and os.path.getsize(urw) <= MAX_SEED:
    with open(urw, "rb") as f:
        program = f.read()
        put("font", b"\x00" + program)
        put("type1", decrypted_type1(program))
put("pnm", b"P1\n4 2\n1 0 1 0\n0 1 0 1\n")
put("pnm", b"P2\n2 2\n65535\n0 1000 60000 65535\nP3 1 1 255 255 0 0\n")
put("pnm", b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04\x05\x06\x07\x08")

try:
    from PIL import Image
except ImportError:
    Image = None
if Image:
    def save(target, image, fmt, **options):
        b = io.BytesIO()
        image.save(b, fmt, **options)
        put(target, b.getvalue())

    rgb = Image.new("RGB", (9, 7))
    for x in range(9):
        for y in range(7):
            rgb.putpixel((x, y), (x * 28, y * 36, (x ^ y) * 16))
    for mode in ("1", "L", "P", "RGB", "RGBA", "LA", "I;16"):
        img = rgb.convert(mode) if mode != "I;16" else rgb.convert("L").convert("I;16")
        save("png", img, "PNG")
        if mode in ("1", "L", "P", "RGB", "RGBA"):
            save("bmp", img, "BMP")
        if mode in ("1", "L", "RGB"):
            save("pnm", img, "PPM")
        save("tiff", img, "TIFF")
    save("png", rgb, "PNG", optimize=True, dpi=(300, 300))
    save("png", rgb.convert("P"), "PNG", transparency=3)
    save("gif", rgb.convert("P"), "GIF")
    save("gif", rgb.convert("P"), "GIF", save_all=True, append_images=[rgb.convert("P").rotate(90)],
         transparency=0, interlace=True)
    for comp in ("tiff_lzw", "tiff_adobe_deflate", "packbits", "jpeg", "group4"):
        img = rgb.convert("1") if comp == "group4" else rgb
        save("tiff", img, "TIFF", compression=comp)
    save("tiff", rgb, "TIFF", save_all=True, append_images=[rgb.convert("L")])
    save("jpeg", rgb, "JPEG", quality=50)
    save("jpeg", rgb, "JPEG", progressive=True)
    save("jpeg", rgb.convert("L"), "JPEG")
    save("jpeg", rgb.convert("CMYK"), "JPEG")

#!/usr/bin/env python3
"""Write mutants of PDF files for the robustness campaign (bench/fuzz_corpus.sh).

    fuzz_mutate.py SEED FIRST COUNT OUTDIR INPUT.pdf...

Mutant number i (FIRST <= i < FIRST+COUNT) is made from input i % len(inputs)
with a generator seeded from (SEED, i), so one mutant can be rebuilt alone.
Each mutant is OUTDIR/m<i>.pdf; OUTDIR/m<i>.txt says how it was made.
"""
import random
import re
import sys
import zlib

# Keys whose numbers size tables, loops and allocations.
SIZE_KEYS = (b"Length|Count|W|Size|N|Width|Height|BitsPerComponent|Columns|Rows|"
             b"Predictor|Colors|First|Index|Prev|K|Length1|Length2|Length3|"
             b"EarlyChange|BitsPerCoordinate|BitsPerFlag|Decode|Range|Domain|"
             b"FirstChar|LastChar|Widths|DW|W2|XStep|YStep|BBox|Matrix|Rotate|"
             b"UserUnit|MediaBox|CropBox|SMaskInData|Order|Encrypt|R|V|P|"
             b"Kids|Parent|Type|Subtype|Filter|DecodeParms|Mask|SMask|Font|"
             b"Resources|XObject|Pattern|Shading|ColorSpace|Function|Functions")
KEY_NUM = re.compile(rb"/(" + SIZE_KEYS + rb")(\s*\[?\s*)(-?\d+(?:\.\d+)?)")
NUMBER = re.compile(rb"(?<![A-Za-z0-9.#/])-?\d+(?:\.\d+)?(?![A-Za-z0-9.])")
STREAM = re.compile(rb"stream\r?\n")
OPERATORS = [b"q", b"Q", b"BT", b"ET", b"Tf", b"Tj", b"TJ", b"'", b"\"", b"Td",
             b"TD", b"Tm", b"T*", b"cm", b"Do", b"BI", b"ID", b"EI", b"re", b"W",
             b"n", b"f", b"S", b"sh", b"gs", b"cs", b"scn", b"Tz", b"TL", b"Tc",
             b"d0", b"d1", b"BDC", b"EMC", b"BX", b"EX", b"[", b"]", b"<<", b">>",
             b"(", b")", b"<", b">", b"{", b"}"]
CMAP_WORDS = [b"begincodespacerange", b"endcodespacerange", b"beginbfchar",
              b"endbfchar", b"beginbfrange", b"endbfrange", b"begincidrange",
              b"endcidrange", b"usecmap", b"<0000>", b"<FFFF>", b"<FFFFFFFF>",
              b"<00>", b"[<0041><0042>]", b"65535", b"4294967295"]


def hostile_number(rng):
    return rng.choice([b"0", b"-1", b"-2147483648", b"2147483647", b"2147483648",
                       b"4294967295", b"4294967296", b"9223372036854775807",
                       b"99999999999999999999", b"1e308", b"-0", b"0.5", b"1000000",
                       b"65536", b"16777216", b"268435456", b"3", b"255", b"256",
                       b"-100000", b"nan", b"1", b"2", b"7", b"33", b"1.5e9"])


def flip_bytes(data, rng):
    d = bytearray(data)
    for _ in range(rng.randint(1, 24)):
        p = rng.randrange(len(d))
        if rng.random() < 0.5:
            d[p] ^= 1 << rng.randrange(8)
        else:
            d[p] = rng.randrange(256)
    return bytes(d), "flip"


def truncate(data, rng):
    n = rng.randrange(1, len(data))
    return data[:n], "truncate %d" % n


def chunk(data, rng):
    n = len(data)
    a = rng.randrange(n)
    length = min(n - a, rng.randint(1, max(1, min(4096, n // 4))))
    if rng.random() < 0.5:
        return data[:a] + data[a + length:], "delete %d+%d" % (a, length)
    b = rng.randrange(n)
    return data[:b] + data[a:a + length] * rng.randint(1, 4) + data[b:], "dup %d+%d at %d" % (a, length, b)


def tweak_numbers(data, rng, key_only):
    matches = list((KEY_NUM if key_only else NUMBER).finditer(data))
    if not matches:
        return flip_bytes(data, rng)
    out = data
    notes = []
    for m in sorted(rng.sample(matches, min(len(matches), rng.randint(1, 4))),
                    key=lambda m: m.start(), reverse=True):
        g = 3 if key_only else 0
        v = hostile_number(rng)
        out = out[:m.start(g)] + v + out[m.end(g):]
        notes.append((m.group(1) if key_only else b"#").decode() + "=" + v.decode())
    return out, "numbers " + " ".join(notes)


def mutate_text(body, rng):
    """Mutate decoded stream text: content streams, CMaps, fonts, images."""
    if not body:
        return body
    r = rng.random()
    if r < 0.25:
        return flip_bytes(body, rng)[0]
    if r < 0.45:
        return tweak_numbers(body, rng, False)[0]
    if r < 0.6:
        return chunk(body, rng)[0]
    if r < 0.7:
        return body[:rng.randrange(len(body))]
    if r < 0.74:
        unit = rng.choice([b"q ", b"[", b"BT ", b"<<", b"(", b"0 0 m ", b"1 0 0 1 0 0 cm "])
        p = rng.randrange(len(body) + 1)
        return body[:p] + unit * rng.choice([1000, 50000]) + body[p:]
    words = OPERATORS if r < 0.9 else CMAP_WORDS
    d = body
    for _ in range(rng.randint(1, 8)):
        p = rng.randrange(len(d) + 1)
        ins = b" " + rng.choice(words) + b" "
        if rng.random() < 0.3:
            ins = b" " + hostile_number(rng) + ins
        d = d[:p] + ins + d[p:]
    return d


def mutate_flate_stream(data, rng):
    """Inflate a deflated stream, mutate its data, deflate it back and fix /Length."""
    found = []
    for m in STREAM.finditer(data):
        start = m.end()
        dict_start = data.rfind(b"obj", max(0, m.start() - 4096), m.start())
        if dict_start < 0:
            continue
        head = data[dict_start:m.start()]
        if b"FlateDecode" not in head and b"/Fl " not in head and b"/Fl/" not in head:
            continue
        end = data.find(b"endstream", start)
        if end < 0:
            continue
        found.append((dict_start, start, end))
    if not found:
        return tweak_numbers(data, rng, True)
    dict_start, start, end = rng.choice(found)
    raw = data[start:end]
    try:
        body = zlib.decompressobj().decompress(raw)
    except zlib.error:
        return flip_bytes(data, rng)
    if not body:
        return flip_bytes(data, rng)
    new = zlib.compress(mutate_text(body, rng))
    head = data[dict_start:start]
    lm = re.search(rb"/Length\s+(\d+)(?!\s+\d+\s+R)", head)
    if lm:
        head = head[:lm.start(1)] + str(len(new)).encode() + head[lm.end(1):]
    return data[:dict_start] + head + new + b"\n" + data[end:], "stream at %d (%d bytes inflated)" % (start, len(body))


REF = re.compile(rb"(?<![0-9])(\d+)\s+(\d+)\s+R(?![A-Za-z])")
OBJ = re.compile(rb"(?<![0-9])(\d+)\s+0\s+obj")


def retarget_refs(data, rng):
    """Point references at other objects, or at the object holding them: loops in
    page trees, resources, forms, fonts, /Parent and /Prev chains."""
    refs = list(REF.finditer(data))
    objs = [m.group(1) for m in OBJ.finditer(data)]
    if not refs or not objs:
        return tweak_numbers(data, rng, True)
    out = data
    notes = []
    for m in sorted(rng.sample(refs, min(len(refs), rng.randint(1, 3))),
                    key=lambda m: m.start(), reverse=True):
        if rng.random() < 0.5:
            holder = OBJ.findall(data[:m.start()])
            target = holder[-1] if holder else rng.choice(objs)
        else:
            target = rng.choice(objs)
        out = out[:m.start(1)] + target + out[m.end(1):]
        notes.append(m.group(1).decode() + "->" + target.decode())
    return out, "refs " + " ".join(notes)


def deep_nesting(data, rng):
    """Insert a long run of openers (or a long operator run) into the file or a stream."""
    unit = rng.choice([b"[", b"<<", b"<< /A ", b"q ", b"BT ", b"[ (", b"{", b"BX "])
    blob = unit * rng.choice([1000, 20000, 200000])
    p = rng.randrange(len(data))
    return data[:p] + blob + data[p:], "nest %r" % unit


def mutate(data, rng):
    r = rng.random()
    if r < 0.08:
        out, how = retarget_refs(data, rng)
    elif r < 0.11:
        out, how = deep_nesting(data, rng)
    elif r < 0.15:
        out, how = flip_bytes(data, rng)
    elif r < 0.22:
        out, how = truncate(data, rng)
    elif r < 0.32:
        out, how = chunk(data, rng)
    elif r < 0.52:
        out, how = tweak_numbers(data, rng, True)
    elif r < 0.60:
        out, how = tweak_numbers(data, rng, False)
    else:
        out, how = mutate_flate_stream(data, rng)
    # Now and then stack a second mutation on the first.
    if rng.random() < 0.15:
        out, how2 = mutate(out, rng)
        how += "; " + how2
    return out, how


def main():
    seed, first, count, outdir = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    inputs = sys.argv[5:]
    cache = {}
    for i in range(first, first + count):
        src = inputs[i % len(inputs)]
        if src not in cache:
            with open(src, "rb") as f:
                cache[src] = f.read()
        rng = random.Random(seed * 1000003 + i)
        out, how = mutate(cache[src], rng)
        with open("%s/m%d.pdf" % (outdir, i), "wb") as f:
            f.write(out)
        with open("%s/m%d.txt" % (outdir, i), "w") as f:
            f.write("%s: %s\n" % (src, how))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compares the heights of the search program's hit boxes with the heights
pdftotext -bbox gives the words they fall in, over the PDF files of a folder
and its subfolders, and prints per font kind the number of hits, the median
ratio (ours / pdftotext's) and how many are over 1.6 and 2 times, or under
0.6 times, pdftotext's height.

  bench/box_heights.py FOLDER [--program PATH] [--words N] [--worst N] [--jobs N]

For each file the N most frequent words of each kind are searched (Latin
words of four letters or more; for CJK text, pairs of CJK characters). A
word's kind comes from the font pdftohtml -xml names for its text and the
fonts pdffonts lists: Type3, CJK (a word with CJK characters in any other
font), mono (a font whose name tells a fixed pitch) or Latin. Needs
poppler-utils. The program defaults to $ZODARA, else build/bin/Zodara.rov;
files without the owner's write bit are copied first (the program skips them).
"""
import argparse
import collections
import html
import math
import concurrent.futures
import os
import re
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>')
PAGE = re.compile(r'<page width=')
CHUNK = re.compile(r'<text top="(-?\d+)" left="(-?\d+)" width="(\d+)" height="(\d+)" font="(\d+)">(.*?)</text>')
SPEC = re.compile(r'<fontspec id="(\d+)" size="[^"]*" family="([^"]*)"')
MONO = re.compile(r'mono|courier|typewriter|cmtt|consol|menlo|code|fixed', re.I)


def is_cjk(c):
    o = ord(c)
    return (0x2E80 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF or 0xF900 <= o <= 0xFAFF or
            0xFF00 <= o <= 0xFFEF or 0x1100 <= o <= 0x11FF or o >= 0x20000)


def run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace").stdout


def font_types(pdf):
    """pdffonts' names and types (the words between the name and the last six columns)."""
    rows = [l.split() for l in run(["pdffonts", pdf]).splitlines()[2:]]
    return [(r[0], " ".join(r[1:-6])) for r in rows if len(r) > 7]


def page_words(pdf):
    """Per page (1-based), the words of pdftotext -bbox: (text, x0, y0, x1, y1)."""
    text = run(["pdftotext", "-bbox", pdf, "-"])
    pages = []
    for part in PAGE.split(text)[1:]:
        pages.append([(html.unescape(m[4]), float(m[0]), float(m[1]), float(m[2]), float(m[3])) for m in WORD.findall(part)])
    return pages


def chunk_fonts(pdf):
    """Per page, pdftohtml's text chunks: (x0, top, x1, bottom, family)."""
    xml = run(["pdftohtml", "-xml", "-i", "-zoom", "1", "-stdout", pdf])
    families, pages = {}, {}
    page = 0
    for line in xml.splitlines():
        if line.startswith("<page number="):
            page = int(line.split('"')[1])
        elif (m := SPEC.search(line)):
            families[m[1]] = m[2]
        elif (m := CHUNK.match(line)):
            top, left, w, h = (int(m[i]) for i in range(1, 5))
            pages.setdefault(page, []).append((left, top, left + w, top + h, families.get(m[5], "")))
    return pages


def kind_of(text, family, types):
    matches = [t for n, t in types if family and n.startswith(family)]
    has_type3 = any(t == "Type 3" for _, t in types)
    ftype = matches[0] if matches else ("Type 3" if has_type3 else "?")
    if ftype == "Type 3":
        return "Type3", ftype
    if any(is_cjk(c) for c in text):
        return "CJK", ftype
    if MONO.search(family):
        return "mono", ftype
    return "Latin", ftype


def candidates(text):
    if any(is_cjk(c) for c in text):
        return [text[i:i + 2] for i in range(len(text) - 1) if is_cjk(text[i]) and is_cjk(text[i + 1])]
    return [text] if re.fullmatch(r"[A-Za-z]{4,}", text) else []


def measure(pdf, program, per_kind):
    types = font_types(pdf)
    words = page_words(pdf)
    chunks = chunk_fonts(pdf)
    labelled = []  # page, word, kind, type
    counts = collections.defaultdict(collections.Counter)
    for page, ws in enumerate(words, 1):
        for w in ws:
            cx, cy, h = (w[1] + w[3]) / 2, (w[2] + w[4]) / 2, w[4] - w[2]
            family = ""
            for c in chunks.get(page, []):
                if c[0] - 1 <= cx <= c[2] + 1 and abs((c[1] + c[3]) / 2 - cy) <= max(h, c[3] - c[1], 2):
                    family = c[4]
                    break
            kind = kind_of(w[0], family, types)
            labelled.append((page, w, kind))
            for s in dict.fromkeys(candidates(w[0])):
                counts[kind[0]][s] += 1
    out = []
    for kind, counter in counts.items():
        for s, _ in counter.most_common(per_kind):
            csv = run([program, "-H", "-P", "-Q", "-R", s, pdf])
            for row in csv.splitlines():
                f = row.split(",")
                if len(f) != 6:
                    continue
                page, box = int(f[0]), [float(v) for v in f[2:]]
                best, overlap = None, 0
                for p, w, k in labelled:
                    if p != page or s not in w[0] or w[4] < box[1] or w[2] > box[3]:
                        continue
                    o = min(w[3], box[2]) - max(w[1], box[0])
                    if o > overlap:
                        best, overlap = (w, k), o
                if best and best[0][4] > best[0][2]:
                    w, k = best
                    out.append((k[0], k[1], (box[3] - box[1]) / (w[4] - w[2]), os.path.basename(pdf), page, s))
    return out


def summary(label, ratios):
    n = len(ratios)
    return "%-24s %6d  median %5.2f  >1.6: %5d  >2: %5d  <0.6: %5d" % (
        label, n, statistics.median(ratios), sum(r > 1.6 for r in ratios), sum(r > 2 for r in ratios),
        sum(r < 0.6 for r in ratios))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--program", default=os.environ.get("ZODARA", os.path.join(ROOT, "build/bin/Zodara.rov")))
    ap.add_argument("--words", type=int, default=4, help="words searched per kind and file")
    ap.add_argument("--worst", type=int, default=0, help="list this many hits farthest from pdftotext's height")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    for tool in ("pdftotext", "pdftohtml", "pdffonts"):
        if not shutil.which(tool):
            sys.exit("%s is missing: apt-get install -y poppler-utils" % tool)
    with tempfile.TemporaryDirectory() as tmp:
        pdfs = []
        for d, _, files in os.walk(a.folder):
            for f in sorted(files):
                if f.lower().endswith(".pdf"):
                    path = os.path.join(d, f)
                    # The program skips files without the owner's write bit,
                    # which os.access does not see for root.
                    if not os.stat(path).st_mode & stat.S_IWUSR:
                        copy = os.path.join(tmp, "%d-%s" % (len(pdfs), f))
                        shutil.copyfile(path, copy)
                        path = copy
                    pdfs.append(path)
        hits = []
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for result in pool.map(lambda p: measure(p, a.program, a.words), sorted(pdfs)):
                hits.extend(result)
    if not hits:
        sys.exit("no hits measured")
    by_kind, by_type = collections.defaultdict(list), collections.defaultdict(list)
    for k, t, r, *_ in hits:
        by_kind[k].append(r)
        by_type["%s / %s" % (k, t)].append(r)
    print("%d files, %d hits; height ours / pdftotext's" % (len(pdfs), len(hits)))
    print(summary("all", [h[2] for h in hits]))
    for k in sorted(by_kind):
        print(summary(k, by_kind[k]))
    for k in sorted(by_type):
        print("  " + summary(k, by_type[k]))
    for k, t, r, f, p, s in sorted(hits, key=lambda h: -abs(math.log(h[2])))[:a.worst]:
        print("%6.2f  %-5s %-14s %s page %d: %s" % (r, k, t, f, p, s))


if __name__ == "__main__":
    main()

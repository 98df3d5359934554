#!/usr/bin/env python3
"""Holds the frames the search program gives the words of OCR'd pages against
the words' images, as tesseract's hOCR of the page image boxes them: the
files and word boxes that bench/ocr_cases.sh makes (NAME-*.pdf beside
NAME.words). For each file, of the hOCR's words: how many the program finds
over their image (a hit of the word's text that overlaps its box), and of
those the share whose frame has both ends within a tenth of the word's width
of the image's, whose frame and image overlap by half their union (IoU), whose
frame reaches down to the image's bottom (its descenders) and up to its top,
within a pixel of the scan, and how many frames reach past the middle of a
neighbouring line.

  bench/ocr_frames.py FOLDER [--program PATH] [--pdftotext] [--worst N]

With --pdftotext the same for pdftotext -bbox's words. The program defaults
to $ZODARA, else build/bin/Zodara.rov.
"""
import argparse
import collections
import concurrent.futures
import glob
import html
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>')


def read_words(path):
    """The lines and words of a .words file: lines as boxes, words as (box, text, line index)."""
    lines, words, dpi = [], [], 300.0
    for row in open(path, encoding="utf-8"):
        f = row.rstrip("\n").split(" ", 5)
        if f[0] == "D":
            dpi = float(f[1])
        elif f[0] == "L":
            lines.append(tuple(map(float, f[1:5])))
        elif f[0] == "W" and len(f) == 6:
            words.append((tuple(map(float, f[1:5])), f[5], len(lines) - 1))
    return lines, words, dpi


def iou(a, b):
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter)


def program_hits(program, pdf, texts):
    hits = {}
    env = dict(os.environ, LC_ALL="C.UTF-8")
    for t in texts:
        out = subprocess.run([program, "-H", "-P", "-Q", "-R", "--", t, pdf], capture_output=True, env=env).stdout
        boxes = []
        for row in out.decode("utf-8", "replace").splitlines():
            f = row.split(",")
            if len(f) == 6 and f[0] == "1":
                boxes.append(tuple(map(float, f[2:])))
        hits[t] = boxes
    return hits


def pdftotext_hits(pdf):
    text = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"], capture_output=True,
                          text=True, errors="replace").stdout
    hits = collections.defaultdict(list)
    for m in WORD.findall(text):
        hits[html.unescape(m[4])].append(tuple(map(float, m[:4])))
    return hits


def neighbours(lines, i):
    """The nearest lines above and below line i that share some of its width."""
    me = lines[i]
    above = below = None
    for j, l in enumerate(lines):
        if j == i or min(l[2], me[2]) - max(l[0], me[0]) <= 0:
            continue
        mid = (l[1] + l[3]) / 2
        if mid < (me[1] + me[3]) / 2 and (above is None or mid > above):
            above = mid
        if mid > (me[1] + me[3]) / 2 and (below is None or mid < below):
            below = mid
    return above, below


def measure(pdf, words_file, source, program):
    lines, words, dpi = read_words(words_file)
    pixel = 72 / dpi
    hits = pdftotext_hits(pdf) if source == "pdftotext" else program_hits(program, pdf, {w[1] for w in words})
    r = collections.Counter(words=len(words))
    worst = []
    for box, text, li in words:
        cands = hits.get(text, []) if source != "pdftotext" else [h for t, hs in hits.items() if text in t for h in hs]
        best = max(cands, key=lambda h: iou(h, box), default=None)
        if best is None or iou(best, box) == 0:
            worst.append((1e9, text, box, None))
            continue
        r["found"] += 1
        width = box[2] - box[0]
        ends = max(abs(best[0] - box[0]), abs(best[2] - box[2]))
        r["ends"] += ends <= 0.1 * width
        r["iou"] += iou(best, box) >= 0.5
        r["bottom"] += best[3] >= box[3] - pixel
        r["top"] += best[1] <= box[1] + pixel
        if li >= 0:
            above, below = neighbours(lines, li)
            r["past"] += (above is not None and best[1] < above) or (below is not None and best[3] > below)
        worst.append((ends / width, text, box, best))
    return r, worst


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--program", default=os.environ.get("ZODARA", os.path.join(ROOT, "build/bin/Zodara.rov")))
    ap.add_argument("--pdftotext", action="store_true")
    ap.add_argument("--worst", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    jobs = []
    for words_file in sorted(glob.glob(os.path.join(a.folder, "*.words"))):
        name = os.path.basename(words_file)[:-6]
        for pdf in sorted(glob.glob(os.path.join(a.folder, name + "-*.pdf"))):
            jobs.append((pdf, words_file))
    sources = ["program"] + (["pdftotext"] if a.pdftotext else [])
    totals = {s: collections.Counter() for s in sources}
    print("%-34s %-9s %5s %5s %6s %6s %6s %6s %5s" % ("file", "by", "words", "found", "ends", "IoU", "bottom", "top",
                                                       "past"))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        results = {(j[0], s): pool.submit(measure, j[0], j[1], s, a.program) for j in jobs for s in sources}
        for pdf, _ in jobs:
            for s in sources:
                r, worst = results[(pdf, s)].result()
                totals[s].update(r)
                n = max(r["found"], 1)
                print("%-34s %-9s %5d %5d %6.3f %6.3f %6.3f %6.3f %5d" % (
                    os.path.basename(pdf), s, r["words"], r["found"], r["ends"] / n, r["iou"] / n, r["bottom"] / n,
                    r["top"] / n, r["past"]))
                for e, text, box, best in sorted(worst, key=lambda w: -w[0])[:a.worst]:
                    print("    %-20s image %s frame %s" % (text, " ".join("%.2f" % v for v in box),
                                                        best and " ".join("%.2f" % v for v in best)))
    for s, r in totals.items():
        n = max(r["found"], 1)
        print("%-34s %-9s %5d %5d %6.3f %6.3f %6.3f %6.3f %5d" % ("all", s, r["words"], r["found"], r["ends"] / n,
                                                                  r["iou"] / n, r["bottom"] / n, r["top"] / n,
                                                                  r["past"]))


if __name__ == "__main__":
    main()

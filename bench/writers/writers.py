"""The Python writers of bench/make_writers.sh: pycairo, reportlab, matplotlib,
Pillow and Qt's QPdfWriter, and SVG pages for Inkscape, rsvg-convert and
LibreOffice Draw. Run by Debian's own python3 (/usr/bin/python3), which has
the python3-* packages.

    writers.py WRITER LANG TEXT IMAGE OUT

LANG is en or ja (ja picks a CJK font), TEXT a UTF-8 text file, IMAGE a
PNG to place on the first page or - for a text-only document, OUT the file
made (an SVG for WRITER svg, XSL-FO for fo)."""
import sys
from xml.sax.saxutils import escape

writer, lang, text_path, image, out = sys.argv[1:6]
with open(text_path, encoding="utf-8") as f:
    lines = [line.rstrip() for line in f]
paragraphs = [" ".join(p.split()) for p in "\n".join(lines).split("\n\n") if p.strip()]
cjk = lang == "ja"
# Lines of at most this many characters fit a page column at 10 points.
width = 44 if cjk else 90


def wrapped():
    for line in lines:
        while len(line) > width:
            yield line[:width]
            line = line[width:]
        yield line


def pycairo():
    import cairo
    surface = cairo.PDFSurface(out, 595, 842)
    cr = cairo.Context(surface)
    cr.select_font_face("Noto Sans CJK JP" if cjk else "DejaVu Serif")
    cr.set_font_size(10)
    y = 60
    if image != "-":
        picture = cairo.ImageSurface.create_from_png(image)
        cr.save()
        cr.translate(60, 60)
        cr.scale(0.5, 0.5)
        cr.set_source_surface(picture)
        cr.paint()
        cr.restore()
        gradient = cairo.LinearGradient(320, 60, 540, 200)
        gradient.add_color_stop_rgb(0, 0.9, 0.2, 0.1)
        gradient.add_color_stop_rgb(1, 0.1, 0.3, 0.9)
        cr.set_source(gradient)
        cr.arc(430, 130, 70, 0, 6.283)
        cr.fill()
        cr.set_source_rgb(0, 0, 0)
        y = 240
    for line in wrapped():
        if y > 790:
            cr.show_page()
            y = 60
        cr.move_to(60, y)
        cr.show_text(line)
        y += 13
    surface.finish()


def reportlab():
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import Image, Paragraph, SimpleDocTemplate, Spacer, Table
    from reportlab.lib import colors
    styles = getSampleStyleSheet()
    body = styles["BodyText"]
    if cjk:
        from reportlab.pdfbase import pdfmetrics
        from reportlab.pdfbase.cidfonts import UnicodeCIDFont
        pdfmetrics.registerFont(UnicodeCIDFont("HeiseiMin-W3"))
        body.fontName = "HeiseiMin-W3"
        body.wordWrap = "CJK"
    story = []
    if image != "-":
        story += [Image(image, 240, 160), Spacer(1, 12)]
        rows = [[str(i), w, str(len(w))] for i, w in enumerate(paragraphs[0].split()[:12])]
        table = Table([["#", "word", "length"]] + rows)
        table.setStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.grey), ("BACKGROUND", (0, 0), (-1, 0), colors.lightblue)])
        story += [table, Spacer(1, 12)]
    story += [Paragraph(escape(p), body) for p in paragraphs]
    SimpleDocTemplate(out).build(story)


def matplotlib():
    import matplotlib
    matplotlib.use("pdf")
    import matplotlib.pyplot as plt
    from matplotlib.backends.backend_pdf import PdfPages
    if cjk:
        matplotlib.rcParams["font.family"] = "IPAGothic"
    with PdfPages(out) as pdf:
        if image != "-":
            words = [len(w) for w in " ".join(paragraphs).split()]
            fig, (a, b) = plt.subplots(2, 1, figsize=(8.27, 11.69))
            a.hist(words, bins=range(1, 20), color="tab:blue")
            a.set_title("Word lengths of " + text_path.rsplit("/", 1)[-1])
            a.set_xlabel("letters")
            b.imshow(plt.imread(image))
            b.set_title("An image")
            pdf.savefig(fig)
            plt.close(fig)
        page = list(wrapped())
        for start in range(0, len(page), 60):
            fig = plt.figure(figsize=(8.27, 11.69))
            for i, line in enumerate(page[start:start + 60]):
                fig.text(0.08, 0.95 - i * 0.015, line, fontsize=8)
            pdf.savefig(fig)
            plt.close(fig)


def pillow():
    from PIL import Image, ImageDraw, ImageFont
    font = ImageFont.truetype("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf" if cjk else
                              "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 20)
    pages = []
    page = list(wrapped())
    for start in range(0, min(len(page), 300), 60):
        sheet = Image.new("RGB", (1240, 1754), "white")
        draw = ImageDraw.Draw(sheet)
        if image != "-" and start == 0:
            sheet.paste(Image.open(image).convert("RGB"), (100, 100))
        for i, line in enumerate(page[start:start + 60]):
            draw.text((100, 450 + i * 21 if image != "-" and start == 0 else 100 + i * 27), line, fill="black",
                      font=font)
        pages.append(sheet)
    pages[0].save(out, save_all=True, append_images=pages[1:], resolution=150)


def qt():
    import os
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from PyQt5.QtGui import QGuiApplication, QPdfWriter, QPageSize, QTextDocument, QFont
    app = QGuiApplication(sys.argv[:1])
    html = ""
    if image != "-":
        html += '<h1>%s</h1><img src="%s" width="320"><table border="1"><tr><th>#</th><th>word</th></tr>%s</table>' % (
            escape(paragraphs[0][:60]), image,
            "".join("<tr><td>%d</td><td>%s</td></tr>" % (i, escape(w)) for i, w in enumerate(paragraphs[0].split()[:10])))
    html += "".join("<p>%s</p>" % escape(p) for p in paragraphs)
    document = QTextDocument()
    document.setDefaultFont(QFont("Noto Sans CJK JP" if cjk else "DejaVu Serif", 10))
    document.setHtml(html)
    writer = QPdfWriter(out)
    writer.setPageSize(QPageSize(QPageSize.A4))
    document.print_(writer)
    del app


def svg():
    # A page of text, shapes and a gradient: what a drawing program imports.
    family = "Noto Sans CJK JP" if cjk else "DejaVu Sans"
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="595" height="842" viewBox="0 0 595 842">',
             '<defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#c33"/>'
             '<stop offset="1" stop-color="#36c"/></linearGradient></defs>',
             '<rect x="40" y="40" width="515" height="120" rx="12" fill="url(#g)"/>',
             '<circle cx="480" cy="250" r="50" fill="none" stroke="#393" stroke-width="6"/>',
             '<path d="M 60 300 C 160 200 260 400 360 300" fill="none" stroke="#333" stroke-width="3"/>']
    parts.append('<text x="60" y="110" font-family="%s" font-size="28" fill="white">%s</text>'
                 % (family, escape(paragraphs[0][:28])))
    for i, line in enumerate(list(wrapped())[:34]):
        parts.append('<text x="60" y="%d" font-family="%s" font-size="11">%s</text>' % (360 + i * 14, family, escape(line)))
    parts.append("</svg>")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))


def fo():
    # XSL-FO for Apache FOP: a page master, a title block and the paragraphs.
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<fo:root xmlns:fo="http://www.w3.org/1999/XSL/Format"><fo:layout-master-set>'
             '<fo:simple-page-master master-name="A4" page-width="210mm" page-height="297mm" margin="20mm">'
             '<fo:region-body/></fo:simple-page-master></fo:layout-master-set>'
             '<fo:page-sequence master-reference="A4"><fo:flow flow-name="xsl-region-body" font-family="serif" font-size="10pt">']
    if image != "-":
        parts.append('<fo:block font-size="18pt" background-color="#ddeeff">%s</fo:block>' % escape(paragraphs[0][:50]))
        parts.append('<fo:block><fo:external-graphic src="url(file://%s)" content-width="80mm"/></fo:block>' % image)
    parts += ['<fo:block space-after="4pt" text-align="justify">%s</fo:block>' % escape(p) for p in paragraphs]
    parts.append("</fo:flow></fo:page-sequence></fo:root>")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))


{"fo": fo, "pycairo": pycairo, "reportlab": reportlab, "matplotlib": matplotlib, "pillow": pillow, "qt": qt, "svg": svg}[writer]()

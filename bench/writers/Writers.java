// The Java writers of bench/make_writers.sh: iText 5 and PDFBox 2.
//
//   java -cp JARS Writers.java WRITER LANG TEXT IMAGE OUT
//
// As writers.py: IMAGE a PNG for the first page or -; LANG is not used
// (bench/make_writers.sh gives them English only: neither library finds a
// CJK font by itself).
import java.io.File;
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

public class Writers {
  public static void main(String[] args) throws Exception {
    String text = Files.readString(Path.of(args[2]));
    List<String> paragraphs = new ArrayList<>();
    for (String p : text.split("\n\\s*\n")) {
      String joined = p.trim().replaceAll("\\s+", " ");
      if (!joined.isEmpty()) paragraphs.add(joined);
    }
    if (args[0].equals("itext")) itext(paragraphs, args[3], args[4]);
    else pdfbox(text.split("\n"), args[3], args[4]);
  }

  static void itext(List<String> paragraphs, String image, String out) throws Exception {
    var document = new com.itextpdf.text.Document(com.itextpdf.text.PageSize.A4);
    com.itextpdf.text.pdf.PdfWriter.getInstance(document, new FileOutputStream(out));
    document.open();
    if (!image.equals("-")) {
      var picture = com.itextpdf.text.Image.getInstance(image);
      picture.scaleToFit(300, 200);
      document.add(picture);
      var table = new com.itextpdf.text.pdf.PdfPTable(2);
      for (String w : paragraphs.get(0).split(" ", 11)) {
        table.addCell(w);
        table.addCell(Integer.toString(w.length()));
      }
      document.add(table);
    }
    for (String p : paragraphs) document.add(new com.itextpdf.text.Paragraph(p));
    document.close();
  }

  static void pdfbox(String[] lines, String image, String out) throws Exception {
    try (var document = new org.apache.pdfbox.pdmodel.PDDocument()) {
      // A TrueType font embedded as a subset, as a Type0 font.
      var font = org.apache.pdfbox.pdmodel.font.PDType0Font.load(document,
          new File("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
      org.apache.pdfbox.pdmodel.PDPageContentStream page = null;
      float y = 0;
      boolean first = true;
      for (String raw : lines) {
        String line = raw.replace("\t", "    ");
        if (page == null || y < 50) {
          if (page != null) page.close();
          var p = new org.apache.pdfbox.pdmodel.PDPage(org.apache.pdfbox.pdmodel.common.PDRectangle.A4);
          document.addPage(p);
          page = new org.apache.pdfbox.pdmodel.PDPageContentStream(document, p);
          y = 790;
          if (first && !image.equals("-")) {
            var picture = org.apache.pdfbox.pdmodel.graphics.image.PDImageXObject.createFromFile(image, document);
            page.drawImage(picture, 50, 600, 240, 160);
            page.setStrokingColor(0.8f, 0.1f, 0.1f);
            page.addRect(320, 600, 220, 160);
            page.stroke();
            y = 570;
          }
          first = false;
        }
        page.beginText();
        page.setFont(font, 9);
        page.newLineAtOffset(50, y);
        try {
          page.showText(line);
        } catch (IllegalArgumentException missingGlyph) {
          page.showText(line.replaceAll("[^\\x20-\\x7e]", "?"));
        }
        page.endText();
        y -= 12;
      }
      if (page != null) page.close();
      document.save(out);
    }
  }
}

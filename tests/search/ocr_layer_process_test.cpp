// End-to-end runs over the text layers that OCR tools lay over a page
// image, and over fonts whose own metrics give no height: each word is found,
// and its box covers the word where the layer puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/search/ocr_layer_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using ocr_layer_test::box;
using test_support::run_search_program;

std::vector<box> rows_of(const std::string& csv) {
  std::vector<box> out;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    int page, number;
    box b;
    if (std::sscanf(line.c_str(), "%d,%d,%f,%f,%f,%f", &page, &number, &b.x0, &b.y0, &b.x1, &b.y1) == 6)
      out.push_back(b);
  }
  return out;
}

bool near(const box& a, const box& b, float tolerance) {
  return std::fabs(a.x0 - b.x0) <= tolerance && std::fabs(a.y0 - b.y0) <= tolerance &&
         std::fabs(a.x1 - b.x1) <= tolerance && std::fabs(a.y1 - b.y1) <= tolerance;
}

// --- Font programs -----------------------------------------------------------

// A CID-keyed CFF program with one glyph, .notdef, which draws nothing and
// has no width: what an OCR layer's font often embeds.
std::string notdef_only_cid_cff() {
  auto int5 = [](int v) {
    std::string s(1, char(29));
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
    return s;
  };
  auto index = [](const std::vector<std::string>& items) {
    if (items.empty()) return std::string(2, '\0');
    std::string s = {char(0), char(items.size()), char(1)};  // count, offsets of one byte
    int at = 1;
    s += char(at);
    for (const std::string& item : items) s += char(at += int(item.size()));
    for (const std::string& item : items) s += item;
    return s;
  };
  auto top_dict = [&](int charset, int charstrings, int fdarray, int fdselect) {
    return int5(391) + int5(392) + int5(0) + "\x0c\x1e" +  // ROS Adobe Identity 0
           int5(65535) + "\x0c\x22" +                       // CIDCount
           int5(charset) + "\x0f" + int5(charstrings) + "\x11" + int5(fdarray) + "\x0c\x24" + int5(fdselect) +
           "\x0c\x25";
  };
  const std::string header("\x01\x00\x04\x01", 4);
  const std::string names = index({"OCRFont"});
  const std::string strings = index({"Adobe", "Identity"});
  const std::string subrs = index({});
  const std::string charset(1, '\0');       // format 0: .notdef alone
  const std::string fdselect(2, '\0');      // format 0: glyph 0 in font dict 0
  const std::string charstrings = index({"\x0e"});  // endchar
  const std::string private_dict = "\x8b\x14";      // defaultWidthX 0
  const int at_charset = int(header.size() + names.size() + index({top_dict(0, 0, 0, 0)}).size() + strings.size() +
                             subrs.size());
  const int at_fdselect = at_charset + int(charset.size());
  const int at_charstrings = at_fdselect + int(fdselect.size());
  const int at_fdarray = at_charstrings + int(charstrings.size());
  const int at_private = at_fdarray + int(index({int5(0) + int5(0) + "\x12"}).size());
  const std::string fdarray = index({int5(int(private_dict.size())) + int5(at_private) + "\x12"});
  return header + names + index({top_dict(at_charset, at_charstrings, at_fdarray, at_fdselect)}) + strings + subrs +
         charset + fdselect + charstrings + fdarray + private_dict;
}

std::string type1_encrypted(const std::string& plain, unsigned r) {
  std::string out;
  for (unsigned char p : plain) {
    const unsigned char c = p ^ (r >> 8);
    r = ((c + r) * 52845u + 22719u) & 0xFFFF;
    out += char(c);
  }
  return out;
}

std::string type1_number(int v) {
  if (v >= -107 && v <= 107) return std::string(1, char(v + 139));
  if (v >= 108 && v <= 1131) return {char(247 + (v - 108) / 256), char((v - 108) % 256)};
  if (v >= -1131 && v <= -108) return {char(251 + (-v - 108) / 256), char((-v - 108) % 256)};
  return {char(255), char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A Type 1 program (FontFile) with the box given, glyphs .notdef and, when
// asked, a to z drawn as one box each, every glyph 500 wide.
struct type1_program {
  std::string bytes;
  size_t length1, length2, length3;
};
type1_program type1_font(const char* font_bbox, bool letters) {
  enum { rlineto = 5, closepath = 9, hsbw = 13, endchar = 14, rmoveto = 21 };
  auto charstring = [](std::initializer_list<std::pair<int, bool>> parts) {
    std::string s(4, '\0');
    for (auto [v, is_op] : parts) s += is_op ? std::string(1, char(v)) : type1_number(v);
    return type1_encrypted(s, 4330);
  };
  std::map<std::string, std::string> glyphs;
  glyphs[".notdef"] = charstring({{0, false}, {500, false}, {hsbw, true}, {endchar, true}});
  if (letters)
    for (char c = 'a'; c <= 'z'; c++)
      glyphs[std::string(1, c)] = charstring({{0, false}, {500, false}, {hsbw, true}, {50, false}, {0, false},
                                              {rmoveto, true}, {400, false}, {0, false}, {rlineto, true},
                                              {0, false}, {500, false}, {rlineto, true}, {-400, false},
                                              {0, false}, {rlineto, true}, {closepath, true}, {endchar, true}});
  const std::string clear = std::string("%!PS-AdobeFont-1.0: Plain 001\n11 dict begin\n/FontName /Plain def\n"
                                        "/FontType 1 def\n/PaintType 0 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                                        "/Encoding StandardEncoding def\n/FontBBox {") +
                            font_bbox + "} readonly def\ncurrentdict end\ncurrentfile eexec\n";
  std::string priv = "dup /Private 6 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                     "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/MinFeature{16 16}def\n"
                     "/password 5839 def\n/Subrs 0 array ND\n2 index /CharStrings " +
                     std::to_string(glyphs.size()) + " dict dup begin\n";
  for (const auto& [name, cs] : glyphs) priv += "/" + name + " " + std::to_string(cs.size()) + " RD " + cs + " ND\n";
  priv += "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n";
  const std::string encrypted = type1_encrypted(std::string(4, '\0') + priv, 55665);
  std::string trailer;
  for (int i = 0; i < 8; i++) trailer += std::string(64, '0') + "\n";
  trailer += "cleartomark\n";
  return {clear + encrypted + trailer, clear.size(), encrypted.size(), trailer.size()};
}

// --- Pages -------------------------------------------------------------------

std::string hex_utf16(const std::string& ascii) {
  std::string s = "<";
  char cell[5];
  for (unsigned char c : ascii) {
    std::snprintf(cell, sizeof cell, "%04x", c);
    s += cell;
  }
  return s + ">";
}

// A page of 612 x 792 whose resources hold the fonts given (/F1, object 4,
// with its parts from 6 up, by default; all written by `font`) and whose
// contents are given (or written by `font` too when empty).
std::string page_with_font(const std::function<void(pdf_test::PdfBuilder&)>& font, const std::string& contents,
                           const std::string& fonts = "/F1 4 0 R") {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                  " >> >> /Contents 5 0 R >>");
  if (!contents.empty()) b.stream(5, "", contents);
  font(b);
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

const char* const kIdentityToUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Identity-UCS def "
    "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0000> <FFFF> <0000> endbfrange "
    "endcmap CMapName currentdict /CMap defineresource pop end end";

// An OCR layer's font (object `at` and the three after it, its ToUnicode
// CMap object 9): Type0, Identity-H, a CIDFontType0 whose program holds only
// .notdef, with the widths given (W or DW entries, or none).
void add_ocr_cid_font(pdf_test::PdfBuilder& b, const std::string& widths, const std::string& name, int at = 4) {
  const std::string ref = [](int n) { return " " + std::to_string(n) + " 0 R"; }(at);
  b.object(at, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                   " /Encoding /Identity-H /DescendantFonts [" + std::to_string(at + 2) + " 0 R] /ToUnicode 9 0 R >>");
  b.object(at + 2, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + name +
                       " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                       std::to_string(at + 3) + " 0 R " + widths + " >>");
  b.object(at + 3, "<< /Type /FontDescriptor /FontName /" + name +
                       " /Flags 4 /FontBBox [0 -200 1000 800] /Ascent 800 /Descent -200 /CapHeight 700 "
                       "/ItalicAngle 0 /StemV 80 /FontFile3 " + std::to_string(at + 4) + " 0 R >>");
  b.stream(at + 4, "/Subtype /CIDFontType0C", notdef_only_cid_cff());
  b.stream(9, "", kIdentityToUnicode);
}

std::function<void(pdf_test::PdfBuilder&)> ocr_cid_font(const std::string& widths,
                                                        const std::string& name = "OCRFont") {
  return [widths, name](pdf_test::PdfBuilder& b) { add_ocr_cid_font(b, widths, name); };
}

// A simple font over a Type 1 program; `widths` and `metrics` go into the
// font and descriptor dictionaries.
std::function<void(pdf_test::PdfBuilder&)> type1_pdf_font(const type1_program& program, const std::string& widths,
                                                          const std::string& metrics) {
  return [program, widths, metrics](pdf_test::PdfBuilder& b) {
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Plain " + widths + " /FontDescriptor 7 0 R >>");
    b.object(7, "<< /Type /FontDescriptor /FontName /Plain /Flags 32 /ItalicAngle 0 /StemV 80 " + metrics +
                    " /FontFile 8 0 R >>");
    b.stream(8,
             "/Length1 " + std::to_string(program.length1) + " /Length2 " + std::to_string(program.length2) +
                 " /Length3 " + std::to_string(program.length3),
             program.bytes);
  };
}

// A Type3 font of a to z under the box and matrix [scale 0 0 flip*scale 0 0],
// each glyph `advance` wide in text space and drawn by the procedure.
std::function<void(pdf_test::PdfBuilder&)> type3_font(const char* bbox, float scale, int flip, float advance,
                                                      const std::string& procedure) {
  return [=](pdf_test::PdfBuilder& b) {
    std::string procs, names, widths;
    for (int i = 0; i < 26; i++) {
      const std::string name(1, char('a' + i));
      b.stream(20 + i, "", procedure);
      procs += "/" + name + " " + std::to_string(20 + i) + " 0 R ";
      names += "/" + name + " ";
      widths += std::to_string(advance / scale) + " ";
    }
    char matrix[64];
    std::snprintf(matrix, sizeof matrix, "[%g 0 0 %g 0 0]", scale, flip * scale);
    b.object(4, std::string("<< /Type /Font /Subtype /Type3 /FontBBox [") + bbox + "] /FontMatrix " + matrix +
                    " /CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [97 " + names +
                    "] >> /FirstChar 97 /LastChar 122 /Widths [" + widths + "] >>");
  };
}

// The same with the box given upside down, [0 0 1 -1], and a matrix that
// flips y: each glyph is a bar drawn downwards in glyph space, which the
// matrix turns upright, 10 wide and 16 high at size 1.
std::function<void(pdf_test::PdfBuilder&)> flipped_type3_font(float scale, bool declares_box) {
  const float width = 10 / scale, height = 16 / scale;
  char procedure[160];
  if (declares_box)
    std::snprintf(procedure, sizeof procedure, "%g 0 0 %g %g 0 d1 0 %g %g %g re f", width, -height, 0.8f * width,
                  -height, 0.8f * width, height);
  else
    std::snprintf(procedure, sizeof procedure, "%g 0 d0 0 %g %g %g re f", width, -height, 0.8f * width, height);
  return type3_font("0 0 1 -1", scale, -1, 10, procedure);
}

// The same with a ToUnicode CMap (object 9) that reads codes as the
// characters given, in pairs of a code and a Unicode value.
std::function<void(pdf_test::PdfBuilder&)> with_to_unicode(std::function<void(pdf_test::PdfBuilder&)> font,
                                                           const std::string& pairs) {
  return [=](pdf_test::PdfBuilder& b) {
    font(b);
    b.stream(9, "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Pairs def "
                    "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar " + pairs +
                        " endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
  };
}

struct construction {
  const char* name;
  std::function<void(pdf_test::PdfBuilder&)> font;
  std::string contents;
  const char* word;
  box expected;  // as the rows give it: origin at the top left of the 792-unit page
  const char* fonts = "/F1 4 0 R";
};

// Two words of an OCR layer on one line, each placed by its own matrix.
std::string ocr_line(const char* first, const char* second) {
  return std::string("BT 3 Tr 6.744 0 0 8.16 300 700 Tm /F1 1 Tf ") + hex_utf16(first) +
         " Tj ET\nBT 3 Tr 6.744 0 0 8.16 340 700 Tm /F1 1 Tf " + hex_utf16(second) + " Tj ET\n";
}

// The same words each shown with a space after it in one string, each
// string under a matrix of its own (the second's horizontal scale given),
// in the render mode given.
std::string words_with_spaces(int mode, const char* second = "world ", float scale = 5.62f) {
  return "BT " + std::to_string(mode) + " Tr 6.744 0 0 8.16 300 700 Tm /F1 1 Tf " + hex_utf16("hello ") +
         " Tj " + std::to_string(scale) + " 0 0 8.16 340 700 Tm " + hex_utf16(second) + " Tj ET\n";
}

// Tesseract's layer after a Ghostscript rewrite: each glyph of "hello "
// shown alone, in one of two copies of the glyphless font by turns, the pen
// moved to the next by its width.
void split_tesseract_layer(pdf_test::PdfBuilder& b) {
  add_ocr_cid_font(b, "/DW 500", "AAAAAA+GlyphLessFont", 4);
  add_ocr_cid_font(b, "/DW 500", "BBBBBB+GlyphLessFont", 10);
  std::string shows = "BT 3 Tr 6.744 0 0 8.16 300 700 Tm";
  const std::string word = "hello ";
  for (size_t i = 0; i < word.size(); ++i)
    shows += std::string(i ? " 0.5 0 Td" : "") + (i % 2 ? " /F2" : " /F1") + " 1 Tf " + hex_utf16(word.substr(i, 1)) + " Tj";
  b.stream(5, "", shows + " ET\n");
}

// OCRmyPDF's hOCR renderer: Helvetica, not embedded, each word with a space
// after it scaled horizontally (Tz) to fit the word alone.
void helvetica_font(pdf_test::PdfBuilder& b) {
  b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
}

TEST(OcrLayerTest, WordsAreFoundWithBoxesOverTheirLine) {
  // An OCR word of 8.16 at the baseline 700 stands from 93.632 up to 85.472
  // (its descriptor's Descent -200 and Ascent 800).
  const type1_program notdef_only = type1_font("0 -200 1000 800", false);
  const type1_program flat = type1_font("0 0 0 0", true);
  const std::string flat_text = "BT /F1 12 Tf 72 700 Td (hello world) Tj ET";
  const std::string letters_500 = "/FirstChar 97 /LastChar 122 /Widths [" + [] {
    std::string w;
    for (int i = 0; i < 26; i++) w += "500 ";
    return w;
  }() + "]";
  const std::string t3_text = "BT /F1 1 Tf 72 700 Td (hello world) Tj ET";
  // A program whose box spans a whole CJK collection, nearly three em, as
  // FreeType reads a CFF or Type 1 program's ascender and descender.
  const type1_program collection_box = type1_font("0 -1050 1000 1810", true);
  const std::string cjk_widths = letters_500 + " /ToUnicode 9 0 R";
  // Glyphs under a box of 1,000 units that the font matrix [1 0 0 -1] turns
  // downwards, each 40 wide and drawing 32 x 50 units, shown at 0.12 Tf on a
  // text matrix that flips y back, as Ghostscript writes bitmap fonts.
  const std::string generic_box_text = "BT /F1 0.12 Tf 1 0 0 -1 72 700 Tm (hello world) Tj ET";
  const construction cases[] = {
      {"CID font without widths: each character takes the default 1000", ocr_cid_font(""),
       ocr_line("hello", "world"), "hello", {300, 85.472f, 333.72f, 93.632f}},
      {"CID font with DW only", ocr_cid_font("/DW 500"), ocr_line("hello", "world"), "world",
       {340, 85.472f, 356.86f, 93.632f}},
      // H 680, then 520 each: the shared glyph would give every one 680.
      {"CID font whose W gives the characters different widths",
       ocr_cid_font("/W [32 [250] 48 57 500 65 90 680 97 122 520]"), ocr_line("Hello", "world"), "Hello",
       {300, 85.472f, 318.61344f, 93.632f}},
      // H lies before FirstChar and takes MissingWidth 300; then 450 and 220,
      // where the shared glyph would give each the widest, 500.
      {"simple font over a program of .notdef alone",
       type1_pdf_font(notdef_only, "/Encoding /WinAnsiEncoding /FirstChar 101 /LastChar 111 /Widths [450 0 0 0 0 0 0 220 0 0 500]",
                      "/FontBBox [0 -200 1000 800] /Ascent 800 /Descent -200 /MissingWidth 300"),
       "BT /F1 10 Tf 72 500 Td (Hello) Tj ET", "Hel", {72, 284, 81.7f, 294}},
      // 12 x 0.654 above the baseline 700, 12 x 0.263 below.
      {"Type 1 program with an empty box: the descriptor's Ascent and Descent",
       type1_pdf_font(flat, letters_500, "/FontBBox [0 -263 1000 654] /Ascent 654 /Descent -263"), flat_text,
       "world", {102, 84.152f, 132, 95.156f}},
      {"Type 1 program with an empty box: the descriptor's box, given upside down",
       type1_pdf_font(flat, letters_500, "/FontBBox [0 654 1000 -263]"), flat_text, "hello",
       {72, 84.152f, 102, 95.156f}},
      {"Type 1 program with an empty box and no descriptor metrics: 0.8 and -0.2",
       type1_pdf_font(flat, letters_500, "/FontBBox [0 0 0 0]"), flat_text, "hello", {72, 82.4f, 102, 94.4f}},
      // The glyphs stand 16 high on the baseline 700.
      {"Type3 font, box upside down, matrix [1 0 0 -1 0 0]", flipped_type3_font(1, false), t3_text, "world",
       {122, 76, 172, 92}},
      {"Type3 font, box upside down, matrix [0.012 0 0 -0.012 0 0], glyphs declaring boxes",
       flipped_type3_font(0.012f, true), t3_text, "hello", {72, 76, 122, 92}},
      // 12 x 0.8 above the baseline, 12 x 0.2 below, for a box given with
      // its corners in the other order.
      {"Type3 font, box [0 800 600 -200] over glyphs of its ink only", type3_font("0 800 600 -200", 0.001f, 1, 0.6f,
                                                                                  "600 0 d0 0 0 500 500 re f"),
       "BT /F1 12 Tf 72 700 Td (hello world) Tj ET", "hello", {72, 82.4f, 108, 94.4f}},
      // The ink of the glyphs, 50 x 0.12 above the baseline.
      {"Type3 font whose box of 1,000 units is far from glyphs 40 wide: the glyphs' own boxes",
       type3_font("0 0 1000 1000", 1, -1, 40, "40 0 0 0 32 50 d1 0 0 32 50 re f"), generic_box_text, "hello",
       {72, 86, 96, 92}},
      {"program three em tall: the descriptor's Ascent 880 and Descent -120",
       type1_pdf_font(collection_box, letters_500, "/FontBBox [0 -1050 1000 1810] /Ascent 880 /Descent -120"),
       flat_text, "hello", {72, 81.44f, 102, 93.44f}},
      {"program three em tall, descriptor of zeros: Latin letters take 0.8 and -0.2",
       type1_pdf_font(collection_box, letters_500, "/FontBBox [0 -1050 1000 1810] /Ascent 0 /Descent 0"),
       flat_text, "hello", {72, 82.4f, 102, 94.4f}},
      {"program three em tall, descriptor of zeros: CJK characters take 0.88 and -0.12",
       with_to_unicode(type1_pdf_font(collection_box, cjk_widths, "/FontBBox [0 -1050 1000 1810] /Ascent 0 /Descent 0"),
                       "<68> <5834> <65> <5408>"),
       "BT /F1 12 Tf 72 700 Td (he) Tj ET", "場合", {72, 81.44f, 84, 93.44f}},
      // Metrics per 1,000 in a program of 2,048 units per em read 0.665 em.
      {"program 0.665 em tall whose descriptor gives 1.362: the descriptor",
       type1_pdf_font(type1_font("0 -143 1000 522", true), letters_500,
                      "/FontBBox [0 -143 1000 522] /Ascent 1069 /Descent -293"),
       flat_text, "hello", {72, 79.172f, 102, 95.516f}},
      {"program of a plausible height is kept beside a descriptor far from it",
       type1_pdf_font(type1_font("0 -290 1000 1127", true), letters_500,
                      "/FontBBox [0 -290 1000 1127] /Ascent 694 /Descent -194"),
       flat_text, "hello", {72, 78.476f, 102, 95.48f}},
      // Invisible text in glyphs that draw nothing, under a box without area.
      {"Type3 font whose glyphs draw nothing: 0.8 and -0.2", type3_font("0 0 0 0", 0.001f, 1, 0.5f, "500 0 d0"),
       "BT 3 Tr /F1 10 Tf 72 700 Td (hello world) Tj ET", "hello", {72, 84, 97, 94}},
      // Tesseract's layer, in its glyphless font: each word and the space
      // after it stretched over the word's image, so the word's box reaches
      // to the end of that space, six characters of 500 at 6.744, where
      // visible text keeps its own five; and it spans the line's size of
      // 8.16 above the baseline 700 (y 92) and 0.35 of it below, where the
      // font has no descent.
      {"tesseract's words shown with their spaces", ocr_cid_font("/DW 500", "GlyphLessFont"), words_with_spaces(3),
       "hello", {300, 83.84f, 320.232f, 94.856f}},
      {"the same subset by Ghostscript", ocr_cid_font("/DW 500", "KPQXIV+GlyphLessFont"), words_with_spaces(3),
       "hello", {300, 83.84f, 320.232f, 94.856f}},
      {"the same rewritten by Ghostscript, each glyph in a font of its own", split_tesseract_layer, "", "hello",
       {300, 83.84f, 320.232f, 94.856f}, "/F1 4 0 R /F2 10 0 R"},
      // Under one matrix the two strings are one span of the text object.
      {"two words scaled alike", ocr_cid_font("/DW 500", "GlyphLessFont"), words_with_spaces(3, "world ", 6.744f),
       "world", {340, 83.84f, 360.232f, 94.856f}},
      {"the last word of a block, shown without a space", ocr_cid_font("/DW 500", "GlyphLessFont"),
       words_with_spaces(3, "world"), "world", {340, 83.84f, 354.05f, 94.856f}},
      {"visible words in the glyphless font", ocr_cid_font("/DW 500", "GlyphLessFont"), words_with_spaces(0),
       "hello", {300, 85.472f, 316.86f, 93.632f}},
      // Other OCR programs fit the word alone to its image in a font of
      // their own, and show the space beyond it, in glyphs all one width too.
      {"another OCR program's words shown with their spaces", ocr_cid_font("/DW 500", "HiddenHorzOCR"),
       words_with_spaces(3), "hello", {300, 85.472f, 316.86f, 93.632f}},
      // OCRmyPDF's hOCR renderer fits each word alone: 2,112 units of
      // Helvetica at 10 scaled by 1.2; its size is the line's above the
      // baseline, and 0.4 of it hangs below. Helvetica not scaled so keeps
      // its own line, 0.718 and -0.207.
      {"the hOCR renderer's words", helvetica_font, "BT 3 Tr 1 0 0 1 72 700 Tm /F1 10 Tf 120 Tz (hello ) Tj ET",
       "hello", {72, 82, 97.344f, 96}},
      {"invisible Helvetica at its own width", helvetica_font,
       "BT 3 Tr 1 0 0 1 72 700 Tm /F1 10 Tf (hello ) Tj ET", "hello", {72, 84.82f, 93.12f, 94.07f}},
      // Another program fits its words by spacing their letters too.
      {"invisible Helvetica scaled, its letters spaced", helvetica_font,
       "BT 3 Tr 0.5 Tc 1 0 0 1 72 700 Tm /F1 10 Tf 120 Tz (hello ) Tj ET", "hello", {72, 84.82f, 99.744f, 94.07f}},
  };
  test_support::scratch_folder dir;
  for (const construction& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.write("layer.pdf", page_with_font(c.font, c.contents, c.fonts));
    auto run = run_search_program({"-H", "-P", "-Q", "-R", c.word, file}, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<box> found = rows_of(run.out);
    EXPECT_EQ(found.size(), 1u) << run.out;
    if (!found.empty()) {
      EXPECT_TRUE(near(found[0], c.expected, 0.01f)) << found[0] << " against " << c.expected;
    }
  }
}

// --- A page OCR'd by tesseract -------------------------------------------------

// Runs a tool with its output thrown away; false when it cannot run or fails.
// OpenMP threads are held to one: on a busy machine more only slow tesseract.
bool run_tool(const std::vector<std::string>& args) {
  std::string command = "OMP_THREAD_LIMIT=1";
  for (const std::string& a : args) command += " '" + a + "'";
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct placed_word {
  std::string text;
  box where;
};

// The words of pdftotext -bbox output.
std::vector<placed_word> bbox_words(const std::string& html) {
  std::vector<placed_word> out;
  static const std::regex word(
      R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
    out.push_back({(*it)[5], {std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4])}});
  return out;
}

// The words of tesseract's hOCR, their boxes in points from pixels at the
// resolution given.
std::vector<placed_word> hocr_words(const std::string& hocr, float dpi) {
  std::vector<placed_word> out;
  static const std::regex word(R"re(<span class='ocrx_word'[^>]* title='bbox (\d+) (\d+) (\d+) (\d+);[^']*'[^>]*>([^<]*)</span>)re");
  const float scale = 72 / dpi;
  for (std::sregex_iterator it(hocr.begin(), hocr.end(), word), end; it != end; ++it)
    out.push_back({(*it)[5], {std::stof((*it)[1]) * scale, std::stof((*it)[2]) * scale, std::stof((*it)[3]) * scale,
                              std::stof((*it)[4]) * scale}});
  return out;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each word of tesseract's layer stands over its image, as tesseract's own
// hOCR boxes it, and over its line as pdftotext gives it.
TEST(OcrLayerTest, WordsOfAPageOcrdByTesseractStandOverTheirImages) {
  if (!run_tool({"tesseract", "--version"}))
    GTEST_SKIP() << "tesseract is not installed (Debian packages tesseract-ocr and tesseract-ocr-eng)";
  if (!run_tool({"pdftoppm", "-v"}) || !run_tool({"pdftotext", "-v"}))
    GTEST_SKIP() << "pdftoppm and pdftotext are not installed (Debian package poppler-utils)";
  test_support::scratch_folder dir;
  // The scan: three lines of Helvetica drawn by pdftoppm at 150 dpi.
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 432 144] /Resources << /Font << /F1 4 0 R >> >> "
              "/Contents 5 0 R >>");
  b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.stream(5, "", "BT /F1 24 Tf 24 104 Td 30 TL (The quick brown fox jumps over) Tj T* "
                  "(the lazy dog near seven green) Tj T* (hills while happy children sing) Tj ET");
  b.startxref(b.xref_table("/Root 1 0 R"));
  const std::string scan = dir.write("scan.pdf", b.str());
  ASSERT_TRUE(run_tool({"pdftoppm", "-r", "150", "-gray", "-png", "-singlefile", scan, dir.path() + "/scan"}));
  if (!run_tool(
          {"tesseract", dir.path() + "/scan.png", dir.path() + "/ocr", "-l", "eng", "--dpi", "150", "pdf", "hocr"}))
    GTEST_SKIP() << "tesseract cannot read English here (Debian package tesseract-ocr-eng)";
  const std::string ocr = dir.path() + "/ocr.pdf";
  ASSERT_TRUE(run_tool({"pdftotext", "-bbox", ocr, dir.path() + "/ocr.html"}));
  const std::string html = read_text(dir.path() + "/ocr.html");
  const std::vector<placed_word> words = bbox_words(html);
  ASSERT_GE(words.size(), 12u) << "tesseract read too little of the page:\n" << html;
  const std::vector<placed_word> images = hocr_words(read_text(dir.path() + "/ocr.hocr"), 150);
  ASSERT_EQ(images.size(), words.size());

  std::map<std::string, std::vector<box>> rows;
  for (size_t i = 0; i < words.size(); ++i) {
    const placed_word& w = words[i];
    if (!std::regex_match(w.text, std::regex("[A-Za-z]+"))) continue;
    SCOPED_TRACE(w.text);
    ASSERT_EQ(images[i].text, w.text);
    if (!rows.count(w.text)) {
      auto run = run_search_program({"-H", "-P", "-Q", "-R", w.text, ocr}, dir.path());
      EXPECT_EQ(run.exit_code, 0);
      rows[w.text] = rows_of(run.out);
    }
    // Across the line, the image's ends within half a point; up and down,
    // the line's size above its baseline, as pdftotext gives it (the
    // glyphless font's em on the baseline), and 0.35 of it below, over the
    // image's descenders (within a pixel of the scan).
    const box& image = images[i].where;
    const float size = w.where.y1 - w.where.y0, bottom = w.where.y1 + 0.35f * size;
    bool matched = false;
    for (const box& r : rows[w.text])
      matched = matched || (std::fabs(r.x0 - image.x0) <= 0.5f && std::fabs(r.x1 - image.x1) <= 0.5f &&
                            std::fabs(r.y0 - w.where.y0) <= 0.05f && std::fabs(r.y1 - bottom) <= 0.05f &&
                            r.y1 >= image.y1 - 72.0f / 150);
    EXPECT_TRUE(matched) << "its image spans x " << image.x0 << " to " << image.x1 << ", down to y " << image.y1
                         << ", pdftotext's line y " << w.where.y0 << " to " << w.where.y1;
  }
}

}  // namespace

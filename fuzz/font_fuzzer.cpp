// Font loading: the input's first byte picks the kind of embedded program
// and the rest is the program, embedded in a page that shows every code of
// the font. The page's text is extracted and the page drawn, so that
// encodings, widths, glyph outlines and the glyph cache all read the font.
#include <cstdio>
#include <string>

#include "engine/pdf/document.h"
#include "fuzz/fuzz_support.h"

namespace {

struct kind {
  const char* font;    // the font dictionary; 5 0 R is the program
  const char* stream;  // the program stream's dictionary entries
  bool two_byte;       // codes of two bytes (Identity-H)
};

// "%d" stands for the program's length.
const kind kinds[] = {
    {"<< /Type /Font /Subtype /Type1 /BaseFont /F /FirstChar 0 /LastChar 255 /FontDescriptor 6 0 R >>",
     "/Length1 %d /Length2 0 /Length3 0", false},
    {"<< /Type /Font /Subtype /TrueType /BaseFont /F /FirstChar 0 /LastChar 255 /FontDescriptor 6 0 R >>",
     "/Length1 %d", false},
    {"<< /Type /Font /Subtype /Type1 /BaseFont /F /FontDescriptor 6 0 R >>", "/Subtype /Type1C", false},
    {"<< /Type /Font /Subtype /TrueType /BaseFont /F /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
     "/Subtype /OpenType", false},
    {"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /DescendantFonts [<< /Type /Font"
     " /Subtype /CIDFontType0 /BaseFont /F /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
     " /Supplement 0 >> /FontDescriptor 6 0 R /W [0 [500 600] 10 20 700] >>] >>",
     "/Subtype /CIDFontType0C", true},
    {"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /DescendantFonts [<< /Type /Font"
     " /Subtype /CIDFontType2 /BaseFont /F /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
     " /Supplement 0 >> /FontDescriptor 6 0 R /CIDToGIDMap /Identity >>] >>",
     "/Length1 %d", true},
};

const char* const descriptor_keys[] = {"FontFile", "FontFile2", "FontFile3", "FontFile3", "FontFile3",
                                       "FontFile2"};

std::string hex_codes(bool two_byte, int count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "<";
  for (int c = 0; c < count; ++c) {
    if (two_byte) s += "00";
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s + ">";
}

std::string page_with_font(int which, std::string_view program) {
  const kind& k = kinds[which];
  char entries[64];
  std::snprintf(entries, sizeof entries, k.stream, int(program.size()));
  const std::string descriptor = std::string("<< /Type /FontDescriptor /FontName /F /Flags 32 /FontBBox [0 -200 "
                                             "1000 900] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
                                             "/StemV 80 /") +
                                 descriptor_keys[which] + " 5 0 R >>";
  // Every code filled; a few stroked and as a clip, which reach the same
  // outlines by other roads at a far higher cost per glyph.
  const std::string codes = hex_codes(k.two_byte, 256), few = hex_codes(k.two_byte, 16);
  const std::string contents = "BT /F0 12 Tf 2 180 Td 14 TL " + codes + " Tj T* 1 Tr " + few + " Tj T* 7 Tr " + few +
                               " Tj ET";
  return fuzz::one_page_pdf(contents, 400, 200, std::string("/Font << /F0 ") + k.font + " >>",
                            {fuzz::object(entries, program), {descriptor}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 6;
  const std::string pdf = page_with_font(which, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fuzz::run([&](gf_context* ctx) {
    pdf_document_holder doc(ctx, fuzz::open_pdf(ctx, pdf));
    fuzz::extract_text(ctx, doc.get(), 0);
    fuzz::draw_page(ctx, doc.get(), 0, 72);
  });
  return 0;
}

// The content interpreter with the structured-text device: the input is the
// contents of a page whose resources hold a simple, a Type3 and a CJK font,
// an image, a form, a shading and a pattern, a graphics state and an indexed
// colour space, so that operators naming them reach real objects.
#include <string>

#include "engine/pdf/document.h"
#include "fuzz/fuzz_support.h"

namespace {

const std::string& page_around(std::string_view contents) {
  static const std::string resources =
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
      " /F2 5 0 R"
      " /F3 << /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H"
      " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /DW 1000 >>] >> >>"
      " /XObject << /Im1 7 0 R /Fm1 8 0 R >>"
      " /ExtGState << /G1 << /ca 0.5 /CA 0.5 /BM /Multiply /LW 2 >> >>"
      " /Shading << /Sh1 9 0 R >>"
      " /Pattern << /P1 << /PatternType 2 /Shading 9 0 R >> >>"
      " /ColorSpace << /CS1 [/Indexed /DeviceRGB 1 <000000FF8000>] >>";
  static const std::vector<fuzz::object> objects = {
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0]"
       " /CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97"
       " /Widths [10] /ToUnicode 10 0 R >>"},
      fuzz::object("", "10 0 0 0 10 10 d1 0 0 10 10 re f"),
      fuzz::object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB"
                          " /BitsPerComponent 8",
                          std::string("\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff", 12)),
      fuzz::object("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 << /Type"
                          " /Font /Subtype /Type1 /BaseFont /Courier >> >> >>",
                          "BT /F1 10 Tf 5 5 Td (form) Tj ET 0 0 m 50 50 l S"),
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0]"
       " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"},
      fuzz::object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange"
                              " <00> <FF> endcodespacerange 1 beginbfchar <61> <0061> endbfchar endcmap CMapName"
                              " currentdict /CMap defineresource pop end end"),
  };
  static std::string pdf;
  pdf = fuzz::one_page_pdf(contents, 200, 200, resources, objects);
  return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& pdf = page_around(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::run([&](gf_context* ctx) {
    pdf_document_holder doc(ctx, fuzz::open_pdf(ctx, pdf));
    fuzz::extract_text(ctx, doc.get(), 0);
  });
  return 0;
}

// Numbers beyond the integer range in otherwise ordinary files: widths, a
// Type3 width scaled by its font matrix, a header version. The program
// searches them like any file; the widths saturate at the int range, so the
// glyph after such a width advances by 2147483647 thousandths of the size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/render_support.h"
#include "tests/support/search_fixture.h"

namespace {

using test_support::run_search_program;

// A Letter page whose font F1 is the given dictionary.
std::string page_with_font(const std::string& font, const std::string& content,
                           const std::vector<render_support::StreamObject>& objects = {}) {
  return render_support::page_pdf(content, 612, 792, "/Font << /F1 " + font + " >>", objects);
}

// The x0 of each CSV row of a search without header.
std::vector<double> hit_x0(const std::string& csv) {
  std::vector<double> out;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
    if (fields.size() >= 9) out.push_back(std::stod(fields[5]));
  }
  return out;
}

TEST(HostileNumbersTest, WidthsAndVersionsBeyondTheIntRangeSaturate) {
  // At size 10 under a text matrix of 1e-5, a width of 2147483647 moves the
  // pen by 214.748 units: B stands there, right of A at 72. A width read as
  // the lowest int would put B left of the page instead.
  const std::string content = "BT /F1 10 Tf 0.00001 0 0 1 72 700 Tm (AB) Tj ET";
  const double b_at = 72 + 214.748;
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 0.001 0 0] /FontBBox [0 0 500 700]"
      " /FirstChar 65 /LastChar 66 /Widths [1200000000 500]"
      " /Encoding << /Differences [65 /A /B] >> /CharProcs << /A 5 0 R /B 5 0 R >> >>";
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"largest int width",
       page_with_font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66"
                      " /Widths [2147483647 556] >>",
                      content)},
      // The lexer wraps this to 2147483647 as well.
      {"width below the int range",
       page_with_font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66"
                      " /Widths [-2147483649 556] >>",
                      content)},
      // 1.2e9 times the matrix's 1 times 1000.
      {"type3 width times its matrix", page_with_font(type3, content, {{"", "500 0 d0 0 0 500 700 re f"}})},
  };
  for (const auto& c : cases) {
    test_support::scratch_folder dir;
    dir.write("f.pdf", c.file);
    auto a = run_search_program({"-H", "A", "f.pdf"}, dir.path());
    EXPECT_EQ(a.exit_code, 0) << c.name << a.err;
    auto b = run_search_program({"-H", "B", "f.pdf"}, dir.path());
    EXPECT_EQ(b.exit_code, 0) << c.name << b.err;
    auto at = hit_x0(a.out), bt = hit_x0(b.out);
    ASSERT_EQ(at.size(), 1u) << c.name << "\n" << a.out;
    ASSERT_EQ(bt.size(), 1u) << c.name << "\n" << b.out;
    EXPECT_NEAR(at[0], 72, 1.5) << c.name;
    EXPECT_NEAR(bt[0], b_at, 1.5) << c.name;
  }

  // A version far beyond any real one only warns. The header line and the
  // binary comment line after it are 15 bytes, as is the new header, so the
  // offsets stay right.
  std::string file = page_with_font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                    "BT /F1 10 Tf 72 700 Td (Hello) Tj ET");
  const std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  ASSERT_EQ(file.compare(0, header.size(), header), 0);
  file.replace(0, header.size(), "%PDF-999999999\n");
  test_support::scratch_folder dir;
  dir.write("f.pdf", file);
  auto r = run_search_program({"-H", "Hello", "f.pdf"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(hit_x0(r.out).size(), 1u) << r.out;
}

// Page images of pages full of numbers beyond the int range: every one is
// drawn (the sanitizer builds halt on any conversion that overflows), and a
// Type3 glyph whose box is far beyond the page asks for no more than the
// page's pixels.
TEST(HostileNumbersTest, PageImagesOfNumbersBeyondTheIntRange) {
  const std::string huge = "3000000000", inf = "1" + std::string(40, '0');
  const std::string hit = "BT /F1 10 Tf 10 10 Td (Hit) Tj ET ";
  const std::string helvetica = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  std::string widths;  // codes 72 to 116
  for (int code = 72; code <= 116; code++) widths += "500 ";
  const struct {
    const char* name;
    std::string content, resources;
    std::vector<render_support::StreamObject> objects;
  } cases[] = {
      {"text and matrices",
       hit + "BT /F1 10 Tf " + huge + " " + huge + " Td (Hit) Tj " + huge + " 0 0 " + huge +
           " 10 10 Tm (Hit) Tj ET q " + huge + " 0 0 " + inf + " 0 0 cm 0 0 10 10 re f Q",
       helvetica, {}},
      {"strokes",
       hit + huge + " w [" + huge + " 0.0000001] " + huge + " d " + huge + " M 10 10 m 100 100 l 10 " + inf +
           " l S 2 w [0.00001 0.00001] 0 d 10 10 m 190 190 l S",
       helvetica, {}},
      {"shading",
       hit + "/Sh0 sh",
       helvetica + " /Shading << /Sh0 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 " + inf + " 60 50 -" +
           huge + "] /Domain [-" + huge + " " + huge + "] /Extend [true true] /Function << /FunctionType 2 /Domain [-" +
           huge + " " + huge + "] /C0 [0 0 0] /C1 [" + huge + " 1 -" + huge + "] /N 1 >> >> >>",
       {}},
      {"image",
       hit + "q " + huge + " 1 1 0.000001 -" + huge + " 5 cm /Im0 Do Q q 100 0 0 100 0 0 cm /Im0 Do Q",
       helvetica + " /XObject << /Im0 5 0 R >>",
       {{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [" +
             inf + " -" + huge + "]",
         std::string("\x00\x40\x80\xFF", 4)}}},
      {"tiling",
       hit + "/Pattern cs /P0 scn 0 0 200 200 re f",
       helvetica + " /Pattern << /P0 5 0 R >>",
       {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [-" + huge + " -" + huge + " " + huge + " " + huge +
             "] /XStep 0.0000001 /YStep " + huge,
         "0 0 5 5 re f"}}},
      {"type3 glyph box",
       "BT /F1 10 Tf 10 10 Td (Hit) Tj ET",
       "/Font << /F1 << /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 " + huge + " " +
           huge + "] /FirstChar 72 /LastChar 116 /Widths [" + widths +
           "] /Encoding << /Differences [72 /H 105 /i 116 /t] >> /CharProcs << /H 5 0 R /i 5 0 R /t 5 0 R >> >> >>",
       {{"", "500 0 0 0 " + huge + " " + huge + " d1 0 0 " + huge + " " + huge + " re f"}}},
  };
  for (const auto& c : cases) {
    test_support::scratch_folder dir;
    dir.write("f.pdf", render_support::page_pdf(c.content, 200, 200, c.resources, c.objects));
    dir.mkdir("out");
    auto r = run_search_program({"-H", "-m", "-F", "png", "-O", "out", "Hit", "f.pdf"}, dir.path(), 60);
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    EXPECT_NE(r.out, "") << c.name;
    EXPECT_EQ(::access((dir.path() + "/out/f-1.png").c_str(), F_OK), 0) << c.name;
  }
}

}  // namespace

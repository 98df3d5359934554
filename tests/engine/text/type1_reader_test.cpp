/*
 * Feeds Type 1 programs built in memory to gf_read_type1 and sets the readings against the face
 * FreeType opens on the same bytes. The two tables start from the builder's default font, alter
 * its fields or the finished text, and pass the result to compared, whose string tells three
 * outcomes apart: agreement, refusal or a first difference. Together they mark out which forms the
 * reader takes and which it leaves to the face. The last test damages one small program piece by
 * piece to cover what lies between.
 */
#include "engine/text/type1_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/text_support.h"
#include "tests/support/type1_builder.h"
#include "tests/support/type1_compare.h"

namespace {

using type1_builder::font;

struct Type1ReaderTest : text_support::EngineTest {
  FT_Library lib = nullptr;
  Type1ReaderTest() { FT_Init_FreeType(&lib); }
  ~Type1ReaderTest() override { FT_Done_FreeType(lib); }

  // Null means refused; otherwise the caller owns the result and must drop it with gf_drop_type1.
  gf_type1_info* read(const std::string& program) {
    return gf_read_type1(ctx, reinterpret_cast<const unsigned char*>(program.data()), program.size());
  }

  // "refused" when the reader refuses the program, "" when the face gives
  // what the reading says, else the first difference.
  std::string compared(const std::string& program) {
    gf_type1_info* info = read(program);
    if (!info) return "refused";
    FT_Face face = nullptr;
    // Stands as the answer when the reader took a program that FreeType will not open, so such a
    // case fails rather than passing as agreement.
    std::string d = "FreeType opens no face";
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(program.data()), FT_Long(program.size()), 0,
                           &face) == 0) {
      d = type1_compare::differences(face, info);
      FT_Done_Face(face);
    }
    gf_drop_type1(ctx, info);
    return d;
  }
};

// A program's private part changed by f, encrypted again.
std::string with_private(const font& f, const std::function<void(std::string&)>& change) {
  // The change has to happen on the plain text, as the encryption makes each byte depend on the
  // ones before it. Four zero bytes go in front because a Type 1 reader throws away the first four
  // decrypted bytes; the usual trailer of 512 zeros and cleartomark follows in the clear.
  std::string p = f.private_text();
  change(p);
  return f.clear_text() + type1_builder::encrypt(std::string(4, '\0') + p, 55665) + "\n" + std::string(512, '0') +
         "\ncleartomark\n";
}

TEST_F(Type1ReaderTest, ReadsWhatTheFaceGives) {
  const font usual;
  gf_type1_info* info = read(usual.program());
  ASSERT_NE(info, nullptr);
  gf_holder<gf_type1_info, gf_drop_type1> guard(ctx, info);
  EXPECT_EQ(info->glyph_count, 3);
  EXPECT_STREQ(gf_type1_glyph_name(info, 1), "A");
  // The last valid index is 2, so 3 and -1 fall just outside on either side and both give null.
  EXPECT_EQ(gf_type1_glyph_name(info, 3), nullptr);
  EXPECT_EQ(gf_type1_glyph_name(info, -1), nullptr);
  EXPECT_EQ(gf_type1_name_index(info, "B"), 2);
  // An unknown name and a null one both give 0, the same value a glyph at index 0 has, so 0 alone
  // does not prove that a name is present.
  EXPECT_EQ(gf_type1_name_index(info, "C"), 0);
  EXPECT_EQ(gf_type1_name_index(info, nullptr), 0);
  EXPECT_STREQ(info->encoding[65], "A");
  EXPECT_EQ(info->encoding[67], nullptr);
  EXPECT_FALSE(info->standard_encoding);
  EXPECT_EQ(info->y_min, -250);
  EXPECT_EQ(info->x_max, 1000);
  EXPECT_EQ(info->units_per_em, 1000);
}

TEST_F(Type1ReaderTest, ProgramsOfEachUsualFormAgreeWithTheFace) {
  const std::string long_name(80, 'n');
  const struct {
    const char* what;
    std::function<void(font&)> change;
  } cases[] = {
      {"the usual program", [](font&) {}},
      {"StandardEncoding", [](font& f) { f.encoding = "StandardEncoding"; }},
      {"codes in any order, one of a missing glyph",
       [](font& f) { f.encoding = "256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 200 /B put\ndup 3 /A put\n"
                                  "dup 32 /space put\nreadonly"; }},
      {"lenIV 0", [](font& f) { f.len_iv = 0, f.len_iv_key = true; }},
      {"lenIV -1, programs in the clear", [](font& f) { f.len_iv = -1, f.len_iv_key = true; }},
      {"lenIV 4 given", [](font& f) { f.len_iv_key = true; }},
      {"-| |- |", [](font& f) { f.rd = "-|", f.nd = "|-", f.np = "|"; }},
      {"noaccess put", [](font& f) { f.np = "noaccess put"; }},
      {"CR LF after eexec", [](font& f) { f.eol = "\r\n"; }},
      {"CR after eexec", [](font& f) { f.eol = "\r"; }},
      {"a slanted matrix", [](font& f) { f.matrix = "[0.001 0 0.000167 0.001 0 0]"; }},
      {"a box in brackets", [](font& f) { f.bbox = "[-10 -20 30 40]"; }},
      {"an empty box", [](font& f) { f.bbox = "{0 0 0 0}"; }},
      {"bold", [](font& f) { f.info = "/Weight (Bold) readonly def\n"; }},
      {"black and italic", [](font& f) { f.info = "/Weight (Black) def\n/ItalicAngle -12 def\n"; }},
      {"a half-degree slant", [](font& f) { f.info = "/ItalicAngle -9.5 def\n"; }},
      {"fixed pitch", [](font& f) { f.info = "/isFixedPitch true def\n"; }},
      {"names and numbers of every form",
       [](font& f) {
         // Nested brackets and an escaped one have to be told apart here: the notice ends only at
         // the last bracket. /FullName is given as a name, where the refusals below include a bare
         // word in the same place.
         f.info = "/version (001.000) readonly def\n/Notice (a (nested) \\) string) def\n/FullName /Test def\n"
                  "/UnderlinePosition -100.5 def\n/UnderlineThickness 50 def\n/FSType 8 def\n";
         // /UniqueID is an operand of known here, not a key followed by its value.
         f.clear_extra = "/UniqueID known {pop} if\n/StrokeWidth 0 def\n";
       }},
      {"no subroutines", [](font& f) { f.subrs = 0; }},
      {"glyph programs of every length",
       [](font& f) {
         f.glyphs = {{".notdef", 0}};
         for (int n = 0; n < 70; n++) f.glyphs.push_back({"g" + std::to_string(n), 500, n * 3});
       }},
      {".notdef not first", [](font& f) { f.glyphs = {{"A", 600}, {".notdef", 0}, {"B", 550}}; }},
      {"no .notdef", [](font& f) { f.glyphs = {{"A", 600}, {"B", 550}}; }},
      {".notdef first and again", [](font& f) { f.glyphs = {{".notdef", 0}, {"A", 600}, {".notdef", 10}}; }},
      {"fewer subroutines than the array",
       [](font& f) { f.private_extra = ""; f.subrs = 2; }},
      {"two of a name", [](font& f) { f.glyphs = {{".notdef", 0}, {"A", 600}, {"A", 700}, {"B", 550}}; }},
      {"two .notdef", [](font& f) { f.glyphs = {{"A", 600}, {".notdef", 0}, {"B", 550}, {".notdef", 10}}; }},
      {"a long name and names of many forms",
       [long_name](font& f) { f.glyphs = {{".notdef", 0}, {long_name, 1}, {"a.sc", 2}, {"uni00410301", 3},
                                          {"g123", 4}, {"A", 5}}; }},
      {"%!FontType1", [](font& f) { f.header = "%!FontType1-1.0: Test\n"; }},
      {"comments",
       [](font& f) {
         // The bracket is never closed, so taking it for the start of a string could swallow the
         // text that follows.
         f.clear_extra = "% a comment (with a string\n";
         // Read as code, this would be a second /Subrs array and a stray closing brace.
         f.private_extra = "% /Subrs 9 array } in a comment\n";
       }},
      {"hints and other subroutines",
       [](font& f) {
         // Some keys and values run together without spaces, and a closing brace sits inside a
         // string within a procedure. Counting that brace would end the procedure early and leave
         // the rest to be read as keys.
         f.private_extra = "/BlueValues [-20 0 700 720] ND\n/OtherBlues[-250 -240]def\n/StdHW [50] def\n"
                           "/StemSnapV [80.5 90 100] def\n/BlueScale 0.0437 def\n/BlueShift 7 def\n"
                           "/ForceBold false def\n/UniqueID 5000 def\n/OtherSubrs [{} {} {}\n"
                           "{systemdict /internaldict known not {pop 3} {(}) pop {nested {deep}} exec} ifelse}\n"
                           "] ND\n";
       }},
      {"the keys of the end", [](font& f) { f.after_charstrings = "end end readonly put noaccess put\n"
                                                                   "dup /FontName get exch definefont pop\n"
                                                                   "mark currentfile closefile\n"; }},
  };
  for (const auto& c : cases) {
    font f;
    c.change(f);
    EXPECT_EQ(compared(f.program()), "") << c.what;
  }
}

// The reader refuses what its rules cannot tell the face's reading of, so
// that the face reads it; a program the face cannot open among them.
TEST_F(Type1ReaderTest, RefusesProgramsOfOtherForms) {
  const struct {
    const char* what;
    std::function<std::string()> program;
  } cases[] = {
      {"PFB segments", [] { return "\x80\x01" + font().program(); }},
      {"hexadecimal", [] { return font().program(true); }},
      {"no matrix",
       [] {
         // The 11 characters of the key become a longer name that begins with it, so matching by
         // prefix alone would still find a matrix.
         std::string p = font().program();
         return p.replace(p.find("/FontMatrix"), 11, "/FontMatrixes");
       }},
      {"another em", [] { font f; f.matrix = "[0.00102 0 0 0.001 0 0]"; return f.program(); }},
      {"an offset", [] { font f; f.matrix = "[0.001 0 0 0.001 0 10]"; return f.program(); }},
      {"a box of decimals", [] { font f; f.bbox = "{0 -200.5 1000 900}"; return f.program(); }},
      {"FontType 3", [] { font f; f.clear_extra = "/FontType 3 def\n"; return f.program(); }},
      {"Encoding twice", [] { font f; f.clear_extra = "/Encoding StandardEncoding def\n"; return f.program(); }},
      {"a code twice",
       [] { font f; f.encoding = "256 array\ndup 65 /A put\ndup 65 /B put\nreadonly"; return f.program(); }},
      {"an encoding of 255", [] { font f; f.encoding = "255 array\ndup 65 /A put\nreadonly"; return f.program(); }},
      {"a name as weight", [] { font f; f.info = "/Weight /Bold def\n"; return f.program(); }},
      {"a word as a name", [] { font f; f.info = "/FullName Test def\n"; return f.program(); }},
      {"a slant below a degree", [] { font f; f.info = "/ItalicAngle -0.5 def\n"; return f.program(); }},
      {"eexec in a comment first", [] { font f; f.clear_extra = "% eexec\n"; return f.program(); }},
      {"white space after eexec", [] { font f; f.eol = "\n\n"; return f.program(); }},
      {"subroutines out of order",
       [] { return with_private(font(), [](std::string& p) { p.replace(p.find("dup 1 "), 6, "dup 0 "); }); }},
      {"a subroutine past the array",
       [] { return with_private(font(), [](std::string& p) { p.replace(p.find("dup 1 "), 6, "dup 2 "); }); }},
      {"a length past the end",
       [] {
         // The number between the name and the next space is the length of B's program. 99999 is
         // far more than the bytes that follow, so the reader has to compare it with what is left
         // before moving on.
         return with_private(font(), [](std::string& p) {
           const size_t at = p.find("/B ") + 3;
           p.replace(at, p.find(' ', at) - at, "99999");
         });
       }},
      {"more glyphs than said",
       [] { return with_private(font(), [](std::string& p) { p.replace(p.find("/CharStrings 3"), 14, "/CharStrings 2"); }); }},
      {"no closefile",
       [] { font f; f.after_charstrings = "end\nend\nreadonly put\n"; return f.program(); }},
      {"glyphs before /Private",
       [] { return with_private(font(), [](std::string& p) { p.replace(p.find("/Private"), 8, "/Privat"); }); }},
      {"noaccess def after a glyph program, the dictionary's end for the face",
       [] { font f; f.nd = "noaccess def"; return f.program(); }},
      {"lenIV 17", [] { font f; f.len_iv = 17, f.len_iv_key = true; return f.program(); }},
      {"a bad hint array",
       [] { font f; f.private_extra = "/BlueValues [-20 0 700 720\\ def\n/StdHW [50] def\n"; return f.program(); }},
      {"too many hints",
       [] { font f; f.private_extra = "/StdVW [50 60] def\n"; return f.program(); }},
      {"several masters",
       [] { font f; f.clear_extra = "/BlendAxisTypes [/Weight] def\n"; return f.program(); }},
      {"a dictionary in a procedure of the private part",
       [] { font f; f.private_extra = "/Erode {<< >> pop} def\n"; return f.program(); }},
      {"a dictionary in a procedure of the clear text",
       [] { font f; f.clear_extra = "/Erode {<< >> pop} def\n"; return f.program(); }},
      {"the font's keys again in the private part",
       [] { font f; f.private_extra = "/FontMatrix [0.001 0 0 0.001 0 0] def\n"; return f.program(); }},
  };
  // A program that is read fails here even when it agrees with the face.
  for (const auto& c : cases) EXPECT_EQ(compared(c.program()), "refused") << c.what;
}

// Every end cut off and every byte changed, in the clear text and in the
// private part: no reading oversteps the program, and each that is made
// agrees with the face.
TEST_F(Type1ReaderTest, BrokenProgramsAreRefusedOrReadAsTheFaceReadsThem) {
  font f;
  f.glyphs = {{".notdef", 0}, {"A", 600}};
  f.subrs = 1;
  const std::string whole = f.program();
  const std::string clear = f.clear_text(), plain = f.private_text();
  std::vector<std::string> programs;
  // The cuts come at 0, 7, 14 bytes and so on, the empty program being the first.
  for (size_t n = 0; n < whole.size(); n += 7) programs.push_back(whole.substr(0, n));
  // PostScript's ten delimiters, three of its white-space characters, digits, a sign and a letter:
  // bytes apt to change how the text splits into tokens.
  const char kBytes[] = {' ', '/', '(', ')', '<', '>', '[', ']', '{', '}', '%', '\n', '0', '9', '-', 'x', '\0'};
  for (size_t i = 0; i < clear.size(); i++)
    for (char b : kBytes) {
      // The encrypted part is joined on unchanged, so the damage stays in the clear text. Where b
      // equals the byte already there, the whole program is tried intact.
      std::string c = clear;
      c[i] = b;
      programs.push_back(c + whole.substr(clear.size()));
    }
  for (size_t i = 4; i < plain.size(); i++)
    for (char b : kBytes) {
      // Changed before encryption: altering an encrypted byte would garble the text after it as
      // well. These programs end after the encrypted part, without the zeros and cleartomark.
      std::string p = plain;
      p[i] = b;
      programs.push_back(clear + type1_builder::encrypt(std::string(4, '\0') + p, 55665) + "\n");
    }
  // Counts the readings, as a reader that refused everything would otherwise pass.
  int read = 0;
  for (const std::string& p : programs) {
    // Each alone in a block of its own size, so that a read past it shows.
    std::vector<unsigned char> exact(p.begin(), p.end());
    // For the empty program the size is 0 and the pointer may be null.
    gf_type1_info* info = gf_read_type1(ctx, exact.data(), exact.size());
    if (!info) continue;
    gf_drop_type1(ctx, info);
    read++;
    // Reads the program a second time, from the string. The first difference ends the test and
    // prints the program with its unprintable bytes escaped.
    ASSERT_EQ(compared(p), "") << testing::PrintToString(p);
  }
  // The changes that leave a program of the usual form are read.
  EXPECT_GT(read, 100);
}

}  // namespace

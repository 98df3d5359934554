#include "engine/pdf/lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/lexer_inline.h"
#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;
using pdf_test::open_bytes;

// One token as text: kind number, then its text or value.
std::string describe(pdf_token tok, const pdf_lexbuf& lb) {
  switch (tok) {
    case PDF_TOK_NAME: return "name:" + std::string(lb.scratch, static_cast<size_t>(lb.len));
    case PDF_TOK_INT: return "int:" + std::to_string(lb.i);
    case PDF_TOK_REAL: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "real:%.9g", static_cast<double>(lb.f));
      return buf;
    }
    case PDF_TOK_STRING: return "str:" + std::string(lb.scratch, static_cast<size_t>(lb.len));
    case PDF_TOK_KEYWORD: return "kw:" + std::string(lb.scratch, static_cast<size_t>(lb.len));
    default: return std::to_string(static_cast<int>(tok));
  }
}

struct LexerTest : ObjectTest {
  using Lexer = pdf_token (*)(gf_context*, gf_stream*, pdf_lexbuf*);

  // The readers that must give pdf_lex_token's tokens: the inline one, and
  // the one for tables of integers.
  static constexpr Lexer kAlike[] = {
      [](gf_context* c, gf_stream* s, pdf_lexbuf* lb) { return pdf_lex_token_inline(c, s, lb); },
      pdf_lex_int_token};

  // Every token up to end of file (and at most 20), space-separated. With
  // a one-byte window every peek refills the stream.
  std::string tokens(const std::string& input, Lexer lex = pdf_lex_token, bool one_byte_window = false) {
    gf_stream_holder stm(ctx, open_bytes(ctx, input, one_byte_window));
    pdf_lexbuf_scope scope(ctx);
    std::string out;
    for (int n = 0; n < 20; n++) {
      pdf_token tok = lex(ctx, stm.get(), &scope.lb);
      if (tok == PDF_TOK_EOF) break;
      if (!out.empty()) out += ' ';
      out += describe(tok, scope.lb);
    }
    return out;
  }
};

TEST_F(LexerTest, TokensOfEveryForm) {
  const std::string name126(126, 'n');
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      // numbers
      {"--5 +5 - 0 -0 007", "int:-5 int:5 int:0 int:0 int:0 int:7"},
      {"1.2.3 5e3 1-2 +-1", "0 0 0 0"},
      {"4294967301 2147483648 -2147483649", "int:5 int:-2147483648 int:2147483647"},
      {"12.5 -.5 . 3.", "real:12.5 real:-0.5 real:0 real:3"},
      {"123456789012.5", "real:-1.09726259e+09"},  // the 32-bit integer part wraps
      {"1[2(3)", "int:1 2 int:2 str:3"},
      // integers of one to nine digits and what ends them, as the tables of object streams hold them
      {"7 65 12345678 123456789 1234567[87654321] 0000012(x)\n12a 4294967295 99999999",
       "int:7 int:65 int:12345678 int:123456789 int:1234567 2 int:87654321 3 int:12 str:x 0 int:-1 int:99999999"},
      // names
      {"/A#20B /A#00 /a#4 /a#G1 /A#2", "name:A B name:A#00 name:a#4 name:a#G1 name:A#2"},
      {"/ /Type/x%c\n/" + name126, "name: name:Type name:x name:" + name126},
      {"/\xC3\xA9~#23", "name:\xC3\xA9~#"},
      // literal strings
      {"(a(b)c) (a\\)b) (\\101) (a\\\r\nb) (a\\\rb) (a\\\nb)", "str:a(b)c str:a)b str:A str:ab str:ab str:ab"},
      {"(\\1234) (\\q\\\\\\() (\\b\\f\\n\\r\\t) (l\r\nm)", "str:S4 str:q\\( str:\b\f\n\r\t str:l\r\nm"},
      {std::string("(\\0x) (\\777)", 12), std::string("str:\0x str:\xFF", 12)},
      {"(abc", "0"},
      {"(abc\\", "0"},
      // hexadecimal strings
      {"<4142 43> <414> <> <6a6B>", "str:ABC str:A@ str: str:jk"},
      // an odd last digit is padded with 0, whitespace and invalid bytes between
      {"<41424> <3> <4 1 4\n> <f>", "str:AB@ str:0 str:A@ str:\xF0"},
      {"<41", "0"},
      // comments, keywords, delimiters
      {"% comment\r\n42 %x", "int:42"},
      {"R true false null obj endobj stream endstream xref trailer startxref",
       "13 14 15 16 17 18 19 20 21 22 23"},
      {"endobja BT Tf' \x7F end\x80 ID", "kw:endobja kw:BT kw:Tf' 0 0 kw:ID"},
      {"[]{}<<>> ) >x", "2 3 6 7 4 5 0 0 kw:x"},
      {"<<", "4"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(tokens(c.input), c.expected) << c.input;
    EXPECT_EQ(tokens(c.input, pdf_lex_token, true), c.expected) << "one-byte window: " << c.input;
    for (Lexer lex : kAlike) {
      EXPECT_EQ(tokens(c.input, lex), c.expected) << c.input;
      EXPECT_EQ(tokens(c.input, lex, true), c.expected) << "one-byte window: " << c.input;
    }
  }
}

// Words and strings read straight from the window and read a byte at a time
// (a one-byte window) give the same tokens, at the scratch area's limits
// too: a number that fills it loses the byte after it.
TEST_F(LexerTest, WordsAtTheWindowAndScratchLimitsReadAlike) {
  std::vector<std::string> inputs = {
      "/" + std::string(126, 'n') + " 1", "/" + std::string(125, 'n') + "#41 1", "/" + std::string(127, 'n') + " 1",
      // bare words: at the length limit, with escapes, control and high bytes, at the end of input
      std::string(126, 'w') + " 1", std::string(127, 'w') + " 1", std::string(125, 'w') + "#41 1",
      "T\x01j 1 Tj\x7F 1 T#41j 1 Tj\x80(s) nul%\nl 1 Tj",
      "endstream 1 R obj", "-0.5 +.5 -. 5. 7.25/A", "1.5.5 12a 3-4 -+2 .5.", "--7 ---.5 1 2 3",
      // string bodies that outgrow the inline area, with escapes and nesting
      "(" + std::string(700, 's') + "\\051(" + std::string(300, 't') + ")\\\n" + std::string(200, 'u') + ") 1",
      "<" + std::string(900, 'A') + " 4" + std::string(301, 'b') + "> <4x1> 1",
  };
  // plain strings and hex strings that fill the scratch area, and one byte more
  for (int bytes : {255, 256, 257}) {
    inputs.push_back("(" + std::string(bytes, 's') + ") <" + std::string(2 * bytes, 'a') + "> <<>> 1");
    inputs.push_back("<" + std::string(2 * bytes + 1, 'B') + "> <" + std::string(bytes, 'c') + " > (x");
  }
  for (int digits : {253, 254, 255, 256, 300}) {
    inputs.push_back(std::string(digits, '1') + " 7");
    inputs.push_back("-" + std::string(digits, '2') + "] 7");
    inputs.push_back("3." + std::string(digits, '3') + " 7");
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    auto read = [&](bool one_byte_window) {
      std::string out;
      const std::string error = error_of([&] { out = tokens(input, pdf_lex_token, one_byte_window); });
      return out + " / " + error;
    };
    EXPECT_EQ(read(false), read(true));
    for (Lexer lex : kAlike) {
      std::string out;
      const std::string error = error_of([&] { out = tokens(input, lex); });
      EXPECT_EQ(out + " / " + error, read(false));
    }
  }
}

// Reals go through a short path when the digits fit a float exactly; every
// value must be the one the full conversion gives, bit for bit: signs,
// leading dots and zeros, many digits, values past the float range.
TEST_F(LexerTest, RealsMatchTheFullConversionBitForBit) {
  std::vector<std::string> texts = {
      "0.", ".0", "-.0", "-0.0", "+.5", "-.5", ".", "-.", "+.", "16777215.", "16777216.", "16777217.",
      "1.6777217", "0.16777215", ".0000000001", ".00000000001", "1.0000000000", "0.1000000000",
      "123456789.", "999999999.9", "999999999.99999999999999999999", ".99999999999999999999",
      "0.000000000000000000000000000000000000000000000001", "000000001.5", "00000000.12345678901",
  };
  // Signs, integer parts up to nine characters with frequent leading zeros
  // (ten or more takes the wrapping path), fractions up to fourteen digits.
  std::mt19937 random(44);
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; i++) d += static_cast<char>('0' + (random() % 4 == 0 ? 0 : random() % 10));
    return d;
  };
  const char* signs[] = {"", "-", "+"};
  for (int i = 0; i < 200000; i++) {
    const std::string sign = signs[random() % 3];
    texts.push_back(sign + digits(static_cast<int>(random() % (10 - sign.size()))) + "." +
                    digits(static_cast<int>(random() % 15)));
  }
  std::string input;
  for (const std::string& t : texts) input += t + ' ';
  for (Lexer lex : {Lexer(pdf_lex_token), kAlike[0]}) {
    gf_stream_holder stm(ctx, open_bytes(ctx, input, false));
    pdf_lexbuf_scope scope(ctx);
    for (const std::string& t : texts) {
      ASSERT_EQ(lex(ctx, stm.get(), &scope.lb), PDF_TOK_REAL) << t;
      const float want = gf_atof(t.c_str());
      ASSERT_EQ(0, std::memcmp(&scope.lb.f, &want, sizeof want)) << t << " " << scope.lb.f << " " << want;
    }
  }
}

TEST_F(LexerTest, OverlongNameThrows) {
  for (const char* prefix : {"/", ""}) {
    std::string name = prefix + std::string(127, 'n');
    EXPECT_EQ(error_of([&] { tokens(name); }), "3 TOK237:name過長") << prefix;
  }
  // Escapes count once decoded.
  std::string escaped = "/";
  for (int i = 0; i < 126; i++) escaped += "#41";
  EXPECT_EQ(tokens(escaped), "name:" + std::string(126, 'A'));
}

TEST_F(LexerTest, HexStringWarnsAboutInvalidCharacters) {
  EXPECT_EQ(tokens("<4x1>"), "str:A");
  int count = 0;
  EXPECT_STREQ(gf_last_warning(ctx, &count), "ignoring invalid character in hex string");
}

TEST_F(LexerTest, RepairLexerNeverReadsStrings) {
  EXPECT_EQ(tokens("(abc) <41> <<", pdf_lex_token_repair), "0 kw:abc 0 0 int:41 0 4");
}

TEST_F(LexerTest, LenientLexerStopsWithAWarning) {
  struct {
    std::string input;
    std::string expected;
    const char* warning;
  } cases[] = {
      {"/Helv 12 Tf)", "name:Helv int:12 kw:Tf", "lexical error (unexpected ')')"},
      {"0 g >x", "int:0 kw:g", "lexical error (unexpected '>')"},
      // The engine formatter knows no %X, so the text keeps the placeholder.
      {"1 \x80", "int:1", "QM:LEX不適切な文字コード'%X'"},
      {"1 \x01 ", "int:1", "QM:LEX不適切な文字コード'%X'"},
      {"\x7F", "0", nullptr},
  };
  for (auto& c : cases) {
    EXPECT_EQ(tokens(c.input, pdf_lex_token_lenient), c.expected) << c.input;
    if (c.warning) {
      EXPECT_STREQ(gf_last_warning(ctx, nullptr), c.warning) << c.input;
    }
  }
  // A bad first byte stays unread: the next call stops at it again.
  gf_stream_holder stm(ctx, open_bytes(ctx, "\x80", false));
  pdf_lexbuf_scope scope(ctx);
  EXPECT_EQ(pdf_lex_token_lenient(ctx, stm.get(), &scope.lb), PDF_TOK_EOF);
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), 0x80);
}

TEST_F(LexerTest, LongStringsGrowTheScratchAreaAndReleaseIt) {
  long before = live_blocks();
  std::string body(5000, 'x');
  body[4000] = 'y';
  {
    gf_stream_holder stm(ctx, open_bytes(ctx, "(" + body + ") <" + std::string(20000, 'a') + ">", false));
    pdf_lexbuf_scope scope(ctx);
    ASSERT_EQ(pdf_lex_token(ctx, stm.get(), &scope.lb), PDF_TOK_STRING);
    EXPECT_EQ(std::string(scope.lb.scratch, static_cast<size_t>(scope.lb.len)), body);
    EXPECT_EQ(scope.lb.size, 8192);
    ASSERT_EQ(pdf_lex_token(ctx, stm.get(), &scope.lb), PDF_TOK_STRING);
    EXPECT_EQ(scope.lb.len, 10000);
    EXPECT_EQ(scope.lb.size, 16384);
  }
  EXPECT_EQ(live_blocks(), before);

  // The document's buffer holds 64 KiB inline.
  pdf_lexbuf_large large;
  pdf_lexbuf_init_large(ctx, &large);
  gf_stream_holder stm(ctx, open_bytes(ctx, "(" + std::string(60000, 'z') + ")", false));
  EXPECT_EQ(pdf_lex_token(ctx, stm.get(), &large.base), PDF_TOK_STRING);
  EXPECT_EQ(large.base.scratch, large.large);
  EXPECT_EQ(large.base.size, PDF_LEXBUF_LARGE);
  pdf_lexbuf_fin(ctx, &large.base);
}

TEST_F(LexerTest, PrintTokenWritesPdfSyntax) {
  gf_stream_holder stm(ctx, open_bytes(ctx, "/A#20B -7 2.5 (a\\000b) (x(y)) <</k [ obj }", false));
  pdf_lexbuf_scope scope(ctx);
  gf_holder<gf_buffer, gf_drop_buffer> buf(ctx, gf_new_buffer(ctx, 16));
  for (;;) {
    pdf_token tok = pdf_lex_token(ctx, stm.get(), &scope.lb);
    if (tok == PDF_TOK_EOF) break;
    pdf_print_token(ctx, buf.get(), tok, &scope.lb);
    gf_append_byte(ctx, buf.get(), ' ');
  }
  // A name keeps its escapes and a string all of its bytes, so both read back
  // as they were.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf->data), buf->len),
            std::string("/A#20B -7 2.5 (a\0b) (x\\(y\\)) << /k [ obj } ", 43));

  // A string that fills the scratch area exactly gets room for its zero.
  std::string full(256, 's');
  gf_stream_holder stm2(ctx, open_bytes(ctx, "(" + full + ")", false));
  gf_holder<gf_buffer, gf_drop_buffer> out(ctx, gf_new_buffer(ctx, 16));
  ASSERT_EQ(pdf_lex_token(ctx, stm2.get(), &scope.lb), PDF_TOK_STRING);
  pdf_print_token(ctx, out.get(), PDF_TOK_STRING, &scope.lb);
  EXPECT_EQ(std::string(gf_buffer_c_string(ctx, out.get())), "(" + full + ")");
}

}  // namespace

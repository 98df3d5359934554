#include "engine/content/interpret.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/content/pdf_font.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/parser.h"
#include "engine/foundation/store.h"
#include "engine/text/font.h"
#include "tests/support/pdf_object_support.h"
#include "tests/support/pdf_read_support.h"

namespace {

// A processor that writes every call it gets into a log.
struct Recorder {
  pdf_processor p{};
  std::string log;
  int fail_code = 0;       // the "w" slot throws with this code when set
  int form_fail_code = 0;  // and the "Do_form" slot with this one
};

Recorder* rec(pdf_processor* p) { return reinterpret_cast<Recorder*>(p); }

std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string nums(std::initializer_list<float> vs) {
  std::string s;
  for (float v : vs) s += (s.empty() ? "" : ",") + num(v);
  return s;
}

std::string text(gf_context* ctx, pdf_object obj) {
  if (!obj) return "null";
  if (pdf_is_name(ctx, obj)) return std::string("/") + pdf_to_name(ctx, obj);
  if (pdf_is_string(ctx, obj))
    return "(" + std::string(pdf_string_bytes(ctx, obj), pdf_string_length(ctx, obj)) + ")";
  if (pdf_is_array(ctx, obj)) {
    std::string s = "[";
    for (int i = 0; i < pdf_array_length(ctx, obj); i++)
      s += (i ? " " : "") + text(ctx, pdf_array_get(ctx, obj, i));
    return s + "]";
  }
  if (pdf_is_dict(ctx, obj)) return "<<dict>>";
  return num(pdf_to_real(ctx, obj));
}

// What a TJ shows: its strings and the numbers between them, in order.
std::string shown(gf_context* ctx, pdf_object obj) {
  if (pdf_is_string(ctx, obj)) return "[" + text(ctx, obj) + "]";
  std::string s = "[";
  for (int i = 0; i < pdf_array_length(ctx, obj); i++) {
    pdf_object item = pdf_array_get(ctx, obj, i);
    if (pdf_is_string(ctx, item) || pdf_is_int(ctx, item) || pdf_is_real(ctx, item))
      s += (s.size() > 1 ? " " : "") + text(ctx, item);
  }
  return s + "]";
}

std::string shown(const pdf_text_item* items, int n) {
  std::string s = "[";
  for (int i = 0; i < n; i++)
    s += (i ? " " : "") +
         (items[i].kind == PDF_TOK_STRING ? "(" + std::string(items[i].bytes, items[i].len) + ")" : num(items[i].number));
  return s + "]";
}

void install(Recorder* r) {
  pdf_processor& p = r->p;
  p.usage = "View";
  p.op_w = [](gf_context* ctx, pdf_processor* p, float v) {
    if (rec(p)->fail_code) gf_throw(ctx, rec(p)->fail_code, "w failed");
    rec(p)->log += "w(" + num(v) + ") ";
  };
  p.op_j = [](gf_context*, pdf_processor* p, int v) { rec(p)->log += "j(" + num(v) + ") "; };
  p.op_J = [](gf_context*, pdf_processor* p, int v) { rec(p)->log += "J(" + num(v) + ") "; };
  p.op_M = [](gf_context*, pdf_processor* p, float v) { rec(p)->log += "M(" + num(v) + ") "; };
  p.op_d = [](gf_context* ctx, pdf_processor* p, pdf_object a, float phase) {
    rec(p)->log += "d(" + text(ctx, a) + "," + num(phase) + ") ";
  };
  p.op_ri = [](gf_context*, pdf_processor* p, const char* n) { rec(p)->log += "ri(" + std::string(n) + ") "; };
  p.op_gs_begin = [](gf_context*, pdf_processor* p, const char* n, pdf_object) {
    rec(p)->log += "gs(" + std::string(n) + ") ";
  };
  p.op_gs_end = [](gf_context*, pdf_processor* p) { rec(p)->log += "gs_end "; };
  p.op_gs_BM = [](gf_context*, pdf_processor* p, const char* n) { rec(p)->log += "BM(" + std::string(n) + ") "; };
  p.op_gs_ca = [](gf_context*, pdf_processor* p, float v) { rec(p)->log += "ca(" + num(v) + ") "; };
  p.op_gs_CA = [](gf_context*, pdf_processor* p, float v) { rec(p)->log += "CA(" + num(v) + ") "; };
  p.op_gs_SMask = [](gf_context* ctx, pdf_processor* p, pdf_object g, pdf_object, float* bc, int lum) {
    rec(p)->log += "SMask(" + text(ctx, g) + "," + (bc ? num(bc[0]) : "-") + "," + num(lum) + ") ";
  };
  p.op_gs_OP = [](gf_context*, pdf_processor* p, int v) { rec(p)->log += "OP(" + num(v) + ") "; };
  p.op_q = [](gf_context*, pdf_processor* p) { rec(p)->log += "q "; };
  p.op_Q = [](gf_context*, pdf_processor* p) { rec(p)->log += "Q "; };
  p.op_cm = [](gf_context*, pdf_processor* p, float a, float b, float c, float d, float e, float f) {
    rec(p)->log += "cm(" + nums({a, b, c, d, e, f}) + ") ";
  };
  p.op_m = [](gf_context*, pdf_processor* p, float x, float y) { rec(p)->log += "m(" + nums({x, y}) + ") "; };
  p.op_re = [](gf_context*, pdf_processor* p, float x, float y, float w, float h) {
    rec(p)->log += "re(" + nums({x, y, w, h}) + ") ";
  };
  p.op_f = [](gf_context*, pdf_processor* p) { rec(p)->log += "f "; };
  p.op_fstar = [](gf_context*, pdf_processor* p) { rec(p)->log += "f* "; };
  p.op_BT = [](gf_context*, pdf_processor* p) { rec(p)->log += "BT "; };
  p.op_ET = [](gf_context*, pdf_processor* p) { rec(p)->log += "ET "; };
  p.op_Tw = [](gf_context*, pdf_processor* p, float v) { rec(p)->log += "Tw(" + num(v) + ") "; };
  p.op_Tc = [](gf_context*, pdf_processor* p, float v) { rec(p)->log += "Tc(" + num(v) + ") "; };
  p.op_Tr = [](gf_context*, pdf_processor* p, int v) { rec(p)->log += "Tr(" + num(v) + ") "; };
  p.op_Tf = [](gf_context*, pdf_processor* p, const char* n, pdf_font_desc* f, float size) {
    rec(p)->log += "Tf(" + std::string(n) + "," + (f ? "font" : "nofont") + "," + num(size) + ") ";
  };
  p.op_TJ = [](gf_context* ctx, pdf_processor* p, pdf_object a, const pdf_text_item* items, int n) {
    rec(p)->log += "TJ(" + (items ? shown(items, n) : shown(ctx, a)) + ") ";
  };
  p.op_Tj = [](gf_context*, pdf_processor* p, const char* s, size_t n) {
    rec(p)->log += "Tj(" + std::to_string(n) + ":" + std::string(s, n).substr(0, 8) + ") ";
  };
  p.op_dquote = [](gf_context*, pdf_processor* p, float aw, float ac, const char* s, size_t n) {
    rec(p)->log += "\"(" + nums({aw, ac}) + "," + std::string(s, n) + ") ";
  };
  p.op_Do_form = [](gf_context* ctx, pdf_processor* p, const char* n, pdf_object, pdf_object) {
    if (rec(p)->form_fail_code) gf_throw(ctx, rec(p)->form_fail_code, "form failed");
    rec(p)->log += "Do_form(" + std::string(n) + ") ";
  };
  p.op_MP = [](gf_context*, pdf_processor* p, const char* n) { rec(p)->log += "MP(" + std::string(n) + ") "; };
  p.op_BMC = [](gf_context*, pdf_processor* p, const char* n) { rec(p)->log += "BMC(" + std::string(n) + ") "; };
  p.op_BDC = [](gf_context* ctx, pdf_processor* p, const char* tag, pdf_object raw, pdf_object props) {
    rec(p)->log += "BDC(" + std::string(tag) + "," + text(ctx, raw) + "," + text(ctx, props) + ") ";
  };
  p.op_EMC = [](gf_context*, pdf_processor* p) { rec(p)->log += "EMC(" + num(p->hidden) + ") "; };
  p.op_BX = [](gf_context*, pdf_processor* p) { rec(p)->log += "BX "; };
  p.op_EX = [](gf_context*, pdf_processor* p) { rec(p)->log += "EX "; };
  p.op_end_of_contents = [](gf_context*, pdf_processor* p) { rec(p)->log += "end"; };
}

// Font loading reads the SDK's settings, so the fixture carries the tree.
struct InterpretTest : pdf_test::PdfReadTest {
  Recorder r;
  pdf_object resources = PDF_NULL;
  long baseline = 0;

  InterpretTest() {
    install(&r);
    baseline = live_blocks();
  }
  ~InterpretTest() override { pdf_drop_object(ctx, resources); }

  pdf_object parse(const std::string& src) {
    gf_stream* stm = pdf_test::open_bytes(ctx, src, false);
    pdf_lexbuf_scope lb(ctx);
    pdf_lex_token(ctx, stm, &lb.lb);  // "<<"
    pdf_object obj = pdf_parse_dict(ctx, nullptr, stm, &lb.lb);
    gf_drop_stream(ctx, stm);
    return obj;
  }
  void set_resources(const std::string& src) {
    pdf_drop_object(ctx, resources);
    resources = parse(src);
  }

  // Runs a content stream; gives the log, or the log and the error that left.
  std::string run(const std::string& content) {
    gf_buffer* buf = gf_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    gf_holder<gf_buffer, gf_drop_buffer> hold(ctx, buf);
    return run_buffer(buf);
  }
  std::string run_buffer(gf_buffer* buf) {
    r.log.clear();
    gf_warn(ctx, "-");
    std::string error = error_of([&] { pdf_process_glyph(ctx, &r.p, nullptr, resources, buf); });
    return error == "(no error)" ? r.log : r.log + " !" + error;
  }
  // Blocks still allocated once the resources are released (faces that
  // wait for the next font over the built-in fonts are closed too).
  long leaks() {
    pdf_drop_object(ctx, resources);
    resources = PDF_NULL;
    gf_empty_store(ctx);
    gf_close_waiting_font_faces(ctx);
    return live_blocks() - baseline;
  }
  std::string warning() { return gf_last_warning(ctx, nullptr); }
};

TEST_F(InterpretTest, OperandsReachTheirSlots) {
  EXPECT_EQ(run("1 0 0 1 5.5 -6 cm 10 20 m 1 2 3 4 re f* 0.5 w 5 j -1 J 3 M\n"
                "[3 1] 2 d /Perceptual ri"),
            "cm(1,0,0,1,5.5,-6) m(10,20) re(1,2,3,4) f* w(0.5) j(2) J(0) M(3) "
            "d([3 1],2) ri(Perceptual) end");
  // Missing operands read as 0, huge ones truncate safely.
  EXPECT_EQ(run("7 f m 2147483647.0 Tr -2147483647.0 Tr"), "f m(0,0) Tr(2.14748e+09) Tr(-2.14748e+09) end");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, StringOperandsKeepEveryByte) {
  std::string s256(256, 'a'), s257(257, 'b');
  EXPECT_EQ(run("(" + s256 + ") Tj (" + s257 + ") Tj <41 42> Tj 1 2 (xy) \""),
            "Tj(256:aaaaaaaa) Tj(257:bbbbbbbb) Tj(2:AB) \"(1,2,xy) end");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, ArraysInsideTextObjectsAreBuiltTokenByToken) {
  EXPECT_EQ(run("BT [(a) 120 Tw (b) -5 Tc] TJ ET"), "BT Tw(120) Tc(-5) TJ([(a) (b)]) ET end");
  EXPECT_EQ(run("[1 /N [2]] 0 d"), "d([1 /N [2]],0) end");
  // A name inside a text array, or Tw without a number before it, is a
  // syntax error: the array is dropped and reading goes on.
  EXPECT_EQ(run("BT [/N] TJ [Tw] TJ (x) Tj ET"), "BT TJ([]) TJ([]) Tj(1:x) ET end");
  EXPECT_EQ(leaks(), 0);
}

// Empty arrays after the first share it; any other array is parsed.
TEST_F(InterpretTest, EmptyArraysReadAsArraysParsed) {
  EXPECT_EQ(run("[] 0 d [ ] 1 d [\r\n] 2 d [2] 3 d [ 4 ] 4 d []5 d [ %c\n] 6 d [] [] 7 d [ ]"),
            "d([],0) d([],1) d([],2) d([2],3) d([4],4) d([],5) d([],6) d([],7) end");
  EXPECT_EQ(run("[] 0 d [ 1 d"), "d([],0) end");
  EXPECT_EQ(leaks(), 0);
}

// Broken operands cost what they always did: the operator calls and the
// last warning of each stream stay as they were.
TEST_F(InterpretTest, BrokenArraysAndStringsEndAsTheyDid) {
  std::string many, many_shown;
  for (int i = 0; i < 5000; i++) {
    many += "(x) -" + std::to_string(i + 1) + " ";
    many_shown += std::string(i ? " " : "") + "(x) -" + std::to_string(i + 1);
  }
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string long_string(300, 'L');
  struct {
    std::string content;
    std::string expected;
  } cases[] = {
      // unbalanced arrays in and out of text objects
      {"BT [(a) 1 (b)", "BT end | "},
      {"BT [(a) [(b)] TJ ET 1 w", "BT TJ([]) ET w(1) end | -"},
      {"BT (a) 5 ] TJ ET", "BT TJ([]) ET end | "},
      {"[(a) 1 TJ", "end | "},
      {"BT [(a)] ] ] TJ ET", "BT TJ([]) ET end | "},
      // elements a text array cannot hold
      {"BT [(a) 1 2 R] TJ ET", "BT TJ([]) ET end | "},
      {"BT [true (a)] TJ [<<>>] TJ [{] TJ ET", "BT TJ([]) TJ([]) TJ([]) ET end | "},
      {"BT [(a) Tw 2 Tz] TJ [3 Tw 4.5 Tc 5 Tc] TJ ET", "BT TJ([]) Tw(3) Tc(4.5) Tc(5) TJ([]) ET end | "},
      // truncated strings inside arrays
      {"BT [(abc", "BT end | "},
      {"BT [(a) <41", "BT end | "},
      {"BT [(a\\", "BT end | "},
      // what replaces an array, and what an array is to other operators
      {"BT [(a)] /N TJ [(b)] /N /M TJ ET", "BT TJ([(a)]) TJ([]) ET end | "},
      {"BT [(a)] (short) TJ [(b)] (" + long_string + ") TJ ET", "BT TJ([(a)]) TJ([(" + long_string + ")]) ET end | -"},
      {"BT [(a)] [(b) 2] TJ [(c)] << >> TJ ET", "BT TJ([(b) 2]) TJ([]) ET end | -"},
      {"BT [3 1.5] 2 d /Tag [(a)] BDC EMC [(z)] Tj ET", "BT d([3 1.5],2) BDC(Tag,[(a)],[(a)]) EMC(0) Tj(0:) ET end | -"},
      {"[(a) -250 /N 1 0 R (b)] TJ BT [] TJ ET", "TJ([(a) -250 (b)]) BT TJ([]) ET end | -"},
      {"BT [4294967301 2147483648 .5 -0] TJ ET", "BT TJ([5 -2.14748e+09 0.5 0]) ET end | -"},
      // huge and deep
      {"BT [" + many + "] TJ ET", "BT TJ([" + many_shown + "]) ET end | -"},
      {deep + " 0 d", "end | -"},
      {"BT " + deep + " TJ ET", "BT end | unrecoverable error; ignoring rest of page"},
  };
  for (const auto& c : cases) {
    const std::string got = run(c.content) + " | " + warning();
    EXPECT_TRUE(got == c.expected) << c.content.substr(0, 80) << "\n" << got.substr(0, 300);
  }
  EXPECT_EQ(leaks(), 0);
}

// Running out of memory while a text array grows, or while it becomes an
// object for another operator, ends the stream and leaves nothing behind.
TEST_F(InterpretTest, TextArraysLeaveNothingWhenMemoryRunsOut) {
  std::string strings;
  for (int i = 0; i < 40; i++) strings += "(" + std::string(size_t(i) * 13, 'b') + ") " + std::to_string(i) + " ";
  const std::string content = "BT [" + strings + "2.5 Tw] TJ [3 1] 0 d /T [(c) 4] BDC EMC ET";
  const std::string complete = run(content);
  ASSERT_TRUE(complete.starts_with("BT Tw(2.5) TJ([() 0 (bbbbbbbbbbbbb) 1 (")) << complete;
  ASSERT_TRUE(complete.ends_with(" 39]) d([3 1],0) BDC(T,[(c) 4],[(c) 4]) EMC(0) ET end")) << complete;
  gf_holder<gf_buffer, gf_drop_buffer> buf(
      ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size()));
  const long before = live_blocks();
  for (int n = 0;; n++) {
    fail_after(n);
    const std::string log = run_buffer(buf.get());
    ASSERT_EQ(live_blocks(), before) << "with allocation " << n << " failing";
    if (log == complete) break;
    ASSERT_LT(n, 1000);
  }
  buf.reset();
  EXPECT_EQ(leaks(), 0);
}

// Tokens well inside the window are read in place, those near its end and
// across windows by the lexer: a stream given a byte at a time, which the
// lexer reads all of, gives the same calls, values, errors and warnings.
TEST_F(InterpretTest, TokensReadInPlaceAreTheLexersTokens) {
  set_resources("<< /ExtGState << /a0 << /CA 0.5 >> >> >>");
  const std::string pad(40, ' ');
  std::string full;
  for (int i = 0; i < 33; i++) full += "1 ";
  const std::string cases[] = {
      "1 -2 +3 .5 -.5 5. cm 0.933333 346.950012 12345678 123456789 -0 -0.0 cm",
      "00000001.5 16777215 1677721.5 1677721.6 16777216 0.0000000001 cm 0.00000000001 99999999.9 9.99999999 cm",
      "0.123456789 12345678.9 -1234.56789 0.0123456789 123456789.0 -99999999.99 cm",
      "1.2.3 5 6 cm --5 +-5 - . -. +. cm 1e5 0x10 1.5e 4 5 6 cm 2147483648 4294967301 cm",
      "1/N 2(x)3[4]5<41>6<<>>7%c\n8 cm 9) cm",
      "R 1 w obj 2 w xyz 3 w abcd 4 w f* W*n 5 w \x80 6 w q# 7 w \x01 8 w d0 d1 9 w",
      "BX foo R 1 w EX ' \" 2 w T* 3 w",
      full + "w 5 w " + full + ".5 w 6 w",
      "/a0 gs /N1 /N2 BDC EMC /a#30 gs /L" + std::string(130, 'l') + " BMC /M MP",
      "(abc) Tj () Tj (a(b)c) Tj (a\\)b) Tj (" + std::string(256, 's') + ") Tj (" + std::string(257, 't') + ") Tj",
      "[] 0 d [ ] 1 d [2] 3 d BT [] TJ [(a) 1] TJ ET [ %c\n] 4 d",
      std::string("1 2 3 4 re f") + '\0' + "5 w\t6 w\r7 w\f8 w",
      // short integers before each kind of white space, and before other bytes
      std::string("1\t2\n34\r5\f67") + '\0' + "89 0 1 2 3 4 5 6 cm 12a 3 w 4b 5 w 6. 7.5 8( 99) cm 1 23 456 d0",
      // short reals before white space, and before other bytes
      "1.5 0.0 12.25 9.99\n3.1\t45.5\r0.05 cm 7.125 1.5a 2.5(x) 10.75 99.99 1.25 cm 3.5/N 4.25[] 6.75<41> 1 2 cm",
      // operands of one operator that the next has none of
      "/N 1 MP 2 MP BT (s) 3 w 4 Tj [] 5 w 6 d ET /M BMC 7 BMC EMC EMC 1 2 3 4 5 6 7 8 9 cm 1 cm",
      // every operator
      "1 2 3 4 5 6 cm 1 w 1 j 1 J 1 M [] 0 d /P ri 1 i /a0 gs q Q 1 2 m 1 2 l 1 2 3 4 5 6 c 1 2 3 4 v "
      "1 2 3 4 y h 1 2 3 4 re S s F f f* B B* b b* n W W* BT 1 Tc 1 Tw 1 Tz 1 TL /F 1 Tf 1 Tr 1 Ts 1 2 Td "
      "1 2 TD 1 2 3 4 5 6 Tm T* [(a) 1] TJ (b) Tj (c) ' 1 2 (d) \" ET 1 2 d0 1 2 3 4 5 6 d1 /DeviceGray CS "
      "/DeviceRGB cs 1 SC 1 SCN 1 sc 1 scn /P1 scn 1 G 1 g 1 2 3 RG 1 2 3 rg 1 2 3 4 K 1 2 3 4 k /Sh sh /X Do "
      "/T MP /T <<>> DP /T BMC /T <<>> BDC EMC BX EX 9 w",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.substr(0, 60));
    std::string in_place = run(content + pad);
    in_place += " | " + warning();
    r.log.clear();
    gf_warn(ctx, "-");
    gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, content + pad, true));
    const std::string error =
        error_of([&] { pdf_process_content_stream(ctx, &r.p, nullptr, resources, stm.get()); });
    const std::string by_lexer = (error == "(no error)" ? r.log : r.log + " !" + error) + " | " + warning();
    EXPECT_EQ(in_place, by_lexer);
  }
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, UnmatchedQIsIgnoredAndOpenQAreClosedAtTheEnd) {
  EXPECT_EQ(run("Q q q Q q"), "q q Q q Q Q end");
  EXPECT_EQ(run("q Q Q Q"), "q Q end");
}

TEST_F(InterpretTest, CompatibilitySectionsIgnoreUnknownOperators) {
  EXPECT_EQ(run("BX foo EX 1 w"), "BX EX w(1) end");
  // EX without BX makes the depth -1: unknown operators stay ignored.
  EXPECT_EQ(run("EX foo bar 2 w"), "EX w(2) end");
}

// Every kind of absorbed syntax error counts towards the limit of 100 per
// stream: 99 leave the rest of the stream to run, the 100th ends it.
TEST_F(InterpretTest, SyntaxErrorsAreCountedToTheHundredth) {
  set_resources("<< /Font << >> /XObject << /X << /Subtype 5 >> >> >>");
  std::string numbers;
  for (int i = 0; i < 33; i++) numbers += "1 ";
  std::string reals;
  for (int i = 0; i < 33; i++) reals += "1.5 ";
  const char* errors[] = {
      "foo ", "! ", "\x80\x81 ", "abcd ", "ID ", "EI ",  // unknown keywords
      "true ", ") ",                                       // tokens that are no operands
      "/X Do ", "/Y Do ", "/G gs ",                        // missing resources
      "BT [/N ET ",                                        // bad array element
  };
  std::vector<std::string> cases(std::begin(errors), std::end(errors));
  cases.push_back(numbers + "w ");
  cases.push_back(reals + "w ");
  for (const std::string& e : cases) {
    SCOPED_TRACE(e);
    std::string body;
    for (int i = 0; i < 99; i++) body += e;
    std::string tail = "9 M";
    std::string log = run(body + tail);
    EXPECT_NE(log.find("M(9) end"), std::string::npos) << log;
    EXPECT_NE(warning(), "too many syntax errors; ignoring rest of page");
    log = run(body + e + tail);
    EXPECT_EQ(log.find("M(9)"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 3), "end");
    EXPECT_EQ(warning(), "too many syntax errors; ignoring rest of page");
  }
  EXPECT_EQ(leaks(), 0);
}

// A font the resources do not hold sets no font, so that its text shows
// nothing rather than in the font before, and costs no syntax error: a
// page may name it a thousand times and still be read to its end.
TEST_F(InterpretTest, AFontTheResourcesDoNotHoldSetsNoFontAndTheStreamGoesOn) {
  std::string shows;
  for (int i = 0; i < 150; i++) shows += "/F2 8 Tf ";
  auto count_of = [](const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  for (const char* resources : {"<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                                "<< >>", "<< /Font 5 >>"}) {
    SCOPED_TRACE(resources);
    set_resources(resources);
    const std::string log = run("/F1 9 Tf " + shows + "9 M");
    EXPECT_EQ(log.find("Tf(F2,font"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Tf(F2,nofont,8) "), 150u) << log;
    EXPECT_NE(log.find("M(9) end"), std::string::npos) << log;
    EXPECT_EQ(warning(), "undefined font resource (F2); its text is not shown");
  }
  // Other syntax errors still count towards the limit.
  std::string errors;
  for (int i = 0; i < 100; i++) errors += "foo ";
  EXPECT_EQ(run(shows + errors + "9 M").find("M(9)"), std::string::npos);
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, StackOverflowDropsTheOperandsAndGoesOn) {
  std::string numbers;
  for (int i = 0; i < 32; i++) numbers += num(i + 1) + " ";
  EXPECT_EQ(run(numbers + "w"), "w(1) end");
  EXPECT_EQ(run(numbers + "33 w 5 w"), "w(0) w(5) end");
}

TEST_F(InterpretTest, OtherErrorsEndTheStreamAndKeepWhatWasDone) {
  r.fail_code = GF_ERROR_GENERIC;
  EXPECT_EQ(run("q 1 0 0 1 0 0 cm 1 w 2 M"), "q cm(1,0,0,1,0,0) Q end");
  EXPECT_EQ(warning(), "unrecoverable error; ignoring rest of page");
  r.fail_code = GF_ERROR_OUT_OF_MEMORY;
  EXPECT_EQ(run("1 w 2 M"), "end");
  EXPECT_EQ(warning(), "unrecoverable error; ignoring rest of page");
  // Try-later and abort leave at once: no closing Q, no end of contents.
  for (int code : {GF_ERROR_TRY_LATER, GF_ERROR_ABORT}) {
    r.fail_code = code;
    EXPECT_EQ(run("q [1 2] 3 w 2 M"), "q  !" + std::to_string(code) + " w failed");
  }
  EXPECT_EQ(leaks(), 0);
}

// An error of the object one operator draws ends that operator only; syntax
// errors still count as the stream's own, try-later and abort still leave.
TEST_F(InterpretTest, AResourceThatFailsCostsOnlyItsOperator) {
  set_resources("<< /XObject << /Fm << /Subtype /Form >> >> >>");
  for (int code : {GF_ERROR_OUT_OF_MEMORY, GF_ERROR_GENERIC}) {
    r.form_fail_code = code;
    EXPECT_EQ(run("/Fm Do 1 M"), "M(1) end");
    EXPECT_EQ(warning(), "cannot draw XObject 'Fm'; ignoring it");
  }
  r.form_fail_code = GF_ERROR_SYNTAX;
  std::string body;
  for (int i = 0; i < 99; i++) body += "/Fm Do ";
  EXPECT_EQ(run(body + "1 M"), "M(1) end");
  EXPECT_EQ(run(body + "/Fm Do 1 M"), "end");
  EXPECT_EQ(warning(), "too many syntax errors; ignoring rest of page");
  for (int code : {GF_ERROR_TRY_LATER, GF_ERROR_ABORT}) {
    r.form_fail_code = code;
    EXPECT_EQ(run("q /Fm Do 1 M"), "q  !" + std::to_string(code) + " form failed");
  }
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, AFullTryStackEndsTheStreamAsAnUnrecoverableError) {
  gf_stream* stm = pdf_test::open_bytes(ctx, "1 w", false);
  {
    std::vector<std::unique_ptr<gf_try_scope>> tries;
    while (gf_try_depth(ctx) < GF_MAX_TRY_DEPTH - 1)
      tries.push_back(std::make_unique<gf_try_scope>(ctx));
    EXPECT_EQ(error_of([&] { pdf_process_content_stream(ctx, &r.p, nullptr, PDF_NULL, stm); }),
              "(no error)");
  }
  EXPECT_EQ(r.log, "end");
  EXPECT_EQ(warning(), "unrecoverable error; ignoring rest of page");
  gf_drop_stream(ctx, stm);
}

// Fonts set again by name are the resources' fonts under those names, past
// the few a stream remembers and for names too long to remember.
TEST_F(InterpretTest, FontsSetAgainByNameAreTheResourcesFonts) {
  const char* bases[] = {"Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                         "Courier",     "Courier-Bold",   "Courier-Oblique",   "Times-Roman",
                         "Times-Bold",  "Times-Italic",   "Symbol"};
  const std::string long_name(40, 'L');
  std::string fonts;
  for (int i = 0; i < 10; i++)
    fonts += "/F" + std::to_string(i + 1) + " << /Type /Font /Subtype /Type1 /BaseFont /" + bases[i] + " >> ";
  fonts += "/" + long_name + " << /Type /Font /Subtype /Type1 /BaseFont /Symbol >> ";
  set_resources("<< /Font << " + fonts + ">> >>");
  r.p.op_Tf = [](gf_context*, pdf_processor* p, const char* n, pdf_font_desc* f, float) {
    rec(p)->log += std::string(n).substr(0, 3) + "=" + (f && f->font ? f->font->name : "none") + " ";
  };
  std::string content, expected;
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 5, 10, 11, 3, 11, 12, 2}) {
    const std::string name = i == 11 ? long_name : "F" + std::to_string(i);
    content += "/" + name + " 9 Tf ";
    expected += name.substr(0, 3) + "=" + (i == 12 ? "none" : bases[i - 1]) + " ";
  }
  EXPECT_EQ(run(content), expected + "end");
  EXPECT_EQ(warning(), "undefined font resource (F12); its text is not shown");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, ExtGStateEntriesGoToTheirSlotsInOrder) {
  set_resources(
      "<< /ExtGState << /G1 << /ca 0.25 /CA 0.5 /BM [/Multiply /Normal] /LW 2 /LC 7 /LJ 1.5 "
      "/D [[2 1] 3] /RI /Saturation /OP true /op 1 /SMask /None /TR /Fn >> "
      "/G2 << /SMask << /G 4 /BC [0.5] /S /Luminosity >> /Font [<< /Type /Font /Subtype /Type1 /BaseFont /Courier >> 12] >> >> >>");
  EXPECT_EQ(run("/G1 gs"),
            "gs(G1) w(2) J(2) d([2 1],3) ri(Saturation) OP(1) CA(0.5) ca(0.25) BM(Multiply) "
            "SMask(null,-,0) gs_end end");
  EXPECT_EQ(warning(), "ignoring transfer function");
  EXPECT_EQ(run("/G2 gs"), "gs(G2) Tf(ExtGState,font,12) SMask(4,0.5,1) gs_end end");
  // A name set again, after another or after one the resources lack, gives
  // its entries again.
  const std::string g2 = "gs(G2) Tf(ExtGState,font,12) SMask(4,0.5,1) gs_end ";
  EXPECT_EQ(run("/G2 gs /G2 gs /G9 gs /G2 gs /G1 gs /G2 gs"),
            g2 + g2 + g2 +
                "gs(G1) w(2) J(2) d([2 1],3) ri(Saturation) OP(1) CA(0.5) ca(0.25) BM(Multiply) "
                "SMask(null,-,0) gs_end " +
                g2 + "end");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(InterpretTest, ResourcesAreLookedUpByName) {
  set_resources(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Fm << /Subtype /Form >> "
      "/Ps << /Subtype /PS >> /Odd << /Subtype /Foo >> /Two << /Subtype /Form /Subtype2 /PS >> >> "
      "/Properties << /P1 << /Name (L) >> >> >>");
  EXPECT_EQ(run("/F1 9 Tf /Fm Do"), "Tf(F1,font,9) Do_form(Fm) end");
  EXPECT_EQ(run("/Ps Do"), "end");
  EXPECT_EQ(warning(), "ignoring XObject with subtype PS");
  EXPECT_EQ(run("/Two Do"), "end");
  EXPECT_EQ(warning(), "ignoring XObject with subtype PS");
  EXPECT_EQ(run("/Odd Do"), "end");
  EXPECT_EQ(warning(), "ignoring XObject with unknown subtype: 'Foo'");
  EXPECT_EQ(run("/OC /P1 BDC EMC /Tag << /K 1 >> BDC EMC /X /Missing BDC EMC /M MP"),
            "BDC(OC,/P1,<<dict>>) EMC(0) BDC(Tag,<<dict>>,<<dict>>) EMC(0) "
            "BDC(X,/Missing,null) EMC(0) MP(M) end");
}

TEST_F(InterpretTest, HiddenCountFollowsNestedMarkedContent) {
  r.p.hidden = 1;
  EXPECT_EQ(run("/A BMC /B BDC EMC EMC EMC EMC"), "BMC(A) BDC(B,null,null) EMC(3) EMC(2) EMC(1) EMC(0) end");
  EXPECT_EQ(r.p.hidden, 0);
}

TEST_F(InterpretTest, InlineImageDataIsSkippedUpToTheRealEndMarker) {
  // "EI" followed by a regular byte is data; the marker needs a delimiter.
  EXPECT_EQ(run("BI /W 1 /H 1 /BPC 8 ID\r\nEIw 1 w EI 5 w"), "w(5) end");
  EXPECT_EQ(run("BI /W 1 ID EI"), "end");
  EXPECT_EQ(run("BI /W 1 ID xyz 1 w"), "end");  // no end marker
  EXPECT_EQ(leaks(), 0);
}

TEST(AnnotationFlags, VisibilityPerUsage) {
  struct Case {
    int flags;
    bool view, print, exportit;
  } cases[] = {
      {0, true, false, true},  {4, true, true, true},     {32, false, false, true},
      {36, false, true, true}, {1 | 4, false, false, false}, {2 | 4, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(pdf_annot_flags_visible(c.flags, "View"), c.view);
    EXPECT_EQ(pdf_annot_flags_visible(c.flags, "Print"), c.print);
    EXPECT_EQ(pdf_annot_flags_visible(c.flags, "Export"), c.exportit);
  }
}

}  // namespace

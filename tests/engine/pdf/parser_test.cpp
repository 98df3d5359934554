/*
 * Feeds short PDF texts to the array, dictionary, stream-object and indirect-object parsers and
 * compares the outcome, as text, with expected strings. The fixture turns a parse into either the
 * printed object or the caught error message, so good and broken input can share one table.
 * Objects are made against one static document that outlives the tests, which is why the fixture's
 * destructor drops the records that document shares. Other tests count live blocks or compare
 * record addresses, to check what is freed after a failure and when repeated names and references
 * are one record.
 */
#include "engine/pdf/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"
#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;
using pdf_test::open_bytes;

// A document with no cross-reference: its references resolve to null.
pdf_document kEmptyDocument{};
pdf_document* const kDoc = &kEmptyDocument;

// An object in compact PDF-like text, to compare whole parse results.
std::string show(gf_context* ctx, pdf_object obj) {
  // Null, true and false are compared as handle values, before the calls that ask for a type.
  // Whatever matches none of the tests falls through to the dictionary loop at the end, so a new
  // kind of object needs its own branch.
  if (obj == PDF_NULL) return "null";
  if (obj == PDF_TRUE) return "true";
  if (obj == PDF_FALSE) return "false";
  if (pdf_is_name(ctx, obj)) return std::string("/") + pdf_to_name(ctx, obj);
  if (pdf_is_indirect(ctx, obj)) {
    auto* r = reinterpret_cast<pdf_reference_record*>(obj);
    return std::to_string(r->num) + " " + std::to_string(r->gen) + " R";
  }
  if (pdf_is_int(ctx, obj)) return std::to_string(reinterpret_cast<pdf_int_record*>(obj)->value);
  if (pdf_is_real(ctx, obj)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(pdf_to_real(ctx, obj)));
    return buf;
  }
  if (pdf_is_string(ctx, obj)) return "(" + std::string(pdf_string_bytes(ctx, obj), pdf_string_length(ctx, obj)) + ")";
  std::string out;
  if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_length(ctx, obj); i++)
      out += (i ? " " : "") + show(ctx, pdf_array_get(ctx, obj, i));
    return "[" + out + "]";
  }
  for (int i = 0; i < pdf_dict_length(ctx, obj); i++)
    out += (i ? " " : "") + show(ctx, pdf_dict_key_at(ctx, obj, i)) + " " + show(ctx, pdf_dict_value_at(ctx, obj, i));
  return "<<" + out + ">>";
}

struct ParserTest : ObjectTest {
  // What the document would release when dropped.
  ~ParserTest() override { pdf_drop_shared_objects(ctx, kDoc); }

  // Parses a container whose opening token the input starts with; gives the
  // object as text followed by the next token's kind, or the error.
  std::string parse(const std::string& input, bool one_byte_window = false) {
    std::string result;
    std::string error = error_of([&] {
      gf_stream_holder stm(ctx, open_bytes(ctx, input, one_byte_window));
      pdf_lexbuf_scope scope(ctx);
      // The container parsers start after the opening token, so it is taken here and decides which
      // one runs; anything but an opening bracket goes to the dictionary parser.
      pdf_token open = pdf_lex_token(ctx, stm.get(), &scope.lb);
      pdf_holder obj(ctx, open == PDF_TOK_OPEN_ARRAY ? pdf_parse_array(ctx, kDoc, stm.get(), &scope.lb)
                                                     : pdf_parse_dict(ctx, kDoc, stm.get(), &scope.lb));
      // Lexing one more token shows where the parser stopped: it is 1 when the input is used up,
      // and 12 for the x left over in the nested array case.
      result = show(ctx, obj.get()) + " | " + std::to_string(pdf_lex_token(ctx, stm.get(), &scope.lb));
    });
    return error == "(no error)" ? result : error;
  }

  struct Indirect {
    std::string result;  // object as text, or the error
    int num = -1, gen = -1;
    int64_t offset = -1;
    int try_repair = 0;
  };
  Indirect indirect(const std::string& input) {
    Indirect r;
    std::string error = error_of([&] {
      gf_stream_holder stm(ctx, open_bytes(ctx, input, false));
      pdf_lexbuf_scope scope(ctx);
      pdf_holder obj(ctx, pdf_parse_indirect_object(ctx, kDoc, stm.get(), &scope.lb, &r.num, &r.gen, &r.offset,
                                                    &r.try_repair));
      r.result = show(ctx, obj.get());
    });
    // Only the text is replaced on failure. What the parser stored in the out parameters before
    // throwing stays, and DamagedHeadersAskForRepair relies on that for try_repair.
    if (error != "(no error)") r.result = error;
    return r;
  }
};

// R takes the two integers just before it: in [1 2 3 4 R 5 6] the 1 and 2 stay plain and 3 4 R
// becomes a reference, while [5 R] has too few and fails. A dictionary is more lenient: in <</A 5
// 0 /B /C 1>> the /B is consumed where R should stand, A becomes null and reading goes on at /C.
// ID ends a dictionary as >> does.
TEST_F(ParserTest, ArraysAndDictionaries) {
  const std::string pad(40, ' ');
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"[1 2 3 R]", "[1 2 3 R] | 1"},
      {"[1 2 3 4 R 5 6]", "[1 2 3 4 R 5 6] | 1"},
      {"[1 2 /N 7 true false null (s) 2.5]", "[1 2 /N 7 true false null (s) 2.5] | 1"},
      {"[obj endstream >> } 1]", "[null null null null 1] | 1"},
      {"[[1 [2]] <</A [3]>>] x", "[[1 [2]] <</A [3]>>] | 12"},
      {"[5 R]", "3 PARSE316:配列内参照オブジェクト解析不能"},
      {"[R]", "3 PARSE316:配列内参照オブジェクト解析不能"},
      {"[1 2", "3 PARSE299:配列閉じていない"},
      {"[[1 <</A [2", "3 PARSE299:配列閉じていない"},
      {"<</A 5/B 6>>", "<</A 5 /B 6>> | 1"},
      {"<</A 5 0 R /B [1] /C<</D true>>/E (x) /F 1.5 /G /H>>", "<</A 5 0 R /B [1] /C <</D true>> /E (x) /F 1.5 /G /H>> | 1"},
      {"<</A 5 0 /B /C 1>>", "<</A null /C 1>> | 1"},
      {"<</A 5 6 7>>", "<</A null>> | 1"},
      {"<</A null /B ] /C 5>>", "<</A null /B null /C 5>> | 1"},
      {"<</W 4 /H 2 ID \xFF\xD8", "<</W 4 /H 2>> | 0"},
      {"<</W 4 ID", "<</W 4>> | 1"},
      {"<</Filter /DCT ID", "<</Filter /DCT>> | 1"},
      {"<<(k) 1>>", "3 PARSE395:辞書中に不正なキー"},
      {"<</A 1", "3 PARSE395:辞書中に不正なキー"},
      {"<</A 1 /A 2>>", "<</A 2>> | 1"},
      // runs of references, and texts that are almost one, with more bytes
      // after them than a reference is looked for in and fewer
      {"[1 0 R 2 0 R 3 0 R]", "[1 0 R 2 0 R 3 0 R] | 1"},
      {"[1 0 R 2 0 R 3 0 R" + pad + "]", "[1 0 R 2 0 R 3 0 R] | 1"},
      {"[ 12 0 R\n13 0 R/N 14 1 R(s)15\t2\r\nR" + pad + "]", "[12 0 R 13 0 R /N 14 1 R (s) 15 2 R] | 1"},
      {"[999999999 0 R 1234567890 0 R 5 0000000001 R" + pad + "]", "[999999999 0 R 1234567890 0 R 5 1 R] | 1"},
      {"[1 0 Rx 2 0 R" + pad + "]", "[1 0 null 2 0 R] | 1"},
      {"[1 0 R]" + pad, "[1 0 R] | 1"},
      {"[" + std::string(26, ' ') + "1 0 R 2 0 R" + pad + "]", "[1 0 R 2 0 R] | 1"},
      {"[" + std::string(27, ' ') + "1 0 R 2 0 R" + pad + "]", "[1 0 R 2 0 R] | 1"},
      {"[1 0 %c\nR 2 -0 R 3 0 R" + pad, "3 PARSE299:配列閉じていない"},
      {"[1 0 %c\nR 2 +0 R 3 /N R" + pad + "]", "3 PARSE316:配列内参照オブジェクト解析不能"},
      {"[1 2 3 0 R 4 0 R 5" + pad + "]", "[1 2 3 0 R 4 0 R 5] | 1"},
      {"[1 0 R", "3 PARSE299:配列閉じていない"},
      {"[1 0 R 2 0 " + pad, "3 PARSE299:配列閉じていない"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(parse(c.input), c.expected) << c.input;
    // Handing the input over a byte at a time makes tokens cross refills, so the outcome may not
    // depend on how much text is buffered.
    EXPECT_EQ(parse(c.input, true), c.expected) << "one-byte window: " << c.input;
  }
}

// Many keys, some given again: the dictionary read is the one that putting
// each pair in turn makes, below the size at which it is kept sorted and
// beyond it.
TEST_F(ParserTest, RepeatedKeysAmongManyTakeTheLastValue) {
  for (int count : {40, 150}) {
    std::vector<std::pair<std::string, int>> pairs;
    for (int i = 0; i < count; i++) pairs.push_back({"K" + std::to_string(i), i});
    // Adding 1000 tells a later value from the first: K3 starts as 3 and must end as 1003. For a
    // count of 40 this makes 46 pairs in the end, of which 41 keys remain.
    for (int again : {3, count - 1, 0, 3}) pairs.push_back({"K" + std::to_string(again), 1000 + again});
    pairs.push_back({"Type", 7});
    pairs.push_back({"Type", 8});
    std::string input = "<<";
    pdf_holder expected(ctx, pdf_new_dict(ctx, kDoc, 8));
    for (const auto& [key, value] : pairs) {
      input += "/" + key + " " + std::to_string(value) + " ";
      pdf_holder name(ctx, pdf_new_name(ctx, key.c_str()));
      pdf_holder number(ctx, pdf_new_int(ctx, value));
      pdf_dict_put(ctx, expected.get(), name.get(), number.get());
    }
    EXPECT_EQ(parse(input + ">>"), show(ctx, expected.get()) + " | 1") << count << " keys";
  }
}

TEST_F(ParserTest, DictionaryWithABrokenReferenceWarns) {
  EXPECT_EQ(parse("<</A 5 0 /B /C 1>>"), "<</A null /C 1>> | 1");
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "invalid indirect reference in dict");
}

TEST_F(ParserTest, ObjectsAreBoundToTheDocument) {
  gf_stream_holder stm(ctx, open_bytes(ctx, "<</K [1 0 R]>>", false));
  pdf_lexbuf_scope scope(ctx);
  pdf_lex_token(ctx, stm.get(), &scope.lb);
  pdf_holder dict(ctx, pdf_parse_dict(ctx, kDoc, stm.get(), &scope.lb));
  pdf_object kids = pdf_dict_get(ctx, dict.get(), PDF_NAME(K));
  EXPECT_EQ(pdf_object_document(ctx, dict.get()), kDoc);
  EXPECT_EQ(pdf_object_document(ctx, kids), kDoc);
  EXPECT_EQ(pdf_object_document(ctx, pdf_array_get(ctx, kids, 0)), kDoc);
}

// A reference or name the input repeats is one record, which the document
// holds too and lets go of when it is dropped; a record held very often is
// left for a fresh one. Finished containers give back their spare room.
TEST_F(ParserTest, RepeatedReferencesAndNamesAreOneRecord) {
  const long before = live_blocks();
  // The stream and lexer buffer end with the call, so the returned dictionary must not point into
  // them; the caller owns it through the holder.
  auto parsed = [&](const std::string& input) {
    gf_stream_holder stm(ctx, open_bytes(ctx, input, false));
    pdf_lexbuf_scope scope(ctx);
    pdf_lex_token(ctx, stm.get(), &scope.lb);
    return pdf_holder(ctx, pdf_parse_dict(ctx, kDoc, stm.get(), &scope.lb));
  };
  {
    pdf_holder dict = parsed("<</Zq 5 0 R /B [5 0 R 5 1 R /Zq] /C <</Zq /Zq>>>>");
    pdf_object a = pdf_dict_value_at(ctx, dict.get(), 0);
    pdf_object b = pdf_dict_get(ctx, dict.get(), PDF_NAME(B));
    pdf_object c = pdf_dict_get(ctx, dict.get(), PDF_NAME(C));
    // Handles are compared, not contents: the 5 0 R in the array is the very record stored under
    // Zq, while 5 1 R has another generation and so another record. A name is shared the same way,
    // whether it is a key, a value or an element.
    EXPECT_EQ(pdf_array_get(ctx, b, 0), a);
    EXPECT_NE(pdf_array_get(ctx, b, 1), a);
    EXPECT_EQ(pdf_array_get(ctx, b, 2), pdf_dict_key_at(ctx, c, 0));
    EXPECT_EQ(pdf_dict_key_at(ctx, c, 0), pdf_dict_value_at(ctx, c, 0));
    EXPECT_EQ(pdf_dict_key_at(ctx, dict.get(), 0), pdf_dict_key_at(ctx, c, 0));
  }
  {
    std::string many = "<</K [";
    for (int i = 0; i < 20000; i++) many += "7 0 R ";
    many += "]";
    for (int i = 0; i < 40; i++) many += " /K" + std::to_string(i) + " " + std::to_string(i);
    pdf_holder dict = parsed(many + ">>");
    pdf_object kids = pdf_dict_get(ctx, dict.get(), PDF_NAME(K));
    ASSERT_EQ(pdf_array_length(ctx, kids), 20000);
    EXPECT_NE(pdf_array_get(ctx, kids, 0), pdf_array_get(ctx, kids, 19999));
    // With at most 8193 references to a record, 20000 elements need at least three records. Steps
    // of 997 sample the array instead of walking it.
    for (int i = 0; i < 20000; i += 997) EXPECT_LE(pdf_array_get(ctx, kids, i)->refs, 8193) << i;
    EXPECT_EQ(reinterpret_cast<pdf_array_record*>(kids)->capacity, 20000);
    EXPECT_EQ(reinterpret_cast<pdf_dict_record*>(dict.get())->capacity, 41);
  }
  {
    // Records of objects already let go do not pile up as more is read.
    const long start = live_blocks();
    for (int round = 0; round < 100; round++) {
      std::string names = "<<";
      // The number round * 500 + i never repeats, so the loop makes 50000 different names, while
      // the 500 values of one round are the same reference. Keeping a record for each name would
      // go far beyond the 5000 blocks allowed below.
      for (int i = 0; i < 500; i++) names += " /N" + std::to_string(round * 500 + i) + " " + std::to_string(round) + " 0 R";
      parsed(names + ">>");
    }
    EXPECT_LT(live_blocks() - start, 5000);
  }
  // This has to precede the count, because the document holds shared records until then. The
  // fixture's destructor calls it again, so it must accept a document already emptied.
  pdf_drop_shared_objects(ctx, kDoc);
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(ParserTest, DeepNestingFailsCleanlyAtTheTryLimit) {
  long before = live_blocks();
  // The containers are never closed, yet the error expected is the exhausted try stack and not a
  // missing bracket, because the limit is reached before the input ends. Depth 0 and an unchanged
  // block count then show that the unwinding went through the open levels.
  for (const char* open : {"[", "<</A "}) {
    std::string input;
    for (int i = 0; i < 100000; i++) input += open;
    EXPECT_EQ(parse(input), "2 exception stack overflow!") << open;
    EXPECT_EQ(gf_try_depth(ctx), 0);
  }
  EXPECT_EQ(live_blocks(), before);

  // Nesting that fits in the free tries parses.
  std::string fits(200, '[');
  fits += std::string(200, ']');
  EXPECT_EQ(parse(fits).substr(0, 3), "[[[");
}

TEST_F(ParserTest, FailuresReleaseEveryPartialLevel) {
  long before = live_blocks();
  // Three levels are open when 5 R fails: the outer array, the dictionary, and the array under A,
  // which already holds a finished dictionary. The second input fails where a key belongs, with
  // two dictionaries open.
  EXPECT_EQ(parse("[1 (a) <</A [2 /B <</C (x)>> 5 R"), "3 PARSE316:配列内参照オブジェクト解析不能");
  EXPECT_EQ(parse("<</A [1 2 (s)] /B <</C 1 /D 2 ("), "3 PARSE395:辞書中に不正なキー");
  EXPECT_EQ(live_blocks(), before);
}

// At the top level one value ends the object, so 5 0 R yields 5 and leaves the 0 as the next
// token, code 9. Inside an array the same three tokens still form a reference.
TEST_F(ParserTest, StreamObjects) {
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"5 0 R", "5 | 9"},  // no references inside object streams
      {"[1 0 R]", "[1 0 R] | 1"},
      {"<</A 1>>", "<</A 1>> | 1"},
      {"/N (s) 1.5", "/N | 11"},
      {"null", "null | 1"},
      {"}", "3 PARSE490:ストリーム中に不正なトークン"},
      {"endobj", "3 PARSE490:ストリーム中に不正なトークン"},
      {"", "3 PARSE490:ストリーム中に不正なトークン"},
  };
  for (auto& c : cases) {
    std::string result;
    std::string error = error_of([&] {
      gf_stream_holder stm(ctx, open_bytes(ctx, c.input, false));
      pdf_lexbuf_scope scope(ctx);
      pdf_holder obj(ctx, pdf_parse_stream_object(ctx, kDoc, stm.get(), &scope.lb));
      result = show(ctx, obj.get()) + " | " + std::to_string(pdf_lex_token(ctx, stm.get(), &scope.lb));
    });
    EXPECT_EQ(error == "(no error)" ? result : error, c.expected) << c.input;
  }
}

// The offset is where stream data begins, or 0 without a stream. In the "5 stream" input the
// header takes 9 bytes, the 5 and its space 2, the keyword 6 and the line end 2, giving 19. Spaces
// after the keyword are skipped, so another case gives 13 + 6 + 3 + 2 = 24. In this table -1 marks
// a failing input, whose numbers are not compared.
TEST_F(ParserTest, IndirectObjects) {
  struct {
    std::string input;
    std::string result;
    int64_t offset;
  } cases[] = {
      {"12 3 obj <</A 1>> endobj", "<</A 1>>", 0},
      {"12 3 obj 7 endobj", "7", 0},
      {"12 3 obj endobj", "null", 0},
      {"12 3 obj 1 2 R endobj", "1 2 R", 0},
      {"12 3 obj /N endobj", "/N", 0},
      {"12 3 obj 5 stream\r\nDATA", "5", 19},
      {"12 3 obj <</Length 4>>stream\nDATA", "<</Length 4>>", 29},
      {"12 3 obj <<>>stream   \r\nDATA", "<<>>", 24},
      {"12 3 obj <<>>stream\rDATA", "<<>>", 20},  // warns: no line feed
      {"12 3 obj <<>>stream\tDATA", "<<>>", 20},  // any other byte is dropped too
      {"12 3 obj <<>> 13 0 obj", "<<>>", 0},       // warns: no endobj
      {"12 3 obj 1 2 x", "3 PARSE580:'R'キーワード無し (12 3 R)", -1},
      {"12 3 obj 1 /x", "3 PARSE580:'R'キーワード無し (12 3 R)", -1},
      {"12 3 obj ]", "3 PARSE589:syntax error in object (12 3 R)", -1},
      {"12 3 obj [1 2", "3 PARSE299:配列閉じていない", -1},
  };
  for (auto& c : cases) {
    Indirect r = indirect(c.input);
    EXPECT_EQ(r.result, c.result) << c.input;
    EXPECT_EQ(r.try_repair, 0) << c.input;
    if (c.offset >= 0) {
      EXPECT_EQ(r.num, 12) << c.input;
      EXPECT_EQ(r.gen, 3) << c.input;
      EXPECT_EQ(r.offset, c.offset) << c.input;
    }
  }
}

TEST_F(ParserTest, IndirectObjectWarnings) {
  indirect("1 0 obj <<>>stream\rX");
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "PARSE607: line feed missing after stream begin marker (1 0 R)");
  indirect("4 2 obj (a) 5 0 obj");
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "expected 'endobj' or 'stream' keyword (4 2 R)");
}

// A missing object number, generation or obj keyword sets the flag, whereas a number that reads
// well but is out of range fails without it. The limit is tried from both sides: 8388608 is
// refused and 8388607, or 2^23 - 1, is accepted.
TEST_F(ParserTest, DamagedHeadersAskForRepair) {
  struct {
    std::string input;
    std::string error;
    int try_repair;
  } cases[] = {
      {"x 0 obj", "3 PARSE514:オブジェクト番号無し", 1},
      {"", "3 PARSE514:オブジェクト番号無し", 1},
      {"8388608 0 obj", "3 PARSE519:オブジェクト番号範囲外", 0},
      {"-1 0 obj", "3 PARSE519:オブジェクト番号範囲外", 0},
      {"7 obj", "3 PARSE527:世代番号無し (7 ? obj)", 1},
      {"7 0 R", "3 PARSE537:'obj'キーワード無し (7 0 ?)", 1},
  };
  for (auto& c : cases) {
    Indirect r = indirect(c.input);
    EXPECT_EQ(r.result, c.error) << c.input;
    EXPECT_EQ(r.try_repair, c.try_repair) << c.input;
  }
  EXPECT_EQ(indirect("8388607 0 obj null endobj").num, 8388607);
}

}  // namespace

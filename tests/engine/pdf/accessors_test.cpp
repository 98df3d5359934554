/*
 * Tests the convenience layer over PDF objects: lookups and stores by path or text key, typed
 * reads with defaults, rectangles and matrices, and text strings as UTF-8. Most objects come from
 * short PDF source run through the fixture's parse. Reads answer a missing or mistyped value with
 * a null or neutral result, whereas stores into something that is no dictionary throw, and the
 * expected messages tell which check refused. Objects fetched from a container are borrowed, while
 * new and parsed ones are held.
 */
#include "engine/pdf/accessors.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/memory.h"
#include "engine/pdf/parser.h"
#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;

struct AccessorTest : ObjectTest {
  // Reads the first token to choose the parser, which then goes on after the opening bracket. The
  // text must begin with an array or a dictionary, as any other token is handed to the dictionary
  // parser. The caller owns the result.
  pdf_object parse(const std::string& text) {
    gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, text, false));
    pdf_lexbuf_scope lb(ctx);
    pdf_token tok = pdf_lex_token(ctx, stm.get(), &lb.lb);
    return tok == PDF_TOK_OPEN_ARRAY ? pdf_parse_array(ctx, nullptr, stm.get(), &lb.lb)
                                     : pdf_parse_dict(ctx, nullptr, stm.get(), &lb.lb);
  }
  std::string utf8(const std::string& bytes) {
    char* text = pdf_text_bytes_to_utf8(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Copies up to the first zero byte and then releases the buffer, which the conversion
    // allocates from the context.
    std::string s = text;
    gf_free(ctx, text);
    return s;
  }
};

TEST_F(AccessorTest, PathsLookUpEachKeyInTurn) {
  pdf_holder trailer(ctx, parse("<< /Root << /Pages << /Count 3 >> >> /Info 5 >>"));
  pdf_object count = pdf_dict_get_path(ctx, trailer.get(), "Root/Pages/Count");
  EXPECT_EQ(pdf_to_int(ctx, count), 3);
  EXPECT_EQ(pdf_dict_get_key_path(ctx, trailer.get(), {PDF_NAME(Root), PDF_NAME(Pages), PDF_NAME(Count)}), count);
  // An empty path takes no step and gives back the object it started from.
  EXPECT_EQ(pdf_dict_get_path(ctx, trailer.get(), ""), trailer.get());
  // Four ways to miss: a key that does not exist, a step into an integer, and an empty key at the
  // start or at the end of the path. None of them throws.
  for (const char* missing : {"Root/Kids/Count", "Info/Count", "/Root", "Root/"})
    EXPECT_EQ(pdf_dict_get_path(ctx, trailer.get(), missing), PDF_NULL) << missing;
  EXPECT_EQ(pdf_dict_get_key_path(ctx, trailer.get(), {PDF_NAME(Info), PDF_NAME(Count)}), PDF_NULL);

  // A path of 255 characters is the longest accepted. It merely finds nothing, whereas one more
  // character is an error for reading and for writing.
  std::string longest(255, 'k');
  EXPECT_EQ(error_of([&] { pdf_dict_get_path(ctx, trailer.get(), longest.c_str()); }), "(no error)");
  std::string too_long(256, 'k');
  EXPECT_EQ(error_of([&] { pdf_dict_get_path(ctx, trailer.get(), too_long.c_str()); }), "2 OBJ1108:path too long");
  EXPECT_EQ(error_of([&] { pdf_dict_put_path(ctx, trailer.get(), too_long.c_str(), PDF_TRUE); }),
            "2 OBJ1332:buffer overflow");
}

TEST_F(AccessorTest, PutPathCreatesAndDeletes) {
  pdf_holder dict(ctx, parse("<< /A << /B 1 /C 2 >> /N 7 >>"));
  // Storing null deletes the key. The length of 1 below shows that C remains and that B is gone
  // and not kept with a null value.
  pdf_dict_put_path(ctx, dict.get(), "A/B", PDF_NULL);
  EXPECT_EQ(pdf_dict_get_path(ctx, dict.get(), "A/B"), PDF_NULL);
  EXPECT_EQ(pdf_dict_length(ctx, pdf_dict_get_path(ctx, dict.get(), "A")), 1);

  pdf_dict_put_path(ctx, dict.get(), "X/Y", PDF_NULL);  // the missing X is made, empty
  EXPECT_EQ(pdf_dict_length(ctx, pdf_dict_get_path(ctx, dict.get(), "X")), 0);

  // P and Q are created on the way, and the drop variant takes over the new integer, so the test
  // has nothing to release.
  pdf_dict_put_path_drop(ctx, dict.get(), "P/Q/R", pdf_new_int(ctx, 9));
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get_path(ctx, dict.get(), "P/Q/R")), 9);
  // Writing differs from reading here: the lookup of "Root/" above finds nothing, because there
  // the empty key after the slash counts.
  pdf_dict_put_path(ctx, dict.get(), "S/", PDF_TRUE);  // nothing after the slash: S is the last key
  EXPECT_EQ(pdf_dict_get_path(ctx, dict.get(), "S"), PDF_TRUE);

  // N exists but holds an integer. It is not replaced by a dictionary; the store throws and the 7
  // stays.
  EXPECT_EQ(error_of([&] { pdf_dict_put_path(ctx, dict.get(), "N/M", PDF_TRUE); }), "2 OBJ1279:not a dict (integer)");
  pdf_holder number(ctx, pdf_new_int(ctx, 1));
  EXPECT_EQ(error_of([&] { pdf_dict_put_path(ctx, number.get(), "A", PDF_TRUE); }), "2 OBJ1329:not a dict (integer)");

  // A exists and is entered, Kids is made, and Count is set inside it.
  pdf_dict_put_key_path_drop(ctx, dict.get(), pdf_new_int(ctx, 4), {PDF_NAME(A), PDF_NAME(Kids), PDF_NAME(Count)});
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get_path(ctx, dict.get(), "A/Kids/Count")), 4);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get_path(ctx, dict.get(), "A/C")), 2);  // A was followed, not replaced
  EXPECT_EQ(error_of([&] { pdf_dict_put_key_path(ctx, dict.get(), PDF_TRUE, {PDF_NAME(N), PDF_NAME(M)}); }),
            "2 OBJ1199:not a dict (integer)");
  EXPECT_EQ(error_of([&] { pdf_dict_put_key_path(ctx, number.get(), PDF_TRUE, {PDF_NAME(N)}); }),
            "2 OBJ1401:not a dict (integer)");
}

TEST_F(AccessorTest, TextKeysAndDropVariantsReleaseTheValueOnError) {
  pdf_holder dict(ctx, parse("<< /Key (v) >>"));
  EXPECT_STREQ(pdf_string_bytes(ctx, pdf_dict_get_by_string(ctx, dict.get(), "Key")), "v");
  EXPECT_EQ(pdf_dict_get_by_string(ctx, dict.get(), nullptr), PDF_NULL);
  pdf_dict_put_by_string(ctx, dict.get(), "Made Up", PDF_TRUE);
  EXPECT_EQ(pdf_dict_get_by_string(ctx, dict.get(), "Made Up"), PDF_TRUE);

  // Counted before the array is made and compared after it is released, so an integer left over
  // from a failed store would show as an extra block.
  long before = live_blocks();
  pdf_holder array(ctx, pdf_new_array(ctx, nullptr, 0));
  // The new integer has no other owner, so the function has to release it even when it throws.
  EXPECT_EQ(error_of([&] { pdf_dict_put_by_string_drop(ctx, array.get(), "K", pdf_new_int(ctx, 1)); }),
            "2 OBJ1299:not a dict (array)");
  EXPECT_EQ(error_of([&] { pdf_dict_put_by_string(ctx, array.get(), "K", PDF_TRUE); }), "2 OBJ1279:not a dict (array)");
  EXPECT_EQ(error_of([&] { pdf_dict_put_path_drop(ctx, array.get(), "K", pdf_new_int(ctx, 1)); }),
            "2 OBJ1329:not a dict (array)");
  array.reset();
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(AccessorTest, TypedValuesRectanglesAndMatrices) {
  pdf_holder dict(ctx, parse("<< /I 4 /R 2.5 /S (bytes) >>"));
  EXPECT_EQ(pdf_dict_get_int(ctx, dict.get(), PDF_NAME(I)), 4);
  // A missing key reads as 0, so the result alone cannot tell an absent value from a stored zero.
  EXPECT_EQ(pdf_dict_get_int(ctx, dict.get(), PDF_NAME(N)), 0);
  size_t len = 0;
  EXPECT_STREQ(pdf_dict_get_string_bytes(ctx, dict.get(), PDF_NAME(S), &len), "bytes");
  EXPECT_EQ(len, 5u);
  // A value of another type gives an empty string and not null, so the result can be used without
  // a check.
  EXPECT_STREQ(pdf_dict_get_string_bytes(ctx, dict.get(), PDF_NAME(I)), "");

  // The dictionary owns the new array and arr is borrowed, valid while the dictionary holds it.
  // The 2 is the room asked for, not a length, since the pushes start at index 0.
  pdf_object arr = pdf_dict_put_new_array(ctx, dict.get(), PDF_NAME(A), 2);
  pdf_array_push_int(ctx, arr, 3);
  pdf_array_push_real(ctx, arr, 1.5);
  EXPECT_EQ(pdf_array_get_int(ctx, arr, 0), 3);
  EXPECT_FLOAT_EQ(pdf_array_get_real(ctx, arr, 1), 1.5f);
  // An index past the end and an object that is no array both read as 0.
  EXPECT_EQ(pdf_array_get_int(ctx, arr, 2), 0);
  EXPECT_EQ(pdf_array_get_int(ctx, dict.get(), 0), 0);

  struct Case {
    const char* array;
    // The corners come out ordered, lower values first: 10 20 0 5 becomes 0, 5, 10, 20. A missing
    // number counts as 0, so in 1 2 3 the y values 2 and 0 change places.
    gf_rect rect;
  } rects[] = {{"[10 20 0 5]", {0, 5, 10, 20}}, {"[1 2 3]", {1, 0, 3, 2}}, {"<< >>", {0, 0, 0, 0}}};
  for (const Case& c : rects) {
    pdf_holder obj(ctx, parse(c.array));
    gf_rect r = pdf_to_rect(ctx, obj.get());
    EXPECT_EQ(std::vector<float>({r.x0, r.y0, r.x1, r.y1}),
              std::vector<float>({c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1}))
        << c.array;
  }
  // The two missing numbers count as 0, which leaves a plain scaling by 2 without a shift.
  pdf_holder m(ctx, parse("[2 0 0 2]"));
  gf_matrix mx = pdf_to_matrix(ctx, m.get());
  EXPECT_EQ(std::vector<float>({mx.a, mx.b, mx.c, mx.d, mx.e, mx.f}), std::vector<float>({2, 0, 0, 2, 0, 0}));
  // An object that is no array gives the identity, not a matrix of zeros that would collapse
  // whatever it is applied to.
  gf_matrix id = pdf_to_matrix(ctx, dict.get());
  EXPECT_EQ(std::vector<float>({id.a, id.d}), std::vector<float>({1, 1}));

  pdf_holder ra(ctx, pdf_new_rect_array(ctx, nullptr, gf_rect{1, 2, 3, 4.5f}));
  gf_rect back = pdf_to_rect(ctx, ra.get());
  EXPECT_EQ(back.y1, 4.5f);
  pdf_holder ma(ctx, pdf_new_matrix_array(ctx, nullptr, gf_matrix{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(pdf_to_matrix(ctx, ma.get()).f, 6);
}

TEST_F(AccessorTest, TextStringsBecomeUtf8) {
  struct Case {
    // Strings with zero bytes are given a length, because UTF-16 text such as 00 41 would
    // otherwise be cut at its first byte.
    std::string bytes;
    // FE FF marks big-endian UTF-16, EF BB BF marks UTF-8, and other strings go through the PDF
    // document encoding, where 0x80 is a bullet. The pair D83D DE00 joins to U+1F600, four bytes
    // in UTF-8. Language codes between two escape characters are left out, and so is an odd last
    // byte.
    std::string text;
  } cases[] = {
      {std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8), "A\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\x00\x1B\x65\x6E\x00\x1B\x00\x41", 10), "A"},
      {std::string("\xFE\xFF\x00\x1B\x6A\x61\x4A\x50\x00\x1B\x00\x42", 12), "B"},
      {std::string("\xFE\xFF\x00\x41\x42", 5), "A"},
      {std::string("\xFE\xFF", 2), ""},
      {std::string("\xFE\xFF\xDC\x00", 4), "\xED\xB0\x80"},  // a lone low surrogate, as it is
      {"\xEF\xBB\xBF\x1B\x65\x6E\x1B\x41", "A"},
      {"\xEF\xBB\xBF\xE6\x97\xA5", "\xE6\x97\xA5"},
      {"\x80", "\xE2\x80\xA2"},
      {"\xA0", "\xE2\x82\xAC"},
      {"A", "A"},
      {"\x41\xAD\x42", "A"},
      {"\x18\x93\xE9", "\xCB\x98\xEF\xAC\x81\xC3\xA9"},  // breve, fi, e acute
  };
  for (const Case& c : cases) EXPECT_EQ(utf8(c.bytes), c.text);
  // A name is not a string, so the text is empty, but it is still an allocated buffer that the
  // caller must free.
  pdf_holder name(ctx, pdf_new_name(ctx, "Title"));
  char* text = pdf_text_string_to_utf8(ctx, name.get());
  EXPECT_STREQ(text, "");
  gf_free(ctx, text);
}

}  // namespace

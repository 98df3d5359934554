/*
 * Builds small PDF files in memory and checks what their streams yield when decoded or when left
 * compressed behind an image filter. The usual path is a list of dictionary and data pairs,
 * written as objects from number 3 on, then opened and read back by number; tests of odd lengths
 * and tables assemble the file by hand. A document must be open before streams are loaded or
 * dictionaries parsed, since both go through the fixture's doc. Further tests cover the size
 * guessed for decoded data, content arrays, inline images and the memory taken while reading.
 */
#include "engine/pdf/pdf_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;
using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// The loop variable is unsigned so that bytes from 0x80 up give valid digit indexes; 0xFE becomes
// FE. The closing > is the end mark of ASCIIHexDecode data.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

std::string text_of(gf_buffer* buf) { return std::string(reinterpret_cast<char*>(buf->data), buf->len); }

std::string read_all(PdfReadTest& t, gf_stream* stm) {
  buffer_holder buf(t.ctx, gf_read_all(t.ctx, stm, 0, nullptr));
  return text_of(buf.get());
}

// doc is set by file_with or by the test itself, and load and parse depend on it. What parse
// returns belongs to the caller, who puts it in a holder.
struct PdfStreamTest : PdfReadTest {
  pdf_document* doc = nullptr;

  // Objects 1 and 2, then the test's streams from 3 on.
  pdf_document* file_with(const std::vector<std::pair<std::string, std::string>>& streams) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    int num = 3;
    for (const auto& [dict, data] : streams) b.stream(num++, dict, data);
    b.startxref(b.xref_table("/Root 1 0 R"));
    doc = open(b.str());
    return doc;
  }
  std::string load(int num) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
    buffer_holder buf(ctx, pdf_load_stream(ctx, ref.get()));
    return text_of(buf.get());
  }
  pdf_object parse(const std::string& text) {
    gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, text, false));
    pdf_lexbuf_scope lb(ctx);
    pdf_lex_token(ctx, stm.get(), &lb.lb);
    return pdf_parse_dict(ctx, doc, stm.get(), &lb.lb);
  }
};

// Replacement data behind an image filter named by a reference, whose object
// lies in an object stream that also lists a number no section does: the
// held data is handed out as it is, with the filter's parameters, however
// resolving the filter reads the file.
TEST_F(PdfStreamTest, HeldDataBehindAnIndirectFilterIsHandedOutAsItIs) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Filter 6 0 R >>");
  b.object_stream(5, {{6, "/DCTDecode"}, {7, "(listed nowhere)"}});
  PdfBuilder::StreamOptions listed;
  // Object 7 sits in the object stream but is left out here, so the stream names a number that the
  // cross-reference does not know.
  listed.only = {0, 1, 2, 3, 5, 6};
  b.startxref(b.xref_stream(8, "/Root 1 0 R", listed));
  doc = open(b.str());
  ASSERT_EQ(doc->repair_attempted, 0);
  buffer_holder data(ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("jpeg"), 4));
  // What an update that keeps the stream's filter leaves in its entry.
  pdf_xref_entry* e = pdf_cache_object(ctx, doc, 3);
  // The entry gets a reference of its own, because the data holder drops its reference when the
  // test ends.
  e->stm_buf = gf_keep_buffer(ctx, data.get());
  gf_compressed_buffer* cb = pdf_load_compressed_stream(ctx, doc, 3);
  EXPECT_EQ(cb->buffer, data.get());
  EXPECT_EQ(cb->params.type, GF_IMAGE_JPEG);
  // No DecodeParms are given, so the transform stays at -1, unlike the explicit 0 in
  // ImageDataStaysCompressedBehindItsLastFilter.
  EXPECT_EQ(cb->params.u.jpeg.color_transform, -1);
  gf_drop_compressed_buffer(ctx, cb);
}

// For 1000 raw bytes, hex digits halve the size, ASCII85 gives four bytes for five, and Flate is
// guessed at three times. The abbreviation Fl is not recognised and leaves the length as it is.
TEST(PdfStreamGuess, DecodedLengthByFullFilterName) {
  struct Case {
    const char* filter;
    int64_t guess;
  } cases[] = {{"ASCIIHexDecode", 500}, {"ASCII85Decode", 800}, {"FlateDecode", 3000}, {"RunLengthDecode", 3000},
               {"LZWDecode", 2000},     {"Fl", 1000},            {"DCTDecode", 1000},   {"", 1000}};
  for (const Case& c : cases) EXPECT_EQ(pdf_guess_decoded_length(1000, c.filter), c.guess) << c.filter;
  // No 32-bit wrap for a huge Length.
  EXPECT_EQ(pdf_guess_decoded_length(2147483647, "FlateDecode"), 6442450941);
}

// The factors multiply along the chain: 1000 through ASCII85Decode is 800, and through FlateDecode
// 2400. The empty file only supplies a document for parse to bind the dictionaries to.
TEST_F(PdfStreamTest, GuessFollowsTheFilterChain) {
  file_with({});
  struct Case {
    const char* dict;
    int64_t guess;
  } cases[] = {
      {"<< /Length 1000 /Filter /FlateDecode >>", 3000},
      {"<< /Length 1000 /Filter [/ASCII85Decode /FlateDecode] >>", 2400},
      {"<< /Length 1000 /Filter /Fl >>", 1000},
      {"<< /Length 1000 /F /FlateDecode >>", 1000},  // F is not looked at here
  };
  for (const Case& c : cases) {
    pdf_holder dict(ctx, parse(c.dict));
    EXPECT_EQ(pdf_stream_length_guess(ctx, dict.get()), c.guess) << c.dict;
  }
}

// Unlike the length guess, decoding accepts the short forms /F, /AHx, /Fl and /A85. A single
// parameter dictionary beside an array of filters is not applied, so object 4 comes out without a
// predictor; given as an array, the second entry goes to the second filter, and with 3 columns the
// tag byte in front of abc and def is removed. In the run-length data, 02 copies three bytes, FE
// repeats q 257 - 254 = 3 times, and 80 ends it.
TEST_F(PdfStreamTest, FilterChainsDecode) {
  std::string rows = std::string("\0abc\0def", 8);  // PNG rows, filter type None
  file_with({
      {"/Filter /FlateDecode", pdf_test::deflate_bytes("plain text")},
      {"/Filter [/AHx /Fl] /DecodeParms << /Predictor 12 >>", hex(pdf_test::deflate_bytes("no parameters"))},
      {"/Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 3 >>]", hex(pdf_test::deflate_bytes(rows))},
      {"/F /A85", "9jqo^BlbD-BleB1DJ+*+F(f,q~>"},
      {"/Filter /RunLengthDecode", std::string("\x02xyz\xFEq\x80", 7)},
      {"/Length -5", "never read"},
      {"/Filter []", "as is"},
      {"/Filter /JPXDecode", "jpx data"},
  });
  EXPECT_EQ(load(3), "plain text");
  EXPECT_EQ(load(4), "no parameters");
  EXPECT_EQ(load(5), "abcdef");
  EXPECT_EQ(load(6), "Man is distinguished");
  EXPECT_EQ(load(7), "xyzqqq");
  EXPECT_EQ(load(8), "");
  EXPECT_EQ(load(9), "as is");
  EXPECT_EQ(load(10), "jpx data");
}

// A stream whose Length gives no number runs to its endstream keyword, the
// end-of-line before it excluded; the keyword may straddle the scan's
// 4 KiB reads. Real files write a Length object as "59endobj", which reads
// as no number; an explicit number is still taken as it stands.
TEST_F(PdfStreamTest, StreamWithoutAUsableLengthRunsToEndstream) {
  // These 4101 bytes push the endstream keyword past the first 4096 bytes scanned, and the y at
  // the end shows whether the last byte was lost.
  const std::string long_data = std::string(4100, 'x') + "y";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // The offset has to be noted before raw appends the object, or the entry would point behind it.
  b.entries()[3] = {'n', b.size(), 0};
  b.raw("3 0 obj\n17endobj\n");
  b.stream(4, "/Length 3 0 R", "glyph procedure");
  b.stream(5, "/Length 3 0 R /Filter /FlateDecode", pdf_test::deflate_bytes("compressed"));
  b.entries()[6] = {'n', b.size(), 0};
  b.raw("6 0 obj\n<< >>\nstream\r\nABC\r\nendstream\nendobj\n");
  b.stream(7, "/Length null", long_data);
  b.stream(8, "/Length 99 0 R", "no such object");
  b.entries()[9] = {'n', b.size(), 0};
  // Object 9 has no endstream of its own, so the scan runs on into what follows it. The result is
  // therefore longer than this text, and only its first 22 characters are compared.
  b.raw("9 0 obj\n<< >>\nstream\nto the end of the file");
  b.stream(10, "/Length 4", "four of these");
  b.startxref(b.xref_table("/Root 1 0 R"));
  doc = open(b.str());
  EXPECT_EQ(load(4), "glyph procedure");
  EXPECT_EQ(load(5), "compressed");
  EXPECT_EQ(load(6), "ABC");
  EXPECT_TRUE(load(7) == long_data) << "the long stream";
  EXPECT_EQ(load(8), "no such object");
  EXPECT_EQ(load(9).substr(0, 22), "to the end of the file");
  EXPECT_EQ(load(10), "four");
}

// A Length whose object the table leaves out makes the table's runs one
// while it is looked up: the stream's own entry moves under the loader.
TEST_F(PdfStreamTest, LengthOutsideTheTablesRunsDoesNotLoseTheStreamsEntry) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.stream(3, "/Length 5 0 R", "glyph procedure");
  b.stream(4, "/Length 5 0 R /Filter /FlateDecode", pdf_test::deflate_bytes("compressed"));
  b.object(6, "<< >>");
  PdfBuilder::TableOptions listed;
  // Leaving out 5 gives the table two runs, 0 to 4 and 6 alone, with the Length object in the gap.
  // Both streams refer to it, so each load must still find its data.
  listed.only = {0, 1, 2, 3, 4, 6};
  b.startxref(b.xref_table("/Root 1 0 R /Size 7", listed));
  doc = open(b.str());
  EXPECT_EQ(load(3), "glyph procedure");
  EXPECT_EQ(load(4), "compressed");
}

TEST_F(PdfStreamTest, UnknownAndMisplacedFiltersPassTheDataWithAWarning) {
  file_with({{"/Filter /XYZDecode", "raw bytes"}, {"/Filter /Crypt /DecodeParms << /Name /Identity >>", "clear"}});
  EXPECT_EQ(load(3), "raw bytes");
  EXPECT_EQ(warning(), "unknown filter name (XYZDecode)");
  EXPECT_EQ(load(4), "clear");
  EXPECT_EQ(warning(), "crypt filter in unencrypted document");
}

TEST_F(PdfStreamTest, ImageDataStaysCompressedBehindItsLastFilter) {
  std::string jpeg = "\xFF\xD8 not really a jpeg";
  file_with({{"/Filter [/FlateDecode /DCTDecode] /DecodeParms [null << /ColorTransform 0 >>]",
              pdf_test::deflate_bytes(jpeg)},
             {"/Filter /AHx", "4142>"},
             {"", "plain"}});
  // Object 3 has its Flate layer undone and stays a JPEG, with the parameters from the second
  // array entry. Object 4 has no image filter, so it is decoded fully, from 4142 to AB, and its
  // type is unknown.
  struct Case {
    int num;
    int type;
    std::string data;
  } cases[] = {{3, GF_IMAGE_JPEG, jpeg}, {4, GF_IMAGE_UNKNOWN, "AB"}, {5, GF_IMAGE_UNKNOWN, "plain"}};
  for (const Case& c : cases) {
    gf_compressed_buffer* bc = pdf_load_compressed_stream(ctx, doc, c.num);
    EXPECT_EQ(bc->params.type, c.type) << c.num;
    EXPECT_EQ(text_of(bc->buffer), c.data) << c.num;
    // The jpeg parameters mean something only when the type says so, hence the check before
    // reading them.
    if (c.type == GF_IMAGE_JPEG) {
      EXPECT_EQ(bc->params.u.jpeg.color_transform, 0);
    }
    gf_drop_compressed_buffer(ctx, bc);
  }

  // Replacement data behind one image filter is used as it is.
  buffer_holder held(ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("jpg"), 3));
  pdf_holder ref(ctx, pdf_new_reference(ctx, doc, 5, 0));
  pdf_update_stream(ctx, doc, ref.get(), held.get(), 1);
  pdf_holder filters(ctx, parse("<< /F [/DCTDecode] >>"));
  // parse yields only dictionaries, so the filter array is wrapped in one and taken out by its
  // key. Putting it through the reference changes object 5 itself.
  pdf_dict_put(ctx, ref.get(), PDF_NAME(Filter), pdf_dict_get_by_string(ctx, filters.get(), "F"));
  gf_compressed_buffer* bc = pdf_load_compressed_stream(ctx, doc, 5);
  EXPECT_EQ(bc->buffer, held.get());
  EXPECT_EQ(bc->params.type, GF_IMAGE_JPEG);
  gf_drop_compressed_buffer(ctx, bc);
}

// Globals that point at the catalog, object 1, are skipped with a warning and the image still
// loads. Object 4 names itself as its globals, which would never end, so that load fails instead.
TEST_F(PdfStreamTest, Jbig2GlobalsMustBeAStreamThatDoesNotNeedItself) {
  file_with({{"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 1 0 R >>", "data"},
             {"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 4 0 R >>", "data"}});
  gf_compressed_buffer* bc = pdf_load_compressed_stream(ctx, doc, 3);
  EXPECT_EQ(warning(), "jbig2 globals is not a stream, skipping globals");
  EXPECT_EQ(bc->params.type, GF_IMAGE_JBIG2);
  EXPECT_EQ(bc->params.u.jbig2.globals, nullptr);
  gf_drop_compressed_buffer(ctx, bc);
  EXPECT_EQ(error_of([&] { gf_drop_compressed_buffer(ctx, pdf_load_compressed_stream(ctx, doc, 4)); }),
            "2 STRM73:JBIG2不正繰り返し参照");
}

TEST_F(PdfStreamTest, OverlongFilterChainIsRefused) {
  std::string filters;
  for (int i = 0; i < 40; i++) filters += "/AHx ";
  file_with({{"/Filter [" + filters + "]", ">"}});
  EXPECT_EQ(error_of([&] { load(3); }), "2 too many stream filters (40)");
}

TEST_F(PdfStreamTest, WhatIsNoStreamIsRefused) {
  file_with({{"", "data"}});
  pdf_holder dict_ref(ctx, pdf_new_reference(ctx, doc, 1, 0));
  pdf_holder number(ctx, pdf_new_int(ctx, 3));
  EXPECT_FALSE(pdf_is_stream(ctx, dict_ref.get()));
  EXPECT_FALSE(pdf_is_stream(ctx, number.get()));
  EXPECT_EQ(error_of([&] { pdf_open_stream(ctx, dict_ref.get()); }), "2 STRM722:streamではないオブジェクト参照");
  EXPECT_EQ(error_of([&] { pdf_load_stream(ctx, number.get()); }), "2 STRM706:streamではないオブジェクト参照");
  // Number 0 is refused as a number, while 1 is a valid object that has no stream, so the two fail
  // with different messages. Below, a direct number belongs to no object and is reported as 0 0 R.
  EXPECT_EQ(error_of([&] { pdf_open_stream_by_number(ctx, doc, 0); }), "2 STRM432:不正オブジェクト番号(0 0 R)");
  EXPECT_EQ(error_of([&] { pdf_open_stream_by_number(ctx, doc, 1); }), "2 STRM437:streamではないオブジェクト参照");
  EXPECT_EQ(error_of([&] { pdf_open_contents_stream(ctx, doc, number.get()); }), "2 STRM691:stream無し(0 0 R)");
  EXPECT_EQ(error_of([&] { pdf_open_contents_stream(ctx, doc, dict_ref.get()); }), "2 STRM691:stream無し(1 0 R)");
}

TEST_F(PdfStreamTest, ContentArraysJoinTheirPartsAndSkipBrokenOnes) {
  file_with({{"", "BT"}, {"/Filter /FlateDecode", pdf_test::deflate_bytes("ET")}});
  pdf_holder both(ctx, parse("<< /C [3 0 R 4 0 R] >>"));
  gf_stream_holder joined(ctx, pdf_open_contents_stream(ctx, doc, pdf_dict_get_by_string(ctx, both.get(), "C")));
  // A space follows each part, so the last operator of one stream cannot merge with the first of
  // the next: BT and ET would otherwise read as BTET. A contents entry that is a single stream
  // gets no such space.
  EXPECT_EQ(read_all(*this, joined.get()), "BT ET ");

  pdf_holder missing(ctx, parse("<< /C [3 0 R 9 0 R] >>"));
  gf_stream_holder partial(ctx, pdf_open_contents_stream(ctx, doc, pdf_dict_get_by_string(ctx, missing.get(), "C")));
  EXPECT_EQ(read_all(*this, partial.get()), "BT ");
  EXPECT_EQ(warning(), "cannot load content stream part 2/2");

  pdf_holder single(ctx, pdf_new_reference(ctx, doc, 4, 0));
  gf_stream_holder one(ctx, pdf_open_contents_stream(ctx, doc, single.get()));
  EXPECT_EQ(read_all(*this, one.get()), "ET");
}

TEST_F(PdfStreamTest, ContentArrayOpensOnePartAtATime) {
  // Thousands of references to one compressed stream: each decoder is
  // released before the next part opens.
  file_with({{"/Filter /FlateDecode", pdf_test::deflate_bytes("0 0 m")}});
  std::string refs = "<< /C [";
  for (int i = 0; i < 5000; i++) refs += "3 0 R ";
  pdf_holder dict(ctx, parse(refs + "] >>"));
  gf_stream_holder stm(ctx, pdf_open_contents_stream(ctx, doc, pdf_dict_get_by_string(ctx, dict.get(), "C")));
  // The base is taken after opening, so it includes the joined stream itself and the peak measures
  // only what reading adds. The total is 5000 parts of five bytes plus the separating space.
  long base = live_blocks();
  long peak = base;
  size_t total = 0;
  unsigned char chunk[64];
  while (size_t n = gf_read(ctx, stm.get(), chunk, sizeof chunk)) {
    total += n;
    peak = std::max(peak, live_blocks());
  }
  EXPECT_EQ(total, 5000u * 6);
  EXPECT_LT(peak - base, 20);
}

TEST_F(PdfStreamTest, InlineImageData) {
  file_with({});
  gf_stream_holder content(ctx, pdf_test::open_bytes(ctx, "ABCDEFGH", false));
  pdf_holder plain(ctx, parse("<< /W 1 >>"));
  // Without a filter the given length decides the end, so three of the eight bytes are read. The
  // coded image below passes 0, and there the > in the data ends it, which keeps EI out of the
  // result.
  gf_stream_holder raw(ctx, pdf_open_inline_stream(ctx, doc, plain.get(), 3, content.get()));
  EXPECT_EQ(read_all(*this, raw.get()), "ABC");

  gf_stream_holder coded_content(ctx, pdf_test::open_bytes(ctx, "4142> EI", false));
  pdf_holder coded(ctx, parse("<< /F /AHx >>"));
  gf_stream_holder decoded(ctx, pdf_open_inline_stream(ctx, doc, coded.get(), 0, coded_content.get()));
  EXPECT_EQ(read_all(*this, decoded.get()), "AB");
}

TEST_F(PdfStreamTest, HugeLengthDoesNotClaimItsGuessUpFront) {
  // Length says 2 GiB of Flate data: 6 GiB guessed; the file holds a few
  // bytes, and so does the first allocation.
  max_block = 1 << 20;
  file_with({{"/Length 2147483647 /Filter /FlateDecode", pdf_test::deflate_bytes("small")}});
  EXPECT_EQ(load(3), "small");
}

// A decoded length that the stream gives is taken up front, so the buffer
// never grows; one that its raw bytes cannot come near is not believed. A
// Flate stream read whole holds its bytes exactly, whatever was claimed.
TEST_F(PdfStreamTest, DecodedLengthsAreTakenUpFrontWhenCredible) {
  const std::string text(5000, 'x');
  // The local string hides the hex function for the rest of this test. 78 is the code of x, so the
  // text becomes 10000 digits.
  std::string hex;
  for (size_t i = 0; i < text.size(); i++) hex += "78";
  file_with({{"/Filter /ASCIIHexDecode", hex + ">"}, {"/Filter /FlateDecode", pdf_test::deflate_bytes(text)}});
  for (int64_t decoded : {int64_t(5000), int64_t(6000), int64_t(1) << 40, int64_t(0)}) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, doc, 4, 0));
    buffer_holder buf(ctx, pdf_load_stream_of_length(ctx, ref.get(), decoded));
    EXPECT_EQ(text_of(buf.get()), text) << decoded;
    EXPECT_EQ(buf->cap, text.size()) << decoded;
  }
  // A believed claim gives a buffer one byte larger than the claim, and 6000 keeps its 6001
  // although only 5000 bytes arrive. A claim of 2^40 from about 10000 raw bytes is not believed,
  // and 0 claims nothing; for these a capacity of 0 in the table means that only the upper bound
  // is checked.
  struct Case {
    int64_t decoded;
    size_t capacity;
  } cases[] = {{5000, 5001}, {6000, 6001}, {int64_t(1) << 40, 0}, {0, 0}};
  for (const Case& c : cases) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, doc, 3, 0));
    buffer_holder buf(ctx, pdf_load_stream_of_length(ctx, ref.get(), c.decoded));
    EXPECT_EQ(text_of(buf.get()), text) << c.decoded;
    if (c.capacity) EXPECT_EQ(buf->cap, c.capacity) << c.decoded;
    else EXPECT_LT(buf->cap, 1u << 20) << c.decoded << ": the filters' guess, not the claim";
  }
}

// Zeros, as many as asked for, without holding them.
struct ZeroSource {
  size_t left;
  unsigned char block[65536] = {};
  // Offers the same zeroed block again and again, so 101 MiB takes 1616 refills of 65536 bytes and
  // no more memory than one block. The first byte is returned and rp already stands behind it,
  // while pos counts the whole block, up to wp. At the end the pointers are left alone.
  static int next(gf_context*, gf_stream* stm, size_t) {
    auto* self = static_cast<ZeroSource*>(stm->state);
    size_t n = std::min(self->left, sizeof self->block);
    if (n == 0) return GF_EOF;
    self->left -= n;
    stm->rp = self->block;
    stm->wp = self->block + n;
    stm->pos += static_cast<int64_t>(n);
    return *stm->rp++;
  }
  static void close(gf_context*, void* state) { delete static_cast<ZeroSource*>(state); }
};

TEST_F(PdfStreamTest, BombGuardKeepsTheFullGuessWhenTheFirstAllocationIsCapped) {
  // 101 MiB from a guess of 1 MiB is within 200 times the guess, however
  // small the first allocation.
  size_t n = 101u << 20;
  // The stream takes over the source and deletes it through close, so it has no holder here.
  gf_stream_holder zeros(ctx, gf_new_stream(ctx, new ZeroSource{n}, ZeroSource::next, ZeroSource::close));
  // Measured against the guess, the limit is 200 MiB and the data passes. Measured against the
  // first allocation of 1024 bytes it would be 204800 bytes, and the read would fail.
  buffer_holder buf(ctx, pdf_read_all_guessed(ctx, zeros.get(), 1 << 20, nullptr, 1024));
  EXPECT_EQ(buf->len, n);
}

}  // namespace

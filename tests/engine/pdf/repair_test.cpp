#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "engine/foundation/buffer.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

std::string mark(PdfReadTest& t, pdf_object obj) {
  return pdf_string_bytes(t.ctx, pdf_dict_get_by_string(t.ctx, obj, "Mark"));
}

pdf_object trailer_value(PdfReadTest& t, pdf_document* doc, const char* key) {
  return pdf_dict_get_by_string(t.ctx, pdf_document_trailer(t.ctx, doc), key);
}

// Objects only: no cross-reference, no trailer.
std::string bare_objects(const std::string& before_header = "") {
  PdfBuilder b(before_header + "%PDF-1.4\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(7, "<< /Producer (maker) >>");
  b.object(3, "<< /Mark (three) >>");
  return b.str();
}

TEST_F(PdfReadTest, FileWithoutCrossReferenceIsRebuilt) {
  pdf_document* doc = open(bare_objects());
  EXPECT_EQ(doc->repair_attempted, 1);
  EXPECT_EQ(pdf_to_int(ctx, trailer_value(*this, doc, "Size")), 8);
  EXPECT_EQ(pdf_to_num(ctx, trailer_value(*this, doc, "Root")), 1);  // found by its Type
  EXPECT_EQ(pdf_to_num(ctx, trailer_value(*this, doc, "Info")), 7);  // found by its Producer
  EXPECT_EQ(mark(*this, object(doc, 3)), "three");
  // Numbers between the objects are free, each naming the next free one.
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 4)->type, 'f');
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 0)->ofs, 4);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 4)->ofs, 5);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 6)->ofs, 0);
}

TEST_F(PdfReadTest, DamagedStartsAreRepaired) {
  PdfBuilder good;
  good.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  good.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  good.object(3, "<< /Mark (three) >>");
  PdfBuilder nowhere = good;
  nowhere.xref_table("/Root 1 0 R");
  nowhere.startxref(12345);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"garbage before the header", bare_objects("\x01garbage ")},
      {"startxref into nowhere", nowhere.str()},
      {"no header at all", bare_objects().substr(9)},
  };
  for (const Case& c : cases) {
    pdf_document* doc = open(c.file);
    EXPECT_EQ(doc->repair_attempted, 1) << c.what;
    EXPECT_EQ(mark(*this, object(doc, 3)), "three") << c.what;
    EXPECT_TRUE(pdf_is_dict(ctx, trailer_value(*this, doc, "Root"))) << c.what;
  }
}

TEST_F(PdfReadTest, LaterDefinitionOfANumberWins) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The first has a wrong Length, so the repair loads it to correct it.
  b.object(3, "<< /Mark (old) /Length 99 >>\nstream\nab\nendstream");
  b.object(3, "<< /Mark (new) >>");
  pdf_document* doc = open(b.str());
  EXPECT_EQ(mark(*this, object(doc, 3)), "new");
}

TEST_F(PdfReadTest, WrongStreamLengthIsReplacedByTheMeasuredOne) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.stream(3, "/Length 99", "hello world");
  pdf_document* doc = open(b.str());
  EXPECT_EQ(pdf_dict_get_int(ctx, object(doc, 3), PDF_NAME(Length)), 12);  // up to the EOL before endstream
  ASSERT_EQ(doc->orphans_count, 1);
  EXPECT_EQ(pdf_to_int(ctx, doc->orphans[0]), 99);
  // The correction is no change of the document.
  EXPECT_EQ(doc->num_incremental_sections, 0);
  EXPECT_EQ(pdf_to_num(ctx, trailer_value(*this, doc, "Root")), 1);
  pdf_holder ref(ctx, pdf_new_reference(ctx, doc, 3, 0));
  gf_holder<gf_buffer, gf_drop_buffer> data(ctx, pdf_load_stream(ctx, ref.get()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data->data), data->len), "hello world\n");
}

// A stream whose Length is wrong is measured up to the first "endstream"
// after its start, near misses and a keyword that straddles the blocks the
// file is searched in too; one that runs to the end of the file, to there.
TEST_F(PdfReadTest, StreamsAreMeasuredToTheFirstEndstream) {
  for (size_t n : {0, 1, 4080, 4087, 4088, 4089, 4092, 4096, 4097, 4100, 9000}) {
    const std::string data = std::string(n, 'e') + "ndstrea endendstreamendstream";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.stream(3, "/Length 99999", data);
    pdf_document* doc = open(b.str());
    // From the start to the EOL before the first whole keyword.
    EXPECT_EQ(pdf_dict_get_int(ctx, object(doc, 3), PDF_NAME(Length)), static_cast<int>(n + 11)) << n;
  }
  for (size_t n : {2, 5, 4200}) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.raw("3 0 obj\n<< /Mark (open) /Length 99999 >>\nstream\n" + std::string(n, 'e') + "ndstrea");
    pdf_document* doc = open(b.str());
    EXPECT_EQ(pdf_to_num(ctx, trailer_value(*this, doc, "Root")), 1) << n;
    EXPECT_EQ(mark(*this, object(doc, 3)), "open") << n;
    EXPECT_EQ(pdf_dict_get_int(ctx, object(doc, 3), PDF_NAME(Length)), static_cast<int>(n + 7 - 9)) << n;
  }
}

TEST_F(PdfReadTest, RootCandidatesLaterGoodOneWins) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Mark (one) >>");
  b.object(4, "<< /Type /Catalog /Mark (four) >>");
  b.raw("trailer\n<< /Size 5 /Root 9 0 R >>\n");
  b.stream(5, "/Type /XRef /Size 6 /W [1 1 1] /Root 4 0 R", "");
  b.raw("trailer\n<< /Size 5 /Root 8 0 R >>\n");
  pdf_document* doc = open(b.str());
  EXPECT_EQ(mark(*this, trailer_value(*this, doc, "Root")), "four");

  PdfBuilder none;
  none.object(1, "<< /Mark (one) >>");
  none.raw("trailer\n<< /Root 9 0 R >>\ntrailer\n<< /Root 8 0 R >>\n");
  pdf_document* first = open(none.str());
  EXPECT_EQ(pdf_to_num(ctx, trailer_value(*this, first, "Root")), 9);
}

TEST_F(PdfReadTest, UnparsableObjectEndsTheScanOnceARootIsKnown) {
  std::string long_name(200, 'A');
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.raw("trailer\n<< /Root 1 0 R >>\n");
  b.object(3, "<< /Mark (three) >>");
  b.object(9, "[ /" + long_name + " ]");
  b.object(4, "<< /Mark (four) >>");
  pdf_document* doc = open(b.str());
  EXPECT_EQ(warning(), "cannot parse object (9 0 R) - ignoring rest of file");
  EXPECT_EQ(mark(*this, object(doc, 3)), "three");
  EXPECT_EQ(object(doc, 4), PDF_NULL);

  // Before any Root, the same object fails the repair.
  PdfBuilder early;
  early.object(9, "[ /" + long_name + " ]");
  early.object(1, "<< /Type /Catalog >>");
  EXPECT_EQ(error_of([&] { open(early.str()); }), "3 TOK237:name過長");
}

TEST_F(PdfReadTest, RepairFailures) {
  EXPECT_EQ(error_of([&] { open("%PDF-1.4\nnothing but words\n"); }), "2 REPA539:オブジェクト無し");
  pdf_document* doc = open(bare_objects());
  EXPECT_EQ(error_of([&] { pdf_repair_document(ctx, doc); }), "2 REPA338:修復不能");
}

TEST_F(PdfReadTest, ObjectStreamsOfARepairedFileAreIndexed) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(3, "<< /Mark (plain) >>");
  // 3 is also in the object stream and ends up there; 999 is out of range.
  b.object_stream(6, {{999, "<< /Mark (far) >>"}, {3, "<< /Mark (packed) >>"}, {4, "<< /Mark (four) >>"}}, true);
  pdf_document* doc = open(b.str());
  EXPECT_EQ(doc->repair_attempted, 1);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 3)->type, 'o');
  EXPECT_EQ(mark(*this, object(doc, 3)), "packed");
  EXPECT_EQ(mark(*this, object(doc, 4)), "four");
}

TEST_F(PdfReadTest, ObjectStreamRepairOfALongIndexStaysLinear) {
  // A damaged section can claim far more numbers than the file holds.
  pdf_document* doc = open(bare_objects());
  pdf_grow_xref_index(ctx, doc, 40000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { pdf_repair_object_streams(ctx, doc); }), "(no error)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(PdfReadTest, RepairFreesWhatItFinds) {
  long before = live_blocks();
  pdf_document* doc = pdf_test::open_document(ctx, bare_objects("junk"));
  for (int n = 1; n < 8; n++) object(doc, n);
  pdf_release_document(ctx, doc);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace

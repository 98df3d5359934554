/*
 * Changes opened PDF documents in memory and checks the cross-reference sections, object numbers
 * and stream data that result. The tests start from the same small file of two sections, which are
 * numbered from the newest, 0, to the oldest. The first change puts a new section in front and
 * moves the file's sections one place back, so a section index taken before that change no longer
 * fits after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/buffer.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

// Two sections: 3 in the newer, 1, 2 and 4 in the older.
std::string two_sections() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(4, "<< /Mark (four) >>");
  // The table's offset serves twice: as the startxref of the first section and as Prev of the
  // update that follows.
  int64_t first = b.xref_table("/Root 1 0 R");
  b.startxref(first);
  b.object(3, "<< /Mark (three) >>");
  PdfBuilder::TableOptions update;
  update.only = {3};
  b.startxref(b.xref_table("/Root 1 0 R /Prev " + std::to_string(first), update));
  return b.str();
}

pdf_xref_entry* entry_in(pdf_document* doc, int section, int num) {
  return pdf_section_entry(&doc->xref_sections[section], num);
}

std::string text_of(gf_buffer* buf) { return std::string(reinterpret_cast<char*>(buf->data), buf->len); }

TEST_F(PdfReadTest, FirstChangeOpensTheIncrementalSectionAndShiftsTheIndex) {
  pdf_document* doc = open(two_sections());
  ASSERT_EQ(doc->num_xref_sections, 2);
  // Both objects are loaded before the index is read, which then gives 0 for the newer section and
  // 1 for the older.
  object(doc, 3);
  object(doc, 4);
  EXPECT_EQ(pdf_xref_index_of(doc, 3), 0);
  EXPECT_EQ(pdf_xref_index_of(doc, 4), 1);

  pdf_dict_put_int(ctx, object(doc, 4), PDF_NAME(N), 1);
  EXPECT_EQ(doc->num_xref_sections, 3);
  EXPECT_EQ(doc->num_incremental_sections, 1);
  EXPECT_EQ(pdf_xref_index_of(doc, 3), 1);
  EXPECT_EQ(pdf_xref_index_of(doc, 4), 0);
  // The changed object now lives in the incremental entry; the file's entry
  // keeps nothing.
  pdf_xref_entry* changed = pdf_get_xref_entry(ctx, doc, 4);
  EXPECT_EQ(changed, entry_in(doc, 0, 4));
  EXPECT_EQ(pdf_dict_get_int(ctx, changed->obj, PDF_NAME(N)), 1);
  // Section 2 is the file's older section, which was 1 before the change.
  EXPECT_EQ(entry_in(doc, 2, 4)->obj, PDF_NULL);
  EXPECT_EQ(entry_in(doc, 2, 4)->type, 'n');

  // The incremental section already exists, so the second change adds none and the count stays 3.
  // The object keeps its Mark beside the new key.
  pdf_dict_put_int(ctx, object(doc, 3), PDF_NAME(N), 2);
  EXPECT_EQ(doc->num_xref_sections, 3);
  EXPECT_EQ(pdf_string_bytes(ctx, pdf_dict_get_by_string(ctx, object(doc, 3), "Mark")), std::string("three"));
  // The trailer of the new section is a copy of the newest file trailer.
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root))), 1);
}

TEST_F(PdfReadTest, AddedObjectsTakeTheNextNumbers) {
  pdf_document* doc = open(two_sections());
  // The length is 5, for the numbers 0 to 4, so the new objects become 5 and 6.
  int len = doc->xref_length;
  pdf_holder a(ctx, pdf_add_object_drop(ctx, doc, pdf_new_int(ctx, 7)));
  pdf_holder b(ctx, pdf_add_object_drop(ctx, doc, pdf_new_dict(ctx, doc, 1)));
  EXPECT_EQ(pdf_to_num(ctx, a.get()), len);
  EXPECT_EQ(pdf_to_num(ctx, b.get()), len + 1);
  EXPECT_EQ(doc->xref_length, len + 2);
  EXPECT_EQ(pdf_to_int(ctx, a.get()), 7);
  EXPECT_EQ(reinterpret_cast<pdf_dict_record*>(pdf_resolve_indirect(ctx, b.get()))->parent_num, len + 1);

  // Adding what is already a reference gives back the same reference and uses up no number.
  pdf_holder same(ctx, pdf_add_object(ctx, doc, a.get()));
  EXPECT_EQ(same.get(), a.get());
  EXPECT_EQ(doc->xref_length, len + 2);

  pdf_document* other = open(two_sections());
  pdf_holder foreign(ctx, pdf_new_array(ctx, other, 0));
  EXPECT_EQ(error_of([&] { pdf_add_object(ctx, doc, foreign.get()); }), "2 XRF2829:別の文書への追加");
}

TEST_F(PdfReadTest, ReplacingAndDeletingObjects) {
  pdf_document* doc = open(two_sections());
  // Replacing an object with null frees its entry: the type becomes f and the generation goes from
  // 0 to 1. A later value can still be stored under the same number.
  pdf_replace_object(ctx, doc, 4, PDF_NULL);
  pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, 4);
  EXPECT_EQ(e->type, 'f');
  EXPECT_EQ(e->gen, 1);
  EXPECT_EQ(object(doc, 4), PDF_NULL);

  pdf_holder value(ctx, pdf_new_string(ctx, "new", 3));
  pdf_replace_object(ctx, doc, 4, value.get());
  EXPECT_EQ(object(doc, 4), value.get());

  pdf_replace_object(ctx, doc, 99, value.get());
  EXPECT_EQ(warning(), "object out of range (99 0 R); xref size 5");
}

TEST_F(PdfReadTest, NewStreamsHoldTheirData) {
  pdf_document* doc = open(two_sections());
  gf_holder<gf_buffer, gf_drop_buffer> data(ctx, gf_new_buffer_from_copied_data(
                                                     ctx, reinterpret_cast<const unsigned char*>("q Q"), 3));
  pdf_holder ref(ctx, pdf_add_stream(ctx, doc, data.get()));
  EXPECT_TRUE(pdf_is_stream(ctx, ref.get()));
  EXPECT_EQ(pdf_dict_get_int(ctx, ref.get(), PDF_NAME(Length)), 3);
  gf_holder<gf_buffer, gf_drop_buffer> loaded(ctx, pdf_load_stream(ctx, ref.get()));
  EXPECT_EQ(loaded.get(), data.get());  // the held buffer itself

  // Compressed replacement data keeps its filter and is decoded on load.
  gf_holder<gf_buffer, gf_drop_buffer> hex(ctx, gf_new_buffer_from_copied_data(
                                                    ctx, reinterpret_cast<const unsigned char*>("414243>"), 7));
  // The last argument of the update tells whether the bytes are already encoded. With 1 the filter
  // stays and 414243> loads as ABC; with 0 the bytes count as plain data, so the filter is
  // removed.
  pdf_dict_put(ctx, ref.get(), PDF_NAME(Filter), PDF_NAME(ASCIIHexDecode));
  pdf_update_stream(ctx, doc, ref.get(), hex.get(), 1);
  gf_holder<gf_buffer, gf_drop_buffer> decoded(ctx, pdf_load_stream(ctx, ref.get()));
  EXPECT_EQ(text_of(decoded.get()), "ABC");
  pdf_update_stream(ctx, doc, ref.get(), hex.get(), 0);
  EXPECT_EQ(pdf_dict_get(ctx, ref.get(), PDF_NAME(Filter)), PDF_NULL);

  // A dictionary that was never added has the object number 0, so the update only warns and does
  // not fail.
  pdf_holder loose(ctx, pdf_new_dict(ctx, doc, 1));
  pdf_update_stream(ctx, doc, loose.get(), hex.get(), 0);
  EXPECT_EQ(warning(), "object out of range (0 0 R); xref size " + std::to_string(doc->xref_length));
}

}  // namespace

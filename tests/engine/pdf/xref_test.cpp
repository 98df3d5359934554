/*
 * Builds PDF files in memory, many of them from the same three objects, and checks what the reader
 * makes of their header, startxref and cross-reference data. Tests take one of two ways: open()
 * reads a file completely and may repair it, which repair_attempted shows, while create() gives a
 * document on which a single step such as pdf_load_xref is run. Errors that a repair would hide
 * are therefore checked through create(), with error_of turning them into text. Where max_block is
 * set, it bounds allocation, so a table sized by a number the file merely claims makes the test
 * fail.
 */
#include "engine/pdf/xref.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/pdf/accessors.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

// Catalog 1, pages 2, and a dictionary 3 that tests look for.
PdfBuilder three_objects(const std::string& header = "%PDF-1.7\n") {
  PdfBuilder b(header);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Mark (three) >>");
  return b;
}

std::string mark_of(PdfReadTest& t, pdf_document* doc, int num) {
  return pdf_string_bytes(t.ctx, pdf_dict_get_by_string(t.ctx, t.object(doc, num), "Mark"));
}

// The version is ten times the number in the header, so 1.4 gives 14, and a warning prints it
// divided again: the saturated 2147483647 appears as 214748364.7.
TEST_F(PdfReadTest, HeaderVersionsAreReadInTenths) {
  struct Case {
    const char* header;
    std::string result;
  } cases[] = {
      {"%PDF-1.4\n", "14 "},
      {"%PDF-1.9\r\n", "19 unknown PDF version: 1.9"},
      {"%PDF-2.0\r", "20 "},
      // Beyond the int range the version saturates.
      {"%PDF-99999999999\n", "2147483647 unknown PDF version: 214748364.7"},
      {"%PDF-1.7 and a line longer than the buffer\n", "17 "},
      {"%PDF", "2 XRF613:version形式不正"},
      {"garbage%PDF-1.4\n", "2 XRF613:version形式不正"},
  };
  for (const Case& c : cases) {
    // A warning stays until it is cleared, so one from the case before would end up in this
    // result.
    clear_warning();
    pdf_document* doc = create(std::string(c.header) + "rest of file");
    std::string err = error_of([&] { pdf_check_header(ctx, doc); });
    // The result is the version, a space and the warning, if any. An empty warning reads as "-",
    // which is left out here, so "14 " with its trailing space means a version read without
    // complaint.
    std::string got = err == "(no error)" ? std::to_string(doc->version) + " " + (warning() == "-" ? "" : warning())
                                          : err;
    EXPECT_EQ(got, c.result) << c.header;
  }
}

TEST_F(PdfReadTest, StartxrefIsTheLastOneInTheFile) {
  struct Case {
    std::string tail;
    std::string result;
  } cases[] = {
      {"startxref\n100\n%%EOF\nstartxref\n\r\t 223\n%%EOF\n", "223"},
      {"startxref\n0\n%%EOF\n", "2 XRF663:startxref無し"},
      {"startxref\n%%EOF\n", "2 XRF663:startxref無し"},
      {"no keyword at all in this tail", "2 XRF663:startxref無し"},
      {"startxref 99999999999999999999\n", "2 XRF653:startxref値過多"},
  };
  for (const Case& c : cases) {
    // The 2000 spaces keep the header far from the tail. In the first case 223 must win over 100,
    // with mixed white space before it; a value of 0 counts as no startxref at all.
    pdf_document* doc = create("%PDF-1.7\n" + std::string(2000, ' ') + c.tail);
    int64_t found = 0;
    std::string err = error_of([&] { found = pdf_find_startxref(ctx, doc); });
    EXPECT_EQ(err == "(no error)" ? std::to_string(found) : err, c.result) << c.tail;
  }
  // Four bytes are fewer than the nine letters of the keyword, and this case has an error code of
  // its own.
  pdf_document* tiny = create("%PDF");
  EXPECT_EQ(error_of([&] { pdf_find_startxref(ctx, tiny); }), "2 XRF638:startxref無し");
}

TEST_F(PdfReadTest, ClassicTablesWithTwentyAndNineteenByteEntries) {
  for (bool short_entries : {false, true}) {
    PdfBuilder b = three_objects();
    PdfBuilder::TableOptions options;
    options.short_entries = short_entries;
    b.startxref(b.xref_table("/Root 1 0 R", options));
    pdf_document* doc = open(b.str());
    // A repair would find object 3 by scanning the file, so the Mark below proves that the table
    // was read only together with this check.
    EXPECT_EQ(doc->repair_attempted, 0) << short_entries;
    EXPECT_EQ(doc->xref_length, 4);
    EXPECT_EQ(mark_of(*this, doc, 3), "three") << short_entries;
    EXPECT_TRUE(pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root))));
    pdf_xref_entry* zero = pdf_get_xref_entry(ctx, doc, 0);
    // Entry 0 heads the list of free entries and by convention has generation 65535.
    EXPECT_EQ(zero->type, 'f');
    EXPECT_EQ(zero->gen, 65535);
  }
}

TEST_F(PdfReadTest, SubsectionHeaderCarryingTheFirstEntryIsReadFromTheLine) {
  PdfBuilder b = three_objects();
  // The offset is taken before the table is appended, since startxref has to name the table's
  // first byte.
  int64_t x = b.size();
  char entries[200];
  // The first entry shares the line of the subsection header "0 4", so the reader must take it
  // from there and then find three more, not four. The text is 90 characters long, well within the
  // buffer.
  std::snprintf(entries, sizeof entries,
                "xref\r\n0 4 0000000000 65535 f\r\n%010lld 00000 n\r\n%010lld 00000 n\r\n%010lld 00000 n\r\n",
                static_cast<long long>(b.offset(1)), static_cast<long long>(b.offset(2)),
                static_cast<long long>(b.offset(3)));
  b.raw(entries).raw("trailer\n<< /Size 4 /Root 1 0 R >>\n");
  b.startxref(x);
  pdf_document* doc = create(b.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }), "(no error)");
  EXPECT_EQ(warning(), "broken xref subsection. proceeding anyway.");
  EXPECT_EQ(mark_of(*this, doc, 3), "three");
}

TEST_F(PdfReadTest, EntryOffsetsAreChecked) {
  PdfBuilder b = three_objects();
  // An offset of 0 makes the entry read as free: object 3 loads as null, and the file needs no
  // repair.
  b.entries()[3].field2 = 0;
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 3)->type, 'f');
  EXPECT_EQ(object(doc, 3), PDF_NULL);
  EXPECT_EQ(doc->repair_attempted, 0);

  PdfBuilder past = three_objects();
  // The offset 1048576 lies far beyond the end of this small file, which is an error, unlike the 0
  // above.
  past.entries()[3].field2 = 1 << 20;
  past.startxref(past.xref_table("/Root 1 0 R"));
  pdf_document* broken = create(past.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, broken, &broken->lexbuf.base); }),
            "2 XRF1328:オブジェクト(3 0 R)のオフセット不正");
}

// Each error names the check that stopped the reader, so a table has to be good up to its fault.
// The generation 6553x is reported as 6553, the digits before the x, and the start
// 18446744073709551615, which is 2 to the 64th less 1, comes out as -1.
TEST_F(PdfReadTest, TableErrorsHaveTheirMessages) {
  struct Case {
    std::string table;
    std::string error;
  } cases[] = {
      {"xref\n0 2\n0000000000 65535 f \n", "2 XRF771:trailer無し"},
      {"xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R >>\n", "2 XRF790:trailerのSize要素無し"},
      {"xref\n0 1\n0000000000 65535 f \ntrailer\n/Size 1\n", "2 XRF776:trailer辞書無し"},
      {"xref\n0 1\nxxxxxxxxxx 65535 f \ntrailer\n<< /Size 1 >>\n", "2 XRF954:xrefオフセット無し"},
      {"xref\n0 1\n0000000000 6553x f \ntrailer\n<< /Size 1 >>\n", "2 XRF970:xref不正(0 6553 R)"},
      {"xref\n0 1\n0000000000 65535 q \ntrailer\n<< /Size 1 >>\n", "2 XRF970:xref不正(0 65535 R)"},
      {"xref\n18446744073709551615 1\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\n", "2 XRF914:xref開始番号不正(-1)"},
      {"yref\n", "2 XRF1153:xref形式不正"},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    int64_t x = b.size();
    b.raw(c.table).startxref(x);
    pdf_document* doc = create(b.str());
    EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }), c.error) << c.table;
  }
}

TEST_F(PdfReadTest, HugeObjectNumbersInATableAreRefusedBeforeAnyAllocation) {
  // Object 2,000,000,000 in a table of one entry: before the bound, the
  // index alone would have taken 8 GB.
  max_block = 1 << 20;
  // The run "8388607 2" would reach 8388608, the number that EntryLookupErrors sees refused, so
  // checking the first number of a run is not enough. The run "0 8388609" reaches it too, but is
  // stopped earlier.
  struct Case {
    const char* header;
    int lines;
  } cases[] = {{"2000000000 1", 1}, {"8388607 2", 2}, {"0 8388609", 2}};
  for (const Case& c : cases) {
    const char* header = c.header;
    PdfBuilder b = three_objects();
    int64_t x = b.size();
    b.raw(std::string("xref\n") + header + "\n");
    for (int i = 0; i < c.lines; i++) b.raw("0000000009 00000 n \n");
    b.raw("trailer\n<< /Size 3 /Root 1 0 R >>\n").startxref(x);
    pdf_document* doc = create(b.str());
    std::string err = error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); });
    if (std::string(header) == "0 8388609")
      EXPECT_EQ(err, "2 XRF771:trailer無し");  // the table is longer than the file
    else
      EXPECT_EQ(err, "2 XRF1004:xref subsectionオブジェクト番号不正") << header;
    // Opening the same file repairs it.
    pdf_document* opened = open(b.str());
    // The repair rebuilds the table from the objects themselves, under the same allocation bound,
    // so the huge numbers in the table no longer count.
    EXPECT_EQ(opened->repair_attempted, 1);
    EXPECT_EQ(mark_of(*this, opened, 3), "three");
  }
}

TEST_F(PdfReadTest, SparseTableStaysSparseWhileItIsChecked) {
  // Entries for 1 and 8,000,000 only: a solid table would take 320 MB.
  max_block = 64 << 20;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.object(8000000, "<< /Mark (far) >>");
  PdfBuilder::TableOptions options;
  // With only these two numbers listed, the table has two runs of one entry, millions of numbers
  // apart.
  options.only = {1, 8000000};
  b.startxref(b.xref_table("/Root 1 0 R", options));
  pdf_document* doc = nullptr;
  ASSERT_EQ(error_of([&] { doc = open(b.str()); }), "(no error)");
  // A repair would also find object 8000000, so this shows that the sparse table itself was
  // accepted.
  EXPECT_EQ(doc->repair_attempted, 0);
  EXPECT_EQ(mark_of(*this, doc, 8000000), "far");
}

// Runs that start where others end serve every entry, and one that follows
// the first run of a sparse table leaves the table sparse.
TEST_F(PdfReadTest, RunsThatFollowOnLengthenTheRunBefore) {
  max_block = 64 << 20;  // a solid table up to 8,000,000 would take 384 MB
  PdfBuilder b = three_objects();
  b.object(8000000, "<< /Mark (far) >>");
  const int64_t x = b.size();
  // Formats one 20-byte entry line: ten digits, a space, five digits, a space, the letter and a
  // two-byte line end.
  auto entry = [&](int num) {
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(b.offset(num)));
    return std::string(line);
  };
  // The runs come as 0, then 8000000, then 1, then 2 and 3. The run of 1 follows on from the first
  // run although the far one stands between them, and the run of 2 follows on from that of 1.
  b.raw("xref\n0 1\n0000000000 65535 f\r\n8000000 1\n" + entry(8000000) + "1 1\n" + entry(1) + "2 2\n" +
        entry(2) + entry(3) + "trailer\n<< /Size 8000001 /Root 1 0 R >>\n");
  b.startxref(x);
  pdf_document* doc = nullptr;
  ASSERT_EQ(error_of([&] { doc = open(b.str()); }), "(no error)");
  EXPECT_EQ(doc->repair_attempted, 0);
  // The length is the highest number plus one, not the count of entries, of which there are five.
  EXPECT_EQ(doc->xref_length, 8000001);
  EXPECT_EQ(mark_of(*this, doc, 3), "three");
  EXPECT_EQ(mark_of(*this, doc, 8000000), "far");
  EXPECT_TRUE(pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root))));
}

// The shape of a hostile file: a table of objects 0-3 and one far number.
std::string far_listed_file(int far) {
  PdfBuilder b = three_objects();
  b.object(far, "<< /Mark (far) >>");
  PdfBuilder::TableOptions options;
  options.only = {0, 1, 2, 3, far};
  b.startxref(b.xref_table("/Root 1 0 R", options));
  return b.str();
}

// A number that no section lists, between the runs or beyond them, is free:
// looking it up, or loading it, changes no table and allocates nothing.
TEST_F(PdfReadTest, NumbersNoSectionListsAreFreeAndCostNothing) {
  max_block = 1 << 20;
  pdf_document* doc = open(far_listed_file(8388600));
  ASSERT_EQ(doc->repair_attempted, 0);
  // Counted after opening, so that any block the lookups below leave behind shows up as a
  // difference.
  const long blocks = live_blocks();
  const int length = doc->xref_length;
  // The numbers lie just after the listed run 0-3, in the wide gap, on either side of 8388600 and
  // at the upper limit.
  for (int n : {4, 63, 64, 5000, 8388000, 8388599, 8388601, int{PDF_MAX_OBJECT_NUMBER}}) {
    SCOPED_TRACE(n);
    const pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, n);
    EXPECT_EQ(e->type, 'f');
    EXPECT_EQ(e->obj, PDF_NULL);
    EXPECT_EQ(e->stm_buf, nullptr);
    EXPECT_EQ(e->stm_ofs, 0);
    // The length is 8388601, so for 8388601 and the limit only the lookup of the entry is tried,
    // not the loading of an object.
    if (n < length) {
      EXPECT_EQ(pdf_cache_object(ctx, doc, n)->obj, PDF_NULL);
    }
    // The entry returned above must not have been put into the section to answer the lookup.
    EXPECT_EQ(pdf_section_entry(&doc->xref_sections[0], n), nullptr);
  }
  EXPECT_EQ(live_blocks(), blocks);
  EXPECT_EQ(doc->xref_length, length);
  EXPECT_EQ(doc->num_xref_sections, 1);
  clear_warning();
  EXPECT_EQ(object(doc, 8388000), PDF_NULL);
  EXPECT_EQ(warning(), "-");  // free, so no warning
  EXPECT_EQ(mark_of(*this, doc, 8388600), "far");
  EXPECT_EQ(mark_of(*this, doc, 3), "three");
}

// Entries stay where they are while the document is open: a reader that
// holds one across lookups of numbers no section lists and across objects
// added one by one, which lengthen the incremental section block by block,
// still reads it.
TEST_F(PdfReadTest, HeldEntriesStayWhereTheyAre) {
  max_block = 16 << 20;
  pdf_document* doc = open(far_listed_file(8000000));
  // Both the address of the entry and the object in it are remembered, since a table that moved
  // its entries could still give equal contents.
  pdf_xref_entry* three = pdf_cache_object(ctx, doc, 3);
  const pdf_object three_obj = three->obj;
  for (int n : {4, 65, 7999999}) pdf_get_xref_entry(ctx, doc, n);
  pdf_holder first(ctx, pdf_add_object_drop(ctx, doc, pdf_new_int(ctx, 17)));
  const int first_num = pdf_to_num(ctx, first.get());
  pdf_xref_entry* added = pdf_get_xref_entry(ctx, doc, first_num);
  // The reference returned for each new object is dropped at once; the document still holds the
  // object, as the check of the last one shows.
  for (int i = 0; i < 300; i++) pdf_drop_object(ctx, pdf_add_object_drop(ctx, doc, pdf_new_int(ctx, i)));
  pdf_replace_object(ctx, doc, 2, pdf_new_int(ctx, 2));
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 3), three);
  EXPECT_EQ(three->obj, three_obj);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, first_num), added);
  EXPECT_EQ(pdf_to_int(ctx, added->obj), 17);
  // One object was added before the loop and 300 in it, so the numbers run from first_num to
  // first_num + 300. The last of them holds 299, because i starts at 0.
  EXPECT_EQ(doc->xref_length, first_num + 301);
  EXPECT_EQ(pdf_to_int(ctx, object(doc, first_num + 300)), 299);
  EXPECT_EQ(mark_of(*this, doc, 8000000), "far");
}

TEST_F(PdfReadTest, EmptyRunBeyondTheOthersExtendsTheLength) {
  PdfBuilder b = three_objects();
  int64_t x = b.xref_table("/Root 1 0 R");
  std::string file = b.str();
  // The search for the trailer starts at the table, and the inserted line lies behind the table's
  // start, so the object offsets and x remain valid.
  file.insert(file.find("trailer", static_cast<size_t>(x)), "10 0\n");
  // The text already has its header, so the new builder starts with none; a second one would shift
  // every offset.
  b = PdfBuilder("");
  b.raw(file).startxref(x);
  pdf_document* doc = open(b.str());
  EXPECT_EQ(doc->repair_attempted, 0);
  // The run starts at 10 and has no entries, which gives 10 + 0; the highest entry, 3, would give
  // 4.
  EXPECT_EQ(doc->xref_length, 10);
  EXPECT_EQ(mark_of(*this, doc, 3), "three");
}

TEST_F(PdfReadTest, PrevChainNewestSectionWins) {
  PdfBuilder b = three_objects();
  int64_t first = b.xref_table("/Root 1 0 R");
  b.startxref(first);
  b.object(3, "<< /Mark (updated) >>");
  b.object(4, "<< /Mark (four) >>");
  PdfBuilder::TableOptions update;
  update.only = {3, 4};
  // The update lists 3 and 4 and its Prev names the first table. Object 3 is in both sections and
  // must come from the update, while 2 has to be looked up in the older one.
  b.startxref(b.xref_table("/Root 1 0 R /Prev " + std::to_string(first), update));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(doc->num_xref_sections, 2);
  EXPECT_EQ(doc->repair_attempted, 0);
  EXPECT_EQ(mark_of(*this, doc, 3), "updated");
  EXPECT_EQ(mark_of(*this, doc, 4), "four");
  EXPECT_TRUE(pdf_is_dict(ctx, object(doc, 2)));  // only in the older section
}

TEST_F(PdfReadTest, PrevLoopStopsWithAWarningAndKeepsWhatWasRead) {
  PdfBuilder b = three_objects();
  // Taken before the table is written, so that Prev can name the very table that contains it.
  int64_t x = b.size();
  // The table's Prev names itself.
  b.xref_table("/Root 1 0 R /Prev " + std::to_string(x));
  b.startxref(x);
  pdf_document* doc = create(b.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }), "(no error)");
  EXPECT_EQ(warning(), "ignoring xref section recursion at offset " + std::to_string(x));
  // The repeated offset must not add a second copy of the section.
  EXPECT_EQ(doc->num_xref_sections, 1);
  EXPECT_EQ(mark_of(*this, doc, 3), "three");
}

TEST_F(PdfReadTest, CrossReferenceStreamsPlainAndCompressed) {
  for (bool flate : {false, true}) {
    PdfBuilder b = three_objects();
    // Objects 4 and 6 exist only inside object stream 5, so reaching them takes entries of type
    // 'o', which a classic table cannot express.
    b.object_stream(5, {{4, "<< /Mark (in a stream) >>"}, {6, "[1 2 3]"}}, flate);
    PdfBuilder::StreamOptions options;
    options.flate = flate;
    b.startxref(b.xref_stream(7, "/Root 1 0 R", options));
    pdf_document* doc = open(b.str());
    EXPECT_EQ(doc->repair_attempted, 0) << flate;
    EXPECT_EQ(doc->has_xref_streams, 1);
    EXPECT_EQ(mark_of(*this, doc, 3), "three");
    EXPECT_EQ(mark_of(*this, doc, 4), "in a stream");
    EXPECT_EQ(pdf_array_length(ctx, object(doc, 6)), 3);
    EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 4)->type, 'o');
  }
}

TEST_F(PdfReadTest, CrossReferenceStreamWithANegativeWidthWarns) {
  PdfBuilder b = three_objects();
  int64_t x = b.size();
  // W [1 2 -1]: three bytes an entry, generations 0.
  std::string data;
  // Writes one entry: a type byte, then the offset in two bytes, high byte first. This suffices
  // because the offsets in so small a file stay below 65536.
  auto entry = [&](int type, int64_t ofs) {
    data += static_cast<char>(type);
    data += static_cast<char>((ofs >> 8) & 0xFF);
    data += static_cast<char>(ofs & 0xFF);
  };
  entry(0, 0);
  for (int n = 1; n <= 3; n++) entry(1, b.offset(n));
  // Entry 4 is the cross-reference stream itself, which starts at x. With it there are five
  // entries, as Size says, in 15 bytes.
  entry(1, x);
  b.stream(4, "/Type /XRef /Size 5 /W [1 2 -1] /Root 1 0 R", data);
  b.startxref(x);
  pdf_document* doc = create(b.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }), "(no error)");
  EXPECT_EQ(warning(), "xref stream objects have corrupt generation");
  // The entries carry no generation, so entry 0 has 0 here and not the 65535 of a classic table.
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 0)->gen, 0);
  EXPECT_EQ(mark_of(*this, doc, 3), "three");
}

TEST_F(PdfReadTest, ShortCrossReferenceStreamIsRefusedBeforeItsRunIsMade) {
  // A stream of a few bytes claiming 8 million entries.
  max_block = 1 << 20;
  PdfBuilder b = three_objects();
  int64_t x = b.size();
  // An entry takes 1 + 4 + 2 = 7 bytes, so the 14 bytes hold two entries, while 8388607 of them
  // would need 58720249 bytes.
  b.stream(4, "/Type /XRef /Size 8388607 /W [1 4 2] /Root 1 0 R", std::string(14, '\0'));
  b.startxref(x);
  pdf_document* doc = create(b.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }), "2 XRF1016:stream無し");

  struct Case {
    std::string dict;
    std::string error;
  } cases[] = {
      {"/Type /XRef /W [1 2 2] /Root 1 0 R", "2 XRF1072:streamサイズ無し(4 0 R)"},
      {"/Type /XRef /Size 3 /Root 1 0 R", "2 XRF1079:streamにW要素無し(4  R)"},
      {"/Type /XRef /Size 3 /W [1 2 2] /Index [8388600 10]", "2 XRF1004:xref subsectionオブジェクト番号不正"},
  };
  for (const Case& c : cases) {
    PdfBuilder e = three_objects();
    int64_t ex = e.size();
    // The 25 zero bytes are five entries of the width 1 + 2 + 2. The Index case asks for ten, up
    // to number 8388609, and it is the range that is reported, not the lack of data.
    e.stream(4, c.dict, std::string(25, '\0'));
    e.startxref(ex);
    pdf_document* d = create(e.str());
    EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, d, &d->lexbuf.base); }), c.error) << c.dict;
  }
}

TEST_F(PdfReadTest, HybridTableEntriesWinOverItsStream) {
  PdfBuilder b = three_objects();
  int64_t table_copy = b.object(9, "<< /Mark (table) >>");
  b.object_stream(5, {{4, "<< /Mark (compressed) >>"}, {9, "<< /Mark (stream) >>"}});
  // The stream lists 4 and 9 as compressed; the table lists 9 at its offset.
  PdfBuilder::StreamOptions stream_only;
  // The stream lists 5 as well, since 4 can be loaded only if the object stream that holds it can
  // be found.
  stream_only.only = {4, 5, 9};
  int64_t stm = b.xref_stream(6, "", stream_only);
  // Object 9 was written twice, first plainly and then into the object stream. This puts its entry
  // back to the plain copy, so the table written next lists that offset.
  b.entries()[9] = PdfBuilder::Entry{'n', table_copy, 0};
  PdfBuilder::TableOptions table_only;
  table_only.only = {0, 1, 2, 3, 9};
  b.startxref(b.xref_table("/Root 1 0 R /Size 10 /XRefStm " + std::to_string(stm), table_only));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(doc->repair_attempted, 0);
  EXPECT_EQ(mark_of(*this, doc, 9), "table");
  // The table does not list 4, so it must come from the stream that XRefStm names.
  EXPECT_EQ(mark_of(*this, doc, 4), "compressed");
}

TEST_F(PdfReadTest, ObjectStreamEntriesMustNameAStoredObjectStream) {
  PdfBuilder b = three_objects();
  // In an 'o' entry the second field is the number of the object stream and the third the index
  // within it. Entry 4 passes the check because 3 has an offset in the file; entry 5 fails because
  // 4 is itself an 'o' entry.
  b.entries()[4] = PdfBuilder::Entry{'o', 3, 0};  // 3 is no object stream in an 'n' entry...
  b.entries()[5] = PdfBuilder::Entry{'o', 4, 0};  // ...but 4 is not stored in the file at all
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  pdf_document* doc = create(b.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }),
            "2 XRF1338:ObjectStream(4 0 R)参照不正");

  // Each stream is checked, not only the first of a run of entries.
  PdfBuilder c = three_objects();
  c.entries()[4] = PdfBuilder::Entry{'o', 3, 0};
  c.entries()[5] = PdfBuilder::Entry{'o', 3, 1};
  // Entries 4 and 5 both name 3 and pass, so the error can come only from entry 7, whose stream 5
  // is itself an 'o' entry.
  c.entries()[7] = PdfBuilder::Entry{'o', 5, 0};
  c.startxref(c.xref_stream(6, "/Root 1 0 R"));
  doc = create(c.str());
  EXPECT_EQ(error_of([&] { pdf_load_xref(ctx, doc, &doc->lexbuf.base); }),
            "2 XRF1338:ObjectStream(5 0 R)参照不正");
}

TEST_F(PdfReadTest, EntryLookupErrors) {
  PdfBuilder b = three_objects();
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  // A negative number is an error, whereas a number past the end of the table reads as free. The
  // second call refuses 8388608, which is 0x800000.
  EXPECT_EQ(error_of([&] { pdf_get_xref_entry(ctx, doc, -1); }), "2 XRF280:負数オブジェクト番号(-1)");
  EXPECT_EQ(error_of([&] { pdf_populating_entry(ctx, doc, 0x800000); }), "2 XRF249:オブジェクト番号不正(8388608)");
}

TEST_F(PdfReadTest, ReleasingADocumentFreesEverything) {
  long before = live_blocks();
  PdfBuilder b = three_objects();
  b.object_stream(5, {{4, "<< /Mark (x) >>"}}, true);
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  // Opened without the fixture's open(), because the test releases the document itself and counts
  // blocks afterwards.
  pdf_document* doc = pdf_test::open_document(ctx, b.str());
  // Loading all six numbers first, among them the compressed object 4 and both streams, means that
  // the release has loaded objects to free and not just the tables.
  for (int n = 1; n <= 6; n++) object(doc, n);
  pdf_release_document(ctx, doc);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace

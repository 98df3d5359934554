#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/object_stream_record.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

PdfBuilder catalog_file() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  return b;
}

// A file whose objects 3 and 4 lie in object stream 5.
std::string three_and_four_in_stream(const std::string& dict, const std::string& data) {
  PdfBuilder b = catalog_file();
  b.stream(5, dict, data);
  b.entries()[3] = PdfBuilder::Entry{'o', 5, 0};
  b.entries()[4] = PdfBuilder::Entry{'o', 5, 1};
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  return b.str();
}

std::string mark(PdfReadTest& t, pdf_object obj) {
  return pdf_string_bytes(t.ctx, pdf_dict_get_by_string(t.ctx, obj, "Mark"));
}

TEST_F(PdfReadTest, BadNumbersThrowInTheCacheAndResolveToNullWithWarnings) {
  PdfBuilder b = catalog_file();
  b.entries()[3] = PdfBuilder::Entry{'f', 0, 1};
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, 0); }), "2 XRF2080:不正オブジェクト番号(0 0 R)");
  EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, 4); }), "2 XRF2080:不正オブジェクト番号(4 0 R)");

  EXPECT_EQ(object(doc, 0), PDF_NULL);
  EXPECT_EQ(warning(), "invalid indirect reference (0 0 R)");
  EXPECT_EQ(object(doc, 4), PDF_NULL);
  EXPECT_EQ(warning(), "cannot load object (4 0 R) into cache");
  clear_warning();
  EXPECT_EQ(object(doc, 3), PDF_NULL);  // free
  EXPECT_EQ(warning(), "-");
}

TEST_F(PdfReadTest, ParsedObjectsAreCachedAndKnowTheirNumber) {
  PdfBuilder b = catalog_file();
  b.object(3, "<< /Kids [<< /A 1 >>] >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  pdf_xref_entry* e = pdf_cache_object(ctx, doc, 3);
  EXPECT_EQ(pdf_cache_object(ctx, doc, 3), e);
  pdf_object inner = pdf_array_get(ctx, pdf_dict_get_by_string(ctx, e->obj, "Kids"), 0);
  EXPECT_EQ(reinterpret_cast<pdf_dict_record*>(inner)->parent_num, 3);
}

TEST_F(PdfReadTest, EntryPointingAtAnotherObjectRepairsTheFileOnce) {
  PdfBuilder b = catalog_file();
  b.object(3, "<< /Mark (three) >>");
  b.object(4, "<< /Mark (four) >>");
  b.entries()[4].field2 = b.offset(3);
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(doc->repair_attempted, 0);
  EXPECT_EQ(mark(*this, object(doc, 4)), "four");
  EXPECT_EQ(doc->repair_attempted, 1);
  EXPECT_EQ(mark(*this, object(doc, 3)), "three");
  EXPECT_TRUE(pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root))));
}

TEST_F(PdfReadTest, WrongObjectAfterARepairIsFree) {
  // The repair already ran and the entry still points at the wrong header.
  PdfBuilder b = catalog_file();
  b.object(3, "<< /Mark (three) >>");
  b.entries()[4] = PdfBuilder::Entry{'n', b.offset(3), 0};
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  doc->repair_attempted = 1;
  EXPECT_EQ(object(doc, 4), PDF_NULL);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 4)->type, 'f');
}

TEST_F(PdfReadTest, UnreadableObjectWhenRepairWasSpentThrows) {
  PdfBuilder b = catalog_file();
  b.entries()[3] = PdfBuilder::Entry{'n', 5, 0};  // inside the header comment
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  doc->repair_attempted = 1;
  EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, 3); }), "2 XRF2134:不正オブジェクト(3 0 R)");
}

TEST_F(PdfReadTest, ReferenceChainsStopAfterNineSteps) {
  // n holds a reference to n + 1; 12 is the end.
  PdfBuilder b = catalog_file();
  for (int n = 3; n < 12; n++) b.object(n, std::to_string(n + 1) + " 0 R");
  b.object(12, "<< /Mark (end) >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(mark(*this, object(doc, 4)), "end");  // 4 .. 12: nine references
  EXPECT_EQ(object(doc, 3), PDF_NULL);
  EXPECT_EQ(warning(), "too many indirections (possible indirection cycle involving 12 0 R)");

  PdfBuilder cycle = catalog_file();
  cycle.object(3, "4 0 R");
  cycle.object(4, "3 0 R");
  cycle.startxref(cycle.xref_table("/Root 1 0 R"));
  pdf_document* looped = open(cycle.str());
  EXPECT_EQ(object(looped, 3), PDF_NULL);
  EXPECT_EQ(warning(), "too many indirections (possible indirection cycle involving 4 0 R)");
}

TEST_F(PdfReadTest, ObjectStreamKeepsTheFirstOfTwoDefinitions) {
  PdfBuilder b = catalog_file();
  b.object_stream(5, {{3, "<< /Mark (first) >>"}, {4, "(four)"}, {3, "<< /Mark (second) >>"}});
  b.entries()[3] = PdfBuilder::Entry{'o', 5, 0};
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(mark(*this, object(doc, 3)), "first");
  EXPECT_EQ(warning(), "Encountered new definition for object 3 - keeping the original one");
  EXPECT_EQ(std::string(pdf_string_bytes(ctx, object(doc, 4))), "four");
}

TEST_F(PdfReadTest, ObjectStreamHeaderChecks) {
  struct Case {
    std::string dict;
    std::string data;
    std::string result;
  } cases[] = {
      {"/Type /ObjStm /N 5 /First 8388604", "", "2 XRF1752:object streamオブジェクト番号不正"},
      {"/Type /ObjStm /N 8388608 /First 0", "", "2 XRF1747:object streamオブジェクト数不正"},
      {"/Type /ObjStm /N 1 /First 4", "x 0 (a)", "2 XRF1767:不正object stream(5 0 R)"},
      {"/Type /ObjStm /N 1 /First 4", "3 y (a)", "2 XRF1773:不正object stream(5 0 R)"},
      // Out-of-range pairs are skipped; the pair after them still counts;
      // the objects may come in any order.
      {"/Type /ObjStm /N 3 /First 16", "99 0 4 8 3 0    (three) (four)", "three four"},
      // N claims millions of pairs over a few bytes: the table of pairs only
      // grows as far as the data goes.
      {"/Type /ObjStm /N 8000000 /First 8", "3 0 4 0 ", "2 XRF1767:不正object stream(5 0 R)"},
  };
  max_block = 1 << 20;
  for (const Case& c : cases) {
    pdf_document* doc = open(three_and_four_in_stream(c.dict, c.data));
    std::string got = error_of([&] {
      pdf_object three = pdf_cache_object(ctx, doc, 3)->obj;
      pdf_object four = pdf_cache_object(ctx, doc, 4)->obj;
      throw gf_error(0, (std::string(pdf_string_bytes(ctx, three)) + " " + pdf_string_bytes(ctx, four)).c_str());
    });
    EXPECT_EQ(got, c.result.find("XRF") == std::string::npos ? "0 " + c.result : c.result) << c.dict;
  }
}

// A stream's header is read once: an object it does not give is not looked
// for in it again (a damaged stream would otherwise be inflated once per
// missing object), until the cache lets go of one it gave.
TEST_F(PdfReadTest, ObjectStreamIsReadOnceForTheObjectsItLacks) {
  struct Case {
    const char* what;
    std::string dict;
    std::string data;
    std::string first, again;
  } cases[] = {
      {"4 listed nowhere", "/Type /ObjStm /N 2 /First 9", "99 0 3 0 (three)",
       "2 XRF2152:object streamロード不可", "2 XRF2152:object streamロード不可"},
      {"4 cut short", "/Type /ObjStm /N 2 /First 8", "3 0 4 8 (three) [1 2",
       "3 PARSE299:配列閉じていない", "2 XRF2152:object streamロード不可"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pdf_document* doc = open(three_and_four_in_stream(c.dict, c.data));
    EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, 4); }), c.first);
    // Asked again, it allocates nothing: the stream is not read again.
    fail_after(0);
    EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, 4); }), c.again);
    EXPECT_EQ(std::string(pdf_string_bytes(ctx, object(doc, 3))), "three");
    // Let go of by the cache, 3 is read again from its stream.
    pdf_clear_unmarked_cached_objects(ctx, doc);
    ASSERT_EQ(pdf_get_xref_entry(ctx, doc, 3)->obj, PDF_NULL);
    EXPECT_EQ(std::string(pdf_string_bytes(ctx, object(doc, 3))), "three");
  }
}

// Objects are parsed as they are asked for, the others left as text; once
// every number the stream has to give is given, its data goes.
TEST_F(PdfReadTest, ObjectStreamObjectsAreParsedWhenAskedFor) {
  PdfBuilder b = catalog_file();
  b.object_stream(5, {{3, "<< /Mark (three) >>"}, {4, "<< /Mark (four) >>"}, {7, "(old seven)"}});
  b.object(7, "(seven)");  // the tables place 7 in the file
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(mark(*this, object(doc, 4)), "four");
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 3)->obj, PDF_NULL);
  const pdf_object_stream* s = pdf_find_object_stream(doc, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->data, nullptr);
  EXPECT_EQ(mark(*this, object(doc, 3)), "three");
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(std::string(pdf_string_bytes(ctx, object(doc, 7))), "seven");
}

// Whatever order its objects are asked in, a broken stream gives what
// reading them in the header's order gives: the objects before the first
// that cannot be parsed. That one's error goes to the lookup that read the
// header, and every later lookup of it or of an object after it finds none.
TEST_F(PdfReadTest, BrokenObjectStreamGivesWhatReadingItInOrderGives) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> objects;
    std::vector<int> asked;
    std::vector<std::string> results;
  } cases[] = {
      {"cut inside 6, 8 past the end", {{3, "(three)"}, {4, "<< /Mark (four) >>"}, {6, "[1 2"}, {8, ""}},
       {8, 3, 6, 8},
       {"3 PARSE299:配列閉じていない", "three", "2 XRF2152:object streamロード不可", "2 XRF2152:object streamロード不可"}},
      {"the same asked from the front", {{3, "(three)"}, {4, "<< /Mark (four) >>"}, {6, "[1 2"}, {8, ""}},
       {3, 8, 4, 6}, {"three", "2 XRF2152:object streamロード不可", "four", "2 XRF2152:object streamロード不可"}},
      {"4 broken, 6 whole after it", {{3, "(three)"}, {4, "<< 1 2 >>"}, {6, "(six)"}},
       {4, 3, 6},
       {"3 PARSE395:辞書中に不正なキー", "three", "2 XRF2152:object streamロード不可"}},
      // Until the broken object is met, the objects after it are not known
      // to lie past a break: one asked for first is given.
      {"4 broken, 6 asked first", {{3, "(three)"}, {4, "<< 1 2 >>"}, {6, "(six)"}},
       {6, 4, 3, 6}, {"six", "2 XRF2152:object streamロード不可", "three", "six"}},
  };
  auto look = [&](pdf_document* doc, int num) {
    std::string got;
    std::string err = error_of([&] {
      pdf_object obj = pdf_cache_object(ctx, doc, num)->obj;
      got = pdf_is_dict(ctx, obj) ? mark(*this, obj) : std::string(pdf_string_bytes(ctx, obj));
    });
    return err == "(no error)" ? got : err;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfBuilder b = catalog_file();
    std::string header, bodies;
    for (const auto& [n, body] : c.objects) {
      header += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
      bodies += body + (body.empty() || body.back() == '2' ? "" : " ");
    }
    header += " ";
    b.stream(5,
             "/Type /ObjStm /N " + std::to_string(c.objects.size()) + " /First " + std::to_string(header.size()),
             header + bodies.substr(0, bodies.size()));
    for (size_t i = 0; i < c.objects.size(); i++)
      b.entries()[c.objects[i].first] = PdfBuilder::Entry{'o', 5, static_cast<int>(i)};
    b.startxref(b.xref_stream(9, "/Root 1 0 R"));
    pdf_document* doc = open(b.str());
    for (size_t i = 0; i < c.asked.size(); i++) EXPECT_EQ(look(doc, c.asked[i]), c.results[i]) << c.asked[i];
    // Told lacking exactly where a lookup now finds no object.
    for (const auto& [n, body] : c.objects) {
      const bool lacks = pdf_object_stream_lacks(ctx, doc, n);
      EXPECT_EQ(lacks, look(doc, n) == "2 XRF2152:object streamロード不可") << n;
    }
  }
}

// Every allocation of reading a stream's header and its objects may fail;
// nothing is left behind.
TEST_F(PdfReadTest, ObjectStreamReadingReleasesAllWhenMemoryRunsOut) {
  PdfBuilder b = catalog_file();
  b.object_stream(5, {{3, "<< /Mark (three) >>"}, {4, "[(four) << /A 1 >>]"}, {3, "<< /Mark (again) >>"}}, true);
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  const std::string file = b.str();
  auto read = [&] {
    gf_holder<gf_buffer, gf_drop_buffer> data(
        ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    gf_stream_holder stm(ctx, gf_open_buffer(ctx, data.get()));
    pdf_document_holder doc(ctx, pdf_open_document_with_stream(ctx, stm.get()));
    pdf_cache_object(ctx, doc.get(), 4);
    pdf_cache_object(ctx, doc.get(), 3);
  };
  read();  // what the context keeps from a first opening stays
  EXPECT_GT(expect_each_failure_releases_all(read), 20);

  // Memory that ran out is no damage: the object is given when asked again.
  for (int n = 0;; n++) {
    pdf_document* doc = open(file);
    fail_after(n);
    const bool failed = error_of([&] { pdf_cache_object(ctx, doc, 4); }) != "(no error)";
    pdf_object four = pdf_cache_object(ctx, doc, 4)->obj;
    ASSERT_EQ(pdf_string_bytes(ctx, pdf_array_get(ctx, four, 0)), std::string("four")) << n;
    if (!failed) break;
  }
}

// A stream that lists, after the wanted object, one that the tables' runs
// leave out: looking that one up makes the runs one and moves the entries,
// the wanted one's among them, while the stream is read.
TEST_F(PdfReadTest, ObjectStreamListingANumberTheTablesLeaveOutGivesTheWantedObject) {
  PdfBuilder b = catalog_file();
  b.stream(5, "/Type /ObjStm /N 2 /First 8", "3 0 4 8 (three) (four)");
  b.entries()[3] = PdfBuilder::Entry{'o', 5, 0};
  PdfBuilder::StreamOptions listed;
  listed.only = {0, 1, 2, 3, 5};
  b.startxref(b.xref_stream(6, "/Root 1 0 R /Size 7", listed));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(std::string(pdf_string_bytes(ctx, pdf_cache_object(ctx, doc, 3)->obj)), "three");
}

TEST_F(PdfReadTest, ObjectStreamNeededWhileItLoadsIsRefused) {
  // The stream's Length is an object inside the stream itself: that load
  // is refused, and the stream, whose Length then gives no number, is read
  // up to its endstream keyword.
  PdfBuilder b = catalog_file();
  b.stream(5, "/Type /ObjStm /N 1 /First 4 /Length 3 0 R", "3 0 12");
  b.entries()[3] = PdfBuilder::Entry{'o', 5, 0};
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(pdf_to_int(ctx, object(doc, 3)), 12);
  EXPECT_EQ(warning(), "cannot load object (3 0 R) into cache");

  // The guard itself: a stream already being loaded.
  pdf_object objstm = object(doc, 5);
  pdf_mark_object(ctx, objstm);
  EXPECT_EQ(error_of([&] { pdf_load_object_stream(ctx, doc, 5, &doc->lexbuf.base, 3); }),
            "2 XRF1730:object stream再帰定義");
  EXPECT_EQ(pdf_mark_object(ctx, objstm), 1);  // the outer load still owns the mark
  pdf_unmark_object(ctx, objstm);
}

TEST_F(PdfReadTest, ObjectStreamARepairPlacesInAnObjectStreamIsRefused) {
  // Object 3 points at object 1's header, so its lookup repairs the file.
  // The repair, which fails on stream 5 listing itself, leaves 5 in 5,
  // 4 in 6 and 6 in 7: each lookup through a stream so placed is refused.
  PdfBuilder b = catalog_file();
  b.object(3, "<< /Mark (three) >>");
  b.stream(5, "/Type /ObjStm /N 1 /First 4", "5 0 12");
  b.stream(6, "/Type /ObjStm /N 1 /First 4", "4 0 14");
  b.stream(7, "/Type /ObjStm /N 1 /First 4", "6 0 15");
  b.entries()[3].field2 = b.offset(1);
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, 3); }), "2 XRF2137:検索したオブジェクト(1 0 R)は(3 0 R)でない");
  ASSERT_EQ(doc->repair_attempted, 1);
  for (int num : {5, 4}) {
    SCOPED_TRACE(num);
    EXPECT_EQ(error_of([&] { pdf_cache_object(ctx, doc, num); }), "2 XRF1730:object stream再帰定義");
  }
}

TEST_F(PdfReadTest, TrimmingReleasesOnlyUnmarkedObjectsHeldByTheCacheAlone) {
  PdfBuilder b = catalog_file();
  b.object(3, "<< /Mark (three) >>");
  b.object(4, "<< /Mark (four) >>");
  b.object(5, "<< /Mark (five) >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* doc = open(b.str());
  object(doc, 3);
  pdf_mark_cached_objects(ctx, doc);
  object(doc, 4);
  pdf_holder held(ctx, pdf_keep_object(ctx, object(doc, 5)));
  pdf_clear_unmarked_cached_objects(ctx, doc);
  EXPECT_NE(pdf_get_xref_entry(ctx, doc, 3)->obj, PDF_NULL);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 4)->obj, PDF_NULL);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 5)->obj, held.get());
  EXPECT_EQ(mark(*this, object(doc, 4)), "four");  // parsed again on demand

  pdf_drop_xref_only_objects(ctx, doc);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 3)->obj, PDF_NULL);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 5)->obj, held.get());
}

TEST_F(PdfReadTest, MetadataLookups) {
  PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Title <FEFF00480069> /Author (Ann) >>");
  b.startxref(b.xref_table("/Root 1 0 R /Info 3 0 R"));
  pdf_document* doc = open(b.str());
  char buf[8];
  EXPECT_EQ(pdf_lookup_metadata(ctx, doc, "format", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "PDF 1.7");
  EXPECT_EQ(pdf_lookup_metadata(ctx, doc, "encryption", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "None");
  EXPECT_EQ(pdf_lookup_metadata(ctx, doc, "info:Title", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "Hi");
  EXPECT_EQ(pdf_lookup_metadata(ctx, doc, "info:Subject", buf, sizeof buf), -1);
  EXPECT_EQ(pdf_lookup_metadata(ctx, doc, "other", buf, sizeof buf), -1);
  char tiny[2];
  EXPECT_EQ(pdf_lookup_metadata(ctx, doc, "info:Author", tiny, sizeof tiny), 3);
  EXPECT_STREQ(tiny, "A");
}

}  // namespace

// Opening PDF documents: repair of a broken cross-reference, the Encrypt
// dictionary and the passwords with the access flags they write (the
// corpus's encrypted files in document_corpus_test.cpp), the
// recovery of Root and Info after a repair, the catalog's Version, and the
// release of everything, also when the opening fails.
#include "engine/pdf/document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/foundation/document.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/optional_content.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/xref.h"
#include "tests/engine/pdf/document_fixture.h"
#include "tests/support/pdf_read_support.h"

namespace {

using document_test::DocumentTest;
using pdf_test::PdfBuilder;

// Objects 1 to 3 are the catalog, the page tree and one page of 10 by 10. The caller adds further
// objects from 4 on and then the cross-reference, so each test decides whether the table is
// intact.
PdfBuilder one_page(const std::string& header = "%PDF-1.7\n") {
  PdfBuilder b(header);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  return b;
}

TEST_F(DocumentTest, AnUnencryptedFileOpensWithEveryAccessBit) {
  PdfBuilder b = one_page();
  b.startxref(b.xref_table("/Root 1 0 R"));
  // A password for a file without an Encrypt entry neither fails the open nor narrows the access.
  EXPECT_EQ(open_with(b.str(), "anything"), "(no error)");
  EXPECT_EQ(settings()->access, QM_ACCESS_OPEN | QM_ACCESS_OWNER | QM_ACCESS_USER);
  EXPECT_EQ(last->crypt, nullptr);
  EXPECT_EQ(last->super.kind, GF_DOCUMENT_PDF);
  EXPECT_EQ(gf_count_pages(ctx, &last->super), 1);
  gf_page* page = gf_load_page(ctx, &last->super, 0);
  ASSERT_NE(page, nullptr);
  gf_rect r = gf_bound_page(ctx, page);
  EXPECT_EQ(r.x1 - r.x0, 10);
  EXPECT_EQ(r.y1 - r.y0, 10);
  gf_drop_page(ctx, page);
  EXPECT_EQ(last->super.needs_password(ctx, &last->super), 0);
  EXPECT_EQ(last->repair_attempted, 0);
}

TEST_F(DocumentTest, BrokenCrossReferencesAreRepaired) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage before the header",
       [] {
         PdfBuilder b = one_page("garbage line\n%PDF-1.7\n");
         b.startxref(b.xref_table("/Root 1 0 R"));
         return b.str();
       }()},
      {"startxref into the middle of nowhere",
       [] {
         PdfBuilder b = one_page();
         b.xref_table("/Root 1 0 R");
         // Byte 7 is the last digit of %PDF-1.7 in the header, so no table is found there although
         // a good one was written.
         b.startxref(7);
         return b.str();
       }()},
  };
  for (const Case& c : cases) {
    clear_warning();
    EXPECT_EQ(open_with(c.bytes), "(no error)") << c.what;
    EXPECT_EQ(last->repair_attempted, 1) << c.what;
    EXPECT_EQ(pdf_count_pages(ctx, last), 1) << c.what;
    EXPECT_EQ(pdf_to_num(ctx, pdf_lookup_page_object(ctx, last, 0)), 3) << c.what;
  }
}

// The file has neither a table nor a trailer, so repair must supply both keys. Of the catalogs 1
// and 4 the later wins, and so does 5 over 2: a Creator alone is enough to mark an information
// dictionary.
TEST_F(DocumentTest, RepairFindsTheLastCatalogAndTheLastProducerWhenTheTrailerLacksThem) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 3 0 R /Which (first) >>");
  b.object(2, "<< /Producer (early) >>");
  b.object(3, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(4, "<< /Type /Catalog /Pages 3 0 R /Which (last) >>");
  b.object(5, "<< /Creator (late) >>");
  EXPECT_EQ(open_with(b.str()), "(no error)");
  pdf_object trailer = pdf_document_trailer(ctx, last);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Root))), 4);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Info))), 5);
}

// Versions are stored as ten times the major number plus the minor. The larger of header and
// catalog wins: 1.7 with /1.4 stays 17, while 1.3 with /2.0 becomes 20. The unknown 1.9 is kept as
// 19 and only warned about.
TEST_F(DocumentTest, TheCatalogVersionRaisesTheHeaderVersionOnly) {
  struct Case {
    const char* header;
    const char* catalog_version;
    int version;
    const char* warning;
  } cases[] = {
      {"%PDF-1.4\n", "/1.7", 17, "-"},
      {"%PDF-1.7\n", "/1.4", 17, "-"},
      {"%PDF-1.7\n", "()", 17, "-"},  // not a name: ignored
      {"%PDF-2.0\n", nullptr, 20, "-"},
      {"%PDF-1.9\n", nullptr, 19, "unknown PDF version: 1.9"},
      {"%PDF-1.3\n", "/2.0", 20, "-"},
  };
  for (const Case& c : cases) {
    PdfBuilder b(c.header);
    std::string version = c.catalog_version ? std::string(" /Version ") + c.catalog_version : "";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R" + version + " >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.startxref(b.xref_table("/Root 1 0 R"));
    clear_warning();
    EXPECT_EQ(open_with(b.str()), "(no error)") << c.header;
    EXPECT_EQ(last->version, c.version) << c.header;
    EXPECT_EQ(warning(), c.warning) << c.header;
  }
}

// Without /D the configuration is broken, yet the open succeeds and both groups are there, the
// second in state 1. When /OFF lists object 5, the second entry of OCGs and so groups[1], its
// state is 0.
TEST_F(DocumentTest, OptionalContentIsReadAndABrokenConfigurationOnlyWarns) {
  struct Case {
    const char* properties;
    const char* warning;
    int second_group_state;
  } cases[] = {
      {"<< /OCGs [4 0 R 5 0 R] /D << /OFF [5 0 R] >> >>", "-", 0},
      {"<< /OCGs [4 0 R 5 0 R] >>", "Ignoring Broken Optional Content", 1},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.object(1, std::string("<< /Type /Catalog /Pages 2 0 R /OCProperties ") + c.properties + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /OCG /Name (one) >>");
    b.object(5, "<< /Type /OCG /Name (two) >>");
    b.startxref(b.xref_table("/Root 1 0 R"));
    clear_warning();
    EXPECT_EQ(open_with(b.str()), "(no error)") << c.properties;
    EXPECT_EQ(warning(), c.warning) << c.properties;
    ASSERT_NE(last->ocg, nullptr) << c.properties;
    ASSERT_EQ(last->ocg->count, 2) << c.properties;
    EXPECT_EQ(last->ocg->groups[1].state, c.second_group_state) << c.properties;
  }
}

std::string with_encrypt(const std::string& encrypt) {
  PdfBuilder b = one_page();
  b.object(4, encrypt);
  b.startxref(b.xref_table("/Root 1 0 R /Encrypt 4 0 R /ID [<01020304> <01020304>]"));
  return b.str();
}

// Both crypt filters are Identity, so there is nothing to decrypt and crypt stays null. The access
// differs from that of an unencrypted file, which has the user bit as well.
TEST_F(DocumentTest, IdentityCryptFiltersOpenWithoutAHandlerOrPassword) {
  EXPECT_EQ(open_with(with_encrypt("<< /Filter /Standard /V 4 /R 4 /StmF /Identity /StrF /Identity >>")),
            "(no error)");
  EXPECT_EQ(settings()->access, QM_ACCESS_OPEN | QM_ACCESS_OWNER);
  EXPECT_EQ(last->crypt, nullptr);
  EXPECT_EQ(pdf_count_pages(ctx, last), 1);
}

TEST_F(DocumentTest, AnotherSecurityHandlerFailsTheOpenAndLeavesNothing) {
  // Counted before the stream exists, so the stream must be released before the counts are
  // compared. A difference would then come from the document whose opening failed.
  long before = live_blocks();
  std::string bytes = with_encrypt("<< /Filter /Adobe.PubSec /V 4 /StmF /Identity /StrF /Identity >>");
  gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, bytes, false));
  EXPECT_EQ(error_of([&] { pdf_open_document_with_stream(ctx, stm.get()); }),
            "2 XRF1479:暗号化フィルターが\"Standard\"でない");
  stm.reset();
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(DocumentTest, TheLastReleaseFreesEverythingTheDocumentGathered) {
  long before = live_blocks();
  PdfBuilder b;  // no cross-reference: repaired, then a page map
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Page 3 is listed twice, and the page map counts places in the tree, not distinct objects,
  // which gives 2.
  b.object(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R >>");
  gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, b.str(), false));
  pdf_document* doc = pdf_open_document_with_stream(ctx, stm.get());
  // The document holds its own reference to the stream, so the page map can still be loaded after
  // this one is gone.
  stm.reset();
  pdf_load_page_map(ctx, doc);
  EXPECT_EQ(doc->page_map_count, 2);
  // super is part of the document, so this keeps the whole of it. There are now two references,
  // one for each of the two releases below.
  gf_document* generic = gf_keep_document(ctx, &doc->super);
  pdf_release_document(ctx, doc);
  EXPECT_EQ(gf_count_pages(ctx, generic), 2);  // still held
  gf_drop_document(ctx, generic);
  EXPECT_EQ(live_blocks(), before);
}

// The document's large lexer buffer comes unzeroed: what it held before
// must never show. Every prefix of a file whose cross-reference is broken
// (so that repair lexes it all: names, strings, numbers, keywords) opens the
// same over a buffer of zeros and over one of other bytes.
TEST_F(DocumentTest, WhatTheLexerBufferHeldBeforeNeverShows) {
  PdfBuilder b = one_page();
  // Name#20x decodes to a name with a space, and the odd last digit of <41 4> is padded with a
  // zero, giving the bytes 41 40.
  b.object(4, "<< /K1 /Name#20x /S (a\\(b\\)\\n) /H <41 4> /R -1.5 /I 17 /B true /N null /A [1 0 R /K] >>");
  b.object(5, "<< /Length 4 >>\nstream\nq Q\nendstream");
  b.startxref(9999);
  const std::string file = b.str();
  // References are written as their number and not followed, so the 1 0 R in /A does not pull in
  // the catalog and a cycle cannot recurse without end. Both loops run for every kind and depend
  // on a length of 0 for objects that are no array or dictionary.
  std::function<std::string(pdf_object)> describe = [&](pdf_object obj) {
    if (pdf_is_indirect(ctx, obj)) return "ref " + std::to_string(pdf_to_num(ctx, obj));
    std::string d = pdf_kind_name(ctx, obj);
    if (pdf_is_name(ctx, obj)) d += " " + std::string(pdf_to_name(ctx, obj));
    if (pdf_is_string(ctx, obj)) d += " " + std::string(pdf_string_bytes(ctx, obj), pdf_string_length(ctx, obj));
    if (pdf_is_int(ctx, obj) || pdf_is_real(ctx, obj)) d += " " + std::to_string(pdf_to_real(ctx, obj));
    for (int i = 0; i < pdf_array_length(ctx, obj); i++) d += " [" + describe(pdf_array_get(ctx, obj, i)) + "]";
    for (int i = 0; i < pdf_dict_length(ctx, obj); i++)
      d += " {" + describe(pdf_dict_key_at(ctx, obj, i)) + " " + describe(pdf_dict_value_at(ctx, obj, i)) + "}";
    return d;
  };
  // Creating and initialising the document are separate steps here, so that the buffer can be
  // filled between them.
  auto outcome = [&](const std::string& bytes, unsigned char fill) {
    pdf_document* doc = create(bytes);
    std::memset(doc->lexbuf.large, fill, sizeof doc->lexbuf.large);
    clear_warning();
    std::string result = error_of([&] { pdf_init_document(ctx, doc); });
    result += " | " + warning();
    // The parts are appended as they are produced. When counting the pages or loading object 4
    // fails, what came before stays in the result and the error text follows it.
    result += error_of([&] {
      result += " | " + std::to_string(pdf_count_pages(ctx, doc));
      result += " | " + describe(object(doc, 4));
    });
    return result;
  };
  // Runs from the empty file to the whole one, so that tokens are cut at every possible byte.
  for (size_t n = 0; n <= file.size(); n++) {
    const std::string prefix = file.substr(0, n);
    ASSERT_EQ(outcome(prefix, 0xA5), outcome(prefix, 0)) << n << " bytes";
  }
  // Two equal failures would also pass the loop, so this makes sure that the whole file really
  // yields object 4.
  EXPECT_NE(outcome(file, 0).find("name Name x"), std::string::npos) << outcome(file, 0);
}

}  // namespace

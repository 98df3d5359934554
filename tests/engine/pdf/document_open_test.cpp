/*
 * Builds small PDF files in memory and checks how the Encrypt entry and the catalog's Version
 * affect opening. Files with an Encrypt dictionary come from one helper, which can leave out the
 * cross-reference so that the same dictionary is also met after a repair. The access flags live in
 * the context's settings and not in the document, so tests that check them clear them before
 * opening.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/buffer.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "sdk/core/context_tree.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

// Object 4 has a Producer, but no trailer names it as Info. With repaired set there is neither a
// table nor a Root entry, so both dictionaries must be found by repair.
std::string with_encrypt(const std::string& encrypt, bool repaired = false) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, encrypt);
  b.object(4, "<< /Producer (maker) >>");
  if (repaired) {
    b.raw("trailer\n<< /Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>] >>\n");
    return b.str();
  }
  b.startxref(b.xref_table("/Root 1 0 R /Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]"));
  return b.str();
}

TEST_F(PdfReadTest, EncryptDictionaryOfAnotherHandlerFailsTheOpen) {
  EXPECT_EQ(error_of([&] { open(with_encrypt("<< /Filter /FooSecurity /V 2 >>")); }),
            "2 XRF1479:暗号化フィルターが\"Standard\"でない");
}

TEST_F(PdfReadTest, IdentityCryptFiltersNeedNoHandler) {
  const char* identity = "<< /Filter /Standard /V 4 /R 4 /StmF /Identity /StrF /Identity /O <00> /U <00> /P -4 >>";
  for (bool repaired : {false, true}) {
    // Cleared in each pass, so that bits left by the previous open cannot satisfy the check below.
    qm_settings(ctx)->access = 0;
    pdf_document* doc = open(with_encrypt(identity, repaired));
    EXPECT_EQ(doc->crypt, nullptr);
    EXPECT_EQ(qm_settings(ctx)->access & 3, 3);
    EXPECT_EQ(doc->repair_attempted, repaired ? 1 : 0);
    // After a repair the catalog and the information dictionary are found.
    EXPECT_TRUE(pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root))));
    if (repaired) {
      EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Info))), 4);
    }
  }
}

// Encrypt is a string here, which counts as no encryption.
TEST_F(PdfReadTest, UnencryptedFilesAreOpenedWithFullAccess) {
  qm_settings(ctx)->access = 0;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.startxref(b.xref_table("/Root 1 0 R /Encrypt (not a dictionary)"));
  open(b.str());
  EXPECT_EQ(qm_settings(ctx)->access, QM_ACCESS_OPEN | QM_ACCESS_OWNER | QM_ACCESS_USER);
}

// Version counts only as a name and only when it is higher: the string (2.0) leaves 15. A number
// too large for an int saturates, so /99999999999 gives INT32_MAX.
TEST_F(PdfReadTest, CatalogVersionRaisesTheHeaderVersion) {
  struct Case {
    const char* header;
    const char* version;
    int result;
  } cases[] = {{"%PDF-1.4\n", "/1.7", 17},
               {"%PDF-1.7\n", "/1.4", 17},
               {"%PDF-1.5\n", "(2.0)", 15},
               {"%PDF-1.4\n", "/99999999999", INT32_MAX}};
  for (const Case& c : cases) {
    PdfBuilder b(c.header);
    b.object(1, std::string("<< /Type /Catalog /Version ") + c.version + " >>");
    b.startxref(b.xref_table("/Root 1 0 R"));
    EXPECT_EQ(open(b.str())->version, c.result) << c.version;
  }
}

}  // namespace

/*
 * Opens encrypted files of the generated corpus with a password in either SDK slot and checks the
 * error, the access flags and what the opened document reports. Each table row goes through
 * open_file_with, which sets both slots before opening, and is then judged by whether a document
 * came back. A second test opens by path name, with a missing and an existing file.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/document.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page_tree.h"
#include "tests/engine/pdf/document_fixture.h"
#include "tests/support/test_support.h"

namespace {

using document_test::DocumentTest;

TEST_F(DocumentTest, EncryptedCorpusFilesAndTheirPasswords) {
  CORPUS_FILE_OR_SKIP(aes, "generated/latin-enc-r4-aes128.pdf");
  CORPUS_FILE_OR_SKIP(empty_user, "generated/latin-enc-r6-aes256-empty-user.pdf");
  struct Case {
    std::string path;
    const char* password1;
    const char* password3;
    const char* error;
    int access;
  } cases[] = {
      {aes, "user123", "", "(no error)", QM_ACCESS_OPEN | QM_ACCESS_USER},
      {aes, "owner456", "", "(no error)", QM_ACCESS_OPEN | QM_ACCESS_OWNER},
      // A wrong password opens the file with nothing granted; the SDK then
      // refuses it.
      {aes, "wrong", "", "(no error)", 0},
      {aes, "", "owner456", "(no error)", QM_ACCESS_OPEN | QM_ACCESS_OWNER},
      {aes, "", "wrong", "2 CRYPT971:認証失敗", 0},
      {empty_user, "", "", "(no error)", QM_ACCESS_OPEN | QM_ACCESS_USER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.password1 + " / " + c.password3);
    long before = live_blocks();
    // A failing open never reaches the assignment, so without this the previous row's document
    // would be checked again.
    last = nullptr;
    EXPECT_EQ(open_file_with(c.path, c.password1, c.password3), c.error);
    EXPECT_EQ(settings()->access, c.access);
    if (!last) {
      EXPECT_EQ(live_blocks(), before);
      continue;
    }
    EXPECT_NE(last->crypt, nullptr);
    // Tells whether the file asks for a password, not whether one matched: it is 1 for the wrong
    // password too.
    EXPECT_EQ(last->super.needs_password(ctx, &last->super), c.path == aes ? 1 : 0);
    EXPECT_EQ(pdf_count_pages(ctx, last), 6);
  }
}

TEST_F(DocumentTest, OpeningByPath) {
  EXPECT_EQ(error_of([&] { pdf_open_document(ctx, "/nonexistent/file.pdf"); }),
            "2 SO178:couldn't open file /nonexistent/file.pdf: No such file or directory");
  CORPUS_FILE_OR_SKIP(path, "generated/latin-base14.pdf");
  pdf_document_holder doc(ctx, pdf_open_document(ctx, path.c_str()));
  EXPECT_EQ(pdf_count_pages(ctx, doc.get()), 6);
}

}  // namespace

/*
 * Opens corpus PDFs through the public calls and checks the returned status against the page
 * count, access and document kept in the global state. Each test starts the SDK itself, and the
 * fixture's destructor ends it, even after a failed assertion or a skip, because a start left
 * standing would make the next one fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/sdk_context.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/test_support.h"

namespace {

struct SdkTest : ::testing::Test {
  ~SdkTest() override { qm_api_terminate(); }
  qm_settinga* settings() { return qm_settings(qm_state.context); }
};

TEST_F(SdkTest, OpensOneDocumentAtATimeAndCountsItsPages) {
  CORPUS_FILE_OR_SKIP(path, "generated/latin-base14.pdf");
  ASSERT_EQ(qm_api_init(), QM_OK);
  EXPECT_EQ(qm_api_open_document(path.c_str(), "any", "thing"), QM_OK) << "passwords do not matter";
  gf_document* doc = qm_state.document;
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(settings()->page_count, 6);
  EXPECT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_DOCUMENT_OPEN);
  EXPECT_EQ(qm_state.document, doc);
  // An open document is reported before the empty path is, which would otherwise be a bad
  // argument.
  EXPECT_EQ(qm_api_open_document("", "", ""), QM_DOCUMENT_OPEN);
  EXPECT_EQ(qm_api_count_pages(), 6);
  qm_api_close_document();
  EXPECT_EQ(qm_state.document, nullptr);
  EXPECT_EQ(settings()->page_count, -1);
  EXPECT_EQ(qm_api_count_pages(), 0);
  // Terminating with a document open releases it too.
  ASSERT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_OK);
}

TEST_F(SdkTest, EncryptedDocumentNeedsOneOfItsPasswords) {
  CORPUS_FILE_OR_SKIP(path, "generated/latin-enc-r4-aes128.pdf");
  ASSERT_EQ(qm_api_init(), QM_OK);
  const std::string too_long(2047, 'u');
  const struct {
    const char* password1;
    const char* password2;
    int status;
  } cases[] = {
      {"", "", QM_PASSWORD},
      {"wrong", "wrong", QM_PASSWORD},
      {"user123", "user123", QM_OK},
      {"owner456", "owner456", QM_OK},
      {"wrong", "user123", QM_OK},
      {too_long.c_str(), too_long.c_str(), QM_PASSWORD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm_api_open_document(path.c_str(), c.password1, c.password2), c.status) << c.password1;
    if (c.status == QM_OK) {
      EXPECT_EQ(settings()->page_count, 6);
      EXPECT_TRUE(settings()->access & QM_ACCESS_OPEN);
    } else {
      EXPECT_EQ(qm_state.document, nullptr);
      EXPECT_EQ(settings()->page_count, -1);
    }
    // Needed after a successful open, or the next case would get QM_DOCUMENT_OPEN; after a refused
    // one there is no document left to close.
    qm_api_close_document();
  }
}

}  // namespace

/*
 * Appends an update to an encrypted corpus file and checks which streams are decrypted on load.
 * The update repeats the file's Encrypt reference and ID, so that the key derived from the
 * password fits the new objects as well. The same document then reports its encryption as
 * metadata.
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
#include "tests/support/test_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

// An update appended to an encrypted corpus file: a stream that names the
// Identity crypt filter and one that does not, with the same stored bytes.
TEST_F(PdfReadTest, StreamsOfAnEncryptedFileAreDecryptedUnlessTheyNameACryptFilter) {
  CORPUS_FILE_OR_SKIP(path, "generated/latin-enc-r2-rc4-40.pdf");
  std::string file = test_support::read_file(path);
  size_t id_at = file.rfind("/ID [");
  std::string id = file.substr(id_at, file.find(']', id_at) - id_at + 1);
  // The offset 10 skips the nine letters of startxref and the line end. The number becomes Prev,
  // which chains the update to the file's own table.
  int64_t prev = std::stoll(file.substr(file.rfind("startxref") + 10));

  PdfBuilder b("");
  b.raw(file);
  b.stream(31, "/Filter /Crypt /DecodeParms << /Name /Identity >>", "clear");
  b.stream(32, "", "clear");
  PdfBuilder::TableOptions update;
  update.only = {31, 32};
  b.startxref(b.xref_table("/Root 1 0 R /Encrypt 30 0 R " + id + " /Prev " + std::to_string(prev), update));

  qm_settinga_set_password1(ctx, "user123");
  pdf_document* doc = open(b.str());
  qm_settinga_clear_passwords(ctx);
  ASSERT_NE(doc->crypt, nullptr);
  auto load = [&](int num) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
    gf_holder<gf_buffer, gf_drop_buffer> buf(ctx, pdf_load_stream(ctx, ref.get()));
    return std::string(reinterpret_cast<char*>(buf->data), buf->len);
  };
  EXPECT_EQ(load(31), "clear");
  EXPECT_NE(load(32), "clear");
  // RC4 is a stream cipher, so decrypting bytes that were never encrypted spoils the text but
  // keeps its length of five.
  EXPECT_EQ(load(32).size(), 5u);

  char buf[64];
  pdf_lookup_metadata(ctx, doc, "encryption", buf, sizeof buf);
  EXPECT_STREQ(buf, "Standard V1 R2 40-bit RC4");
}

}  // namespace

// The fixture of the security handler's tests: a context with the SDK's
// tree (whose settings hold the password slots), objects parsed from text or
// from a file's bytes, and crypt records made from Encrypt dictionaries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/stream.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/parser.h"
#include "sdk/core/context_tree.h"
#include "tests/support/pdf_object_support.h"

namespace crypt_test {

struct CryptTest : pdf_test::ObjectTest {
  CryptTest() { qm_new_context(ctx); }
  ~CryptTest() override { qm_drop_context(ctx); }

  qm_settinga* settings() { return qm_settings(ctx); }

  // Parses one object from text, or from data at an offset ("N G obj" there).
  pdf_object parse_at(const std::string& data, size_t offset, int64_t* stream_offset = nullptr) {
    gf_stream* stm = pdf_test::open_bytes(ctx, data, false);
    pdf_lexbuf_scope lb(ctx);
    int num, gen, repair = 0;
    int64_t ofs = 0;
    pdf_object obj = nullptr;
    try {
      gf_try_scope guard(ctx);
      gf_seek(ctx, stm, static_cast<int64_t>(offset), 0);
      obj = pdf_parse_indirect_object(ctx, nullptr, stm, &lb.lb, &num, &gen, &ofs, &repair);
    } catch (const gf_error& e) {
      ADD_FAILURE() << "parse failed: " << e.what();
    }
    gf_drop_stream(ctx, stm);
    if (stream_offset) *stream_offset = ofs;
    return obj;
  }
  pdf_object parse(const std::string& text) { return parse_at("1 0 obj " + text + " endobj", 0); }

  // Runs f inside a try and gives the message of its error, or "".
  template <class F>
  std::string message_of(F f) {
    std::string text = error_of(f);
    return text == "(no error)" ? "" : text.substr(text.find(' ') + 1);
  }

  std::string last_warning() {
    int count;
    return gf_last_warning(ctx, &count);
  }

  pdf_crypt* new_crypt(const std::string& encrypt, const std::string& id = "[<0102030405060708> <00>]") {
    pdf_holder dict(ctx, parse(encrypt));
    pdf_holder ids(ctx, parse(id));
    pdf_crypt* crypt = nullptr;
    std::string error = message_of([&] { crypt = pdf_new_crypt(ctx, dict.get(), ids.get()); });
    EXPECT_EQ(error, "");
    return crypt;
  }

  // Decrypts a string the way the object loader does for object num.
  std::string decrypt(pdf_crypt* crypt, const std::string& bytes, int num, int gen = 0) {
    pdf_holder s(ctx, pdf_new_string(ctx, bytes.data(), bytes.size()));
    unsigned char key[32];
    const int len = pdf_compute_object_key(crypt, &crypt->strf, num, gen, key);
    pdf_decrypt_object_strings(ctx, crypt, s.get(), key, len);
    return std::string(pdf_string_bytes(ctx, s.get()), pdf_string_length(ctx, s.get()));
  }
};

}  // namespace crypt_test

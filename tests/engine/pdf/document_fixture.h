// The fixture of the document opener's tests: documents opened with the
// SDK's password slots as given.
#pragma once

#include <string>

#include "engine/foundation/sdk_context.h"
#include "tests/support/pdf_read_support.h"
#include "tests/support/test_support.h"

namespace document_test {

struct DocumentTest : pdf_test::PdfReadTest {
  qm_settinga* settings() { return qm_settings(ctx); }
  // Opens the bytes with the SDK's password slots as given; the access flags
  // start cleared, as the SDK clears them before each open.
  std::string open_with(const std::string& bytes, const char* password1 = "", const char* password3 = "") {
    settings()->clear_passwords(ctx);
    settings()->set_password1(ctx, password1);
    settings()->set_password3(ctx, password3);
    return error_of([&] { last = open(bytes); });
  }
  std::string open_file_with(const std::string& path, const char* password1, const char* password3 = "") {
    return open_with(test_support::read_file(path), password1, password3);
  }
  pdf_document* last = nullptr;
};

}  // namespace document_test

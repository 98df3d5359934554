// The security handler's document operations: they reach the handler the
// document keeps and run the password logic over it.
#include "engine/pdf/crypt.h"

// The document record is being built beside this module; until it lands,
// every document reads as not encrypted.
#if __has_include("engine/pdf/document.h")
#include "engine/pdf/document.h"
#define PDF_CRYPT_HAVE_DOCUMENT 1
#endif

namespace {

pdf_crypt* document_crypt([[maybe_unused]] pdf_document* doc) {
#ifdef PDF_CRYPT_HAVE_DOCUMENT
  return doc ? doc->crypt : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace

int pdf_try_password(gf_context* ctx, pdf_document* doc, const char* password) {
  return pdf_crypt_try_password(ctx, document_crypt(doc), password);
}

int pdf_password_required(gf_context* ctx, pdf_document* doc) {
  pdf_crypt* crypt = document_crypt(doc);
  return crypt && pdf_crypt_try_password(ctx, crypt, "") == 0;
}

int pdf_permission_allowed(gf_context*, pdf_document* doc, int permission) {
  return pdf_crypt_permission_allowed(document_crypt(doc), permission);
}

int pdf_authenticate_two_passwords(gf_context* ctx, pdf_document* doc) {
  return pdf_crypt_authenticate_two_passwords(ctx, document_crypt(doc));
}

int pdf_authenticate_from_settings(gf_context* ctx, pdf_document* doc) {
  return pdf_crypt_authenticate_from_settings(ctx, document_crypt(doc));
}

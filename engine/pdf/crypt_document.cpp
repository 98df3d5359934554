// The security handler's document operations: they reach the handler the
// document keeps and run the password logic over it.
#include "engine/pdf/crypt.h"

#include "engine/pdf/document.h"

namespace {

pdf_crypt* document_crypt(pdf_document* doc) { return doc ? doc->crypt : nullptr; }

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

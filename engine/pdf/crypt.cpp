// Provisional: the handler's entry points, replaced as the handler is built.
#include "engine/pdf/crypt.h"

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/stream.h"

pdf_crypt* pdf_new_crypt(gf_context* ctx, pdf_object, pdf_object) {
  gf_throw(ctx, GF_ERROR_GENERIC, "encrypted documents are not supported yet");
}
void pdf_drop_crypt(gf_context* ctx, pdf_crypt* crypt) {
  if (!crypt) return;
  pdf_drop_object(ctx, crypt->id);
  pdf_drop_object(ctx, crypt->cf);
  gf_free(ctx, crypt);
}
void pdf_parse_crypt_filter(gf_context*, pdf_crypt_filter* cf, pdf_crypt* crypt, pdf_object) {
  cf->method = PDF_CRYPT_NONE;
  cf->length = crypt->length;
}
size_t pdf_password_to_pdfdoc(gf_context*, const char*, unsigned char* out, size_t size) {
  if (size) out[0] = 0;
  return 0;
}
int pdf_authenticate_user_password(gf_context*, pdf_crypt*, const unsigned char*, size_t) { return 0; }
int pdf_authenticate_owner_password(gf_context*, pdf_crypt*, const unsigned char*, size_t) { return 0; }
int pdf_crypt_try_password(gf_context*, pdf_crypt* crypt, const char*) { return crypt ? 0 : 1; }
int pdf_crypt_permission_allowed(pdf_crypt*, int) { return 1; }
int pdf_crypt_authenticate_two_passwords(gf_context* ctx, pdf_crypt*) {
  qm_settings(ctx)->access |= QM_ACCESS_OPEN | QM_ACCESS_OWNER | QM_ACCESS_USER;
  return 1;
}
int pdf_crypt_authenticate_from_settings(gf_context* ctx, pdf_crypt*) {
  qm_settinga* s = qm_settings(ctx);
  s->access = (s->access | QM_ACCESS_OPEN | QM_ACCESS_OWNER) & ~QM_ACCESS_USER;
  return 0;
}
int pdf_compute_object_key(pdf_crypt*, pdf_crypt_filter*, int, int, unsigned char*) { return 0; }
void pdf_decrypt_object_strings(gf_context*, pdf_crypt*, pdf_object, const unsigned char*, int) {}
gf_stream* pdf_open_crypt_method(gf_context* ctx, gf_stream* stm, pdf_crypt*, pdf_crypt_filter*, int, int) {
  return gf_keep_stream(ctx, stm);
}
gf_stream* pdf_open_crypt_stream(gf_context* ctx, gf_stream* stm, pdf_crypt*, pdf_object, int, int) {
  return gf_keep_stream(ctx, stm);
}
void pdf_encrypt_data(gf_context* ctx, pdf_crypt*, int, int, pdf_crypt_sink_fn sink, void* arg,
                      const unsigned char* data, size_t length) {
  sink(ctx, arg, data, length);
}

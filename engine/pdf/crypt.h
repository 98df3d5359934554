// The standard security handler: the Encrypt dictionary read into a
// `pdf_crypt`, file keys of revisions 2 to 6 derived from passwords, the
// password logic of the document opener over the settings record's slots,
// permissions, and the decryption of strings and streams with object keys.
//
// Passwords and keys never appear in a warning or an error message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

struct gf_stream;
struct pdf_document;

enum pdf_crypt_method {
  PDF_CRYPT_NONE = 0,
  PDF_CRYPT_RC4 = 1,
  PDF_CRYPT_AESV2 = 2,
  PDF_CRYPT_AESV3 = 3,
};

struct pdf_crypt_filter {
  int method;  // pdf_crypt_method
  int length;  // key length in bits
};

struct pdf_crypt {
  pdf_object id;  // first string of the trailer's ID, counted, or null
  int v;
  int length;     // key length in bits
  pdf_object cf;  // the CF dictionary, counted, or null
  pdf_crypt_filter stmf;
  pdf_crypt_filter strf;
  int r;
  // Below revision 5 the first 32 bytes are the hash; from revision 5: hash
  // 32, validation salt 8, key salt 8.
  unsigned char o[48];
  unsigned char u[48];
  unsigned char oe[32];
  unsigned char ue[32];
  int p;
  int encrypt_metadata;
  unsigned char key[32];  // the file key; the first length / 8 bytes below revision 5
};

// Clears a buffer that held a password or key when its scope ends.
class pdf_crypt_wipe {
 public:
  pdf_crypt_wipe(void* p, size_t n) : p_(p), n_(n) {}
  ~pdf_crypt_wipe() { explicit_bzero(p_, n_); }
  pdf_crypt_wipe(const pdf_crypt_wipe&) = delete;
  pdf_crypt_wipe& operator=(const pdf_crypt_wipe&) = delete;

 private:
  void* p_;
  size_t n_;
};

// Wipes the password hashes that this thread keeps for copies of one file.
void pdf_forget_password_hashes();

// Longest prepared password, in bytes.
enum { PDF_MAX_PASSWORD = 2047 };

// Reads the Encrypt dictionary; id is the trailer's ID value (or null).
// Throws code 2 on a fault of the dictionary, leaving no record.
pdf_crypt* pdf_new_crypt(gf_context* ctx, pdf_object enc, pdf_object id);
void pdf_drop_crypt(gf_context* ctx, pdf_crypt* crypt);
using pdf_crypt_holder = gf_holder<pdf_crypt, pdf_drop_crypt>;

// Reads the crypt filter that name (Identity or StdCF) stands for, with the
// document's CF dictionary and key length.
void pdf_parse_crypt_filter(gf_context* ctx, pdf_crypt_filter* cf, pdf_crypt* crypt, pdf_object name);

// UTF-8 to PDFDocEncoding; characters without a code are dropped. Writes at
// most min(size - 1, PDF_MAX_PASSWORD) bytes and a zero; gives the count.
size_t pdf_password_to_pdfdoc(gf_context* ctx, const char* utf8, unsigned char* out, size_t size);

// The password tests. Both leave in the record the file key derived from the
// password they tried, whether or not it passed.
int pdf_authenticate_user_password(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password, size_t length);
int pdf_authenticate_owner_password(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password, size_t length);

// Document operations (the document's generic slots and the opener's
// password logic). A document without a security handler counts as not
// encrypted.
// 1 not encrypted; otherwise 0 none, 2 user, 4 owner, 6 both.
int pdf_try_password(gf_context* ctx, pdf_document* doc, const char* password);
int pdf_password_required(gf_context* ctx, pdf_document* doc);
// 'p' print, 'c' copy, 'e' edit, 'n' annotate; non-zero means allowed.
int pdf_permission_allowed(gf_context* ctx, pdf_document* doc, int permission);
// Password slots 1 and 2: writes the access flags; 1 not encrypted, 2 the
// empty user password opens the document, else 0. Never throws for a wrong
// password.
int pdf_authenticate_two_passwords(gf_context* ctx, pdf_document* doc);
// Password slot 3: writes the access flags; throws "CRYPT971:認証失敗" when
// the password opens nothing.
int pdf_authenticate_from_settings(gf_context* ctx, pdf_document* doc);

// The same password logic over a handler directly (null: not encrypted).
int pdf_crypt_try_password(gf_context* ctx, pdf_crypt* crypt, const char* password);
int pdf_crypt_permission_allowed(pdf_crypt* crypt, int permission);
int pdf_crypt_authenticate_two_passwords(gf_context* ctx, pdf_crypt* crypt);
int pdf_crypt_authenticate_from_settings(gf_context* ctx, pdf_crypt* crypt);

// Object key of (num, gen) for a crypt filter; writes at most 32 bytes and
// gives the length.
int pdf_compute_object_key(pdf_crypt* crypt, pdf_crypt_filter* cf, int num, int gen, unsigned char key[32]);

// Decrypts in place, with the string crypt filter's method, every string
// reachable from obj through arrays and dictionaries (references are not
// followed).
void pdf_decrypt_object_strings(gf_context* ctx, pdf_crypt* crypt, pdf_object obj, const unsigned char* key,
                                int keylen);

// The stream wrapped in the filter's decryption for (num, gen), or the same
// stream with one more reference when the method is none.
gf_stream* pdf_open_crypt_method(gf_context* ctx, gf_stream* stm, pdf_crypt* crypt, pdf_crypt_filter* cf, int num,
                                 int gen);
// The same for a stream's own Crypt filter naming a crypt filter.
gf_stream* pdf_open_crypt_stream(gf_context* ctx, gf_stream* stm, pdf_crypt* crypt, pdf_object name, int num, int gen);

using pdf_crypt_sink_fn = void (*)(gf_context* ctx, void* arg, const unsigned char* data, size_t length);
// Nothing is ever encrypted: without a handler the bytes go to the sink
// unchanged in one call.
void pdf_encrypt_data(gf_context* ctx, pdf_crypt* crypt, int num, int gen, pdf_crypt_sink_fn sink, void* arg,
                      const unsigned char* data, size_t length);

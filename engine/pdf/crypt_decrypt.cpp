// Decryption of an encrypted file's strings and streams with object keys.
#include "engine/pdf/crypt.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/crypt.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/stream.h"

namespace {

// Undoes AES-CBC in place and shortens the string to its text. A 48-byte string holds a 16-byte
// vector and 32 bytes of padded text; with a last text byte of 5, its length becomes 48 - 16 - 5 =
// 27.
void decrypt_aes_string(gf_context* ctx, pdf_string_record* s, const unsigned char* key, int keylen) {
  const size_t len = s->length;
  if (len == 0) return;
  // A vector and at least one whole block are needed; anything else stays as it was read, with a
  // warning instead of an error.
  if (len % 16 != 0 || len < 32) {
    gf_warn(ctx, "invalid string length for aes encryption");
    return;
  }
  gf_aes aes;
  if (gf_aes_set_decrypt_key(&aes, key, keylen * 8)) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT1338:AES鍵 初期化失敗");
  unsigned char* bytes = reinterpret_cast<unsigned char*>(s->bytes);
  // The first block is the vector; each plaintext block goes one block
  // earlier, so the text starts at the first byte.
  unsigned char prev[16], block[16];
  std::memcpy(prev, bytes, 16);
  for (size_t off = 16; off < len; off += 16) {
    std::memcpy(block, bytes + off, 16);
    gf_aes_crypt_block(&aes, 0, block, bytes + off - 16);
    for (int i = 0; i < 16; i++) bytes[off - 16 + i] ^= prev[i];
    // The next round writes its plaintext over this ciphertext block, so the copy is all that is
    // left to XOR with.
    std::memcpy(prev, block, 16);
  }
  // The text has moved down one block and ends at len - 16, so its last byte, the padding count,
  // is at len - 17. With len at least 32 and a count of at most 16, the new length cannot fall
  // below 0.
  const unsigned pad = bytes[len - 17];
  if (pad >= 1 && pad <= 16) {
    s->length = static_cast<uint32_t>(len - 16 - pad);
    s->bytes[s->length] = 0;
  } else {
    gf_warn(ctx, "aes padding out of range");
  }
}

void decrypt_string(gf_context* ctx, pdf_crypt* crypt, pdf_string_record* s, const unsigned char* key, int keylen) {
  switch (crypt->strf.method) {
    case PDF_CRYPT_RC4: {
      gf_rc4 rc4;
      // The cipher state starts afresh for each string, so the order in which the walk meets them
      // does not matter.
      gf_rc4_init(&rc4, key, keylen);
      unsigned char* bytes = reinterpret_cast<unsigned char*>(s->bytes);
      gf_rc4_crypt(&rc4, bytes, bytes, s->length);
      break;
    }
    case PDF_CRYPT_AESV2:
    case PDF_CRYPT_AESV3:
      decrypt_aes_string(ctx, s, key, keylen);
      break;
    default:
      break;
  }
}

// Objects come from the parser, whose nesting the try limit bounds; the same
// bound keeps a built-up object from running the stack out.
void decrypt_walk(gf_context* ctx, pdf_crypt* crypt, pdf_object obj, const unsigned char* key, int keylen,
                  int depth) {
  if (!pdf_is_heap_object(obj) || depth > GF_MAX_TRY_DEPTH) return;
  switch (obj->kind) {
    case PDF_KIND_STRING:
      decrypt_string(ctx, crypt, reinterpret_cast<pdf_string_record*>(obj), key, keylen);
      break;
    case PDF_KIND_ARRAY: {
      auto* a = reinterpret_cast<pdf_array_record*>(obj);
      for (int i = 0; i < a->length; i++) decrypt_walk(ctx, crypt, a->items[i], key, keylen, depth + 1);
      break;
    }
    case PDF_KIND_DICT: {
      auto* d = reinterpret_cast<pdf_dict_record*>(obj);
      // Only values are visited; the keys stay as they are.
      for (int i = 0; i < d->length; i++) decrypt_walk(ctx, crypt, d->items[i].value, key, keylen, depth + 1);
      break;
    }
    // References end here: the object they name has its own number, and so its own key.
    default:
      break;
  }
}

}  // namespace

// AESV3 uses the file key as it is. The other methods hash it with the low three bytes of num and
// the low two of gen, lowest byte first: object 300, generation 0 adds 2C 01 00 00 00.
int pdf_compute_object_key(pdf_crypt* crypt, pdf_crypt_filter* cf, int num, int gen, unsigned char key[32]) {
  const int n = std::clamp(crypt->length / 8, 0, 32);
  if (cf->method == PDF_CRYPT_AESV3) {
    std::memcpy(key, crypt->key, n);
    return n;
  }
  const unsigned char suffix[9] = {
      static_cast<unsigned char>(num),       static_cast<unsigned char>(num >> 8),
      static_cast<unsigned char>(num >> 16), static_cast<unsigned char>(gen),
      static_cast<unsigned char>(gen >> 8),  's',
      'A',                                   'l',
      'T',
  };
  unsigned char digest[16];
  pdf_crypt_wipe wipe(digest, sizeof digest);
  gf_md5 md5;
  gf_md5_init(&md5);
  gf_md5_update(&md5, crypt->key, n);
  // AESV2 hashes all nine suffix bytes, the others only the five number bytes.
  gf_md5_update(&md5, suffix, cf->method == PDF_CRYPT_AESV2 ? 9 : 5);
  gf_md5_final(&md5, digest);
  // A 40-bit file key gives 5 + 5 = 10 bytes; a 128-bit one would give 21 and is cut to the 16
  // that MD5 yields.
  const int len = std::min(n + 5, 16);
  std::memcpy(key, digest, len);
  return len;
}

// The key must be the one for the object that holds these strings, made for the string filter.
// Nothing marks a string as done, so a second pass over the same object would garble it.
void pdf_decrypt_object_strings(gf_context* ctx, pdf_crypt* crypt, pdf_object obj, const unsigned char* key,
                                int keylen) {
  decrypt_walk(ctx, crypt, obj, key, keylen, 0);
}

gf_stream* pdf_open_crypt_method(gf_context* ctx, gf_stream* stm, pdf_crypt* crypt, pdf_crypt_filter* cf, int num,
                                 int gen) {
  if (cf->method == PDF_CRYPT_NONE || cf->method > PDF_CRYPT_AESV3) return gf_keep_stream(ctx, stm);
  unsigned char key[32];
  // The key is wiped on return, also when opening the filter throws, so the opened stream must not
  // rely on this buffer.
  pdf_crypt_wipe wipe(key, sizeof key);
  const int len = pdf_compute_object_key(crypt, cf, num, gen, key);
  if (cf->method == PDF_CRYPT_RC4) return gf_open_rc4_filter(ctx, stm, key, len);
  return gf_open_aes_decode(ctx, stm, key, len);
}

gf_stream* pdf_open_crypt_stream(gf_context* ctx, gf_stream* stm, pdf_crypt* crypt, pdf_object name, int num,
                                 int gen) {
  // Identity is settled before the CF dictionary is consulted; the caller still gets a reference
  // of its own to drop.
  if (pdf_name_equal(ctx, name, PDF_NAME(Identity))) return gf_keep_stream(ctx, stm);
  pdf_crypt_filter cf;
  pdf_parse_crypt_filter(ctx, &cf, crypt, name);
  return pdf_open_crypt_method(ctx, stm, crypt, &cf, num, gen);
}

void pdf_encrypt_data(gf_context* ctx, pdf_crypt* crypt, int, int, pdf_crypt_sink_fn sink, void* arg,
                      const unsigned char* data, size_t length) {
  // Writing encrypted output is not done; refuse rather than write the bytes
  // in the clear where encryption was asked for.
  if (crypt) gf_throw(ctx, GF_ERROR_GENERIC, "encrypting output is not supported");
  sink(ctx, arg, data, length);
}

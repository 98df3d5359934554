// Digests (MD5, SHA-256, SHA-384, SHA-512), the AES block cipher, the RC4
// stream cipher and the context's 48-bit random generator.
//
// Nothing here allocates, throws or warns: state lives in plain records the
// caller owns. A digest's final writes the result and zeroes the record, so
// it must be initialised again before reuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_md5 {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
};

struct gf_sha256 {
  uint32_t state[8];
  uint32_t count[2];  // message length in bytes, low word first
  unsigned char buffer[64];
};

// Also serves SHA-384, which differs only in its initial words and in taking
// the first 48 bytes of the result.
struct gf_sha512 {
  uint64_t state[8];
  uint32_t count[2];  // message length in bytes, low word first
  unsigned char buffer[128];
};

// rk points into buf; a copied record must have rk reset to its own buf.
struct gf_aes {
  int nr;
  uint32_t* rk;
  uint32_t buf[68];
};

struct gf_rc4 {
  uint32_t x;
  uint32_t y;
  unsigned char state[256];
};

void gf_md5_init(gf_md5* md5);
void gf_md5_update(gf_md5* md5, const unsigned char* input, size_t length);
void gf_md5_transform(uint32_t state[4], const unsigned char block[64]);
void gf_md5_final(gf_md5* md5, unsigned char digest[16]);

void gf_sha256_init(gf_sha256* sha);
void gf_sha256_update(gf_sha256* sha, const unsigned char* input, size_t length);
// With the processor's SHA instructions where it has them.
void gf_sha256_transform(uint32_t state[8], const unsigned char block[64]);
// The same in plain code, whatever the processor has.
void gf_sha256_transform_portable(uint32_t state[8], const unsigned char block[64]);
void gf_sha256_final(gf_sha256* sha, unsigned char digest[32]);

void gf_sha384_init(gf_sha512* sha);
void gf_sha512_init(gf_sha512* sha);
void gf_sha512_update(gf_sha512* sha, const unsigned char* input, size_t length);
void gf_sha512_transform(uint64_t state[8], const unsigned char block[128]);
// Writes 64 bytes; a SHA-384 caller takes the first 48.
void gf_sha512_final(gf_sha512* sha, unsigned char digest[64]);

// Give 0, or 1 when keysize (in bits) is not 128, 192 or 256; on 1 the record
// is left untouched.
int gf_aes_set_encrypt_key(gf_aes* aes, const unsigned char* key, int keysize);
int gf_aes_set_decrypt_key(gf_aes* aes, const unsigned char* key, int keysize);
// One block, mode 1 encrypt, 0 decrypt; input and output may be the same.
// No chaining: callers do CBC themselves. With the processor's AES
// instructions where it has them.
void gf_aes_crypt_block(const gf_aes* aes, int mode, const unsigned char input[16], unsigned char output[16]);
// The same by tables alone, whatever the processor has.
void gf_aes_crypt_block_portable(const gf_aes* aes, int mode, const unsigned char input[16],
                                 unsigned char output[16]);

// AES-128 encryption in CBC mode, in place, over a whole number of blocks:
// with the processor's AES instructions where it has them.
void gf_aes128_cbc_encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                           size_t length);

// AES-128 CBC encryption in place as gf_aes128_cbc_encrypt (length a whole
// number of blocks, at least one), and the SHA-256, SHA-384 or SHA-512 of the
// result: pick is given the first encrypted block and answers 256, 384 or
// 512, which is also the answer. The digest takes 32, 48 or 64 bytes and may
// overlap key and vector, which are read first. With the processor's AES
// instructions each block is encrypted while the digest's rounds run, which
// would otherwise wait on every block in turn.
int gf_aes128_cbc_encrypt_digest(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                                 size_t length, int (*pick)(const unsigned char first[16]), unsigned char* digest);

void gf_rc4_init(gf_rc4* rc4, const unsigned char* key, size_t length);
void gf_rc4_crypt(gf_rc4* rc4, unsigned char* output, const unsigned char* input, size_t length);

// 16 bytes from the context's 48-bit linear congruential generator.
void gf_fill_random_bytes(gf_context* ctx, unsigned char output[16]);

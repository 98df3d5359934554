// The standard security handler: the Encrypt dictionary, file keys of
// revisions 2 to 6, the user and owner password tests and the opener's
// password logic over the settings record's slots.
#include "engine/pdf/crypt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/crypt.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/string_util.h"

namespace {

// Fills passwords shorter than 32 bytes when keys are derived, and is also the known text that the
// user check of revisions 2 to 4 encrypts or hashes.
const unsigned char password_padding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

// Password buffers hold a prepared password and its terminator.
using password_buffer = unsigned char[PDF_MAX_PASSWORD + 1];

// Codes 0x18-0x1F and 0x80-0xA0 of PDFDocEncoding, whose characters lie
// outside Latin-1 (0 where the code has no character).
const uint16_t pdfdoc_low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// The zero at index 31 marks code 0x9F as unused and keeps the later entry in place: index 32 is
// 0xA0.
const uint16_t pdfdoc_high[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC,
};

// The PDFDocEncoding code of a character, or -1.
int pdfdoc_code(int c) {
  // Codes equal to their Latin-1 character pass straight through. 0x7F, 0xAD and the two table
  // ranges are left out, so a character such as 0x20AC goes on to the search and comes back as
  // 0xA0.
  if ((c > 0 && c < 0x18) || (c >= 0x20 && c < 0x7F) || (c > 0xA0 && c <= 0xFF && c != 0xAD)) return c;
  // Must come before the table search, or a zero character would match the unused slot and come
  // back as 0x9F.
  if (c <= 0) return -1;
  for (int i = 0; i < 8; i++)
    if (pdfdoc_low[i] == c) return 0x18 + i;
  for (int i = 0; i < 33; i++)
    if (pdfdoc_high[i] == c) return 0x80 + i;
  return -1;
}

// The key length in whole bytes, held within 0 to cap: 40 bits give 5 and 128 give 16. A length of
// 256 would give 32, which the cap of 16 cuts to what an MD5 digest can supply.
int key_bytes(const pdf_crypt* crypt, int cap) { return std::clamp(crypt->length / 8, 0, cap); }

// The bytes still belong to crypt->id, so the pointer must not be freed. Without an identifier it
// gives null and length 0, and callers leave that hash step out.
const unsigned char* id_bytes(gf_context* ctx, const pdf_crypt* crypt, size_t* length) {
  *length = crypt->id ? pdf_string_length(ctx, crypt->id) : 0;
  return crypt->id ? reinterpret_cast<const unsigned char*>(pdf_string_bytes(ctx, crypt->id)) : nullptr;
}

// Algorithm 2 of ISO 32000-1: the file key of revisions 2 to 4.
void pdf_compute_file_key(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password, size_t pwlen) {
  const int n = key_bytes(crypt, 16);
  unsigned char digest[16];
  pdf_crypt_wipe wipe(digest, sizeof digest);
  gf_md5 md5;
  gf_md5_init(&md5);
  // Exactly 32 bytes go in whatever the password's length: 5 bytes are followed by 27 of padding,
  // an empty password by all 32, and anything past 32 bytes is ignored.
  pwlen = std::min<size_t>(pwlen, 32);
  gf_md5_update(&md5, password, pwlen);
  gf_md5_update(&md5, password_padding, 32 - pwlen);
  gf_md5_update(&md5, crypt->o, 32);
  // The permissions go in low byte first on every host; -4 is hashed as FC FF FF FF. The unsigned
  // copy keeps the shifts free of sign extension.
  const uint32_t p = static_cast<uint32_t>(crypt->p);
  const unsigned char pbytes[4] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                   static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
  gf_md5_update(&md5, pbytes, 4);
  size_t idlen;
  const unsigned char* id = id_bytes(ctx, crypt, &idlen);
  if (id) gf_md5_update(&md5, id, idlen);
  // The order of the hash input is fixed: password, O, permissions, identifier, then this marker.
  // A wrong order or a marker left out gives another key, and the right password is then refused.
  if (crypt->r >= 4 && !crypt->encrypt_metadata) {
    static const unsigned char no_metadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    gf_md5_update(&md5, no_metadata, 4);
  }
  gf_md5_final(&md5, digest);
  if (crypt->r >= 3) {
    // Each round hashes just the first n bytes of the digest, 5 for a 40-bit key. The owner key
    // derivation hashes all 16 in its rounds, so the two loops can't be shared as they stand.
    for (int i = 0; i < 50; i++) {
      gf_md5_init(&md5);
      gf_md5_update(&md5, digest, n);
      gf_md5_final(&md5, digest);
    }
  }
  // Only n bytes are written; whatever crypt->key holds beyond them stays, so readers must use the
  // same n.
  std::memcpy(crypt->key, digest, n);
}

// Revision 5: SHA-256 of the password, a salt and, for the owner, U.
void pdf_compute_hash_r5(gf_context*, const unsigned char* password, size_t pwlen, const unsigned char* salt,
                         const unsigned char* owner_u, unsigned char hash[32]) {
  gf_sha256 sha;
  gf_sha256_init(&sha);
  gf_sha256_update(&sha, password, pwlen);
  gf_sha256_update(&sha, salt, 8);
  // The 48 bytes of U are its 32-byte hash and two 8-byte salts. They tie an owner hash to this
  // file's user entry; for a user password the pointer is null and they are left out.
  if (owner_u) gf_sha256_update(&sha, owner_u, 48);
  gf_sha256_final(&sha, hash);
}

// The first 16 bytes as a big-endian number modulo 3 (256 is 1 modulo 3)
// pick SHA-256, SHA-384 or SHA-512.
int pick_digest(const unsigned char e[16]) {
  // Sixteen bytes add up to at most 4080, so the sum can't overflow. A sum of 4 leaves 1 and picks
  // SHA-384.
  unsigned sum = 0;
  for (int i = 0; i < 16; i++) sum += e[i];
  static const int bits[3] = {256, 384, 512};
  return bits[sum % 3];
}

// A folder search opens copies of one encrypted file with the same
// passwords again and again, and each hash costs at least 64 rounds over
// kilobytes; the last few results are kept, keyed by a digest of exactly
// what the hash reads (the password itself is not kept), so a repeat gives
// the same bytes at once. The SDK's end wipes them.
struct hash_r6_memo {
  struct entry {
    bool used;
    unsigned char key[32];  // SHA-256 of what the hash reads
    unsigned char hash[32];
  };
  entry entries[4];
  int next;

  // The leading flag and the fixed-width salt and U come before the password, whose length varies,
  // so no two different inputs give the same byte sequence to the hash.
  static void key_of(const unsigned char* password, size_t pwlen, const unsigned char* salt,
                     const unsigned char* owner_u, unsigned char key[32]) {
    gf_sha256 sha;
    gf_sha256_init(&sha);
    const unsigned char owner = owner_u ? 1 : 0;
    gf_sha256_update(&sha, &owner, 1);
    gf_sha256_update(&sha, salt, 8);
    if (owner_u) gf_sha256_update(&sha, owner_u, 48);
    gf_sha256_update(&sha, password, pwlen);
    gf_sha256_final(&sha, key);
    // explicit_bzero is used because a plain memset on an object about to go out of scope may be
    // optimised away.
    explicit_bzero(&sha, sizeof sha);
  }

  // The result points into the table and holds until add reuses that slot, so the caller copies
  // the hash out at once.
  const entry* find(const unsigned char key[32]) const {
    for (const entry& e : entries)
      if (e.used && std::memcmp(e.key, key, 32) == 0) return &e;
    return nullptr;
  }

  // Slots are reused in turn: the fifth result replaces the first. Duplicates aren't looked for,
  // since the caller adds only after find has missed.
  void add(const unsigned char key[32], const unsigned char hash[32]) {
    entry& e = entries[next];
    next = (next + 1) % 4;
    e.used = true;
    std::memcpy(e.key, key, 32);
    std::memcpy(e.hash, hash, 32);
  }
};
// Each thread has a table of its own, so lookups and additions need no lock.
thread_local hash_r6_memo r6_memo;

// Algorithm 2.B of ISO 32000-2.
void pdf_compute_hash_r6(gf_context* ctx, const unsigned char* password, size_t pwlen, const unsigned char* salt,
                         const unsigned char* owner_u, unsigned char hash[32]) {
  unsigned char memo_key[32];
  pdf_crypt_wipe wipe_memo_key(memo_key, sizeof memo_key);
  hash_r6_memo::key_of(password, pwlen, salt, owner_u, memo_key);
  if (const hash_r6_memo::entry* e = r6_memo.find(memo_key)) {
    std::memcpy(hash, e->hash, 32);
    return;
  }
  unsigned char k[64];
  // K starts as a 32-byte SHA-256 result and then takes the size of the digest picked in each
  // round: 32, 48 or 64 bytes.
  size_t klen = 32;
  // 64 copies of the password (at most 127 bytes), K (at most 64) and U.
  unsigned char data[64 * (127 + 64 + 48)];
  pdf_crypt_wipe wipe_k(k, sizeof k);
  pdf_crypt_wipe wipe_data(data, sizeof data);
  pdf_compute_hash_r5(ctx, password, pwlen, salt, owner_u, k);
  const size_t ulen = owner_u ? 48 : 0;
  // The loop has no condition here because the exit test needs the last byte that the round has
  // just encrypted.
  for (int round = 0;;) {
    const size_t seq = pwlen + klen + ulen;
    std::memcpy(data, password, pwlen);
    std::memcpy(data + pwlen, k, klen);
    if (owner_u) std::memcpy(data + pwlen + klen, owner_u, ulen);
    // Repeats the first sequence 63 more times. With an 8-byte user password and a 32-byte K, seq
    // is 40 and total 2560; the factor 64 makes whole AES blocks for any seq, so no padding is
    // needed.
    for (int j = 1; j < 64; j++) std::memcpy(data + j * seq, data, seq);
    const size_t total = 64 * seq;  // a multiple of 16

    // The first 16 bytes of K are the AES key and the next 16 the initial vector. The data is
    // encrypted in place, and its digest replaces K for the next round.
    klen = static_cast<size_t>(gf_aes128_cbc_encrypt_digest(k, k + 16, data, total, pick_digest, k)) / 8;
    ++round;
    // At least 64 rounds run; after that the last encrypted byte decides. It must be at most 32 at
    // round 64 and at most 38 at round 70. At round 287 the limit reaches 255, which any byte
    // meets, so the loop is sure to end.
    if (round >= 64 && static_cast<int>(data[total - 1]) <= round - 32) break;
  }
  // Whatever digest the last round used, just the first 32 bytes of K are the result.
  std::memcpy(hash, k, 32);
  r6_memo.add(memo_key, hash);
}

// Revisions 5 and 6: the validation hash of a user or owner password, and
// the file key that password unlocks from UE or OE.
void compute_key_r56(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password, size_t pwlen, bool owner,
                     unsigned char validation[32]) {
  // The limit also protects the revision 6 work buffer, which is sized for passwords of at most
  // 127 bytes.
  pwlen = std::min<size_t>(pwlen, 127);
  // O and U share one layout: 32 bytes of hash, 8 of validation salt, 8 of key salt. Hence salts
  // serves the first hash below and salts + 8 the second.
  const unsigned char* salts = (owner ? crypt->o : crypt->u) + 32;
  const unsigned char* owner_u = owner ? crypt->u : nullptr;
  auto hash = crypt->r == 5 ? pdf_compute_hash_r5 : pdf_compute_hash_r6;
  unsigned char intermediate[32];
  pdf_crypt_wipe wipe(intermediate, sizeof intermediate);
  hash(ctx, password, pwlen, salts, owner_u, validation);
  // The second salt gives a value unrelated to the stored validation hash, and this value is the
  // AES key that unseals the file key.
  hash(ctx, password, pwlen, salts + 8, owner_u, intermediate);

  gf_aes aes;
  if (gf_aes_set_decrypt_key(&aes, intermediate, crypt->length))
    gf_throw(ctx, GF_ERROR_GENERIC, crypt->r == 5 ? "CRYPT496:AES鍵 初期化失敗" : "CRYPT597:AES鍵 初期化失敗");
  const unsigned char* sealed = owner ? crypt->oe : crypt->ue;
  static const unsigned char zero_iv[16] = {};
  const unsigned char* prev = zero_iv;
  // CBC decryption of two blocks by hand: each decrypted block is XORed with the sealed block
  // before it, the first with zeros. This overwrites crypt->key even for a wrong password, so the
  // key counts only once the caller has found that the validation hash matches.
  for (int off = 0; off < 32; off += 16) {
    gf_aes_crypt_block(&aes, 0, sealed + off, crypt->key + off);
    for (int i = 0; i < 16; i++) crypt->key[off + i] ^= prev[i];
    prev = sealed + off;
  }
  explicit_bzero(&aes, sizeof aes);
}

// What U holds for a password (Algorithms 4 and 5; the validation hash from
// revision 5). Sets the file key from the password.
void pdf_compute_user_password(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password, size_t pwlen,
                               unsigned char output[32]) {
  const int n = key_bytes(crypt, 16);
  if (crypt->r == 2) {
    pdf_compute_file_key(ctx, crypt, password, pwlen);
    gf_rc4 rc4;
    gf_rc4_init(&rc4, crypt->key, n);
    // In revision 2, U is the padding encrypted once with the file key, so all 32 bytes can be
    // compared.
    gf_rc4_crypt(&rc4, output, password_padding, 32);
  } else if (crypt->r == 3 || crypt->r == 4) {
    pdf_compute_file_key(ctx, crypt, password, pwlen);
    gf_md5 md5;
    gf_md5_init(&md5);
    gf_md5_update(&md5, password_padding, 32);
    size_t idlen;
    const unsigned char* id = id_bytes(ctx, crypt, &idlen);
    if (id) gf_md5_update(&md5, id, idlen);
    gf_md5_final(&md5, output);
    unsigned char xkey[16];
    pdf_crypt_wipe wipe(xkey, sizeof xkey);
    // Twenty RC4 passes run over the same 16 bytes, each with every key byte XORed with the pass
    // number. Pass 0 uses the file key itself.
    for (int i = 0; i < 20; i++) {
      for (int k = 0; k < n; k++) xkey[k] = crypt->key[k] ^ i;
      gf_rc4 rc4;
      gf_rc4_init(&rc4, xkey, n);
      gf_rc4_crypt(&rc4, output, output, 16);
    }
    // Just filler: for revisions 3 and 4 only the first 16 bytes of the result are compared with
    // U.
    std::memcpy(output + 16, password_padding, 16);
  } else if (crypt->r == 5 || crypt->r == 6) {
    compute_key_r56(ctx, crypt, password, pwlen, false, output);
  }
}

// The crypt filter's key length rules; lengths below 40 count in bytes.
int checked_filter_length(gf_context* ctx, const pdf_crypt* crypt, int64_t length) {
  // A length of 16 is taken as bytes and becomes 128 bits, and 32 becomes 256; 40 and above are
  // already bits.
  if (length < 40) length *= 8;
  if (length % 8 != 0) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT359:不正鍵長");
  if (crypt->r >= 1 && crypt->r <= 4 && (length < 40 || length > 128))
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT364:不正鍵長");
  if ((crypt->r == 5 || crypt->r == 6) && length != 256) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT367:不正鍵長");
  return static_cast<int>(length);
}

// O and U: 32 bytes, or from revision 5 the first 48 of a longer string.
// Gives the bytes copied, or -1 when the value does not fit either rule.
int copy_hash_string(gf_context* ctx, const pdf_crypt* crypt, pdf_object obj, unsigned char out[48]) {
  if (!pdf_is_string(ctx, obj)) return -1;
  // The length decides which rule applies, and the revision must be set before this call. A
  // revision 6 string padded to 127 bytes gives its first 48; a 40-byte string gives -1 under any
  // revision.
  const size_t len = pdf_string_length(ctx, obj);
  const char* bytes = pdf_string_bytes(ctx, obj);
  size_t take;
  if (len == 32)
    take = 32;
  else if ((crypt->r == 5 || crypt->r == 6) && len >= 48)
    take = 48;
  else
    return -1;
  std::memcpy(out, bytes, take);
  return static_cast<int>(take);
}

// The message goes through "%s" so that its text is never read as a format string.
void copy_key_string(gf_context* ctx, pdf_object obj, unsigned char out[32], const char* message) {
  if (!pdf_is_string(ctx, obj) || pdf_string_length(ctx, obj) != 32) gf_throw(ctx, GF_ERROR_GENERIC, "%s", message);
  std::memcpy(out, pdf_string_bytes(ctx, obj), 32);
}

// From revision 5 the password is hashed as the bytes given, cut at PDF_MAX_PASSWORD; older
// revisions hash PDFDocEncoding codes. A null password counts as empty.
size_t prepare_password(gf_context* ctx, const pdf_crypt* crypt, const char* text, password_buffer out) {
  if (!text) text = "";
  if (crypt->r >= 5) {
    const size_t len = strnlen(text, PDF_MAX_PASSWORD);
    std::memcpy(out, text, len);
    out[len] = 0;
    return len;
  }
  // The size must come from the type: as a parameter, out is a plain pointer, and sizeof out would
  // give the pointer's size.
  return pdf_password_to_pdfdoc(ctx, text, out, sizeof(password_buffer));
}

// Bits are set first and cleared after, so a bit in both masks ends up clear. Bits in neither mask
// keep their value.
void set_access(gf_context* ctx, int set, int clear) {
  qm_settinga* s = qm_settings(ctx);
  s->access = static_cast<uint8_t>((s->access | set) & ~clear);
}

const int access_all = QM_ACCESS_OPEN | QM_ACCESS_OWNER | QM_ACCESS_USER;

// Owner and user access exclude each other here: granting one clears the other, so a bit left from
// an earlier document can't linger.
void grant_owner(gf_context* ctx) { set_access(ctx, QM_ACCESS_OPEN | QM_ACCESS_OWNER, QM_ACCESS_USER); }
void grant_user(gf_context* ctx) { set_access(ctx, QM_ACCESS_OPEN | QM_ACCESS_USER, QM_ACCESS_OWNER); }

// Not a pure test: for revisions 2 to 6 it also replaces crypt->key, even when the password is
// wrong. Callers must therefore end on the test whose key they want to keep.
bool user_ok(gf_context* ctx, pdf_crypt* crypt, const unsigned char* pw, size_t len) {
  return pdf_authenticate_user_password(ctx, crypt, pw, len) != 0;
}
bool owner_ok(gf_context* ctx, pdf_crypt* crypt, const unsigned char* pw, size_t len) {
  return pdf_authenticate_owner_password(ctx, crypt, pw, len) != 0;
}

}  // namespace

// Zeroing the whole record also resets the used flags and the next slot, so the table is empty and
// ready for new entries.
void pdf_forget_password_hashes() { explicit_bzero(&r6_memo, sizeof r6_memo); }

size_t pdf_password_to_pdfdoc(gf_context*, const char* utf8, unsigned char* out, size_t size) {
  if (size == 0) return 0;
  // One byte is held back for the terminator, which is written even when the text is cut.
  const size_t limit = std::min<size_t>(size - 1, PDF_MAX_PASSWORD);
  size_t n = 0;
  while (*utf8 && n < limit) {
    int c;
    utf8 += gf_utf8_decode(&c, utf8);
    const int code = pdfdoc_code(c);
    // Characters without a code are dropped and don't fail the conversion: "a", U+65E5, "b" comes
    // out as "ab".
    if (code >= 0) out[n++] = static_cast<unsigned char>(code);
  }
  out[n] = 0;
  return n;
}

pdf_crypt* pdf_new_crypt(gf_context* ctx, pdf_object dict, pdf_object id) {
  // The holder owns the record until release at the end, so a throw on the way doesn't leak it or
  // the references it has taken.
  pdf_crypt_holder holder(ctx, gf_malloc_struct<pdf_crypt>(ctx));
  pdf_crypt* crypt = holder.get();

  pdf_object obj = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  if (!pdf_is_name(ctx, obj)) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT79:暗号フィルタ指定なし");
  if (!pdf_name_equal(ctx, obj, PDF_NAME(Standard)))
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT85:不明暗号フィルタ'%s'", pdf_to_name(ctx, obj));

  obj = pdf_dict_get(ctx, dict, PDF_NAME(V));
  // A missing V reads as 0 and is refused below, together with 3 and anything above 5.
  crypt->v = pdf_is_int(ctx, obj) ? pdf_to_int(ctx, obj) : 0;
  if (crypt->v != 1 && crypt->v != 2 && crypt->v != 4 && crypt->v != 5)
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT96:不明暗号バージョン");

  // R is read before O and U because the lengths accepted for those strings depend on it.
  obj = pdf_dict_get(ctx, dict, PDF_NAME(R));
  if (pdf_is_int(ctx, obj)) {
    crypt->r = pdf_to_int(ctx, obj);
  } else {
    if (crypt->v > 4) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT118:暗号辞書にバージョンと値無し");
    gf_warn(ctx, "encryption dictionary missing revision value, guessing...");
    // V 1 gives revision 2, V 2 gives 3 and V 4 gives 4. V 5 has already thrown, as it can't be
    // told whether revision 5 or 6 is meant.
    crypt->r = crypt->v == 1 ? 2 : crypt->v == 2 ? 3 : 4;
  }
  if (crypt->r < 1 || crypt->r > 6) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT125:Crypt revision不明");

  if (copy_hash_string(ctx, crypt, pdf_dict_get(ctx, dict, PDF_NAME(O)), crypt->o) < 0)
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT138:暗号辞書オーナーパスワード無し");

  obj = pdf_dict_get(ctx, dict, PDF_NAME(U));
  if (copy_hash_string(ctx, crypt, obj, crypt->u) < 0) {
    // Only a string shorter than 32 bytes is tolerated, with a warning; a missing U or any other
    // length that copy_hash_string refused ends here.
    if (!pdf_is_string(ctx, obj) || pdf_string_length(ctx, obj) >= 32)
      gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT156:暗号辞書ユーザーパスワード無し");
    const size_t len = pdf_string_length(ctx, obj);
    gf_warn(ctx, "encryption password key too short (%d)", static_cast<int>(len));
    std::memcpy(crypt->u, pdf_string_bytes(ctx, obj), len);
  }

  obj = pdf_dict_get(ctx, dict, PDF_NAME(P));
  if (pdf_is_int(ctx, obj)) {
    crypt->p = pdf_to_int(ctx, obj);
  } else {
    gf_warn(ctx, "encryption dictionary missing permissions");
    // -4 has every bit set but the lowest two, so each permission tested later is granted.
    crypt->p = -4;
  }

  if (crypt->r == 5 || crypt->r == 6) {
    copy_key_string(ctx, pdf_dict_get(ctx, dict, PDF_NAME(OE)), crypt->oe, "CYPT175:暗号辞書オーナー暗号鍵無し");
    copy_key_string(ctx, pdf_dict_get(ctx, dict, PDF_NAME(UE)), crypt->ue, "CRYPT184:暗号辞書ユーザー暗号鍵無し");
  }

  // The comparison is by object identity, so a reference must be resolved first. Only an explicit
  // false turns the flag off; a missing entry counts as true.
  obj = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(EncryptMetadata)));
  crypt->encrypt_metadata = obj != PDF_FALSE;

  if (pdf_is_array(ctx, id) && pdf_array_length(ctx, id) == 2) {
    obj = pdf_resolve_indirect(ctx, pdf_array_get(ctx, id, 0));
    // The first of the two identifiers goes into the key. The reference kept here is released by
    // pdf_drop_crypt.
    if (pdf_is_string(ctx, obj)) crypt->id = pdf_keep_object(ctx, obj);
  } else {
    gf_warn(ctx, "missing file identifier, may not be able to do decryption");
  }

  // V 1 stays at 40 bits whatever Length says, and so do V 2 and V 4 when Length is missing.
  crypt->length = 40;
  if (crypt->v == 2 || crypt->v == 4) {
    obj = pdf_dict_get(ctx, dict, PDF_NAME(Length));
    if (pdf_is_int(ctx, obj)) {
      int64_t length = pdf_to_int(ctx, obj);
      // Values below 40 are taken as bytes: 16 becomes 128. A zero or negative length stays below
      // 40 after this and is refused by the range test.
      if (length < 40) length *= 8;
      if (length % 8 != 0) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT222:不正鍵長");
      if (length < 40 || length > 128) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT228:不正鍵長");
      crypt->length = static_cast<int>(length);
    }
  }
  if (crypt->v == 5) crypt->length = 256;

  if (crypt->v == 1 || crypt->v == 2) {
    crypt->stmf = {PDF_CRYPT_RC4, crypt->length};
    crypt->strf = crypt->stmf;
  } else {
    // Streams and strings start out as not encrypted, and stay so when StmF or StrF is missing.
    crypt->stmf = {PDF_CRYPT_NONE, crypt->length};
    crypt->strf = crypt->stmf;
    obj = pdf_dict_get(ctx, dict, PDF_NAME(CF));
    // Must be stored before the filters are parsed, because pdf_parse_crypt_filter looks their
    // names up in crypt->cf.
    if (pdf_is_dict(ctx, obj)) crypt->cf = pdf_keep_object(ctx, obj);
    obj = pdf_dict_get(ctx, dict, PDF_NAME(StmF));
    if (pdf_is_name(ctx, obj)) pdf_parse_crypt_filter(ctx, &crypt->stmf, crypt, obj);
    obj = pdf_dict_get(ctx, dict, PDF_NAME(StrF));
    if (pdf_is_name(ctx, obj)) pdf_parse_crypt_filter(ctx, &crypt->strf, crypt, obj);
    // The file key is as long as the key of the filter that decrypts: an
    // AES filter fixes it even where Length is missing and the other filter
    // is Identity.
    if (crypt->stmf.method != PDF_CRYPT_NONE)
      crypt->length = crypt->stmf.length;
    else if (crypt->strf.method != PDF_CRYPT_NONE)
      crypt->length = crypt->strf.length;
  }
  return holder.release();
}

void pdf_drop_crypt(gf_context* ctx, pdf_crypt* crypt) {
  if (!crypt) return;
  // The references must go before the wipe, which clears the pointers to them.
  pdf_drop_object(ctx, crypt->id);
  pdf_drop_object(ctx, crypt->cf);
  explicit_bzero(crypt, sizeof *crypt);
  gf_free(ctx, crypt);
}

void pdf_parse_crypt_filter(gf_context* ctx, pdf_crypt_filter* cf, pdf_crypt* crypt, pdf_object name) {
  const bool identity = pdf_name_equal(ctx, name, PDF_NAME(Identity));
  const bool standard = pdf_name_equal(ctx, name, PDF_NAME(StdCF));
  // Used just in error messages; 0 stands for a dictionary that is not an indirect object.
  const int cf_num = pdf_is_indirect(ctx, crypt->cf) ? pdf_to_num(ctx, crypt->cf) : 0;
  if (!identity && !standard)
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT316:フィルターがIdentityでもStdCFでもない(%d 0 R)", cf_num);

  cf->method = PDF_CRYPT_NONE;
  cf->length = crypt->length;
  // Without a CF dictionary there is nothing to look up: StdCF means RC4 at the file's key length,
  // and Identity means no encryption.
  if (!crypt->cf) {
    cf->method = standard ? PDF_CRYPT_RC4 : PDF_CRYPT_NONE;
    return;
  }

  int64_t length = crypt->length;
  // A name with no entry of its own is accepted for Identity but is an error for StdCF. An entry
  // with a missing or unknown CFM leaves the method at none.
  pdf_object dict = pdf_dict_get(ctx, crypt->cf, pdf_resolve_indirect(ctx, name));
  if (pdf_is_dict(ctx, dict)) {
    pdf_object cfm = pdf_dict_get(ctx, dict, PDF_NAME(CFM));
    if (pdf_is_name(ctx, cfm)) {
      if (pdf_name_equal(ctx, cfm, PDF_NAME(None)))
        cf->method = PDF_CRYPT_NONE;
      else if (pdf_name_equal(ctx, cfm, PDF_NAME(V2)))
        cf->method = PDF_CRYPT_RC4;
      else if (pdf_name_equal(ctx, cfm, PDF_NAME(AESV2)))
        cf->method = PDF_CRYPT_AESV2;
      else if (pdf_name_equal(ctx, cfm, PDF_NAME(AESV3)))
        cf->method = PDF_CRYPT_AESV3;
      else
        gf_warn(ctx, "unknown encryption method: %s", pdf_to_name(ctx, cfm));
    }
    pdf_object obj = pdf_dict_get(ctx, dict, PDF_NAME(Length));
    if (pdf_is_int(ctx, obj)) length = pdf_to_int(ctx, obj);
  } else if (!identity) {
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT351:フィルタ解析不可(%d 0 R)", cf_num);
  }
  // The AES methods define their key sizes; a missing or odd Length must not
  // shorten them.
  if (cf->method == PDF_CRYPT_AESV2) length = 128;
  if (cf->method == PDF_CRYPT_AESV3) length = 256;
  // This check also makes method and revision agree: AESV3 sets 256, which revisions 1 to 4
  // refuse, and AESV2 sets 128, which revisions 5 and 6 refuse.
  cf->length = checked_filter_length(ctx, crypt, length);
}

int pdf_authenticate_user_password(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password, size_t length) {
  size_t compare;
  // Picks how much of U is meaningful for the revision. Revision 1, which pdf_new_crypt lets
  // through, returns 0 here, before the output buffer is used.
  switch (crypt->r) {
    case 2:
    case 5:
    case 6:
      compare = 32;
      break;
    case 3:
    case 4:
      compare = 16;
      break;
    default:
      return 0;
  }
  unsigned char output[32];
  pdf_crypt_wipe wipe(output, sizeof output);
  pdf_compute_user_password(ctx, crypt, password, length, output);
  // On a match crypt->key is the file key; otherwise it holds a key derived from the wrong
  // password.
  return std::memcmp(output, crypt->u, compare) == 0;
}

int pdf_authenticate_owner_password(gf_context* ctx, pdf_crypt* crypt, const unsigned char* password,
                                    size_t length) {
  if (crypt->r == 5 || crypt->r == 6) {
    unsigned char validation[32];
    pdf_crypt_wipe wipe(validation, sizeof validation);
    compute_key_r56(ctx, crypt, password, length, true, validation);
    // Only the hash part of O is compared; the salts after it were already used to compute it. On
    // a match crypt->key has been unsealed from OE.
    return std::memcmp(validation, crypt->o, 32) == 0;
  }
  if (crypt->r < 2 || crypt->r > 4) return 0;

  // Algorithm 3 steps a to d: the RC4 key from the owner password, which
  // unlocks the user password held in O.
  const int n = key_bytes(crypt, 16);
  unsigned char digest[16];
  unsigned char xkey[16];
  unsigned char user[32];
  pdf_crypt_wipe wipe_digest(digest, sizeof digest);
  pdf_crypt_wipe wipe_xkey(xkey, sizeof xkey);
  pdf_crypt_wipe wipe_user(user, sizeof user);
  length = std::min<size_t>(length, 32);
  gf_md5 md5;
  gf_md5_init(&md5);
  gf_md5_update(&md5, password, length);
  gf_md5_update(&md5, password_padding, 32 - length);
  gf_md5_final(&md5, digest);
  if (crypt->r >= 3) {
    for (int i = 0; i < 50; i++) {
      gf_md5_init(&md5);
      // All 16 bytes go in each round, whatever the key length; n matters only when the RC4 key is
      // set up.
      gf_md5_update(&md5, digest, 16);
      gf_md5_final(&md5, digest);
    }
  }
  gf_rc4 rc4;
  if (crypt->r == 2) {
    // RC4 is its own inverse, so encrypting O again gives back the padded user password.
    gf_rc4_init(&rc4, digest, n);
    gf_rc4_crypt(&rc4, user, crypt->o, 32);
  } else {
    std::memcpy(user, crypt->o, 32);
    // Undoes twenty passes whose keys are the digest XORed with 19 down to 0; the last one uses
    // the digest itself.
    for (int i = 19; i >= 0; i--) {
      for (int k = 0; k < n; k++) xkey[k] = digest[k] ^ i;
      gf_rc4_init(&rc4, xkey, n);
      gf_rc4_crypt(&rc4, user, user, 32);
    }
  }
  explicit_bzero(&rc4, sizeof rc4);
  // The recovered text is already padded to 32 bytes, so its full length is passed and no padding
  // is added. A match proves the owner password and leaves the file key in place.
  return pdf_authenticate_user_password(ctx, crypt, user, 32);
}

int pdf_crypt_try_password(gf_context* ctx, pdf_crypt* crypt, const char* password) {
  if (!crypt) return 1;
  password_buffer pw;
  pdf_crypt_wipe wipe(pw, sizeof pw);
  const size_t len = prepare_password(ctx, crypt, password, pw);
  const bool user = user_ok(ctx, crypt, pw, len);
  const bool owner = owner_ok(ctx, crypt, pw, len);
  // The result adds 2 for user and 4 for owner, so a password that is both gives 6. An empty
  // password that passes just the owner test gives 0. For 4 and 6 the key left by the owner test
  // stays.
  if (owner) return len == 0 && !user ? 0 : user ? 6 : 4;
  if (!user) return 0;
  user_ok(ctx, crypt, pw, len);  // the owner test left its own key
  return 2;
}

// Gives the masked bit, not 1: 'c' yields 16 when allowed, so test for non-zero. An unknown
// letter, or no encryption at all, is allowed.
int pdf_crypt_permission_allowed(pdf_crypt* crypt, int permission) {
  if (!crypt) return 1;
  switch (permission) {
    case 'p':
      return crypt->p & 4;
    case 'c':
      return crypt->p & 16;
    case 'e':
      return crypt->p & 8;
    case 'n':
      return crypt->p & 32;
    default:
      return 1;
  }
}

// Returns 1 without encryption, 2 when the empty user password opens the file and 0 otherwise. 0
// covers both a password that worked and none that did, so callers must read the access bits to
// tell them apart.
int pdf_crypt_authenticate_two_passwords(gf_context* ctx, pdf_crypt* crypt) {
  if (!crypt) {
    set_access(ctx, access_all, 0);
    return 1;
  }
  qm_settinga* s = qm_settings(ctx);
  password_buffer pw1, pw2;
  pdf_crypt_wipe wipe1(pw1, sizeof pw1), wipe2(pw2, sizeof pw2);
  const size_t len1 = prepare_password(ctx, crypt, s->password1, pw1);
  const size_t len2 = prepare_password(ctx, crypt, s->password2, pw2);

  static const unsigned char empty[1] = {0};
  if (user_ok(ctx, crypt, empty, 0)) {
    // The file is open already, so just one password is tried for owner rights: the second slot,
    // or the first when the second is empty.
    const unsigned char* candidate = len2 ? pw2 : len1 ? pw1 : nullptr;
    const size_t candidate_len = len2 ? len2 : len1;
    if (candidate && owner_ok(ctx, crypt, candidate, candidate_len)) {
      grant_owner(ctx);
    } else {
      if (candidate) user_ok(ctx, crypt, empty, 0);  // restore the user-derived key
      grant_user(ctx);
    }
    return 2;
  }

  // Both slots are tried as owner before either is tried as user, so a user password in the first
  // doesn't hide an owner password in the second. Evaluation stops at the first match, which
  // leaves that password's key in crypt->key.
  if ((len1 && owner_ok(ctx, crypt, pw1, len1)) || (len2 && owner_ok(ctx, crypt, pw2, len2)))
    grant_owner(ctx);
  else if ((len1 && user_ok(ctx, crypt, pw1, len1)) || (len2 && user_ok(ctx, crypt, pw2, len2)))
    grant_user(ctx);
  else
    set_access(ctx, 0, access_all);
  return 0;
}

// Works on the third password slot alone and, unlike the two-password form, throws when nothing
// opens the file. Any normal return is 1, with the rights in the access bits.
int pdf_crypt_authenticate_from_settings(gf_context* ctx, pdf_crypt* crypt) {
  if (!crypt) {
    grant_owner(ctx);
    return 1;
  }
  password_buffer pw;
  pdf_crypt_wipe wipe(pw, sizeof pw);
  const size_t len = prepare_password(ctx, crypt, qm_settings(ctx)->password3, pw);

  static const unsigned char empty[1] = {0};
  if (user_ok(ctx, crypt, empty, 0)) {
    if (len && owner_ok(ctx, crypt, pw, len)) {
      grant_owner(ctx);
    } else {
      // The failed owner test has overwritten crypt->key, so the empty password is run again to
      // bring back the key that opens the file.
      if (len) user_ok(ctx, crypt, empty, 0);
      grant_user(ctx);
    }
    return 1;
  }
  if (owner_ok(ctx, crypt, pw, len)) {
    grant_owner(ctx);
  } else if (user_ok(ctx, crypt, pw, len)) {
    grant_user(ctx);
  } else {
    // Clears the bits before throwing, so a caller that catches the error doesn't find rights left
    // from an earlier document.
    set_access(ctx, 0, access_all);
    gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT971:認証失敗");
  }
  return 1;
}

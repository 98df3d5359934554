/*
 * Checks the MD5, SHA-2, AES and RC4 code and the random bytes of a context. Published vectors fix
 * the results, and comparisons go further: digests fed in pieces against one update, processor
 * instructions against plain code, chained encryption against single blocks, and encryption with a
 * digest against the two steps done in turn. Digest states go through init, any number of updates
 * and one final, which leaves the record zeroed. Cipher keys must be set up before any block is
 * processed.
 */
#include "engine/foundation/crypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/assembly.h"

namespace {

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<unsigned char> unhex(const std::string& s) {
  std::vector<unsigned char> v;
  // The bound i + 1 leaves out an odd last digit, so substr always takes a full pair.
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

// The pointer is good only while the string lives and is not changed.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Looks at every byte of the record, padding included, so clearing the fields one by one may not
// be enough.
template <class T>
bool all_zero(const T& record) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; i++)
    if (p[i]) return false;
  return true;
}

// Digest of m fed in pieces of the given size (0: at once); checks that the
// final zeroes the record.
template <class State>
std::string digest(const std::string& m, size_t piece, void (*init)(State*),
                   void (*update)(State*, const unsigned char*, size_t), void (*final)(State*, unsigned char*),
                   size_t size) {
  State s;
  init(&s);
  // For an empty message the loop does not run, and the final follows the init directly.
  size_t step = piece ? piece : std::max<size_t>(m.size(), 1);
  // The last piece is cut to what is left: 1000 bytes in pieces of 127 end with one of 111.
  for (size_t i = 0; i < m.size(); i += step) update(&s, bytes(m) + i, std::min(step, m.size() - i));
  // Room for the longest digest, the 64 bytes of SHA-512; size sets how many of them are compared.
  unsigned char d[64];
  final(&s, d);
  EXPECT_TRUE(all_zero(s));
  return hex(d, size);
}

std::string md5(const std::string& m, size_t piece = 0) {
  return digest<gf_md5>(m, piece, gf_md5_init, gf_md5_update, gf_md5_final, 16);
}
std::string sha256(const std::string& m, size_t piece = 0) {
  return digest<gf_sha256>(m, piece, gf_sha256_init, gf_sha256_update, gf_sha256_final, 32);
}
// SHA-384 shares the state, update and final of SHA-512; just the init and the length shown
// differ.
std::string sha512(const std::string& m, bool is384, size_t piece = 0) {
  return digest<gf_sha512>(m, piece, is384 ? gf_sha384_init : gf_sha512_init, gf_sha512_update, gf_sha512_final,
                           is384 ? 48 : 64);
}

const std::string kAbc = "abc";
// 56 bytes: with the 0x80 byte and the 8-byte length they make 65, one more than a block of 64, so
// the padding needs a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-512: 112 bytes, the 0x80 byte and a 16-byte length make 129, one more than
// its block of 128.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(Digest, PublishedVectors) {
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5(kAbc), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // 80 bytes, so MD5 has to carry its state from one block into the next.
  EXPECT_EQ(md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");

  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256(kAbc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(k448), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  EXPECT_EQ(sha512("", false),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(sha512(kAbc, false),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(sha512(k896, false),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
            "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
  // SHA-384 has its own initial words: not a truncated SHA-512.
  EXPECT_EQ(sha512(kAbc, true),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
            "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(sha512(k896, true),
            "09330c33f71147e83d192fc782cd1b4753111b173b3b05d2"
            "2fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
  // A million bytes: thousands of blocks, every round of the message schedule.
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha256(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(sha512(million, false),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
  EXPECT_EQ(sha512(million, true),
            "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
            "07b8b3dc38ecc4ebae97ddd87f3d8985");
}

TEST(Digest, PiecesAcrossBlockBoundariesMatchOneUpdate) {
  std::string m;
  // 1000 bytes are 15 blocks of 64 with 40 left over, or 7 blocks of 128 with 104 left over, so
  // both block sizes end on a part block.
  for (int i = 0; i < 1000; i++) m += static_cast<char>(i * 7 + 3);
  // 63, 64 and 65 lie around the block of MD5 and SHA-256, 127 and 129 around that of SHA-512, and
  // 1 fills the block byte by byte.
  for (size_t piece : {1, 63, 64, 65, 127, 129}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(md5(m, piece), md5(m));
    EXPECT_EQ(sha256(m, piece), sha256(m));
    EXPECT_EQ(sha512(m, false, piece), sha512(m, false));
    EXPECT_EQ(sha512(m, true, piece), sha512(m, true));
  }
  // A zero-length update changes nothing.
  gf_md5 a, b;
  gf_md5_init(&a);
  gf_md5_update(&a, bytes(kAbc), 3);
  b = a;
  // With length 0 the pointer is null, so the update must not read from it.
  gf_md5_update(&a, nullptr, 0);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
}

// The compression, by the processor's instructions where it has them,
// against the plain code, block after block from one state.
TEST(Sha256, TransformMatchesThePlainCode) {
  uint32_t fast[8], slow[8];
  for (int i = 0; i < 8; i++) fast[i] = slow[i] = 0x9e3779b9u * uint32_t(i + 1);
  unsigned char block[64];
  // The state is not reset between blocks, so each result feeds the next compression; the
  // assertion stops at the first block that differs.
  for (int round = 0; round < 64; round++) {
    for (int i = 0; i < 64; i++) block[i] = static_cast<unsigned char>(i * 37 + round * 11);
    gf_sha256_transform(fast, block);
    gf_sha256_transform_portable(slow, block);
    ASSERT_EQ(0, memcmp(fast, slow, sizeof fast)) << "block " << round;
  }
}

TEST(Aes, Fips197VectorsAndRoundTrip) {
  // The rounds follow from the key size as bits / 32 + 6, which gives 10, 12 and 14.
  struct Case {
    int bits;
    int rounds;
    const char* cipher;
  } cases[] = {
      {128, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, 14, "8ea2b7ca516745bfeafc49904b496089"},
  };
  std::vector<unsigned char> plain = unhex("00112233445566778899aabbccddeeff");
  unsigned char key[32];
  // One key of bytes 0 to 31 serves all sizes; the shorter ones use its first 16 or 24 bytes.
  for (int i = 0; i < 32; i++) key[i] = static_cast<unsigned char>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // The two directions need key schedules of their own: mode 1 goes with the encrypting one,
    // mode 0 with the decrypting one.
    gf_aes enc, dec;
    ASSERT_EQ(0, gf_aes_set_encrypt_key(&enc, key, c.bits));
    ASSERT_EQ(0, gf_aes_set_decrypt_key(&dec, key, c.bits));
    EXPECT_EQ(enc.nr, c.rounds);
    EXPECT_EQ(dec.nr, c.rounds);
    unsigned char block[16];
    gf_aes_crypt_block(&enc, 1, plain.data(), block);
    EXPECT_EQ(hex(block, 16), c.cipher);
    gf_aes_crypt_block(&dec, 0, block, block);  // in place
    EXPECT_EQ(hex(block, 16), hex(plain.data(), 16));
  }
}

// The chained encryption, whichever instructions serve it, against the
// published CBC vector and against the block cipher chained by hand.
TEST(Aes, Cbc128MatchesTheVectorAndTheBlockCipher) {
  std::vector<unsigned char> key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<unsigned char> iv = unhex("000102030405060708090a0b0c0d0e0f");
  std::vector<unsigned char> data = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  // Works in place and adds no padding: four blocks go in and four come out.
  gf_aes128_cbc_encrypt(key.data(), iv.data(), data.data(), data.size());
  EXPECT_EQ(hex(data.data(), data.size()),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

  // 13312 bytes, or 832 blocks. The first 16 bytes also serve as key and the next 16 as IV, so the
  // encryption runs on copies and this vector stays as it is.
  std::vector<unsigned char> bytes(64 * 208);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 131 + 17);
  std::vector<unsigned char> by_hand = bytes;
  gf_aes aes;
  ASSERT_EQ(gf_aes_set_encrypt_key(&aes, bytes.data(), 128), 0);
  const unsigned char* prev = bytes.data() + 16;
  for (size_t off = 0; off < by_hand.size(); off += 16) {
    // CBC mixes each block with the ciphertext before it, and the first one with the IV.
    for (int i = 0; i < 16; i++) by_hand[off + i] ^= prev[i];
    gf_aes_crypt_block(&aes, 1, &by_hand[off], &by_hand[off]);
    // Points at the ciphertext just written, which the next block is mixed with.
    prev = &by_hand[off];
  }
  std::vector<unsigned char> chained = bytes;
  gf_aes128_cbc_encrypt(bytes.data(), bytes.data() + 16, chained.data(), chained.size());
  EXPECT_EQ(chained, by_hand);
}

// Encryption with the digest of its result against the two done one after
// the other: lengths with and without a part block of each digest, each
// digest, and the digest written over the key it was given.
unsigned char g_first_block[16];
template <int Bits>
int pick_fixed(const unsigned char first[16]) {
  memcpy(g_first_block, first, 16);
  // The choice does not depend on the block, so each digest can be asked for at every length.
  return Bits;
}

TEST(Aes, Cbc128WithDigestMatchesEncryptingThenHashing) {
  int (*const picks[])(const unsigned char*) = {pick_fixed<256>, pick_fixed<384>, pick_fixed<512>};
  // 64 is a whole block for SHA-256 but half of one for the other two; 128 is whole for all three.
  // 64 * 49 and 64 * 239 are 24.5 and 119.5 blocks of 128, so long inputs end in a half block too.
  for (size_t length : {16, 48, 64, 80, 128, 144, 64 * 49, 64 * 239}) {
    std::vector<unsigned char> plain(length);
    for (size_t i = 0; i < length; i++) plain[i] = static_cast<unsigned char>(i * 29 + length);
    for (auto pick : picks) {
      // This call serves to learn the digest size. It leaves plaintext in g_first_block, so the
      // check below passes only if the call under test stores the ciphertext there.
      const int bits = pick(plain.data());
      SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(bits));
      // Bytes 0 to 15 are the key and 16 to 31 the IV; the full 64 are needed because a SHA-512
      // digest is written over them.
      unsigned char key[64];
      for (int i = 0; i < 64; i++) key[i] = static_cast<unsigned char>(i * 7 + bits);
      std::vector<unsigned char> expected = plain;
      gf_aes128_cbc_encrypt(key, key + 16, expected.data(), length);
      // The reference digest is taken over the ciphertext, not over the plain data.
      const std::string m(expected.begin(), expected.end());
      const std::string expected_digest = bits == 256 ? sha256(m) : sha512(m, bits == 384);

      std::vector<unsigned char> data = plain;
      EXPECT_EQ(gf_aes128_cbc_encrypt_digest(key, key + 16, data.data(), length, pick, key), bits);
      EXPECT_EQ(data, expected);
      EXPECT_EQ(hex(g_first_block, 16), hex(expected.data(), 16));
      // 256, 384 or 512 bits are 32, 48 or 64 bytes of the array that held the key.
      EXPECT_EQ(hex(key, bits / 8), expected_digest);
    }
  }
}

// The block cipher, by the processor's instructions where it has them,
// against the tables, for every key size, both ways and in place.
TEST(Aes, BlocksMatchTheTables) {
  unsigned char key[32];
  for (int i = 0; i < 32; i++) key[i] = static_cast<unsigned char>(i * 29 + 5);
  for (int bits : {128, 192, 256}) {
    SCOPED_TRACE(bits);
    gf_aes enc, dec;
    ASSERT_EQ(0, gf_aes_set_encrypt_key(&enc, key, bits));
    ASSERT_EQ(0, gf_aes_set_decrypt_key(&dec, key, bits));
    unsigned char block[16];
    for (int i = 0; i < 16; i++) block[i] = static_cast<unsigned char>(i * 53 + bits);
    for (int round = 0; round < 64; round++) {
      for (const gf_aes* aes : {&enc, &dec}) {
        // 1 for the encrypting schedule and 0 for the decrypting one, so mode and schedule always
        // agree.
        const int mode = aes == &enc;
        unsigned char fast[16], slow[16];
        gf_aes_crypt_block(aes, mode, block, fast);
        gf_aes_crypt_block_portable(aes, mode, block, slow);
        ASSERT_EQ(hex(fast, 16), hex(slow, 16)) << "mode " << mode << " round " << round;
        // Comes after both separate results are taken, because it overwrites their input.
        gf_aes_crypt_block(aes, mode, block, block);
        ASSERT_EQ(hex(block, 16), hex(slow, 16));
      }
    }
  }
}

TEST(Aes, UnsupportedKeySizesAreRefusedUntouched) {
  unsigned char key[64] = {};
  for (int bits : {0, 64, 512}) {
    gf_aes a;
    // A marker no key setup would leave, so a refused call that still wrote the round count would
    // show.
    a.nr = -7;
    // 1 reports a refused size, where the supported sizes give 0.
    EXPECT_EQ(1, gf_aes_set_encrypt_key(&a, key, bits));
    EXPECT_EQ(1, gf_aes_set_decrypt_key(&a, key, bits));
    EXPECT_EQ(a.nr, -7);
  }
}

TEST(Rc4, PublishedVectorsAndSymmetry) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const Case& c : cases) {
    std::string key = c.key, plain = c.plain;
    gf_rc4 rc4;
    gf_rc4_init(&rc4, bytes(key), key.size());
    std::vector<unsigned char> out(plain.size());
    // Two calls: the key stream carries on.
    gf_rc4_crypt(&rc4, out.data(), bytes(plain), 2);
    // The second call starts at offset 2 in both buffers, matching where the key stream stands.
    gf_rc4_crypt(&rc4, out.data() + 2, bytes(plain) + 2, plain.size() - 2);
    EXPECT_EQ(hex(out.data(), out.size()), c.cipher);
    // Encrypting and decrypting are the same operation, but the key stream has moved on, so the
    // state is set up again to bring it back to its start.
    gf_rc4_init(&rc4, bytes(key), key.size());
    gf_rc4_crypt(&rc4, out.data(), out.data(), out.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  }
  // A one-byte key is used at every scheduling step: same as that byte repeated.
  gf_rc4 one, many;
  unsigned char k1 = 0x5A, k5[5] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
  gf_rc4_init(&one, &k1, 1);
  gf_rc4_init(&many, k5, 5);
  // Comparing the whole record shows that the key is taken round and round by its length and that
  // the length itself is not stored.
  EXPECT_EQ(0, memcmp(&one, &many, sizeof one));
}

TEST(Random, FollowsTheGeneratorFromItsSeed) {
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  // Replaces the clock's seed with a fixed one, so the bytes can be compared with known values.
  ctx->random.state[0] = 0x330E;
  ctx->random.state[1] = ctx->random.state[2] = 0;
  unsigned char first[16], second[16];
  gf_fill_random_bytes(ctx, first);
  // First state 0x5DEECE66D * 0x330E + 11 mod 2^48 = 0x2BBB62DC5101, whose
  // bits 17..24 are 0x6E; the block ends in state 0xC6DBB4CC601E.
  EXPECT_EQ(hex(first, 16), "6ec00a91d0f269aebab4483b0b5cea66");
  // The 48-bit state is kept as three 16-bit words, lowest first: 0xC6DBB4CC601E is 601E, B4CC,
  // C6DB.
  EXPECT_EQ(ctx->random.state[0], 0x601E);
  EXPECT_EQ(ctx->random.state[1], 0xB4CC);
  EXPECT_EQ(ctx->random.state[2], 0xC6DB);
  // Goes on from the state the first call left; a generator seeded anew at each call would give
  // the same block again.
  gf_fill_random_bytes(ctx, second);
  EXPECT_NE(0, memcmp(first, second, 16));
  gf_drop_context(ctx);
}

}  // namespace

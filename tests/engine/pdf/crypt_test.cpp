// The standard security handler and decryption: the key derivations, the
// dictionary faults with their messages, string and stream decryption, the
// permissions, and AES string edge cases. The corpus's encrypted files are
// in crypt_corpus_test.cpp.
#include "engine/pdf/crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/crypt.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "sdk/core/context_tree.h"
#include "tests/engine/pdf/crypt_fixture.h"
#include "tests/support/pdf_object_support.h"

namespace {

using crypt_test::CryptTest;

// Revision 6 file keys from fixed entries, user and owner, for passwords
// whose copies fill whole digest blocks or leave part of one: values the
// hash gave when it opened the corpus's files, which these cases do not
// need.
TEST_F(CryptTest, Revision6KeysForFixedEntriesStayTheSame) {
  // The record is filled by hand instead of from a dictionary, so nothing but the key derivation
  // is under test. Zeroing it first keeps the unset fields from varying between runs.
  pdf_crypt c;
  std::memset(&c, 0, sizeof c);
  c.r = 6;
  c.length = 256;
  for (int i = 0; i < 48; i++) {
    // The cast wraps at 256, so i = 7 gives 270 - 256 = 14. As the value depends on the position,
    // reading an entry at a wrong offset changes the key.
    c.u[i] = static_cast<unsigned char>(i * 37 + 11);
    c.o[i] = static_cast<unsigned char>(i * 91 + 5);
  }
  for (int i = 0; i < 32; i++) {
    c.ue[i] = static_cast<unsigned char>(i * 13);
    c.oe[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  // The expected keys are 32 bytes in hex. The passwords are 0, 1, 8, 33 and 127 bytes long.
  struct {
    std::string password;
    const char* user_key;
    const char* owner_key;
  } cases[] = {
      {"", "793d981ea8594add3d31d31eab6d628f3e958a949b706daa9812aef963afc5c1",
       "75a658c7ea1959e85a2cf848e6514a8b94459e5eebed87736e70d3a32c106135"},
      {"p", "37f967897c9ea4ed57ab2b0a40cf6655fb257d29337df7f03abb1bf345058060",
       "443637362d72210fc550e9cb2296b2065b1a2051606dd1227daba41b8e355fe3"},
      {"owner456", "d68fca6f7e93ed7091ae2f67729838cc3577785854f30e400f55771408b0dd91",
       "cb145c2bf8ae5ec924c5d3c9683a9a6b4fab59f005bd4bf4a41bda31add529c5"},
      {std::string(33, 'q'), "32b72f1a79660832aadde6161abfbc11e552c4adb2b9d28351d6afc872745088",
       "edf41abe2b3ab0eff4d8fe82eb7445357b69cdeb5a2041c5644c9c0d5d223c45"},
      {std::string(127, 'x'), "d0204a217091e697bae62404914cb58251d4ffceeb3e0fd4ec76c9f15f3316b9",
       "a6d662be37cfac82616d6ce850fa238bf3ddcc44dbfb9e3cdfb6f85f1623a9de"},
  };
  auto key_hex = [&] {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The high half of each byte comes first, so 0x79 gives "79".
    for (unsigned char b : c.key) h += std::string{digits[b >> 4], digits[b & 15]};
    return h;
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.password.size());
    const auto* pw = reinterpret_cast<const unsigned char*>(t.password.data());
    // The invented entries match no password, hence the 0. The file key is derived and stored in
    // the record all the same, and that key is what the test compares.
    EXPECT_EQ(pdf_authenticate_user_password(ctx, &c, pw, t.password.size()), 0);
    EXPECT_EQ(key_hex(), t.user_key);
    EXPECT_EQ(pdf_authenticate_owner_password(ctx, &c, pw, t.password.size()), 0);
    EXPECT_EQ(key_hex(), t.owner_key);
  }
}

// Revision 6 keys are remembered between documents: a key must still follow
// every byte the hash reads, whichever was asked before.
TEST_F(CryptTest, Revision6KeysFollowEachInputWhenAskedAgain) {
  pdf_crypt c;
  std::memset(&c, 0, sizeof c);
  c.r = 6;
  c.length = 256;
  // U equals O and UE equals OE, so a user key and an owner key for the same password can differ
  // only through what else the owner's hash takes in.
  for (int i = 0; i < 48; i++) c.u[i] = c.o[i] = static_cast<unsigned char>(i * 37 + 11);
  for (int i = 0; i < 32; i++) c.ue[i] = c.oe[i] = static_cast<unsigned char>(i * 13);
  // Returns the raw file key the attempt leaves in the record. The result of the call is ignored,
  // since these made-up entries fit no password.
  auto key_of = [&](const std::string& pw, bool owner) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(pw.data());
    if (owner)
      pdf_authenticate_owner_password(ctx, &c, bytes, pw.size());
    else
      pdf_authenticate_user_password(ctx, &c, bytes, pw.size());
    return std::string(reinterpret_cast<const char*>(c.key), 32);
  };
  const std::string user = key_of("pw", false);
  const std::string owner = key_of("pw", true);
  // With equal salts and sealed keys, only U as the owner's input parts them.
  EXPECT_NE(user, owner);
  // A longer and a shorter password sharing a beginning with "pw" must not be given its remembered
  // key.
  EXPECT_NE(key_of("pw2", false), user);
  EXPECT_NE(key_of("p", false), user);
  // Each row names a byte to alter, the side whose hash reads it, and the key that side had
  // before. The pointers reach into c, so altering a byte changes the record in use.
  struct {
    unsigned char* byte;
    bool owner;
    const std::string& before;
  } changes[] = {
      {&c.u[40], false, user},  // the user's key salt
      {&c.o[40], true, owner},  // the owner's key salt
      {&c.u[0], true, owner},   // U, read by the owner's hash only
  };
  for (const auto& t : changes) {
    SCOPED_TRACE(t.byte - c.u);
    *t.byte ^= 1;
    // The lowest bit is flipped here and flipped back after. A memory that left this byte out of
    // its lookup would return the old key at this point.
    EXPECT_NE(key_of("pw", t.owner), t.before);
    *t.byte ^= 1;
    EXPECT_EQ(key_of("pw", t.owner), t.before);
  }
  EXPECT_EQ(key_of("pw", false), user);
  // Wiped, as at the SDK's end, they are worked out anew.
  pdf_forget_password_hashes();
  // The keys must equal those from before the wipe, so a remembered key and a freshly computed one
  // are interchangeable.
  EXPECT_EQ(key_of("pw", false), user);
  EXPECT_EQ(key_of("pw", true), owner);
}

TEST_F(CryptTest, DictionaryFaultsThrowTheirMessagesAndLeaveNothing) {
  // Two hex digits make one byte: 64 digits are a 32-byte entry and 96 a 48-byte one. Revision 6
  // takes the longer O and U; the rows for revision 3 use the longer one to provoke a length
  // fault.
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  const std::string o48 = "<" + std::string(96, 'a') + ">";
  const std::string k32 = o32;
  // Leaves out V and R, which the rows add as needed; with neither, the version counts as unknown.
  const std::string base = "/Filter /Standard /O " + o32 + " /U " + o32 + " /P -4 ";
  const std::string r6 = "/Filter /Standard /V 5 /R 6 /O " + o48 + " /U " + o48 + " /P -4 ";
  // Key lengths fail in two ways: 44 is not a multiple of 8, while 136 is one but exceeds 128. The
  // crypt filter's own Length has the same pair of faults, with 44 and 256. For version 5 a
  // missing R is an error, as no revision is guessed there.
  struct {
    std::string dict;
    const char* message;
  } cases[] = {
      {"<< /V 1 /R 2 >>", "CRYPT79:暗号フィルタ指定なし"},
      {"<< /Filter /Custom /V 1 >>", "CRYPT85:不明暗号フィルタ'Custom'"},
      {"<< " + base + "/V 3 /R 3 >>", "CRYPT96:不明暗号バージョン"},
      {"<< " + base + " >>", "CRYPT96:不明暗号バージョン"},
      {"<< " + base + "/V 5 >>", "CRYPT118:暗号辞書にバージョンと値無し"},
      {"<< " + base + "/V 2 /R 7 >>", "CRYPT125:Crypt revision不明"},
      {"<< /Filter /Standard /V 2 /R 3 /O " + o48 + " /U " + o32 + " >>", "CRYPT138:暗号辞書オーナーパスワード無し"},
      {"<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U " + o48 + " >>", "CRYPT156:暗号辞書ユーザーパスワード無し"},
      {"<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U 5 >>", "CRYPT156:暗号辞書ユーザーパスワード無し"},
      {"<< " + r6 + "/UE " + k32 + " >>", "CYPT175:暗号辞書オーナー暗号鍵無し"},
      {"<< " + r6 + "/OE " + k32 + " /UE <00> >>", "CRYPT184:暗号辞書ユーザー暗号鍵無し"},
      {"<< " + base + "/V 2 /R 3 /Length 44 >>", "CRYPT222:不正鍵長"},
      {"<< " + base + "/V 2 /R 3 /Length 136 >>", "CRYPT228:不正鍵長"},
      {"<< " + base + "/V 4 /R 4 /StmF /Other >>", "CRYPT316:フィルターがIdentityでもStdCFでもない(0 0 R)"},
      {"<< " + base + "/V 4 /R 4 /CF << /Other << >> >> /StmF /StdCF >>", "CRYPT351:フィルタ解析不可(0 0 R)"},
      {"<< " + base + "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 44 >> >> /StrF /StdCF >>", "CRYPT359:不正鍵長"},
      {"<< " + base + "/V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 256 >> >> /StrF /StdCF >>", "CRYPT364:不正鍵長"},
      {"<< " + r6 + "/OE " + k32 + " /UE " + k32 + " /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /StdCF >>",
       "CRYPT367:不正鍵長"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    pdf_holder dict(ctx, parse(c.dict));
    pdf_holder id(ctx, parse("[<01> <02>]"));
    // Counted after both inputs are parsed, so an equal count afterwards means the failed
    // constructor freed its partly built record. The caller gets no pointer it could drop.
    const long before = live_blocks();
    EXPECT_EQ(message_of([&] { pdf_new_crypt(ctx, dict.get(), id.get()); }), c.message);
    EXPECT_EQ(live_blocks(), before);
  }
}

TEST_F(CryptTest, LenientDictionaryEntriesWarnAndTakeDefaults) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  // Three lenient entries at once: R is missing, U has 40 hex digits and so 20 bytes instead of
  // 32, and Length is 5.
  pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /O " + o32 + " /U <" + std::string(40, 'b') +
                                        "> /P -4 /Length 5 >>"));
  ASSERT_TRUE(crypt);
  EXPECT_EQ(last_warning(), "encryption password key too short (20)");
  EXPECT_EQ(crypt->r, 3);  // guessed from V
  // Length 5 is taken as bytes: 5 * 8 = 40 bits.
  EXPECT_EQ(crypt->length, 40);
  // The short U is copied as far as it goes, up to index 19, and the rest stays zero.
  EXPECT_EQ(crypt->u[19], 0xbb);
  EXPECT_EQ(crypt->u[20], 0);
  EXPECT_EQ(crypt->encrypt_metadata, 1);

  // P is left out and becomes -4. The ID array has one element instead of two, so it is not used
  // and the record's id stays null.
  crypt.reset(new_crypt("<< /Filter /Standard /V 1 /R 2 /O " + o32 + " /U " + o32 + " /EncryptMetadata false >>",
                        "[<01>]"));
  EXPECT_EQ(last_warning(), "missing file identifier, may not be able to do decryption");
  EXPECT_EQ(crypt->p, -4);
  EXPECT_EQ(crypt->encrypt_metadata, 0);
  EXPECT_EQ(crypt->id, nullptr);

  // An unknown CFM name does not throw; the filter ends up with no encryption method.
  crypt.reset(new_crypt("<< /Filter /Standard /V 4 /R 4 /O " + o32 + " /U " + o32 +
                        " /CF << /StdCF << /CFM /Other >> >> /StmF /StdCF >>"));
  EXPECT_EQ(last_warning(), "unknown encryption method: Other");
  EXPECT_EQ(crypt->stmf.method, PDF_CRYPT_NONE);
}

// A version 4 handler without Length whose stream filter is Identity: the
// AESV2 string filter still gets a 128-bit key, so its strings decrypt.
TEST_F(CryptTest, AesFiltersKeepTheirKeySizesWhateverTheLengthSays) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 4 /R 4 /O " + o32 + " /U " + o32 +
                                        " /P -4 /CF << /StdCF << /CFM /AESV2 >> >> /StmF /Identity /StrF /StdCF >>"));
  ASSERT_TRUE(crypt);
  EXPECT_EQ(crypt->length, 128);
  EXPECT_EQ(crypt->strf.length, 128);
  EXPECT_EQ(crypt->stmf.method, PDF_CRYPT_NONE);

  unsigned char key[32];
  // The plaintext is encrypted by hand under the key for object 7, so the decrypt call further
  // down must name the same object.
  ASSERT_EQ(pdf_compute_object_key(crypt.get(), &crypt->strf, 7, 0, key), 16);
  gf_aes aes;
  gf_aes_set_encrypt_key(&aes, key, 128);
  unsigned char block[16] = "secret text";
  // The text is 11 bytes long, so five padding bytes, each holding the value 5, complete the block
  // of 16.
  std::memset(block + 11, 5, 5);  // padding
  const unsigned char iv[16] = {1, 2, 3};
  // An AES string starts with its initialization vector in the clear, followed by the cipher
  // blocks.
  std::string cipher(reinterpret_cast<const char*>(iv), 16);
  // Chaining mixes the vector into the first block before encryption; with a single block that is
  // all there is to it. The 1 passed next selects encryption.
  for (int i = 0; i < 16; i++) block[i] ^= iv[i];
  gf_aes_crypt_block(&aes, 1, block, block);
  cipher.append(reinterpret_cast<char*>(block), 16);
  std::string plain;
  EXPECT_EQ(message_of([&] { plain = decrypt(crypt.get(), cipher, 7); }), "");
  EXPECT_EQ(plain, "secret text");

  // The crypt filter asks for Length 16, but AESV3 fixes its key at 256 bits whatever the entry
  // says.
  crypt.reset(new_crypt("<< /Filter /Standard /V 5 /R 6 /O " + std::string("<") + std::string(96, 'a') + "> /U <" +
                        std::string(96, 'a') + "> /OE " + o32 + " /UE " + o32 +
                        " /CF << /StdCF << /CFM /AESV3 /Length 16 >> >> /StmF /StdCF /StrF /StdCF >>"));
  ASSERT_TRUE(crypt);
  EXPECT_EQ(crypt->stmf.length, 256);
  // The object key is as long as the whole 32-byte file key, without the cap of 16 that the other
  // methods have.
  EXPECT_EQ(pdf_compute_object_key(crypt.get(), &crypt->stmf, 7, 0, key), 32);
}

TEST_F(CryptTest, ObjectKeysAreFiveBytesLongerThanTheFileKeyUpToSixteen) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  for (int length : {40, 128}) {
    pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U " + o32 +
                                          " /Length " + std::to_string(length) + " >>"));
    unsigned char key[32];
    // 40 bits are 5 bytes, and 5 + 5 = 10. 128 bits are 16 bytes, and 16 + 5 = 21 is cut to 16.
    EXPECT_EQ(pdf_compute_object_key(crypt.get(), &crypt->strf, 12, 0, key), length == 40 ? 10 : 16);
  }
}

// Strings encrypted by hand under a fixed object key, through the string
// filter of an AESV2 handler.
struct AesStringTest : CryptTest {
  pdf_crypt_holder crypt;
  // Handed to the decryption directly, so no object number or password plays a part in these
  // tests.
  unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

  AesStringTest() {
    // Allocated by the engine because the holder gives it back through the engine's own drop. Only
    // the string filter is set, which is what string decryption consults.
    crypt.reset(ctx, gf_malloc_struct<pdf_crypt>(ctx));
    crypt->strf = {PDF_CRYPT_AESV2, 128};
  }
  // Vector and CBC blocks of the plaintext (whole blocks, padding included).
  std::string encrypt(const std::string& plain) {
    gf_aes aes;
    gf_aes_set_encrypt_key(&aes, key, 128);
    std::string out(16, '\x42');
    unsigned char prev[16];
    // prev holds the block to chain with: at first the same 16 bytes of 0x42 that were written as
    // the vector, later the previous cipher block.
    std::memset(prev, 0x42, 16);
    // The inner loop reads 16 bytes on every pass, so plain must be a whole number of blocks, its
    // padding included.
    for (size_t off = 0; off < plain.size(); off += 16) {
      for (int i = 0; i < 16; i++) prev[i] ^= static_cast<unsigned char>(plain[off + i]);
      gf_aes_crypt_block(&aes, 1, prev, prev);
      out.append(reinterpret_cast<char*>(prev), 16);
    }
    return out;
  }
  // Decrypts obj in place and returns the error message, "" when there was none.
  std::string run(pdf_object obj) {
    std::string error = message_of([&] { pdf_decrypt_object_strings(ctx, crypt.get(), obj, key, 16); });
    return error;
  }
  std::string decrypt_bytes(const std::string& bytes) {
    pdf_holder s(ctx, pdf_new_string(ctx, bytes.data(), bytes.size()));
    EXPECT_EQ(run(s.get()), "");
    return std::string(pdf_string_bytes(ctx, s.get()), pdf_string_length(ctx, s.get()));
  }
};

TEST_F(AesStringTest, PaddingDecidesTheLengthAndBadInputIsKeptWithAWarning) {
  const std::string text16 = "sixteen bytes!!!";
  // Text that already fills its blocks gets a whole extra block of padding, 16 bytes of value 16,
  // all of which has to be removed.
  EXPECT_EQ(decrypt_bytes(encrypt(text16 + std::string(16, '\x10'))), text16);
  const std::string text28 = "twenty-eight bytes of text..";
  EXPECT_EQ(decrypt_bytes(encrypt(text28 + std::string(4, '\x04'))), text28);
  // An empty string has not even a vector; it stays empty and raises no error.
  EXPECT_EQ(decrypt_bytes(""), "");

  // 20 bytes are no whole number of blocks, so the string is kept as it was and only a warning is
  // given.
  const std::string short20(20, 'x');
  EXPECT_EQ(decrypt_bytes(short20), short20);
  EXPECT_EQ(last_warning(), "invalid string length for aes encryption");

  // The last byte claims 17 bytes of padding, more than a block holds.
  const std::string bad = encrypt(text16 + std::string(15, 'y') + '\x11');
  const std::string got = decrypt_bytes(bad);
  EXPECT_EQ(last_warning(), "aes padding out of range");
  // Decryption writes the text over the string from its start. The 48 bytes are a vector and two
  // blocks, so the 32 decrypted bytes cover the first 32 and the length stays 48.
  ASSERT_EQ(got.size(), bad.size());
  EXPECT_EQ(got.substr(0, 16), text16);
  EXPECT_EQ(got.substr(32), bad.substr(32));  // the final cipher block stays
}

TEST_F(AesStringTest, StringsNestedInContainersAreDecryptedButReferencesAreNot) {
  const std::string cipher = encrypt("nested" + std::string(10, '\x0a'));
  pdf_holder dict(ctx, parse("<< /A [ 1 (x) ] /B 5 0 R >>"));
  pdf_object array = pdf_dict_get(ctx, dict.get(), PDF_NAME(A));
  // The array takes over the new string, so it is not dropped here. It lands at index 2, after the
  // number and the one-byte string.
  pdf_array_push_drop(ctx, array, pdf_new_string(ctx, cipher.data(), cipher.size()));
  EXPECT_EQ(run(dict.get()), "");
  EXPECT_EQ(std::string(pdf_string_bytes(ctx, pdf_array_get(ctx, array, 2))), "nested");
  // The one-byte string just before it is too short for AES, yet its warning did not stop the walk
  // from reaching the string after it.
  EXPECT_EQ(last_warning(), "invalid string length for aes encryption");  // the one-byte string

  crypt->strf.method = PDF_CRYPT_AESV3;
  pdf_holder s(ctx, pdf_new_string(ctx, cipher.data(), cipher.size()));
  // Ten bytes are no AES key size, so setting up the key fails. Unlike bad string data, this
  // throws instead of warning.
  EXPECT_EQ(message_of([&] { pdf_decrypt_object_strings(ctx, crypt.get(), s.get(), key, 10); }),
            "CRYPT1338:AES鍵 初期化失敗");
}

TEST_F(CryptTest, Rc4StringsAndStreamsDecryptAlikeAndIdentityPassesThrough) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U " + o32 + " >>"));
  const std::string text = "plain text of object 3";
  const std::string cipher = decrypt(crypt.get(), text, 3);  // RC4 is its own inverse
  EXPECT_NE(cipher, text);
  EXPECT_EQ(decrypt(crypt.get(), cipher, 3), text);

  // Runs the cipher text through whatever stream the callback builds on it. The source is dropped
  // before the read, which works because the built stream holds it.
  auto read_through = [&](auto open) {
    gf_stream* raw = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
    gf_stream* stm = open(raw);
    gf_drop_stream(ctx, raw);
    unsigned char buf[64];
    std::string out(reinterpret_cast<char*>(buf), gf_read(ctx, stm, buf, sizeof buf));
    gf_drop_stream(ctx, stm);
    return out;
  };
  // Object number 3 again, since the cipher text was made with that object's key.
  EXPECT_EQ(read_through([&](gf_stream* s) { return pdf_open_crypt_method(ctx, s, crypt.get(), &crypt->stmf, 3, 0); }),
            text);
  EXPECT_EQ(read_through([&](gf_stream* s) {
              return pdf_open_crypt_stream(ctx, s, crypt.get(), PDF_NAME(Identity), 3, 0);
            }),
            cipher);
  // Naming StdCF picks the record's stream filter and so must read the same as the call that
  // passes the filter itself.
  EXPECT_EQ(read_through([&](gf_stream* s) {
              return pdf_open_crypt_stream(ctx, s, crypt.get(), PDF_NAME(StdCF), 3, 0);
            }),
            text);
  gf_stream* raw = gf_open_memory(ctx, nullptr, 0);
  EXPECT_EQ(message_of([&] { pdf_open_crypt_stream(ctx, raw, crypt.get(), PDF_NAME(Name), 3, 0); }),
            "CRYPT316:フィルターがIdentityでもStdCFでもない(0 0 R)");
  // The failed open does not take over its input stream, so the caller still drops it.
  gf_drop_stream(ctx, raw);
}

TEST_F(CryptTest, PermissionsFollowTheBitsOfP) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  // -2072 has the bits of value 4 and 16 clear, which govern printing and copying, and those of
  // value 8 and 32 set, which govern editing and notes.
  pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U " + o32 + " /P -2072 >>"));
  EXPECT_EQ(pdf_crypt_permission_allowed(crypt.get(), 'p'), 0);
  EXPECT_EQ(pdf_crypt_permission_allowed(crypt.get(), 'c'), 0);
  EXPECT_NE(pdf_crypt_permission_allowed(crypt.get(), 'e'), 0);
  EXPECT_NE(pdf_crypt_permission_allowed(crypt.get(), 'n'), 0);
  // An unknown letter is allowed, and so is any request when there is no crypt record.
  EXPECT_EQ(pdf_crypt_permission_allowed(crypt.get(), 'x'), 1);
  EXPECT_EQ(pdf_crypt_permission_allowed(nullptr, 'p'), 1);
}

TEST_F(CryptTest, UnencryptedDataGoesToTheSinkInOneCall) {
  std::vector<std::string> calls;
  // The lambda captures nothing so that it converts to the plain function pointer of a sink; the
  // vector travels through arg instead.
  auto sink = [](gf_context*, void* arg, const unsigned char* data, size_t length) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(reinterpret_cast<const char*>(data), length);
  };
  // With a null record there is nothing to encrypt, so the bytes must arrive unchanged and not
  // split up.
  pdf_encrypt_data(ctx, nullptr, 1, 0, sink, &calls, reinterpret_cast<const unsigned char*>("abc"), 3);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "abc");
}

}  // namespace

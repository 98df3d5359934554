// The standard security handler and decryption: Encrypt dictionaries of the
// corpus's encrypted files authenticated and used to decrypt their strings
// and streams, the dictionary faults with their messages, the password logic
// over the settings slots, and AES string edge cases.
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
#include "tests/support/pdf_object_support.h"
#include "tests/support/test_support.h"

namespace {

const char kOriginalAuthor[] = "corpus generator";

struct CryptTest : pdf_test::ObjectTest {
  CryptTest() { qm_new_context(ctx); }
  ~CryptTest() override { qm_drop_context(ctx); }

  qm_settinga* settings() { return qm_settings(ctx); }

  // Parses one object from text, or from data at an offset ("N G obj" there).
  pdf_object parse_at(const std::string& data, size_t offset, int64_t* stream_offset = nullptr) {
    gf_stream* stm = pdf_test::open_bytes(ctx, data, false);
    pdf_lexbuf_scope lb(ctx);
    int num, gen, repair = 0;
    int64_t ofs = 0;
    pdf_object obj = nullptr;
    try {
      gf_try_scope guard(ctx);
      gf_seek(ctx, stm, static_cast<int64_t>(offset), 0);
      obj = pdf_parse_indirect_object(ctx, nullptr, stm, &lb.lb, &num, &gen, &ofs, &repair);
    } catch (const gf_error& e) {
      ADD_FAILURE() << "parse failed: " << e.what();
    }
    gf_drop_stream(ctx, stm);
    if (stream_offset) *stream_offset = ofs;
    return obj;
  }
  pdf_object parse(const std::string& text) { return parse_at("1 0 obj " + text + " endobj", 0); }

  // Runs f inside a try and gives the message of its error, or "".
  template <class F>
  std::string message_of(F f) {
    std::string text = error_of(f);
    return text == "(no error)" ? "" : text.substr(text.find(' ') + 1);
  }

  std::string last_warning() {
    int count;
    return gf_last_warning(ctx, &count);
  }

  pdf_crypt* new_crypt(const std::string& encrypt, const std::string& id = "[<0102030405060708> <00>]") {
    pdf_holder dict(ctx, parse(encrypt));
    pdf_holder ids(ctx, parse(id));
    pdf_crypt* crypt = nullptr;
    std::string error = message_of([&] { crypt = pdf_new_crypt(ctx, dict.get(), ids.get()); });
    EXPECT_EQ(error, "");
    return crypt;
  }

  // Decrypts a string the way the object loader does for object num.
  std::string decrypt(pdf_crypt* crypt, const std::string& bytes, int num, int gen = 0) {
    pdf_holder s(ctx, pdf_new_string(ctx, bytes.data(), bytes.size()));
    unsigned char key[32];
    const int len = pdf_compute_object_key(crypt, &crypt->strf, num, gen, key);
    pdf_decrypt_object_strings(ctx, crypt, s.get(), key, len);
    return std::string(pdf_string_bytes(ctx, s.get()), pdf_string_length(ctx, s.get()));
  }
};

// An encrypted corpus file: its Encrypt dictionary, trailer ID and the Info
// dictionary's object, whose Author the original file gives in the clear.
struct EncryptedFile {
  std::string data;
  size_t encrypt_offset = 0;
  size_t info_offset = 0;
  int info_num = 0;
  std::string id_text;

  static size_t object_offset(const std::string& data, int num) {
    const std::string head = "\n" + std::to_string(num) + " 0 obj";
    size_t at = data.find(head);
    return at == std::string::npos ? at : at + 1;
  }
  static int reference_after(const std::string& trailer, const std::string& key) {
    size_t at = trailer.find(key);
    return at == std::string::npos ? 0 : std::atoi(trailer.c_str() + at + key.size());
  }

  explicit EncryptedFile(const std::string& path) : data(test_support::read_file(path)) {
    const std::string trailer = data.substr(data.rfind("trailer"));
    encrypt_offset = object_offset(data, reference_after(trailer, "/Encrypt "));
    info_num = reference_after(trailer, "/Info ");
    if (info_num) info_offset = object_offset(data, info_num);
    const size_t id = trailer.find("/ID");
    id_text = trailer.substr(id + 3, trailer.find(']', id) - id - 2);
  }
};

struct CorpusCase {
  const char* file;
  const char* user;  // "" for an empty user password
  const char* owner;
  int r;
  int length;
  int method;
};

const CorpusCase kCorpus[] = {
    {"generated/latin-enc-r2-rc4-40.pdf", "user123", "owner456", 2, 40, PDF_CRYPT_RC4},
    {"generated/latin-enc-r3-rc4-128.pdf", "user123", "owner456", 3, 128, PDF_CRYPT_RC4},
    {"generated/latin-enc-r3-rc4-128-empty-user.pdf", "", "owner456", 3, 128, PDF_CRYPT_RC4},
    {"generated/latin-enc-r4-aes128.pdf", "user123", "owner456", 4, 128, PDF_CRYPT_AESV2},
    {"generated/latin-enc-r6-aes256.pdf", "user123", "owner456", 6, 256, PDF_CRYPT_AESV3},
    {"generated/latin-enc-r6-aes256-empty-user.pdf", "", "owner456", 6, 256, PDF_CRYPT_AESV3},
};

struct CorpusCrypt {
  CryptTest* t;
  EncryptedFile file;
  pdf_crypt* crypt = nullptr;

  CorpusCrypt(CryptTest* test, const std::string& path) : t(test), file(path) {
    pdf_holder dict(t->ctx, t->parse_at(file.data, file.encrypt_offset));
    pdf_holder id(t->ctx, t->parse(file.id_text));
    std::string error = t->message_of([&] { crypt = pdf_new_crypt(t->ctx, dict.get(), id.get()); });
    EXPECT_EQ(error, "");
  }
  ~CorpusCrypt() { pdf_drop_crypt(t->ctx, crypt); }

  // The Info Author decrypted with the key the last password test left.
  std::string author() {
    pdf_holder info(t->ctx, t->parse_at(file.data, file.info_offset));
    unsigned char key[32];
    const int len = pdf_compute_object_key(crypt, &crypt->strf, file.info_num, 0, key);
    pdf_decrypt_object_strings(t->ctx, crypt, info.get(), key, len);
    pdf_holder name(t->ctx, pdf_new_name(t->ctx, "Author"));
    pdf_object author = pdf_dict_get(t->ctx, info.get(), name.get());
    return std::string(pdf_string_bytes(t->ctx, author), pdf_string_length(t->ctx, author));
  }
};

TEST_F(CryptTest, CorpusFilesAuthenticateTheirPasswordsAndDecryptTheirStrings) {
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.file);
    CORPUS_FILE_OR_SKIP(path, c.file);
    CorpusCrypt file(this, path);
    pdf_crypt* crypt = file.crypt;
    EXPECT_EQ(crypt->r, c.r);
    EXPECT_EQ(crypt->length, c.length);
    EXPECT_EQ(crypt->strf.method, c.method);
    EXPECT_EQ(crypt->stmf.method, c.method);

    const bool empty_user = c.user[0] == 0;
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, c.user), 2);
    EXPECT_EQ(file.author(), kOriginalAuthor);
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, c.owner), 4);
    EXPECT_EQ(file.author(), kOriginalAuthor);
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, "user1234"), 0);
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, nullptr), empty_user ? 2 : 0);
  }
}

TEST_F(CryptTest, PasswordCharactersOutsidePdfDocEncodingAreDropped) {
  unsigned char out[16];
  ASSERT_EQ(pdf_password_to_pdfdoc(ctx, "\xC3\xA9\xE2\x82\xAC\xE2\x80\xA2x\xE6\xBC\xA2\x7F", out, sizeof out), 4u);
  EXPECT_EQ(std::memcmp(out, "\xE9\xA0\x80x", 5), 0);
  EXPECT_EQ(pdf_password_to_pdfdoc(ctx, "abcdef", out, 4), 3u);
  EXPECT_EQ(out[3], 0);

  CORPUS_FILE_OR_SKIP(path, "generated/latin-enc-r4-aes128.pdf");
  CorpusCrypt file(this, path);
  EXPECT_EQ(pdf_crypt_try_password(ctx, file.crypt, "user\xE6\xBC\xA2" "123"), 2);
}

// Revision 6 file keys from fixed entries, user and owner, for passwords
// whose copies fill whole digest blocks or leave part of one: values the
// hash gave when it opened the corpus's files, which these cases do not
// need.
TEST_F(CryptTest, Revision6KeysForFixedEntriesStayTheSame) {
  pdf_crypt c;
  std::memset(&c, 0, sizeof c);
  c.r = 6;
  c.length = 256;
  for (int i = 0; i < 48; i++) {
    c.u[i] = static_cast<unsigned char>(i * 37 + 11);
    c.o[i] = static_cast<unsigned char>(i * 91 + 5);
  }
  for (int i = 0; i < 32; i++) {
    c.ue[i] = static_cast<unsigned char>(i * 13);
    c.oe[i] = static_cast<unsigned char>(i * 7 + 1);
  }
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
    for (unsigned char b : c.key) h += std::string{digits[b >> 4], digits[b & 15]};
    return h;
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.password.size());
    const auto* pw = reinterpret_cast<const unsigned char*>(t.password.data());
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
  for (int i = 0; i < 48; i++) c.u[i] = c.o[i] = static_cast<unsigned char>(i * 37 + 11);
  for (int i = 0; i < 32; i++) c.ue[i] = c.oe[i] = static_cast<unsigned char>(i * 13);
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
  EXPECT_NE(key_of("pw2", false), user);
  EXPECT_NE(key_of("p", false), user);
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
    EXPECT_NE(key_of("pw", t.owner), t.before);
    *t.byte ^= 1;
    EXPECT_EQ(key_of("pw", t.owner), t.before);
  }
  EXPECT_EQ(key_of("pw", false), user);
  // Wiped, as at the SDK's end, they are worked out anew.
  pdf_forget_password_hashes();
  EXPECT_EQ(key_of("pw", false), user);
  EXPECT_EQ(key_of("pw", true), owner);
}

TEST_F(CryptTest, Revision5FileOpensWithItsUtf8PasswordAndDecryptsItsContent) {
  CORPUS_FILE_OR_SKIP(path, "real/issue21579.pdf");
  CorpusCrypt file(this, path);
  EXPECT_EQ(file.crypt->r, 5);
  EXPECT_EQ(pdf_crypt_try_password(ctx, file.crypt, "p\xC3\xA4sswort"), 0);
  EXPECT_EQ(pdf_crypt_try_password(ctx, file.crypt, "p\xC3\xA4ssw\xC3\xB6rt"), 2);

  int64_t stream_offset = 0;
  pdf_holder obj(ctx, parse_at(file.file.data, EncryptedFile::object_offset(file.file.data, 4), &stream_offset));
  const int length = pdf_to_int(ctx, pdf_dict_get(ctx, obj.get(), PDF_NAME(Length)));
  gf_stream* raw = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(file.file.data.data()) + stream_offset,
                                  length);
  gf_stream* plain = pdf_open_crypt_method(ctx, raw, file.crypt, &file.crypt->stmf, 4, 0);
  gf_drop_stream(ctx, raw);
  unsigned char buf[512];
  std::string text(reinterpret_cast<char*>(buf), gf_read(ctx, plain, buf, sizeof buf));
  gf_drop_stream(ctx, plain);
  EXPECT_NE(text.find("succeeded"), std::string::npos) << text;
}

TEST_F(CryptTest, DictionaryFaultsThrowTheirMessagesAndLeaveNothing) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  const std::string o48 = "<" + std::string(96, 'a') + ">";
  const std::string k32 = o32;
  const std::string base = "/Filter /Standard /O " + o32 + " /U " + o32 + " /P -4 ";
  const std::string r6 = "/Filter /Standard /V 5 /R 6 /O " + o48 + " /U " + o48 + " /P -4 ";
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
    const long before = live_blocks();
    EXPECT_EQ(message_of([&] { pdf_new_crypt(ctx, dict.get(), id.get()); }), c.message);
    EXPECT_EQ(live_blocks(), before);
  }
}

TEST_F(CryptTest, LenientDictionaryEntriesWarnAndTakeDefaults) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /O " + o32 + " /U <" + std::string(40, 'b') +
                                        "> /P -4 /Length 5 >>"));
  ASSERT_TRUE(crypt);
  EXPECT_EQ(last_warning(), "encryption password key too short (20)");
  EXPECT_EQ(crypt->r, 3);  // guessed from V
  EXPECT_EQ(crypt->length, 40);
  EXPECT_EQ(crypt->u[19], 0xbb);
  EXPECT_EQ(crypt->u[20], 0);
  EXPECT_EQ(crypt->encrypt_metadata, 1);

  crypt.reset(new_crypt("<< /Filter /Standard /V 1 /R 2 /O " + o32 + " /U " + o32 + " /EncryptMetadata false >>",
                        "[<01>]"));
  EXPECT_EQ(last_warning(), "missing file identifier, may not be able to do decryption");
  EXPECT_EQ(crypt->p, -4);
  EXPECT_EQ(crypt->encrypt_metadata, 0);
  EXPECT_EQ(crypt->id, nullptr);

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
  ASSERT_EQ(pdf_compute_object_key(crypt.get(), &crypt->strf, 7, 0, key), 16);
  gf_aes aes;
  gf_aes_set_encrypt_key(&aes, key, 128);
  unsigned char block[16] = "secret text";
  std::memset(block + 11, 5, 5);  // padding
  const unsigned char iv[16] = {1, 2, 3};
  std::string cipher(reinterpret_cast<const char*>(iv), 16);
  for (int i = 0; i < 16; i++) block[i] ^= iv[i];
  gf_aes_crypt_block(&aes, 1, block, block);
  cipher.append(reinterpret_cast<char*>(block), 16);
  std::string plain;
  EXPECT_EQ(message_of([&] { plain = decrypt(crypt.get(), cipher, 7); }), "");
  EXPECT_EQ(plain, "secret text");

  crypt.reset(new_crypt("<< /Filter /Standard /V 5 /R 6 /O " + std::string("<") + std::string(96, 'a') + "> /U <" +
                        std::string(96, 'a') + "> /OE " + o32 + " /UE " + o32 +
                        " /CF << /StdCF << /CFM /AESV3 /Length 16 >> >> /StmF /StdCF /StrF /StdCF >>"));
  ASSERT_TRUE(crypt);
  EXPECT_EQ(crypt->stmf.length, 256);
  EXPECT_EQ(pdf_compute_object_key(crypt.get(), &crypt->stmf, 7, 0, key), 32);
}

TEST_F(CryptTest, ObjectKeysAreFiveBytesLongerThanTheFileKeyUpToSixteen) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  for (int length : {40, 128}) {
    pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U " + o32 +
                                          " /Length " + std::to_string(length) + " >>"));
    unsigned char key[32];
    EXPECT_EQ(pdf_compute_object_key(crypt.get(), &crypt->strf, 12, 0, key), length == 40 ? 10 : 16);
  }
}

// Strings encrypted by hand under a fixed object key, through the string
// filter of an AESV2 handler.
struct AesStringTest : CryptTest {
  pdf_crypt_holder crypt;
  unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

  AesStringTest() {
    crypt.reset(ctx, gf_malloc_struct<pdf_crypt>(ctx));
    crypt->strf = {PDF_CRYPT_AESV2, 128};
  }
  // Vector and CBC blocks of the plaintext (whole blocks, padding included).
  std::string encrypt(const std::string& plain) {
    gf_aes aes;
    gf_aes_set_encrypt_key(&aes, key, 128);
    std::string out(16, '\x42');
    unsigned char prev[16];
    std::memset(prev, 0x42, 16);
    for (size_t off = 0; off < plain.size(); off += 16) {
      for (int i = 0; i < 16; i++) prev[i] ^= static_cast<unsigned char>(plain[off + i]);
      gf_aes_crypt_block(&aes, 1, prev, prev);
      out.append(reinterpret_cast<char*>(prev), 16);
    }
    return out;
  }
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
  EXPECT_EQ(decrypt_bytes(encrypt(text16 + std::string(16, '\x10'))), text16);
  const std::string text28 = "twenty-eight bytes of text..";
  EXPECT_EQ(decrypt_bytes(encrypt(text28 + std::string(4, '\x04'))), text28);
  EXPECT_EQ(decrypt_bytes(""), "");

  const std::string short20(20, 'x');
  EXPECT_EQ(decrypt_bytes(short20), short20);
  EXPECT_EQ(last_warning(), "invalid string length for aes encryption");

  const std::string bad = encrypt(text16 + std::string(15, 'y') + '\x11');
  const std::string got = decrypt_bytes(bad);
  EXPECT_EQ(last_warning(), "aes padding out of range");
  ASSERT_EQ(got.size(), bad.size());
  EXPECT_EQ(got.substr(0, 16), text16);
  EXPECT_EQ(got.substr(32), bad.substr(32));  // the final cipher block stays
}

TEST_F(AesStringTest, StringsNestedInContainersAreDecryptedButReferencesAreNot) {
  const std::string cipher = encrypt("nested" + std::string(10, '\x0a'));
  pdf_holder dict(ctx, parse("<< /A [ 1 (x) ] /B 5 0 R >>"));
  pdf_object array = pdf_dict_get(ctx, dict.get(), PDF_NAME(A));
  pdf_array_push_drop(ctx, array, pdf_new_string(ctx, cipher.data(), cipher.size()));
  EXPECT_EQ(run(dict.get()), "");
  EXPECT_EQ(std::string(pdf_string_bytes(ctx, pdf_array_get(ctx, array, 2))), "nested");
  EXPECT_EQ(last_warning(), "invalid string length for aes encryption");  // the one-byte string

  crypt->strf.method = PDF_CRYPT_AESV3;
  pdf_holder s(ctx, pdf_new_string(ctx, cipher.data(), cipher.size()));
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

  auto read_through = [&](auto open) {
    gf_stream* raw = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
    gf_stream* stm = open(raw);
    gf_drop_stream(ctx, raw);
    unsigned char buf[64];
    std::string out(reinterpret_cast<char*>(buf), gf_read(ctx, stm, buf, sizeof buf));
    gf_drop_stream(ctx, stm);
    return out;
  };
  EXPECT_EQ(read_through([&](gf_stream* s) { return pdf_open_crypt_method(ctx, s, crypt.get(), &crypt->stmf, 3, 0); }),
            text);
  EXPECT_EQ(read_through([&](gf_stream* s) {
              return pdf_open_crypt_stream(ctx, s, crypt.get(), PDF_NAME(Identity), 3, 0);
            }),
            cipher);
  EXPECT_EQ(read_through([&](gf_stream* s) {
              return pdf_open_crypt_stream(ctx, s, crypt.get(), PDF_NAME(StdCF), 3, 0);
            }),
            text);
  gf_stream* raw = gf_open_memory(ctx, nullptr, 0);
  EXPECT_EQ(message_of([&] { pdf_open_crypt_stream(ctx, raw, crypt.get(), PDF_NAME(Name), 3, 0); }),
            "CRYPT316:フィルターがIdentityでもStdCFでもない(0 0 R)");
  gf_drop_stream(ctx, raw);
}

TEST_F(CryptTest, PermissionsFollowTheBitsOfP) {
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  pdf_crypt_holder crypt(ctx, new_crypt("<< /Filter /Standard /V 2 /R 3 /O " + o32 + " /U " + o32 + " /P -2072 >>"));
  EXPECT_EQ(pdf_crypt_permission_allowed(crypt.get(), 'p'), 0);
  EXPECT_EQ(pdf_crypt_permission_allowed(crypt.get(), 'c'), 0);
  EXPECT_NE(pdf_crypt_permission_allowed(crypt.get(), 'e'), 0);
  EXPECT_NE(pdf_crypt_permission_allowed(crypt.get(), 'n'), 0);
  EXPECT_EQ(pdf_crypt_permission_allowed(crypt.get(), 'x'), 1);
  EXPECT_EQ(pdf_crypt_permission_allowed(nullptr, 'p'), 1);
}

struct SlotCase {
  const char* file;
  const char* slot1;
  const char* slot2;
  int access;
  int result;
};

TEST_F(CryptTest, TwoPasswordLogicWritesTheAccessFlags) {
  const SlotCase cases[] = {
      {"generated/latin-enc-r6-aes256.pdf", "", "owner456", 3, 0},
      {"generated/latin-enc-r6-aes256.pdf", "", "", 0, 0},
      {"generated/latin-enc-r6-aes256.pdf", "wrong", "user123", 5, 0},
      {"generated/latin-enc-r3-rc4-128.pdf", "user123", "owner456", 3, 0},
      {"generated/latin-enc-r3-rc4-128.pdf", "user123", "", 5, 0},
      {"generated/latin-enc-r3-rc4-128-empty-user.pdf", "", "", 5, 2},
      {"generated/latin-enc-r3-rc4-128-empty-user.pdf", "owner456", "", 3, 2},
      {"generated/latin-enc-r6-aes256-empty-user.pdf", "owner456", "wrong", 5, 2},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " '" + c.slot1 + "' '" + c.slot2 + "'");
    CORPUS_FILE_OR_SKIP(path, c.file);
    CorpusCrypt file(this, path);
    qm_settinga_set_password1(ctx, c.slot1);
    qm_settinga_set_password2(ctx, c.slot2);
    settings()->access = 0xF8;
    int result = -1;
    EXPECT_EQ(message_of([&] { result = pdf_crypt_authenticate_two_passwords(ctx, file.crypt); }), "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(settings()->access, 0xF8 | c.access);
    if (c.access) {
      EXPECT_EQ(file.author(), kOriginalAuthor);
    }
  }
  settings()->access = 0;
  EXPECT_EQ(pdf_crypt_authenticate_two_passwords(ctx, nullptr), 1);
  EXPECT_EQ(settings()->access, 7);
}

TEST_F(CryptTest, SettingsPasswordOpensOrFailsTheDocument) {
  const struct {
    const char* file;
    const char* slot3;
    int access;
    const char* error;
  } cases[] = {
      {"generated/latin-enc-r4-aes128.pdf", "owner456", 3, ""},
      {"generated/latin-enc-r4-aes128.pdf", "user123", 5, ""},
      {"generated/latin-enc-r4-aes128.pdf", "wrong", 0, "CRYPT971:認証失敗"},
      {"generated/latin-enc-r6-aes256-empty-user.pdf", "wrong", 5, ""},
      {"generated/latin-enc-r6-aes256-empty-user.pdf", "owner456", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " '" + c.slot3 + "'");
    CORPUS_FILE_OR_SKIP(path, c.file);
    CorpusCrypt file(this, path);
    qm_settinga_set_password3(ctx, c.slot3);
    settings()->access = 7;
    EXPECT_EQ(message_of([&] { pdf_crypt_authenticate_from_settings(ctx, file.crypt); }), c.error);
    EXPECT_EQ(settings()->access, c.access);
    if (c.access) {
      EXPECT_EQ(file.author(), kOriginalAuthor);
    }
  }
  settings()->access = 4;
  pdf_crypt_authenticate_from_settings(ctx, nullptr);
  EXPECT_EQ(settings()->access, 3);
}

TEST_F(CryptTest, UnencryptedDataGoesToTheSinkInOneCall) {
  std::vector<std::string> calls;
  auto sink = [](gf_context*, void* arg, const unsigned char* data, size_t length) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(reinterpret_cast<const char*>(data), length);
  };
  pdf_encrypt_data(ctx, nullptr, 1, 0, sink, &calls, reinterpret_cast<const unsigned char*>("abc"), 3);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "abc");
}

// Whole files opened through the document opener with the settings slots.
struct CryptFileTest : CryptTest {
  pdf_document* doc = nullptr;
  ~CryptFileTest() override { pdf_release_document(ctx, doc); }

  // Opens the file; gives the opening's error message, or "".
  std::string open(const std::string& path, const char* slot1, const char* slot2 = "", const char* slot3 = "") {
    qm_settinga_set_password1(ctx, slot1);
    qm_settinga_set_password2(ctx, slot2);
    qm_settinga_set_password3(ctx, slot3);
    settings()->access = 0;
    pdf_release_document(ctx, doc);
    doc = nullptr;
    return message_of([&] {
      gf_stream* file = gf_open_file(ctx, path.c_str());
      try {
        doc = pdf_open_document_with_stream(ctx, file);
      } catch (...) {
        gf_drop_stream(ctx, file);
        throw;
      }
      gf_drop_stream(ctx, file);
    });
  }

  // Every stream of the document, decoded, in sorted order.
  std::vector<std::string> streams() {
    std::vector<std::string> out;
    for (int num = 1; num < pdf_xref_length(ctx, doc); num++) {
      pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
      std::string error = message_of([&] {
        if (!pdf_is_stream(ctx, ref.get())) return;
        gf_buffer* buf = pdf_load_stream(ctx, ref.get());
        out.emplace_back(reinterpret_cast<char*>(buf->data), buf->len);
        gf_drop_buffer(ctx, buf);
      });
      EXPECT_EQ(error, "") << "object " << num;
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string info_author() {
    pdf_object info = pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Info));
    pdf_holder key(ctx, pdf_new_name(ctx, "Author"));
    pdf_object author = pdf_dict_get(ctx, info, key.get());
    return std::string(pdf_string_bytes(ctx, author), pdf_string_length(ctx, author));
  }
};

// Opens the unencrypted original, which every test below starts from; the
// opener runs the password logic on every document, writing the access flags
// of an unencrypted one too.
#define OPEN_THE_ORIGINAL()                                      \
  CORPUS_FILE_OR_SKIP(original, "generated/latin-base14.pdf");   \
  ASSERT_EQ(open(original, ""), "");                             \
  ASSERT_EQ(settings()->access, 7)

TEST_F(CryptFileTest, EncryptedFilesOpenWithTheirPasswordsAndReadAsTheOriginal) {
  OPEN_THE_ORIGINAL();
  EXPECT_EQ(pdf_try_password(ctx, doc, "x"), 1);
  const std::vector<std::string> plain = streams();
  ASSERT_FALSE(plain.empty());

  const struct {
    const char* slot1;
    const char* slot2;
    const char* slot3;
    int access;
  } ways[] = {
      {"user123", "", "", 5},
      {"owner456", "", "", 3},
      {"", "", "user123", 5},
      {"", "", "owner456", 3},
  };
  for (const CorpusCase& c : kCorpus) {
    CORPUS_FILE_OR_SKIP(path, c.file);
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(c.file) + " '" + w.slot1 + "' '" + w.slot3 + "'");
      ASSERT_EQ(open(path, w.slot1, w.slot2, w.slot3), "");
      ASSERT_NE(doc->crypt, nullptr);
      const bool empty_user = c.user[0] == 0;
      // With an empty user password the user password itself is not asked for.
      EXPECT_EQ(settings()->access, empty_user && w.access == 5 ? 5 : w.access);
      EXPECT_EQ(info_author(), kOriginalAuthor);
      EXPECT_EQ(streams(), plain);
      EXPECT_EQ(pdf_password_required(ctx, doc), empty_user ? 0 : 1);
    }
  }
}

TEST_F(CryptFileTest, WrongOrMissingPasswordsAreRefused) {
  OPEN_THE_ORIGINAL();
  for (const CorpusCase& c : kCorpus) {
    if (!c.user[0]) continue;
    CORPUS_FILE_OR_SKIP(path, c.file);
    SCOPED_TRACE(c.file);
    ASSERT_EQ(open(path, "wrong", "user12"), "");
    EXPECT_EQ(settings()->access, 0);
    ASSERT_EQ(open(path, ""), "");
    EXPECT_EQ(settings()->access, 0);
    EXPECT_EQ(open(path, "", "", "wrong"), "CRYPT971:認証失敗");
    EXPECT_EQ(settings()->access, 0);
  }
  CORPUS_FILE_OR_SKIP(empty6, "generated/latin-enc-r6-aes256-empty-user.pdf");
  ASSERT_EQ(open(empty6, ""), "");
  EXPECT_EQ(settings()->access, 5);
  EXPECT_EQ(info_author(), kOriginalAuthor);
  CORPUS_FILE_OR_SKIP(empty, "generated/latin-enc-r3-rc4-128-empty-user.pdf");
  ASSERT_EQ(open(empty, ""), "");
  EXPECT_EQ(settings()->access, 5);
  EXPECT_EQ(info_author(), kOriginalAuthor);
  EXPECT_EQ(pdf_permission_allowed(ctx, doc, 'p'), 0);
  EXPECT_EQ(pdf_permission_allowed(ctx, doc, 'c'), 0);
  EXPECT_EQ(pdf_try_password(ctx, doc, nullptr), 2);
  EXPECT_EQ(pdf_try_password(ctx, doc, "owner456"), 4);
}

TEST_F(CryptFileTest, Revision5FileOpensWithItsUtf8Password) {
  OPEN_THE_ORIGINAL();
  CORPUS_FILE_OR_SKIP(path, "real/issue21579.pdf");
  ASSERT_EQ(open(path, "p\xC3\xA4ssw\xC3\xB6rt"), "");
  EXPECT_EQ(settings()->access, 5);
  const std::vector<std::string> all = streams();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const std::string& s) { return s.find("succeeded") != std::string::npos; }));
  ASSERT_EQ(open(path, "passwort"), "");
  EXPECT_EQ(settings()->access, 0);
}

}  // namespace

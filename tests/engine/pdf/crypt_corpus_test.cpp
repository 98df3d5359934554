// The security handler over the corpus's encrypted files: their Encrypt
// dictionaries authenticated and used to decrypt their strings and streams,
// the password logic over the settings slots, and whole files opened with
// their passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/document.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "sdk/core/context_tree.h"
#include "tests/engine/pdf/crypt_fixture.h"
#include "tests/support/test_support.h"

namespace {

using crypt_test::CryptTest;

const char kOriginalAuthor[] = "corpus generator";

// An encrypted corpus file: its Encrypt dictionary, trailer ID and the Info
// dictionary's object, whose Author the original file gives in the clear.
struct EncryptedFile {
  std::string data;
  size_t encrypt_offset = 0;
  size_t info_offset = 0;
  int info_num = 0;
  std::string id_text;

  // Gives the offset of the object's number, or npos. The newline in front stops a search for 4
  // from matching "14 0 obj", and the + 1 steps over it. Only generation 0 is looked for.
  static size_t object_offset(const std::string& data, int num) {
    const std::string head = "\n" + std::to_string(num) + " 0 obj";
    size_t at = data.find(head);
    return at == std::string::npos ? at : at + 1;
  }
  // Reads the object number that follows the key: atoi stops at the first space, so "12 0 R" gives
  // 12. A missing key gives 0, which no usable object has.
  static int reference_after(const std::string& trailer, const std::string& key) {
    size_t at = trailer.find(key);
    return at == std::string::npos ? 0 : std::atoi(trailer.c_str() + at + key.size());
  }

  // Needs a file with a plain "trailer" keyword, and takes the last one. The member data must be
  // filled first, since all offsets are found in it.
  explicit EncryptedFile(const std::string& path) : data(test_support::read_file(path)) {
    const std::string trailer = data.substr(data.rfind("trailer"));
    encrypt_offset = object_offset(data, reference_after(trailer, "/Encrypt "));
    info_num = reference_after(trailer, "/Info ");
    if (info_num) info_offset = object_offset(data, info_num);
    const size_t id = trailer.find("/ID");
    // Cuts out the array with both brackets. For "/ID[<01><02>]" the key is at 0 and the bracket
    // at 12, so 12 - 0 - 2 = 10 characters are taken from position 3.
    id_text = trailer.substr(id + 3, trailer.find(']', id) - id - 2);
  }
};

// The passwords that open a file, with the revision, key length in bits and cipher its Encrypt
// dictionary must lead to.
struct CorpusCase {
  const char* file;
  const char* user;  // "" for an empty user password
  const char* owner;
  int r;
  int length;
  int method;
};

// Several tests walk this table and expect the same Author, and the same decoded streams, from
// each file, so a new row needs a file made from the same original.
const CorpusCase kCorpus[] = {
    {"generated/latin-enc-r2-rc4-40.pdf", "user123", "owner456", 2, 40, PDF_CRYPT_RC4},
    {"generated/latin-enc-r3-rc4-128.pdf", "user123", "owner456", 3, 128, PDF_CRYPT_RC4},
    {"generated/latin-enc-r3-rc4-128-empty-user.pdf", "", "owner456", 3, 128, PDF_CRYPT_RC4},
    {"generated/latin-enc-r4-aes128.pdf", "user123", "owner456", 4, 128, PDF_CRYPT_AESV2},
    {"generated/latin-enc-r6-aes256.pdf", "user123", "owner456", 6, 256, PDF_CRYPT_AESV3},
    {"generated/latin-enc-r6-aes256-empty-user.pdf", "", "owner456", 6, 256, PDF_CRYPT_AESV3},
};

// A crypt record made straight from a file's bytes, without opening the document, so the handler
// is tested apart from the opener. It uses the test's context and must be destroyed before the
// fixture.
struct CorpusCrypt {
  CryptTest* t;
  EncryptedFile file;
  pdf_crypt* crypt = nullptr;

  CorpusCrypt(CryptTest* test, const std::string& path) : t(test), file(path) {
    pdf_holder dict(t->ctx, t->parse_at(file.data, file.encrypt_offset));
    pdf_holder id(t->ctx, t->parse(file.id_text));
    // A throw is reported as a failed expectation and leaves crypt null.
    std::string error = t->message_of([&] { crypt = pdf_new_crypt(t->ctx, dict.get(), id.get()); });
    EXPECT_EQ(error, "");
  }
  ~CorpusCrypt() { pdf_drop_crypt(t->ctx, crypt); }

  // The Info Author decrypted with the key the last password test left.
  std::string author() {
    // Parsed anew on every call because decryption rewrites the strings in place; running RC4
    // twice over the same object would encrypt it again.
    pdf_holder info(t->ctx, t->parse_at(file.data, file.info_offset));
    unsigned char key[32];
    // The strings belong to the Info object, so its number goes into the key. With another number
    // the RC4 and AESV2 files would give garbage.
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
    // The result tells which password matched: 2 for the user's, 4 for the owner's, 0 for neither.
    // A match leaves the file key in the record, which the Author check then uses.
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, c.user), 2);
    EXPECT_EQ(file.author(), kOriginalAuthor);
    // The owner password reaches the file key by another path, so the Author is decrypted again to
    // show that both paths end in the same key.
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, c.owner), 4);
    EXPECT_EQ(file.author(), kOriginalAuthor);
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, "user1234"), 0);
    // Null counts as an empty password, so it matches just the files whose user password is empty.
    EXPECT_EQ(pdf_crypt_try_password(ctx, crypt, nullptr), empty_user ? 2 : 0);
  }
}

TEST_F(CryptTest, PasswordCharactersOutsidePdfDocEncodingAreDropped) {
  unsigned char out[16];
  // The accented letter, the euro sign, the bullet and x become E9, A0, 80 and 78; the Chinese
  // character and 7F vanish. That makes 4 bytes, and comparing 5 below covers the terminating zero
  // as well.
  ASSERT_EQ(pdf_password_to_pdfdoc(ctx, "\xC3\xA9\xE2\x82\xAC\xE2\x80\xA2x\xE6\xBC\xA2\x7F", out, sizeof out), 4u);
  EXPECT_EQ(std::memcmp(out, "\xE9\xA0\x80x", 5), 0);
  // The size includes the terminator: 4 bytes hold "abc" and a zero.
  EXPECT_EQ(pdf_password_to_pdfdoc(ctx, "abcdef", out, 4), 3u);
  EXPECT_EQ(out[3], 0);

  CORPUS_FILE_OR_SKIP(path, "generated/latin-enc-r4-aes128.pdf");
  CorpusCrypt file(this, path);
  // Without its unmappable character this is "user123". The literal is split because the digits
  // 123 would otherwise be read as part of the hex escape.
  EXPECT_EQ(pdf_crypt_try_password(ctx, file.crypt, "user\xE6\xBC\xA2" "123"), 2);
}

TEST_F(CryptTest, Revision5FileOpensWithItsUtf8PasswordAndDecryptsItsContent) {
  CORPUS_FILE_OR_SKIP(path, "real/issue21579.pdf");
  CorpusCrypt file(this, path);
  EXPECT_EQ(file.crypt->r, 5);
  // The two attempts differ in one letter, a plain o against the two UTF-8 bytes of the umlaut, so
  // this shows that the password's bytes are not folded.
  EXPECT_EQ(pdf_crypt_try_password(ctx, file.crypt, "p\xC3\xA4sswort"), 0);
  EXPECT_EQ(pdf_crypt_try_password(ctx, file.crypt, "p\xC3\xA4ssw\xC3\xB6rt"), 2);

  int64_t stream_offset = 0;
  // Besides the dictionary, the parser reports where the stream's data begins; that offset and
  // Length mark out the encrypted bytes.
  pdf_holder obj(ctx, parse_at(file.file.data, EncryptedFile::object_offset(file.file.data, 4), &stream_offset));
  const int length = pdf_to_int(ctx, pdf_dict_get(ctx, obj.get(), PDF_NAME(Length)));
  gf_stream* raw = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(file.file.data.data()) + stream_offset,
                                  length);
  // Only decryption is applied here, with object number 4 and generation 0, and no filter
  // decoding. The raw stream is dropped before the first read, so the decrypting stream has to
  // keep its own hold on it.
  gf_stream* plain = pdf_open_crypt_method(ctx, raw, file.crypt, &file.crypt->stmf, 4, 0);
  gf_drop_stream(ctx, raw);
  unsigned char buf[512];
  // Both arguments are evaluated before the string is constructed, so gf_read has filled buf by
  // the time its bytes are copied.
  std::string text(reinterpret_cast<char*>(buf), gf_read(ctx, plain, buf, sizeof buf));
  gf_drop_stream(ctx, plain);
  EXPECT_NE(text.find("succeeded"), std::string::npos) << text;
}

// Contents of the first two password slots, the low access bits they must produce, and the value
// the call returns.
struct SlotCase {
  const char* file;
  const char* slot1;
  const char* slot2;
  int access;
  int result;
};

TEST_F(CryptTest, TwoPasswordLogicWritesTheAccessFlags) {
  // Access 3 stands for the owner's password, 5 for the user's and 0 for no match. The files with
  // an empty user password never end at 0, and return 2. In the last row a wrong second slot
  // brings the owner's 3 down to 5.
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
    // The low three bits start clear and the five above them set, so the check below shows both
    // that the right bits are written and that the others survive: for access 5 the byte becomes
    // 0xFD.
    settings()->access = 0xF8;
    int result = -1;
    // A mismatch is no error here: the call returns normally and the access bits tell the outcome.
    EXPECT_EQ(message_of([&] { result = pdf_crypt_authenticate_two_passwords(ctx, file.crypt); }), "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(settings()->access, 0xF8 | c.access);
    // With access 0 no password matched, so there is no file key to decrypt with.
    if (c.access) {
      EXPECT_EQ(file.author(), kOriginalAuthor);
    }
  }
  settings()->access = 0;
  // No crypt record means an unencrypted document: the call gives 1 and sets all three bits.
  EXPECT_EQ(pdf_crypt_authenticate_two_passwords(ctx, nullptr), 1);
  EXPECT_EQ(settings()->access, 7);
}

// The third slot is stricter than the first two: if neither its password nor an empty one fits,
// the call throws.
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
    // Starting from 7 shows that a failed attempt clears the bits; starting from 0 would not tell
    // clearing from leaving them alone.
    settings()->access = 7;
    EXPECT_EQ(message_of([&] { pdf_crypt_authenticate_from_settings(ctx, file.crypt); }), c.error);
    EXPECT_EQ(settings()->access, c.access);
    if (c.access) {
      EXPECT_EQ(file.author(), kOriginalAuthor);
    }
  }
  // Without a record the outcome is 3, not the 7 of the two-slot call. Starting from 4 shows that
  // this bit is cleared while the lower two are set.
  settings()->access = 4;
  pdf_crypt_authenticate_from_settings(ctx, nullptr);
  EXPECT_EQ(settings()->access, 3);
}

// Whole files opened through the document opener with the settings slots.
struct CryptFileTest : CryptTest {
  pdf_document* doc = nullptr;
  // Runs before the base destructor drops the context tree, which the document's release may still
  // need.
  ~CryptFileTest() override { pdf_release_document(ctx, doc); }

  // Opens the file; gives the opening's error message, or "".
  std::string open(const std::string& path, const char* slot1, const char* slot2 = "", const char* slot3 = "") {
    // All three slots are written on each call, so no password from an earlier open can influence
    // this one.
    qm_settinga_set_password1(ctx, slot1);
    qm_settinga_set_password2(ctx, slot2);
    qm_settinga_set_password3(ctx, slot3);
    settings()->access = 0;
    // The old document goes first and the pointer is cleared, because a throwing open would
    // otherwise leave it dangling for the destructor to release again.
    pdf_release_document(ctx, doc);
    doc = nullptr;
    return message_of([&] {
      gf_stream* file = gf_open_file(ctx, path.c_str());
      // The file stream is dropped on both ways out; rethrowing lets message_of see the error. An
      // opened document must hold the stream itself, as it is read from later.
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
    // Object 0 is skipped because it heads the free list.
    for (int num = 1; num < pdf_xref_length(ctx, doc); num++) {
      pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
      std::string error = message_of([&] {
        // Leaves just the lambda, so the loop goes on with the next object. An error is likewise
        // confined to its own object and reported with its number.
        if (!pdf_is_stream(ctx, ref.get())) return;
        gf_buffer* buf = pdf_load_stream(ctx, ref.get());
        out.emplace_back(reinterpret_cast<char*>(buf->data), buf->len);
        gf_drop_buffer(ctx, buf);
      });
      EXPECT_EQ(error, "") << "object " << num;
    }
    // Sorting makes the comparison independent of how each file numbers its objects.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Unlike CorpusCrypt::author, this decrypts nothing itself: the strings must already be in the
  // clear when the document hands out the object.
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
  // An unencrypted document accepts any password, with the result 1.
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
    // "user123" does not fit the files with an empty user password, yet they still open with
    // access 5, because the empty password is enough.
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(c.file) + " '" + w.slot1 + "' '" + w.slot3 + "'");
      ASSERT_EQ(open(path, w.slot1, w.slot2, w.slot3), "");
      ASSERT_NE(doc->crypt, nullptr);
      const bool empty_user = c.user[0] == 0;
      // With an empty user password the user password itself is not asked for.
      EXPECT_EQ(settings()->access, empty_user && w.access == 5 ? 5 : w.access);
      EXPECT_EQ(info_author(), kOriginalAuthor);
      EXPECT_EQ(streams(), plain);
      // This depends on the file and not on the password it was just opened with, so it is the
      // same for all four ways.
      EXPECT_EQ(pdf_password_required(ctx, doc), empty_user ? 0 : 1);
    }
  }
}

TEST_F(CryptFileTest, WrongOrMissingPasswordsAreRefused) {
  OPEN_THE_ORIGINAL();
  for (const CorpusCase& c : kCorpus) {
    // Files with an empty user password open whatever the slots hold, so they cannot show a
    // refusal.
    if (!c.user[0]) continue;
    CORPUS_FILE_OR_SKIP(path, c.file);
    SCOPED_TRACE(c.file);
    // With the first two slots the document object is still created and only the access bits stay
    // 0; a wrong third slot makes the open itself fail. "user12" is the right password less its
    // last character.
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
  // Opened as user, the file's own permission bits apply, and they withhold both 'p' and 'c'.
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
  // Each stream must decode without error, not just the one holding the expected word.
  const std::vector<std::string> all = streams();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const std::string& s) { return s.find("succeeded") != std::string::npos; }));
  // The password without its umlauts matches nothing, but as it sits in the first slot the open
  // raises no error.
  ASSERT_EQ(open(path, "passwort"), "");
  EXPECT_EQ(settings()->access, 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/crypt.h"
#include "engine/foundation/filter.h"
#include "tests/support/pdf_object_support.h"
#include "tests/support/stream_support.h"

namespace {

using stream_support::open_string;
using stream_support::read_string;

using opener = std::function<gf_stream*(gf_context*, gf_stream*)>;

// One decoding: the bytes, and the error the reader absorbed (empty if none).
struct Case {
  std::string input;
  std::string output;
  std::string error;
  std::string warning;  // the last warning when there was no error
};

struct FilterTest : stream_support::ContextTest {
  // Decodes every case with several read sizes: a fault must not cost the
  // bytes decoded before it, whatever the size of the reads.
  void check(const opener& open, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      for (size_t chunk : {1, 5, 65536}) {
        SCOPED_TRACE(testing::Message() << "input '" << c.input << "' chunk " << chunk);
        clear_messages();
        gf_stream_holder src(ctx, open_string(ctx, c.input));
        gf_stream_holder stm(ctx, open(ctx, src.get()));
        EXPECT_EQ(read_string(ctx, stm.get(), chunk), c.output);
        if (c.error.empty()) {
          EXPECT_EQ(stm->error, 0);
          EXPECT_EQ(last_warning(), c.warning);
        } else {
          EXPECT_EQ(stm->error, 1);
          EXPECT_EQ(caught(), c.error);
          EXPECT_EQ(last_warning(), "read error; treating as end of file");
        }
      }
    }
  }
};

TEST_F(FilterTest, AsciiHex) {
  check(gf_open_asciihex_decode,
        {
            {"48656C6C6F>", "Hello", "", ""},
            {"4>", "\x40", "", ""},
            {"48 65\t6c\n6C\r6f\f", "Hello", "", ""},  // no end marker
            {"486>ff", "H`", "", ""},
            {"123", "\x12", "", ""},  // an odd digit at the source's end is dropped
            {"4865G6", "He", "FB292:不正なデータ AHXD: 'G'", ""},
            {"G", "", "FB292:不正なデータ AHXD: 'G'", ""},
        });
}

TEST_F(FilterTest, Ascii85) {
  check(gf_open_ascii85_decode,
        {
            {"87cURD]j7BEbo7~>", "Hello world", "", ""},
            {"z~>", std::string(4, '\0'), "", ""},
            {"87c UR\n~>", "Hell", "", ""},
            {"87cURD]", "Hell", "", ""},  // pending digits at the source's end are dropped
            {"87cUR~x", "Hell", "", "bad eod marker in a85d"},
            {"87cURD~>", "Hell", "", "partial final byte in a85d"},
            {"87cURDZ~>", "Hello", "", ""},
            {"87cURD]f~>", "Hello ", "", ""},
            {"87cURD]j6~>", "Hello w", "", ""},
            {"s8W*~>", "\xFF\xFF\xFF", "", ""},
            {"s8W-!~>", "\xFF\xFF\xFF\xFF", "", ""},
            {"!z~>", "", "FB422:不正なデータ A85D: 'z'", ""},
            {"87cUR{", "Hell", "FB422:不正なデータ A85D: '{'", ""},
        });
}

TEST_F(FilterTest, RunLength) {
  using namespace std::string_literals;
  check(gf_open_runlength_decode,
        {
            {"\x02" "abc\x80"s, "abc", "", ""},
            {"\xFEx\x80"s, "xxx", "", ""},
            {"\x02" "abc\x80\x00z"s, "abc", "", ""},  // nothing after the end marker
            {"\x81Z\x01" "ab"s, std::string(128, 'Z') + "ab", "", ""},  // no end marker
            {"", "", "", ""},
            {"\x00" "a\xFE"s, "a", "FB499:RunLengthデコードで不正な終了", ""},
            {"\x05" "ab"s, "ab", "FB510:RunLength デコードで不正な終了", ""},
        });
}

std::string unhex(const std::string& s) {
  std::string v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return v;
}

TEST_F(FilterTest, Rc4) {
  std::string key = "Key";
  auto open = [&](gf_context* c, gf_stream* s) {
    return gf_open_rc4_filter(c, s, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  };
  std::string plain;
  for (int i = 0; i < 1000; i++) plain += static_cast<char>(i % 251);
  gf_rc4 rc4;
  gf_rc4_init(&rc4, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  std::string cipher(plain.size(), '\0');
  gf_rc4_crypt(&rc4, reinterpret_cast<unsigned char*>(cipher.data()),
               reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  check(open, {{unhex("bbf316e8d940af0ad3"), "Plaintext", "", ""}, {cipher, plain, "", ""}, {"", "", "", ""}});
}

// CBC encryption with the vector in front, for building test data.
std::string aes_cbc(const std::string& key, const std::string& iv, const std::string& plain) {
  gf_aes aes;
  EXPECT_EQ(0, gf_aes_set_encrypt_key(&aes, reinterpret_cast<const unsigned char*>(key.data()),
                                      static_cast<int>(key.size() * 8)));
  std::string out = iv, prev = iv;
  for (size_t i = 0; i + 16 <= plain.size(); i += 16) {
    unsigned char block[16];
    for (int k = 0; k < 16; k++) block[k] = static_cast<unsigned char>(plain[i + k] ^ prev[k]);
    gf_aes_crypt_block(&aes, 1, block, block);
    prev.assign(reinterpret_cast<char*>(block), 16);
    out += prev;
  }
  return out;
}

TEST_F(FilterTest, AesCbc) {
  std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
  auto open = [&](gf_context* c, gf_stream* s) {
    return gf_open_aes_decode(c, s, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  };
  // The CBC example of NIST SP 800-38A: the second block ends in 0x51, no
  // valid padding, so only the first block comes out.
  std::string p1 = unhex("6bc1bee22e409f96e93d7e117393172a");
  std::string nist = iv + unhex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  std::string text = "hello, padded world";  // 19 bytes: 13 of padding
  std::string sixteen = "0123456789abcdef";
  check(open, {
                  {nist, p1, "FB660:AES パディング範囲外: 81", ""},
                  {aes_cbc(key, iv, text + std::string(13, '\x0d')), text, "", ""},
                  {aes_cbc(key, iv, sixteen + std::string(16, '\x10')), sixteen, "", ""},
                  {aes_cbc(key, iv, sixteen + std::string(15, 'x') + '\0'), sixteen,
                   "FB660:AES パディング範囲外: 0", ""},
                  {aes_cbc(key, iv, sixteen + std::string(15, 'x') + '\x11'), sixteen,
                   "FB660:AES パディング範囲外: 17", ""},
                  {iv, "", "", ""},
                  {iv.substr(0, 15), "", "FB634:AESフィルターでデータ終了", ""},
                  {aes_cbc(key, iv, sixteen + std::string(16, '\x10')).substr(0, 36), sixteen,
                   "FB648:AESフィルターで分割ブロック", ""},
              });
}

TEST_F(FilterTest, AesRejectsOddKeySizes) {
  std::string message;
  unsigned char key[5] = {};
  gf_stream_holder src(ctx, open_string(ctx, std::string(32, 'x')));
  try {
    gf_try_scope guard(ctx);
    gf_drop_stream(ctx, gf_open_aes_decode(ctx, src.get(), key, 5));
  } catch (const gf_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "FB694:AES鍵初期化失敗(鍵長=40)");
}

TEST_F(FilterTest, Concatenation) {
  std::string a = "A", b = "BC", bad = "41G";
  for (int pad : {1, 0}) {
    gf_stream_holder cat(ctx, gf_open_concat(ctx, 2, pad));
    gf_concat_push(ctx, cat.get(), open_string(ctx, a));
    gf_concat_push(ctx, cat.get(), open_string(ctx, b));
    EXPECT_EQ(read_string(ctx, cat.get(), 1), pad ? "A BC " : "ABC");
  }

  // Full: the extra part is dropped (no leak) and refused.
  gf_stream_holder cat(ctx, gf_open_concat(ctx, 1, 0));
  gf_concat_push(ctx, cat.get(), open_string(ctx, a));
  std::string message;
  try {
    gf_try_scope guard(ctx);
    gf_concat_push(ctx, cat.get(), open_string(ctx, b));
  } catch (const gf_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "FB203:連結したフィルターがサイズ超え");

  // A part that fails ends the whole concatenation with the error flag.
  gf_stream_holder broken(ctx, gf_open_concat(ctx, 2, 1));
  gf_stream_holder src(ctx, open_string(ctx, bad));
  gf_concat_push(ctx, broken.get(), gf_open_asciihex_decode(ctx, src.get()));
  gf_concat_push(ctx, broken.get(), open_string(ctx, b));
  EXPECT_EQ(read_string(ctx, broken.get()), "A");
  EXPECT_EQ(broken->error, 1);
}

TEST_F(FilterTest, ByteRanges) {
  std::string data = "abcdefghijklmnopqrst";
  struct RangeCase {
    std::vector<gf_range> ranges;
    std::string output;
  } cases[] = {
      {{{10, 5}, {0, 0}, {0, 3}}, "klmnoabc"},
      {{{18, 5}, {0, 3}}, "st"},  // the source ends inside a range: the stream ends
      {{}, ""},
      {{{0, 20}, {5, 2}}, data + "fg"},
  };
  for (const RangeCase& c : cases) {
    for (size_t chunk : {1, 65536}) {
      gf_stream_holder src(ctx, open_string(ctx, data));
      gf_stream_holder stm(ctx, gf_open_byte_range_filter(ctx, src.get(), c.ranges.data(),
                                                          static_cast<int>(c.ranges.size())));
      EXPECT_EQ(read_string(ctx, stm.get(), chunk), c.output);
    }
  }
}

}  // namespace

namespace {

// Hostile data through every decoder, read in odd sizes: each must end,
// without a crash, whatever the bytes.
TEST_F(FilterTest, RandomInputAlwaysEnds) {
  const unsigned char key[16] = {1, 2, 3};
  std::vector<opener> openers = {
      gf_open_asciihex_decode,
      gf_open_ascii85_decode,
      gf_open_runlength_decode,
      gf_open_flate_decode,
      [&](gf_context* c, gf_stream* s) { return gf_open_aes_decode(c, s, key, 16); },
      [](gf_context* c, gf_stream* s) { return gf_open_lzw_decode(c, s, 1, 9, 0, 0); },
      [](gf_context* c, gf_stream* s) { return gf_open_lzw_decode(c, s, 0, 9, 1, 1); },
      [](gf_context* c, gf_stream* s) { return gf_open_lzw_decode(c, s, 0, 3, 1, 1); },
      [](gf_context* c, gf_stream* s) { return gf_open_predictor(c, s, 15, 5, 3, 8); },
      [](gf_context* c, gf_stream* s) { return gf_open_predictor(c, s, 2, 7, 3, 2); },
      [](gf_context* c, gf_stream* s) { return gf_open_predictor(c, s, 2, 3, 2, 16); },
  };
  uint32_t x = 2024;
  auto next = [&] { return x = x * 1664525 + 1013904223; };
  for (int round = 0; round < 300; round++) {
    std::string input;
    size_t n = next() % 3000;
    // Start some inputs as zlib data so that inflate gets past the header.
    if (round % 3 == 0) input = "\x78\x9c";
    // Mostly printable bytes reach the ASCII decoders' digit paths.
    for (size_t i = 0; i < n; i++) input += static_cast<char>(round % 2 ? next() >> 24 : 33 + (next() >> 24) % 90);
    for (const opener& open : openers) {
      gf_stream_holder src(ctx, open_string(ctx, input));
      gf_stream_holder stm(ctx, open(ctx, src.get()));
      std::string out = read_string(ctx, stm.get(), 1 + next() % 5000);
      EXPECT_LE(out.size(), input.size() * 4096 + 4096);  // LZW strings grow at most this much
    }
  }
}

}  // namespace

namespace {

// A range or concatenation stream whose state cannot be made completely
// gives back what was made.
using FilterAllocationTest = pdf_test::ObjectTest;

TEST_F(FilterAllocationTest, FailuresReleaseWhatWasMade) {
  static const unsigned char data[] = "abcdef";
  gf_stream_holder src(ctx, gf_open_memory(ctx, data, 6));
  const gf_range ranges[] = {{1, 2}, {4, 2}};
  EXPECT_EQ(expect_each_failure_releases_all(
                [&] { gf_drop_stream(ctx, gf_open_byte_range_filter(ctx, src.get(), ranges, 2)); }),
            3);
  EXPECT_EQ(expect_each_failure_releases_all([&] { gf_drop_stream(ctx, gf_open_concat(ctx, 4, 1)); }), 3);
}

}  // namespace

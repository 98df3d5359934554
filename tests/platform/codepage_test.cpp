#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The tests run in the C locale or a UTF-8 one: both give UTF-8.
TEST(CodepageTest, UserCharsetOfTheCLocaleIsUtf8) { EXPECT_EQ(plat::ansi_charset(), "UTF-8"); }

TEST(CodepageTest, RoundTripsThroughUtf16IncludingSupplementaryPlanes) {
  const std::string text = "平成 a\xF0\xA0\x80\x8B";  // U+2000B needs a surrogate pair
  std::u16string wide;
  ASSERT_TRUE(plat::ansi_to_utf16(text, &wide));
  EXPECT_EQ(wide, u"平成 a\U0002000B");
  std::string back;
  ASSERT_TRUE(plat::utf16_to_ansi(wide, &back));
  EXPECT_EQ(back, text);
  ASSERT_TRUE(plat::ansi_to_utf16("", &wide));
  EXPECT_TRUE(wide.empty());
}

TEST(CodepageTest, MalformedInputFails) {
  std::u16string wide;
  EXPECT_FALSE(plat::ansi_to_utf16("ab\xFF" "c", &wide));
  EXPECT_FALSE(plat::ansi_to_utf16("\xE5\xB9", &wide));  // truncated sequence
  std::string narrow;
  EXPECT_FALSE(plat::utf16_to_ansi(std::u16string(1, char16_t(0xD800)), &narrow));  // lone surrogate
}

TEST(CodepageTest, FixedCp932ConversionOfFontNames) {
  std::string sjis;
  ASSERT_TRUE(plat::convert("UTF-8", "CP932", "ＭＳ ゴシック", &sjis));
  EXPECT_EQ(sjis, "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E");
  std::string back;
  ASSERT_TRUE(plat::convert("CP932", "UTF-8", sjis, &back));
  EXPECT_EQ(back, "ＭＳ ゴシック");
  EXPECT_FALSE(plat::convert("UTF-8", "CP932", "\xF0\xA0\x80\x8B", &back));  // not in CP932
}

TEST(CodepageTest, LossyConversionsMarkWhatCannotBeConvertedAndGoOn) {
  using namespace std::string_literals;
  struct lossy_case {
    const char* from;
    const char* to;
    std::string in, out;
  } cases[] = {
      {"UTF-8", "UTF-8", "ab\xFF" "c", "ab?c"},
      {"UTF-8", "UTF-8", "a\xE5\xB9", "a??"},  // cut short at the end
      {"UTF-8", "CP932", "平\xF0\xA0\x80\x8B成", "\x95\xBD?\x90\xAC"},  // not in CP932
      {"UTF-16LE", "ISO-8859-1", "e\0\xE9\0\x73\x5E!\0"s, "e\xE9?!"},
      {"UTF-16LE", "UTF-8", "\x00\xD8" "a\0"s, "?a"},              // lone surrogate
      {"UTF-16LE", "ISO-8859-1", "\x40\xD8\x0B\xDC" "a\0"s, "?a"},  // a pair, as one character
      {"UTF-16LE", "UTF-8", "a\0b"s, "a?"},                          // odd last byte
      {"CP932", "UTF-16LE", "\x81 a"s, "?\0 \0a\0"s},  // a lead byte without its trail byte
      {"UTF-8", "UTF-8", "", ""},
  };
  for (const lossy_case& c : cases)
    EXPECT_EQ(plat::convert_lossy(c.from, c.to, c.in), c.out) << c.from << " to " << c.to << ": " << c.in;
  EXPECT_EQ(plat::ansi_to_utf16_lossy("a\xC3"), u"a?");
  EXPECT_EQ(plat::utf16_to_ansi_lossy(std::u16string(u"x") + char16_t(0xDC00)), "x?");
  EXPECT_EQ(plat::utf8_to_utf16_lossy("平\x80"), u"平?");
}

// Descriptors are kept from one conversion to the next: one left in a
// shifted state by a failure must convert the next text as a fresh one.
TEST(CodepageTest, AConversionAfterAFailureStartsFromTheInitialState) {
  std::string out;
  for (int round = 0; round < 3; round++) {
    EXPECT_FALSE(plat::convert("UTF-8", "ISO-2022-JP", "平\xF0\xA0\x80\x8B", &out));  // fails after a shift
    ASSERT_TRUE(plat::convert("UTF-8", "ISO-2022-JP", "a", &out));
    EXPECT_EQ(out, "a");
    ASSERT_TRUE(plat::convert("UTF-8", "ISO-2022-JP", "平", &out));
    EXPECT_EQ(out, "\x1B$BJ?\x1B(B");
    EXPECT_EQ(plat::convert_lossy("UTF-8", "ISO-2022-JP", "平\xFF"), "\x1B$BJ??\x1B(B");
  }
}

TEST(CodepageTest, ThreadsConvertAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t, &wrong] {
      const std::string text = "平成" + std::to_string(t);
      for (int i = 0; i < 500; i++) {
        std::u16string wide;
        std::string back, sjis;
        if (!plat::ansi_to_utf16(text, &wide) || wide != u"平成" + std::u16string(1, char16_t(u'0' + t)) ||
            !plat::utf16_to_ansi(wide, &back) || back != text || !plat::convert("UTF-8", "CP932", text, &sjis) ||
            sjis.size() != 5)
          wrong[size_t(t)]++;
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace

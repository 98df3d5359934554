#include "platform/utf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// What iconv makes of the bytes, or nothing when it refuses them.
std::optional<std::string> by_iconv(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r != 0) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

std::string bytes_of(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

void expect_as_iconv_from_utf8(const std::string& in) {
  const std::optional<std::string> want = by_iconv("UTF-8", "UTF-16LE", in);
  std::u16string got = u"unchanged";
  const bool ok = plat::utf8_to_utf16(in, &got);
  ASSERT_EQ(ok, want.has_value()) << testing::PrintToString(in);
  if (ok) {
    ASSERT_EQ(bytes_of(got), *want) << testing::PrintToString(in);
  } else {
    ASSERT_EQ(got, u"unchanged");
  }
}

void expect_as_iconv_from_utf16(const std::u16string& in) {
  const std::optional<std::string> want = by_iconv("UTF-16LE", "UTF-8", bytes_of(in));
  std::string got = "unchanged";
  const bool ok = plat::utf16_to_utf8(in, &got);
  ASSERT_EQ(ok, want.has_value()) << testing::PrintToString(bytes_of(in));
  ASSERT_EQ(got, ok ? *want : std::string());
}

// Every sequence of one and two bytes, and of three and four bytes from
// every lead byte on with the edges of each range after it: as iconv has
// them, to the byte, and refused where it refuses them.
TEST(UtfTest, Utf8IsReadAsIconvReadsIt) {
  const std::vector<int> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
  for (int a = 0; a < 256; ++a) {
    expect_as_iconv_from_utf8(std::string(1, char(a)));
    for (int b = 0; b < 256; ++b) {
      expect_as_iconv_from_utf8(std::string{char(a), char(b)});
      if (a < 0xC0) continue;
      for (int c : edges) {
        expect_as_iconv_from_utf8(std::string{char(a), char(b), char(c)});
        if (a >= 0xF0)
          for (int d : edges) expect_as_iconv_from_utf8(std::string{char(a), char(b), char(c), char(d)});
      }
    }
  }
  for (const char* text : {"", "a/b.pdf", "平成\xF0\xA0\x80\x8B.pdf", "\xEF\xBB\xBF" "bom", "x\xE5\xB9", "\xF4\x8F\xBF\xBF"})
    expect_as_iconv_from_utf8(text);
}

// Every unit alone and beside each kind of neighbour, and every pair of
// surrogates from the edges of their ranges.
TEST(UtfTest, Utf16IsWrittenAsIconvWritesIt) {
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const char16_t c = char16_t(u);
    expect_as_iconv_from_utf16(std::u16string(1, c));
    expect_as_iconv_from_utf16(std::u16string{c, u'a'});
    expect_as_iconv_from_utf16(std::u16string{char16_t(0xD800), c});
    expect_as_iconv_from_utf16(std::u16string{c, char16_t(0xDC00)});
  }
  for (char16_t high : {0xD800, 0xD801, 0xDB7F, 0xDBFF})
    for (uint32_t low = 0xDC00; low <= 0xDFFF; ++low) expect_as_iconv_from_utf16(std::u16string{high, char16_t(low)});
  expect_as_iconv_from_utf16(u"");
  expect_as_iconv_from_utf16(u"平成 a\U0002000B.pdf");
}

}  // namespace

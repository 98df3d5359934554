/*
 * Converts text between UTF-8 and UTF-16 in one pass each way, checking every sequence as it
 * decodes it. Both functions size the output for the worst case, write through a raw pointer and
 * cut the string to what was written.
 */
#include "platform/utf.h"

#include <cstdint>

namespace plat {

bool utf8_to_utf16(std::string_view in, std::u16string* out) {
  // No more units than bytes; written through a pointer, sized once.
  std::u16string wide(in.size(), u'\0');
  char16_t* w = wide.data();
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* end = p + in.size();
  while (p < end) {
    const uint8_t b = p[0];
    if (b < 0x80) {
      *w++ = char16_t(b);
      ++p;
      continue;
    }
    uint32_t c;
    size_t n;
    // The second byte's range for each lead byte keeps out overlong forms,
    // surrogates and values past U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3, c = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4, c = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length is tested first, so p[1] is not read past the end.
    if (size_t(end - p) < n || p[1] < low || p[1] > high) return false;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = c << 6 | (p[i] & 0x3F);
    }
    p += n;
    if (c < 0x10000) {
      *w++ = char16_t(c);
    } else {
      // For U+1F600 this leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
      // 0x200, give DE00.
      c -= 0x10000;
      *w++ = char16_t(0xD800 | c >> 10);
      *w++ = char16_t(0xDC00 | (c & 0x3FF));
    }
  }
  wide.resize(size_t(w - wide.data()));
  *out = std::move(wide);
  return true;
}

bool utf16_to_utf8(std::u16string_view in, std::string* out) {
  // At most three bytes for each unit (four for a pair of two).
  out->resize(in.size() * 3);
  char* o = out->data();
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c < 0x80) {
      *o++ = char(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Fails on a low surrogate that comes first, and on a high one at the end or without a low
      // one after it.
      if (c > 0xDBFF || i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
        out->clear();
        return false;
      }
      // ++i takes the second unit too, so the loop does not meet it again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(in[++i]) - 0xDC00);
    }
    // Each branch writes all bytes but the last, which has the same form in all three and follows
    // them.
    if (c < 0x800) {
      *o++ = char(0xC0 | c >> 6);
    } else if (c < 0x10000) {
      *o++ = char(0xE0 | c >> 12);
      *o++ = char(0x80 | (c >> 6 & 0x3F));
    } else {
      *o++ = char(0xF0 | c >> 18);
      *o++ = char(0x80 | (c >> 12 & 0x3F));
      *o++ = char(0x80 | (c >> 6 & 0x3F));
    }
    *o++ = char(0x80 | (c & 0x3F));
  }
  out->resize(size_t(o - out->data()));
  return true;
}

}  // namespace plat

// The lexer's common tokens, read inline by the loops that read most of the
// tokens (content streams, objects): numbers, names, bare words and strings
// without escapes ended within the window, white space before them, and the
// brackets.
// Every other token, and every one these readers do not take whole, goes to
// pdf_lex_token, which reads it with the same readers: the tokens, texts and
// values are the same either way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/lexer_classes.h"

namespace pdf_lex_detail {

using namespace pdf_lex_classes;

// The value of a number whose integer part has 10 or more characters.
float simple_real(const char* p);

// Bytes copied at once for a short word's or number's text, where the window
// holds them: no call for a few bytes. The smallest scratch area has room for
// them after a number's first byte.
constexpr ptrdiff_t kShortCopy = 16;
static_assert(kShortCopy + 1 < PDF_LEXBUF_SMALL);

// Copies the n bytes of a token's text at p, n of at most the window's.
inline void copy_text(char* to, const unsigned char* p, size_t n, const gf_stream* stm) {
  if (n < static_cast<size_t>(kShortCopy) && stm->wp - p >= kShortCopy)
    std::memcpy(to, p, kShortCopy);
  else
    std::memcpy(to, p, n);
}

// The length of the name at p when the byte that ends it lies before end and
// within limit bytes; -1 when the name may go on past the window, is too long
// or holds an escape: the byte-by-byte reader then takes it.
inline ptrdiff_t plain_name_length(const unsigned char* p, const unsigned char* end, ptrdiff_t limit) {
  if (end - p > limit) end = p + limit;
  for (const unsigned char* q = p; q < end; q++) {
    const uint8_t cls = classes[*q];
    if (cls & (CLASS_WHITE | CLASS_DELIMITER)) return q - p;
    if (cls & CLASS_ESCAPE) return -1;
  }
  return -1;
}

// Powers of ten that a float holds exactly (5^10 < 2^24).
constexpr float kExactTens[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The common number, read in one pass over the window: digits with at most
// one point after the first character, ended by white space or a delimiter
// within the window and short of the scratch area's end. The text and value
// are those the byte-by-byte path gives; false, with nothing read, for any
// other number.
[[gnu::always_inline]] inline bool quick_number(gf_stream* stm, pdf_lexbuf* lb, int first, pdf_token* token) {
  const unsigned char* const start = stm->rp;
  const unsigned char* end = stm->wp;
  // The byte-by-byte path drops the byte after a number that fills the area.
  if (end - start > lb->size - 2) end = start + (lb->size - 2);
  const bool first_digit = first >= '0' && first <= '9';
  // The digits as one integer: its low 32 bits are the integer's value
  // (which wraps), and below 2^24 with at most 19 digits it is exact.
  uint64_t digits_value = first_digit ? static_cast<uint64_t>(first - '0') : 0;
  const unsigned char* point = nullptr;
  const unsigned char* q = start;
  for (;; q++) {
    if (q == end) return false;
    const unsigned d = *q - 0x30u;
    if (d < 10) {
      digits_value = digits_value * 10 + d;
    } else if (*q == '.' && !point && first != '.') {
      point = q;
    } else if (classes[*q] & (CLASS_WHITE | CLASS_DELIMITER)) {
      break;
    } else {
      return false;
    }
  }
  const ptrdiff_t digits = (q - start) - (point != nullptr) + first_digit;
  const bool inexact = digits > 19 || digits_value >= uint64_t{1} << 24;
  const size_t n = static_cast<size_t>(q - start);
  stm->rp = const_cast<unsigned char*>(q);
  if (!point && first != '.') {
    const uint32_t low = static_cast<uint32_t>(digits_value);
    lb->i = static_cast<int32_t>(first == '-' ? 0u - low : low);
    *token = PDF_TOK_INT;
    return true;
  }
  // As short_real and the conversions after it decide; only those read the
  // number's text, which a number leaves nobody else.
  const ptrdiff_t at = point ? point - start + 1 : 0;
  const ptrdiff_t fraction_digits = point ? q - point - 1 : static_cast<ptrdiff_t>(n);
  if (at >= 10 || digits == 0 || fraction_digits > 10 || inexact) {
    char* text = lb->scratch;
    text[0] = static_cast<char>(first);
    std::memcpy(text + 1, start, n);
    text[n + 1] = 0;
    lb->f = at >= 10 ? simple_real(text) : gf_atof(text);
  } else {
    const float v = static_cast<float>(digits_value) / kExactTens[fraction_digits];
    lb->f = first == '-' ? -v : v;
  }
  *token = PDF_TOK_REAL;
  return true;
}

// Bytes a reader in place may look at past a token's first byte: a plain
// number (sign, eight digits, point, ten digits) and the byte after it, and
// the sixteen a short text's copy takes.
constexpr ptrdiff_t kPlainTokenRoom = 24;

inline bool ends_token(unsigned char c) { return classes[c] & (CLASS_WHITE | CLASS_DELIMITER); }

// The common number at p read in place: an optional sign, at most eight
// digits, and at most ten after an optional point, nine significant digits
// at most in a real, ended by white space or a delimiter. Its value is the
// one quick_number gives (an integer's as a float); null, with nothing read,
// for any other number. The window holds kPlainTokenRoom bytes at p.
[[gnu::always_inline]] inline const unsigned char* plain_number(const unsigned char* p, float* value) {
  const bool negative = *p == '-';
  p += negative || *p == '+';
  uint32_t whole = 0;
  unsigned n = 0;
  for (unsigned d; n < 9 && (d = p[n] - 0x30u) < 10; n++) whole = whole * 10 + d;
  if (n == 9) return nullptr;
  p += n;
  if (*p != '.') {
    if (n == 0 || !ends_token(*p)) return nullptr;
    *value = static_cast<float>(static_cast<int32_t>(negative ? 0u - whole : whole));
    return p;
  }
  p++;
  constexpr uint64_t kNineDigits = 1000000000;
  // Eight digits at most and eleven more stay within 64 bits; a value of
  // more than nine digits is refused after the loop.
  uint64_t all = whole;
  unsigned m = 0;
  for (unsigned d; m < 11 && (d = p[m] - 0x30u) < 10; m++) all = all * 10 + d;
  if (m == 11 || n + m == 0 || all >= kNineDigits || !ends_token(p[m])) return nullptr;
  if (all < uint64_t{1} << 24) {
    const float v = static_cast<float>(all) / kExactTens[m];
    *value = negative ? -v : v;
  } else {
    // The value the text's full conversion gives.
    *value = gf_decimal_to_float(static_cast<uint32_t>(all), -static_cast<int>(m), negative);
  }
  return p + m;
}

// The commonest numbers of content streams, read ahead of plain_number: one
// or two digits, and one or two after a point, then a byte of white space,
// which is read with them. Gives the value plain_number gives and the byte
// after the white space; null, with nothing read, for any other number. The
// window holds kPlainTokenRoom bytes at p.
[[gnu::always_inline]] inline const unsigned char* short_number(const unsigned char* p, float* value) {
  const unsigned d0 = p[0] - 0x30u;
  if (d0 >= 10) return nullptr;
  if (classes[p[1]] & CLASS_WHITE) {
    *value = static_cast<float>(static_cast<int32_t>(d0));
    return p + 2;
  }
  const unsigned d1 = p[1] - 0x30u;
  uint32_t whole = d0;
  const unsigned char* q = p + 1;
  if (d1 < 10) {
    whole = d0 * 10 + d1;
    if (classes[p[2]] & CLASS_WHITE) {
      *value = static_cast<float>(static_cast<int32_t>(whole));
      return p + 3;
    }
    q = p + 2;
  }
  if (*q != '.') return nullptr;
  const unsigned f0 = q[1] - 0x30u;
  if (f0 >= 10) return nullptr;
  if (classes[q[2]] & CLASS_WHITE) {
    *value = static_cast<float>(whole * 10 + f0) / kExactTens[1];
    return q + 3;
  }
  const unsigned f1 = q[2] - 0x30u;
  if (f1 < 10 && (classes[q[3]] & CLASS_WHITE)) {
    *value = static_cast<float>(whole * 100 + f0 * 10 + f1) / kExactTens[2];
    return q + 4;
  }
  return nullptr;
}

// The token of a bare word of printable bytes: a keyword of the syntax, or
// PDF_TOK_KEYWORD for any other (an operator).
inline pdf_token word_token(const pdf_lexbuf* lb) {
  const char* word = lb->scratch;
  // Each case holds words of its length only, so the bytes decide.
  auto is = [&]<size_t N>(const char (&keyword)[N]) { return std::memcmp(word, keyword, N - 1) == 0; };
  // By length first: the operators of content streams, mostly one or two
  // bytes long, meet at most one comparison.
  switch (lb->len) {
    case 1: if (is("R")) return PDF_TOK_R; break;
    case 3: if (is("obj")) return PDF_TOK_OBJ; break;
    case 4:
      if (is("true")) return PDF_TOK_TRUE;
      if (is("null")) return PDF_TOK_NULL;
      if (is("xref")) return PDF_TOK_XREF;
      break;
    case 5: if (is("false")) return PDF_TOK_FALSE; break;
    case 6:
      if (is("endobj")) return PDF_TOK_ENDOBJ;
      if (is("stream")) return PDF_TOK_STREAM;
      break;
    case 7: if (is("trailer")) return PDF_TOK_TRAILER; break;
    case 9:
      if (is("endstream")) return PDF_TOK_ENDSTREAM;
      if (is("startxref")) return PDF_TOK_STARTXREF;
      break;
    default: break;
  }
  return PDF_TOK_KEYWORD;
}

// The common bare word, read in one pass over the window: printable bytes
// without an escape, ended by white space or a delimiter within the window
// and within the length read_name allows. Text, length and token are those
// read_name and keyword_token give; false, with nothing read, for any other
// word.
[[gnu::always_inline]] inline bool quick_word(gf_stream* stm, pdf_lexbuf* lb, pdf_token* token) {
  const unsigned char* const start = stm->rp;
  const unsigned char* end = stm->wp;
  const ptrdiff_t limit = std::min(lb->size, 127);
  if (end - start > limit) end = start + limit;
  const unsigned char* q = start;
  for (;; q++) {
    if (q == end) return false;
    const unsigned c = *q;
    if (classes[c] & (CLASS_WHITE | CLASS_DELIMITER)) break;
    if (c < 0x21 || c > 0x7E || c == '#') return false;
  }
  const size_t n = static_cast<size_t>(q - start);
  copy_text(lb->scratch, start, n, stm);
  lb->scratch[n] = 0;
  lb->len = static_cast<int>(n);
  stm->rp = const_cast<unsigned char*>(q);
  *token = word_token(lb);
  return true;
}

inline int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A literal string without parentheses or backslashes inside, ended within
// the window, as read_literal_string gives it; false, with nothing read,
// for any other. p is at its "(".
[[gnu::always_inline]] inline bool quick_literal(gf_stream* stm, pdf_lexbuf* lb, const unsigned char* p) {
  const unsigned char* const start = p + 1;
  const unsigned char* q = start;
  while (q != stm->wp && !(classes[*q] & CLASS_STRING_MARK)) q++;
  const ptrdiff_t n = q - start;
  if (q == stm->wp || *q != ')' || n > lb->size) return false;
  copy_text(lb->scratch, start, static_cast<size_t>(n), stm);
  lb->len = static_cast<int>(n);
  stm->rp = const_cast<unsigned char*>(q + 1);
  return true;
}

// A hex string of pairs of digits without white space, ended within the
// window, as read_hex_string gives it; false, with nothing read but the
// scratch area, for any other. p is at its "<", the byte after it no "<".
[[gnu::always_inline]] inline bool quick_hex(gf_stream* stm, pdf_lexbuf* lb, const unsigned char* p) {
  const unsigned char* q = p + 1;
  const unsigned char* const end = stm->wp;
  char* out = lb->scratch;
  char* const limit = lb->scratch + lb->size;
  for (; end - q >= 2 && (classes[q[0]] & classes[q[1]] & CLASS_HEX) && out != limit; q += 2)
    *out++ = static_cast<char>(hex_value(q[0]) << 4 | hex_value(q[1]));
  if (q == end || *q != '>') return false;
  lb->len = static_cast<int>(out - lb->scratch);
  stm->rp = const_cast<unsigned char*>(q + 1);
  return true;
}

}  // namespace pdf_lex_detail

// pdf_lex_token, with the common tokens read inline.
[[gnu::always_inline]] inline pdf_token pdf_lex_token_inline(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  using namespace pdf_lex_detail;
  unsigned char* p = stm->rp;
  unsigned char* const end = stm->wp;
  while (p != end && (classes[*p] & CLASS_WHITE)) p++;
  stm->rp = p;
  if (p != end) {
    const unsigned char c = *p;
    pdf_token token;
    switch (c) {
      case '+': case '-': case '.':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        // Further minus signs are the lexer's to read.
        stm->rp = p + 1;
        if ((c != '-' || (p + 1 != end && p[1] != '-')) && quick_number(stm, lb, c, &token)) return token;
        stm->rp = p;
        break;
      case '/': {
        const ptrdiff_t window = std::min(lb->size, 127);
        const ptrdiff_t n = plain_name_length(p + 1, end, window);
        if (n >= 0) {
          copy_text(lb->scratch, p + 1, static_cast<size_t>(n), stm);
          lb->scratch[n] = 0;
          lb->len = static_cast<int>(n);
          stm->rp = p + 1 + n;
          return PDF_TOK_NAME;
        }
        break;
      }
      case '[': stm->rp = p + 1; return PDF_TOK_OPEN_ARRAY;
      case ']': stm->rp = p + 1; return PDF_TOK_CLOSE_ARRAY;
      case '(':
        if (quick_literal(stm, lb, p)) return PDF_TOK_STRING;
        break;
      case '<':
        if (end - p >= 2 && p[1] == '<') {
          stm->rp = p + 2;
          return PDF_TOK_OPEN_DICT;
        }
        if (quick_hex(stm, lb, p)) return PDF_TOK_STRING;
        break;
      case '>':
        if (end - p >= 2 && p[1] == '>') {
          stm->rp = p + 2;
          return PDF_TOK_CLOSE_DICT;
        }
        break;
      case '%': case ')': case '{': case '}':
        break;
      default:
        if (quick_word(stm, lb, &token)) return token;
        break;
    }
  }
  return pdf_lex_token(ctx, stm, lb);
}

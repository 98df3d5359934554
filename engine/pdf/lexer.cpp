#include "engine/pdf/lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/lexer_classes.h"
#include "engine/pdf/lexer_inline.h"

namespace {

using namespace pdf_lex_classes;
using namespace pdf_lex_detail;

// c may be GF_EOF, which belongs to no class.
inline bool has_class(int c, uint8_t cls) { return c >= 0 && (classes[c] & cls); }
inline bool ends_word(int c) { return has_class(c, CLASS_WHITE | CLASS_DELIMITER); }

// Largest scratch area: one more doubling would overflow its int size.
constexpr int kMaxScratch = 1 << 30;


// Appends bytes to the scratch area, doubling it when full (strings).
class scratch_writer {
 public:
  scratch_writer(gf_context* ctx, pdf_lexbuf* lb) : ctx_(ctx), lb_(lb), s_(lb->scratch), e_(lb->scratch + lb->size) {}
  void put(int c) {
    if (s_ == e_) {
      s_ += pdf_lexbuf_enlarge(ctx_, lb_);
      e_ = lb_->scratch + lb_->size;
    }
    *s_++ = static_cast<char>(c);
  }
  void append(const unsigned char* bytes, size_t n) {
    while (static_cast<size_t>(e_ - s_) < n) {
      s_ += pdf_lexbuf_enlarge(ctx_, lb_);
      e_ = lb_->scratch + lb_->size;
    }
    std::memcpy(s_, bytes, n);
    s_ += n;
  }
  int length() const { return static_cast<int>(s_ - lb_->scratch); }

 private:
  gf_context* ctx_;
  pdf_lexbuf* lb_;
  char* s_;
  char* e_;
};


// Names and bare words: at most 126 bytes after escapes, and a zero after them.
void read_name(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  int window = std::min(lb->size, 127);
  char* s = lb->scratch;
  char* e = lb->scratch + window - 1;
  auto put = [&](int c) {
    if (s == e) {
      if (window == 127) gf_throw(ctx, GF_ERROR_SYNTAX, "TOK237:name過長");
      s += pdf_lexbuf_enlarge(ctx, lb);
      window = std::min(lb->size, 127);
      e = lb->scratch + window - 1;
    }
    *s++ = static_cast<char>(c);
  };
  // The common case: a name without escapes, ended within the window.
  const ptrdiff_t n = plain_name_length(stm->rp, stm->wp, e - s + 1);
  if (n >= 0) {
    copy_text(s, stm->rp, static_cast<size_t>(n), stm);
    stm->rp += n;
    s += n;
    *s = 0;
    lb->len = static_cast<int>(s - lb->scratch);
    return;
  }
  for (;;) {
    int c = gf_read_byte(ctx, stm);
    if (c == GF_EOF) break;
    if (ends_word(c)) {
      gf_unread_byte(ctx, stm);
      break;
    }
    if (c == '#') {
      int hi = gf_peek_byte(ctx, stm);
      if (has_class(hi, CLASS_HEX)) {
        gf_read_byte(ctx, stm);
        int lo = gf_peek_byte(ctx, stm);
        if (has_class(lo, CLASS_HEX) && !(hi == '0' && lo == '0')) {
          gf_read_byte(ctx, stm);
          put(hex_value(hi) << 4 | hex_value(lo));
          continue;
        }
        // An incomplete escape, or the escape of zero, stays as written. The
        // digit is stored here rather than pushed back: the peek may have
        // refilled the window, which then no longer holds it.
        put('#');
        put(hi);
        continue;
      }
    }
    put(c);
  }
  *s = 0;
  lb->len = static_cast<int>(s - lb->scratch);
}

// Leading "-" characters (any number acting as one), then leading "+".
const char* skip_signs(const char* p, bool* negative) {
  while (*p == '-') {
    *negative = true;
    p++;
  }
  while (*p == '+') p++;
  return p;
}



// A real of at most one sign, digits and the point (at point) whose digits
// as one integer stay below 2^24, with at most 10 after the point: that
// integer and the power of ten are exact floats, so one division gives the
// nearest float, the value the full conversion gives. False for any other.
bool short_real(const char* text, const char* point, const char* end, float* value) {
  const bool negative = *text == '-';
  const char* p = text + (*text == '-' || *text == '+');
  const ptrdiff_t fraction_digits = end - point - 1;
  if (p == end - 1 || fraction_digits > 10) return false;  // no digit, or too many after the point
  uint32_t m = 0;
  for (; p < end; p++) {
    if (p == point) continue;
    m = m * 10 + static_cast<uint32_t>(*p - '0');
    if (m >= uint32_t{1} << 24) return false;
  }
  const float v = static_cast<float>(m) / kExactTens[fraction_digits];
  *value = negative ? -v : v;
  return true;
}


// Any number, byte by byte: the path of numbers that quick_number leaves.
[[gnu::noinline]] pdf_token read_number_slowly(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb, int first) {
  if (first == '-') {
    while (gf_peek_byte(ctx, stm) == '-') gf_read_byte(ctx, stm);
    pdf_token token;
    if (quick_number(stm, lb, first, &token)) return token;
  }
  char* text = lb->scratch;
  char* s = text;
  char* e = text + lb->size - 1;
  bool bad = false;
  ptrdiff_t point = -1;
  *s++ = static_cast<char>(first);
  if (first == '.') point = 0;
  for (;;) {
    int c = gf_read_byte(ctx, stm);
    if (s == e || c == GF_EOF) break;  // when full, the byte just read is dropped
    if (ends_word(c)) {
      gf_unread_byte(ctx, stm);
      break;
    }
    if (c == '.') {
      if (point >= 0) bad = true;
      point = s - text;
    } else if (!has_class(c, CLASS_DIGIT)) {
      bad = true;
    }
    *s++ = static_cast<char>(c);
  }
  *s = 0;
  if (bad) return PDF_TOK_ERROR;
  if (point >= 0) {
    if (point >= 10) lb->f = simple_real(text);
    else if (!short_real(text, text + point, s, &lb->f)) lb->f = gf_atof(text);
    return PDF_TOK_REAL;
  }
  bool negative = false;
  const char* p = skip_signs(text, &negative);
  uint32_t v = 0;
  for (; *p; p++) v = v * 10 + static_cast<uint32_t>(*p - '0');
  if (negative) v = 0u - v;
  lb->i = static_cast<int32_t>(v);
  return PDF_TOK_INT;
}

// Further minus signs after the first act as one, and are dropped before
// the digits are read.
[[gnu::always_inline]] inline pdf_token read_number(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb, int first) {
  pdf_token token;
  if ((first != '-' || (stm->rp != stm->wp && *stm->rp != '-')) && quick_number(stm, lb, first, &token))
    return token;
  return read_number_slowly(ctx, stm, lb, first);
}

pdf_token read_literal_string(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  scratch_writer out(ctx, lb);
  int depth = 1;
  for (;;) {
    // The plain bytes before the next parenthesis or backslash in the window
    // are copied in one go.
    const unsigned char* plain = stm->rp;
    const unsigned char* q = plain;
    while (q != stm->wp && !(classes[*q] & CLASS_STRING_MARK)) q++;
    if (q != plain) {
      out.append(plain, static_cast<size_t>(q - plain));
      stm->rp = const_cast<unsigned char*>(q);
    }
    int c = gf_read_byte(ctx, stm);
    switch (c) {
      case GF_EOF:
        return PDF_TOK_ERROR;
      case '(':
        depth++;
        out.put(c);
        break;
      case ')':
        if (--depth == 0) {
          lb->len = out.length();
          return PDF_TOK_STRING;
        }
        out.put(c);
        break;
      case '\\':
        c = gf_read_byte(ctx, stm);
        switch (c) {
          case GF_EOF: return PDF_TOK_ERROR;
          case '\n': break;
          case '\r':
            if (gf_peek_byte(ctx, stm) == '\n') gf_read_byte(ctx, stm);
            break;
          case 'b': out.put('\b'); break;
          case 'f': out.put('\f'); break;
          case 'n': out.put('\n'); break;
          case 'r': out.put('\r'); break;
          case 't': out.put('\t'); break;
          default:
            if (has_class(c, CLASS_OCTAL)) {
              int v = c - '0';
              for (int k = 1; k < 3; k++) {
                c = gf_read_byte(ctx, stm);
                if (!has_class(c, CLASS_OCTAL)) {
                  if (c != GF_EOF) gf_unread_byte(ctx, stm);
                  break;
                }
                v = v * 8 + (c - '0');
              }
              out.put(v & 0xFF);
            } else {
              out.put(c);  // "(", ")", a backslash, or any byte without its backslash
            }
        }
        break;
      default:
        out.put(c);
    }
  }
}

pdf_token read_hex_string(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  scratch_writer out(ctx, lb);
  int high = -1;
  for (;;) {
    // Pairs of digits in the window are decoded in one run.
    if (high < 0) {
      const unsigned char* p = stm->rp;
      for (; stm->wp - p >= 2 && (classes[p[0]] & classes[p[1]] & CLASS_HEX); p += 2)
        out.put(hex_value(p[0]) << 4 | hex_value(p[1]));
      stm->rp = const_cast<unsigned char*>(p);
    }
    int c = gf_read_byte(ctx, stm);
    if (has_class(c, CLASS_HEX)) {
      if (high < 0) {
        high = hex_value(c);
      } else {
        out.put(high << 4 | hex_value(c));
        high = -1;
      }
    } else if (c == '>') {
      // A last digit without its pair stands for its high nibble, as if a 0
      // followed it.
      if (high >= 0) out.put(high << 4);
      lb->len = out.length();
      return PDF_TOK_STRING;
    } else if (c == GF_EOF) {
      return PDF_TOK_ERROR;
    } else if (!has_class(c, CLASS_WHITE)) {
      gf_warn(ctx, "ignoring invalid character in hex string");
    }
  }
}


pdf_token keyword_token(const pdf_lexbuf* lb) {
  for (int i = 0; i < lb->len; i++) {
    unsigned char c = static_cast<unsigned char>(lb->scratch[i]);
    if (c < 0x20 || c > 0x7E) return PDF_TOK_ERROR;
  }
  return word_token(lb);
}


enum class lex_mode { plain, lenient, repair };

template <lex_mode Mode>
pdf_token lex(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  for (;;) {
    // The white space between tokens, mostly one byte, is passed over in
    // the window before the token's first byte is told apart.
    while (stm->rp != stm->wp && (classes[*stm->rp] & CLASS_WHITE)) stm->rp++;
    int c = gf_read_byte(ctx, stm);
    switch (c) {
      case GF_EOF:
        return PDF_TOK_EOF;
      case 0: case '\t': case '\n': case '\f': case '\r': case ' ':
        break;
      case '%':
        do c = gf_read_byte(ctx, stm);
        while (c != '\n' && c != '\r' && c != GF_EOF);
        break;
      case '(':
        if (Mode == lex_mode::repair) return PDF_TOK_ERROR;
        return read_literal_string(ctx, stm, lb);
      case ')':
        if (Mode == lex_mode::lenient) {
          gf_warn(ctx, "lexical error (unexpected ')')");
          return PDF_TOK_EOF;
        }
        return PDF_TOK_ERROR;
      case '+': case '-': case '.':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return read_number(ctx, stm, lb, c);
      case '/':
        read_name(ctx, stm, lb);
        return PDF_TOK_NAME;
      case '<':
        c = gf_read_byte(ctx, stm);
        if (c == '<') return PDF_TOK_OPEN_DICT;
        if (c != GF_EOF) gf_unread_byte(ctx, stm);
        if (Mode == lex_mode::repair) return PDF_TOK_ERROR;
        return read_hex_string(ctx, stm, lb);
      case '>':
        c = gf_read_byte(ctx, stm);
        if (c == '>') return PDF_TOK_CLOSE_DICT;
        if (c != GF_EOF) gf_unread_byte(ctx, stm);
        if (Mode == lex_mode::lenient) {
          gf_warn(ctx, "lexical error (unexpected '>')");
          return PDF_TOK_EOF;
        }
        return PDF_TOK_ERROR;
      case '[': return PDF_TOK_OPEN_ARRAY;
      case ']': return PDF_TOK_CLOSE_ARRAY;
      case '{': return PDF_TOK_OPEN_BRACE;
      case '}': return PDF_TOK_CLOSE_BRACE;
      default:
        gf_unread_byte(ctx, stm);
        if (Mode == lex_mode::lenient && (c < 0x20 || c > 0x7F)) {
          gf_warn(ctx, "QM:LEX不適切な文字コード'%X'", c);
          return PDF_TOK_EOF;
        }
        {
          pdf_token token;
          if (quick_word(stm, lb, &token)) return token;
        }
        read_name(ctx, stm, lb);
        return keyword_token(lb);
    }
  }
}

}  // namespace

namespace pdf_lex_detail {

// The value of a number whose integer part has 10 or more characters: the
// integer part wraps in 32 bits. Fraction digits stop counting once the
// divisor nears the float range, where the result would turn into NaN.
float simple_real(const char* p) {
  bool negative = false;
  p = skip_signs(p, &negative);
  uint32_t whole = 0;
  while (has_class(static_cast<unsigned char>(*p), CLASS_DIGIT)) whole = whole * 10 + static_cast<uint32_t>(*p++ - '0');
  float s = 0, d = 1;
  if (*p == '.') {
    for (p++; has_class(static_cast<unsigned char>(*p), CLASS_DIGIT); p++) {
      if (d >= 1e30f) continue;
      s = s * 10 + static_cast<float>(*p - '0');
      d *= 10;
    }
  }
  float v = static_cast<float>(static_cast<int32_t>(whole)) + s / d;
  return negative ? -v : v;
}

}  // namespace pdf_lex_detail

void pdf_lexbuf_init(gf_context*, pdf_lexbuf* lb) {
  lb->size = lb->base_size = PDF_LEXBUF_SMALL;
  lb->len = 0;
  lb->i = 0;
  lb->f = 0;
  lb->scratch = lb->buffer;
}

void pdf_lexbuf_init_large(gf_context*, pdf_lexbuf_large* lb) {
  lb->base.size = lb->base.base_size = PDF_LEXBUF_LARGE;
  lb->base.len = 0;
  lb->base.i = 0;
  lb->base.f = 0;
  lb->base.scratch = lb->large;
}

void pdf_lexbuf_fin(gf_context* ctx, pdf_lexbuf* lb) {
  if (lb->size != lb->base_size) gf_free(ctx, lb->scratch);
  lb->size = lb->base_size;
}

ptrdiff_t pdf_lexbuf_enlarge(gf_context* ctx, pdf_lexbuf* lb) {
  if (lb->size >= kMaxScratch)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)",
             static_cast<size_t>(lb->size) * 2, static_cast<size_t>(1));
  int size = lb->size * 2;
  char* old = lb->scratch;
  char* moved;
  if (lb->size == lb->base_size) {
    moved = static_cast<char*>(gf_malloc(ctx, static_cast<size_t>(size)));
    std::memcpy(moved, old, static_cast<size_t>(lb->size));
  } else {
    moved = static_cast<char*>(gf_realloc_array(ctx, old, static_cast<size_t>(size), 1));
  }
  lb->scratch = moved;
  lb->size = size;
  return moved - old;
}

pdf_token pdf_lex_token(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  return lex<lex_mode::plain>(ctx, stm, lb);
}

namespace {

// The value of the n digits (1 to 8) that lead the eight bytes at p, the
// others being anything: the digits as one word, shifted to stand behind
// leading zeros, and added up in pairs, fours and eights.
uint32_t leading_digits_value(const unsigned char* p, unsigned n) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  // The bytes after the digits only borrow from those after them.
  x = (x - 0x3030303030303030u) << (8 * (8 - n));
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
  x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
  return static_cast<uint32_t>(x);
}

// How many of the eight bytes at p, from the first, are digits.
unsigned leading_digits(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  constexpr uint64_t lanes = 0x0101010101010101u, high = 0x8080808080808080u;
  // Per byte, with no carry from one to the next: at least '0', above '9',
  // or past ASCII.
  const uint64_t low7 = x & ~high;
  const uint64_t digit = (low7 + lanes * (0x80 - '0')) & ~(low7 + lanes * (0x7F - '9')) & ~x & high;
  return static_cast<unsigned>(std::countr_zero(~digit & high)) / 8;
}

}  // namespace

pdf_token pdf_lex_int_token(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  const unsigned char* p = stm->rp;
  const unsigned char* const end = stm->wp;
  while (p != end && (classes[*p] & CLASS_WHITE)) p++;
  // Up to eight digits and the byte that ends them, read a word at a time.
  if (end - p >= 8) {
    const unsigned n = leading_digits(p);
    if (n > 0 && (n < 8 || end - p > 8) && (classes[p[n]] & (CLASS_WHITE | CLASS_DELIMITER))) {
      lb->i = leading_digits_value(p, n);
      stm->rp = const_cast<unsigned char*>(p + n);
      return PDF_TOK_INT;
    }
  }
  const unsigned char* const start = p;
  // Nine digits stay below 2^31, where the lexer's value wraps.
  const unsigned char* const stop = end - p > 9 ? p + 9 : end;
  uint32_t v = 0;
  for (; p != stop && static_cast<unsigned>(*p - '0') < 10; p++) v = v * 10 + static_cast<uint32_t>(*p - '0');
  if (p == start || p == stop || !(classes[*p] & (CLASS_WHITE | CLASS_DELIMITER)))
    return pdf_lex_token(ctx, stm, lb);
  stm->rp = const_cast<unsigned char*>(p);
  lb->i = v;
  return PDF_TOK_INT;
}

pdf_token pdf_lex_token_lenient(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  return lex<lex_mode::lenient>(ctx, stm, lb);
}

pdf_token pdf_lex_token_repair(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb) {
  return lex<lex_mode::repair>(ctx, stm, lb);
}

void pdf_append_name(gf_context* ctx, gf_buffer* buf, const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  gf_append_byte(ctx, buf, '/');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    const unsigned char c = *p;
    // Delimiters, white space and '#' would end the name or change it when
    // read back: they are written as #xx.
    if (c < 0x21 || c > 0x7E || std::strchr("()<>[]{}/%#", c)) {
      gf_append_byte(ctx, buf, '#');
      gf_append_byte(ctx, buf, hex[c >> 4]);
      gf_append_byte(ctx, buf, hex[c & 15]);
    } else {
      gf_append_byte(ctx, buf, c);
    }
  }
}

void pdf_print_token(gf_context* ctx, gf_buffer* buf, int token, pdf_lexbuf* lb) {
  switch (token) {
    case PDF_TOK_OPEN_ARRAY: gf_append_string(ctx, buf, "["); break;
    case PDF_TOK_CLOSE_ARRAY: gf_append_string(ctx, buf, "]"); break;
    case PDF_TOK_OPEN_DICT: gf_append_string(ctx, buf, "<<"); break;
    case PDF_TOK_CLOSE_DICT: gf_append_string(ctx, buf, ">>"); break;
    case PDF_TOK_OPEN_BRACE: gf_append_string(ctx, buf, "{"); break;
    case PDF_TOK_CLOSE_BRACE: gf_append_string(ctx, buf, "}"); break;
    case PDF_TOK_NAME: pdf_append_name(ctx, buf, lb->scratch); break;
    case PDF_TOK_INT: gf_buffer_printf(ctx, buf, "%ld", static_cast<long>(lb->i)); break;
    case PDF_TOK_REAL: gf_buffer_printf(ctx, buf, "%g", static_cast<double>(lb->f)); break;
    case PDF_TOK_STRING:
      // String bytes may hold zeros (two-byte codes): all len of them.
      gf_append_pdf_string_bytes(ctx, buf, lb->scratch, static_cast<size_t>(lb->len));
      break;
    default:
      gf_append_data(ctx, buf, lb->scratch, static_cast<size_t>(lb->len));
      break;
  }
}

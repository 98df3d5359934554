// Type 1 programs read without a face: the clear text's keys, then the
// private part, decrypted at once, its glyph programs stepped over.
#include "engine/text/type1_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kEexecKey = 55665;
constexpr int kMaxGlyphs = 65535;
constexpr int kMaxSubrs = 65535;
constexpr size_t kMaxNameLength = 255;
constexpr int kMaxNesting = 64;

// The n bytes decrypted into out from key r, each byte b taking the key to
// (b + r) * kMul + kAdd (only its low 16 bits count). Eight at a time, the
// keys before each byte come at once: with d[k] = kMul b[k] + kAdd, the key
// before byte k is kMul^k r + the sum over j < k of kMul^(k-1-j) d[j], a
// running sum that three shifted additions make.
constexpr uint32_t kMul = 52845, kAdd = 22719;
struct powers {
  uint16_t of[8];  // kMul^k
  constexpr powers() : of() {
    uint32_t p = 1;
    for (uint16_t& v : of) v = uint16_t(p), p = (p * kMul) & 0xFFFF;
  }
};
constexpr powers kPowers;

void decrypt(uint8_t* out, const uint8_t* in, size_t n, uint32_t r) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i mul = _mm_set1_epi16(int16_t(kMul)), add = _mm_set1_epi16(int16_t(kAdd));
  const __m128i mul2 = _mm_set1_epi16(int16_t(kPowers.of[2])), mul4 = _mm_set1_epi16(int16_t(kPowers.of[4]));
  const __m128i key_powers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPowers.of));
  const uint32_t mul8 = uint32_t(kPowers.of[4]) * kPowers.of[4];
  for (; k + 8 <= n; k += 8) {
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k)), zero);
    __m128i y = _mm_add_epi16(_mm_mullo_epi16(c, mul), add);
    y = _mm_add_epi16(y, _mm_mullo_epi16(_mm_slli_si128(y, 2), mul));
    y = _mm_add_epi16(y, _mm_mullo_epi16(_mm_slli_si128(y, 4), mul2));
    y = _mm_add_epi16(y, _mm_mullo_epi16(_mm_slli_si128(y, 8), mul4));
    const __m128i keys =
        _mm_add_epi16(_mm_slli_si128(y, 2), _mm_mullo_epi16(_mm_set1_epi16(int16_t(r)), key_powers));
    const __m128i plain = _mm_xor_si128(c, _mm_srli_epi16(keys, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(plain, zero));
    r = r * mul8 + uint32_t(_mm_extract_epi16(y, 7));
  }
#endif
  for (; k < n; k++) {
    const uint32_t c = in[k];
    out[k] = uint8_t(c ^ (r >> 8));
    r = (c + r) * kMul + kAdd;
  }
}

// PostScript's white space, its delimiters and the regular characters.
enum : uint8_t { kRegular = 0, kSpace = 1, kDelimiter = 2 };
constexpr uint8_t byte_class(int c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0 ? kSpace
         : c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
                 c == '/' || c == '%'
             ? kDelimiter
             : kRegular;
}
struct class_table {
  uint8_t of[256];
  constexpr class_table() : of() {
    for (int c = 0; c < 256; c++) of[c] = byte_class(c);
  }
};
constexpr class_table kClasses;

bool is_space(int c) { return c >= 0 && kClasses.of[c] == kSpace; }

bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

enum class kind : uint8_t { end, error, word, literal, string, procedure, open_array, close_array, other };

struct token {
  kind k;
  const uint8_t* text;  // a literal's without its slash, a string's without its parentheses
  size_t len;

  template <size_t N>
  bool is(const char (&w)[N]) const {
    return k == kind::word && len == N - 1 && std::memcmp(text, w, N - 1) == 0;
  }
  // A word that begins with w: the face takes some words by their first
  // letters.
  template <size_t N>
  bool begins(const char (&w)[N]) const {
    return k == kind::word && len >= N - 1 && std::memcmp(text, w, N - 1) == 0;
  }
  template <size_t N>
  bool is_literal(const char (&w)[N]) const {
    return k == kind::literal && len == N - 1 && std::memcmp(text, w, N - 1) == 0;
  }
};

// A word of an optional minus and at most nine digits. (The face reads a
// plus sign in some places only.)
bool integer(const token& t, long* out) {
  if (t.k != kind::word || t.len == 0) return false;
  size_t i = 0;
  const bool negative = t.text[0] == '-';
  if (negative) i++;
  if (i == t.len || t.len - i > 9) return false;
  long v = 0;
  for (; i < t.len; i++) {
    if (t.text[i] < '0' || t.text[i] > '9') return false;
    v = v * 10 + (t.text[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

// A word of an optional minus, digits and at most one point (no exponent),
// as mantissa * 10^exponent with the mantissa's trailing zeros taken off.
bool decimal(const token& t, long long* mantissa, int* exponent) {
  if (t.k != kind::word || t.len == 0 || t.len > 24) return false;
  size_t i = 0;
  const bool negative = t.text[0] == '-';
  if (negative) i++;
  long long m = 0;
  int e = 0, digits = 0, significant = 0;
  bool point = false;
  for (; i < t.len; i++) {
    const uint8_t c = t.text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits++;
      if (m == 0 && c == '0') {
        if (point) e--;
        continue;
      }
      if (++significant > 17) return false;
      m = m * 10 + (c - '0');
      if (point) e--;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  while (m != 0 && m % 10 == 0) m /= 10, e++;
  if (m == 0) e = 0;
  *mantissa = negative ? -m : m;
  *exponent = e;
  return true;
}

bool is_thousandth(const token& t) {
  long long m;
  int e;
  return decimal(t, &m, &e) && m == 1 && e == -3;
}

bool is_zero(const token& t) {
  long long m;
  int e;
  return decimal(t, &m, &e) && m == 0;
}

// The program's bytes as tokens: the clear text, then the private part
// decrypted.
class tokens {
 public:
  tokens(const uint8_t* data, size_t len) : text_(data), end_(len) {}

  // From here on the bytes from `at` are the encrypted part, decrypted into
  // `plain` (of len - at bytes); its first four bytes are skipped.
  void decrypt_from(size_t at, uint8_t* plain) {
    decrypt(plain, text_ + at, end_ - at, kEexecKey);
    text_ = plain;
    end_ -= at;
    pos_ = 4;
  }

  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  // The byte at i, -1 past the end.
  int at(size_t i) const { return i < end_ ? text_[i] : -1; }

  // White space and comments up to the next byte, which it gives (-1 at
  // the end).
  int skip_blank() {
    for (;;) {
      const int c = at(pos_);
      if (c < 0 || kClasses.of[c] != kSpace) {
        if (c != '%') return c;
        skip_comment();
      } else {
        pos_++;
      }
    }
  }

  token next() {
    const int c = skip_blank();
    if (c < 0) return {kind::end, nullptr, 0};
    const size_t start = pos_;
    if (kClasses.of[c] == kRegular) {
      skip_regular();
      return {kind::word, text_ + start, pos_ - start};
    }
    if (c == '/') {
      pos_++;
      if (at(pos_) == '/') return error();  // an immediately evaluated name
      skip_regular();
      if (pos_ == start + 1) return error();  // an empty name, which the face reads otherwise
      return {kind::literal, text_ + start + 1, pos_ - start - 1};
    }
    return delimited(c, start);
  }

  // The single space after RD.
  bool space() {
    if (at(pos_) != ' ') return false;
    pos_++;
    return true;
  }

  // A glyph program or subroutine of n bytes.
  bool skip_program(long n) {
    if (n < 0 || size_t(n) > end_ - pos_) return false;
    pos_ += size_t(n);
    return true;
  }

  // Quick readings of the usual entries, single spaces apart: "dup i n RD "
  // (or -|) before a subroutine, "/name n RD " before a glyph program, and
  // " NP", " ND" or " |-" after one, numbers of at most five digits. Each
  // gives false, the position where it was, for bytes of any other form,
  // which the tokens then read as they would these.
  bool quick_subr_head(long* index, long* length) {
    if (skip_blank() != 'd' || !window(24)) return false;
    const uint8_t* p = text_ + pos_;
    if (std::memcmp(p, "dup ", 4) != 0 || !(p = digits(p + 4, index)) || !(p = digits(p, length)) || !rd(p))
      return false;
    pos_ = size_t(p + 3 - text_);
    return true;
  }

  bool quick_glyph_head(token* name, long* length) {
    constexpr size_t kWindow = 64;
    if (skip_blank() != '/' || !window(kWindow)) return false;
    const uint8_t* s = text_ + pos_ + 1;
    const uint8_t* p = s;
    const uint8_t* limit = text_ + pos_ + kWindow - 10;  // room for " nnnnn RD "
    while (p < limit && kClasses.of[*p] == kRegular) p++;
    if (p == s || p == limit || *p != ' ' || !(p = digits(p + 1, length)) || !rd(p)) return false;
    *name = {kind::literal, s, size_t(std::find(s, p, ' ') - s)};
    pos_ = size_t(p + 3 - text_);
    return true;
  }

  template <size_t N>
  bool quick_end(const char (&w)[N]) {
    static_assert(N == 3);
    if (!window(4)) return false;
    const uint8_t* p = text_ + pos_;
    if (p[0] != ' ' || p[1] != w[0] || p[2] != w[1] || kClasses.of[p[3]] == kRegular) return false;
    pos_ += 3;
    return true;
  }

  // Opening bracket or brace, at most `most` words that `ok` takes, the
  // closing one.
  template <typename Ok>
  bool number_array(int most, Ok ok) {
    const int open = skip_blank();
    if (open != '[' && open != '{') return false;
    const int close = open == '[' ? ']' : '}';
    pos_++;
    for (int i = 0;; i++) {
      if (skip_blank() == close) {
        pos_++;
        return true;
      }
      if (i == most || !ok(next())) return false;
    }
  }

  // Opening bracket or brace, n words, the closing one.
  bool numbers(int n, token* out) {
    const int open = skip_blank();
    if (open != '[' && open != '{') return false;
    pos_++;
    for (int i = 0; i < n; i++) {
      out[i] = next();
      if (out[i].k != kind::word) return false;
    }
    if (skip_blank() != (open == '[' ? ']' : '}')) return false;
    pos_++;
    return true;
  }

 private:
  token error() { return {kind::error, nullptr, 0}; }

  // Whether the n bytes from the position are there to read.
  bool window(size_t n) const { return pos_ + n <= end_; }

  // At most five digits and one space after them; null for other bytes.
  static const uint8_t* digits(const uint8_t* p, long* v) {
    long x = 0;
    int n = 0;
    while (n < 5 && p[n] >= '0' && p[n] <= '9') x = x * 10 + (p[n++] - '0');
    if (n == 0 || p[n] != ' ') return nullptr;
    *v = x;
    return p + n + 1;
  }

  static bool rd(const uint8_t* p) { return ((p[0] == 'R' && p[1] == 'D') || (p[0] == '-' && p[1] == '|')) && p[2] == ' '; }

  // Delimiters, strings and the brackets; braces are tokens of their own.
  [[gnu::noinline]] token delimited(int c, size_t start) {
    pos_++;
    switch (c) {
      case '(':
        if (!skip_string()) return error();
        return {kind::string, text_ + start + 1, pos_ - start - 2};
      case '<':
        if (at(pos_) == '<') {
          pos_++;
          return {kind::other, text_ + start, 2};
        }
        if (!skip_hex_string()) return error();
        return {kind::other, text_ + start, pos_ - start};
      case '>':
        if (at(pos_) != '>') return error();
        pos_++;
        return {kind::other, text_ + start, 2};
      case '[':
        return {kind::open_array, text_ + start, 1};
      case ']':
        return {kind::close_array, text_ + start, 1};
      case '{':
        if (!skip_procedure()) return error();
        return {kind::procedure, text_ + start, pos_ - start};
      case '}':  // a procedure's end, which skip_procedure takes
        return error();
      default:  // ')'
        return error();
    }
  }

  // A procedure's body after its opening brace, up to its closing one,
  // read byte by byte: only strings, comments, the delimiters that would
  // make a bad token and braces count.
  bool skip_procedure() {
    int depth = 1;
    for (;;) {
      const int c = at(pos_);
      if (c < 0) return false;
      pos_++;
      if (kClasses.of[c] != kDelimiter) continue;
      switch (c) {
        case '{':
          if (++depth > kMaxNesting) return false;
          break;
        case '}':
          if (--depth == 0) return true;
          break;
        case '(':
          if (!skip_string()) return false;
          break;
        case '%':
          skip_comment();
          break;
        case '<':
          // A dictionary's brackets in a procedure are a hexadecimal
          // string gone wrong for the face, which refuses the program.
          if (!skip_hex_string()) return false;
          break;
        case '>':
          if (at(pos_) != '>') return false;
          pos_++;
          break;
        case '/':
          if (at(pos_) == '/') return false;
          break;
        case ')':
          return false;
        default:
          break;
      }
    }
  }

  void skip_comment() {
    for (int d = at(pos_); d >= 0 && d != '\r' && d != '\n'; d = at(pos_)) pos_++;
  }

  void skip_regular() {
    for (int c = at(pos_); c >= 0 && kClasses.of[c] == kRegular; c = at(pos_)) pos_++;
  }

  bool skip_string() {
    int depth = 1;
    for (;;) {
      const int c = at(pos_++);
      if (c < 0) return false;
      if (c == '\\') {
        if (at(pos_++) < 0) return false;
      } else if (c == '(') {
        depth++;
      } else if (c == ')' && --depth == 0) {
        return true;
      }
    }
  }

  bool skip_hex_string() {
    for (;;) {
      const int c = at(pos_++);
      if (c == '>') return true;
      if (c < 0 || !(is_hex_digit(c) || is_space(c))) return false;
    }
  }

  const uint8_t* text_;
  size_t end_;
  size_t pos_ = 0;
};

struct name_span {
  const uint8_t* text;
  size_t len;
};

// What the reading gathers before the block is made.
struct reading {
  bool matrix = false, box = false, encoding = false, type = false, angle = false, weight = false, pitch = false;
  long box_values[4] = {};
  bool italic = false, bold = false, fixed_pitch = false;
  bool standard_encoding = false;
  name_span codes[256] = {};
  long len_iv = 4;
  bool private_seen = false, len_iv_seen = false, subrs = false, charstrings = false;
  std::vector<name_span, gf_allocator<name_span>> glyphs;
  explicit reading(gf_context* ctx) : glyphs(gf_allocator<name_span>(ctx)) {}
};

bool name_ok(const token& t) { return t.k == kind::literal && t.len > 0 && t.len <= kMaxNameLength; }

bool is_rd(const token& t) { return t.is("RD") || t.is("-|"); }

// Whether t is an RD after a number outside the subroutines and glyph
// programs, where the face would step over binary bytes that the reader
// reads as tokens; after_number follows the tokens. A word that begins as
// a number may be one to the face.
bool binary_after_number(const token& t, bool& after_number) {
  const bool binary = after_number && (t.begins("RD") || t.begins("-|"));
  after_number = t.k == kind::word && (std::isdigit(t.text[0]) || t.text[0] == '-' || t.text[0] == '+' ||
                                       t.text[0] == '.');
  return binary;
}

// "NP", "|" or "noaccess put" after a subroutine, "ND" or "|-" after a
// glyph program (the face takes a "def" there for the dictionary's end).
bool subr_end(tokens& in) {
  const token t = in.next();
  return t.is("NP") || t.is("|") || (t.is("noaccess") && in.next().is("put"));
}

bool charstring_end(tokens& in) {
  const token t = in.next();
  return t.is("ND") || t.is("|-");
}

// 256 array, then "dup code /name put" entries, with the loop that fills
// the array with .notdef, up to def.
bool read_encoding(tokens& in, reading& r) {
  token t = in.next();
  if (t.is("StandardEncoding")) {
    r.standard_encoding = true;
    return true;
  }
  long n;
  if (!integer(t, &n) || n != 256 || !in.next().is("array")) return false;
  for (;;) {
    t = in.next();
    long code;
    if (t.is("dup")) {
      const token c = in.next(), name = in.next();
      if (!integer(c, &code) || code < 0 || code > 255 || !name_ok(name) || !in.next().is("put")) return false;
      if (r.codes[code].text) return false;
      r.codes[code] = {name.text, name.len};
    } else if (t.is("def")) {
      return true;
    } else if (!(t.is("readonly") || t.is("for") || t.k == kind::procedure || integer(t, &code))) {
      return false;
    }
  }
}

// The other keys a face loads, and the form of their values. A number's
// value may be any word (the face reads a word that is none as 0, as in
// "/UniqueID known"), a text's must be a string or a name; a value of
// another form may make the face fail to open, so it is refused, and so are
// the keys of several masters whatever their value. After /Private the
// face loads only the private dictionary's keys and passes over the
// others, such as the /FontName of "dup /FontName get" at the end.
enum class value : uint8_t { word, text, array, masters };
struct known_key {
  std::string_view name;
  value form;
  int most;  // an array's most numbers
  bool in_private;
};
constexpr known_key kKnownKeys[] = {
    {"version", value::text, 0, false},
    {"Notice", value::text, 0, false},
    {"FullName", value::text, 0, false},
    {"FamilyName", value::text, 0, false},
    {"FontName", value::text, 0, false},
    {"UnderlinePosition", value::word, 0, false},
    {"UnderlineThickness", value::word, 0, false},
    {"FSType", value::word, 0, false},
    {"PaintType", value::word, 0, false},
    {"StrokeWidth", value::word, 0, false},
    {"UniqueID", value::word, 0, true},
    {"password", value::word, 0, true},
    {"LanguageGroup", value::word, 0, true},
    {"BlueScale", value::word, 0, true},
    {"BlueShift", value::word, 0, true},
    {"BlueFuzz", value::word, 0, true},
    {"ExpansionFactor", value::word, 0, true},
    {"ForceBold", value::word, 0, true},
    {"RndStemUp", value::word, 0, true},
    {"BlueValues", value::array, 14, true},
    {"OtherBlues", value::array, 10, true},
    {"FamilyBlues", value::array, 14, true},
    {"FamilyOtherBlues", value::array, 10, true},
    {"StdHW", value::array, 1, true},
    {"StdVW", value::array, 1, true},
    {"StemSnapH", value::array, 12, true},
    {"StemSnapV", value::array, 12, true},
    {"MinFeature", value::array, 2, true},
    {"Blend", value::masters, 0, true},
    {"BlendDesignPositions", value::masters, 0, true},
    {"BlendDesignMap", value::masters, 0, true},
    {"BlendAxisTypes", value::masters, 0, true},
    {"WeightVector", value::masters, 0, true},
    {"BuildCharArray", value::masters, 0, true},
    {"DesignVector", value::masters, 0, true},
    {"NDV", value::masters, 0, true},
    {"CDV", value::masters, 0, true},
    {"ForceBoldThreshold", value::word, 0, true},
};

bool is_number(const token& t) {
  long long mantissa;
  int exponent;
  return decimal(t, &mantissa, &exponent);
}

// False when the key is one the face loads there and its value is not of
// the form the face surely reads.
bool known_value_ok(tokens& in, const token& key, bool in_private) {
  for (const known_key& k : kKnownKeys) {
    if (k.name.size() != key.len || std::memcmp(k.name.data(), key.text, key.len) != 0) continue;
    if (in_private && !k.in_private) return true;
    switch (k.form) {
      case value::word: {
        // Read by the loop like any other token.
        const size_t at = in.pos();
        const bool word = in.next().k == kind::word;
        in.set_pos(at);
        return word;
      }
      case value::text: {
        const token t = in.next();
        return t.k == kind::string || name_ok(t);
      }
      case value::array:
        return in.number_array(k.most, is_number);
      case value::masters:
        return false;
    }
  }
  return true;
}

bool read_clear_key(tokens& in, reading& r, const token& key) {
  auto once = [](bool& seen) {
    if (seen) return false;
    seen = true;
    return true;
  };
  if (key.is_literal("FontMatrix")) {
    token m[6];
    // 1,000 units to the em, unslanted or slanted, without an offset.
    long long mantissa;
    int exponent;
    return once(r.matrix) && in.numbers(6, m) && is_thousandth(m[0]) && is_zero(m[1]) &&
           decimal(m[2], &mantissa, &exponent) && std::fabs(double(mantissa) * std::pow(10.0, exponent)) < 1 &&
           is_thousandth(m[3]) && is_zero(m[4]) && is_zero(m[5]);
  }
  if (key.is_literal("FontBBox")) {
    token b[4];
    if (!once(r.box) || !in.numbers(4, b)) return false;
    for (int i = 0; i < 4; i++)
      if (!integer(b[i], &r.box_values[i]) || r.box_values[i] < -32767 || r.box_values[i] > 32767) return false;
    return true;
  }
  if (key.is_literal("Encoding")) return once(r.encoding) && read_encoding(in, r);
  if (key.is_literal("FontType")) {
    long type;
    return once(r.type) && integer(in.next(), &type) && type == 1;
  }
  if (key.is_literal("ItalicAngle")) {
    long long mantissa;
    int exponent;
    if (!once(r.angle) || !decimal(in.next(), &mantissa, &exponent)) return false;
    const double angle = std::fabs(double(mantissa) * std::pow(10.0, exponent));
    // An angle below a degree may be read whole or not.
    if (angle != 0 && angle < 1) return false;
    r.italic = angle != 0;
    return true;
  }
  if (key.is_literal("Weight")) {
    const token w = in.next();
    if (!once(r.weight) || w.k != kind::string || std::memchr(w.text, '\\', w.len)) return false;
    r.bold = (w.len == 4 && std::memcmp(w.text, "Bold", 4) == 0) || (w.len == 5 && std::memcmp(w.text, "Black", 5) == 0);
    return true;
  }
  if (key.is_literal("isFixedPitch")) {
    const token p = in.next();
    if (!once(r.pitch) || !(p.is("true") || p.is("false"))) return false;
    r.fixed_pitch = p.is("true");
    return true;
  }
  // The private part's keys belong there.
  if (key.is_literal("Private") || key.is_literal("CharStrings") || key.is_literal("Subrs") ||
      key.is_literal("lenIV"))
    return false;
  return known_value_ok(in, key, false);
}

// The clear text up to "currentfile eexec"; gives the offset of the
// encrypted part, 0 when refused.
size_t read_clear_text(tokens& in, reading& r, const uint8_t* data, size_t len) {
  static const char kHeader1[] = "%!PS-AdobeFont", kHeader2[] = "%!FontType1";
  if (!((len >= 14 && std::memcmp(data, kHeader1, 14) == 0) || (len >= 11 && std::memcmp(data, kHeader2, 11) == 0)))
    return 0;
  bool after_currentfile = false, after_number = false;
  for (;;) {
    const token t = in.next();
    if (t.k == kind::end || t.k == kind::error || t.begins("closefile") || binary_after_number(t, after_number))
      return 0;
    if (t.begins("eexec")) {
      // A reader that looks for the word in the bytes would find no other.
      if (!t.is("eexec") || !after_currentfile || memmem(data, t.text - data, "eexec", 5)) return 0;
      break;
    }
    after_currentfile = t.is("currentfile");
    if (t.k == kind::literal && !read_clear_key(in, r, t)) return 0;
  }
  if (!(r.matrix && r.box && r.encoding && r.type)) return 0;
  // One end of line, then the binary part, which must not begin with what
  // could be read as more white space or as hexadecimal digits.
  size_t p = in.pos();
  if (p < len && data[p] == '\r') p++;
  if (p < len && data[p] == '\n') p++;
  if (p == in.pos() || len - p < 4 || is_space(data[p])) return 0;
  if (is_hex_digit(data[p]) && is_hex_digit(data[p + 1]) && is_hex_digit(data[p + 2]) && is_hex_digit(data[p + 3]))
    return 0;
  return p;
}

// /Subrs n array, then "dup i length RD <bytes> NP" with rising i below n.
bool read_subrs(tokens& in, reading& r) {
  long n;
  if (r.subrs || r.charstrings || !integer(in.next(), &n) || n < 0 || n > kMaxSubrs || !in.next().is("array"))
    return false;
  r.subrs = true;
  long last = -1;
  for (;;) {
    long index, length;
    if (!in.quick_subr_head(&index, &length)) {
      const size_t at = in.pos();
      const token d = in.next();
      if (!d.is("dup")) {
        in.set_pos(at);
        return !d.begins("dup");
      }
      if (!integer(in.next(), &index) || !integer(in.next(), &length) || !is_rd(in.next()) || !in.space())
        return false;
    }
    if (index <= last || index >= n || length < std::max(r.len_iv, 0L) || !in.skip_program(length) ||
        !(in.quick_end("NP") || subr_end(in)))
      return false;
    last = index;
  }
}

// /CharStrings n dict dup begin, then "/name length RD <bytes> ND" up to end.
bool read_charstrings(tokens& in, reading& r) {
  long n;
  if (r.charstrings || !integer(in.next(), &n) || n < 1 || n > kMaxGlyphs || !in.next().is("dict") ||
      !in.next().is("dup") || !in.next().is("begin"))
    return false;
  r.charstrings = true;
  for (;;) {
    token name;
    long length;
    if (!in.quick_glyph_head(&name, &length)) {
      name = in.next();
      if (name.is("end")) break;
      if (!name_ok(name) || !integer(in.next(), &length) || !is_rd(in.next()) || !in.space()) return false;
    }
    if (long(r.glyphs.size()) >= n || length < std::max(r.len_iv, 0L) || !in.skip_program(length) ||
        !(in.quick_end("ND") || in.quick_end("|-") || charstring_end(in)))
      return false;
    r.glyphs.push_back({name.text, name.len});
  }
  return !r.glyphs.empty();
}

bool read_private(tokens& in, reading& r) {
  bool after_number = false;
  for (;;) {
    const token t = in.next();
    if (t.k == kind::end || t.k == kind::error) return false;
    if (t.begins("closefile")) return t.is("closefile") && r.charstrings;
    if (t.begins("eexec")) return false;  // where the face's reading ends
    if (binary_after_number(t, after_number)) return false;
    if (t.k != kind::literal) continue;
    if (t.is_literal("Private")) {
      if (r.private_seen) return false;
      r.private_seen = true;
    } else if (!r.private_seen && (t.is_literal("lenIV") || t.is_literal("Subrs") || t.is_literal("CharStrings"))) {
      return false;  // the face would take them for the font's own keys
    } else if (t.is_literal("lenIV")) {
      if (r.len_iv_seen || r.subrs || r.charstrings || !integer(in.next(), &r.len_iv) || r.len_iv < -1 ||
          r.len_iv > 16)
        return false;
      r.len_iv_seen = true;
    } else if (t.is_literal("Subrs")) {
      if (!read_subrs(in, r)) return false;
    } else if (t.is_literal("CharStrings")) {
      if (!read_charstrings(in, r)) return false;
    } else if (t.is_literal("FontMatrix") || t.is_literal("FontBBox") || t.is_literal("Encoding") ||
               t.is_literal("FontType") || t.is_literal("FontInfo") || t.is_literal("ItalicAngle") ||
               t.is_literal("Weight") || t.is_literal("isFixedPitch")) {
      return false;  // keys the reading depends on, refused rather than weighed
    } else if (!known_value_ok(in, t, r.private_seen)) {
      return false;
    }
  }
}

bool same_name(const name_span& s, const char* text) { return s.len == 7 && std::memcmp(s.text, text, 7) == 0; }

uint32_t* find_slot(const gf_type1_info* info, const char* name, uint32_t h) {
  for (uint32_t i = h & info->slot_mask;; i = (i + 1) & info->slot_mask) {
    uint32_t* s = &info->slots[i];
    if (*s == 0 || std::strcmp(info->names[*s - 1], name) == 0) return s;
  }
}

// One block: the record, the name pointers, the slots and the names.
gf_type1_info* make_info(gf_context* ctx, const reading& r) {
  const size_t count = r.glyphs.size();
  uint32_t slot_count = 16;
  while (slot_count < 2 * count) slot_count *= 2;
  size_t text = 0;
  for (const name_span& g : r.glyphs) text += g.len + 1;
  for (const name_span& c : r.codes) text += c.text ? c.len + 1 : 0;
  const size_t size = sizeof(gf_type1_info) + count * sizeof(char*) + slot_count * sizeof(uint32_t) + text;
  auto* info = static_cast<gf_type1_info*>(gf_malloc(ctx, size));
  std::memset(info, 0, sizeof *info);
  info->refs = 1;
  info->names = reinterpret_cast<const char**>(info + 1);
  info->slots = reinterpret_cast<uint32_t*>(info->names + count);
  info->slot_mask = slot_count - 1;
  std::memset(info->slots, 0, slot_count * sizeof(uint32_t));
  char* out = reinterpret_cast<char*>(info->slots + slot_count);
  auto copy = [&out](const name_span& s) {
    char* at = out;
    std::memcpy(out, s.text, s.len);
    out[s.len] = 0;
    out += s.len + 1;
    return at;
  };
  info->glyph_count = int32_t(count);
  for (size_t g = 0; g < count; g++) info->names[g] = copy(r.glyphs[g]);
  // The face keeps .notdef at glyph 0: unless glyph 0 is one, the last
  // glyph of that name changes places with it.
  if (!same_name(r.glyphs[0], ".notdef"))
    for (size_t g = count; g-- > 1;)
      if (same_name(r.glyphs[g], ".notdef")) {
        std::swap(info->names[0], info->names[g]);
        break;
      }
  for (size_t g = 0; g < count; g++) {
    uint32_t* s = find_slot(info, info->names[g], gf_text_hash(info->names[g]));
    if (*s == 0) *s = uint32_t(g + 1);
  }
  info->x_min = int16_t(r.box_values[0]);
  info->y_min = int16_t(r.box_values[1]);
  info->x_max = int16_t(r.box_values[2]);
  info->y_max = int16_t(r.box_values[3]);
  info->units_per_em = 1000;
  info->italic = r.italic;
  info->bold = r.bold;
  info->fixed_pitch = r.fixed_pitch;
  info->standard_encoding = r.standard_encoding;
  for (int c = 0; c < 256; c++)
    if (r.codes[c].text) info->encoding[c] = copy(r.codes[c]);
  return info;
}

}  // namespace

gf_type1_info* gf_read_type1(gf_context* ctx, const unsigned char* data, size_t len) {
  if (!data || len < 16) return nullptr;
  reading r(ctx);
  tokens in(data, len);
  const size_t binary = read_clear_text(in, r, data, len);
  if (!binary) return nullptr;
  auto* plain = static_cast<uint8_t*>(gf_malloc(ctx, len - binary));
  gf_block_guard guard(ctx, plain);
  in.decrypt_from(binary, plain);
  if (!read_private(in, r)) return nullptr;
  // A program without .notdef gets one at glyph 0 in the face, which
  // moves glyph 0 to the end.
  if (std::none_of(r.glyphs.begin(), r.glyphs.end(), [](const name_span& g) { return same_name(g, ".notdef"); })) {
    r.glyphs.push_back(r.glyphs[0]);
    r.glyphs[0] = {reinterpret_cast<const uint8_t*>(".notdef"), 7};
  }
  return make_info(ctx, r);
}

void gf_drop_type1(gf_context* ctx, gf_type1_info* info) {
  if (info && gf_drop_reference(ctx, info)) gf_free(ctx, info);
}

int gf_type1_name_index(const gf_type1_info* info, const char* name) {
  if (!name) return 0;
  const uint32_t* s = find_slot(info, name, gf_text_hash(name));
  return *s ? int(*s - 1) : 0;
}

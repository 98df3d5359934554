// The skim reads tokens where the lexer would end them and follows the
// parser's rules for dictionaries and arrays; every token or turn that
// would make the parser warn or fail, or that it reads in a way the skim
// does not copy (escapes in a key, odd numbers, bare words other than true,
// false, null and R), ends the skim without an answer.
#include "engine/pdf/object_skim.h"

#include <cstdint>
#include <cstring>

#include "engine/pdf/lexer_classes.h"

namespace {

using namespace pdf_lex_classes;

enum class tok : uint8_t { open_dict, close_dict, open_array, close_array, name, integer, value, r, unsure };

constexpr uint8_t kEndsToken = CLASS_WHITE | CLASS_DELIMITER;
// Longest name the lexer reads without throwing.
constexpr size_t kMaxName = PDF_SKIM_NAME_SIZE - 2;
// Longer numbers are left to the lexer, whose scratch area bounds them.
constexpr ptrdiff_t kMaxNumber = 32;

class skimmer {
 public:
  skimmer(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

  [[gnu::always_inline]] tok next() {
    skip_space();
    // The end of the text inside a dictionary or an array fails the parse.
    if (p_ == end_) return tok::unsure;
    const unsigned char c = *p_++;
    switch (c) {
      case '/': return name();
      case '(': return literal_string();
      case '<':
        if (p_ != end_ && *p_ == '<') {
          p_++;
          return tok::open_dict;
        }
        return hex_string();
      case '>':
        if (p_ != end_ && *p_ == '>') {
          p_++;
          return tok::close_dict;
        }
        return tok::unsure;
      case '[': return tok::open_array;
      case ']': return tok::close_array;
      case ')': case '{': case '}': return tok::unsure;
      case '+': case '-': case '.':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return number(c);
      default: return word();
    }
  }

  // The text of the last name read, and whether it holds an escape.
  const unsigned char* name_text = nullptr;
  size_t name_length = 0;
  bool name_escaped = false;

 private:
  void skip_space() {
    for (;;) {
      while (p_ != end_ && (classes[*p_] & CLASS_WHITE)) p_++;
      if (p_ == end_ || *p_ != '%') return;
      while (p_ != end_ && *p_ != '\n' && *p_ != '\r') p_++;
    }
  }

  tok name() {
    const unsigned char* start = p_;
    const unsigned char* q = p_;
    bool escaped = false;
    for (;;) {
      while (q != end_ && !(classes[*q] & (kEndsToken | CLASS_ESCAPE))) q++;
      if (q == end_ || *q != '#') break;
      escaped = true;
      q++;
    }
    p_ = q;
    name_text = start;
    name_length = static_cast<size_t>(q - start);
    name_escaped = escaped;
    return name_length <= kMaxName ? tok::name : tok::unsure;
  }

  // A sign, digits and at most one point, with a digit somewhere: the
  // numbers both of the lexer's readers give alike.
  tok number(unsigned char first) {
    const unsigned char* q = p_;
    const unsigned char* stop = end_ - q > kMaxNumber ? q + kMaxNumber : end_;
    auto digits = [&] {
      const unsigned char* from = q;
      while (q != stop && static_cast<unsigned>(*q - '0') < 10) q++;
      return q != from;
    };
    bool point = first == '.';
    bool digit = (first >= '0' && first <= '9') | digits();
    if (!point && q != stop && *q == '.') {
      point = true;
      q++;
      digit |= digits();
    }
    p_ = q;
    // Too long, or going on with a byte that would make it no number.
    if (q != end_ && (q == stop || !(classes[*q] & kEndsToken))) return tok::unsure;
    if (!digit) return tok::unsure;
    return point ? tok::value : tok::integer;
  }

  tok literal_string() {
    int depth = 1;
    while (p_ != end_) {
      const unsigned char c = *p_++;
      if (!(classes[c] & CLASS_STRING_MARK)) continue;
      if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (--depth == 0) return tok::value;
      } else {
        // A backslash takes the byte after it out of the count; the octal
        // digits an escape may go on with are neither parenthesis nor
        // backslash.
        if (p_ == end_) return tok::unsure;
        p_++;
      }
    }
    return tok::unsure;
  }

  tok hex_string() {
    while (p_ != end_) {
      const unsigned char c = *p_++;
      if (classes[c] & (CLASS_HEX | CLASS_WHITE)) continue;
      // Any other byte than the end the lexer warns of.
      return c == '>' ? tok::value : tok::unsure;
    }
    return tok::unsure;
  }

  tok word() {
    const unsigned char* start = p_ - 1;
    while (p_ != end_ && !(classes[*p_] & kEndsToken)) p_++;
    const size_t n = static_cast<size_t>(p_ - start);
    auto is = [&](const char* w) { return n == std::strlen(w) && std::memcmp(start, w, n) == 0; };
    if (is("R")) return tok::r;
    if (is("true") || is("false") || is("null")) return tok::value;
    return tok::unsure;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// What the top-level dictionary says of the key.
struct wanted {
  const char* key;
  size_t key_length;
  bool is_name = false;  // its last value is a name without escapes
  char name[PDF_SKIM_NAME_SIZE];
};

bool skim_dict(skimmer& s, int depth, wanted* w);

bool skim_container(skimmer& s, tok open, int depth);

// An array after its "[": two integers before R make a reference, and R
// after anything else fails the parse.
bool skim_array(skimmer& s, int depth) {
  int integers = 0;
  for (;;) {
    const tok t = s.next();
    switch (t) {
      case tok::integer: integers = integers < 2 ? integers + 1 : 2; break;
      case tok::r:
        if (integers != 2) return false;
        integers = 0;
        break;
      case tok::close_array: return true;
      case tok::open_array:
      case tok::open_dict:
        if (!skim_container(s, t, depth)) return false;
        integers = 0;
        break;
      case tok::name:
      case tok::value: integers = 0; break;
      default: return false;
    }
  }
}

bool skim_container(skimmer& s, tok open, int depth) {
  if (depth >= PDF_SKIM_MAX_DEPTH) return false;
  return open == tok::open_array ? skim_array(s, depth + 1) : skim_dict(s, depth + 1, nullptr);
}

// A dictionary after its "<<", with its keys' values as the parser takes
// them: an integer followed by a key or the end is an integer, followed by
// an integer and R a reference, followed by anything else a warning; a
// later value of a key replaces an earlier one. w is the top level's.
bool skim_dict(skimmer& s, int depth, wanted* w) {
  tok t = s.next();
  for (;;) {
    if (t == tok::close_dict) return true;
    if (t != tok::name) return false;
    bool is_key = false;
    if (w) {
      // An escaped key might spell the key.
      if (s.name_escaped) return false;
      is_key = s.name_length == w->key_length && std::memcmp(s.name_text, w->key, w->key_length) == 0;
    }
    bool is_name = false, read_ahead = false;
    t = s.next();
    switch (t) {
      case tok::integer:
        t = s.next();
        if (t == tok::close_dict || t == tok::name) {
          read_ahead = true;
        } else if (t != tok::integer || s.next() != tok::r) {
          return false;
        }
        break;
      case tok::open_array:
      case tok::open_dict:
        if (!skim_container(s, t, depth)) return false;
        break;
      case tok::name:
        if (is_key && !s.name_escaped) {
          std::memcpy(w->name, s.name_text, s.name_length);
          w->name[s.name_length] = 0;
          is_name = true;
        }
        break;
      case tok::value: break;
      default: return false;
    }
    if (is_key) w->is_name = is_name;
    if (!read_ahead) t = s.next();
  }
}

}  // namespace

bool pdf_skim_dict_name(const unsigned char* p, const unsigned char* end, const char* key,
                        char name[PDF_SKIM_NAME_SIZE]) {
  skimmer s(p, end);
  if (s.next() != tok::open_dict) return false;
  wanted w{key, std::strlen(key), false, {}};
  if (!skim_dict(s, 1, &w) || !w.is_name) return false;
  std::memcpy(name, w.name, std::strlen(w.name) + 1);
  return true;
}

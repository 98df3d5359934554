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

// The readers take the position in a local and store it back once: a
// position kept in the object through a byte loop is written back at every
// byte, since the bytes read might be the object's own.
class skimmer {
 public:
  skimmer(const unsigned char* p, const unsigned char* end)
      : p_(p),
        end_(end),
        white_fence_(fence(p, end, [](uint8_t cls) { return !(cls & CLASS_WHITE); })),
        name_fence_(fence(p, end, [](uint8_t cls) { return (cls & (kEndsToken | CLASS_ESCAPE)) != 0; })) {}

  [[gnu::always_inline]] tok next() {
    const unsigned char* p = skip_space(p_);
    // The end of the text inside a dictionary or an array fails the parse.
    if (p == end_) {
      p_ = p;
      return tok::unsure;
    }
    const unsigned char c = *p++;
    tok t;
    switch (c) {
      case '/': t = name(p); break;
      case '(': t = literal_string(p); break;
      case '<':
        if (p != end_ && *p == '<') {
          p++;
          t = tok::open_dict;
        } else {
          t = hex_string(p);
        }
        break;
      case '>':
        t = tok::unsure;
        if (p != end_ && *p == '>') {
          p++;
          t = tok::close_dict;
        }
        break;
      case '[': t = tok::open_array; break;
      case ']': t = tok::close_array; break;
      case ')': case '{': case '}': t = tok::unsure; break;
      case '+': case '-': case '.':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        t = number(c, p);
        break;
      default: t = word(p); break;
    }
    p_ = p;
    return t;
  }

  // The text of the last name read, and whether it holds an escape.
  const unsigned char* name_text = nullptr;
  size_t name_length = 0;
  bool name_escaped = false;

 private:
  [[gnu::always_inline]] const unsigned char* skip_space(const unsigned char* p) const {
    const unsigned char* const end = end_;
    for (;;) {
      if (p < white_fence_) {
        while (classes[*p] & CLASS_WHITE) p++;
      } else {
        while (p != end && (classes[*p] & CLASS_WHITE)) p++;
      }
      if (p == end || *p != '%') return p;
      while (p != end && *p != '\n' && *p != '\r') p++;
    }
  }

  [[gnu::always_inline]] tok name(const unsigned char*& p) {
    const unsigned char* const start = p;
    const unsigned char* const end = end_;
    const unsigned char* q = p;
    bool escaped = false;
    for (;;) {
      if (q < name_fence_) {
        while (!(classes[*q] & (kEndsToken | CLASS_ESCAPE))) q++;
      } else {
        while (q != end && !(classes[*q] & (kEndsToken | CLASS_ESCAPE))) q++;
      }
      if (q == end || *q != '#') break;
      escaped = true;
      q++;
    }
    p = q;
    name_text = start;
    name_length = static_cast<size_t>(q - start);
    name_escaped = escaped;
    return name_length <= kMaxName ? tok::name : tok::unsure;
  }

  // A sign, digits and at most one point, with a digit somewhere: the
  // numbers both of the lexer's readers give alike.
  [[gnu::always_inline]] tok number(unsigned char first, const unsigned char*& p) const {
    const unsigned char* q = p;
    const unsigned char* const end = end_;
    const unsigned char* const stop = end - q > kMaxNumber ? q + kMaxNumber : end;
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
    p = q;
    // Too long, or going on with a byte that would make it no number.
    if (q != end && (q == stop || !(classes[*q] & kEndsToken))) return tok::unsure;
    if (!digit) return tok::unsure;
    return point ? tok::value : tok::integer;
  }

  tok literal_string(const unsigned char*& p) const {
    const unsigned char* q = p;
    const unsigned char* const end = end_;
    int depth = 1;
    tok t = tok::unsure;
    while (q != end) {
      const unsigned char c = *q++;
      if (!(classes[c] & CLASS_STRING_MARK)) continue;
      if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (--depth == 0) {
          t = tok::value;
          break;
        }
      } else {
        // A backslash takes the byte after it out of the count; the octal
        // digits an escape may go on with are neither parenthesis nor
        // backslash.
        if (q == end) break;
        q++;
      }
    }
    p = q;
    return t;
  }

  tok hex_string(const unsigned char*& p) const {
    const unsigned char* q = p;
    const unsigned char* const end = end_;
    tok t = tok::unsure;
    while (q != end) {
      const unsigned char c = *q++;
      if (classes[c] & (CLASS_HEX | CLASS_WHITE)) continue;
      // Any other byte than the end the lexer warns of.
      if (c == '>') t = tok::value;
      break;
    }
    p = q;
    return t;
  }

  tok word(const unsigned char*& p) const {
    const unsigned char* const start = p - 1;
    const unsigned char* q = p;
    while (q != end_ && !(classes[*q] & kEndsToken)) q++;
    p = q;
    const size_t n = static_cast<size_t>(q - start);
    auto is = [&](const char* w) { return n == std::strlen(w) && std::memcmp(start, w, n) == 0; };
    if (is("R")) return tok::r;
    if (is("true") || is("false") || is("null")) return tok::value;
    return tok::unsure;
  }

  // Just past the last byte before end, among the last few, whose class
  // ends a run (p when there is none): a run that starts before the fence
  // stops before it, so its loop needs no test of the end.
  template <class Ends>
  static const unsigned char* fence(const unsigned char* p, const unsigned char* end, Ends ends) {
    constexpr ptrdiff_t kLooked = 64;
    const unsigned char* const floor = end - p > kLooked ? end - kLooked : p;
    for (const unsigned char* q = end; q != floor; q--)
      if (ends(classes[q[-1]])) return q;
    return p;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* const white_fence_;
  const unsigned char* const name_fence_;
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

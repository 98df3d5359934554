// The skim reads tokens where the lexer would end them and follows the
// parser's rules for dictionaries and arrays; every token or turn that
// would make the parser warn or fail, or that it reads in a way the skim
// does not copy (escapes in a key, odd numbers, bare words other than true,
// false, null and R), ends the skim without an answer.
//
// It is one loop over the tokens, with what the level being read expects
// next in a single state and the kinds of the open levels in the bits of a
// word: a page loads thousands of these dictionaries, and a call and a
// switch for each token and again for each level cost more than reading
// the bytes.
#include "engine/pdf/object_skim.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/pdf/lexer_classes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace pdf_lex_classes;

constexpr uint8_t kEndsToken = CLASS_WHITE | CLASS_DELIMITER;
constexpr uint8_t kEndsName = kEndsToken | CLASS_ESCAPE;
// Longest name the lexer reads without throwing.
constexpr ptrdiff_t kMaxName = PDF_SKIM_NAME_SIZE - 2;
// Longer numbers are left to the lexer, whose scratch area bounds them.
constexpr ptrdiff_t kMaxNumber = 32;

static_assert(PDF_SKIM_MAX_DEPTH < 64, "the kinds of the open levels are the bits of a word");

// What the level being read expects next. In a dictionary, an integer
// value waits for the next token: a key or the end make it an integer, a
// second integer and R a reference. In an array, two integers before R make
// a reference, and R after anything else fails the parse. The top level has
// states of its own, so that its keys are looked at without a test of the
// depth at every token; names in the last three are read apart.
enum expect : uint8_t {
  key,
  value,
  key_after_integer,  // a key, the end, or the second integer of a reference
  reference,          // the R of a reference
  array,
  array_after_integer,
  array_after_integers,
  top_value,
  top_reference,
  top_key,
  top_key_after_integer,
  top_wanted,  // the value of the key looked for
  fail,
};

using transitions = std::array<expect, fail + 1>;

// What follows a name, an integer, another value (a container's too) and R.
constexpr transitions kAfterName = {value, key, value, fail, array, array, array,
                                    top_key, fail, top_wanted, top_wanted, top_key, fail};
constexpr transitions kAfterInteger = {fail, key_after_integer, reference, fail,
                                       array_after_integer, array_after_integers, array_after_integers,
                                       top_key_after_integer, fail, fail, top_reference, top_key_after_integer, fail};
constexpr transitions kAfterValue = {fail, key, fail, fail, array, array, array,
                                     top_key, fail, fail, fail, top_key, fail};
constexpr transitions kAfterR = {fail, fail, fail, key, fail, fail, array, fail, top_key, fail, fail, fail, fail};

constexpr bool ends_dict(expect e) {
  return e == key || e == key_after_integer || e == top_key || e == top_key_after_integer;
}

// The tokens as their first byte tells them, in the order of the loop's
// table of labels.
enum class kind : uint8_t {
  white,
  name,
  digit,   // a number that starts with a digit, as most do
  number,  // one that starts with a sign or a point
  string,
  less,
  greater,
  open_array,
  close_array,
  comment,
  bad,
  word
};

constexpr std::array<kind, 256> make_kinds() {
  std::array<kind, 256> t{};
  for (auto& k : t) k = kind::word;
  for (int c = 0; c < 256; c++)
    if (classes[c] & CLASS_WHITE) t[c] = kind::white;
  for (int c : {'+', '-', '.'}) t[c] = kind::number;
  for (int c = '0'; c <= '9'; c++) t[c] = kind::digit;
  for (int c : {')', '{', '}'}) t[c] = kind::bad;
  t['/'] = kind::name;
  t['('] = kind::string;
  t['<'] = kind::less;
  t['>'] = kind::greater;
  t['['] = kind::open_array;
  t[']'] = kind::close_array;
  t['%'] = kind::comment;
  return t;
}
constexpr std::array<kind, 256> kKinds = make_kinds();

// Just past the last byte before end, among the last few, that stops a run
// (p when there is none): a run that starts before the fence stops before
// it, so its loop needs no test of the end.
template <class Stops>
const unsigned char* fence(const unsigned char* p, const unsigned char* end, Stops stops) {
  constexpr ptrdiff_t kLooked = 64;
  const unsigned char* const floor = end - p > kLooked ? end - kLooked : p;
  for (const unsigned char* q = end; q != floor; q--)
    if (stops(q[-1])) return q;
  return p;
}

// The end of the run from p of bytes whose class has none of the bits of
// stops (or, inverted, some of them), before the fence without a test of
// the end.
template <uint8_t stops, bool invert>
[[gnu::always_inline]] inline const unsigned char* run(const unsigned char* p, const unsigned char* fence,
                                                       const unsigned char* end) {
  auto goes_on = [](unsigned char c) { return ((classes[c] & stops) == 0) != invert; };
  if (p < fence) {
    while (goes_on(*p)) p++;
  } else {
    while (p != end && goes_on(*p)) p++;
  }
  return p;
}

// The first parenthesis or backslash from p: a string's bytes hold few, and
// a string is often long.
const unsigned char* string_mark(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  // '(' and ')' differ in their last bit alone.
  const __m128i one = _mm_set1_epi8(1), parenthesis = _mm_set1_epi8(')'), backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i marks =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(x, one), parenthesis), _mm_cmpeq_epi8(x, backslash));
    if (const int bits = _mm_movemask_epi8(marks)) return p + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  while (p != end && !(classes[*p] & CLASS_STRING_MARK)) p++;
  return p;
}

}  // namespace

bool pdf_skim_dict_name(const unsigned char* p, const unsigned char* const end, const char* wanted,
                        char name[PDF_SKIM_NAME_SIZE]) {
  const unsigned char* const white_fence = fence(p, end, [](unsigned char c) { return !(classes[c] & CLASS_WHITE); });
  const unsigned char* const name_fence = fence(p, end, [](unsigned char c) { return classes[c] & kEndsName; });
  // Neither digit nor point, so that both runs of a number stop before it.
  const unsigned char* const number_fence =
      fence(p, end, [](unsigned char c) { return c != '.' && !(classes[c] & CLASS_DIGIT); });
  auto skip_comment = [end](const unsigned char* q) {
    while (q != end && *q != '\n' && *q != '\r') q++;
    return q;
  };
  for (;;) {
    p = run<CLASS_WHITE, true>(p, white_fence, end);
    if (p == end || *p != '%') break;
    p = skip_comment(p);
  }
  if (end - p < 2 || p[0] != '<' || p[1] != '<') return false;
  p += 2;

  const size_t wanted_length = std::strlen(wanted);
  int depth = 1;
  uint64_t arrays = 0;  // bit d: the level at depth d is an array
  expect e = top_key;
  // The key's last value, where it is a name without escapes.
  const unsigned char* found = nullptr;
  size_t found_length = 0;

  // A value other than a name or an integer.
  auto other_value = [&] {
    e = kAfterValue[e];
    return e != fail;
  };
  auto open = [&](bool is_array) {
    if (!other_value() || depth >= PDF_SKIM_MAX_DEPTH) return false;
    depth++;
    if (is_array) {
      arrays |= uint64_t(1) << depth;
      e = array;
    } else {
      arrays &= ~(uint64_t(1) << depth);
      e = key;
    }
    return true;
  };
  auto close = [&] {
    depth--;
    e = (arrays >> depth & 1) ? array : depth == 1 ? top_key : key;
  };

  // Each token goes to its reader through a table of labels, as a switch
  // tests its range and reads its own table at every token, and each
  // reader leaves p just past its token and jumps to the next token's
  // reader itself: a jump of its own is foretold from the token before,
  // where one jump for all is foretold badly, and that cost more than the
  // bytes. The end of the text inside a dictionary or an array fails the
  // parse; tokens are most often apart by one space, skipped without going
  // round through the table.
  static const void* const readers[] = {&&white, &&name_, &&digit, &&number, &&string, &&less,
                                        &&greater, &&open_array, &&close_array, &&comment, &&bad, &&word};
  const unsigned char* q;
#define DISPATCH() goto* readers[static_cast<uint8_t>(kKinds[*p])]
#define NEXT_TOKEN()                           \
  do {                                         \
    if (p == end) return false;                \
    if (*p == ' ' && ++p == end) return false; \
    DISPATCH();                                \
  } while (0)
  NEXT_TOKEN();

white:
  // Lines are most often indented by spaces: eight bytes are looked at
  // at once for them.
  if constexpr (std::endian::native == std::endian::little) {
    if (end - ++p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      w ^= 0x2020202020202020u;
      p += w ? __builtin_ctzll(w) / 8 : 8;
    }
  } else {
    p++;
  }
  // A run that starts before the fence stops at a byte before the end.
  if (p < white_fence) {
    while (classes[*p] & CLASS_WHITE) p++;
    DISPATCH();
  }
  while (p != end && (classes[*p] & CLASS_WHITE)) p++;
  NEXT_TOKEN();

name_: {
  const unsigned char* const text = p + 1;
  q = text;
  bool escaped = false;
  // Before the fence, the run stops at a byte before the end.
  if (q < name_fence) {
    while (!(classes[*q] & kEndsName)) q++;
    if (*q == '#') goto escaped_name;
  } else {
  escaped_name:
    for (;;) {
      q = run<kEndsName, false>(q, name_fence, end);
      if (q == end || *q != '#') break;
      escaped = true;
      q++;
    }
  }
  const ptrdiff_t length = q - text;
  if (length > kMaxName) return false;
  p = q;
  if (e < top_key) {
    e = kAfterName[e];
    if (e == fail) return false;
  } else if (e == top_wanted) {
    found = escaped ? nullptr : text;
    found_length = size_t(length);
    e = top_key;
  } else {
    // An escaped key might spell the key. The key's value is a name, or
    // leaves the key without one.
    if (escaped) return false;
    if (size_t(length) == wanted_length && std::memcmp(text, wanted, wanted_length) == 0) {
      found = nullptr;
      e = top_wanted;
    } else {
      e = top_value;
    }
  }
  NEXT_TOKEN();
}

digit:
  // Before the fence, both runs of digits stop at a byte before the end;
  // a number read here has its digit, so only its end and length are
  // looked at.
  if (p + 1 < number_fence) {
    q = p + 1;
    while (classes[*q] & CLASS_DIGIT) q++;
    if (*q == '.') {
      q++;
      while (classes[*q] & CLASS_DIGIT) q++;
      if (!(classes[*q] & kEndsToken) || q - p > kMaxNumber) return false;
      p = q;
      if (!other_value()) return false;
      NEXT_TOKEN();
    }
    if (!(classes[*q] & kEndsToken) || q - p > kMaxNumber) return false;
    p = q;
    e = kAfterInteger[e];
    if (e == fail) return false;
    NEXT_TOKEN();
  }
  goto number;
number: {
  // A sign, digits and at most one point, with a digit somewhere: the
  // numbers both of the lexer's readers give alike.
  unsigned char c;
  bool point;
  if (p + 1 < number_fence) {
    // Before the fence, both runs of digits stop at a byte before the end.
    c = *p;
    point = c == '.';
    q = p + 1;
    while (classes[*q] & CLASS_DIGIT) q++;
    if (*q == '.') {
      // A second point goes on with a byte that makes it no number.
      if (point) return false;
      point = true;
      q++;
      while (classes[*q] & CLASS_DIGIT) q++;
    }
    if (!(classes[*q] & kEndsToken)) return false;
  } else {
    c = *p;
    point = c == '.';
    q = run<CLASS_DIGIT, true>(p + 1, number_fence, end);
    if (q != end && *q == '.') {
      if (point) return false;
      point = true;
      q = run<CLASS_DIGIT, true>(q + 1, number_fence, end);
    }
    if (q != end && !(classes[*q] & kEndsToken)) return false;
  }
  // Too long, or without a digit.
  if (q - p > kMaxNumber) return false;
  if (!(classes[c] & CLASS_DIGIT) && q - p == 1 + (point && c != '.')) return false;
  p = q;
  if (point) {
    if (!other_value()) return false;
    NEXT_TOKEN();
  }
  e = kAfterInteger[e];
  if (e == fail) return false;
  NEXT_TOKEN();
}

string: {
  q = p + 1;
  int level = 1;
  for (;;) {
    q = string_mark(q, end);
    if (q == end) return false;
    const unsigned char m = *q++;
    if (m == '(') {
      level++;
    } else if (m == ')') {
      if (--level == 0) break;
    } else {
      // A backslash takes the byte after it out of the count; the octal
      // digits an escape may go on with are neither parenthesis nor
      // backslash.
      if (q == end) return false;
      q++;
    }
  }
  p = q;
  if (!other_value()) return false;
  NEXT_TOKEN();
}

less:
  if (p + 1 != end && p[1] == '<') {
    p += 2;
    if (!open(false)) return false;
    NEXT_TOKEN();
  }
  q = p + 1;
  while (q != end && (classes[*q] & (CLASS_HEX | CLASS_WHITE))) q++;
  // Any other byte than the end the lexer warns of.
  if (q == end || *q != '>') return false;
  p = q + 1;
  if (!other_value()) return false;
  NEXT_TOKEN();

greater:
  if (p + 1 == end || p[1] != '>' || !ends_dict(e)) return false;
  p += 2;
  if (depth == 1) {
    if (!found) return false;
    std::memcpy(name, found, found_length);
    name[found_length] = 0;
    return true;
  }
  close();
  NEXT_TOKEN();

open_array:
  p++;
  if (!open(true)) return false;
  NEXT_TOKEN();

close_array:
  if (e < array || e > array_after_integers) return false;
  p++;
  close();
  NEXT_TOKEN();

comment:
  p = skip_comment(p);
  NEXT_TOKEN();

bad:
  return false;

word: {
  q = p + 1;
  while (q != end && !(classes[*q] & kEndsToken)) q++;
  const size_t n = size_t(q - p);
  auto is = [&](const char* w) { return n == std::strlen(w) && std::memcmp(p, w, n) == 0; };
  if (is("R")) {
    e = kAfterR[e];
    if (e == fail) return false;
  } else if (!(is("true") || is("false") || is("null")) || !other_value()) {
    return false;
  }
  p = q;
  NEXT_TOKEN();
}
#undef NEXT_TOKEN
#undef DISPATCH
}

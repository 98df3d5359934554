/*
 * Checks the text helpers: formatted output, bounded string copies, UTF-8, conversion between
 * floats and decimal text, and the name index. Most formatting cases go through fmt, which
 * measures the output and then writes it in full. The float cases mostly compare bit patterns, so
 * that signed zeros and neighbouring values are told apart. The round-trip cases join both
 * directions: digits from gf_float_shortest_digits, and text from the formatter, are read back by
 * gf_strtof.
 */
#include "engine/foundation/string_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/assembly.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "sdk/core/sdk.h"

namespace {

// Formats twice: the first pass, into a single byte, yields the full length n, and the second
// writes n characters and a terminator. For "%d" with 42 the first pass returns 2. It relies on
// the formatter returning the length the whole text needs, not the length written.
std::string fmt(const char* f, ...) {
  va_list args;
  va_start(args, f);
  char probe[1];
  va_list again;
  // The first pass uses up args, so the copy for the second has to be taken before it.
  va_copy(again, args);
  const size_t n = gf_vsnprintf(probe, sizeof probe, f, args);
  std::string s(n, '\0');
  // The size n + 1 covers the string's own terminator, which is overwritten with another zero.
  gf_vsnprintf(s.data(), n + 1, f, again);
  va_end(again);
  va_end(args);
  return s;
}

float bits_to_float(uint32_t b) {
  float f;
  // Copying the bytes avoids reading one type through a pointer to another, which the language
  // leaves undefined.
  std::memcpy(&f, &b, sizeof f);
  return f;
}

uint32_t float_to_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(FormatTest, IntegersAndPadding) {
  // The sign counts towards the width and comes before padding zeros, so -3 in five places is
  // -0003.
  EXPECT_EQ(fmt("%5d|%05d|%+d|%05ld|%d", -3, -3, 7, -3L, 0), "   -3|-0003|+7|-0003|0");
  EXPECT_EQ(fmt("%x|%08x|%u|%zu|%lx", 255, 255, 4000000000u, size_t{1} << 40, ~0UL),
            "ff|000000ff|4000000000|1099511627776|ffffffffffffffff");
  // The two minimum values have no positive counterpart in their own type, so a plain negation
  // would overflow. With the space flag the zero flag gives way here and 42 is padded with blanks;
  // the star takes its width, 4, from the arguments.
  EXPECT_EQ(fmt("%d|%lld|%+05d|% 05d|%*d", INT32_MIN, INT64_MIN, 42, 42, 4, 9),
            "-2147483648|-9223372036854775808|+0042|   42|   9");
  // The padding to 16 places goes between the 0x and the digits, as blanks by default and as zeros
  // with the 0 flag.
  EXPECT_EQ(fmt("%p|%0p", reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xab)),
            "0x            1234|0x00000000000000ab");
}

TEST(FormatTest, StringsCharactersAndUnknownConversions) {
  // A null string prints as (null), and an unknown conversion is copied out as written.
  EXPECT_EQ(fmt("%s|%s|%c|%%|%k", "abc", static_cast<const char*>(nullptr), 'Z'), "abc|(null)|Z|%|%k");
  // Each argument is a code point written as UTF-8: one byte for 0x41, two for 0xE9, four for
  // 0x1F600.
  EXPECT_EQ(fmt("%C%C%C", 0x41, 0xE9, 0x1F600), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(fmt("%q", "a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
  EXPECT_EQ(fmt("%(", "(x)"), "(\\(x\\))");
  // Control characters without a short escape become three octal digits. Each form escapes only
  // its own delimiters: parentheses stay plain inside quotes, and a quote stays plain inside
  // parentheses.
  EXPECT_EQ(fmt("%q|%(", "\x01()", "\x1f\"\b\t\f\r"), "\"\\001()\"|(\\037\"\\b\\t\\f\\r)");
  // A conversion cut off by the end of the format prints nothing, even after flags, a width or a
  // length letter.
  EXPECT_EQ(fmt("end%"), "end");
  EXPECT_EQ(fmt("end%05l"), "end");
  EXPECT_EQ(fmt("日本語 %s", "テキスト"), "日本語 テキスト");
}

TEST(FormatTest, ShortestFloats) {
  const struct {
    // Narrowed to float when printed, which is why 1.0 / 3 ends after eight digits. The output
    // never uses an exponent or a zero before the point, turns NaN into 0 and replaces infinity
    // with the largest float.
    double v;
    const char* text;
  } cases[] = {
      {0.1, ".1"},
      {0.00001, ".00001"},
      {1e10, "10000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::nan(""), "0"},
      {1.5, "1.5"},
      {100, "100"},
      {0.5, ".5"},
      {0.015, ".015"},
      {-123.25, "-123.25"},
      {1.0 / 3, ".33333334"},
      {16777216, "16777216"},
      {3.4028234663852886e38, "340282350000000000000000000000000000000"},
      {HUGE_VAL, "340282350000000000000000000000000000000"},
      {-HUGE_VAL, "-340282350000000000000000000000000000000"},
      {1e300, "340282350000000000000000000000000000000"},  // beyond float: infinity
      {1.4e-45, ".000000000000000000000000000000000000000000001"},
  };
  for (auto c : cases) EXPECT_EQ(fmt("%g", c.v), c.text) << c.v;
  EXPECT_EQ(fmt("%10.2g", 2.5), "2.5");  // width and precision ignored
}

TEST(FormatTest, MatrixPointAndRect) {
  const gf_matrix m = {1, 0, 0, -1, 0.5f, 792};
  const gf_point p = {-2.25f, 0};
  const gf_rect r = {0, 0, 612, 792.5f};
  // These conversions take pointers and write each member as %g does, separated by blanks.
  EXPECT_EQ(fmt("[%M] (%P) <%R>", &m, &p, &r), "[1 0 0 -1 .5 792] (-2.25 0) <0 0 612 792.5>");
}

TEST(FormatTest, RuntimeFloatConversionsHandleHugeValues) {
  EXPECT_EQ(fmt("%f|%.2f|%8.3f|%e", 1.5, 2.345, -1.0, 12345.678), "1.500000|2.35|  -1.000|1.234568e+04");
  // Too long for a small fixed buffer: must come out whole.
  char expected[512];
  std::snprintf(expected, sizeof expected, "%f", 1e300);
  EXPECT_EQ(fmt("%f", 1e300), expected);
  // 301 digits before the point, the point itself and six decimals.
  EXPECT_EQ(fmt("%f", 1e300).size(), 308u);
  // Width and precision both come from the arguments: "2.0" has three characters, so 147 blanks
  // fill up the 150.
  EXPECT_EQ(fmt("[%*.*f]", 150, 1, 2.0), "[" + std::string(147, ' ') + "2.0]");
}

TEST(FormatTest, BoundedOutputAndAllocatedText) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  // The result is the length the whole text needs, 6, although only three characters and the
  // terminator fit.
  EXPECT_EQ(gf_snprintf(buf, sizeof buf, "%s", "abcdef"), 6u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(gf_snprintf(buf, 0, "abcdef"), 6u);
  EXPECT_STREQ(buf, "abc");  // untouched
  // A size of 1 has room for the terminator alone.
  EXPECT_EQ(gf_snprintf(buf, 1, "abcdef"), 6u);
  EXPECT_STREQ(buf, "");
  // Cut inside a run of the format's text, a number's digits or a string.
  struct {
    // One byte goes to the terminator, so 5 keeps "ab12" and cuts the number. The full text has 12
    // characters, which 14 holds whole.
    size_t size;
    const char* text;
  } cuts[] = {{3, "ab"}, {5, "ab12"}, {8, "ab12345"}, {10, "ab12345cd"}, {12, "ab12345cdxy"}, {14, "ab12345cdxyz"}};
  for (const auto& c : cuts) {
    char out[16];
    // The marker shows whether anything was written past the given size: out[size] must still be
    // '#'.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(gf_snprintf(out, c.size, "ab%dcd%s", 12345, "xyz"), 12u);
    EXPECT_STREQ(out, c.text) << c.size;
    EXPECT_EQ(out[c.size], '#') << c.size;
  }

  const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
  gf_context* ctx = gf_new_context(nullptr, &locks);
  char* s = gf_asprintf(ctx, "%s-%d-%g", "page", 12, 0.25);
  EXPECT_STREQ(s, "page-12-.25");
  gf_free(ctx, s);
  // Even an empty result is an allocated string, which has to be freed like any other.
  s = gf_asprintf(ctx, "");
  EXPECT_STREQ(s, "");
  gf_free(ctx, s);
  gf_drop_context(ctx);
}

TEST(StringTest, BoundedCopyAndConcatenation) {
  char buf[8];
  // Returns the source's length, 10, so a result not below the size means the copy was cut.
  EXPECT_EQ(gf_strlcpy(buf, "abcdefghij", sizeof buf), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  buf[0] = 'q';
  EXPECT_EQ(gf_strlcpy(buf, "abc", 0), 3u);
  EXPECT_EQ(buf[0], 'q');

  std::strcpy(buf, "ab");
  EXPECT_EQ(gf_strlcat(buf, "cd", sizeof buf), 4u);
  EXPECT_STREQ(buf, "abcd");
  // The length wanted is 4 + 6 = 10; seven characters and the terminator fit.
  EXPECT_EQ(gf_strlcat(buf, "efghij", sizeof buf), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within size
  // Without a terminator in range the old length counts as the size: 4 + 2 = 6, and nothing is
  // written.
  EXPECT_EQ(gf_strlcat(full, "xy", sizeof full), 6u);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

TEST(StringTest, Utf8) {
  const struct {
    const char* in;
    // On malformed input the code is 0xFFFD and one byte is used, so a caller that steps by this
    // count always moves on. The decoder is given no length, so it must not read beyond the
    // terminator.
    int code, used;
  } decode[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE6\x97\xA5", 0x65E5, 3},
      {"\xED\xA0\x80", 0xD800, 3},  // surrogates are accepted
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\x80", 0xFFFD, 1},      // overlong
      {"\xE0\x80\x80", 0xFFFD, 1},  // overlong
      {"\xF0\x80\x80\x80", 0xFFFD, 1},
      {"\x80", 0xFFFD, 1},          // stray continuation
      {"\xC3", 0xFFFD, 1},          // cut short at the terminator
      {"\xE6\x97", 0xFFFD, 1},
      {"\xF8\x88\x80\x80\x80", 0xFFFD, 1},
  };
  for (auto c : decode) {
    // -1 is no expected code, so a call that stores nothing fails the check.
    int code = -1;
    EXPECT_EQ(gf_utf8_decode(&code, c.in), c.used) << c.in;
    EXPECT_EQ(code, c.code) << c.in;
  }
  const struct {
    // The values sit at the edges of the encoded lengths: 0x7FF is the last with two bytes, 0x800
    // the first with three. Past 0x10FFFF the replacement character is written.
    int code;
    const char* out;
  } encode[] = {{0x41, "A"},           {0x7FF, "\xDF\xBF"},         {0x800, "\xE0\xA0\x80"},
                {0xD800, "\xED\xA0\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x110000, "\xEF\xBF\xBD"}};
  for (auto c : encode) {
    char buf[4];
    const int n = gf_utf8_encode(buf, c.code);
    // The encoder's count sets the length, as the four-byte buffer has no room for a terminator
    // after the longest form.
    EXPECT_EQ(std::string(buf, n), c.out) << c.code;
  }
}

TEST(StrtofTest, ValuesAndRangeErrors) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* in;
    float value;
    // Set when a nonzero number overflows or vanishes to zero, and also for a spelled-out
    // infinity. "0e999" is truly zero and sets nothing.
    bool erange;
  } cases[] = {
      {"1.5", 1.5f, false},
      {".5", 0.5f, false},
      {"-.5", -0.5f, false},
      {".", 0, false},
      {"", 0, false},
      {"abc", 0, false},
      {" \t\n+12", 12, false},
      {"007", 7, false},
      {"1e39", inf, true},
      {"-1e39", -inf, true},
      {"1e-50", 0, true},
      {"-inf", -inf, true},
      {"Infinity", inf, true},
      {"0.1234567891234", 0.123456789f, false},
      {"123456789012", 123456789012.0f, false},  // digits past nine scale the value
      {"3.4028235e38", 3.4028235e38f, false},
      {"3.40282356e38", 3.4028235e38f, false},  // rounds down to the largest float
      {"3.40282357e38", inf, true},            // rounds up past it
      {"1e-45", 1.4e-45f, false},              // smallest subnormal
      {"1.17549435e-38", 1.17549435e-38f, false},
      {"1e", 1, false},                        // exponent without digits is ignored
      {"2e+2x", 200, false},
      {"1e999999", inf, true},
      {"0e999", 0, false},
      {"0.0000000000000000000000000000000000000000000000000001", 0, true},
  };
  for (auto c : cases) {
    // A successful conversion need not reset errno, so a value left by the case before would be
    // mistaken for this one's.
    errno = 0;
    const float v = gf_strtof(c.in);
    // Comparing bits also checks the sign of a zero, which == would ignore.
    EXPECT_EQ(float_to_bits(v), float_to_bits(c.value)) << c.in << " gave " << v;
    EXPECT_EQ(errno == ERANGE, c.erange) << c.in;
  }
  errno = 0;
  EXPECT_TRUE(std::isnan(gf_strtof("NaN")));
  EXPECT_EQ(float_to_bits(gf_strtof("-0")), 0x80000000u);
  EXPECT_EQ(float_to_bits(gf_strtof("-0.0e5")), 0x80000000u);
  EXPECT_EQ(errno, 0);
  // A long run of fraction zeros is neither slow nor an overflow.
  EXPECT_EQ(gf_strtof(("0." + std::string(200000, '0') + "1").c_str()), 0.0f);
}

TEST(StrtofTest, SubnormalRounding) {
  // Half the smallest subnormal is a tie and goes to zero; just above it
  // gives the smallest subnormal.
  const struct {
    const char* in;
    // For subnormals the bits count steps of 2^-149: 1 is the smallest, and 0x7FFFFF the largest.
    uint32_t bits;
  } cases[] = {
      {"7.006492321624085e-46", 0},  // 2^-150: 9 digits keep it just below
      {"7.0064924e-46", 1},
      {"2.10194769e-45", 1},         // either side of 1.5 x 2^-149
      {"2.1019477e-45", 2},
      {"1.1754942e-38", 0x7FFFFF},   // largest subnormal
  };
  for (auto c : cases) EXPECT_EQ(float_to_bits(gf_strtof(c.in)), c.bits) << c.in;
}

// Overflow and infinity are clamped to the largest float with their sign, while NaN and a nonzero
// value too small for a float give 1. A true zero stays 0, and "1e-45" is still representable, so
// it is kept.
TEST(StrtofTest, AtofNeverGivesInfinityOrNan) {
  const struct {
    const char* in;
    float value;
  } cases[] = {
      {"1e-50", 1.0f}, {"nan", 1.0f}, {"1e39", 3.4028235e38f}, {"inf", 3.4028235e38f},
      {"-inf", -3.4028235e38f}, {"0", 0.0f}, {"-2.5", -2.5f}, {"1e-45", 1.4e-45f},
  };
  for (auto c : cases) EXPECT_EQ(gf_atof(c.in), c.value) << c.in;
}

// Digits and a power of ten given apart are the value their text reads as.
TEST(StrtofTest, DecimalDigitsGiveTheValueOfTheirText) {
  std::mt19937 rng(7);
  // Stops at the first failure, as a broken conversion would otherwise report thousands.
  for (int i = 0; i < 100000 && !HasFailure(); i++) {
    // Below 10^9, so at most nine digits, as many as gf_strtof keeps before it starts dropping
    // them.
    const uint32_t m = rng() % 1000000000u;
    const int exp10 = -static_cast<int>(rng() % 40);
    const bool negative = rng() & 1;
    // For example 125, -2 and true give "-125e-2", which is -1.25.
    const std::string text = (negative ? "-" : "") + std::to_string(m) + "e" + std::to_string(exp10);
    EXPECT_EQ(float_to_bits(gf_decimal_to_float(m, exp10, negative)), float_to_bits(gf_strtof(text.c_str())))
        << text;
  }
}

// Printed floats read back to themselves. Decimal exponents within 13 of
// zero scale by exact powers of ten, so the whole everyday range (and the
// edge values, which land on exact cases) reads back exactly; beyond it the
// 32-bit powers of ten leave at most one unit in the last place.
TEST(StrtofTest, ShortestDigitsRoundTrip) {
  // Builds digits times 10^k as text and reads it back: 0.1 gives "1" and -1, hence "1e-1". The
  // float must be finite and above zero, because the first digit may not be 0.
  auto read_back = [](float f) {
    char digits[16];
    int k = 0;
    const int n = gf_float_shortest_digits(f, digits, &k);
    EXPECT_GE(n, 1);
    // Nine significant digits are enough to identify any 32-bit float.
    EXPECT_LE(n, 9);
    EXPECT_NE(digits[0], '0');
    const std::string text = std::string(digits, n) + "e" + std::to_string(k);
    const float back = gf_strtof(text.c_str());
    // The formatter's plain decimal form reads back the same.
    EXPECT_EQ(float_to_bits(gf_strtof(fmt("%g", f).c_str())), float_to_bits(back)) << text;
    return back;
  };
  auto exact = [&](float f) { EXPECT_EQ(float_to_bits(read_back(f)), float_to_bits(f)) << f; };

  const uint32_t edges[] = {1, 2, 3, 0x7FFFFF, 0x800000, 0x800001, 0x7F7FFFFF, 0x3F800000,
                            0x3DCCCCCD, 0x4B800000, 0x4B7FFFFF, 0x00400000};
  for (uint32_t b : edges) exact(bits_to_float(b));
  // Exponent fields 1 to 254 are the normal floats; 0 holds zero and the subnormals, 255 infinity
  // and NaN.
  for (uint32_t e = 1; e < 255; e++) {
    // Powers of two are the awkward case: the gap to the float below is half the gap above. The
    // next line takes the last float before the following power.
    exact(bits_to_float(e << 23));
    exact(bits_to_float((e << 23) | 0x7FFFFF));
  }
  std::mt19937 rng(12345);
  const uint32_t lo = float_to_bits(1e-4f), hi = float_to_bits(1e12f);
  // Bit patterns of positive floats rise with their values, so any integer from lo up to hi is a
  // float from 1e-4 up to 1e12.
  for (int i = 0; i < 200000 && !HasFailure(); i++) exact(bits_to_float(lo + rng() % (hi - lo)));
  for (int i = 0; i < 200000 && !HasFailure(); i++) {
    const uint32_t b = rng() & 0x7FFFFFFF;
    // Zero has no nonzero first digit, and exponent 255 is not finite; read_back can take neither.
    if (b == 0 || (b >> 23) == 255) continue;
    // Neighbouring floats differ by one in their bits, so this counts units in the last place.
    // Signed 64-bit arithmetic keeps a negative difference from wrapping.
    const int64_t diff = int64_t{float_to_bits(read_back(bits_to_float(b)))} - b;
    EXPECT_LE(diff < 0 ? -diff : diff, 1) << bits_to_float(b);
  }
}

TEST(StrtofTest, ShortestDigitsAreShort) {
  const struct {
    float f;
    const char* digits;
    // The value is digits times 10^k with no trailing zeros: 123.25 is 12325 with -2, and 1e10 is
    // 1 with 10.
    int k;
  } cases[] = {{0.1f, "1", -1}, {1e10f, "1", 10}, {123.25f, "12325", -2}, {3.4028235e38f, "34028235", 31}};
  for (auto c : cases) {
    char digits[16];
    int k;
    const int n = gf_float_shortest_digits(c.f, digits, &k);
    EXPECT_EQ(std::string(digits, n), c.digits);
    EXPECT_EQ(k, c.k);
  }
}

}  // namespace

namespace {

// Repeats at 3 and 6 must yield to 0 and 2, and the null entry stands for an index without a name.
const char* const kNames[] = {"space", nullptr, "A", "space", "B", "a.sc", "A"};
// There is no range check, so the count given to the index must match the seven entries.
const char* name_of(int i) { return kNames[i]; }

}  // namespace

// Every name is found, repeats by their first index; names never indexed
// are not; a list as long as the table is searched name by name alike.
TEST(NameIndexTest, FindsTheFirstIndexOfEachName) {
  const gf_name_index<8> index(7, name_of);
  // Seven entries exceed the size of four, so this one covers the search through the list itself;
  // both must give equal answers.
  const gf_name_index<4> full(7, name_of);
  struct {
    const char* text;
    // -1 means not found. "a" and "spaces" are near misses of names in the list, so matching a
    // prefix is not enough.
    int found;
  } cases[] = {{"space", 0}, {"A", 2}, {"B", 4}, {"a.sc", 5}, {"a", -1}, {"", -1}, {"spaces", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(index.find(c.text), c.found) << c.text;
    EXPECT_EQ(full.find(c.text), c.found) << c.text;
  }
}

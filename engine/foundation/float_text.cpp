// Conversion between decimal text and single-precision floats: the decimal
// reader used for every real number of a PDF file, and the shortest-digits
// printer used for every number the engine writes.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/foundation/string_util.h"

namespace {

struct pow32 {
  uint32_t f;  // normalised significand (top bit set), rounded
  int e;       // binary exponent: 10^k = f x 2^e
};

// 10^0 .. 10^54. Up to 10^13 the significands are exact.
constexpr pow32 kPow10[55] = {
    {0x80000000u, -31},
    {0xA0000000u, -28},
    {0xC8000000u, -25},
    {0xFA000000u, -22},
    {0x9C400000u, -18},
    {0xC3500000u, -15},
    {0xF4240000u, -12},
    {0x98968000u, -8},
    {0xBEBC2000u, -5},
    {0xEE6B2800u, -2},
    {0x9502F900u, 2},
    {0xBA43B740u, 5},
    {0xE8D4A510u, 8},
    {0x9184E72Au, 12},
    {0xB5E620F4u, 15},
    {0xE35FA932u, 18},
    {0x8E1BC9BFu, 22},
    {0xB1A2BC2Fu, 25},
    {0xDE0B6B3Au, 28},
    {0x8AC72305u, 32},
    {0xAD78EBC6u, 35},
    {0xD8D726B7u, 38},
    {0x87867832u, 42},
    {0xA968163Fu, 45},
    {0xD3C21BCFu, 48},
    {0x84595161u, 52},
    {0xA56FA5BAu, 55},
    {0xCECB8F28u, 58},
    {0x813F3979u, 62},
    {0xA18F07D7u, 65},
    {0xC9F2C9CDu, 68},
    {0xFC6F7C40u, 71},
    {0x9DC5ADA8u, 75},
    {0xC5371912u, 78},
    {0xF684DF57u, 81},
    {0x9A130B96u, 85},
    {0xC097CE7Cu, 88},
    {0xF0BDC21Bu, 91},
    {0x96769951u, 95},
    {0xBC143FA5u, 98},
    {0xEB194F8Eu, 101},
    {0x92EFD1B9u, 105},
    {0xB7ABC627u, 108},
    {0xE596B7B1u, 111},
    {0x8F7E32CEu, 115},
    {0xB35DBF82u, 118},
    {0xE0352F63u, 121},
    {0x8C213D9Eu, 125},
    {0xAF298D05u, 128},
    {0xDAF3F046u, 131},
    {0x88D8762Cu, 135},
    {0xAB0E93B7u, 138},
    {0xD5D238A5u, 141},
    {0x85A36367u, 145},
    {0xA70C3C41u, 148},
};

struct diy_fp {
  uint64_t f;
  int e;
};

// 10^-50 .. 10^50 as 64-bit significands, for the digit generator.
constexpr int kCachedMin = -50;
constexpr diy_fp kCached[101] = {
    {0xEF73D256A5C0F77DULL, -230},  // 1e-50
    {0x95A8637627989AAEULL, -226},  // 1e-49
    {0xBB127C53B17EC159ULL, -223},  // 1e-48
    {0xE9D71B689DDE71B0ULL, -220},  // 1e-47
    {0x9226712162AB070EULL, -216},  // 1e-46
    {0xB6B00D69BB55C8D1ULL, -213},  // 1e-45
    {0xE45C10C42A2B3B06ULL, -210},  // 1e-44
    {0x8EB98A7A9A5B04E3ULL, -206},  // 1e-43
    {0xB267ED1940F1C61CULL, -203},  // 1e-42
    {0xDF01E85F912E37A3ULL, -200},  // 1e-41
    {0x8B61313BBABCE2C6ULL, -196},  // 1e-40
    {0xAE397D8AA96C1B78ULL, -193},  // 1e-39
    {0xD9C7DCED53C72256ULL, -190},  // 1e-38
    {0x881CEA14545C7575ULL, -186},  // 1e-37
    {0xAA242499697392D3ULL, -183},  // 1e-36
    {0xD4AD2DBFC3D07788ULL, -180},  // 1e-35
    {0x84EC3C97DA624AB5ULL, -176},  // 1e-34
    {0xA6274BBDD0FADD62ULL, -173},  // 1e-33
    {0xCFB11EAD453994BAULL, -170},  // 1e-32
    {0x81CEB32C4B43FCF5ULL, -166},  // 1e-31
    {0xA2425FF75E14FC32ULL, -163},  // 1e-30
    {0xCAD2F7F5359A3B3EULL, -160},  // 1e-29
    {0xFD87B5F28300CA0EULL, -157},  // 1e-28
    {0x9E74D1B791E07E48ULL, -153},  // 1e-27
    {0xC612062576589DDBULL, -150},  // 1e-26
    {0xF79687AED3EEC551ULL, -147},  // 1e-25
    {0x9ABE14CD44753B53ULL, -143},  // 1e-24
    {0xC16D9A0095928A27ULL, -140},  // 1e-23
    {0xF1C90080BAF72CB1ULL, -137},  // 1e-22
    {0x971DA05074DA7BEFULL, -133},  // 1e-21
    {0xBCE5086492111AEBULL, -130},  // 1e-20
    {0xEC1E4A7DB69561A5ULL, -127},  // 1e-19
    {0x9392EE8E921D5D07ULL, -123},  // 1e-18
    {0xB877AA3236A4B449ULL, -120},  // 1e-17
    {0xE69594BEC44DE15BULL, -117},  // 1e-16
    {0x901D7CF73AB0ACD9ULL, -113},  // 1e-15
    {0xB424DC35095CD80FULL, -110},  // 1e-14
    {0xE12E13424BB40E13ULL, -107},  // 1e-13
    {0x8CBCCC096F5088CCULL, -103},  // 1e-12
    {0xAFEBFF0BCB24AAFFULL, -100},  // 1e-11
    {0xDBE6FECEBDEDD5BFULL, -97},  // 1e-10
    {0x89705F4136B4A597ULL, -93},  // 1e-9
    {0xABCC77118461CEFDULL, -90},  // 1e-8
    {0xD6BF94D5E57A42BCULL, -87},  // 1e-7
    {0x8637BD05AF6C69B6ULL, -83},  // 1e-6
    {0xA7C5AC471B478423ULL, -80},  // 1e-5
    {0xD1B71758E219652CULL, -77},  // 1e-4
    {0x83126E978D4FDF3BULL, -73},  // 1e-3
    {0xA3D70A3D70A3D70AULL, -70},  // 1e-2
    {0xCCCCCCCCCCCCCCCDULL, -67},  // 1e-1
    {0x8000000000000000ULL, -63},  // 1e0
    {0xA000000000000000ULL, -60},  // 1e1
    {0xC800000000000000ULL, -57},  // 1e2
    {0xFA00000000000000ULL, -54},  // 1e3
    {0x9C40000000000000ULL, -50},  // 1e4
    {0xC350000000000000ULL, -47},  // 1e5
    {0xF424000000000000ULL, -44},  // 1e6
    {0x9896800000000000ULL, -40},  // 1e7
    {0xBEBC200000000000ULL, -37},  // 1e8
    {0xEE6B280000000000ULL, -34},  // 1e9
    {0x9502F90000000000ULL, -30},  // 1e10
    {0xBA43B74000000000ULL, -27},  // 1e11
    {0xE8D4A51000000000ULL, -24},  // 1e12
    {0x9184E72A00000000ULL, -20},  // 1e13
    {0xB5E620F480000000ULL, -17},  // 1e14
    {0xE35FA931A0000000ULL, -14},  // 1e15
    {0x8E1BC9BF04000000ULL, -10},  // 1e16
    {0xB1A2BC2EC5000000ULL, -7},  // 1e17
    {0xDE0B6B3A76400000ULL, -4},  // 1e18
    {0x8AC7230489E80000ULL, 0},  // 1e19
    {0xAD78EBC5AC620000ULL, 3},  // 1e20
    {0xD8D726B7177A8000ULL, 6},  // 1e21
    {0x878678326EAC9000ULL, 10},  // 1e22
    {0xA968163F0A57B400ULL, 13},  // 1e23
    {0xD3C21BCECCEDA100ULL, 16},  // 1e24
    {0x84595161401484A0ULL, 20},  // 1e25
    {0xA56FA5B99019A5C8ULL, 23},  // 1e26
    {0xCECB8F27F4200F3AULL, 26},  // 1e27
    {0x813F3978F8940984ULL, 30},  // 1e28
    {0xA18F07D736B90BE5ULL, 33},  // 1e29
    {0xC9F2C9CD04674EDFULL, 36},  // 1e30
    {0xFC6F7C4045812296ULL, 39},  // 1e31
    {0x9DC5ADA82B70B59EULL, 43},  // 1e32
    {0xC5371912364CE305ULL, 46},  // 1e33
    {0xF684DF56C3E01BC7ULL, 49},  // 1e34
    {0x9A130B963A6C115CULL, 53},  // 1e35
    {0xC097CE7BC90715B3ULL, 56},  // 1e36
    {0xF0BDC21ABB48DB20ULL, 59},  // 1e37
    {0x96769950B50D88F4ULL, 63},  // 1e38
    {0xBC143FA4E250EB31ULL, 66},  // 1e39
    {0xEB194F8E1AE525FDULL, 69},  // 1e40
    {0x92EFD1B8D0CF37BEULL, 73},  // 1e41
    {0xB7ABC627050305AEULL, 76},  // 1e42
    {0xE596B7B0C643C719ULL, 79},  // 1e43
    {0x8F7E32CE7BEA5C70ULL, 83},  // 1e44
    {0xB35DBF821AE4F38CULL, 86},  // 1e45
    {0xE0352F62A19E306FULL, 89},  // 1e46
    {0x8C213D9DA502DE45ULL, 93},  // 1e47
    {0xAF298D050E4395D7ULL, 96},  // 1e48
    {0xDAF3F04651D47B4CULL, 99},  // 1e49
    {0x88D8762BF324CD10ULL, 103},  // 1e50
};

float make_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Case-insensitive prefix test against an upper-case word.
bool starts_with_word(const char* s, const char* word) {
  for (; *word; s++, word++) {
    char c = *s;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *word) return false;
  }
  return true;
}

float infinity(bool negative) {
  errno = ERANGE;
  return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

float zero(bool negative) { return negative ? -0.0f : 0.0f; }

// Rounds s x 2^e (s with its top bit set, sticky in its lowest bit) to the
// nearest float, ties to even.
float round_to_float(uint32_t s, int e, bool negative) {
  int exp = e + 31;  // unbiased exponent of the leading bit
  uint64_t mant;
  if (exp >= -126) {
    mant = s >> 8;
    const uint32_t rest = s & 0xFF;
    if (rest > 0x80 || (rest == 0x80 && (mant & 1))) mant++;
    if (mant == (1u << 24)) {
      mant >>= 1;
      exp++;
    }
    if (exp > 127) return infinity(negative);
    const uint32_t bits = (static_cast<uint32_t>(exp + 127) << 23) | (static_cast<uint32_t>(mant) & 0x7FFFFF);
    return make_float(bits | (negative ? 0x80000000u : 0));
  }
  // Below the normal range: shift further, keeping what falls off as sticky.
  const int shift = 8 + (-126 - exp);
  if (shift > 32) {
    errno = ERANGE;
    return zero(negative);
  }
  const uint64_t wide = s;
  mant = wide >> shift;
  const uint64_t rest = wide & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (mant & 1))) mant++;
  if (mant == 0) {
    errno = ERANGE;
    return zero(negative);
  }
  // A carry into bit 23 is the smallest normal, which the encoding gives.
  return make_float(static_cast<uint32_t>(mant) | (negative ? 0x80000000u : 0));
}

float scale_decimal(uint32_t m, int exp10, bool negative) {
  if (m == 0) return zero(negative);
  if (exp10 > 38) return infinity(negative);
  if (exp10 < -54) {
    errno = ERANGE;
    return zero(negative);
  }
  // Keep the power within the exact part of the table where the mantissa allows.
  while (exp10 > 13 && m <= 429496729) {
    m *= 10;
    exp10--;
  }
  while (exp10 < -13 && m % 10 == 0) {
    m /= 10;
    exp10++;
  }
  const int lz = __builtin_clz(m);
  const uint32_t sm = m << lz;
  const int em = -lz;
  const pow32 p = kPow10[exp10 < 0 ? -exp10 : exp10];
  uint32_t s;
  int e;
  bool sticky;
  if (exp10 >= 0) {
    const uint64_t prod = static_cast<uint64_t>(sm) * p.f;
    if (prod >> 63) {
      s = static_cast<uint32_t>(prod >> 32);
      sticky = (prod & 0xFFFFFFFFu) != 0;
      e = em + p.e + 32;
    } else {
      s = static_cast<uint32_t>(prod >> 31);
      sticky = (prod & 0x7FFFFFFFu) != 0;
      e = em + p.e + 31;
    }
  } else {
    const uint64_t num = static_cast<uint64_t>(sm) << 32;
    uint64_t q = num / p.f;
    sticky = num % p.f != 0;
    e = em - 32 - p.e;
    if (q >> 32) {
      sticky |= (q & 1) != 0;
      q >>= 1;
      e++;
    }
    s = static_cast<uint32_t>(q);
  }
  if (sticky) s |= 1;
  return round_to_float(s, e, negative);
}

// --- shortest digits (Grisu2) ---

constexpr int kAlpha = -59;
constexpr int kGamma = -32;

diy_fp normalize(diy_fp v) {
  const int lz = __builtin_clzll(v.f);
  return {v.f << lz, v.e - lz};
}

diy_fp multiply(diy_fp x, diy_fp y) {
  const unsigned __int128 p = static_cast<unsigned __int128>(x.f) * y.f;
  const uint64_t hi = static_cast<uint64_t>(p >> 64);
  const uint64_t round = static_cast<uint64_t>(p >> 63) & 1;
  return {hi + round, x.e + y.e + 64};
}

constexpr uint32_t kTens[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

int decimal_digits(uint32_t n) {
  int k = 1;
  while (k < 10 && n >= kTens[k]) k++;
  return k;
}

// Moves the last digit towards the exact value while it stays in range.
void round_weed(char* buf, int len, uint64_t delta, uint64_t rest, uint64_t ten_kappa, uint64_t wp_w) {
  while (rest < wp_w && delta - rest >= ten_kappa &&
         (rest + ten_kappa < wp_w || wp_w - rest > rest + ten_kappa - wp_w)) {
    buf[len - 1]--;
    rest += ten_kappa;
  }
}

int generate_digits(diy_fp w, diy_fp mp, uint64_t delta, char* buf, int* k) {
  const int shift = -mp.e;
  const uint64_t one = uint64_t{1} << shift;
  const uint64_t wp_w = mp.f - w.f;
  uint32_t p1 = static_cast<uint32_t>(mp.f >> shift);
  uint64_t p2 = mp.f & (one - 1);
  int kappa = decimal_digits(p1);
  int len = 0;
  while (kappa > 0) {
    const uint32_t t = kTens[kappa - 1];
    const uint32_t d = p1 / t;
    p1 %= t;
    if (d || len) buf[len++] = static_cast<char>('0' + d);
    kappa--;
    const uint64_t rest = (static_cast<uint64_t>(p1) << shift) + p2;
    if (rest <= delta) {
      *k += kappa;
      round_weed(buf, len, delta, rest, static_cast<uint64_t>(kTens[kappa]) << shift, wp_w);
      return len;
    }
  }
  uint64_t unit = 1;  // wp_w scaled alongside the fraction digits
  for (;;) {
    p2 *= 10;
    delta *= 10;
    unit *= 10;
    const char d = static_cast<char>(p2 >> shift);
    if (d || len) buf[len++] = static_cast<char>('0' + d);
    p2 &= one - 1;
    kappa--;
    if (p2 < delta) {
      *k += kappa;
      round_weed(buf, len, delta, p2, one, wp_w * unit);
      return len;
    }
  }
}

}  // namespace

float gf_strtof(const char* text) {
  const char* s = text;
  while (is_space(static_cast<unsigned char>(*s))) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';

  uint32_t m = 0;
  int taken = 0;  // significant digits in m
  int exp10 = 0;
  bool digits = false;
  while (*s == '0') {
    s++;
    digits = true;
  }
  int extra = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    digits = true;
    if (taken < 9) {
      m = m * 10 + (*s - '0');
      taken++;
    } else if (extra < 1000) {
      extra++;
      exp10++;
    }
  }
  if (*s == '.') {
    s++;
    for (; *s >= '0' && *s <= '9'; s++) {
      digits = true;
      if (taken >= 9) continue;
      // Bounded so that a very long run of zeros cannot overflow the count.
      if (exp10 > -100000) exp10--;
      if (m || *s != '0') {
        m = m * 10 + (*s - '0');
        taken++;
      }
    }
  }
  if (!digits) {
    if (starts_with_word(s, "INFINITY") || starts_with_word(s, "INF")) return infinity(negative);
    if (starts_with_word(s, "NAN")) return std::numeric_limits<float>::quiet_NaN();
    return 0;
  }
  if (*s == 'e' || *s == 'E') {
    s++;
    bool eneg = false;
    if (*s == '+' || *s == '-') eneg = *s++ == '-';
    int ev = 0;
    bool edigits = false;
    for (; *s >= '0' && *s <= '9'; s++) {
      edigits = true;
      if (ev <= 99) ev = ev * 10 + (*s - '0');
    }
    if (edigits) exp10 += eneg ? -ev : ev;
  }
  return scale_decimal(m, exp10, negative);
}

float gf_decimal_to_float(uint32_t m, int exp10, bool negative) { return scale_decimal(m, exp10, negative); }

float gf_atof(const char* text) {
  errno = 0;
  const float v = gf_strtof(text);
  if ((errno == ERANGE && v == 0) || v != v) return 1.0f;
  const float max = std::numeric_limits<float>::max();
  if (v > max) return max;
  if (v < -max) return -max;
  return v;
}

int gf_float_shortest_digits(float x, char* digits, int* exponent) {
  const uint32_t bits = float_bits(x) & 0x7FFFFFFF;
  const uint32_t be = bits >> 23;
  const uint32_t frac = bits & 0x7FFFFF;
  diy_fp v = be ? diy_fp{frac | 0x800000u, static_cast<int>(be) - 150} : diy_fp{frac, -149};

  // Midpoints to the neighbours; the lower gap is half as wide at a power of two.
  const diy_fp plus = normalize({(v.f << 1) + 1, v.e - 1});
  diy_fp minus = (v.f == 0x800000u && be > 1) ? diy_fp{(v.f << 2) - 1, v.e - 2} : diy_fp{(v.f << 1) - 1, v.e - 1};
  minus.f <<= minus.e - plus.e;
  minus.e = plus.e;

  // The power of ten that brings the upper midpoint's exponent into
  // [alpha, gamma], first guessed with log10(2) ~ 1233 / 4096.
  const int x0 = (kAlpha - plus.e - 1) * 1233;
  int mk = x0 >= 0 ? (x0 + 4095) >> 12 : -((-x0) >> 12);
  while (kCached[mk - kCachedMin].e + plus.e + 64 < kAlpha) mk++;
  while (kCached[mk - kCachedMin].e + plus.e + 64 > kGamma) mk--;
  const diy_fp c = kCached[mk - kCachedMin];

  const diy_fp w = multiply(normalize(v), c);
  diy_fp wp = multiply(plus, c);
  diy_fp wm = multiply(minus, c);
  wm.f++;
  wp.f--;
  int k = -mk;
  const int n = generate_digits(w, wp, wp.f - wm.f, digits, &k);
  *exponent = k;
  return n;
}

// MD5 (RFC 1321), SHA-2 (FIPS 180-4), AES (FIPS 197), RC4 and the random
// generator.
#include "engine/foundation/crypt.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// The count n must be 1 to 31, because 0 would shift a 32-bit value by 32, which C++ leaves
// undefined. build_aes_tables tests for 0 itself for this reason.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built from single bytes, so neither the alignment of p nor the byte order of the host matters:
// 01 02 03 04 gives 0x04030201.
inline uint32_t load_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void store_be64(unsigned char* p, uint64_t v) {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}

// Adds n bytes to a length kept as two 32-bit words, low word first; shift
// turns bytes into the unit counted (3 for bits, 0 for bytes).
inline void add_length(uint32_t count[2], size_t n, int shift) {
  uint64_t add = static_cast<uint64_t>(n) << shift;
  // The low word wraps when the sum passes 32 bits, and a result below the old value shows the
  // carry. Low word 0xFFFFFFF8 plus 2 bytes counted as 16 bits gives 8, and the high word goes up
  // by 1.
  uint32_t low = count[0] + static_cast<uint32_t>(add);
  count[1] += static_cast<uint32_t>(add >> 32) + (low < count[0] ? 1 : 0);
  count[0] = low;
}

// Shared block buffering of the digests: fills the block buffer, hands every
// complete block to the transform, keeps the tail.
template <size_t Block, class Transform>
void digest_update(unsigned char* buffer, size_t used, const unsigned char* input, size_t length,
                   Transform transform) {
  // An empty input may come with a null pointer, which memcpy must not be given.
  if (length == 0) return;
  if (used) {
    // The argument used is the fill level before this input and is below Block. With Block 64,
    // used 60 and 10 bytes of input, 4 bytes complete the buffer, it is transformed, and the other
    // 6 go to its start.
    size_t take = Block - used;
    // Input that exactly fills the buffer does not return here but is transformed at once, so a
    // full buffer is never left waiting.
    if (length < take) {
      std::memcpy(buffer + used, input, length);
      return;
    }
    std::memcpy(buffer + used, input, take);
    transform(buffer);
    input += take;
    length -= take;
  }
  // Whole blocks are transformed straight from the input, without passing through the buffer.
  while (length >= Block) {
    transform(input);
    input += Block;
    length -= Block;
  }
  if (length) std::memcpy(buffer, input, length);
}

const uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// The row is the round and the column is the step modulo 4: step 17 is in round 1, column 1, and
// rotates by 9.
const int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The SHA instruction path loads these four at a time from 4 * group, so they must stay contiguous
// and in round order.
const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint64_t sha512_k[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The SHA-2 compression function shared by SHA-256 and SHA-512, which differ
// in word size, round count, constants and rotation amounts. The amounts are
// template arguments so that every rotation is by a constant.
struct sha2_rotations {
  int big0[3];    // of a
  int big1[3];    // of e
  int small0[3];  // message schedule: two rotations and a shift
  int small1[3];
};

template <class W>
inline W rotr(W x, int n) {
  return (x >> n) | (x << (8 * sizeof(W) - n));
}

// Reads a big-endian word by swapping the bytes of a plain load, which is right on a little-endian
// host. The memcpy allows any alignment of p.
template <class W>
inline W load_be(const unsigned char* p) {
  W v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(W) == 8) return __builtin_bswap64(v);
  else return __builtin_bswap32(v);
}

// One round; the caller turns the names instead of moving eight words.
template <class W, sha2_rotations R>
inline void sha2_round(W a, W b, W c, W& d, W e, W f, W g, W& h, W kw) {
  // The last term picks bits of f where e has a 1 and bits of g where it has a 0. In t2 the last
  // term is the majority of a, b and c. Only d and h are written: they are the new e and the new
  // a, which the caller accounts for by shifting the names at the next round.
  W t1 = h + (rotr(e, R.big1[0]) ^ rotr(e, R.big1[1]) ^ rotr(e, R.big1[2])) + (g ^ (e & (f ^ g))) + kw;
  W t2 = (rotr(a, R.big0[0]) ^ rotr(a, R.big0[1]) ^ rotr(a, R.big0[2])) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// Work of the caller's own that the rounds interleave: a chain of dependent
// instructions (a CBC encryption) hides in the rounds' latency.
struct no_side_work {
  void operator()() const {}
};

// Side work runs before every SideEvery-th round; 0 for none.
template <class W, int Rounds, sha2_rotations R, int SideEvery = 0, class Side = no_side_work>
__attribute__((always_inline)) inline void sha2_compress(W state[8], const unsigned char* block, const W* k,
                                                         Side&& side = {}) {
  // The message schedule kept as a ring of the last 16 words.
  W w[16];
  for (int i = 0; i < 16; i++) w[i] = load_be<W>(block + sizeof(W) * i);
  W a = state[0], b = state[1], c = state[2], d = state[3];
  W e = state[4], f = state[5], g = state[6], h = state[7];
  // Sixteen rounds at a time, so that every ring index is a constant; the
  // first sixteen take the block's words as they are.
  auto sixteen = [&]<bool Schedule>(int i) __attribute__((always_inline)) {
#pragma GCC unroll 16
    for (int j = 0; j < 16; j++) {
      // With SideEvery 8 the work runs at j 0 and 8, ten times in the 80 rounds of SHA-512; with
      // 16 it runs once per sixteen, four times in the 64 rounds of SHA-256. The block functions
      // of the interleaved encryption depend on these counts.
      if constexpr (SideEvery > 0)
        if (j % SideEvery == 0) side();
      if constexpr (Schedule) {
        // Slot j still holds the word of 16 rounds ago, and slots j+1, j+9 and j+14 hold those of
        // 15, 7 and 2 rounds ago. In round 20, j is 4 and the slots read are 5, 13 and 2, holding
        // words 5, 13 and 18.
        W x = w[(j + 1) & 15], y = w[(j + 14) & 15];
        W s0 = rotr(x, R.small0[0]) ^ rotr(x, R.small0[1]) ^ (x >> R.small0[2]);
        W s1 = rotr(y, R.small1[0]) ^ rotr(y, R.small1[1]) ^ (y >> R.small1[2]);
        w[j] += s0 + w[(j + 9) & 15] + s1;
      }
      const W kw = k[i + j] + w[j];
      // Each round passes the names turned by one place, so the word just written to h is read as
      // a. After eight rounds the names are back in their places, which is why j & 7 is enough and
      // why the sums into state below line up.
      switch (j & 7) {
        case 0: sha2_round<W, R>(a, b, c, d, e, f, g, h, kw); break;
        case 1: sha2_round<W, R>(h, a, b, c, d, e, f, g, kw); break;
        case 2: sha2_round<W, R>(g, h, a, b, c, d, e, f, kw); break;
        case 3: sha2_round<W, R>(f, g, h, a, b, c, d, e, kw); break;
        case 4: sha2_round<W, R>(e, f, g, h, a, b, c, d, kw); break;
        case 5: sha2_round<W, R>(d, e, f, g, h, a, b, c, kw); break;
        case 6: sha2_round<W, R>(c, d, e, f, g, h, a, b, kw); break;
        default: sha2_round<W, R>(b, c, d, e, f, g, h, a, kw); break;
      }
    }
  };
  sixteen.template operator()<false>(0);
  // Rounds must be a multiple of 16: 64 gives three passes here and 80 gives four, after the first
  // sixteen above.
  for (int i = 16; i < Rounds; i += 16) sixteen.template operator()<true>(i);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

constexpr sha2_rotations sha256_rotations = {{2, 13, 22}, {6, 11, 25}, {7, 18, 3}, {17, 19, 10}};
constexpr sha2_rotations sha512_rotations = {{28, 34, 39}, {14, 18, 41}, {1, 8, 7}, {19, 61, 6}};

}  // namespace

// MD5.

void gf_md5_init(gf_md5* md5) {
  md5->state[0] = 0x67452301;
  md5->state[1] = 0xEFCDAB89;
  md5->state[2] = 0x98BADCFE;
  md5->state[3] = 0x10325476;
  md5->count[0] = md5->count[1] = 0;
}

void gf_md5_transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      // The mask is a modulo 16 that chooses the message word: step 17 gives 5 * 17 + 1 = 86, so
      // word 6.
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    // The function f was computed from the old b, c and d before they moved, and a still has its
    // old value here; it is replaced only afterwards, from the saved d.
    b = b + rotl32(a + f + md5_k[i] + x[g], md5_shift[round][i & 3]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void gf_md5_update(gf_md5* md5, const unsigned char* input, size_t length) {
  // The count is in bits, so shifting by 3 gives bytes: 4160 bits are 520 bytes, of which 8 wait
  // in the buffer. It must be read before add_length advances the count.
  size_t used = (md5->count[0] >> 3) & 63;
  add_length(md5->count, length, 3);
  digest_update<64>(md5->buffer, used, input, length,
                    [md5](const unsigned char* block) { gf_md5_transform(md5->state, block); });
}

void gf_md5_final(gf_md5* md5, unsigned char digest[16]) {
  unsigned char bits[8];
  // The length is saved before the padding goes in, because gf_md5_update counts the padding as
  // well.
  store_le32(bits, md5->count[0]);
  store_le32(bits + 4, md5->count[1]);
  static const unsigned char padding[64] = {0x80};
  size_t used = (md5->count[0] >> 3) & 63;
  // Pads to 8 bytes short of a full block, leaving room for the length. With 10 bytes waiting 46
  // are added; with 60 waiting 60 are added, which runs into a second block. The most needed is
  // 64, at 56 waiting, and that is the size of the padding array.
  gf_md5_update(md5, padding, used < 56 ? 56 - used : 120 - used);
  gf_md5_update(md5, bits, 8);
  for (int i = 0; i < 4; i++) store_le32(digest + 4 * i, md5->state[i]);
  // The state is wiped along with the buffered bytes, so the record needs gf_md5_init before
  // another use.
  std::memset(md5, 0, sizeof *md5);
}

// SHA-256.

void gf_sha256_init(gf_sha256* sha) {
  static const uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(sha->state, h0, sizeof h0);
  sha->count[0] = sha->count[1] = 0;
}

void gf_sha256_transform_portable(uint32_t state[8], const unsigned char block[64]) {
  sha2_compress<uint32_t, 64, sha256_rotations>(state, block, sha256_k);
}

#if defined(__x86_64__)
namespace {

// Asked of the processor itself: not every compiler knows the SHA feature
// by name.
bool processor_has_sha() {
  unsigned a, b, c, d;
  // The instruction path also uses an SSE4.1 blend, so a processor needs both features to take it.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

bool processor_has_aes() {
  // The answer is kept in a static because gf_aes_crypt_block asks for every single block; C++
  // initialises it once even with several threads.
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES);
  }();
  return has;
}

// Guards the digest functions compiled for BMI2, which must not run on a processor without it.
bool processor_has_bmi2() {
  static const bool has = [] {
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI2);
  }();
  return has;
}

// The state goes in as ABEF and CDGH, the order the round instruction takes.
// Side work as for sha2_compress, before every fourth group of four rounds.
template <class Side = no_side_work>
__attribute__((target("sha,sse4.1"), always_inline)) inline void sha256_rounds_ni(uint32_t state[8],
                                                                                  const unsigned char block[64],
                                                                                  Side&& side = {}) {
  // Reverses the bytes within each 32-bit lane, since the message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The loads hold a b c d and e f g h from the low lane up. The shuffles turn them into b a d c
  // and h g f e; the align then joins the upper half of the second to the lower half of the first,
  // giving f e b a, and the blend gives h g d c.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
  const __m128i abef_in = abef, cdgh_in = cdgh;
  __m128i w[4];
#pragma GCC unroll 16
  for (int group = 0; group < 16; group++) {
    if (group % 4 == 0) side();
    // The four vectors form a ring of the last 16 words; the one for this group still holds the
    // words of 16 to 13 rounds back, which the schedule starts from.
    __m128i& m = w[group & 3];
    if (group < 4) {
      m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)), byte_swap);
    } else {
      // w[t-16] + s0(w[t-15]), then + w[t-7], then + s1(w[t-2]).
      m = _mm_sha256msg1_epu32(m, w[(group + 1) & 3]);
      // Takes the upper three words of the group before last and the first of the last group,
      // which are the words 7 to 4 places back. They must be added before the msg2 step, which
      // finishes the schedule words.
      m = _mm_add_epi32(m, _mm_alignr_epi8(w[(group + 3) & 3], w[(group + 2) & 3], 4));
      m = _mm_sha256msg2_epu32(m, w[(group + 3) & 3]);
    }
    __m128i wk = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 4 * group)));
    // Each instruction does two rounds with the low two lanes of wk and gives the new ABEF, while
    // the old ABEF becomes the new CDGH. The two variables therefore swap roles, and the second
    // call, fed the upper two lanes by the 0x0E shuffle, puts them back.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
  }
  abef = _mm_add_epi32(abef, abef_in);
  cdgh = _mm_add_epi32(cdgh, cdgh_in);
  // Undoes the ordering made at the start: the vectors become a b e f and g h c d, from which the
  // blend and the align rebuild a b c d and e f g h as they lie in memory.
  tmp = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

__attribute__((target("sha,sse4.1"))) void sha256_transform_ni(uint32_t state[8], const unsigned char block[64]) {
  sha256_rounds_ni(state, block);
}

bool has_sha_instructions() {
  static const bool has = processor_has_sha();
  return has;
}

}  // namespace
#endif

void gf_sha256_transform(uint32_t state[8], const unsigned char block[64]) {
#if defined(__x86_64__)
  if (has_sha_instructions()) {
    sha256_transform_ni(state, block);
    return;
  }
#endif
  gf_sha256_transform_portable(state, block);
}

void gf_sha256_update(gf_sha256* sha, const unsigned char* input, size_t length) {
  // This count is in bytes, not in bits as for MD5, hence no shift here and a shift of 0 in
  // add_length.
  size_t used = sha->count[0] & 63;
  add_length(sha->count, length, 0);
  digest_update<64>(sha->buffer, used, input, length,
                    [sha](const unsigned char* block) { gf_sha256_transform(sha->state, block); });
}

void gf_sha256_final(gf_sha256* sha, unsigned char digest[32]) {
  unsigned char bits[8];
  // Turns the byte count into a big-endian bit count, high word first; the top three bits of the
  // low word move into the high one. A count of 0x20000000 bytes gives high word 1 and low word 0.
  store_be32(bits, sha->count[1] << 3 | sha->count[0] >> 29);
  store_be32(bits + 4, sha->count[0] << 3);
  static const unsigned char padding[64] = {0x80};
  size_t used = sha->count[0] & 63;
  gf_sha256_update(sha, padding, used < 56 ? 56 - used : 120 - used);
  gf_sha256_update(sha, bits, 8);
  for (int i = 0; i < 8; i++) store_be32(digest + 4 * i, sha->state[i]);
  std::memset(sha, 0, sizeof *sha);
}

// SHA-512 and SHA-384.

void gf_sha512_init(gf_sha512* sha) {
  static const uint64_t h0[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                 0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::memcpy(sha->state, h0, sizeof h0);
  sha->count[0] = sha->count[1] = 0;
}

// Only the starting state differs from SHA-512; the update and final functions are shared.
void gf_sha384_init(gf_sha512* sha) {
  static const uint64_t h0[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                 0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  std::memcpy(sha->state, h0, sizeof h0);
  sha->count[0] = sha->count[1] = 0;
}

void gf_sha512_transform(uint64_t state[8], const unsigned char block[128]) {
  sha2_compress<uint64_t, 80, sha512_rotations>(state, block, sha512_k);
}

void gf_sha512_update(gf_sha512* sha, const unsigned char* input, size_t length) {
  size_t used = sha->count[0] & 127;
  add_length(sha->count, length, 0);
  digest_update<128>(sha->buffer, used, input, length,
                     [sha](const unsigned char* block) { gf_sha512_transform(sha->state, block); });
}

void gf_sha512_final(gf_sha512* sha, unsigned char digest[64]) {
  // The 128-bit bit length: the byte count has 64 bits, so the top 61 bits of
  // the high half are zero.
  unsigned char bits[16] = {};
  store_be32(bits + 8, sha->count[1] << 3 | sha->count[0] >> 29);
  store_be32(bits + 12, sha->count[0] << 3);
  // Byte 7 is the lowest byte of the upper 64-bit half. It receives the three bits that
  // multiplying the byte count by 8 pushes out of the lower half.
  bits[7] = static_cast<unsigned char>(sha->count[1] >> 29);
  static const unsigned char padding[128] = {0x80};
  size_t used = sha->count[0] & 127;
  // Leaves 16 bytes for the length: 100 waiting bytes get 12 of padding, and 120 get 120, ending
  // at 240 so that the length completes the second block.
  gf_sha512_update(sha, padding, used < 112 ? 112 - used : 240 - used);
  gf_sha512_update(sha, bits, 16);
  // Eight words are written whichever init was used, so a SHA-384 caller also needs room for 64
  // bytes and takes the first 48 as the digest.
  for (int i = 0; i < 8; i++) store_be64(digest + 8 * i, sha->state[i]);
  std::memset(sha, 0, sizeof *sha);
}

// AES. The tables are derived from the field arithmetic once per process.

namespace {

// Holds the S-box and its inverse, plus tables that combine each with the column mixing, so that a
// round takes one lookup per byte. The four tables of ft and of rt are one table rotated by 0, 8,
// 16 and 24 bits, one for each row.
struct aes_tables {
  unsigned char fsb[256];
  unsigned char rsb[256];
  uint32_t ft[4][256];
  uint32_t rt[4][256];
  uint32_t rcon[10];
};

aes_tables g_aes;
// The tables are filled under this flag from gf_aes_set_encrypt_key, which gf_aes_set_decrypt_key
// calls as well. The portable block function reads them without a check, so a key must have been
// set first.
std::once_flag g_aes_built;

// Doubles in the AES field: a bit pushed out at the top is folded back as 0x1B. So 0x57 gives 0xAE
// and 0x80 gives 0x1B.
inline unsigned char xtime(unsigned char x) { return static_cast<unsigned char>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

void build_aes_tables() {
  int pow[256], log[256];
  int x = 1;
  // The powers of 3 run through every nonzero byte and return to 1 at 255, so the last pass leaves
  // log[1] at 255 instead of 0. The code below allows for both: pow[255 - 255] is 1, and mul
  // reduces the sum modulo 255, so 1 times 3 is pow[256 % 255], which is 3. log[0] is never set.
  for (int i = 0; i < 256; i++) {
    pow[i] = x;
    log[x] = i;
    x = (x ^ xtime(static_cast<unsigned char>(x))) & 0xFF;  // times 3
  }
  // Zero has no logarithm, so a zero factor is answered before the tables are read.
  auto mul = [&](int a, int b) { return (a && b) ? pow[(log[a] + log[b]) % 255] : 0; };

  x = 1;
  for (int i = 0; i < 10; i++) {
    g_aes.rcon[i] = static_cast<uint32_t>(x);
    x = xtime(static_cast<unsigned char>(x));
  }

  // Zero has no inverse either, so its entry is set by hand and the loop starts at 1.
  g_aes.fsb[0] = 0x63;
  g_aes.rsb[0x63] = 0;
  for (int i = 1; i < 256; i++) {
    // The entry is the field inverse XORed with its four left rotations and 0x63. For i = 1 the
    // inverse is 1, the rotations are 2, 4, 8 and 16, their XOR is 0x1F, and the entry becomes
    // 0x7C.
    int inv = pow[255 - log[i]];
    int y = inv, s = inv;
    for (int k = 0; k < 4; k++) {
      y = ((y << 1) | (y >> 7)) & 0xFF;
      s ^= y;
    }
    s ^= 0x63;
    g_aes.fsb[i] = static_cast<unsigned char>(s);
    g_aes.rsb[s] = static_cast<unsigned char>(i);
  }

  for (int i = 0; i < 256; i++) {
    int s = g_aes.fsb[i];
    // One S-box output multiplied by a column of the mixing matrix, row 0 in the low byte. For i =
    // 0 the S-box gives 0x63, its double is 0xC6 and its triple 0xA5, so f is 0xA56363C6.
    uint32_t f = uint32_t(mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(mul(s, 3)) << 24;
    int r = g_aes.rsb[i];
    uint32_t v = uint32_t(mul(r, 14)) | uint32_t(mul(r, 9)) << 8 | uint32_t(mul(r, 13)) << 16 |
                 uint32_t(mul(r, 11)) << 24;
    for (int k = 0; k < 4; k++) {
      g_aes.ft[k][i] = k ? rotl32(f, 8 * k) : f;
      g_aes.rt[k][i] = k ? rotl32(v, 8 * k) : v;
    }
  }
}

inline uint32_t sub_word(uint32_t w) {
  const unsigned char* s = g_aes.fsb;
  return uint32_t(s[w & 0xFF]) | uint32_t(s[(w >> 8) & 0xFF]) << 8 | uint32_t(s[(w >> 16) & 0xFF]) << 16 |
         uint32_t(s[w >> 24]) << 24;
}

int aes_rounds(int keysize) {
  switch (keysize) {
    case 128: return 10;
    case 192: return 12;
    case 256: return 14;
    default: return 0;
  }
}

}  // namespace

int gf_aes_set_encrypt_key(gf_aes* aes, const unsigned char* key, int keysize) {
  int nr = aes_rounds(keysize);
  // An unsupported key size gives 1 before anything is written to the record.
  if (!nr) return 1;
  std::call_once(g_aes_built, build_aes_tables);
  aes->nr = nr;
  // rk points into the record's own buffer, so a gf_aes copied by assignment would still read the
  // keys of the one it came from.
  aes->rk = aes->buf;
  uint32_t* w = aes->rk;
  int nk = keysize / 32;
  // One round key of four words for the start and one per round: 44 words for a 128-bit key, 60
  // for a 256-bit key.
  int total = 4 * (nr + 1);
  for (int i = 0; i < nk; i++) w[i] = load_le32(key + 4 * i);
  for (int i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    // Words are little-endian, so rotating right by 8 moves the first byte to the end, and the
    // round constant goes into the low byte. A 128-bit key reaches i = 40 and so uses rcon[9], the
    // last entry.
    if (i % nk == 0)
      t = sub_word(rotr32(t, 8)) ^ g_aes.rcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = sub_word(t);
    w[i] = w[i - nk] ^ t;
  }
  return 0;
}

int gf_aes_set_decrypt_key(gf_aes* aes, const unsigned char* key, int keysize) {
  gf_aes enc;
  if (gf_aes_set_encrypt_key(&enc, key, keysize)) return 1;
  int nr = enc.nr;
  aes->nr = nr;
  aes->rk = aes->buf;
  uint32_t* rk = aes->rk;
  // Reading starts at the last encryption round key and goes backwards, as decryption uses the
  // keys in reverse.
  const uint32_t* sk = enc.buf + 4 * nr;
  for (int k = 0; k < 4; k++) *rk++ = sk[k];
  for (int round = nr - 1; round > 0; round--) {
    sk -= 4;
    for (int k = 0; k < 4; k++) {
      uint32_t v = sk[k];
      // The rt tables undo the S-box before mixing, so passing each byte through fsb first cancels
      // that and leaves the inverse column mixing alone. The first and last round keys are copied
      // without it.
      const unsigned char* s = g_aes.fsb;
      *rk++ = g_aes.rt[0][s[v & 0xFF]] ^ g_aes.rt[1][s[(v >> 8) & 0xFF]] ^ g_aes.rt[2][s[(v >> 16) & 0xFF]] ^
              g_aes.rt[3][s[v >> 24]];
    }
  }
  sk -= 4;
  for (int k = 0; k < 4; k++) *rk++ = sk[k];
  std::memset(&enc, 0, sizeof enc);
  return 0;
}

void gf_aes_crypt_block_portable(const gf_aes* aes, int mode, const unsigned char input[16],
                                 unsigned char output[16]) {
  const uint32_t* rk = aes->rk;
  uint32_t y[4], x[4];
  for (int k = 0; k < 4; k++) x[k] = load_le32(input + 4 * k) ^ *rk++;
  // Encryption takes row r of column j from column j + r, decryption from
  // column j - r (ShiftRows and its inverse).
  const int step = mode ? 1 : 3;
  // A nonzero mode encrypts. The record must have been set up by the key function of the same
  // direction, because the two schedules differ.
  const uint32_t(*t)[256] = mode ? g_aes.ft : g_aes.rt;
  const unsigned char* sbox = mode ? g_aes.fsb : g_aes.rsb;
  // The tables serve the first nr - 1 rounds; the last round has no column mixing and therefore
  // uses the plain S-box below.
  for (int round = 1; round < aes->nr; round++) {
    for (int j = 0; j < 4; j++) {
      y[j] = *rk++ ^ t[0][x[j] & 0xFF] ^ t[1][(x[(j + step) & 3] >> 8) & 0xFF] ^
             t[2][(x[(j + 2 * step) & 3] >> 16) & 0xFF] ^ t[3][x[(j + 3 * step) & 3] >> 24];
    }
    // Each new column draws on all four old ones, so the results are gathered in y and copied back
    // only when the round is complete.
    std::memcpy(x, y, sizeof x);
  }
  for (int j = 0; j < 4; j++) {
    y[j] = *rk++ ^ uint32_t(sbox[x[j] & 0xFF]) ^ uint32_t(sbox[(x[(j + step) & 3] >> 8) & 0xFF]) << 8 ^
           uint32_t(sbox[(x[(j + 2 * step) & 3] >> 16) & 0xFF]) << 16 ^
           uint32_t(sbox[x[(j + 3 * step) & 3] >> 24]) << 24;
  }
  // The input was read in full at the top, so output may be the same memory; the CBC loop relies
  // on that.
  for (int k = 0; k < 4; k++) store_le32(output + 4 * k, y[k]);
}

// RC4.

void gf_rc4_init(gf_rc4* rc4, const unsigned char* key, size_t length) {
  rc4->x = rc4->y = 0;
  for (int i = 0; i < 256; i++) rc4->state[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  size_t k = 0;
  for (int i = 0; i < 256; i++) {
    unsigned char a = rc4->state[i];
    // An empty key schedules as a key of one zero byte rather than dividing
    // by its length.
    j = (j + a + (length ? key[k] : 0)) & 0xFF;
    // Walks through the key again and again without a division: with a 5-byte key, k runs from 0
    // to 4 and returns to 0.
    if (length && ++k == length) k = 0;
    rc4->state[i] = rc4->state[j];
    rc4->state[j] = a;
  }
}

void gf_rc4_crypt(gf_rc4* rc4, unsigned char* output, const unsigned char* input, size_t length) {
  // The position is loaded here and stored at the end, so successive calls continue one key
  // stream; 10 bytes and then 6 give the same as 16 at once.
  uint32_t x = rc4->x, y = rc4->y;
  unsigned char* s = rc4->state;
  for (size_t i = 0; i < length; i++) {
    x = (x + 1) & 0xFF;
    unsigned char a = s[x];
    y = (y + a) & 0xFF;
    unsigned char b = s[y];
    s[x] = b;
    s[y] = a;
    // The key stream byte is looked up after the swap. Since it is only XORed in, the same call
    // decrypts, given a state set up with the same key and at the same position. Input and output
    // may be the same memory.
    output[i] = input[i] ^ s[(a + b) & 0xFF];
  }
  rc4->x = x;
  rc4->y = y;
}

// Random bytes.

void gf_fill_random_bytes(gf_context* ctx, unsigned char output[16]) {
  gf_random_state& r = ctx->random;
  const uint64_t mask = (uint64_t(1) << 48) - 1;
  uint64_t x = uint64_t(r.state[0]) | uint64_t(r.state[1]) << 16 | uint64_t(r.state[2]) << 32;
  uint64_t a = uint64_t(r.multiplier[0]) | uint64_t(r.multiplier[1]) << 16 | uint64_t(r.multiplier[2]) << 32;
  for (int i = 0; i < 16; i++) {
    // A linear congruential step modulo 2^48. The product may overflow 64 bits, but that loses
    // only bits the mask would remove.
    x = (a * x + r.addend) & mask;
    // Gives bits 17 to 24 of the state, not the lowest bits, which repeat with short periods in
    // such a generator.
    output[i] = static_cast<unsigned char>(x >> 17);
  }
  // Stored back so that the next call goes on from here instead of repeating these bytes.
  r.state[0] = static_cast<uint16_t>(x);
  r.state[1] = static_cast<uint16_t>(x >> 16);
  r.state[2] = static_cast<uint16_t>(x >> 32);
}

namespace {

void aes_cbc_encrypt_portable(const gf_aes* aes, const unsigned char iv[16], unsigned char* data, size_t length) {
  const unsigned char* prev = iv;
  // Only whole blocks are encrypted: of 40 bytes, the first 32 change and the last 8 stay as they
  // were.
  for (size_t off = 0; off + 16 <= length; off += 16) {
    for (int i = 0; i < 16; i++) data[off + i] ^= prev[i];
    gf_aes_crypt_block_portable(aes, 1, data + off, data + off);
    // Points at the encrypted block in the data itself, which later steps only read, so no copy is
    // needed.
    prev = data + off;
  }
}

#if defined(__x86_64__)
// Round keys are read from the record as for a single block below.
__attribute__((target("aes,sse2"))) void aes_cbc_encrypt_ni(const gf_aes* aes, const unsigned char iv[16],
                                                            unsigned char* data, size_t length) {
  const auto* rk = reinterpret_cast<const __m128i*>(aes->rk);
  // Fifteen keys are enough for the largest schedule, the 14 rounds of a 256-bit key and the
  // starting key.
  __m128i k[15];
  for (int r = 0; r <= aes->nr; r++) k[r] = _mm_loadu_si128(rk + r);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (size_t off = 0; off + 16 <= length; off += 16) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + off)), chain);
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < aes->nr; r++) b = _mm_aesenc_si128(b, k[r]);
    chain = _mm_aesenclast_si128(b, k[aes->nr]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + off), chain);
  }
  // explicit_bzero is used because a compiler may remove a plain memset of memory that is not read
  // again.
  explicit_bzero(k, sizeof k);
}

// The round keys are the words of the record in memory order: the
// decryption schedule is already the one the inverse-cipher instructions
// take (the middle keys through InvMixColumns, last first).
__attribute__((target("aes,sse2"))) void aes_crypt_block_ni(const gf_aes* aes, int mode,
                                                             const unsigned char input[16],
                                                             unsigned char output[16]) {
  const auto* rk = reinterpret_cast<const __m128i*>(aes->rk);
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), _mm_loadu_si128(rk));
  if (mode) {
    for (int r = 1; r < aes->nr; r++) b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + r));
    b = _mm_aesenclast_si128(b, _mm_loadu_si128(rk + aes->nr));
  } else {
    for (int r = 1; r < aes->nr; r++) b = _mm_aesdec_si128(b, _mm_loadu_si128(rk + r));
    b = _mm_aesdeclast_si128(b, _mm_loadu_si128(rk + aes->nr));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), b);
}
#endif

}  // namespace

void gf_aes_crypt_block(const gf_aes* aes, int mode, const unsigned char input[16], unsigned char output[16]) {
#if defined(__x86_64__)
  // Both paths take the same record and give the same bytes, so the choice needs no separate key
  // setup.
  if (processor_has_aes()) {
    aes_crypt_block_ni(aes, mode, input, output);
    return;
  }
#endif
  gf_aes_crypt_block_portable(aes, mode, input, output);
}

void gf_aes128_cbc_encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                           size_t length) {
  gf_aes aes;
  // The result can be ignored because 128 is a size the key setup accepts.
  gf_aes_set_encrypt_key(&aes, key, 128);
#if defined(__x86_64__)
  if (processor_has_aes())
    aes_cbc_encrypt_ni(&aes, iv, data, length);
  else
#endif
    aes_cbc_encrypt_portable(&aes, iv, data, length);
  explicit_bzero(&aes, sizeof aes);
}

namespace {

// The digest of whole encrypted bytes, after the blocks already compressed
// into sha (their count given): the tail and the padding.
void finish_sha256(gf_sha256* sha, size_t done, const unsigned char* rest, size_t length, unsigned char* digest) {
  // The blocks were compressed straight into the state, so the count must be brought up to date
  // before the update. The value of done has to be a multiple of the block size; otherwise the
  // update would take the buffer, which is empty, to be partly filled.
  add_length(sha->count, done, 0);
  gf_sha256_update(sha, rest, length);
  gf_sha256_final(sha, digest);
}

void finish_sha512(gf_sha512* sha, size_t done, const unsigned char* rest, size_t length, unsigned char* digest) {
  add_length(sha->count, done, 0);
  gf_sha512_update(sha, rest, length);
  gf_sha512_final(sha, digest);
}

#if defined(__x86_64__)
// AES-128 CBC encryption in place one block a step, the steps run as side
// work of the digest's rounds. The rounds are written as assembly: the
// intrinsics would need the AES target on every function they are inlined
// into, the digests' shared rounds among them.
struct cbc_steps {
  __m128i k[11];
  __m128i chain;
  unsigned char* next;
  size_t left;  // blocks still to encrypt

  __attribute__((always_inline)) void operator()() {
    // Once the data is used up a step does nothing, so the digest rounds may call it more often
    // than there are blocks left.
    if (!left) return;
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(next)), chain);
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 9
    // The loop and the final step fix ten rounds, so k must hold a 128-bit key's schedule.
    for (int r = 1; r < 10; r++) asm("aesenc %1, %0" : "+x"(b) : "x"(k[r]));
    asm("aesenclast %1, %0" : "+x"(b) : "x"(k[10]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next), b);
    chain = b;
    next += 16;
    left--;
  }
};

// Each compression does at least the steps that encrypt the block after
// it, so every block is encrypted before it is hashed.
__attribute__((target("bmi2"))) void sha512_blocks_with(cbc_steps& cbc, uint64_t state[8],
                                                        const unsigned char* data, size_t blocks) {
  // A 128-byte block holds 8 AES blocks and the 80 rounds make 10 steps, so the encryption moves
  // further ahead of the hashing with every block.
  for (size_t i = 0; i < blocks; i++) sha2_compress<uint64_t, 80, sha512_rotations, 8>(state, data + 128 * i, sha512_k, cbc);
}

__attribute__((target("bmi2"))) void sha256_blocks_with(cbc_steps& cbc, uint32_t state[8],
                                                        const unsigned char* data, size_t blocks) {
  // A 64-byte block holds 4 AES blocks and the 64 rounds make exactly 4 steps, so the encryption
  // stays one digest block ahead only if it started that way.
  for (size_t i = 0; i < blocks; i++) sha2_compress<uint32_t, 64, sha256_rotations, 16>(state, data + 64 * i, sha256_k, cbc);
}

__attribute__((target("sha,sse4.1"))) void sha256_blocks_ni_with(cbc_steps& cbc, uint32_t state[8],
                                                                 const unsigned char* data, size_t blocks) {
  for (size_t i = 0; i < blocks; i++) sha256_rounds_ni(state, data + 64 * i, cbc);
}

int encrypt_digest_interleaved(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                               size_t length, int (*pick)(const unsigned char first[16]), unsigned char* digest) {
  cbc_steps cbc;
  {
    gf_aes aes;
    gf_aes_set_encrypt_key(&aes, key, 128);
    const auto* rk = reinterpret_cast<const __m128i*>(aes.rk);
    for (int r = 0; r <= 10; r++) cbc.k[r] = _mm_loadu_si128(rk + r);
    // The expanded key now lives in cbc alone, which is wiped at the end.
    explicit_bzero(&aes, sizeof aes);
  }
  cbc.chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  cbc.next = data;
  cbc.left = length / 16;
  // One step comes before the call of pick, because pick chooses the digest from the first
  // encrypted 16 bytes. The loop after it completes the first digest block, which the compression
  // reads before any of its steps could encrypt it.
  cbc();
  const int bits = pick(data);
  const size_t block = bits == 256 ? 64 : 128;
  while (cbc.left && cbc.next < data + block) cbc();
  // With 1040 bytes and SHA-512, whole is 8, done is 1024, and the last 16 bytes are left to
  // finish_sha512.
  const size_t whole = length / block, done = whole * block;
  if (bits == 256) {
    gf_sha256 sha;
    gf_sha256_init(&sha);
    if (has_sha_instructions()) sha256_blocks_ni_with(cbc, sha.state, data, whole);
    else sha256_blocks_with(cbc, sha.state, data, whole);
    while (cbc.left) cbc();
    // The tail may be hashed only now: the loop above has encrypted what the interleaved steps did
    // not reach.
    finish_sha256(&sha, done, data + done, length - done, digest);
  } else {
    gf_sha512 sha;
    (bits == 384 ? gf_sha384_init : gf_sha512_init)(&sha);
    sha512_blocks_with(cbc, sha.state, data, whole);
    while (cbc.left) cbc();
    finish_sha512(&sha, done, data + done, length - done, digest);
  }
  explicit_bzero(&cbc, sizeof cbc);
  return bits;
}
#endif

}  // namespace

int gf_aes128_cbc_encrypt_digest(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                                 size_t length, int (*pick)(const unsigned char first[16]), unsigned char* digest) {
#if defined(__x86_64__)
  // Both features are needed: the steps use AES instructions and the portable digest rounds they
  // run in are compiled for BMI2.
  if (processor_has_aes() && processor_has_bmi2())
    return encrypt_digest_interleaved(key, iv, data, length, pick, digest);
#endif
  gf_aes128_cbc_encrypt(key, iv, data, length);
  // As in the interleaved path, pick sees encrypted data. It gives 256 or 384 for those digests;
  // any other value selects SHA-512 and is returned unchanged.
  const int bits = pick(data);
  if (bits == 256) {
    gf_sha256 sha;
    gf_sha256_init(&sha);
    // Nothing has been compressed beforehand, so done is 0 and the whole data goes through the
    // ordinary update.
    finish_sha256(&sha, 0, data, length, digest);
  } else {
    gf_sha512 sha;
    (bits == 384 ? gf_sha384_init : gf_sha512_init)(&sha);
    finish_sha512(&sha, 0, data, length, digest);
  }
  return bits;
}

// CCITTFaxDecode: ITU-T T.4 one- and two-dimensional coding and T.6.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"

namespace {

// Rows wider than this are refused: two rows are kept and every row is
// cleared and handed out whole, so a hostile width would cost time and
// memory per coded bit. Real fax images are a few thousand pixels wide.
constexpr unsigned kMaxColumns = 1u << 20;

// Code tables, looked up directly by the top bits of the bit buffer.
constexpr int kRunBits = 13;   // longest run code (black make-up 512 and up)
constexpr int kModeBits = 10;  // longest mode code (extensions)

// Both are negative, so decode_run tells them from real run lengths, which start at 0, by sign
// alone.
enum : int16_t { kInvalid = -1, kUncompressed = -2 };
enum : int16_t { kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3 };

// A code word as the standard prints it: the low len bits of bits, leading zeros included, since
// those are part of the code.
struct code {
  uint8_t len;
  uint16_t bits;
  int16_t value;
};

// What a lookup gives: the decoded value and how many bits to eat for it.
struct entry {
  int16_t value;
  uint8_t len;
};

// Runs 0 to 63 end a run; multiples of 64 are make-up codes that another code of the same colour
// must follow. A white run of 200 is 192 (010111) and then 8 (10011).
constexpr code kWhite[] = {
    {8, 0b00110101, 0},     {6, 0b000111, 1},      {4, 0b0111, 2},        {4, 0b1000, 3},
    {4, 0b1011, 4},         {4, 0b1100, 5},        {4, 0b1110, 6},        {4, 0b1111, 7},
    {5, 0b10011, 8},        {5, 0b10100, 9},       {5, 0b00111, 10},      {5, 0b01000, 11},
    {6, 0b001000, 12},      {6, 0b000011, 13},     {6, 0b110100, 14},     {6, 0b110101, 15},
    {6, 0b101010, 16},      {6, 0b101011, 17},     {7, 0b0100111, 18},    {7, 0b0001100, 19},
    {7, 0b0001000, 20},     {7, 0b0010111, 21},    {7, 0b0000011, 22},    {7, 0b0000100, 23},
    {7, 0b0101000, 24},     {7, 0b0101011, 25},    {7, 0b0010011, 26},    {7, 0b0100100, 27},
    {7, 0b0011000, 28},     {8, 0b00000010, 29},   {8, 0b00000011, 30},   {8, 0b00011010, 31},
    {8, 0b00011011, 32},    {8, 0b00010010, 33},   {8, 0b00010011, 34},   {8, 0b00010100, 35},
    {8, 0b00010101, 36},    {8, 0b00010110, 37},   {8, 0b00010111, 38},   {8, 0b00101000, 39},
    {8, 0b00101001, 40},    {8, 0b00101010, 41},   {8, 0b00101011, 42},   {8, 0b00101100, 43},
    {8, 0b00101101, 44},    {8, 0b00000100, 45},   {8, 0b00000101, 46},   {8, 0b00001010, 47},
    {8, 0b00001011, 48},    {8, 0b01010010, 49},   {8, 0b01010011, 50},   {8, 0b01010100, 51},
    {8, 0b01010101, 52},    {8, 0b00100100, 53},   {8, 0b00100101, 54},   {8, 0b01011000, 55},
    {8, 0b01011001, 56},    {8, 0b01011010, 57},   {8, 0b01011011, 58},   {8, 0b01001010, 59},
    {8, 0b01001011, 60},    {8, 0b00110010, 61},   {8, 0b00110011, 62},   {8, 0b00110100, 63},
    {5, 0b11011, 64},       {5, 0b10010, 128},     {6, 0b010111, 192},    {7, 0b0110111, 256},
    {8, 0b00110110, 320},   {8, 0b00110111, 384},  {8, 0b01100100, 448},  {8, 0b01100101, 512},
    {8, 0b01101000, 576},   {8, 0b01100111, 640},  {9, 0b011001100, 704}, {9, 0b011001101, 768},
    {9, 0b011010010, 832},  {9, 0b011010011, 896}, {9, 0b011010100, 960}, {9, 0b011010101, 1024},
    {9, 0b011010110, 1088}, {9, 0b011010111, 1152}, {9, 0b011011000, 1216}, {9, 0b011011001, 1280},
    {9, 0b011011010, 1344}, {9, 0b011011011, 1408}, {9, 0b010011000, 1472}, {9, 0b010011001, 1536},
    {9, 0b010011010, 1600}, {6, 0b011000, 1664},   {9, 0b010011011, 1728},
};

constexpr code kBlack[] = {
    {10, 0b0000110111, 0},     {3, 0b010, 1},             {2, 0b11, 2},              {2, 0b10, 3},
    {3, 0b011, 4},             {4, 0b0011, 5},            {4, 0b0010, 6},            {5, 0b00011, 7},
    {6, 0b000101, 8},          {6, 0b000100, 9},          {7, 0b0000100, 10},        {7, 0b0000101, 11},
    {7, 0b0000111, 12},        {8, 0b00000100, 13},       {8, 0b00000111, 14},       {9, 0b000011000, 15},
    {10, 0b0000010111, 16},    {10, 0b0000011000, 17},    {10, 0b0000001000, 18},    {11, 0b00001100111, 19},
    {11, 0b00001101000, 20},   {11, 0b00001101100, 21},   {11, 0b00000110111, 22},   {11, 0b00000101000, 23},
    {11, 0b00000010111, 24},   {11, 0b00000011000, 25},   {12, 0b000011001010, 26},  {12, 0b000011001011, 27},
    {12, 0b000011001100, 28},  {12, 0b000011001101, 29},  {12, 0b000001101000, 30},  {12, 0b000001101001, 31},
    {12, 0b000001101010, 32},  {12, 0b000001101011, 33},  {12, 0b000011010010, 34},  {12, 0b000011010011, 35},
    {12, 0b000011010100, 36},  {12, 0b000011010101, 37},  {12, 0b000011010110, 38},  {12, 0b000011010111, 39},
    {12, 0b000001101100, 40},  {12, 0b000001101101, 41},  {12, 0b000011011010, 42},  {12, 0b000011011011, 43},
    {12, 0b000001010100, 44},  {12, 0b000001010101, 45},  {12, 0b000001010110, 46},  {12, 0b000001010111, 47},
    {12, 0b000001100100, 48},  {12, 0b000001100101, 49},  {12, 0b000001010010, 50},  {12, 0b000001010011, 51},
    {12, 0b000000100100, 52},  {12, 0b000000110111, 53},  {12, 0b000000111000, 54},  {12, 0b000000100111, 55},
    {12, 0b000000101000, 56},  {12, 0b000001011000, 57},  {12, 0b000001011001, 58},  {12, 0b000000101011, 59},
    {12, 0b000000101100, 60},  {12, 0b000001011010, 61},  {12, 0b000001100110, 62},  {12, 0b000001100111, 63},
    {10, 0b0000001111, 64},    {12, 0b000011001000, 128}, {12, 0b000011001001, 192}, {12, 0b000001011011, 256},
    {12, 0b000000110011, 320}, {12, 0b000000110100, 384}, {12, 0b000000110101, 448}, {13, 0b0000001101100, 512},
    {13, 0b0000001101101, 576}, {13, 0b0000001001010, 640}, {13, 0b0000001001011, 704}, {13, 0b0000001001100, 768},
    {13, 0b0000001001101, 832}, {13, 0b0000001110010, 896}, {13, 0b0000001110011, 960}, {13, 0b0000001110100, 1024},
    {13, 0b0000001110101, 1088}, {13, 0b0000001110110, 1152}, {13, 0b0000001110111, 1216},
    {13, 0b0000001010010, 1280}, {13, 0b0000001010011, 1344}, {13, 0b0000001010100, 1408},
    {13, 0b0000001010101, 1472}, {13, 0b0000001011010, 1536}, {13, 0b0000001011011, 1600},
    {13, 0b0000001100100, 1664}, {13, 0b0000001100101, 1728},
};

// Make-up codes of both colours, and the one-dimensional uncompressed-mode
// entry (its other extensions are invalid).
constexpr code kShared[] = {
    {11, 0b00000001000, 1792},  {11, 0b00000001100, 1856},  {11, 0b00000001101, 1920},
    {12, 0b000000010010, 1984}, {12, 0b000000010011, 2048}, {12, 0b000000010100, 2112},
    {12, 0b000000010101, 2176}, {12, 0b000000010110, 2240}, {12, 0b000000010111, 2304},
    {12, 0b000000011100, 2368}, {12, 0b000000011101, 2432}, {12, 0b000000011110, 2496},
    {12, 0b000000011111, 2560}, {12, 0b000000001111, kUncompressed},
};

// Vertical modes place the next colour change relative to b1, the change on the reference row:
// kVR2 is two pixels right of it, kVL2 two pixels left.
constexpr code kModes[] = {
    {4, 0b0001, kPass},  {3, 0b001, kHorizontal}, {1, 0b1, kV0},
    {3, 0b011, kVR1},    {6, 0b000011, kVR2},     {7, 0b0000011, kVR3},
    {3, 0b010, kVL1},    {6, 0b000010, kVL2},     {7, 0b0000010, kVL3},
    {10, 0b0000001111, kUncompressed},
};

// A direct lookup table: indexed with the next Bits bits, it gives the code they start with,
// whatever that code's length.
template <int Bits>
struct table {
  entry e[1 << Bits];
  // Writes each code to every index that begins with it. In the 10-bit mode table kV0 (one bit, 1)
  // has shift 9 and fills 512 to 1023. No code is a prefix of another, so entries do not overwrite
  // each other.
  void fill(const code* codes, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const int shift = Bits - codes[i].len;
      const unsigned first = static_cast<unsigned>(codes[i].bits) << shift;
      for (unsigned j = 0; j < (1u << shift); j++) e[first + j] = {codes[i].value, codes[i].len};
    }
  }
  // Indexes that no code covers stay kInvalid, which is how damaged data shows up in the decoders.
  table() {
    for (auto& x : e) x = {kInvalid, 0};
  }
};

struct tables {
  table<kRunBits> white, black;
  table<kModeBits> modes;
  // The shared codes go into both run tables, so decode_run needs one lookup per code and no
  // second try.
  tables() {
    white.fill(kWhite, std::size(kWhite));
    white.fill(kShared, std::size(kShared));
    black.fill(kBlack, std::size(kBlack));
    black.fill(kShared, std::size(kShared));
    modes.fill(kModes, std::size(kModes));
  }
};

const tables& fax_tables() {
  // Built on the first call and shared by all decoders afterwards; the language makes this
  // initialisation happen once even with several threads.
  static const tables t;
  return t;
}

// Where decoding stands between calls. kMakeUp, kHorizontal1 and kHorizontal2 mean a run is still
// owed, so the row cannot end there; kEndOfRow means a finished row is being copied out.
enum fax_stage { kStart, kNormal, kMakeUp, kEndOfRow, kHorizontal1, kHorizontal2, kDone };

struct fax_state {
  gf_stream* chain;
  // The sign of k picks the coding: negative is two-dimensional throughout, 0 one-dimensional
  // throughout, positive a mix in which a tag bit describes each row.
  int k, end_of_line, encoded_byte_align, columns, rows, end_of_block, black_is_1;
  int stride;
  int rows_done;
  uint32_t word;  // bit buffer, next bit at the top
  int bidx;       // bits of word already used
  int window;     // bytes taken from the source's current window
  int stage;
  // Pixels of the current row decoded so far. -1 marks a row not begun; in mixed data it also
  // means that the row's tag bit has not been read.
  int a0;
  // Colour of the run to come: 0 is white, 1 is black.
  int color;
  int dim;
  // EOL codes met in a row without coded data between them; enough of them end the image.
  int eolc;
  int fail_after_row;
  // The last finished row and the row being built, one bit a pixel with black as 1. They trade
  // places in end_row.
  unsigned char* ref;
  unsigned char* dst;
  // The part of the finished row not yet copied out; it has meaning only in kEndOfRow.
  unsigned char* rp;
  unsigned char* wp;
  const tables* t;
  unsigned char buffer[4096];
};

// Fills the bit buffer while more than 19 bits are used.
void fill_bits(gf_context* ctx, fax_state* st) {
  gf_stream* src = st->chain;
  // Stopping at 19 used bits leaves at least 13 unread, enough for the longest code. From an empty
  // buffer (32 used) two bytes are taken, to 24 and then 16.
  while (st->bidx > 19) {
    int c;
    if (src->rp < src->wp) {
      c = *src->rp++;
      st->window++;
    } else {
      c = gf_stream_next(ctx, src, 0);
      // At the end of the source fewer bits remain and the rest of word is zero, so callers
      // compare code lengths with valid_bits.
      if (c == GF_EOF) return;
      // The byte just taken is the first of a new window; bytes of the window before can no longer
      // be given back by close_fax.
      st->window = 1;
    }
    st->bidx -= 8;
    st->word |= static_cast<uint32_t>(c) << st->bidx;
  }
}

inline int valid_bits(const fax_state* st) { return 32 - st->bidx; }

inline void eat_bits(fax_state* st, int n) {
  // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case.
  st->word = n >= 32 ? 0 : st->word << n;
  st->bidx += n;
}

// Colour of pixel x of a row; -1 and the right edge count as white.
inline int pixel(const unsigned char* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// First pixel at or after x of colour c, or w.
int find_color(const unsigned char* row, int x, int w, int c) {
  // A byte made up only of the other colour, which can be passed over eight pixels at a time.
  const unsigned char skip = c ? 0x00 : 0xFF;
  while (x < w) {
    if ((x & 7) == 0) {
      while (x + 8 <= w && row[x >> 3] == skip) x += 8;
      // The byte skip can land exactly on w, where reading a pixel could run past the row.
      if (x >= w) break;
    }
    if (pixel(row, x) == c) return x;
    x++;
  }
  return w;
}

// Blackens the pixels from x0 up to but not including x1; an empty or backward range does nothing.
// Bits are only ever set, so the row must have been cleared before.
void set_bits(unsigned char* row, int x0, int x1) {
  if (x0 < 0) x0 = 0;
  if (x1 <= x0) return;
  int a = x0 >> 3, b = (x1 - 1) >> 3;
  const unsigned char first = 0xFF >> (x0 & 7);
  // For x0 = 3 and x1 = 13 the masks are 0x1F in byte 0 and 0xF8 in byte 1, which covers pixels 3
  // to 12.
  const unsigned char last = static_cast<unsigned char>(0xFF << (7 - ((x1 - 1) & 7)));
  if (a == b) {
    // With both ends in one byte only the overlap counts: pixels 2 to 4 give 0x3F & 0xF8 = 0x38.
    row[a] |= first & last;
    return;
  }
  row[a] |= first;
  if (b > a + 1) std::memset(row + a + 1, 0xFF, b - a - 1);
  row[b] |= last;
}

// One run of the current colour: in one-dimensional rows or as one of the
// two runs of horizontal mode.
void decode_run(gf_context* ctx, fax_state* st) {
  const bool horizontal = st->stage == kHorizontal1 || st->stage == kHorizontal2;
  const auto& tab = st->color ? st->t->black : st->t->white;
  const entry& e = tab.e[st->word >> (32 - kRunBits)];
  if (e.value == kUncompressed)
    gf_throw(ctx, GF_ERROR_GENERIC, horizontal ? "FF439:FAXD非圧縮データ" : "FF397:FAXD非圧縮データ");
  // The length test catches a code that was completed only by the zeros behind the end of the
  // data.
  if (e.value < 0 || e.len > valid_bits(st))
    gf_throw(ctx, GF_ERROR_GENERIC, horizontal ? "FF443:2d FAXD負数コード" : "FF401:1d FAXD負数のコード");
  const int a0 = st->a0 < 0 ? 0 : st->a0;
  // Must come before the painting: it keeps set_bits inside the row buffer.
  if (e.value > st->columns - a0)
    gf_throw(ctx, GF_ERROR_GENERIC, horizontal ? "FF447:2d FAXDオーバーフロー" : "FF405:1d FAXDオーバーフロー");
  eat_bits(st, e.len);
  // White needs no painting, as the row starts out cleared; only the position moves.
  if (st->color) set_bits(st->dst, a0, a0 + e.value);
  st->a0 = a0 + e.value;
  // After a make-up code the colour stays and the run goes on. In one-dimensional rows kMakeUp
  // also keeps the row open when it is already full: a white row of 1728 pixels is the code for
  // 1728 followed by the code for 0.
  if (e.value >= 64) {
    if (!horizontal) st->stage = kMakeUp;
    return;
  }
  st->color = !st->color;
  // The second horizontal run flips the colour again, so after the pair it is what it was before.
  if (st->stage == kHorizontal1)
    st->stage = kHorizontal2;
  else
    st->stage = kNormal;
}

// Decodes one two-dimensional mode code: finds b1 and b2 on the reference row, then moves a0 and
// paints if the current colour is black.
void decode_mode(gf_context* ctx, fax_state* st) {
  const entry& e = st->t->modes.e[st->word >> (32 - kModeBits)];
  if (e.value == kUncompressed) gf_throw(ctx, GF_ERROR_GENERIC, "FF541:FAXD非圧縮データ");
  if (e.value == kInvalid || e.len > valid_bits(st)) gf_throw(ctx, GF_ERROR_GENERIC, "FF545:2d FAXD不正なコード");
  eat_bits(st, e.len);

  const int w = st->columns;
  const int color = st->color;
  const unsigned char* ref = st->ref;
  // b1: the first change to the opposite colour on the reference row right
  // of a0; at the row's start the search begins before the first pixel.
  int b1;
  // Here pixel 0 itself may be the change, when the reference row starts black. a0 is 0 rather
  // than -1 once a tag bit has been read.
  if (st->a0 <= 0 && color == 0) {
    b1 = find_color(ref, 0, w, 1);
  } else {
    // If the reference pixel at a0 has the other colour, that run must be passed first. With white
    // current, a0 = 10 and reference black at 5 to 12 and 20 to 25, the search finds white at 13
    // and then b1 = 20.
    const int s = st->a0 + 1;
    if (s >= w)
      b1 = w;
    else if (pixel(ref, s - 1) == color)
      b1 = find_color(ref, s, w, !color);
    else
      b1 = find_color(ref, find_color(ref, s, w, color), w, !color);
  }
  // The end of the reference run that starts at b1, 26 in that example; only pass mode uses it.
  const int b2 = b1 < w ? find_color(ref, b1, w, color) : w;
  const int a0 = st->a0 < 0 ? 0 : st->a0;

  int a1;
  switch (e.value) {
    case kPass:
      // A pass leaves the colour alone: the current run continues beyond b2 and a later code ends
      // it.
      if (color) set_bits(st->dst, a0, b2);
      st->a0 = b2;
      return;
    case kHorizontal:
      // Nothing is painted yet; the next calls of decode_run read the two runs, starting with the
      // current colour.
      st->stage = kHorizontal1;
      return;
    case kV0: a1 = b1; break;
    case kVR1: a1 = b1 + 1; break;
    case kVR2: a1 = b1 + 2; break;
    case kVR3: a1 = b1 + 3; break;
    case kVL1: a1 = b1 - 1; break;
    case kVL2: a1 = b1 - 2; break;
    case kVL3: a1 = b1 - 3; break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "FF549:2d FAXD不正コード(%d)", e.value);
  }
  // An offset from b1 can point outside the row, as kVR1 does when b1 is already w; clamping keeps
  // the painting within the buffer.
  if (a1 > w) a1 = w;
  if (a1 < 0) a1 = 0;
  if (color) set_bits(st->dst, a0, a1);
  st->a0 = a1;
  st->color = !color;
}

// Reads the tag bit that tells how a row of mixed data is coded.
void read_tag(gf_context* ctx, fax_state* st) {
  // The EOL before the tag may have used up the buffer. If the data ends here, dim keeps its
  // value.
  fill_bits(ctx, st);
  if (valid_bits(st) < 1) return;
  st->dim = (st->word >> 31) ? 1 : 2;
  eat_bits(st, 1);
}

// Decodes until a row is complete (true) or the data ends (false).
bool decode_row(gf_context* ctx, fax_state* st) {
  for (;;) {
    fill_bits(ctx, st);
    if (valid_bits(st) <= 0) {
      // Data that stops inside a row still yields that row; the call after it finds nothing begun
      // and finishes.
      if (st->a0 > 0) return true;
      st->stage = kDone;
      return false;
    }
    const uint32_t top12 = st->word >> 20;
    // No code starts with twelve zeros, so these are padding before an EOL. They go one bit at a
    // time until eleven zeros and a 1 are on top.
    if (top12 == 0) {  // fill bit
      eat_bits(st, 1);
      continue;
    }
    if (top12 == 1 && valid_bits(st) >= 12) {
      eat_bits(st, 12);
      st->eolc++;
      if (st->k > 0) {
        // Marks the tag as read, so that the branch below does not take a data bit for a second
        // one.
        if (st->a0 == -1) st->a0 = 0;
        read_tag(ctx, st);
      }
    } else if (st->k > 0 && st->a0 == -1) {
      // A mixed row that starts without an EOL still has its tag bit first.
      st->a0 = 0;
      read_tag(ctx, st);
      continue;
    } else {
      // Coded data breaks a series of EOLs.
      st->eolc = 0;
      try {
        gf_try_scope guard(ctx);
        if (st->stage == kHorizontal1 || st->stage == kHorizontal2 || st->dim == 1)
          decode_run(ctx, st);
        else
          decode_mode(ctx, st);
      } catch (const gf_error& e) {
        // Neither of these says anything about the coded data, so they go to the caller instead of
        // ending the image.
        if (e.code() == GF_ERROR_TRY_LATER || e.code() == GF_ERROR_OUT_OF_MEMORY) gf_rethrow_error(ctx, e);
        // A damaged row ends the image: what was decoded of it is kept.
        st->fail_after_row = 1;
        st->stage = kNormal;
        // The caller hands out the partial row, and end_row then sees fail_after_row and stops.
        return true;
      }
    }
    if (st->stage == kMakeUp || st->stage == kHorizontal1 || st->stage == kHorizontal2) continue;
    // A row ends when it is full or when an EOL cuts it short.
    if (st->eolc == 0 && st->a0 < st->columns) continue;
    if (st->a0 > 0) return true;
    // Two EOLs in succession end T.6 data, six end T.4 data. Fewer at the start of a row are only
    // separators, and the loop goes on.
    if (st->eolc >= (st->k < 0 ? 2 : 6)) {
      st->stage = kDone;
      return false;
    }
  }
}

// After a row is out: it becomes the reference row and a cleared one the
// current row.
void end_row(gf_context* ctx, fax_state* st) {
  std::swap(st->ref, st->dst);
  // set_bits only adds black, so pixels left from the older row would show through.
  std::memset(st->dst, 0, st->stride);
  st->color = 0;
  st->a0 = -1;
  st->rows_done++;
  st->stage = kNormal;
  // The row count ends the image only if no end-of-block code is expected; otherwise that code,
  // the end of the data or damage does.
  if (st->fail_after_row || (!st->end_of_block && st->rows > 0 && st->rows_done >= st->rows)) {
    st->stage = kDone;
    return;
  }
  if (st->k > 0 && st->eolc == 0) st->dim = st->rows_done % st->k ? 2 : 1;
  // An EOL that ended a short row already carried the next row's tag.
  if (st->k > 0 && st->eolc > 0) st->a0 = 0;
  if (st->encoded_byte_align) {
    fill_bits(ctx, st);
    // Skips to a byte boundary, or to four bits before one if an EOL follows, so that the 12-bit
    // EOL ends on the boundary. With 21 bits used it drops 3 without EOLs and 7 with them.
    int drop = st->end_of_line ? (-st->bidx - 4) & 7 : -st->bidx & 7;
    if (drop > valid_bits(st)) drop = valid_bits(st) > 0 ? valid_bits(st) : 0;
    eat_bits(st, drop);
  }
}

// Slides bit by bit to the first EOL and leaves it unread, so that decode_row counts it and reads
// the tag behind it.
void find_first_eol(gf_context* ctx, fax_state* st) {
  fill_bits(ctx, st);
  if ((st->word >> 20) == 1) return;
  gf_warn(ctx, "faxd stream doesn't start with EOL");
  while (valid_bits(st) >= 12 && (st->word >> 20) != 1) {
    eat_bits(st, 1);
    fill_bits(ctx, st);
  }
  if (valid_bits(st) < 12 || (st->word >> 20) != 1) gf_throw(ctx, GF_ERROR_GENERIC, "FF575:初期EOL無し");
}

// Fills the output buffer with as many rows, or parts of rows, as fit. All progress lives in the
// state, so a row cut off by a full buffer goes on at rp in the next call.
int next_fax(gf_context* ctx, gf_stream* stm, size_t max) {
  fax_state* st = static_cast<fax_state*>(stm->state);
  unsigned char* out = st->buffer;
  unsigned char* const end = st->buffer + gf_filter_limit(max, sizeof st->buffer);

  if (st->stage == kStart) {
    // Done on the first read, so opening the filter consumes nothing from the source.
    if (st->end_of_line) find_first_eol(ctx, st);
    st->stage = kNormal;
  }
  while (out < end && st->stage != kDone) {
    if (st->stage != kEndOfRow) {
      if (!decode_row(ctx, st)) break;
      st->stage = kEndOfRow;
      st->rp = st->dst;
      st->wp = st->dst + st->stride;
    }
    size_t n = st->wp - st->rp;
    if (n > static_cast<size_t>(end - out)) n = end - out;
    // Rows are built with black as 1; without black_is_1 every byte is inverted, the unused bits
    // at the row's end included.
    if (st->black_is_1) {
      std::memcpy(out, st->rp, n);
    } else {
      for (size_t i = 0; i < n; i++) out[i] = static_cast<unsigned char>(~st->rp[i]);
    }
    out += n;
    st->rp += n;
    // Only after the last byte is copied, because end_row swaps and clears the buffers that rp
    // points into.
    if (st->rp == st->wp) end_row(ctx, st);
  }
  return gf_filter_hand_out(stm, st->buffer, out);
}

void close_fax(gf_context* ctx, void* state) {
  fax_state* st = static_cast<fax_state*>(state);
  // Whole bytes still in the bit buffer go back to the source, as far as
  // they came from its current window.
  int unused = (32 - st->bidx) / 8;
  // With 13 bits used, 19 are unread: two whole bytes go back, and the other three bits belong to
  // a byte already begun. This has to happen before the stream is dropped.
  if (unused > st->window) unused = st->window;
  if (unused > 0) st->chain->rp -= unused;
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st->ref);
  gf_free(ctx, st->dst);
  gf_free(ctx, st);
}

}  // namespace

gf_stream* gf_open_fax_decode(gf_context* ctx, gf_stream* chain, int k, int end_of_line, int encoded_byte_align,
                              int columns, int rows, int end_of_block, int black_is_1) {
  // The cast turns a negative width into a huge one, so this test refuses it too.
  if (static_cast<unsigned>(columns) > kMaxColumns) gf_throw(ctx, GF_ERROR_GENERIC, "FF792:列過多(整数オーバーフロー)");
  if (columns == 0) gf_throw(ctx, GF_ERROR_GENERIC, "FF791:列数不正(0)");
  fax_state* st = nullptr;
  try {
    gf_try_scope guard(ctx);
    st = gf_malloc_struct<fax_state>(ctx);
    st->k = k;
    st->end_of_line = end_of_line;
    st->encoded_byte_align = encoded_byte_align;
    st->columns = columns;
    st->rows = rows;
    st->end_of_block = end_of_block;
    st->black_is_1 = black_is_1;
    // Rounds up to whole bytes: 1728 columns take 216, 1729 take 217.
    st->stride = ((columns - 1) >> 3) + 1;
    // All 32 bits count as used, so the first fill_bits loads from the source.
    st->bidx = 32;
    st->stage = kStart;
    st->a0 = -1;
    st->dim = k < 0 ? 2 : 1;
    st->t = &fax_tables();
    st->ref = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, st->stride));
    if (!st->ref) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", static_cast<size_t>(st->stride));
    // The first two-dimensional row is coded against an imaginary all-white row.
    std::memset(st->ref, 0, st->stride);
    st->dst = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, st->stride));
    if (!st->dst) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", static_cast<size_t>(st->stride));
    std::memset(st->dst, 0, st->stride);
  } catch (const gf_error& e) {
    if (st) {
      gf_free(ctx, st->ref);
      gf_free(ctx, st->dst);
      gf_free(ctx, st);
    }
    gf_rethrow_error(ctx, e);
  }
  // Taken only after the allocations above succeeded, so their error path has no source to drop.
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_fax, close_fax);
}

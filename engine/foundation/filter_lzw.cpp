// LZWDecode, in its PDF, GIF and TIFF forms.
#include "engine/foundation/filter.h"

namespace {

enum { LZW_MAX_BITS = 12, LZW_TABLE = 1 << LZW_MAX_BITS, LZW_BUFFER = 4096 };

struct lzw_entry {
  int prev;  // -1 for none
  uint16_t length;
  unsigned char value;       // last byte of the string
  unsigned char first_char;  // first byte of the string
};

struct lzw_state {
  gf_stream* chain;
  int eod;
  int early_change;
  int reverse_bits;
  int old_tiff;
  int min_bits;
  int code_bits;
  int code;
  int old_code;
  int next_code;
  lzw_entry table[LZW_TABLE];
  unsigned char bp[LZW_BUFFER];  // the string of the last code
  unsigned char* rp;
  unsigned char* wp;
  unsigned char buffer[LZW_BUFFER];
};

int next_lzw(gf_context* ctx, gf_stream* stm, size_t max) {
  lzw_state* st = static_cast<lzw_state*>(stm->state);
  lzw_entry* table = st->table;
  const int clear = 1 << (st->min_bits - 1);
  const int eod = clear + 1;
  int code_bits = st->code_bits;
  int old_code = st->old_code;
  int next_code = st->next_code;
  int code = st->code;

  unsigned char* p = st->buffer;
  unsigned char* ep = p + gf_filter_limit(max, sizeof st->buffer);
  while (st->rp < st->wp && p < ep) *p++ = *st->rp++;

  while (p < ep && !st->eod) {
    unsigned int bits = st->reverse_bits ? gf_read_rbits(ctx, st->chain, code_bits)
                                         : gf_read_bits(ctx, st->chain, code_bits);
    // Only a read that ran past the end of the data is dropped: a complete
    // final code without an end code is still decoded.
    if (bits == ~0u || bits == static_cast<unsigned int>(eod)) {
      st->eod = 1;
      break;
    }
    code = static_cast<int>(bits);

    if (!st->old_tiff && next_code > LZW_TABLE && code != clear) {
      gf_warn(ctx, "missing clear code in lzw decode");
      code = clear;
    }
    if (code == clear) {
      code_bits = st->min_bits;
      next_code = clear + 2;
      old_code = -1;
      continue;
    }

    if (old_code == -1) {
      old_code = code;
    } else if (!st->old_tiff && next_code == LZW_TABLE) {
      gf_warn(ctx, "tolerating a single out of range code in lzw decode");
      next_code = LZW_TABLE + 1;
    } else if (code > next_code) {
      gf_warn(ctx, "out of range code encountered in lzw decode");
    } else if (next_code < LZW_TABLE) {
      lzw_entry& e = table[next_code];
      e.prev = old_code;
      e.first_char = table[old_code].first_char;
      e.length = static_cast<uint16_t>(table[old_code].length + 1);
      e.value = code == next_code ? table[old_code].first_char : table[code].first_char;
      next_code++;
      old_code = code;
      if (next_code > (1 << code_bits) - st->early_change - 1 && code_bits < LZW_MAX_BITS) code_bits++;
    } else {
      old_code = code;
    }

    // The code's string: a single byte, or rebuilt backwards along the
    // previous-code links.
    if (code < clear) {
      st->bp[0] = static_cast<unsigned char>(code);
      st->rp = st->bp;
      st->wp = st->bp + 1;
    } else {
      // Codes met before a table was rebuilt can chain into strings longer
      // than any real one; the buffer bounds them.
      int length = table[code].length < LZW_BUFFER ? table[code].length : int(LZW_BUFFER);
      unsigned char* s = st->bp + length;
      st->wp = s;
      const lzw_entry* e = &table[code];
      while (s > st->bp) {
        *--s = e->value;
        if (e->prev < 0) break;
        e = &table[e->prev];
      }
      st->rp = s;
    }
    while (st->rp < st->wp && p < ep) *p++ = *st->rp++;
  }

  st->code_bits = code_bits;
  st->code = code;
  st->old_code = old_code;
  st->next_code = next_code;
  return gf_filter_hand_out(stm, st->buffer, p);
}

void close_lzw(gf_context* ctx, void* state) {
  lzw_state* st = static_cast<lzw_state*>(state);
  st->chain->avail = 0;
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st);
}

}  // namespace

gf_stream* gf_open_lzw_decode(gf_context* ctx, gf_stream* chain, int early_change, int min_bits,
                              int reverse_bits, int old_tiff) {
  // Below 2 bits there is no room for the clear and end codes.
  if (min_bits > LZW_MAX_BITS || min_bits < 2) {
    gf_warn(ctx, "out of range initial lzw code size");
    min_bits = min_bits < 2 ? 2 : LZW_MAX_BITS;
  }
  lzw_state* st = gf_malloc_struct<lzw_state>(ctx);
  st->early_change = early_change ? 1 : 0;
  st->reverse_bits = reverse_bits;
  st->old_tiff = old_tiff;
  st->min_bits = min_bits;
  st->code_bits = min_bits;
  st->code = -1;
  st->old_code = -1;
  const int clear = 1 << (min_bits - 1);
  st->next_code = clear + 2;
  for (int i = 0; i < LZW_TABLE; i++) {
    st->table[i].prev = -1;
    if (i < clear) {
      st->table[i].value = static_cast<unsigned char>(i);
      st->table[i].first_char = static_cast<unsigned char>(i);
      st->table[i].length = 1;
    }
  }
  st->rp = st->wp = st->bp;
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_lzw, close_lzw);
}

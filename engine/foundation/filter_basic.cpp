// Byte ranges, concatenation, ASCIIHex, ASCII85, RunLength, RC4 and AES.
#include <cstddef>
#include <cstring>

#include "engine/foundation/crypt.h"
#include "engine/foundation/filter.h"

namespace {

// White space of the ASCII filters.
inline bool is_space(int c) { return c == 0 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 127; }

// Gives back the source reference that open_filter took, then frees the state. The state type must
// name its source field chain. Filters that own more than that release the rest first, since the
// state is gone afterwards.
template <class State>
void close_filter(gf_context* ctx, void* state) {
  State* st = static_cast<State*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st);
}

// The stream over a state, which takes a reference to the source.
template <class State>
gf_stream* open_filter(gf_context* ctx, gf_stream* chain, gf_stream_next_fn next, State* st) {
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next, close_filter<State>);
}

// Byte ranges.

struct range_state {
  gf_stream* chain;
  gf_range* ranges;
  int nranges;
  int next_range;
  // Bytes of the current range still to deliver; zero or less makes the next call move on to the
  // following range.
  int64_t remain;
  // Source position of the next byte wanted, compared with the source's own position to decide on
  // a seek.
  int64_t offset;
  unsigned char buffer[4096];
};

// Copies at most one buffer from the current range per call. The position is checked each time, so
// the source is brought back to the right place even if it was moved between calls.
int next_range(gf_context* ctx, gf_stream* stm, size_t) {
  range_state* st = static_cast<range_state*>(stm->state);
  // A loop rather than a test, so that ranges of zero or negative length are passed over without
  // ending the stream.
  while (st->remain <= 0) {
    if (st->next_range >= st->nranges) return GF_EOF;
    const gf_range& r = st->ranges[st->next_range++];
    st->offset = r.offset;
    st->remain = r.length;
  }
  // Sequential ranges need no seek; that spares a file source its refill.
  if (gf_tell(ctx, st->chain) != st->offset) gf_seek(ctx, st->chain, st->offset, 0);
  size_t n = gf_stream_fill(ctx, st->chain, sizeof st->buffer);
  // The source's window may run past the range: with 100 bytes left and 4096 available, only 100
  // are taken and the others stay unread in the source.
  if (static_cast<int64_t>(n) > st->remain) n = static_cast<size_t>(st->remain);
  if (n > sizeof st->buffer) n = sizeof st->buffer;
  // A source that ends inside a range ends this stream too; the ranges after it are not tried.
  if (n == 0) return GF_EOF;
  std::memcpy(st->buffer, st->chain->rp, n);
  st->chain->rp += n;
  st->remain -= static_cast<int64_t>(n);
  st->offset += static_cast<int64_t>(n);
  return gf_filter_hand_out(stm, st->buffer, st->buffer + n);
}

void close_range(gf_context* ctx, void* state) {
  range_state* st = static_cast<range_state*>(state);
  gf_free(ctx, st->ranges);
  close_filter<range_state>(ctx, state);
}

// Concatenation.

struct concat_state {
  int capacity;
  int count;
  int current;
  int pad;
  // The pad byte lives in the state because the stream's window points at it after the call has
  // returned.
  unsigned char ws_buf;
  gf_stream** parts;
};

// Passes the windows of the current part through without copying and moves to the next part when
// one is exhausted. With pad, the parts "q" and "Q" read as "q Q ", the last part being padded as
// well.
int next_concat(gf_context* ctx, gf_stream* stm, size_t max) {
  concat_state* st = static_cast<concat_state*>(stm->state);
  while (st->current < st->count) {
    gf_stream* part = st->parts[st->current];
    int c = gf_filter_hand_out_part(ctx, stm, part, max);
    if (c != GF_EOF) return c;
    // A failed part ends the whole stream instead of being skipped. It stays current, so
    // close_concat is what drops it.
    if (part->error) {
      stm->error = 1;
      break;
    }
    // Advancing before the drop keeps close_concat, which starts at current, from dropping this
    // part a second time.
    st->current++;
    gf_drop_stream(ctx, part);
    // The window still points into the part just dropped. Moving it to the state's own byte leaves
    // no stale pointer, which gf_filter_hand_out_part would otherwise compare with the next part's
    // window.
    stm->rp = stm->wp = &st->ws_buf;
    if (st->pad) return gf_filter_hand_out(stm, &st->ws_buf, &st->ws_buf + 1);
  }
  return GF_EOF;
}

void close_concat(gf_context* ctx, void* state) {
  concat_state* st = static_cast<concat_state*>(state);
  for (int i = st->current; i < st->count; i++) gf_drop_stream(ctx, st->parts[i]);
  gf_free(ctx, st->parts);
  gf_free(ctx, st);
}

// ASCIIHexDecode.

struct ahx_state {
  gf_stream* chain;
  int eod;
  int bad;  // an invalid byte held back until the bytes before it are out (256 + byte)
  unsigned char buffer[256];
};

inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int next_ahx(gf_context* ctx, gf_stream* stm, size_t max) {
  ahx_state* st = static_cast<ahx_state*>(stm->state);
  if (st->bad) gf_throw(ctx, GF_ERROR_GENERIC, "FB292:不正なデータ AHXD: '%c'", st->bad - 256);
  unsigned char* p = st->buffer;
  unsigned char* ep = p + gf_filter_limit(max, sizeof st->buffer);
  // The pending high digit can be local: output grows only when a pair completes, so a call that
  // stops because its buffer is full has no digit in hand.
  int held = -1;
  while (p < ep && !st->eod) {
    int c = gf_read_byte(ctx, st->chain);
    if (c == GF_EOF) break;
    int v = hex_value(c);
    if (v >= 0) {
      if (held < 0) {
        held = v;
      } else {
        *p++ = static_cast<unsigned char>(held << 4 | v);
        held = -1;
      }
    } else if (c == '>') {
      st->eod = 1;
      // An odd digit count at the end marker is completed with a zero: "7>" gives 0x70.
      if (held >= 0) *p++ = static_cast<unsigned char>(held << 4);
    } else if (!is_space(c)) {
      // With nothing decoded in this call there is nothing to hand out first, so the fault is
      // thrown at once; otherwise it waits in bad for the next call.
      if (p == st->buffer) gf_throw(ctx, GF_ERROR_GENERIC, "FB292:不正なデータ AHXD: '%c'", c);
      st->bad = 256 + c;
      break;
    }
  }
  return gf_filter_hand_out(stm, st->buffer, p);
}

// ASCII85Decode.

struct a85_state {
  gf_stream* chain;
  int eod;
  int bad;  // as for ASCIIHex
  unsigned char buffer[256];
};

int next_a85(gf_context* ctx, gf_stream* stm, size_t max) {
  a85_state* st = static_cast<a85_state*>(stm->state);
  if (st->eod) return GF_EOF;
  if (st->bad) gf_throw(ctx, GF_ERROR_GENERIC, "FB422:不正なデータ A85D: '%c'", st->bad - 256);
  unsigned char* p = st->buffer;
  // A group of four is never split: stop early enough for the last to fit.
  unsigned char* ep = p + gf_filter_limit(max, sizeof st->buffer - 3);
  uint32_t word = 0;
  int count = 0;
  auto put_word = [&](int n) {
    for (int i = 0; i < n; i++) *p++ = static_cast<unsigned char>(word >> (24 - 8 * i));
  };
  while (p < ep) {
    int c = gf_read_byte(ctx, st->chain);
    if (c == GF_EOF) break;
    if (c >= '!' && c <= 'u') {
      word = word * 85 + static_cast<uint32_t>(c - '!');
      if (++count == 5) {
        put_word(4);
        word = 0;
        count = 0;
      }
    } else if (c == 'z' && count == 0) {
      // A "z" stands for four zero bytes and counts only between groups, where word is still 0;
      // inside a group it falls through to the invalid byte case.
      put_word(4);
    } else if (c == '~') {
      if (gf_read_byte(ctx, st->chain) != '>') gf_warn(ctx, "bad eod marker in a85d");
      // A "~" ends the data even without its ">"; that costs only a warning.
      switch (count) {
        case 1: gf_warn(ctx, "partial final byte in a85d"); break;
        // A final group of n characters gives n - 1 bytes. The missing digits are filled high so
        // that the kept bytes do not round down: "5l" gives 20 * 85 + 75 = 1775, times 614125 plus
        // 0xFFFFFF is 1106849090, whose top byte is 65, "A".
        case 2: word = word * (85 * 85 * 85) + 0xFFFFFF; put_word(1); break;
        case 3: word = word * (85 * 85) + 0xFFFF; put_word(2); break;
        case 4: word = word * 85 + 0xFF; put_word(3); break;
      }
      st->eod = 1;
      break;
    } else if (!is_space(c)) {
      if (p == st->buffer) gf_throw(ctx, GF_ERROR_GENERIC, "FB422:不正なデータ A85D: '%c'", c);
      st->bad = 256 + c;
      break;
    }
  }
  return gf_filter_hand_out(stm, st->buffer, p);
}

// RunLengthDecode.

enum { RL_FAULT_REPEAT = 1, RL_FAULT_LITERAL = 2 };

// The run is kept between calls, since it may be longer than the room one call has.
struct rld_state {
  gf_stream* chain;
  int run;  // the current header; 128 is the end of data
  int n;    // bytes left in the run
  int c;    // the repeated byte
  int fault;
  unsigned char buffer[256];
};

[[noreturn]] void rld_throw(gf_context* ctx, int fault) {
  if (fault == RL_FAULT_REPEAT) gf_throw(ctx, GF_ERROR_GENERIC, "FB499:RunLengthデコードで不正な終了");
  gf_throw(ctx, GF_ERROR_GENERIC, "FB510:RunLength デコードで不正な終了");
}

// A header below 128 announces header + 1 literal bytes, one above 128 announces 257 - header
// copies of the next byte: 2 means three literals, 254 three copies.
int next_rld(gf_context* ctx, gf_stream* stm, size_t max) {
  rld_state* st = static_cast<rld_state*>(stm->state);
  if (st->fault) rld_throw(ctx, st->fault);
  unsigned char* p = st->buffer;
  unsigned char* ep = p + gf_filter_limit(max, sizeof st->buffer);
  int fault = 0;
  while (p < ep && st->run != 128 && !fault) {
    if (st->n == 0) {
      int h = gf_read_byte(ctx, st->chain);
      // A source that ends where a header is due counts as a normal end of data, unlike one that
      // ends inside a run.
      if (h == GF_EOF) h = 128;
      st->run = h;
      if (h < 128) {
        st->n = h + 1;
      } else if (h > 128) {
        st->n = 257 - h;
        st->c = gf_read_byte(ctx, st->chain);
        if (st->c == GF_EOF) {
          st->n = 0;
          fault = RL_FAULT_REPEAT;
          break;
        }
      }
    }
    if (st->run < 128) {
      while (p < ep && st->n) {
        int c = gf_read_byte(ctx, st->chain);
        if (c == GF_EOF) {
          fault = RL_FAULT_LITERAL;
          break;
        }
        *p++ = static_cast<unsigned char>(c);
        st->n--;
      }
    } else if (st->run > 128) {
      while (p < ep && st->n) {
        *p++ = static_cast<unsigned char>(st->c);
        st->n--;
      }
    }
  }
  if (fault) {
    // If literals came out before the source broke off, they are handed out now and the next call
    // throws; a call that produced nothing throws directly.
    if (p == st->buffer) rld_throw(ctx, fault);
    st->fault = fault;
  }
  return gf_filter_hand_out(stm, st->buffer, p);
}

// RC4.

struct rc4_state {
  gf_stream* chain;
  gf_rc4 rc4;
  unsigned char buffer[256];
};

int next_rc4(gf_context* ctx, gf_stream* stm, size_t) {
  rc4_state* st = static_cast<rc4_state*>(stm->state);
  size_t n = gf_stream_fill(ctx, st->chain, sizeof st->buffer);
  if (n == 0) return GF_EOF;
  // The window may hold more than was asked for, so the count is cut to the buffer. Each source
  // byte must pass through the cipher exactly once and in order, as the key stream advances with
  // it.
  if (n > sizeof st->buffer) n = sizeof st->buffer;
  gf_rc4_crypt(&st->rc4, st->buffer, st->chain->rp, n);
  st->chain->rp += n;
  return gf_filter_hand_out(stm, st->buffer, st->buffer + n);
}

// AES-CBC.

enum { AES_FAULT_SPLIT = 1, AES_FAULT_PADDING = 2 };

struct aes_state {
  gf_stream* chain;
  gf_aes aes;
  unsigned char iv[16];
  int ivcount;
  unsigned char bp[16];
  // From rp to wp lies the decrypted part of bp not yet handed out, which lets a call stop in the
  // middle of a block.
  unsigned char* rp;
  unsigned char* wp;
  int fault;
  int fault_arg;
  unsigned char buffer[256];
};

[[noreturn]] void aes_throw(gf_context* ctx, int fault, int arg) {
  if (fault == AES_FAULT_SPLIT) gf_throw(ctx, GF_ERROR_GENERIC, "FB648:AESフィルターで分割ブロック");
  gf_throw(ctx, GF_ERROR_GENERIC, "FB660:AES パディング範囲外: %d", arg);
}

int next_aes(gf_context* ctx, gf_stream* stm, size_t max) {
  aes_state* st = static_cast<aes_state*>(stm->state);
  if (st->fault) aes_throw(ctx, st->fault, st->fault_arg);
  // The count is kept in the state, so the vector is read once, ahead of the first block. A source
  // shorter than 16 bytes, even an empty one, is an error.
  while (st->ivcount < 16) {
    int c = gf_read_byte(ctx, st->chain);
    if (c == GF_EOF) gf_throw(ctx, GF_ERROR_GENERIC, "FB634:AESフィルターでデータ終了");
    st->iv[st->ivcount++] = static_cast<unsigned char>(c);
  }
  unsigned char* p = st->buffer;
  unsigned char* ep = p + gf_filter_limit(max, sizeof st->buffer);
  while (st->rp < st->wp && p < ep) *p++ = *st->rp++;
  int fault = 0, arg = 0;
  // Room left here means the previous block was drained completely, so decrypting into bp
  // overwrites nothing still owed to the reader.
  while (p < ep) {
    unsigned char cipher[16];
    size_t n = gf_read(ctx, st->chain, cipher, 16);
    if (n == 0) break;
    if (n < 16) {
      fault = AES_FAULT_SPLIT;
      break;
    }
    gf_aes_crypt_block(&st->aes, 0, cipher, st->bp);
    for (int i = 0; i < 16; i++) st->bp[i] ^= st->iv[i];
    // The cipher block is the vector for the next one, so it replaces iv only after the XOR above
    // has used the old value.
    std::memcpy(st->iv, cipher, 16);
    st->rp = st->bp;
    st->wp = st->bp + 16;
    gf_stream* chain = st->chain;
    // Only the last block carries padding, and only looking ahead tells which one is last. The
    // first test spares a refill when the source is already known to be at its end.
    if ((chain->rp == chain->wp && chain->eof) || gf_peek_byte(ctx, chain) == GF_EOF) {
      int pad = st->bp[15];
      if (pad < 1 || pad > 16) {
        // With an impossible pad length, such as 0 or 17, none of the last block is delivered.
        st->rp = st->wp;
        fault = AES_FAULT_PADDING;
        arg = pad;
        break;
      }
      // A pad of 5 leaves 11 bytes of the block; a pad of 16 leaves none.
      st->wp -= pad;
    }
    while (st->rp < st->wp && p < ep) *p++ = *st->rp++;
  }
  if (fault) {
    if (p == st->buffer) aes_throw(ctx, fault, arg);
    st->fault = fault;
    st->fault_arg = arg;
  }
  return gf_filter_hand_out(stm, st->buffer, p);
}

}  // namespace

int gf_filter_hand_out_part(gf_context* ctx, gf_stream* stm, gf_stream* part, size_t max) {
  // Equal ends mean the last window was this part's own. Its bytes were read through stm, which
  // the part cannot know, so they are marked consumed here; otherwise the fill would offer them
  // again.
  if (stm->wp == part->wp) part->rp = part->wp;
  size_t n = gf_stream_fill(ctx, part, max);
  if (n == 0) return GF_EOF;
  stm->rp = part->rp;
  stm->wp = part->wp;
  stm->pos += static_cast<int64_t>(n);
  return *stm->rp++;
}

gf_stream* gf_open_byte_range_filter(gf_context* ctx, gf_stream* chain, const gf_range* ranges, int nranges) {
  // Every stream a page reads opens one: the buffer is only ever read where
  // a refill has written it, so only the fields before it are cleared.
  range_state* st = static_cast<range_state*>(gf_malloc(ctx, sizeof(range_state)));
  std::memset(static_cast<void*>(st), 0, offsetof(range_state, buffer));
  if (nranges > 0) {
    // The guard covers the state while allocating the array can still throw; after that the
    // stream's close function frees both.
    gf_block_guard held(ctx, st);
    st->ranges = gf_malloc_array_of<gf_range>(ctx, static_cast<size_t>(nranges));
    held.release();
    std::memcpy(st->ranges, ranges, sizeof(gf_range) * static_cast<size_t>(nranges));
    st->nranges = nranges;
  }
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_range, close_range);
}

gf_stream* gf_open_concat(gf_context* ctx, int capacity, int pad) {
  concat_state* st = gf_malloc_struct<concat_state>(ctx);
  if (capacity < 0) capacity = 0;
  gf_block_guard held(ctx, st);
  // The extra slot keeps the allocation from being empty when the capacity is 0.
  st->parts = static_cast<gf_stream**>(gf_calloc(ctx, static_cast<size_t>(capacity) + 1, sizeof(gf_stream*)));
  held.release();
  st->capacity = capacity;
  st->pad = pad;
  st->ws_buf = 32;
  return gf_new_stream(ctx, st, next_concat, close_concat);
}

void gf_concat_push(gf_context* ctx, gf_stream* concat, gf_stream* part) {
  concat_state* st = static_cast<concat_state*>(concat->state);
  if (st->count == st->capacity) {
    // The reference was handed over with the call, so it is dropped even on failure; the caller
    // must not drop the part again after the throw.
    gf_drop_stream(ctx, part);
    gf_throw(ctx, GF_ERROR_GENERIC, "FB203:連結したフィルターがサイズ超え");
  }
  st->parts[st->count++] = part;
}

gf_stream* gf_open_asciihex_decode(gf_context* ctx, gf_stream* chain) {
  return open_filter(ctx, chain, next_ahx, gf_malloc_struct<ahx_state>(ctx));
}

gf_stream* gf_open_ascii85_decode(gf_context* ctx, gf_stream* chain) {
  return open_filter(ctx, chain, next_a85, gf_malloc_struct<a85_state>(ctx));
}

gf_stream* gf_open_runlength_decode(gf_context* ctx, gf_stream* chain) {
  return open_filter(ctx, chain, next_rld, gf_malloc_struct<rld_state>(ctx));
}

gf_stream* gf_open_rc4_filter(gf_context* ctx, gf_stream* chain, const unsigned char* key, size_t keylen) {
  rc4_state* st = gf_malloc_struct<rc4_state>(ctx);
  gf_rc4_init(&st->rc4, key, keylen);
  return open_filter(ctx, chain, next_rc4, st);
}

gf_stream* gf_open_aes_decode(gf_context* ctx, gf_stream* chain, const unsigned char* key, size_t keylen) {
  aes_state* st = gf_malloc_struct<aes_state>(ctx);
  int bits = static_cast<int>(keylen * 8);
  // A refused key is dealt with before open_filter takes the source reference, so only the state
  // has to be freed. Lengths are passed in bits: 16 bytes become 128.
  if (gf_aes_set_decrypt_key(&st->aes, key, bits)) {
    gf_free(ctx, st);
    gf_throw(ctx, GF_ERROR_GENERIC, "FB694:AES鍵初期化失敗(鍵長=%d)", bits);
  }
  st->rp = st->wp = st->bp;
  return open_filter(ctx, chain, next_aes, st);
}

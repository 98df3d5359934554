// Copy-to-buffer: passes its source through and keeps what it read.
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"

namespace {

// Each read takes what the source has ready, appends it to the buffer and hands the reader that
// new stretch of the buffer, so the copy grows only as far as reading goes. The state holds its
// own references to source and buffer until close drops both.
struct copy_state {
  gf_stream* chain;
  gf_buffer* buffer;
};

int next_copy(gf_context* ctx, gf_stream* stm, size_t max) {
  copy_state* st = static_cast<copy_state*>(stm->state);
  size_t n = gf_stream_fill(ctx, st->chain, max);
  if (max && n > max) n = max;
  if (n == 0) return GF_EOF;
  gf_buffer* buf = st->buffer;
  while (buf->cap - buf->len < n) gf_grow_buffer(ctx, buf);
  // Taken only after the growth loop, since growing may move the data and leave an earlier pointer
  // stale.
  unsigned char* start = buf->data + buf->len;
  std::memcpy(start, st->chain->rp, n);
  st->chain->rp += n;
  buf->len += n;
  return gf_filter_hand_out(stm, start, start + n);
}

void close_copy(gf_context* ctx, void* state) {
  copy_state* st = static_cast<copy_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_drop_buffer(ctx, st->buffer);
  gf_free(ctx, st);
}

}  // namespace

gf_stream* gf_open_copy_to_buffer(gf_context* ctx, gf_stream* chain, gf_buffer* buf) {
  copy_state* st = gf_malloc_struct<copy_state>(ctx);
  st->chain = gf_keep_stream(ctx, chain);
  st->buffer = gf_keep_buffer(ctx, buf);
  return gf_new_stream(ctx, st, next_copy, close_copy);
}

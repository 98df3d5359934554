/*
 * Implements a reference-counted byte buffer with len bytes in use out of cap. When room runs out,
 * the appenders grow it through gf_grow_buffer or gf_ensure_buffer, and both end in
 * gf_resize_buffer, the one place that reallocates; a pointer into data therefore may not survive
 * an append. A buffer over shared memory carries a flag that makes resizing throw and leaves the
 * bytes alone when the buffer is dropped. Formatted output arrives byte by byte through a
 * callback.
 */
#include "engine/foundation/buffer.h"

#include <cstring>

#include "engine/foundation/crypt.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"

namespace {

constexpr const char kSharedResize[] = "BUF132:静的メモリ領域のメモリサイズ変更";

// Must return more than cap for every cap below SIZE_MAX, or the loop in gf_ensure_buffer would
// not end. From 16 the steps are 24, 36, 54.
size_t grown(size_t cap) {
  if (cap == 0) return 256;
  // A capacity of 1 (an adopted one-byte block) gains nothing from x 3 / 2.
  if (cap == 1) return 16;
  const size_t next = cap + cap / 2;  // == cap * 3 / 2 without overflowing
  return next < cap ? SIZE_MAX : next;
}

gf_buffer* new_record(gf_context* ctx, unsigned char* data, size_t cap, size_t len, int shared) {
  gf_buffer* b = gf_malloc_struct<gf_buffer>(ctx);
  b->refs = 1;
  b->data = data;
  b->cap = cap;
  b->len = len;
  b->unused_bits = 0;
  b->shared = shared;
  return b;
}

// Room for one more byte, growing as the byte appenders do.
inline void make_room_for_byte(gf_context* ctx, gf_buffer* buf) {
  if (buf->len + 1 > buf->cap) gf_grow_buffer(ctx, buf);
}

// Returns the character to put after a backslash, or 0 if the byte is written unchanged, which
// includes the control bytes not listed.
char escape_letter(unsigned char c) {
  switch (c) {
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 12: return 'f';
    case 13: return 'r';
    case '(':
    case ')':
    case '\\': return static_cast<char>(c);
    default: return 0;
  }
}

}  // namespace

gf_buffer* gf_new_buffer(gf_context* ctx, size_t n) {
  const size_t cap = n < 2 ? 16 : n;
  gf_buffer* b = new_record(ctx, nullptr, cap, 0, 0);
  // The byte block is a second allocation that may fail, so the record stays guarded until it
  // exists.
  gf_block_guard held(ctx, b);
  b->data = static_cast<unsigned char*>(gf_malloc(ctx, cap));
  held.release();
  return b;
}

// Takes over data, which gf_drop_buffer later frees; the guard covers it while the record is
// allocated.
gf_buffer* gf_new_buffer_from_data(gf_context* ctx, unsigned char* data, size_t n) {
  gf_block_guard held(ctx, data);
  gf_buffer* b = new_record(ctx, data, n, n, 0);
  held.release();
  return b;
}

gf_buffer* gf_new_buffer_from_shared_data(gf_context* ctx, const unsigned char* data, size_t n) {
  // Casting const away relies on cap being equal to len: adding even one byte needs a resize,
  // which throws before anything is written to the shared memory.
  return new_record(ctx, const_cast<unsigned char*>(data), n, n, 1);
}

gf_buffer* gf_new_buffer_from_copied_data(gf_context* ctx, const unsigned char* data, size_t n) {
  gf_buffer* b = gf_new_buffer(ctx, n);
  if (n) std::memcpy(b->data, data, n);
  b->len = n;
  return b;
}

gf_buffer* gf_keep_buffer(gf_context* ctx, gf_buffer* buf) { return gf_keep(ctx, buf); }

void gf_drop_buffer(gf_context* ctx, gf_buffer* buf) {
  if (!gf_drop_reference(ctx, buf)) return;
  if (!buf->shared) gf_free(ctx, buf->data);
  gf_free(ctx, buf);
}

void gf_resize_buffer(gf_context* ctx, gf_buffer* buf, size_t capacity) {
  if (buf->shared) gf_throw(ctx, GF_ERROR_GENERIC, kSharedResize);
  // Assigned before cap and len change, so a failed reallocation leaves the buffer as it was. A
  // smaller capacity cuts off the contents.
  buf->data = static_cast<unsigned char*>(gf_realloc_array(ctx, buf->data, capacity, 1));
  buf->cap = capacity;
  if (buf->len > buf->cap) buf->len = buf->cap;
}

void gf_grow_buffer(gf_context* ctx, gf_buffer* buf) { gf_resize_buffer(ctx, buf, grown(buf->cap)); }

void gf_ensure_buffer(gf_context* ctx, gf_buffer* buf, size_t n) {
  if (buf->cap >= n) return;
  // Grows in the usual steps instead of to exactly n, so a series of small appends does not
  // reallocate each time.
  size_t cap = buf->cap < 16 ? 16 : buf->cap;
  while (cap < n) cap = grown(cap);
  gf_resize_buffer(ctx, buf, cap);
}

const char* gf_buffer_c_string(gf_context* ctx, gf_buffer* buf) {
  if (!buf) return "";
  if (buf->len + 1 > buf->cap) gf_grow_buffer(ctx, buf);
  // The terminator is not counted in len, so the next append overwrites it. A shared buffer has no
  // spare byte and throws above.
  buf->data[buf->len] = 0;
  return reinterpret_cast<const char*>(buf->data);
}

void gf_append_data(gf_context* ctx, gf_buffer* buf, const void* data, size_t n) {
  // An impossible sum asks for everything, which fails as an allocation.
  const size_t need = n > SIZE_MAX - buf->len ? SIZE_MAX : buf->len + n;
  if (buf->cap < need) gf_ensure_buffer(ctx, buf, need);
  // The source must not lie inside this buffer, as the resize above may have moved the block.
  if (n) std::memcpy(buf->data + buf->len, data, n);
  buf->len += n;
  buf->unused_bits = 0;
}

void gf_append_string(gf_context* ctx, gf_buffer* buf, const char* text) {
  gf_append_data(ctx, buf, text, std::strlen(text));
}

void gf_append_byte(gf_context* ctx, gf_buffer* buf, int byte) {
  make_room_for_byte(ctx, buf);
  buf->data[buf->len++] = static_cast<unsigned char>(byte);
  buf->unused_bits = 0;
}

void gf_append_int32_be(gf_context* ctx, gf_buffer* buf, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) gf_append_byte(ctx, buf, (v >> shift) & 0xFF);
}

void gf_append_pdf_string(gf_context* ctx, gf_buffer* buf, const char* text) {
  gf_append_pdf_string_bytes(ctx, buf, text, std::strlen(text));
}

void gf_append_pdf_string_bytes(gf_context* ctx, gf_buffer* buf, const char* bytes, size_t n) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t need = 2;
  // The first pass counts the exact output, so the second can write without checks: a(b needs 2 +
  // 1 + 2 + 1 = 6 bytes for (a\(b).
  for (size_t i = 0; i < n; i++) need += escape_letter(in[i]) ? 2 : 1;
  while (buf->cap - buf->len < need) gf_grow_buffer(ctx, buf);
  unsigned char* out = buf->data + buf->len;
  *out++ = '(';
  for (size_t i = 0; i < n; i++) {
    if (char e = escape_letter(in[i])) {
      *out++ = '\\';
      *out++ = static_cast<unsigned char>(e);
    } else {
      *out++ = in[i];
    }
  }
  *out++ = ')';
  buf->len += need;
  buf->unused_bits = 0;
}

void gf_md5_buffer(const gf_buffer* buf, unsigned char digest[16]) {
  gf_md5 md5;
  gf_md5_init(&md5);
  // A null buffer gives the digest of empty input.
  if (buf) gf_md5_update(&md5, buf->data, buf->len);
  gf_md5_final(&md5, digest);
}

void gf_buffer_emit_byte(gf_context* ctx, void* user, int byte) {
  gf_append_byte(ctx, static_cast<gf_buffer*>(user), byte);
}

size_t gf_buffer_vprintf(gf_context* ctx, gf_buffer* buf, const char* fmt, va_list args) {
  const size_t before = buf->len;
  gf_format_string(ctx, buf, gf_buffer_emit_byte, fmt, args);
  return buf->len - before;
}

size_t gf_buffer_printf(gf_context* ctx, gf_buffer* buf, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  size_t n = gf_buffer_vprintf(ctx, buf, fmt, args);
  va_end(args);
  return n;
}

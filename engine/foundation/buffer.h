// The engine's reference-counted, growable byte array. A buffer owns its data,
// which grows on demand by half again, or shares memory that it does not own:
// that memory is never resized or freed through it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_buffer {
  int refs;
  unsigned char* data;
  size_t cap;
  size_t len;
  int unused_bits;  // bits of the last byte not in use, for bit writers
  int shared;       // 1: data belongs to someone else
};

// Capacity n, or 16 when n is below 2.
gf_buffer* gf_new_buffer(gf_context* ctx, size_t n);
// Takes ownership of a gf_malloc'ed block of n bytes (freed if this throws).
gf_buffer* gf_new_buffer_from_data(gf_context* ctx, unsigned char* data, size_t n);
gf_buffer* gf_new_buffer_from_shared_data(gf_context* ctx, const unsigned char* data, size_t n);
gf_buffer* gf_new_buffer_from_copied_data(gf_context* ctx, const unsigned char* data, size_t n);
gf_buffer* gf_keep_buffer(gf_context* ctx, gf_buffer* buf);
void gf_drop_buffer(gf_context* ctx, gf_buffer* buf);

// Sets the capacity (the length is cut to it). A shared buffer refuses with
// code 2 before any change; a failed resize leaves the buffer as it was.
void gf_resize_buffer(gf_context* ctx, gf_buffer* buf, size_t capacity);
// Capacity times 1.5, or 256 from 0.
void gf_grow_buffer(gf_context* ctx, gf_buffer* buf);
// Capacity at least n, reached by steps of 1.5 from at least 16.
void gf_ensure_buffer(gf_context* ctx, gf_buffer* buf, size_t n);

// The contents with a zero after them (not counted in the length); a null
// buffer gives an empty string.
const char* gf_buffer_c_string(gf_context* ctx, gf_buffer* buf);

void gf_append_data(gf_context* ctx, gf_buffer* buf, const void* data, size_t n);
void gf_append_string(gf_context* ctx, gf_buffer* buf, const char* text);
void gf_append_byte(gf_context* ctx, gf_buffer* buf, int byte);
void gf_append_int32_be(gf_context* ctx, gf_buffer* buf, int value);
// Appends text as a PDF literal string, escaping what must be escaped.
void gf_append_pdf_string(gf_context* ctx, gf_buffer* buf, const char* text);
// The same for n bytes that may hold zeros (two-byte character codes).
void gf_append_pdf_string_bytes(gf_context* ctx, gf_buffer* buf, const char* bytes, size_t n);

// The 16-byte MD5 digest of the contents; a null buffer gives that of no bytes.
void gf_md5_buffer(const gf_buffer* buf, unsigned char digest[16]);

// Formatter output callback over a buffer (user is the gf_buffer).
void gf_buffer_emit_byte(gf_context* ctx, void* user, int byte);
// Appends formatted text through the engine formatter; gives the bytes added.
size_t gf_buffer_printf(gf_context* ctx, gf_buffer* buf, const char* fmt, ...);
size_t gf_buffer_vprintf(gf_context* ctx, gf_buffer* buf, const char* fmt, va_list args);

// Output streams: callbacks over a state with an optional write buffer, and
// the context's output context with the two standard outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_stream;

using gf_output_write_fn = void (*)(gf_context* ctx, void* state, const void* data, size_t n);
using gf_output_seek_fn = void (*)(gf_context* ctx, void* state, int64_t offset, int whence);
using gf_output_tell_fn = int64_t (*)(gf_context* ctx, void* state);
using gf_output_close_fn = void (*)(gf_context* ctx, void* state);
using gf_output_drop_fn = void (*)(gf_context* ctx, void* state);
using gf_output_as_stream_fn = gf_stream* (*)(gf_context* ctx, void* state);

struct gf_output {
  void* state;
  gf_output_write_fn write;
  gf_output_seek_fn seek;
  gf_output_tell_fn tell;
  gf_output_close_fn close;  // called once by gf_close_output
  gf_output_drop_fn drop;
  gf_output_as_stream_fn as_stream;
  unsigned char* bp;  // the write buffer, all null when unbuffered
  unsigned char* wp;
  unsigned char* ep;
};

// Shared by clones; the two outputs are static records, never freed.
struct gf_output_context {
  int refs;
  gf_output* out;
  gf_output* err;
};

void gf_new_output_context(gf_context* ctx);
gf_output_context* gf_keep_output_context(gf_context* ctx);
void gf_drop_output_context(gf_context* ctx);

gf_output* gf_stdout(gf_context* ctx);
gf_output* gf_stderr(gf_context* ctx);

// With bufsiz 1 or more the output gets a write buffer of that size. When the
// output cannot be made, drop is called on the state and the error passed on.
gf_output* gf_new_output(gf_context* ctx, int bufsiz, void* state, gf_output_write_fn write,
                         gf_output_close_fn close, gf_output_drop_fn drop);
// "/dev/null" and "nul:" (any case) discard; other paths are files opened for
// writing, or appending.
gf_output* gf_new_output_with_path(gf_context* ctx, const char* path, int append);
// Writes out the buffer and calls the close callback once. Callers close
// before dropping: a drop does not write buffered bytes.
void gf_close_output(gf_context* ctx, gf_output* out);
void gf_drop_output(gf_context* ctx, gf_output* out);

void gf_write_data(gf_context* ctx, gf_output* out, const void* data, size_t n);
void gf_write_byte(gf_context* ctx, gf_output* out, unsigned char byte);
void gf_write_printf(gf_context* ctx, gf_output* out, const char* fmt, ...);

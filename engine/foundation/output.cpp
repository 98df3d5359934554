// Output streams over files and the standard outputs.
#include "engine/foundation/output.h"

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"

namespace {

void file_write(gf_context* ctx, void* state, const void* data, size_t n) {
  FILE* file = static_cast<FILE*>(state);
  if (n == 0) return;
  if (n == 1) {
    // putc returns the byte as an unsigned value, so 0xFF comes back as 255 and is not mistaken
    // for EOF.
    if (std::putc(*static_cast<const unsigned char*>(data), file) == EOF && std::ferror(file))
      gf_throw(ctx, GF_ERROR_GENERIC, "OUT127:could't write");
    return;
  }
  if (std::fwrite(data, 1, n, file) < n && std::ferror(file)) gf_throw(ctx, GF_ERROR_GENERIC, "OUT134:could't write");
}

void file_seek(gf_context* ctx, void* state, int64_t offset, int whence) {
  if (fseeko(static_cast<FILE*>(state), offset, whence) != 0) gf_throw(ctx, GF_ERROR_GENERIC, "OUT155:could't fseek");
}

// Counts only what has reached the file; bytes still waiting between bp and wp of the output are
// not included.
int64_t file_tell(gf_context* ctx, void* state) {
  int64_t pos = ftello(static_cast<FILE*>(state));
  if (pos == -1) gf_throw(ctx, GF_ERROR_GENERIC, "OUT169:could't tell");
  return pos;
}

void file_drop(gf_context* ctx, void* state) {
  // A failed close only warns, so dropping an output goes on to free its buffer and record.
  if (std::fclose(static_cast<FILE*>(state)) != 0) gf_warn(ctx, "cannot fclose: %s", std::strerror(errno));
}

// The read stream shares the output's file, so its close leaves the file open.
gf_stream* file_as_stream(gf_context* ctx, void* state) {
  FILE* file = static_cast<FILE*>(state);
  // C requires a flush or a seek between writing and reading an update stream. This flushes the
  // FILE only, not bytes still held in the output's own buffer.
  std::fflush(file);
  return gf_open_shared_file_handle(ctx, file);
}

void discard_write(gf_context*, void*, const void*, size_t) {}

// The standard outputs: unbuffered, each its own state.
void std_write(gf_context* ctx, void* state, const void* data, size_t n);
// The record's own address serves as its state, which is how std_write tells the two outputs
// apart. With no buffer, each write goes straight to std_write.
gf_output std_out_record = {&std_out_record, std_write, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr};
gf_output std_err_record = {&std_err_record, std_write, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr};

void std_write(gf_context* ctx, void* state, const void* data, size_t n) {
  file_write(ctx, state == &std_err_record ? stderr : stdout, data, n);
}

// These two records have static storage and must never be passed to gf_free.
inline bool is_static(gf_output* out) { return out == &std_out_record || out == &std_err_record; }

void flush_buffer(gf_context* ctx, gf_output* out) {
  if (out->wp > out->bp) {
    size_t n = static_cast<size_t>(out->wp - out->bp);
    // The buffer is marked empty before the write, so if the write throws, a later flush does not
    // send the same bytes twice. The bytes themselves stay in place for the call. An unbuffered
    // output has both pointers null and never gets here.
    out->wp = out->bp;
    out->write(ctx, out->state, out->bp, n);
  }
}

}  // namespace

void gf_new_output_context(gf_context* ctx) {
  gf_output_context* oc = gf_malloc_struct<gf_output_context>(ctx);
  oc->refs = 1;
  oc->out = &std_out_record;
  oc->err = &std_err_record;
  ctx->output = oc;
}

gf_output_context* gf_keep_output_context(gf_context* ctx) { return gf_keep(ctx, ctx->output); }

void gf_drop_output_context(gf_context* ctx) {
  gf_output_context* oc = ctx->output;
  ctx->output = nullptr;
  // Other contexts may share the record through gf_keep_output_context; only the last one to let
  // go flushes and frees it.
  if (!oc || !gf_drop_reference(ctx, oc)) return;
  for (gf_output* out : {oc->out, oc->err}) {
    // Errors are caught for each output separately, so a failure on stdout still lets stderr be
    // flushed and the record be freed.
    try {
      gf_try_scope guard(ctx);
      flush_buffer(ctx, out);
      std::fflush(out == oc->err ? stderr : stdout);
    } catch (const gf_error&) {
      gf_warn(ctx, out == oc->err ? "cannot flush stderr" : "cannot flush stdout");
    }
    gf_drop_output(ctx, out);
  }
  gf_free(ctx, oc);
}

gf_output* gf_stdout(gf_context* ctx) { return ctx->output->out; }
gf_output* gf_stderr(gf_context* ctx) { return ctx->output->err; }

// Takes over state at once: if an allocation fails, drop is called on it before the error goes on,
// so the caller must not release it again. A bufsiz of zero or less leaves bp null, which makes
// the output unbuffered. The struct comes zeroed, so optional calls such as seek and tell stay
// null until set.
gf_output* gf_new_output(gf_context* ctx, int bufsiz, void* state, gf_output_write_fn write,
                         gf_output_close_fn close, gf_output_drop_fn drop) {
  gf_output* out = nullptr;
  try {
    gf_try_scope guard(ctx);
    out = gf_malloc_struct<gf_output>(ctx);
    if (bufsiz > 0) {
      out->bp = static_cast<unsigned char*>(gf_malloc(ctx, static_cast<size_t>(bufsiz)));
      out->wp = out->bp;
      out->ep = out->bp + bufsiz;
    }
  } catch (const gf_error& e) {
    if (drop) drop(ctx, state);
    gf_free(ctx, out);
    gf_rethrow_error(ctx, e);
  }
  out->state = state;
  out->write = write;
  out->close = close;
  out->drop = drop;
  return out;
}

gf_output* gf_new_output_with_path(gf_context* ctx, const char* path, int append) {
  if (std::strcmp(path, "/dev/null") == 0 || strcasecmp(path, "nul:") == 0)
    return gf_new_output(ctx, 0, nullptr, discard_write, nullptr, nullptr);
  // Opened for update as well, so that as_stream can read back what was
  // written; writes behave as with "ab" and "wb".
  FILE* file = std::fopen(path, append ? "a+be" : "w+be");
  if (!file) gf_throw(ctx, GF_ERROR_GENERIC, "OUT262:could't open file '%s'", path);
  // The output has its own 8192-byte buffer, so a second one in the FILE would only add copying.
  // setvbuf has to come before any other operation on the file.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // If this throws, file_drop has already closed the file.
  gf_output* out = gf_new_output(ctx, 8192, file, file_write, nullptr, file_drop);
  out->seek = file_seek;
  out->tell = file_tell;
  out->as_stream = file_as_stream;
  return out;
}

// Must come before gf_drop_output, which does not flush. For an output without a close function,
// such as a file, this only flushes, and the file itself is closed by the drop.
void gf_close_output(gf_context* ctx, gf_output* out) {
  if (!out) return;
  flush_buffer(ctx, out);
  if (out->close) {
    gf_output_close_fn close = out->close;
    // Cleared before the call, so close runs at most once even if it throws, and gf_drop_output
    // then has nothing to warn about.
    out->close = nullptr;
    close(ctx, out->state);
  }
}

void gf_drop_output(gf_context* ctx, gf_output* out) {
  if (!out) return;
  if (out->close) gf_warn(ctx, "dropping unclosed output");
  if (out->drop) out->drop(ctx, out->state);
  gf_free(ctx, out->bp);
  if (!is_static(out)) gf_free(ctx, out);
}

void gf_write_data(gf_context* ctx, gf_output* out, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (!out->bp) {
    out->write(ctx, out->state, p, n);
    return;
  }
  size_t size = static_cast<size_t>(out->ep - out->bp);
  // Data smaller than the buffer needs at most one flush. With size 8192, 8000 bytes waiting and n
  // = 500, room is 192: those fill the buffer, 8192 bytes are flushed, and the other 308 start the
  // buffer anew. An exact fit leaves wp at ep, and the flush waits for the next write.
  if (n < size) {
    size_t room = static_cast<size_t>(out->ep - out->wp);
    if (n <= room) {
      std::memcpy(out->wp, p, n);
      out->wp += n;
    } else {
      std::memcpy(out->wp, p, room);
      out->wp = out->ep;
      flush_buffer(ctx, out);
      std::memcpy(out->bp, p + room, n - room);
      out->wp = out->bp + (n - room);
    }
  } else {
    // Waiting bytes go out first to keep the order; the large block is then written directly
    // without being copied.
    flush_buffer(ctx, out);
    out->write(ctx, out->state, p, n);
  }
}

void gf_write_byte(gf_context* ctx, gf_output* out, unsigned char byte) {
  if (!out->bp) {
    out->write(ctx, out->state, &byte, 1);
    return;
  }
  // An earlier write may have left the buffer exactly full, so space is made before storing the
  // byte.
  if (out->wp == out->ep) flush_buffer(ctx, out);
  *out->wp++ = byte;
}

namespace {
// Receives formatted text from gf_format_string one byte at a time. On an unbuffered output each
// byte therefore becomes a write call of its own.
void emit_output_byte(gf_context* ctx, void* user, int byte) {
  gf_write_byte(ctx, static_cast<gf_output*>(user), static_cast<unsigned char>(byte));
}
}  // namespace

void gf_write_printf(gf_context* ctx, gf_output* out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  gf_format_string(ctx, out, emit_output_byte, fmt, args);
  va_end(args);
}

/*
 * Keeps a context's record of errors, warnings and library messages, and turns errors into C++
 * exceptions. A throw formats its text into ctx->error first; gf_rethrow then raises a gf_error
 * copied from that record, or ends the process when the try depth is zero. Warnings pass through
 * gf_vwarn, which counts a repeat instead of storing it again. Library messages become warnings
 * too and are then appended to a capped text, whose size and left-out count are read, cut back or
 * moved to another context together.
 */
#include "engine/foundation/context.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/foundation/memory.h"
#include "engine/foundation/report.h"
#include "engine/foundation/string_util.h"

namespace {

// Serves as both lock and unlock, so gf_lock and gf_unlock can call the pointers without testing
// them.
void no_lock(void*, int) {}

// Formats into a 256-byte record buffer, keeping at most 255 characters.
void format_message(gf_context* ctx, char* out, const char* fmt, va_list args) {
  gf_format_bounded rec{out, GF_ERROR_MESSAGE_SIZE, 0};
  gf_format_string(ctx, &rec, gf_format_emit_bounded, fmt, args);
  // Ten characters put the zero at out[10]; a count of 256 or more puts it at out[255], the last
  // slot.
  out[rec.count < GF_ERROR_MESSAGE_SIZE ? rec.count : GF_ERROR_MESSAGE_SIZE - 1] = 0;
}

void record_error(gf_context* ctx, int code, const char* fmt, va_list args) {
  ctx->error->code = code;
  format_message(ctx, ctx->error->message, fmt, args);
}

}  // namespace

const gf_locks_context gf_no_locks = {nullptr, no_lock, no_lock};

gf_error::gf_error(int code, const char* message) noexcept : code_(code) {
  // The text is copied into the exception, so later errors recorded on the context do not change
  // it.
  gf_strlcpy(message_, message ? message : "", sizeof message_);
}

void gf_drop_style_context(gf_context* ctx) {
  if (!ctx->style) return;
  if (gf_drop_reference(ctx, ctx->style)) {
    gf_free(ctx, ctx->style->user_css);
    gf_free(ctx, ctx->style);
  }
  ctx->style = nullptr;
}

void gf_seed_random(gf_context* ctx) {
  gf_random_state& r = ctx->random;
  r.multiplier[0] = 0xE66D;
  r.multiplier[1] = 0xDEEC;
  r.multiplier[2] = 0x0005;
  r.addend = 11;
  // The low 32 bits of the time fill the upper two words: 0x65A1B2C3 gives state[1] 0xB2C3 and
  // state[2] 0x65A1.
  uint64_t t = static_cast<uint64_t>(std::time(nullptr));
  r.state[0] = 0x330E;
  r.state[1] = static_cast<uint16_t>(t & 0xFFFF);
  r.state[2] = static_cast<uint16_t>((t >> 16) & 0xFFFF);
}

// Errors and tries.

gf_try_scope::gf_try_scope(gf_context* ctx) : ctx_(ctx) {
  // Throwing from the constructor means the destructor does not run, so a refused entry, which
  // never raised the depth, is not popped either.
  if (!gf_push_try(ctx)) throw gf_error(ctx->error->code, ctx->error->message);
}

gf_try_scope::~gf_try_scope() { gf_pop_try(ctx_); }

int gf_push_try(gf_context* ctx) {
  if (ctx->error->depth >= GF_MAX_TRY_DEPTH)
    return gf_push_failed_try(ctx, GF_ERROR_GENERIC, "exception stack overflow!");
  ctx->error->depth++;
  return 1;
}

void gf_pop_try(gf_context* ctx) {
  if (ctx->error->depth > 0) ctx->error->depth--;
}

int gf_push_failed_try(gf_context* ctx, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  record_error(ctx, code, fmt, args);
  va_end(args);
  // An abort leaves the pending warning in place; other codes clear it.
  if (code != GF_ERROR_ABORT) gf_clear_warning(ctx);
  return 0;
}

void gf_vthrow(gf_context* ctx, int code, const char* fmt, va_list args) {
  record_error(ctx, code, fmt, args);
  if (code != GF_ERROR_ABORT) {
    gf_clear_warning(ctx);
    qm_report_printf(ctx, "ERROR: %s\n", ctx->error->message);
  }
  gf_rethrow(ctx);
}

void gf_throw(gf_context* ctx, int code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  gf_vthrow(ctx, code, fmt, args);
}

void gf_rethrow(gf_context* ctx) {
  if (ctx->error->depth <= 0) {
    qm_report_printf(ctx, "ERROR(U): %s\n", ctx->error->message);
    std::exit(1);
  }
  throw gf_error(ctx->error->code, ctx->error->message);
}

void gf_rethrow_error(gf_context* ctx, const gf_error& e) {
  ctx->error->code = e.code();
  gf_strlcpy(ctx->error->message, e.what(), sizeof ctx->error->message);
  gf_rethrow(ctx);
}

// Only the last warning is reset; the library messages in the same record stay.
void gf_clear_warning(gf_context* ctx) {
  ctx->warning->text[0] = 0;
  ctx->warning->count = 0;
}

int gf_caught(gf_context* ctx) { return ctx->error->code; }
const char* gf_caught_message(gf_context* ctx) { return ctx->error->message; }

void gf_vwarn(gf_context* ctx, const char* fmt, va_list args) {
  char text[GF_ERROR_MESSAGE_SIZE];
  format_message(ctx, text, fmt, args);
  gf_warning_record* w = ctx->warning;
  // A cleared record holds empty text, which an empty warning would match; the count test makes
  // that warning start at 1.
  if (w->count > 0 && std::strcmp(text, w->text) == 0) {
    w->count++;
    return;
  }
  gf_strlcpy(w->text, text, sizeof w->text);
  w->count = 1;
}

void gf_warn(gf_context* ctx, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  gf_vwarn(ctx, fmt, args);
  va_end(args);
}

const char* gf_last_warning(gf_context* ctx, int* count) {
  if (count) *count = ctx->warning->count;
  return ctx->warning->text;
}

void gf_library_message(gf_context* ctx, const char* fmt, ...) {
  char text[GF_ERROR_MESSAGE_SIZE];
  va_list args;
  va_start(args, fmt);
  format_message(ctx, text, fmt, args);
  va_end(args);
  const size_t n = std::strlen(text);
  // The warning without the line end.
  const bool line = n > 0 && text[n - 1] == '\n';
  if (line) text[n - 1] = 0;
  gf_warn(ctx, "%s", text);
  if (line) text[n - 1] = '\n';
  gf_warning_record* w = ctx->warning;
  // Once one message is left out, later ones are too, even if they would fit, so the kept text has
  // no gaps.
  if (w->library_left_out > 0 || w->library_size + n > GF_LIBRARY_MESSAGES_SIZE) {
    w->library_left_out++;
    return;
  }
  if (w->library_size + n + 1 > w->library_capacity) {
    // The extra byte is for the closing zero. With 200 bytes kept and 100 more, 301 are needed and
    // 602 are asked for.
    const size_t capacity = std::max<size_t>(256, 2 * (w->library_size + n + 1));
    auto* grown = static_cast<char*>(gf_realloc_no_throw(ctx, w->library, capacity));
    if (!grown) {
      w->library_left_out++;
      return;
    }
    w->library = grown;
    w->library_capacity = capacity;
  }
  std::memcpy(w->library + w->library_size, text, n + 1);
  w->library_size += n;
}

const char* gf_library_messages(gf_context* ctx, size_t* size, size_t* left_out) {
  const gf_warning_record* w = ctx->warning;
  if (size) *size = w->library_size;
  if (left_out) *left_out = w->library_left_out;
  return w->library ? w->library : "";
}

void gf_forget_library_messages(gf_context* ctx, size_t from, size_t left_out_from) {
  gf_warning_record* w = ctx->warning;
  w->library_left_out = std::min(w->library_left_out, left_out_from);
  // This also covers a library text that was never allocated, whose size is 0, so the write below
  // has a block to go to.
  if (from >= w->library_size) return;
  w->library_size = from;
  w->library[from] = 0;
}

void gf_add_library_messages(gf_context* ctx, const char* text, size_t size, size_t left_out) {
  // Message by message, each within the bounds of one.
  while (size > 0) {
    const char* end = static_cast<const char*>(std::memchr(text, '\n', size));
    const size_t n = end ? size_t(end - text) + 1 : size;
    char line[GF_ERROR_MESSAGE_SIZE];
    const size_t kept = std::min<size_t>(n, sizeof line - 1);
    std::memcpy(line, text, kept);
    line[kept] = 0;
    gf_library_message(ctx, "%s", line);
    // The step is the whole line, so what was cut beyond 255 bytes is dropped rather than taken as
    // another message.
    text += n;
    size -= n;
  }
  // Added last: a nonzero count beforehand would make gf_library_message leave out every message
  // of the text.
  ctx->warning->library_left_out += left_out;
}

void gf_move_library_messages(gf_context* to, gf_context* from) {
  // Moving a context's messages onto itself would append from a block that may be reallocated
  // meanwhile.
  if (!to || !from || to == from) return;
  size_t size = 0, left_out = 0;
  const char* text = gf_library_messages(from, &size, &left_out);
  gf_add_library_messages(to, text, size, left_out);
  gf_forget_library_messages(from, 0);
}

size_t gf_format_left_out(char (&out)[GF_LEFT_OUT_NOTE_SIZE], size_t left_out) {
  out[0] = 0;
  if (left_out == 0) return 0;
  if (left_out == 1) return gf_snprintf(out, sizeof out, "1 more message of this page left out\n");
  return gf_snprintf(out, sizeof out, "%zu more messages of this page left out\n", left_out);
}

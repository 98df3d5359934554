#include "engine/foundation/context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/foundation/document.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/output.h"
#include "engine/foundation/report.h"
#include "engine/foundation/store.h"
#include "engine/foundation/string_util.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/render/aa.h"
#include "engine/render/draw_device.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"

namespace {

void no_lock(void*, int) {}

constexpr size_t kStoreLimit = 268435456;  // 256 MiB

// Formats into a 256-byte record buffer, keeping at most 255 characters.
void format_message(gf_context* ctx, char* out, const char* fmt, va_list args) {
  gf_format_bounded rec{out, GF_ERROR_MESSAGE_SIZE, 0};
  gf_format_string(ctx, &rec, gf_format_emit_bounded, fmt, args);
  out[rec.count < GF_ERROR_MESSAGE_SIZE ? rec.count : GF_ERROR_MESSAGE_SIZE - 1] = 0;
}

void clear_warning(gf_context* ctx) {
  ctx->warning->text[0] = 0;
  ctx->warning->count = 0;
}

void record_error(gf_context* ctx, int code, const char* fmt, va_list args) {
  ctx->error->code = code;
  format_message(ctx, ctx->error->message, fmt, args);
}

}  // namespace

const gf_locks_context gf_no_locks = {nullptr, no_lock, no_lock};

gf_error::gf_error(int code, const char* message) noexcept : code_(code) {
  gf_strlcpy(message_, message ? message : "", sizeof message_);
}

gf_context* gf_new_context_phase1(const gf_alloc_context* alloc, const gf_locks_context* locks) {
  gf_context* ctx = static_cast<gf_context*>(alloc->malloc(alloc->user, sizeof(gf_context)));
  if (!ctx) {
    std::fputs("cannot create context (phase 1)\n", stderr);
    return nullptr;
  }
  std::memset(ctx, 0, sizeof *ctx);
  ctx->alloc = alloc;
  ctx->locks = *locks;

  ctx->error = static_cast<gf_error_context*>(gf_malloc_no_throw(ctx, sizeof(gf_error_context)));
  if (ctx->error) {
    ctx->error->depth = 0;
    ctx->error->code = 0;
    ctx->error->message[0] = 0;
    ctx->warning = static_cast<gf_warning_record*>(gf_malloc_no_throw(ctx, sizeof(gf_warning_record)));
  }
  bool ok = ctx->error && ctx->warning;
  if (ok) {
    clear_warning(ctx);
    try {
      gf_try_scope guard(ctx);
      gf_new_aa_context(ctx);
    } catch (const gf_error&) {
      ok = false;
    }
  }
  if (!ok) {
    std::fputs("cannot create context (phase 1)\n", stderr);
    gf_drop_context(ctx);
    return nullptr;
  }
  return ctx;
}

gf_context* gf_new_context(const gf_alloc_context*, const gf_locks_context* locks) {
  if (!locks) locks = &gf_no_locks;
  gf_context* ctx = gf_new_context_phase1(&gf_builtin_allocator, locks);
  if (!ctx) return nullptr;
  try {
    gf_try_scope guard(ctx);
    gf_new_output_context(ctx);
    gf_new_store_context(ctx, kStoreLimit);
    gf_new_glyph_cache_context(ctx);
    // No colour-management engine is installed, so cmm_instance stays null.
    gf_new_colorspace_context(ctx);
    gf_new_font_context(ctx);
    ctx->font->new_draw_device = gf_new_draw_device;
    ctx->handlers = gf_malloc_struct<gf_document_handler_context>(ctx);
    ctx->handlers->refs = 1;
    ctx->style = gf_malloc_struct<gf_style_context>(ctx);
    ctx->style->refs = 1;
    ctx->style->user_css = nullptr;
    ctx->style->use_document_css = 1;
    gf_new_tuning_context(ctx);
    gf_seed_random(ctx);
  } catch (const gf_error&) {
    std::fputs("cannot create context (phase 2)\n", stderr);
    gf_drop_context(ctx);
    return nullptr;
  }
  return ctx;
}

gf_context* gf_clone_context(gf_context* ctx) {
  if (!ctx || !ctx->alloc) return nullptr;
  gf_context* clone = gf_new_context_phase1(ctx->alloc, &ctx->locks);
  if (!clone) return nullptr;
  gf_copy_aa_context(clone, ctx);
  clone->output = gf_keep_output_context(ctx);
  clone->user = ctx->user;
  clone->store = gf_keep_store_context(ctx);
  clone->glyph_cache = gf_keep_glyph_cache(ctx);
  clone->colorspace = gf_keep_colorspace_context(ctx);
  clone->font = gf_keep_font_context(ctx);
  clone->style = gf_keep(ctx, ctx->style);
  clone->tuning = gf_keep(ctx, ctx->tuning);
  clone->random = ctx->random;
  clone->handlers = gf_keep(ctx, ctx->handlers);
  return clone;
}

void gf_drop_context(gf_context* ctx) {
  if (!ctx) return;
  if (ctx->handlers && gf_drop_reference(ctx, ctx->handlers)) gf_free(ctx, ctx->handlers);
  ctx->handlers = nullptr;
  gf_drop_glyph_cache_context(ctx);
  gf_drop_store_context(ctx);
  gf_drop_aa_context(ctx);
  gf_drop_style_context(ctx);
  if (ctx->tuning && gf_drop_reference(ctx, ctx->tuning)) gf_free(ctx, ctx->tuning);
  ctx->tuning = nullptr;
  gf_drop_colorspace_context(ctx);
  ctx->cmm_instance = nullptr;
  gf_drop_font_context(ctx);
  gf_drop_output_context(ctx);
  if (ctx->warning) clear_warning(ctx);
  gf_free(ctx, ctx->warning);
  ctx->warning = nullptr;
  gf_free(ctx, ctx->error);
  ctx->error = nullptr;
  ctx->alloc->free(ctx->alloc->user, ctx);
}

void gf_drop_style_context(gf_context* ctx) {
  if (!ctx->style) return;
  if (gf_drop_reference(ctx, ctx->style)) {
    gf_free(ctx, ctx->style->user_css);
    gf_free(ctx, ctx->style);
  }
  ctx->style = nullptr;
}

void gf_new_tuning_context(gf_context* ctx) {
  ctx->tuning = gf_malloc_struct<gf_tuning_context>(ctx);
  ctx->tuning->refs = 1;
  ctx->tuning->image_decode = gf_default_image_decode;
  ctx->tuning->image_decode_arg = nullptr;
  ctx->tuning->image_scale = gf_default_scale_tuning;
  ctx->tuning->image_scale_arg = nullptr;
}

void gf_seed_random(gf_context* ctx) {
  gf_random_state& r = ctx->random;
  r.multiplier[0] = 0xE66D;
  r.multiplier[1] = 0xDEEC;
  r.multiplier[2] = 0x0005;
  r.addend = 11;
  uint64_t t = static_cast<uint64_t>(std::time(nullptr));
  r.state[0] = 0x330E;
  r.state[1] = static_cast<uint16_t>(t & 0xFFFF);
  r.state[2] = static_cast<uint16_t>((t >> 16) & 0xFFFF);
}

// Errors and tries.

gf_try_scope::gf_try_scope(gf_context* ctx) : ctx_(ctx) {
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
  if (code != GF_ERROR_ABORT) clear_warning(ctx);
  return 0;
}

void gf_vthrow(gf_context* ctx, int code, const char* fmt, va_list args) {
  record_error(ctx, code, fmt, args);
  if (code != GF_ERROR_ABORT) {
    clear_warning(ctx);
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

int gf_caught(gf_context* ctx) { return ctx->error->code; }
const char* gf_caught_message(gf_context* ctx) { return ctx->error->message; }

void gf_vwarn(gf_context* ctx, const char* fmt, va_list args) {
  char text[GF_ERROR_MESSAGE_SIZE];
  format_message(ctx, text, fmt, args);
  gf_warning_record* w = ctx->warning;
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

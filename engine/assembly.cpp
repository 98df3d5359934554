/*
 * Builds, clones and tears down the gf_context, and fills the function tables through which page
 * running, drawing and image filling are reached. Creation has two phases: phase 1 makes what each
 * context has for itself, its error and warning records and anti-aliasing state, and the second
 * adds the reference-counted parts. A clone repeats phase 1 but takes references on its source's
 * parts. Teardown also serves contexts whose creation failed halfway.
 */
#include "engine/assembly.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/content/appearance.h"
#include "engine/content/run_processor.h"
#include "engine/foundation/document.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/output.h"
#include "engine/foundation/store.h"
#include "engine/image/colorspace.h"
#include "engine/image/device_hooks.h"
#include "engine/image/image.h"
#include "engine/pdf/content_hooks.h"
#include "engine/render/aa.h"
#include "engine/render/draw_device.h"
#include "engine/render/draw_image.h"
#include "engine/render/shade_paint.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"
#include "engine/text/render_hooks.h"
#include "engine/text/text_spare.h"

namespace {

constexpr size_t kStoreLimit = 268435456;  // 256 MiB

void install_hooks() {
  pdf_content.run_page = pdf_run_page_with_usage;
  pdf_content.run_annot = pdf_run_annot_with_usage;
  pdf_content.update_annot_appearance = pdf_update_annot_appearance;
  gf_render.new_draw_device = gf_new_draw_device;
  gf_render.paint_shade = gf_paint_shade;
  gf_devices.fill_image = gf_fill_image;
}

}  // namespace

// Neither argument may be null here; gf_new_context puts in the defaults. The lock table is
// copied, but the allocator is kept by pointer, so it must outlive the context and its clones.
gf_context* gf_new_context_phase1(const gf_alloc_context* alloc, const gf_locks_context* locks) {
  // Set once, before the first context exists to read them.
  static std::once_flag hooks_installed;
  // Threads creating their first contexts together wait here until the tables are filled.
  std::call_once(hooks_installed, install_hooks);

  gf_context* ctx = static_cast<gf_context*>(alloc->malloc(alloc->user, sizeof(gf_context)));
  if (!ctx) {
    std::fputs("cannot create context (phase 1)\n", stderr);
    return nullptr;
  }
  // Zeroed fields let gf_drop_context tell which parts were made when creation stops early.
  std::memset(ctx, 0, sizeof *ctx);
  ctx->alloc = alloc;
  ctx->locks = *locks;

  // These two allocations report failure by null, not by gf_error. The warning record is tried
  // only once the error record exists, so the test below needs both.
  ctx->error = static_cast<gf_error_context*>(gf_malloc_no_throw(ctx, sizeof(gf_error_context)));
  if (ctx->error) {
    ctx->error->depth = 0;
    ctx->error->code = 0;
    ctx->error->message[0] = 0;
    ctx->error->memory_refusals = 0;
    ctx->error->memory_refused_size = 0;
    ctx->warning = static_cast<gf_warning_record*>(gf_malloc_no_throw(ctx, sizeof(gf_warning_record)));
  }
  bool ok = ctx->error && ctx->warning;
  if (ok) {
    gf_clear_warning(ctx);
    // Must be null before the next step can fail, since gf_drop_context frees it whenever the
    // warning record exists.
    ctx->warning->library = nullptr;
    ctx->warning->library_size = ctx->warning->library_capacity = 0;
    ctx->warning->library_left_out = 0;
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

gf_context* gf_new_context(const gf_alloc_context* alloc, const gf_locks_context* locks) {
  if (!alloc) alloc = &gf_builtin_allocator;
  if (!locks) locks = &gf_no_locks;
  gf_context* ctx = gf_new_context_phase1(alloc, locks);
  if (!ctx) return nullptr;
  try {
    gf_try_scope guard(ctx);
    gf_new_output_context(ctx);
    gf_new_store_context(ctx, kStoreLimit);
    gf_new_glyph_cache_context(ctx);
    // No colour-management engine is installed, so cmm_instance stays null.
    gf_new_colorspace_context(ctx);
    gf_new_font_context(ctx);
    ctx->handlers = gf_malloc_struct<gf_document_handler_context>(ctx);
    // The count starts at this context's own reference. With one clone it is 2; the first drop
    // leaves 1, and the second frees the record.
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
  // The same pointer in both contexts; gf_drop_context does not free it.
  clone->user = ctx->user;
  clone->store = gf_keep_store_context(ctx);
  clone->glyph_cache = gf_keep_glyph_cache(ctx);
  clone->colorspace = gf_keep_colorspace_context(ctx);
  gf_new_cmm_instance(clone);
  clone->font = gf_keep_font_context(ctx);
  clone->style = gf_keep(ctx, ctx->style);
  clone->tuning = gf_keep(ctx, ctx->tuning);
  clone->random = ctx->random;
  clone->handlers = gf_keep(ctx, ctx->handlers);
  return clone;
}

// Accepts null and partly built contexts. The warning and error records go after the other parts,
// whose drops still receive ctx.
void gf_drop_context(gf_context* ctx) {
  if (!ctx) return;
  gf_drop_spare_text(ctx);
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
  if (ctx->warning) {
    gf_clear_warning(ctx);
    gf_free(ctx, ctx->warning->library);
  }
  gf_free(ctx, ctx->warning);
  ctx->warning = nullptr;
  gf_free(ctx, ctx->error);
  ctx->error = nullptr;
  // The context came straight from the allocator, so it goes back the same way, last, because
  // gf_free needs it until then.
  ctx->alloc->free(ctx->alloc->user, ctx);
}

// Clones share this record, so a callback changed in it later applies to all of them.
void gf_new_tuning_context(gf_context* ctx) {
  ctx->tuning = gf_malloc_struct<gf_tuning_context>(ctx);
  ctx->tuning->refs = 1;
  ctx->tuning->image_decode = gf_default_image_decode;
  ctx->tuning->image_decode_arg = nullptr;
  ctx->tuning->image_scale = gf_default_image_scale;
  ctx->tuning->image_scale_arg = nullptr;
}

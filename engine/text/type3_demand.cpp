// Type3 glyphs prepared when first needed.
#include "engine/text/type3_demand.h"

#include <cstdint>
#include <new>
#include <thread>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"
#include "engine/text/display_list.h"
#include "engine/text/font.h"
#include "engine/text/type3.h"

struct gf_type3_demand {
  std::thread::id owner;  // the thread that loaded the font
  uint8_t tried[GF_TYPE3_GLYPHS];
  bool whole;     // the glyphs make the font box: all are prepared at once
  bool busy;      // a glyph of the font is being prepared
  bool stopped;   // a procedure failed: the font prepares no more glyphs
};

namespace {

bool has_code(int code) { return code >= 0 && code < GF_TYPE3_GLYPHS; }

// Prepares, in code order, the codes below end that have a procedure and
// were not tried, as the font's loading once prepared them all; *current
// is the code being prepared, so that an error names it.
void prepare_in_order(gf_context* ctx, gf_font* font, gf_type3_demand* d, int end, int* current) {
  for (int code = 0; code < end; code++) {
    if (d->tried[code] || !gf_has_type3_procedure(font, code)) continue;
    d->tried[code] = 1;
    *current = code;
    gf_prepare_type3_glyph(ctx, font, code);
  }
}

struct busy_scope {
  gf_type3_demand* d;
  explicit busy_scope(gf_type3_demand* demand) : d(demand) { d->busy = true; }
  ~busy_scope() { d->busy = false; }
};

}  // namespace

void gf_defer_type3_glyphs(gf_context* ctx, gf_font* font) {
  if (font->t3demand || !font->t3lists) return;
  void* room = gf_malloc_struct<gf_type3_demand>(ctx);
  gf_type3_demand* d = new (room) gf_type3_demand();
  d->owner = std::this_thread::get_id();
  d->whole = (font->flags & GF_FONT_INVALID_BBOX) != 0;
  font->t3demand = d;
}

bool gf_need_type3_glyph(gf_context* ctx, gf_font* font, int code) {
  gf_type3_demand* d = font->t3demand;
  // Only the thread that loaded the font reads what preparing changes.
  if (!d || std::this_thread::get_id() != d->owner) return false;
  if (!has_code(code) || d->tried[code] || d->busy || d->stopped) return false;
  busy_scope busy(d);
  int current = code;
  try {
    gf_try_scope guard(ctx);
    if (d->whole) {
      d->whole = false;
      prepare_in_order(ctx, font, d, GF_TYPE3_GLYPHS, &current);
    } else {
      d->tried[code] = 1;
      gf_prepare_type3_glyph(ctx, font, code);
    }
  } catch (const gf_error& e) {
    d->stopped = true;
    int error = e.code();
    char message[GF_ERROR_MESSAGE_SIZE];
    gf_strlcpy(message, e.what(), sizeof message);
    // A preparation in code order would have stopped at the first failure.
    try {
      gf_try_scope guard(ctx);
      prepare_in_order(ctx, font, d, current, &current);
    } catch (const gf_error& earlier) {
      error = earlier.code();
      gf_strlcpy(message, earlier.what(), sizeof message);
    }
    if (error == GF_ERROR_TRY_LATER) gf_throw(ctx, error, "%s", message);
    gf_warn(ctx, "Type3 glyph load failed: %s", message);
    return false;
  }
  return font->t3lists[code] != nullptr;
}

bool gf_has_type3_procedure(const gf_font* font, int code) {
  if (!has_code(code) || !font->t3procs) return false;
  return font->t3procs[code] || (font->t3sources && font->t3sources[code]);
}

gf_buffer* gf_type3_procedure(gf_context* ctx, gf_font* font, int code) {
  if (!has_code(code) || !font->t3procs) return nullptr;
  if (font->t3procs[code]) return font->t3procs[code];
  pdf_object_record* source = font->t3sources ? font->t3sources[code] : nullptr;
  if (!source || !font->t3load) return nullptr;
  if (font->t3demand && std::this_thread::get_id() != font->t3demand->owner) return nullptr;
  font->t3sources[code] = nullptr;
  struct release {
    gf_context* ctx;
    gf_font* font;
    pdf_object_record* source;
    ~release() {
      if (font->t3freeres) font->t3freeres(ctx, font->t3doc, source);
    }
  } held{ctx, font, source};
  font->t3procs[code] = font->t3load(ctx, font->t3doc, source);
  return font->t3procs[code];
}

void gf_drop_type3_sources(gf_context* ctx, gf_font* font) {
  if (!font->t3sources) return;
  for (int code = 0; code < GF_TYPE3_GLYPHS; code++)
    if (font->t3sources[code] && font->t3freeres)
      font->t3freeres(ctx, font->t3doc, font->t3sources[code]);
  gf_free(ctx, font->t3sources);
  font->t3sources = nullptr;
}

void gf_drop_type3_demand(gf_context* ctx, gf_font* font) {
  if (!font->t3demand) return;
  font->t3demand->~gf_type3_demand();
  gf_free(ctx, font->t3demand);
  font->t3demand = nullptr;
}

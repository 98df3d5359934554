// What the text layer needs of the renderer above it: a draw device over a
// pixmap, for Type3 glyphs rendered into the glyph cache, and shade
// painting, for the structured-text device that turns a shading into an
// image. The engine's assembly (engine/assembly.h) fills the record with the
// renderer's functions before the first context is made; while a slot is
// empty the step gives nothing (no glyph bitmap, no shading image).
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_colorspace;
struct gf_color_params;
struct gf_device;
struct gf_overprint;
struct gf_pixmap;
struct gf_shade;

struct gf_render_hooks {
  // A draw device painting into dest under transform (none: identity), with
  // the context's anti-aliasing and no clip; one reference.
  gf_device* (*new_draw_device)(gf_context* ctx, const gf_matrix* transform, gf_pixmap* dest);
  // Paints the shade into dest within bbox; override (or none) replaces the
  // shade's colour space as the source of conversion. Throws on failure.
  void (*paint_shade)(gf_context* ctx, gf_shade* shade, gf_colorspace* override,
                      const gf_matrix* ctm, gf_pixmap* dest, const gf_color_params* params,
                      const gf_irect* bbox, const gf_overprint* eop);
};

extern gf_render_hooks gf_render;

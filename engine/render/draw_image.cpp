// The draw device's images, image masks, clips to image masks and shadings.
//
// An image is decoded only over the part that can reach the clip box, at the
// resolution the matrix needs; it may be pre-scaled with the device's weight
// caches before the affine painter maps it, and its colour is converted
// before or after that, whichever handles fewer components.
#include <algorithm>
#include <cmath>

#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/scale.h"
#include "engine/image/shade.h"
#include "engine/render/draw_color.h"
#include "engine/render/draw_device.h"
#include "engine/render/draw_image.h"
#include "engine/render/image_paint.h"
#include "engine/render/pixmap_paint.h"
#include "engine/render/shade_paint.h"
#include "engine/render/span_paint.h"

namespace {

// Paints images, stencil masks and shadings into the current state's dest, shape and group_alpha,
// or turns an image into a clip. The fills work out the clip box first and return before touching
// the state when nothing can show; the painting itself runs in a callback given to
// gf_draw_with_knockout, which supplies the state to paint into. The matrix is a working copy that
// decoding and pre-scaling may rewrite, so the source area is computed before them and the painter
// gets the final value. The image clip pushes a state instead, and that state stays until its pop.
gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// Beyond this many samples a side, 16.16 image positions cannot address the
// pixmap: it is always pre-scaled, or the painter would skip it.
constexpr int MAX_PAINTED_SIDE = 32767;

// The part of the image, in samples, that can reach the clip box, with four
// samples' worth of margin; the whole image under a singular matrix.
gf_irect source_area(const gf_image* image, const gf_matrix& ctm, const gf_irect& clip) {
  gf_irect whole = {0, 0, image->w, image->h};
  gf_matrix inv;
  // A nonzero result means the matrix has no inverse.
  if (gf_try_invert_matrix(&inv, &ctm)) return whole;
  const float w = static_cast<float>(image->w), h = static_cast<float>(image->h);
  // The inverse leads from the device to the unit square; scaling its x terms by w and its y terms
  // by h makes it lead to samples.
  inv.a *= w;
  inv.c *= w;
  inv.e *= w;
  inv.b *= h;
  inv.d *= h;
  inv.f *= h;
  const float s = std::max(std::max(std::fabs(inv.a), std::fabs(inv.b)), std::max(std::fabs(inv.c), std::fabs(inv.d)));
  gf_rect r = {static_cast<float>(clip.x0), static_cast<float>(clip.y0), static_cast<float>(clip.x1),
               static_cast<float>(clip.y1)};
  gf_transform_rect(&r, &inv);
  // An empty rectangle must stay empty: growing it would make samples outside the clip look
  // needed.
  if (!gf_is_empty_rect(r)) {
    // s is the number of samples per device pixel, so a reduced image gets a wider margin. A
    // 1000-sample image drawn 100 pixels wide from x = 0 has s = 10 and grow = 40; a clip of 50 to
    // 60 maps to 500 to 600 and widens to 460 to 640.
    const float grow = 4 * std::max(s, 1.0f);
    r.x0 -= grow;
    r.y0 -= grow;
    r.x1 += grow;
    r.y1 += grow;
  }
  gf_irect area;
  gf_irect_from_rect(&area, &r);
  gf_intersect_irect(&area, &whole);
  return area;
}

bool empty_area(const gf_irect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

int alpha_byte(float alpha) { return gf_saturate_cast<int>(alpha * 255); }

gf_pixmap* new_alpha_pixmap(gf_context* ctx, const gf_irect& r) {
  gf_pixmap* pix = gf_new_pixmap(ctx, nullptr, r.x1 - r.x0, r.y1 - r.y0, nullptr, 1);
  pix->x = r.x0;
  pix->y = r.y0;
  gf_clear_pixmap(ctx, pix);
  return pix;
}

// Assumes one byte per pixel and an r that lies inside the pixmap; nothing is clipped here. The
// row offset is computed in 64 bits so that large pixmaps do not overflow int.
void fill_alpha(gf_pixmap* pix, const gf_irect& r, int value) {
  for (int y = r.y0; y < r.y1; y++)
    for (int x = r.x0; x < r.x1; x++)
      pix->samples[(static_cast<int64_t>(y) - pix->y) * pix->stride + (x - pix->x)] = static_cast<unsigned char>(value);
}

// Oversized pixmaps are decided before the tuning hook is asked. Without a hook the answer is no.
bool asks_to_prescale(gf_context* ctx, int tw, int th, const gf_pixmap* pix) {
  if (pix->w > MAX_PAINTED_SIDE || pix->h > MAX_PAINTED_SIDE) return true;
  const gf_tuning_context* tuning = ctx->tuning;
  return tuning && tuning->image_scale && tuning->image_scale(tuning->image_scale_arg, tw, th, pix->w, pix->h);
}

// Pre-scaling for the matrix, or to the target size when the matrix gives
// no better; pix is replaced when a scaled pixmap comes back.
void prescale(gf_context* ctx, gf_draw_device* dev, gf_pixmap_holder& pix, gf_matrix* ctm, int tw, int th,
              int gridfit, const gf_irect* clip) {
  // For upright and quarter-turned matrices this also rewrites ctm to fit the scaled pixmap.
  gf_pixmap* scaled = gf_transform_pixmap(ctx, dev, pix.get(), ctm, tw, th, gridfit, clip);
  // The fallback leaves ctm alone: it maps the unit square, whatever the number of samples in it.
  // A target side of 0 is raised to 1, and if this fails too, pix is kept as it was.
  if (!scaled)
    scaled = gf_scale_pixmap(ctx, pix.get(), static_cast<float>(pix->x), static_cast<float>(pix->y),
                             static_cast<float>(std::max(1, tw)), static_cast<float>(std::max(1, th)), nullptr,
                             dev->cache_x, dev->cache_y);
  if (scaled) pix.reset(scaled);
}

}  // namespace

// Asks for scaling only when both sides shrink: 200 by 100 to 100 by 50 qualifies, 200 by 100 to
// 100 by 100 does not.
int gf_default_image_scale(void*, int tw, int th, int sw, int sh) { return tw < sw && th < sh; }

// Returns a new pixmap, or null with ctm untouched when nothing was scaled. Axis-aligned matrices
// are scaled straight to their place on the page; others just change the sample count to tw by th
// and leave the rotation or skew to the painter.
gf_pixmap* gf_transform_pixmap(gf_context* ctx, gf_draw_device* dev, const gf_pixmap* pix, gf_matrix* ctm, int tw,
                               int th, int gridfit, const gf_irect* clip) {
  const bool tiled = (dev->flags & GF_DRAW_FLAG_GRIDFIT_TILED) != 0;
  gf_pixmap* src = const_cast<gf_pixmap*>(pix);
  if (ctm->a != 0 && ctm->b == 0 && ctm->c == 0 && ctm->d != 0) {
    // Grid fitting works on a copy, so a failed scaling does not leave the caller with a snapped
    // matrix.
    gf_matrix m = *ctm;
    if (gridfit) gf_gridfit_matrix(tiled, &m);
    gf_pixmap* scaled = gf_scale_pixmap(ctx, src, m.e, m.f, m.a, m.d, clip, dev->cache_x, dev->cache_y);
    if (scaled) {
      // The matrix now covers exactly the scaled pixmap, which may be just the clipped part. A
      // negative m.a comes back as the positive scaled->w, so mirroring has to be in the samples
      // already.
      ctm->a = static_cast<float>(scaled->w);
      ctm->d = static_cast<float>(scaled->h);
      ctm->e = static_cast<float>(scaled->x);
      ctm->f = static_cast<float>(scaled->y);
    }
    return scaled;
  }
  if (ctm->a == 0 && ctm->b != 0 && ctm->c != 0 && ctm->d == 0) {
    // A quarter turn: the image's width runs down the page, so the scaler
    // works in swapped axes.
    gf_matrix m = *ctm;
    if (gridfit) gf_gridfit_matrix(tiled, &m);
    gf_irect swapped;
    // The clip must follow the swapped axes: {10, 20, 110, 220} becomes {20, 10, 220, 110}.
    if (clip) swapped = {clip->y0, clip->x0, clip->y1, clip->x1};
    gf_pixmap* scaled =
        gf_scale_pixmap(ctx, src, m.f, m.e, m.b, m.c, clip ? &swapped : nullptr, dev->cache_x, dev->cache_y);
    if (scaled) {
      // The samples are not turned yet, so width and x go back to the terms for the page's y, and
      // the painter does the turn through b and c.
      ctm->b = static_cast<float>(scaled->w);
      ctm->c = static_cast<float>(scaled->h);
      ctm->f = static_cast<float>(scaled->x);
      ctm->e = static_cast<float>(scaled->y);
    }
    return scaled;
  }
  // The clip is not passed on, because it is in device space while this scaling happens in the
  // image's own space.
  if (tw > 0 && th > 0)
    return gf_scale_pixmap(ctx, src, 0, 0, static_cast<float>(tw), static_cast<float>(th), nullptr, dev->cache_x,
                           dev->cache_y);
  return nullptr;
}

// Takes over pix and drops it on return or throw, which is why callers hand in pix.release(). It
// also settles overprint: eop may be left in place with a mask filled in, or set to null when the
// model is not CMYK.
gf_pixmap* gf_convert_image_pixmap(gf_context* ctx, gf_pixmap* pix, gf_colorspace* model, gf_colorspace*,
                                   gf_pixmap* dest, const gf_color_params* params, gf_draw_device* dev,
                                   gf_overprint** eop) {
  gf_pixmap_holder input(ctx, pix);
  gf_pixmap* converted = gf_convert_pixmap(ctx, pix, model, nullptr, dev->default_cs, params, 1);
  if (eop && *eop) {
    if (gf_colorspace_type(model) == GF_COLORSPACE_CMYK) {
      if (gf_colorspace_type(pix->colorspace) == GF_COLORSPACE_SEPARATION) {
        *eop = gf_set_overprint_mask(ctx, *eop, dest, pix->colorspace);
      } else {
        // Spot components are left alone.
        for (int i = 4; i < dest->n - dest->alpha; i++) gf_set_overprint(*eop, i);
      }
    } else {
      *eop = nullptr;
    }
  }
  return converted;
}

// Decodes before entering the callback, so a failed or empty decode leaves the state untouched.
// The callback replaces pix and changes ctm, so it relies on being run once.
void gf_draw_fill_image(gf_context* ctx, gf_device* device, gf_image* image, const gf_matrix* in_ctm, float alpha,
                        const gf_color_params* params) {
  gf_draw_device* dev = draw(device);
  gf_matrix ctm = gf_draw_device_ctm(dev, in_ctm);
  if (alpha == 0) return;
  const gf_irect clip = gf_draw_state_clip_box(&dev->stack[dev->top]);
  if (image->w == 0 || image->h == 0) return;

  gf_overprint op = {};
  gf_overprint* eop = params && params->op ? &op : nullptr;

  const gf_irect area = source_area(image, ctm, clip);
  if (empty_area(area)) return;
  int tw = 0, th = 0;
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image, &area, &ctm, &tw, &th));
  if (!pix) return;
  gf_colorspace* src = gf_default_colorspace_for(ctx, dev, pix->colorspace);

  gf_draw_with_knockout(ctx, dev, [&](gf_draw_state* state) {
  gf_colorspace* model = state->dest->colorspace;
  const bool convert = src != model;
  bool after;
  const int src_type = gf_colorspace_type(src);
  // Gray waits until after scaling, as one component is the least to scale. Indexed goes first,
  // since averaging two palette indices gives an unrelated colour. Otherwise counts decide: CMYK
  // onto RGB converts first and scales 3 components instead of 4, RGB onto CMYK converts last.
  if (src_type == GF_COLORSPACE_GRAY)
    after = true;
  else if (src_type == GF_COLORSPACE_INDEXED)
    after = false;
  else
    after = gf_colorspace_n(model) >= gf_colorspace_n(src);

  if (convert && !after) pix.reset(gf_convert_image_pixmap(ctx, pix.release(), model, src, state->dest, params, dev, &eop));

  const bool no_interpolation = (dev->super.hints & GF_DONT_INTERPOLATE_IMAGES) != 0;
  // With interpolation turned off, scaling is considered just for pixmaps too large for the
  // painter.
  if ((!no_interpolation || pix->w > MAX_PAINTED_SIDE || pix->h > MAX_PAINTED_SIDE) &&
      asks_to_prescale(ctx, tw, th, pix.get())) {
    // Snapping to the pixel grid is limited to opaque images outside Type 3 glyphs.
    const int gridfit = alpha == 1.0f && !(dev->flags & GF_DRAW_FLAG_TYPE3_GLYPH);
    prescale(ctx, dev, pix, &ctm, tw, th, gridfit, &clip);
  }

  if (convert && after) {
    // The painter expands device gray to RGB or BGR as it goes, so the pixmap can stay at one
    // component. The test is by identity: a default colorspace that replaced device gray is
    // converted like others.
    const bool expands_itself = src == gf_device_gray(ctx) &&
                                (model == gf_device_rgb(ctx) || model == gf_device_bgr(ctx));
    if (!expands_itself)
      pix.reset(gf_convert_image_pixmap(ctx, pix.release(), model, src, state->dest, params, dev, &eop));
    else
      eop = nullptr;  // no mask applies to an RGB page, and the gray painter takes none
  }

  gf_paint_image(state->dest, &state->scissor, state->shape, state->group_alpha, pix.get(), &ctm, nullptr,
                 alpha_byte(alpha), !no_interpolation, dev->flags & GF_DRAW_FLAG_GRIDFIT_TILED, eop);
  });
}

// Paints one colour through the image's coverage. Decoding and scaling go as for
// gf_draw_fill_image, but there are no image colours to convert.
void gf_draw_fill_image_mask(gf_context* ctx, gf_device* device, gf_image* image, const gf_matrix* in_ctm,
                             gf_colorspace* cs, const float* color, float alpha, const gf_color_params* params) {
  gf_draw_device* dev = draw(device);
  gf_matrix ctm = gf_draw_device_ctm(dev, in_ctm);
  if (alpha == 0) return;
  cs = gf_default_colorspace_for(ctx, dev, cs);
  const gf_irect clip = gf_draw_state_clip_box(&dev->stack[dev->top]);
  if (image->w == 0 || image->h == 0) return;
  const gf_irect area = source_area(image, ctm, clip);
  if (empty_area(area)) return;
  int tw = 0, th = 0;
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image, &area, &ctm, &tw, &th));
  if (!pix) return;

  gf_draw_with_knockout(ctx, dev, [&](gf_draw_state* state) {
  // Masks are pre-scaled whatever the hints say: they are only coverage.
  if (asks_to_prescale(ctx, tw, th, pix.get())) {
    const int gridfit = alpha == 1.0f && !(dev->flags & GF_DRAW_FLAG_TYPE3_GLYPH);
    prescale(ctx, dev, pix, &ctm, tw, th, gridfit, &clip);
  }
  unsigned char colorbv[GF_MAX_COLORS + 1];
  gf_overprint op = {};
  gf_overprint* eop = gf_resolve_draw_color(ctx, &op, color, cs, alpha, params, colorbv, state->dest);
  const bool no_interpolation = (dev->super.hints & GF_DONT_INTERPOLATE_IMAGES) != 0;
  // Alpha was already given to gf_resolve_draw_color, so 255 is passed here to keep it from being
  // applied twice.
  gf_paint_image(state->dest, &state->scissor, state->shape, state->group_alpha, pix.get(), &ctm, colorbv, 255,
                 !no_interpolation, dev->flags & GF_DRAW_FLAG_GRIDFIT_TILED, eop);
  });
}

// The state is pushed before any early return, so a later pop_clip has a state to remove even when
// the clip came out empty.
void gf_draw_clip_image_mask(gf_context* ctx, gf_device* device, gf_image* image, const gf_matrix* in_ctm,
                             const gf_rect* scissor) {
  gf_draw_device* dev = draw(device);
  gf_matrix ctm = gf_draw_device_ctm(dev, in_ctm);
  gf_draw_state* below = gf_push_draw_stack(ctx, dev);
  gf_draw_state* top = below + 1;
  const gf_irect clip = gf_draw_state_clip_box(below);

  // An empty image clips everything away until its pop_clip.
  if (image->w == 0 || image->h == 0) {
    top->scissor = gf_empty_irect;
    // With no mask, gf_draw_pop_clip just pops the state and composites nothing.
    top->mask = nullptr;
    return;
  }
  gf_rect unit = {0, 0, 1, 1};
  gf_transform_rect(&unit, &ctm);
  gf_irect bbox;
  gf_irect_from_rect(&bbox, &unit);
  gf_intersect_irect(&bbox, &below->scissor);
  if (scissor) {
    gf_rect s = *scissor;
    // The scissor is in the device's own space, so it takes the device transform alone, not the
    // image's matrix.
    gf_transform_rect(&s, &dev->transform);
    gf_irect is;
    gf_irect_from_rect(&is, &s);
    gf_intersect_irect(&bbox, &is);
  }
  if (empty_area(bbox)) {
    top->scissor = gf_empty_irect;
    top->mask = nullptr;
    return;
  }

  try {
    gf_try_scope guard(ctx);
    int tw = 0, th = 0;
    // A null area asks for the whole image, unlike the fills, which limit the decode to the clip
    // box.
    gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image, nullptr, &ctm, &tw, &th));
    if (!pix) {
      // The mask is still the one shared with the state below, which gf_draw_pop_clip also treats
      // as a plain scissor change.
      top->scissor = gf_empty_irect;
      return;
    }
    if (!gf_begin_clip_layers(ctx, dev, bbox, true)) return;
    if (asks_to_prescale(ctx, tw, th, pix.get()))
      prescale(ctx, dev, pix, &ctm, tw, th, !(dev->flags & GF_DRAW_FLAG_TYPE3_GLYPH), &clip);
    const bool no_interpolation = (dev->super.hints & GF_DONT_INTERPOLATE_IMAGES) != 0;
    // Looked up again from dev->top, so painting does not depend on the earlier pointer after
    // gf_begin_clip_layers.
    top = &dev->stack[dev->top];
    gf_paint_image(top->mask, &bbox, top->shape, top->group_alpha, pix.get(), &ctm, nullptr, 255,
                   !no_interpolation, dev->flags & GF_DRAW_FLAG_GRIDFIT_TILED, nullptr);
    gf_end_clip_layers(ctx, dev);
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, dev);
  }
}

// At full opacity it paints straight into the state's pixmaps. Below that, holders keep the
// temporary layers, so these are released even when painting throws.
void gf_draw_fill_shade(gf_context* ctx, gf_device* device, gf_shade* shade, const gf_matrix* in_ctm, float alpha,
                        const gf_color_params* params) {
  gf_draw_device* dev = draw(device);
  const gf_matrix ctm = gf_draw_device_ctm(dev, in_ctm);
  gf_colorspace* cs = gf_default_colorspace_for(ctx, dev, shade->colorspace);

  gf_rect bounds = gf_bound_shade(ctx, shade, &ctm);
  gf_irect bbox;
  gf_irect_from_rect(&bbox, &bounds);
  const gf_irect clip = gf_draw_state_clip_box(&dev->stack[dev->top]);
  gf_intersect_irect(&bbox, &clip);
  if (empty_area(bbox)) return;

  gf_draw_with_knockout(ctx, dev, [&](gf_draw_state* state) {
  const int w = bbox.x1 - bbox.x0, h = bbox.y1 - bbox.y0;
  // Below full opacity the shading is painted at full strength into layers
  // that are then laid over the state's pixmaps at the alpha.
  gf_pixmap_holder layer_dest, layer_shape, layer_group;
  gf_pixmap* dest = state->dest;
  gf_pixmap* shape = state->shape;
  gf_pixmap* group = state->group_alpha;
  if (alpha < 1) {
    layer_dest.reset(ctx, gf_new_pixmap(ctx, state->dest->colorspace, w, h, state->dest->seps, state->dest->alpha));
    layer_dest->x = bbox.x0;
    layer_dest->y = bbox.y0;
    // A layer with alpha starts transparent. One without cannot mark unpainted pixels, so it
    // starts as a copy of the page, and laying those pixels back over themselves changes nothing.
    if (layer_dest->alpha)
      gf_clear_pixmap(ctx, layer_dest.get());
    else
      gf_copy_pixmap_rect(ctx, layer_dest.get(), state->dest, bbox, dev->default_cs);
    dest = layer_dest.get();
    if (shape) {
      layer_shape.reset(ctx, new_alpha_pixmap(ctx, bbox));
      shape = layer_shape.get();
    }
    if (group) {
      layer_group.reset(ctx, new_alpha_pixmap(ctx, bbox));
      group = layer_group.get();
    }
  }

  if (shade->use_background) {
    gf_color_params bg_params = params ? *params : gf_default_color_params;
    // Changed in a copy, because the shading itself is still painted with the caller's params.
    bg_params.opm = 0;
    unsigned char colorbv[GF_MAX_COLORS + 1];
    gf_overprint bg_op = {};
    // Resolved at full opacity; a lower alpha is applied once, when the layer is laid down.
    const gf_overprint* bg_eop = gf_resolve_draw_color(ctx, &bg_op, shade->background, cs, 1.0f, &bg_params,
                                                       colorbv, dest);
    const int n = dest->n - dest->alpha;
    for (int y = bbox.y0; y < bbox.y1; y++) {
      unsigned char* p = dest->samples + (static_cast<int64_t>(y) - dest->y) * dest->stride +
                         (static_cast<int64_t>(bbox.x0) - dest->x) * dest->n;
      for (int x = 0; x < w; x++, p += dest->n) {
        // Components held back by overprint keep their value, but the alpha byte is written
        // regardless. With dest->n = 5 and one alpha, k runs over 0 to 3 and the alpha is p[4].
        for (int k = 0; k < n; k++)
          if (!bg_eop || !gf_overprint_component(bg_eop, k)) p[k] = colorbv[k];
        if (dest->alpha) p[n] = colorbv[n];
      }
    }
    if (shape) gf_clear_pixmap_rect_white(ctx, shape, bbox);
    if (group) fill_alpha(group, bbox, alpha_byte(alpha));
  }

  gf_overprint op = {};
  const gf_overprint* eop = params && params->op ? gf_set_overprint_mask(ctx, &op, dest, cs) : nullptr;
  gf_paint_shade(ctx, shade, cs, &ctm, dest, params, &bbox, eop);
  // The whole box is marked as covered, not just the pixels the shading reached.
  if (shape) gf_clear_pixmap_rect_white(ctx, shape, bbox);
  if (group) gf_clear_pixmap_rect_white(ctx, group, bbox);

  if (layer_dest) {
    // Dest and group_alpha take the opacity here, while shape is laid down at 255, as it records
    // where paint went rather than how strong it was.
    gf_paint_pixmap(state->dest, layer_dest.get(), alpha_byte(alpha));
    if (layer_shape) gf_paint_pixmap(state->shape, layer_shape.get(), 255);
    if (layer_group) gf_paint_pixmap(state->group_alpha, layer_group.get(), alpha_byte(alpha));
  }
  });
}

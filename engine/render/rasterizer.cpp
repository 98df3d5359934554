/*
 * Holds what the scan converters have in common: creating the record, setting its bounds and the
 * final conversion call. Clip and bounding box are kept in sub-samples, while callers and the
 * convert operation work with pixel boxes, so pixel_box translates between them. The scales in aa
 * must be set before the bounds are reset, because the clip is multiplied by them at that moment.
 */
#include "engine/render/rasterizer.h"

#include "engine/image/pixmap.h"

namespace {

// Division rounding toward minus and plus infinity, right for negative values.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// b must be positive. With b = 17, floor_div(-1) is -1 and ceil_div(-1) is 0, whereas plain
// division gives 0 for both.
int ceil_div(int a, int b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

gf_irect pixel_box(const gf_irect& sub, const gf_aa_context& aa) {
  // Crossed edges mean that nothing was inserted. A box of zero width is still valid: x0 = x1 = 20
  // at 17 sub-samples gives pixels 1..2.
  if (sub.x0 > sub.x1 || sub.y0 > sub.y1) return gf_empty_irect;
  return {floor_div(sub.x0, aa.hscale), floor_div(sub.y0, aa.vscale), ceil_div(sub.x1, aa.hscale),
          ceil_div(sub.y1, aa.vscale)};
}

}  // namespace

gf_rasterizer* gf_new_rasterizer(gf_context* ctx, size_t size, const gf_rasterizer_fns* fns) {
  // size covers a larger record that begins with the common one. The scales in aa are still zero
  // afterwards, and pixel_box divides by them, so the creator must fill them in.
  if (size < sizeof(gf_rasterizer)) size = sizeof(gf_rasterizer);
  auto* r = static_cast<gf_rasterizer*>(gf_calloc(ctx, 1, size));
  r->fns = *fns;
  r->clip = {-GF_RASTER_NO_LIMIT, -GF_RASTER_NO_LIMIT, GF_RASTER_NO_LIMIT, GF_RASTER_NO_LIMIT};
  r->bbox = {GF_RASTER_NO_LIMIT, GF_RASTER_NO_LIMIT, -GF_RASTER_NO_LIMIT, -GF_RASTER_NO_LIMIT};
  return r;
}

void gf_drop_rasterizer(gf_context* ctx, gf_rasterizer* r) {
  // Nothing is freed here; releasing the record is left to the drop operation.
  if (r && r->fns.drop) r->fns.drop(ctx, r);
}

void gf_reset_rasterizer_bounds(gf_context*, gf_rasterizer* r, const gf_irect* scissor) {
  if (scissor->x0 > scissor->x1 || scissor->y0 > scissor->y1) {
    r->clip = {-GF_RASTER_NO_LIMIT, -GF_RASTER_NO_LIMIT, GF_RASTER_NO_LIMIT, GF_RASTER_NO_LIMIT};
  } else {
    // Pixel boxes reach at most 2^24 (irect from rect), so the products stay
    // within 32 bits at 17 sub-samples only up to 2^27; clamp to be safe.
    auto scale = [](int v, int s) {
      int64_t p = int64_t(v) * s;
      if (p > INT32_MAX) return INT32_MAX;
      if (p < INT32_MIN) return INT32_MIN;
      return int32_t(p);
    };
    r->clip = {scale(scissor->x0, r->aa.hscale), scale(scissor->y0, r->aa.vscale),
               scale(scissor->x1, r->aa.hscale), scale(scissor->y1, r->aa.vscale)};
  }
  // The edges start crossed so that the first inserted edge replaces them through plain minimum
  // and maximum.
  r->bbox = {GF_RASTER_NO_LIMIT, GF_RASTER_NO_LIMIT, -GF_RASTER_NO_LIMIT, -GF_RASTER_NO_LIMIT};
}

gf_irect gf_bound_rasterizer(gf_context*, const gf_rasterizer* r) {
  return pixel_box(r->bbox, r->aa);
}

void gf_convert_rasterizer(gf_context* ctx, gf_rasterizer* r, int even_odd, gf_pixmap* pix,
                           const unsigned char* color, const gf_overprint* eop) {
  gf_irect box = pixel_box(r->bbox, r->aa);
  if (box.x0 == box.x1) return;
  gf_irect dest = gf_pixmap_bbox(pix);
  if (gf_is_empty_irect(dest)) box = gf_empty_irect;
  gf_intersect_irect(&box, &dest);
  // Turns the clip back into pixels: a scissor edge of 3 was stored as 51 at 17 sub-samples and
  // returns as 3.
  gf_irect clip = pixel_box(r->clip, r->aa);
  gf_intersect_irect(&box, &clip);
  if (box.x0 == box.x1 || box.y0 == box.y1) return;
  r->fns.convert(ctx, r, even_odd, &box, pix, color, eop);
}

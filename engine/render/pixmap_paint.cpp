/*
 * Composites one pixmap into another over the overlap of their rectangles. Each entry point
 * narrows a box in device coordinates, then walks its rows, with every pixmap addressed through
 * its own origin and stride. The plain, overprint and rectangle forms share paint_rows, while the
 * alpha-only and masked forms run their own loops. An empty overlap returns before any pixel is
 * touched.
 */
#include "engine/render/pixmap_paint.h"

#include "engine/image/pixmap.h"
#include "engine/render/span_paint.h"

namespace {

// Narrows box to the pixmap's rectangle; false when nothing is left.
bool narrow(gf_irect* box, const gf_pixmap* pix) {
  gf_irect r = gf_pixmap_bbox(pix);
  if (gf_is_empty_irect(r)) return false;
  gf_intersect_irect(box, &r);
  return box->x0 < box->x1 && box->y0 < box->y1;
}

unsigned char* at(const gf_pixmap* pix, int x, int y) {
  // The 64-bit arithmetic keeps the row offset from overflowing int. The position must lie inside
  // the pixmap, which the narrowed boxes ensure.
  return pix->samples + (int64_t(y) - pix->y) * pix->stride + (int64_t(x) - pix->x) * pix->n;
}

void paint_rows(gf_pixmap* dst, const gf_pixmap* src, const gf_irect& box, int alpha,
                const gf_overprint* eop) {
  const int k = src->n - src->alpha;
  // One painter serves all rows, since layout and alpha do not change between them; none means
  // there is nothing to paint.
  gf_span_painter paint = gf_pick_span_painter(dst->alpha, src->alpha, k, alpha);
  if (!paint) return;
  const int w = box.x1 - box.x0;
  for (int y = box.y0; y < box.y1; ++y)
    paint(at(dst, box.x0, y), dst->alpha, at(src, box.x0, y), src->alpha, k, w, alpha, eop);
}

}  // namespace

void gf_paint_pixmap(gf_pixmap* dst, const gf_pixmap* src, int alpha) {
  if (alpha == 0) return;
  // paint_rows passes one colour count for both pixmaps, so the counts must agree. Alpha may
  // differ: 4 bytes with alpha matches 3 bytes without.
  if (dst->n - dst->alpha != src->n - src->alpha) return;
  gf_irect box = gf_pixmap_bbox(dst);
  if (gf_is_empty_irect(box) || !narrow(&box, src)) return;
  paint_rows(dst, src, box, alpha, nullptr);
}

void gf_paint_pixmap_overprint(gf_pixmap* dst, const gf_pixmap* src, const gf_overprint* eop) {
  if (dst->n - dst->alpha != src->n - src->alpha) return;
  gf_irect box = gf_pixmap_bbox(dst);
  if (gf_is_empty_irect(box) || !narrow(&box, src)) return;
  paint_rows(dst, src, box, 255, eop);
}

void gf_paint_pixmap_in_rect(gf_pixmap* dst, const gf_pixmap* src, gf_irect rect) {
  // rect is a by-value copy, so narrowing it does not reach the caller. Colour counts are not
  // compared here; equal layouts are the caller's duty.
  if (gf_is_empty_irect(rect) || !narrow(&rect, dst) || !narrow(&rect, src)) return;
  paint_rows(dst, src, rect, 255, nullptr);
}

void gf_paint_pixmap_alpha(gf_pixmap* dst, const gf_pixmap* src, int alpha) {
  if (alpha == 0) return;
  gf_irect box = gf_pixmap_bbox(dst);
  if (gf_is_empty_irect(box) || !narrow(&box, src)) return;
  const int w = box.x1 - box.x0;
  const int sn = src->n;
  const int a = gf_spread(alpha);
  for (int y = box.y0; y < box.y1; ++y) {
    unsigned char* dp = at(dst, box.x0, y);
    // Starts at the last byte of the source pixel, taken as its alpha, and steps by whole pixels,
    // while dp moves one byte and so needs a one-byte destination.
    const unsigned char* sp = at(src, box.x0, y) + sn - 1;
    for (int x = 0; x < w; ++x, ++dp, sp += sn) {
      const int sa = *sp;
      if (alpha == 255)
        *dp = (unsigned char)(sa + gf_mul256(*dp, gf_inv_spread(sa)));
      else
        *dp = (unsigned char)gf_lerp_byte(*dp, sa, (a * sa) >> 8);
    }
  }
}

void gf_paint_pixmap_masked(gf_pixmap* dst, const gf_pixmap* src, const gf_pixmap* mask) {
  gf_irect box = gf_pixmap_bbox(dst);
  // The box must fit all three pixmaps, because each row pointer below is stepped over the full
  // width w.
  if (gf_is_empty_irect(box) || !narrow(&box, src) || !narrow(&box, mask)) return;
  const int k = src->n - src->alpha;
  gf_span_mask_painter paint = gf_pick_span_mask_painter(k, dst->alpha);
  const int w = box.x1 - box.x0;
  for (int y = box.y0; y < box.y1; ++y)
    paint(at(dst, box.x0, y), at(src, box.x0, y), at(mask, box.x0, y), w, k);
}

/*
 * Renders a single page by scaling its bounds to pixels, allocating a pixmap for the rounded box
 * and running the page's contents into it through a draw device.
 */
#include "engine/page_pixmap.h"

#include <climits>
#include <cstdint>

#include "engine/content/run_processor.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page.h"
#include "engine/render/draw_device.h"

gf_pixmap* gf_draw_page_rgb(gf_context* ctx, pdf_document* doc, int index, float dpi,
                            bool (*fits)(int width, int height)) {
  pdf_page_holder page(ctx, pdf_load_page(ctx, doc, index));
  gf_rect bounds;
  pdf_bound_page(ctx, &page->super, &bounds);
  const float scale = dpi / 72;
  const gf_matrix ctm = {scale, 0, 0, scale, 0, 0};
  gf_transform_rect(&bounds, &ctm);
  gf_irect box;
  gf_round_rect(&box, &bounds);
  // Widened before subtracting, so that an extreme box gives a size the next test refuses instead
  // of an int overflow.
  const int64_t w = int64_t(box.x1) - box.x0, h = int64_t(box.y1) - box.y0;
  if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) return nullptr;
  if (fits && !fits(int(w), int(h))) return nullptr;
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), int(w), int(h), nullptr, 0));
  // The pixmap takes the box's origin, since ctm only scales and does not move the page to 0, 0.
  pix->x = box.x0;
  pix->y = box.y0;
  gf_clear_pixmap(ctx, pix.get());
  gf_holder<gf_device, gf_drop_device> dev(ctx, gf_new_draw_device(ctx, nullptr, pix.get()));
  pdf_run_page_contents_for_usage(ctx, doc, page.get(), dev.get(), &ctm, "View");
  gf_close_device(ctx, dev.get());
  return pix.release();
}

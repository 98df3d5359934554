/*
 * Checks that a page has something to draw, flattens its hit boxes into integer frames and hands
 * them with the canvas size and style to the SDK.
 */
#include "search/hit_image.h"

#include <cstdint>

#include "engine/foundation/saturate.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"

// The size comes from the unrounded corners: x from 10.6 to 20.4 gives x 11 and w 10, not 9.
hit_frame frame_of(const gf_rect& hit) {
  const double x0 = hit.x0, y0 = hit.y0, x1 = hit.x1, y1 = hit.y1;
  return {gf_saturate_cast<int>(x0 + 0.5), gf_saturate_cast<int>(y0 + 0.5), gf_saturate_cast<int>(x1 - x0 + 0.5),
          gf_saturate_cast<int>(y1 - y0 + 0.5)};
}

hit_image_start start_hit_image(int page_number, const std::vector<gf_rect>& hits, const gf_rect& page_bounds,
                                const std::string& name, const search_options& o) {
  if (hits.empty()) return hit_image_start::nothing;
  gf_irect r;
  gf_round_rect(&r, &page_bounds);
  const int64_t width = int64_t(r.x1) - r.x0, height = int64_t(r.y1) - r.y0;
  if (width <= 0 || height <= 0) return hit_image_start::nothing;
  // Tested after the hits and bounds, so a page with nothing to draw is no failure even without a
  // name.
  if (name.empty()) return hit_image_start::failed;
  // At 72 dpi a point is one pixel, so boxes and bounds go in unscaled.
  qm_api_set_option(QM_OPTION_RESOLUTION, 72);
  std::vector<int> frames;
  frames.reserve(hits.size() * 4);
  for (const gf_rect& hit : hits) {
    const hit_frame f = frame_of(hit);
    frames.insert(frames.end(), {f.x, f.y, f.w, f.h});
  }
  const uint8_t color[3] = {uint8_t(o.frame_color >> 16), uint8_t(o.frame_color >> 8), uint8_t(o.frame_color)};
  const int started = qm_api_start_hit_image(page_number, int(width), int(height), o.opacity, frames.data(),
                                             int(hits.size()), o.frame_width, color, name.c_str());
  return started == QM_OK ? hit_image_start::started : hit_image_start::failed;
}

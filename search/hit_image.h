// The hit image of one page: the page rendered at 72 dpi, laid over white
// at the chosen opacity, a frame round each hit, saved in the format of the
// image name's extension.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/geometry.h"
#include "search/options.h"

// The frame of a hit box: x0 + 0.5, y0 + 0.5, x1 - x0 + 0.5 and y1 - y0 +
// 0.5, each truncated toward zero, saturated to the int range for boxes far
// off the page (a NaN counts as 0).
struct hit_frame {
  int x, y, w, h;
};
hit_frame frame_of(const gf_rect& hit);

// Starts the image of the page (1-based) with its hits (the page's bounds,
// as the search found them, give the canvas's size) on the band workers
// (qm_api_start_hit_image): `started` then, and qm_api_finish_hit_image
// tells how it ended (an image that fails leaves no file); `nothing` when
// there is nothing to make (no hits, or bounds that round to nothing);
// `failed` when it could not be started, and then no file is left.
enum class hit_image_start { nothing, started, failed };
hit_image_start start_hit_image(int page_number, const std::vector<gf_rect>& hits, const gf_rect& page_bounds,
                                const std::string& name, const search_options& options);

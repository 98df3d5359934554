#include "engine/render/edge_list.h"

#include "engine/foundation/memory.h"

namespace {

void drop_edge_list(gf_context* ctx, gf_rasterizer* r) {
  auto* el = reinterpret_cast<gf_edge_list*>(r);
  gf_free(ctx, el->active);
  gf_free(ctx, el->edges);
  gf_free(ctx, el);
}

int reset_edge_list(gf_context*, gf_rasterizer* r) {
  auto* el = reinterpret_cast<gf_edge_list*>(r);
  el->edge_len = 0;
  el->active_len = 0;
  return 0;
}

void insert_line(gf_context*, gf_rasterizer*, float, float, float, float, int) {}
void insert_rect(gf_context*, gf_rasterizer*, float, float, float, float) {}
void convert(gf_context*, gf_rasterizer*, int, const gf_irect*, gf_pixmap*,
             const unsigned char*, const gf_overprint*) {}
int is_rectangle(gf_context*, gf_rasterizer*) { return 0; }

const gf_rasterizer_fns edge_list_fns = {
    drop_edge_list, reset_edge_list, nullptr, insert_line, insert_rect, nullptr, convert,
    is_rectangle,   0,
};

}  // namespace

gf_rasterizer* gf_new_edge_list_rasterizer(gf_context* ctx) {
  auto* el = reinterpret_cast<gf_edge_list*>(
      gf_new_rasterizer(ctx, sizeof(gf_edge_list), &edge_list_fns));
  gf_rasterizer_holder hold(ctx, &el->super);
  el->edge_cap = 512;
  el->edges = gf_malloc_array_of<gf_edge>(ctx, 512);
  el->active_cap = 64;
  el->active = gf_malloc_array_of<gf_edge*>(ctx, 64);
  return hold.release();
}

#include "engine/image/shade.h"

#include <atomic>

#include "engine/foundation/compressed_buffer.h"
#include "engine/image/colorspace.h"

namespace {

// The area the shade's own data covers, in shading space.
gf_rect bound_mesh(gf_context* ctx, const gf_shade* shade) {
  gf_rect r;
  if (shade->type == 1) {
    r = {shade->u.f.x0, shade->u.f.y0, shade->u.f.x1, shade->u.f.y1};
    gf_transform_rect(&r, &shade->u.f.matrix);
    return r;
  }
  if (shade->type >= 4 && shade->type <= 7) {
    r = {shade->u.m.x0, shade->u.m.y0, shade->u.m.x1, shade->u.m.y1};
    return r;
  }
  gf_throw(ctx, GF_ERROR_GENERIC, "SHD:Unexpected mesh type");
}

}  // namespace

gf_shade* gf_keep_shade(gf_context* ctx, gf_shade* shade) {
  return static_cast<gf_shade*>(gf_keep_storable(ctx, shade ? &shade->storable : nullptr));
}

void gf_drop_shade(gf_context* ctx, gf_shade* shade) {
  if (shade) gf_drop_storable(ctx, &shade->storable);
}

void gf_drop_shade_imp(gf_context* ctx, gf_storable* value) {
  auto* shade = reinterpret_cast<gf_shade*>(value);
  gf_drop_colorspace(ctx, shade->colorspace);
  if (shade->type == 1) gf_free(ctx, shade->u.f.grid);
  gf_free(ctx, shade->function);
  if (shade->table_maker) shade->table_maker->drop(ctx, shade->table_maker);
  gf_drop_compressed_buffer(ctx, shade->mesh);
  gf_free(ctx, shade);
}

void gf_prepare_shade_table(gf_context* ctx, gf_shade* shade) {
  if (!shade->use_function || !shade->table_maker) return;
  std::atomic_ref<float*> table(shade->function);
  if (table.load(std::memory_order_acquire)) return;
  float* made = gf_malloc_array_of<float>(ctx, size_t(GF_SHADE_TABLE) * size_t(shade->function_stride));
  shade->table_maker->fill(ctx, shade->table_maker, shade, made);
  // Threads that painted it at once sampled the same table: the first stays.
  float* none = nullptr;
  if (!table.compare_exchange_strong(none, made, std::memory_order_acq_rel, std::memory_order_acquire))
    gf_free(ctx, made);
}

gf_rect gf_bound_shade(gf_context* ctx, const gf_shade* shade, const gf_matrix* ctm) {
  gf_matrix local;
  gf_concat(&local, &shade->matrix, ctm);
  gf_rect r = shade->bbox;
  if (shade->type != 2 && shade->type != 3) {
    gf_rect extent = bound_mesh(ctx, shade);
    gf_intersect_rect(&r, &extent);
  }
  gf_transform_rect(&r, &local);
  return r;
}

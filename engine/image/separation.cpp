// Separations.
#include "engine/image/separation.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/foundation/saturate.h"
#include "engine/foundation/store.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"

namespace {

bool same_name(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Light, not ink: process values start full and are darkened.
bool is_additive(const gf_colorspace* cs) {
  int type = gf_colorspace_type(cs);
  return type != GF_COLORSPACE_CMYK && type != GF_COLORSPACE_SEPARATION;
}

int colorant_count(gf_context* ctx, const gf_colorspace* cs) {
  int n = gf_colorspace_n(cs);
  if (n > GF_MAX_COLORS) gf_throw(ctx, GF_ERROR_GENERIC, "CS4199:指定色範囲外");
  return n;
}

// The process component of the destination that a colorant names, or -1.
// Additive destinations take no colorant by name: a tint is ink, their
// components are light.
int process_component(const gf_colorspace* ds, const char* name) {
  if (is_additive(ds)) return -1;
  for (int j = 0; j < ds->n && j < GF_MAX_COLORS; ++j)
    if (same_name(ds->colorants[j], name)) return j;
  return -1;
}

// The separations behind a pixmap's spot components (or a list's spot
// separations), in component order.
struct spot_table {
  const gf_separations* seps = nullptr;
  int count = 0;
  int sep[GF_MAX_COLORS];

  const char* name(int j) const { return seps->name[sep[j]]; }

  // The spot named so, searching after the one matched last and wrapping
  // around; -1 when none.
  int find(const char* name, int last) const {
    for (int k = 1; k <= count; ++k) {
      int j = (last + k) % count;
      if (same_name(this->name(j), name)) return j;
    }
    return -1;
  }
};

spot_table spots_of_list(gf_context* ctx, const gf_separations* seps) {
  spot_table t;
  t.seps = seps;
  if (!seps) return t;
  for (int i = 0; i < seps->count; ++i) {
    if (gf_separation_state(seps, i) != GF_SEPARATION_SPOT) continue;
    if (t.count >= GF_MAX_COLORS) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:137");
    t.sep[t.count++] = i;
  }
  return t;
}

// A pixmap whose list does not account for its spot components cannot be
// mapped by name.
spot_table spots_of_pixmap(gf_context* ctx, const gf_pixmap* pix) {
  if (pix->s && !pix->seps) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:137");
  spot_table t = spots_of_list(ctx, pix->seps);
  if (t.count != pix->s) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:137");
  return t;
}

unsigned char clamp_byte(float v, int limit) {
  if (!(v > 0)) return 0;
  return (unsigned char)std::min(gf_saturate_cast<int>(v), limit);
}

// A single-colour converter with a memo by input colour, or (with a proof
// space, which the memo does not key) a plain one.
class pixel_converter {
 public:
  pixel_converter(gf_context* ctx, gf_colorspace* prf, gf_colorspace* ds, gf_colorspace* ss,
                  const gf_color_params* params)
      : ctx_(ctx), cached_(!prf) {
    if (cached_) gf_init_cached_color_converter(ctx, &cc_, ds, ss, params);
    else gf_pick_color_converter(ctx, &cc_, prf, ds, ss, params);
  }
  ~pixel_converter() {
    if (cached_) gf_fin_cached_color_converter(ctx_, &cc_);
    else gf_drop_color_converter(ctx_, &cc_);
  }
  pixel_converter(const pixel_converter&) = delete;
  pixel_converter& operator=(const pixel_converter&) = delete;
  void convert(float* out, const float* in) { cc_.convert(ctx_, &cc_, out, in); }

 private:
  gf_context* ctx_;
  bool cached_;
  gf_color_converter cc_{};
};

// Row walk over two views of the same size.
template <class Pixel>
void each_pixel(gf_pixmap* dv, gf_pixmap* sv, Pixel pixel) {
  for (int y = 0; y < dv->h; ++y) {
    unsigned char* d = dv->samples + y * dv->stride;
    const unsigned char* s = sv->samples + y * sv->stride;
    for (int x = 0; x < dv->w; ++x, d += dv->n, s += sv->n) pixel(d, s);
  }
}

// Source of a Separation or DeviceN space: every colorant goes by name into
// a destination component, or is set aside and converted through the
// source space.
void copy_from_device_n(gf_context* ctx, gf_pixmap* dv, gf_pixmap* sv, const spot_table& dspots,
                        const gf_color_params* params, gf_colorspace* prf) {
  gf_colorspace* ds = dv->colorspace;
  gf_colorspace* ss = sv->colorspace;
  const int sn = colorant_count(ctx, ss);
  const int dc = gf_colorspace_n(ds);
  const int dn = dv->n, src_n = sv->n;
  const bool additive = is_additive(ds);

  enum kind { SKIP, ALL, PROCESS, SPOT, ASIDE };
  struct route {
    kind k;
    int index;
  } routes[GF_MAX_COLORS];
  int aside[GF_MAX_COLORS];
  size_t asides = 0;
  int last = -1;
  for (int i = 0; i < sn; ++i) {
    const char* name = ss->colorants[i];
    routes[i] = {ASIDE, 0};
    if (same_name(name, "All")) {
      routes[i] = {ALL, 0};
    } else if (same_name(name, "None")) {
      routes[i] = {SKIP, 0};
    } else if (name) {
      int j = dspots.count ? dspots.find(name, last) : -1;
      if (j >= 0) {
        routes[i] = {SPOT, dc + j};
        last = j;
      } else if ((j = process_component(ds, name)) >= 0) {
        routes[i] = {PROCESS, j};
      }
    }
    if (routes[i].k == ASIDE) aside[asides++] = i;
  }

  // Subtractive destinations add each set-aside colorant's own colour,
  // converted once, in proportion to its byte.
  float alone[GF_MAX_COLORS][GF_MAX_COLORS];
  if (asides && !additive) {
    gf_color_converter_scope cc(ctx, prf, ds, ss, params);
    for (size_t k = 0; k < asides; ++k) {
      float in[GF_MAX_COLORS] = {};
      in[aside[k]] = 1;
      cc.convert(alone[k], in);
    }
  }
  std::optional<pixel_converter> mixed;
  if (asides && additive && dc > 0) mixed.emplace(ctx, prf, ds, ss, params);
  // The last additive mix, reused while the set-aside bytes repeat.
  unsigned char last_in[GF_MAX_COLORS + 1];
  unsigned char last_out[GF_MAX_COLORS];
  bool have_last = false;

  each_pixel(dv, sv, [&](unsigned char* d, const unsigned char* s) {
    const int a = sv->alpha ? s[src_n - 1] : 255;
    std::memset(d, additive ? a : 0, size_t(dc));
    std::memset(d + dc, 0, size_t(dn - dc - dv->alpha));
    if (dv->alpha) d[dn - 1] = (unsigned char)a;
    for (int i = 0; i < sn; ++i) {
      switch (routes[i].k) {
        case ALL:
          for (int j = 0; j < dc; ++j) d[j] = (unsigned char)(additive ? std::max(a - s[i], 0) : s[i]);
          for (int j = dc; j < dn - dv->alpha; ++j) d[j] = s[i];
          break;
        case PROCESS:
        case SPOT: d[routes[i].index] = s[i]; break;
        default: break;
      }
    }
    if (!asides || dc == 0) return;
    if (additive) {
      if (a == 0) {
        std::memset(d, 0, size_t(dc));
        return;
      }
      unsigned char key[GF_MAX_COLORS + 1];
      for (size_t k = 0; k < asides; ++k) key[k] = s[aside[k]];
      key[asides] = (unsigned char)a;
      if (!have_last || std::memcmp(key, last_in, asides + 1) != 0) {
        float in[GF_MAX_COLORS] = {}, out[GF_MAX_COLORS];
        for (size_t k = 0; k < asides; ++k) in[aside[k]] = float(s[aside[k]]) / float(a);
        mixed->convert(out, in);
        for (int j = 0; j < dc; ++j) last_out[j] = clamp_byte(out[j] * float(a), a);
        std::memcpy(last_in, key, asides + 1);
        have_last = true;
      }
      std::memcpy(d, last_out, size_t(dc));
    } else {
      for (int j = 0; j < dc; ++j) {
        float v = d[j];
        for (size_t k = 0; k < asides; ++k) v += float(s[aside[k]]) * alone[k][j];
        d[j] = clamp_byte(v, a);
      }
    }
  });
}

// Destination spots take the source spots of the same name; source spots
// left over are mixed into the process components through their
// equivalent colours.
void map_spots(gf_context* ctx, gf_pixmap* dv, gf_pixmap* sv, const spot_table& dspots,
               const spot_table& sspots, const gf_color_params* params, gf_colorspace* prf) {
  if (!dspots.count && !sspots.count) return;
  const int dc = gf_colorspace_n(dv->colorspace), sc = gf_colorspace_n(sv->colorspace);
  const bool additive = is_additive(dv->colorspace);
  int partner[GF_MAX_COLORS];
  bool used[GF_MAX_COLORS] = {};
  for (int j = 0; j < dspots.count; ++j) {
    partner[j] = -1;
    for (int k = 0; k < sspots.count; ++k)
      if (!used[k] && same_name(dspots.name(j), sspots.name(k))) {
        partner[j] = k;
        used[k] = true;
        break;
      }
  }
  int left[GF_MAX_COLORS], lefts = 0;
  float equivalent[GF_MAX_COLORS][GF_MAX_COLORS + 1];
  if (dc > 0)
    for (int k = 0; k < sspots.count; ++k)
      if (!used[k]) {
        gf_equivalent_separation_color(ctx, sspots.seps, sspots.sep[k], params, dv->colorspace,
                                       prf, equivalent[lefts]);
        left[lefts++] = k;
      }

  each_pixel(dv, sv, [&](unsigned char* d, const unsigned char* s) {
    for (int j = 0; j < dspots.count; ++j) d[dc + j] = partner[j] >= 0 ? s[sc + partner[j]] : 0;
    const int limit = sv->alpha ? s[sv->n - 1] : 255;
    for (int m = 0; m < lefts; ++m) {
      const int ink = s[sc + left[m]];
      if (!ink) continue;
      for (int p = 0; p < dc; ++p) {
        float e = equivalent[m][p];
        float v = additive ? d[p] - ink * (1 - e) : d[p] + ink * e;
        d[p] = clamp_byte(v, limit);
      }
    }
  });
}

}  // namespace

gf_separations* gf_new_separations(gf_context* ctx) {
  auto* seps = gf_malloc_struct<gf_separations>(ctx);
  seps->refs = 1;
  return seps;
}

gf_separations* gf_keep_separations(gf_context* ctx, gf_separations* seps) {
  return gf_keep(ctx, seps);
}

void gf_drop_separations(gf_context* ctx, gf_separations* seps) {
  if (!seps || !gf_drop_reference(ctx, seps)) return;
  for (int i = 0; i < seps->count; ++i) {
    gf_free(ctx, seps->name[i]);
    gf_drop_colorspace(ctx, seps->cs[i]);
  }
  gf_free(ctx, seps);
}

void gf_add_separation(gf_context* ctx, gf_separations* seps, const char* name,
                       gf_colorspace* cs, int cs_pos) {
  if (!seps) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:62");
  if (seps->count >= GF_MAX_SEPARATIONS) gf_throw(ctx, GF_ERROR_GENERIC, "SEP67:Too many");
  const int i = seps->count;
  seps->name[i] = name ? gf_strdup(ctx, name) : nullptr;
  seps->cs[i] = gf_keep_colorspace(ctx, cs);
  seps->cs_pos[i] = uint8_t(cs_pos);
  seps->state[i / 16] &= ~(3u << (2 * (i % 16)));
  seps->count = i + 1;
}

int gf_count_separations(const gf_separations* seps) { return seps ? seps->count : 0; }

int gf_count_active_separations(gf_context*, const gf_separations* seps) {
  if (!seps) return 0;
  int active = 0;
  for (int i = 0; i < seps->count; ++i)
    if (gf_separation_state(seps, i) == GF_SEPARATION_SPOT) ++active;
  return active;
}

int gf_separation_state(const gf_separations* seps, int i) {
  if (!seps || i < 0 || i >= seps->count) return GF_SEPARATION_COMPOSITE;
  int state = (seps->state[i / 16] >> (2 * (i % 16))) & 3;
  return state == 3 ? GF_SEPARATION_DISABLED : state;
}

void gf_set_separation_state(gf_context* ctx, gf_separations* seps, int i, int state) {
  if (!seps || i < 0 || i >= seps->count) return;
  state &= 3;
  const int old = gf_separation_state(seps, i);
  const int shift = 2 * (i % 16);
  seps->state[i / 16] = (seps->state[i / 16] & ~(3u << shift)) | (uint32_t(state) << shift);
  if (old != (state == 3 ? GF_SEPARATION_DISABLED : state)) gf_empty_store(ctx);
}

const char* gf_separation_name(const gf_separations* seps, int i) {
  if (!seps || i < 0 || i >= seps->count) return nullptr;
  return seps->name[i];
}

gf_separations* gf_clone_separations_for_group(gf_context* ctx, gf_separations* seps) {
  if (!seps || seps->count == 0) return nullptr;
  bool composite = false;
  for (int i = 0; i < seps->count && !composite; ++i)
    composite = gf_separation_state(seps, i) == GF_SEPARATION_COMPOSITE;
  if (!composite) return gf_keep_separations(ctx, seps);

  gf_separations_holder clone(ctx, gf_new_separations(ctx));
  for (int i = 0; i < seps->count; ++i) {
    if (gf_separation_state(seps, i) == GF_SEPARATION_DISABLED) continue;
    if (clone->count >= GF_MAX_SEPARATIONS) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:103");
    gf_add_separation(ctx, clone.get(), seps->name[i], seps->cs[i], seps->cs_pos[i]);
    gf_set_separation_state(ctx, clone.get(), clone->count - 1, GF_SEPARATION_SPOT);
  }
  return clone.release();
}

void gf_equivalent_separation_color(gf_context* ctx, const gf_separations* seps, int i,
                                    const gf_color_params* params, gf_colorspace* ds,
                                    gf_colorspace* prf, float* out) {
  if (!seps || i < 0 || i >= seps->count) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:137");
  if (gf_colorspace* cs = seps->cs[i]) {
    if (seps->cs_pos[i] >= colorant_count(ctx, cs))
      gf_throw(ctx, GF_ERROR_GENERIC, "CS4199:指定色範囲外");
    float in[GF_MAX_COLORS] = {};
    in[seps->cs_pos[i]] = 1;
    gf_color_converter_scope cc(ctx, prf, ds, cs, params);
    cc.convert(out, in);
    return;
  }
  uint32_t stored;
  switch (gf_colorspace_n(ds)) {
    case 3: stored = seps->rgba[i]; break;
    case 4: stored = seps->cmyk[i]; break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "SEP:1064");
  }
  unsigned char bytes[4];
  std::memcpy(bytes, &stored, 4);
  for (int k = 0; k < 4; ++k) out[k] = bytes[k] / 255.0f;
}

void gf_convert_separation_color(gf_context* ctx, const gf_color_params* params,
                                 gf_colorspace* ds, const gf_separations* dseps, float* out,
                                 gf_colorspace* ss, const float* in) {
  const int dc = gf_colorspace_n(ds);
  const spot_table spots = spots_of_list(ctx, dseps);
  if (dc + spots.count > GF_MAX_COLORS) gf_throw(ctx, GF_ERROR_GENERIC, "SEP:137");
  const bool additive = is_additive(ds);
  for (int j = 0; j < dc; ++j) out[j] = additive ? 1.0f : 0.0f;
  for (int j = 0; j < spots.count; ++j) out[dc + j] = 0;

  const int sn = colorant_count(ctx, ss);
  float aside[GF_MAX_COLORS] = {};
  bool any_aside = false;
  int last = -1;
  for (int i = 0; i < sn; ++i) {
    const char* name = ss->colorants[i];
    if (!name) continue;
    if (i == 0 && !std::strcmp(name, "All")) {
      if (sn > 1) gf_warn(ctx, "All found in DeviceN space");
      // Every plate takes the tint; light is what the ink leaves.
      for (int j = 0; j < dc; ++j) out[j] = additive ? 1 - in[0] : in[0];
      for (int j = 0; j < spots.count; ++j) out[dc + j] = in[0];
      return;
    }
    if (!std::strcmp(name, "None")) continue;
    int j = spots.count ? spots.find(name, last) : -1;
    if (j >= 0) {
      out[dc + j] = in[i];
      last = j;
    } else if ((j = process_component(ds, name)) >= 0) {
      out[j] += in[i];
    } else {
      aside[i] = in[i];
      any_aside = true;
    }
  }
  if (any_aside && dc > 0) {
    float converted[GF_MAX_COLORS];
    gf_color_converter_scope cc(ctx, nullptr, ds, ss, params);
    cc.convert(converted, aside);
    // An additive destination has nothing to add to: the conversion is its
    // colour.
    for (int j = 0; j < dc; ++j) out[j] = additive ? converted[j] : out[j] + converted[j];
  }
  for (int j = 0; j < dc; ++j) out[j] = std::clamp(out[j], 0.0f, 1.0f);
}

gf_pixmap* gf_copy_pixmap_with_separations(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                           const gf_color_params* params, gf_colorspace* prf,
                                           gf_default_colorspaces* default_cs) {
  gf_irect r = gf_pixmap_bbox(dst);
  gf_irect sb = gf_pixmap_bbox(src);
  gf_intersect_irect(&r, &sb);
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return dst;
  gf_pixmap dv = gf_pixmap_view(dst, r);
  gf_pixmap sv = gf_pixmap_view(src, r);
  const spot_table dspots = spots_of_pixmap(ctx, dst);
  gf_colorspace* ds = dst->colorspace;
  gf_colorspace* ss = src->colorspace;

  if (gf_colorspace_type(ss) == GF_COLORSPACE_SEPARATION && ss != ds) {
    copy_from_device_n(ctx, &dv, &sv, dspots, params, prf);
    return dst;
  }
  const spot_table sspots = spots_of_pixmap(ctx, src);
  if (ss == ds && !prf) {
    const int dc = gf_colorspace_n(ds);
    each_pixel(&dv, &sv, [&](unsigned char* d, const unsigned char* s) {
      std::memcpy(d, s, size_t(dc));
      if (dv.alpha) d[dv.n - 1] = sv.alpha ? s[sv.n - 1] : 255;
    });
  } else {
    gf_pixmap_converter convert = gf_find_pixmap_converter(ctx, ds, ss);
    convert(ctx, &dv, &sv, prf, default_cs, params, 0);
  }
  map_spots(ctx, &dv, &sv, dspots, sspots, params, prf);
  return dst;
}

gf_pixmap* gf_convert_pixmap_separations(gf_context* ctx, gf_pixmap* src, const gf_irect* rect,
                                         gf_colorspace* ds, gf_separations* dseps,
                                         const gf_color_params* params,
                                         gf_default_colorspaces* default_cs) {
  gf_irect r = gf_pixmap_bbox(src);
  if (rect && !gf_is_infinite_irect(*rect)) gf_intersect_irect(&r, rect);
  const int w = std::max(r.x1 - r.x0, 0), h = std::max(r.y1 - r.y0, 0);
  gf_pixmap_holder dst(ctx, gf_new_pixmap(ctx, ds, w, h, dseps, src->alpha));
  dst->x = r.x0;
  dst->y = r.y0;
  dst->flags = (dst->flags & ~GF_PIXMAP_FLAG_INTERPOLATE) |
               (src->flags & GF_PIXMAP_FLAG_INTERPOLATE);
  gf_copy_pixmap_with_separations(ctx, dst.get(), src, params, nullptr, default_cs);
  return dst.release();
}

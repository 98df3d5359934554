// ICC links and the converters through them.
#include "engine/image/icc_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/icc_profile.h"
#include "engine/image/pixmap.h"

namespace {

// Gives the engine only when the context also has an instance of it, as the engine calls below all
// take that instance. Null means that no engine can be used.
const gf_cmm_engine* engine_of(gf_context* ctx) {
  const gf_cmm_engine* cmm = gf_get_cmm_engine(ctx);
  return cmm && ctx->cmm_instance ? cmm : nullptr;
}

// These spaces carry a profile and have no to_rgb, so walks down a base chain must stop at them.
bool is_icc_or_cal(const gf_colorspace* cs) {
  return cs && (cs->flags & (GF_COLORSPACE_IS_ICC | GF_COLORSPACE_IS_CAL));
}

// A built-in device profile of the engine's: ICC-based and flagged device.
bool is_icc_device(const gf_colorspace* cs, int type) {
  return cs && (cs->flags & GF_COLORSPACE_IS_ICC) && (cs->flags & GF_COLORSPACE_IS_DEVICE) &&
         cs->type == type;
}

gf_colorspace* base_of(gf_colorspace* cs) { return cs->base ? cs->base(cs) : nullptr; }

// Reads a profile on first use. The handle marks it as read; while it stays null, each later call
// tries again.
void read_profile(gf_context* ctx, gf_icc_profile* profile) {
  const gf_cmm_engine* cmm = engine_of(ctx);
  if (cmm && profile && !profile->handle) cmm->init_profile(ctx, ctx->cmm_instance, profile);
}

// The record takes over the caller's reference to buf only by returning. If the allocation throws,
// buf is still the caller's to drop, which is why the callers below catch. The digest made here
// identifies the profile in link keys.
gf_icc_profile* new_profile(gf_context* ctx, gf_buffer* buf) {
  auto* profile = static_cast<gf_icc_profile*>(gf_calloc(ctx, 1, sizeof(gf_icc_profile)));
  profile->buffer = buf;
  gf_md5_buffer(buf, profile->digest);
  return profile;
}

// One step of a base chain: the colour in the space's base, clamped there.
gf_colorspace* step_to_base(gf_context* ctx, gf_colorspace* cs, float* color) {
  gf_colorspace* base = base_of(cs);
  float b[GF_MAX_COLORS] = {};
  // An Indexed space's to_rgb leads to RGB while the context's RGB space is
  // a device space; the chain needs its base colour.
  if (cs->type == GF_COLORSPACE_INDEXED) gf_indexed_to_base(ctx, cs, color, b);
  else cs->to_rgb(ctx, cs, color, b);
  base->clamp(base, b, color);
  return base;
}

// The colour (in 0..1 for every component) through the converter's link.
void convert_through_link(gf_context* ctx, gf_color_converter* cc, float* out, const float* in) {
  auto* link = static_cast<gf_icc_link*>(cc->link);
  const int dn = gf_colorspace_n(cc->ds);
  // No link means device gray into CMYK: gray 0.25 becomes 0, 0, 0 and black 0.75.
  if (!link) {
    out[0] = out[1] = out[2] = 0;
    out[3] = 1 - in[0];
    return;
  }
  // Equal profiles need no engine, and copying avoids the rounding to 16 bits.
  if (link->is_identity) {
    std::memcpy(out, in, sizeof(float) * size_t(dn));
    return;
  }
  uint16_t in16[GF_MAX_COLORS], out16[GF_MAX_COLORS] = {};
  // The engine works on 16-bit components: 1.0 becomes 65535, and 1.2 is clamped to the same. The
  // count is that of the profile the link starts from, which may differ from that of the
  // converter's source space.
  for (int i = 0; i < cc->link_n && i < GF_MAX_COLORS; ++i)
    in16[i] = gf_saturate_cast<uint16_t>(std::clamp(in[i], 0.0f, 1.0f) * 65535);
  engine_of(ctx)->transform_color(ctx, ctx->cmm_instance, link, out16, in16);
  for (int i = 0; i < dn; ++i) out[i] = std::clamp(out16[i] / 65535.0f, 0.0f, 1.0f);
}

}  // namespace

// Link keys.

int gf_make_link_hash_key(gf_context*, gf_store_hash* hash, void* key_) {
  auto* key = static_cast<gf_link_key*>(key_);
  std::memcpy(hash->u.link.src_md5, key->src_md5, 16);
  std::memcpy(hash->u.link.dst_md5, key->dst_md5, 16);
  // Bits 0-1 hold ri, 2 bp, 3 the two-byte depth, 4 proof, 5-9 and 10-14 the extras of source and
  // destination, 15 copy_spots. With ri 1, bp 1, depth 2 and the rest 0 the value is 1 + 4 + 8 =
  // 13.
  hash->u.link.flags = (unsigned short)((key->ri & 3) | (key->bp & 1) << 2 |
                                        (key->depth == 2) << 3 | (key->proof & 1) << 4 |
                                        (key->src_extras & 31) << 5 | (key->dst_extras & 31) << 10 |
                                        (key->copy_spots & 1) << 15);
  return 1;
}

void* gf_keep_store_key(gf_context* ctx, void* key) { return gf_keep_reference(ctx, key); }

// The key is one plain block without references of its own, so the last drop frees it directly.
void gf_drop_link_key(gf_context* ctx, void* key) {
  if (key && gf_drop_reference(ctx, key)) gf_free(ctx, key);
}

// Gives 0 for equal keys and 1 otherwise, without any ordering. A new field that changes the link
// must be compared here and packed in the hash key too, or the wrong link could be reused.
int gf_compare_link_keys(gf_context*, void* a_, void* b_) {
  auto* a = static_cast<gf_link_key*>(a_);
  auto* b = static_cast<gf_link_key*>(b_);
  const bool same = !std::memcmp(a->src_md5, b->src_md5, 16) &&
                    !std::memcmp(a->dst_md5, b->dst_md5, 16) && a->ri == b->ri && a->bp == b->bp &&
                    a->src_extras == b->src_extras && a->dst_extras == b->dst_extras &&
                    a->copy_spots == b->copy_spots && a->depth == b->depth && a->proof == b->proof;
  return same ? 0 : 1;
}

void gf_format_link_key(gf_context*, char* buf, size_t size, void* key_) {
  auto* key = static_cast<gf_link_key*>(key_);
  char src[33], dst[33];
  // Each snprintf writes two digits and a terminator, which the next one overwrites; 16 bytes thus
  // need 33 characters. Keys that differ only in their parameters print alike.
  for (int i = 0; i < 16; ++i) {
    std::snprintf(src + 2 * i, 3, "%02x", key->src_md5[i]);
    std::snprintf(dst + 2 * i, 3, "%02x", key->dst_md5[i]);
  }
  std::snprintf(buf, size, "(link src_md5=%s dst_md5=%s)", src, dst);
}

const gf_store_key_ops gf_link_key_ops = {gf_make_link_hash_key, gf_keep_store_key,
                                          gf_drop_link_key,      gf_compare_link_keys,
                                          gf_format_link_key,    nullptr};

// Links.

void gf_drop_icc_link_imp(gf_context* ctx, gf_storable* value) {
  // The cast relies on storable being the first member of the link. The engine's handle has to go
  // before the memory that holds it; identity links have none.
  auto* link = reinterpret_cast<gf_icc_link*>(value);
  if (link->handle)
    if (const gf_cmm_engine* cmm = engine_of(ctx)) cmm->fin_link(ctx, ctx->cmm_instance, link);
  gf_free(ctx, link);
}

gf_icc_link* gf_keep_icc_link(gf_context* ctx, gf_icc_link* link) {
  return static_cast<gf_icc_link*>(gf_keep_storable(ctx, &link->storable));
}

void gf_drop_icc_link(gf_context* ctx, gf_icc_link* link) {
  if (link) gf_drop_storable(ctx, &link->storable);
}

// Makes a link with one reference, owned by the caller. It does not touch the store;
// gf_get_icc_link does that.
gf_icc_link* gf_new_icc_link(gf_context* ctx, gf_icc_profile* dst, int dst_extras,
                             gf_icc_profile* src, int src_extras, gf_icc_profile* prf,
                             const gf_color_params* params, int byte_depth, int copy_spots) {
  auto* link = static_cast<gf_icc_link*>(gf_calloc(ctx, 1, sizeof(gf_icc_link)));
  link->storable.refs = 1;
  link->storable.drop = gf_drop_icc_link_imp;
  // Equal digests mean equal profiles, so colours pass unchanged. A proof profile rules this out,
  // since it may alter colours even between equal profiles.
  if (!prf && !std::memcmp(src->digest, dst->digest, 16)) {
    link->is_identity = 1;
    return link;
  }
  try {
    gf_try_scope guard(ctx);
    const gf_cmm_engine* cmm = engine_of(ctx);
    if (!cmm) gf_throw(ctx, GF_ERROR_GENERIC, "ICC564:プロファイルリンク不正");
    cmm->init_link(ctx, ctx->cmm_instance, link, dst, dst_extras, src, src_extras, prf,
                   params ? params : &gf_default_color_params, 0, byte_depth, copy_spots);
  } catch (const gf_error&) {
    // The link is freed directly and not dropped, as the engine has not completed it.
    gf_free(ctx, link);
    gf_rethrow(ctx);
  }
  return link;
}

// Finds the link in the store or makes and stores it. The caller gets a reference to drop, and
// src_n receives the component count of the source profile, which for a space such as Indexed is
// that of its base. It throws when either side has no profile the engine has read.
gf_icc_link* gf_get_icc_link(gf_context* ctx, gf_colorspace* ds, int dst_extras,
                             gf_colorspace* ss, int src_extras, gf_colorspace* prf,
                             const gf_color_params* params, int byte_depth, int copy_spots,
                             int* src_n) {
  if (!params) params = &gf_default_color_params;
  // One step under the lock: the shared spaces' profiles are written and
  // read once, and threads asking for the same link make it once.
  gf_lock_guard lock(ctx, GF_LOCK_COLOR_LINKS);
  gf_icc_profile* src = gf_find_icc_profile(ctx, ss);
  gf_icc_profile* dst = gf_find_icc_profile(ctx, ds);
  // A profile the engine could not read is as good as none.
  if (!src || !dst || !src->handle || !dst->handle)
    gf_throw(ctx, GF_ERROR_GENERIC, "ICC564:プロファイルリンク不正");
  *src_n = src->n;
  gf_icc_profile* proof = prf ? gf_find_icc_profile(ctx, prf) : nullptr;
  // A proof profile that cannot be read is left out, while source and destination are required
  // above.
  if (proof && !proof->handle) proof = nullptr;

  // The key starts with this function's own reference, which both ways out below give back.
  // Setting it up needs no more throwing calls, so the try block can begin after it.
  auto* key = static_cast<gf_link_key*>(gf_calloc(ctx, 1, sizeof(gf_link_key)));
  key->refs = 1;
  std::memcpy(key->src_md5, src->digest, 16);
  std::memcpy(key->dst_md5, dst->digest, 16);
  key->ri = params->ri;
  key->bp = params->bp;
  key->src_extras = src_extras;
  key->dst_extras = dst_extras;
  key->copy_spots = copy_spots;
  key->depth = byte_depth;
  key->proof = proof != nullptr;

  gf_icc_link* link = nullptr;
  try {
    gf_try_scope guard(ctx);
    link = static_cast<gf_icc_link*>(gf_find_item(ctx, gf_drop_icc_link_imp, key, &gf_link_key_ops));
    if (!link) {
      link = gf_new_icc_link(ctx, dst, dst_extras, src, src_extras, proof, params, byte_depth,
                             copy_spots);
      auto* stored = static_cast<gf_icc_link*>(
          gf_store_item(ctx, key, link, sizeof(gf_icc_link), &gf_link_key_ops));
      // The store already held an equal link: that one is used and the new one given up, so that
      // equal requests share one link.
      if (stored) {
        gf_drop_icc_link(ctx, link);
        link = stored;
      }
    }
  } catch (const gf_error&) {
    // A failure to store is no failure to convert: once the link exists it is returned without
    // being stored. Only when there is none does the error go on.
    gf_drop_link_key(ctx, key);
    if (!link) gf_rethrow(ctx);
    return link;
  }
  gf_drop_link_key(ctx, key);
  return link;
}

// Profiles of spaces.

gf_colorspace* gf_icc_base(gf_colorspace* cs) {
  while (cs && !is_icc_or_cal(cs)) cs = base_of(cs);
  // An Indexed space over an ICC-based one gives the latter; null means the chain ended without
  // reaching a profile.
  return cs;
}

// Gives the profile as a borrowed pointer: it stays owned by the space found at the end of the
// chain, so nothing is dropped by the caller. A calibrated space gets its profile written on first
// use. The handle may still be null if the engine could not read it.
gf_icc_profile* gf_find_icc_profile(gf_context* ctx, gf_colorspace* cs) {
  cs = gf_icc_base(cs);
  if (!cs) return nullptr;
  if (cs->flags & GF_COLORSPACE_IS_CAL) return gf_cal_icc_profile(ctx, cs);
  auto* profile = static_cast<gf_icc_profile*>(cs->data);
  read_profile(ctx, profile);
  return profile;
}

// Writes the profile once and keeps it in the space's data; later calls return at once.
void gf_make_cal_profile(gf_context* ctx, gf_colorspace* cs) {
  auto* cal = static_cast<gf_cal_data*>(cs->data);
  if (cal->profile) return;
  gf_buffer* buf = gf_new_icc_profile_from_cal(ctx, cal);
  try {
    gf_try_scope guard(ctx);
    cal->profile = new_profile(ctx, buf);
  } catch (const gf_error&) {
    // The record was not made, so the buffer still belongs here.
    gf_drop_buffer(ctx, buf);
    gf_rethrow(ctx);
  }
}

// Gives the calibrated space's profile, read by the engine where possible. Replacing a record
// frees the old one, so pointers to it must not be held across this call.
gf_icc_profile* gf_cal_icc_profile(gf_context* ctx, gf_colorspace* cs) {
  auto* cal = static_cast<gf_cal_data*>(cs->data);
  gf_make_cal_profile(ctx, cs);
  read_profile(ctx, cal->profile);
  if (cal->profile->handle) return cal->profile;

  // The engine cannot read the written profile: the device profile of the
  // same count stands in, remembered in its place.
  const char* name = cal->n == 1 ? "DeviceGray" : cal->n == 3 ? "DeviceRGB" : cal->n == 4 ? "DeviceCMYK" : nullptr;
  // Only counts of 1, 3 and 4 have a device profile to stand in.
  if (!name) gf_throw(ctx, GF_ERROR_GENERIC, "ICC530:不正形式");
  size_t size = 0;
  const unsigned char* data = gf_builtin_icc_profile(name, &size);
  gf_buffer* buf = gf_new_buffer_from_shared_data(ctx, data, size);
  gf_icc_profile* standard;
  try {
    gf_try_scope guard(ctx);
    standard = new_profile(ctx, buf);
  } catch (const gf_error&) {
    gf_drop_buffer(ctx, buf);
    gf_rethrow(ctx);
  }
  // The old record goes only after its replacement exists; a throw above leaves the space with a
  // valid one.
  gf_free_icc_profile(ctx, cal->profile);
  cal->profile = standard;
  read_profile(ctx, standard);
  return standard;
}

// Converters.

bool gf_icc_pair(gf_context* ctx, gf_colorspace* ds, gf_colorspace* ss) {
  return engine_of(ctx) && gf_icc_base(ds) && gf_icc_base(ss);
}

// Chooses the conversion function and fetches its link. A source with its own profile feeds the
// link directly; any other is first taken down its base chain for each colour.
void gf_pick_icc_color_converter(gf_context* ctx, gf_color_converter* cc, gf_colorspace* is,
                                 gf_colorspace* ds, gf_colorspace* ss,
                                 const gf_color_params* params) {
  cc->convert = is_icc_or_cal(ss) ? gf_convert_color_with_link : gf_convert_color_via_icc_base;
  // Device gray into CMYK is the black plate alone, as without an engine.
  if (is_icc_device(ss, GF_COLORSPACE_GRAY) && gf_colorspace_type(ds) == GF_COLORSPACE_CMYK) return;
  // Depth 2 matches the 16-bit values convert_through_link passes, and single colours carry no
  // spots or alpha, hence the zero extras. The early return above skips this call, and
  // convert_through_link reads the null link as the black plate case.
  cc->link = gf_get_icc_link(ctx, ds, 0, ss, 0, is, params, 2, 0, &cc->link_n);
}

void gf_convert_color_with_link(gf_context* ctx, gf_color_converter* cc, float* out,
                                const float* in) {
  // Lab values (L 0..100, a and b -128..127) go to the engine in 0..1.
  float scaled[GF_MAX_COLORS];
  if (gf_colorspace_type(cc->ss) == GF_COLORSPACE_LAB && cc->ss->clamp) {
    // The input is const and the caller's, so the scaled values go to a local array.
    cc->ss->clamp(cc->ss, in, scaled);
    in = scaled;
  }
  convert_through_link(ctx, cc, out, in);
}

void gf_convert_color_via_icc_base(gf_context* ctx, gf_color_converter* cc, float* out,
                                   const float* in) {
  float color[GF_MAX_COLORS] = {};
  gf_colorspace* cs = cc->ss;
  // At most GF_MAX_COLORS values are taken over, and the rest stay zero. The walk below stops at
  // the same space as gf_icc_base, so the colour has the components the link was made for.
  std::memcpy(color, in, sizeof(float) * size_t(std::min(gf_colorspace_n(cs), int(GF_MAX_COLORS))));
  while (cs && !is_icc_or_cal(cs)) cs = step_to_base(ctx, cs, color);
  convert_through_link(ctx, cc, out, color);
}

void gf_convert_pixmap_with_link(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                 gf_colorspace* prf, gf_default_colorspaces* default_cs,
                                 const gf_color_params* params, int copy_spots) {
  gf_colorspace* ss = src->colorspace;
  gf_colorspace* ds = dst->colorspace;
  // This matches the choice made for single colours, so a gray image and a gray fill come out
  // alike in CMYK.
  if (is_icc_device(ss, GF_COLORSPACE_GRAY) && gf_colorspace_type(ds) == GF_COLORSPACE_CMYK) {
    gf_find_pixmap_converter(ctx, gf_device_cmyk(ctx), gf_device_gray(ctx))(
        ctx, dst, src, prf, default_cs, params, copy_spots);
    return;
  }
  // A page's default spaces stand for the device spaces.
  if (default_cs && ss && (ss->flags & GF_COLORSPACE_IS_DEVICE)) {
    if (ss->type == GF_COLORSPACE_GRAY && default_cs->gray) ss = default_cs->gray;
    else if (ss->type == GF_COLORSPACE_RGB && default_cs->rgb) ss = default_cs->rgb;
    else if (ss->type == GF_COLORSPACE_CMYK && default_cs->cmyk) ss = default_cs->cmyk;
  }
  int src_n = 0;
  // Spots and alpha count as extras beside the colours. The link is made after the default spaces
  // are put in, so it starts from the page's space, and it works on single bytes.
  gf_icc_link* link = gf_get_icc_link(ctx, ds, dst->s + dst->alpha, ss, src->s + src->alpha, prf,
                                      params, 1, copy_spots, &src_n);
  try {
    gf_try_scope guard(ctx);
    if (link->is_identity) {
      // Only the process colours are copied: a destination with n 4, alpha and no spots has 3.
      // Alpha follows separately, and a source without it counts as opaque, 255.
      const int colors = std::min(dst->n - dst->s - dst->alpha, src->n - src->s - src->alpha);
      for (int y = 0; y < dst->h && y < src->h; ++y) {
        unsigned char* d = dst->samples + y * dst->stride;
        const unsigned char* s = src->samples + y * src->stride;
        for (int x = 0; x < dst->w && x < src->w; ++x, d += dst->n, s += src->n) {
          std::memcpy(d, s, size_t(colors));
          if (dst->alpha) d[dst->n - 1] = src->alpha ? s[src->n - 1] : 255;
        }
      }
    } else {
      engine_of(ctx)->transform_pixmap(ctx, ctx->cmm_instance, link, dst, src);
    }
  } catch (const gf_error&) {
    gf_drop_icc_link(ctx, link);
    gf_rethrow(ctx);
  }
  // The reference from gf_get_icc_link is given back on success as in the catch above.
  gf_drop_icc_link(ctx, link);
}

// Converts in two passes: each pixel goes down the base chain into an intermediate pixmap in the
// base space, which then goes through the link as a whole.
void gf_convert_pixmap_via_icc_base(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                    gf_colorspace* prf, gf_default_colorspaces* default_cs,
                                    const gf_color_params* params, int copy_spots) {
  gf_colorspace* base = src->colorspace;
  while (base && !is_icc_or_cal(base) && base->type != GF_COLORSPACE_LAB) base = base_of(base);
  if (!base) gf_throw(ctx, GF_ERROR_GENERIC, "ICC2840:掘り下げた色空間が不正");

  // The same separations and alpha as the source, so the extras can be copied byte for byte. The
  // holder frees the pixmap on a throw too.
  gf_pixmap_holder mid(ctx, gf_new_pixmap(ctx, base, src->w, src->h, src->seps, src->alpha));
  mid->x = src->x;
  mid->y = src->y;
  const int sn = gf_colorspace_n(src->colorspace), bn = gf_colorspace_n(base);
  const int extras = src->s + src->alpha;
  // Images repeat colours: the previous pixel's result serves again.
  unsigned char last_in[GF_MAX_COLORS], last_out[GF_MAX_COLORS];
  bool have_last = false;
  for (int y = 0; y < src->h; ++y) {
    const unsigned char* s = src->samples + y * src->stride;
    unsigned char* d = mid->samples + y * mid->stride;
    for (int x = 0; x < src->w; ++x, s += src->n, d += mid->n) {
      // Only the colour bytes are compared, so the copy of spots and alpha below has to run for
      // every pixel, even when the colour repeats.
      if (!have_last || std::memcmp(s, last_in, size_t(sn))) {
        float color[GF_MAX_COLORS] = {};
        for (int i = 0; i < sn; ++i) color[i] = s[i] / 255.0f;
        // Ends because base was found by following the same chain from the same space.
        for (gf_colorspace* cs = src->colorspace; cs != base;) cs = step_to_base(ctx, cs, color);
        for (int i = 0; i < bn; ++i) last_out[i] = gf_saturate_cast<unsigned char>(std::clamp(color[i], 0.0f, 1.0f) * 255);
        std::memcpy(last_in, s, size_t(sn));
        have_last = true;
      }
      std::memcpy(d, last_out, size_t(bn));
      std::memcpy(d + bn, s + sn, size_t(extras));
    }
  }
  // Default spaces are applied in this call and therefore to the base space, not to the source
  // space.
  gf_convert_pixmap_with_link(ctx, dst, mid.get(), prf, default_cs, params, copy_spots);
}

// Colour spaces and the colour-space context.
#include "engine/image/colorspace.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/stream.h"
#include "engine/image/color_convert.h"
#include "engine/image/icc_link.h"
#include "engine/image/icc_profile.h"
#include "engine/image/pixmap.h"

namespace {

// A standard space: static, count -1, never freed.
gf_colorspace standard_space(const char* name, int type,
                                       int flags, int n, gf_colorspace_convert_fn to_rgb,
                                       gf_colorspace_convert_fn from_rgb,
                                       gf_colorspace_clamp_fn clamp) {
  // Value-initialising leaves base, drop_data, data, size and the unused colorants null or zero.
  // With size 0, a standard base adds nothing to the size that gf_new_indexed_colorspace works
  // out.
  gf_colorspace cs{};
  cs.key_storable = {{-1, gf_drop_colorspace_imp}, 0};
  // At most GF_COLORSPACE_NAME_SIZE - 1 bytes are copied into zeroed memory, so even a name that
  // fills the field stays terminated.
  std::strncpy(cs.name, name, GF_COLORSPACE_NAME_SIZE - 1);
  cs.type = type;
  cs.flags = flags | GF_COLORSPACE_IS_STANDARD;
  cs.n = n;
  cs.to_rgb = to_rgb;
  cs.from_rgb = from_rgb;
  cs.clamp = clamp;
  return cs;
}

// Colorant names of the standard spaces live in static storage; the drop of
// a standard space never runs, so they are never freed.
char k_gray[] = "Gray", k_red[] = "Red", k_green[] = "Green", k_blue[] = "Blue",
     k_cyan[] = "Cyan", k_magenta[] = "Magenta", k_yellow[] = "Yellow", k_black[] = "Black",
     k_l[] = "L*", k_a[] = "a*", k_b[] = "b*";

gf_colorspace make_gray() {
  gf_colorspace cs = standard_space("DeviceGray", GF_COLORSPACE_GRAY, GF_COLORSPACE_IS_DEVICE,
                                    1, gf_gray_to_rgb, gf_rgb_to_gray, gf_clamp_color_default);
  cs.colorants[0] = k_gray;
  return cs;
}
gf_colorspace make_rgb() {
  gf_colorspace cs = standard_space("DeviceRGB", GF_COLORSPACE_RGB, GF_COLORSPACE_IS_DEVICE, 3,
                                    gf_rgb_to_rgb, gf_rgb_to_rgb, gf_clamp_color_default);
  cs.colorants[0] = k_red;
  cs.colorants[1] = k_green;
  cs.colorants[2] = k_blue;
  return cs;
}
// The same callback serves as to_rgb and from_rgb, because going between BGR and RGB is one
// exchange of the first and third components either way. The colorant names follow the stored
// order, blue first.
gf_colorspace make_bgr() {
  gf_colorspace cs = standard_space("DeviceBGR", GF_COLORSPACE_BGR, GF_COLORSPACE_IS_DEVICE, 3,
                                    gf_bgr_to_rgb, gf_bgr_to_rgb, gf_clamp_color_default);
  cs.colorants[0] = k_blue;
  cs.colorants[1] = k_green;
  cs.colorants[2] = k_red;
  return cs;
}
gf_colorspace make_cmyk() {
  gf_colorspace cs = standard_space("DeviceCMYK", GF_COLORSPACE_CMYK, GF_COLORSPACE_IS_DEVICE,
                                    4, gf_cmyk_to_rgb, gf_rgb_to_cmyk, gf_clamp_color_default);
  cs.colorants[0] = k_cyan;
  cs.colorants[1] = k_magenta;
  cs.colorants[2] = k_yellow;
  cs.colorants[3] = k_black;
  return cs;
}
// The one standard space without the device flag, and the one whose clamp works in Lab units
// instead of 0..1.
gf_colorspace make_lab() {
  gf_colorspace cs = standard_space("Lab", GF_COLORSPACE_LAB, 0, 3, gf_lab_to_rgb,
                                    gf_rgb_to_lab, gf_clamp_lab);
  cs.colorants[0] = k_l;
  cs.colorants[1] = k_a;
  cs.colorants[2] = k_b;
  return cs;
}

// The addresses of these five objects are their identity: is_standard compares pointers, so a copy
// of one would be treated as a counted heap space and end up in gf_free.
gf_colorspace g_gray = make_gray();
gf_colorspace g_rgb = make_rgb();
gf_colorspace g_bgr = make_bgr();
gf_colorspace g_cmyk = make_cmyk();
gf_colorspace g_lab = make_lab();

// Tests the address, not GF_COLORSPACE_IS_STANDARD, and gives false for null, so callers that
// dereference the space afterwards need a null check of their own.
bool is_standard(const gf_colorspace* cs) {
  return cs == &g_gray || cs == &g_rgb || cs == &g_bgr || cs == &g_cmyk || cs == &g_lab;
}

// Indexed spaces. The colour is index / 255: the clamp bounds the index it
// stands for by high.
void clamp_indexed(const gf_colorspace* cs, const float* in, float* out) {
  // With high 15, an input of 0.5 stands for index 127.5, is cut to 15 and comes out as 15 / 255,
  // about 0.059. Zero and negative inputs give 0.
  const auto* idx = static_cast<const gf_indexed_data*>(cs->data);
  out[0] = in[0] <= 0 ? 0.0f : std::min(in[0] * 255, float(idx->high)) / 255.0f;
}

// The result is borrowed: the reference belongs to the indexed space and lasts as long as it does.
gf_colorspace* indexed_base(const gf_colorspace* cs) {
  return static_cast<const gf_indexed_data*>(cs->data)->base;
}

// Works in two steps: the table turns the index into base components, then the base's own
// conversion takes them to RGB. The local array bounds the base to GF_MAX_COLORS components.
void indexed_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out) {
  float base[GF_MAX_COLORS];
  gf_indexed_to_base(ctx, cs, in, base);
  gf_colorspace_to_rgb(ctx, indexed_base(cs), base, out);
}

// Runs from gf_drop_colorspace_imp once the last reference is gone. It gives back the base
// reference taken at creation and frees the table the space owns; the record goes last because
// both are reached through it.
void drop_indexed_data(gf_context* ctx, gf_colorspace* cs) {
  auto* idx = static_cast<gf_indexed_data*>(cs->data);
  gf_drop_colorspace(ctx, idx->base);
  gf_free(ctx, idx->lookup);
  gf_free(ctx, idx);
}

// ICC-based and calibrated spaces.
void clamp_icc(const gf_colorspace* cs, const float* in, float* out) {
  for (int i = 0; i < cs->n; ++i) out[i] = std::clamp(in[i], 0.0f, 1.0f);
}

// Unlike gf_clamp_lab, this also rescales to 0..1, the range the other ICC components use. L 50
// becomes 0.5, a or b of 0 becomes 128 / 256 = 0.5, and 127 becomes 255 / 256.
void clamp_icc_lab(const gf_colorspace*, const float* in, float* out) {
  out[0] = std::clamp(in[0], 0.0f, 100.0f) / 100.0f;
  out[1] = (std::clamp(in[1], -128.0f, 127.0f) + 128.0f) / 256.0f;
  out[2] = (std::clamp(in[2], -128.0f, 127.0f) + 128.0f) / 256.0f;
}

void drop_icc_data(gf_context* ctx, gf_colorspace* cs) {
  gf_free_icc_profile(ctx, static_cast<gf_icc_profile*>(cs->data));
}

// gf_new_cal_colorspace sets no profile, and gf_free_icc_profile accepts null, so no test is
// needed here.
void drop_cal_data(gf_context* ctx, gf_colorspace* cs) {
  auto* cal = static_cast<gf_cal_data*>(cs->data);
  gf_free_icc_profile(ctx, cal->profile);
  gf_free(ctx, cal);
}

// The match is exact and case-sensitive; any other colorant name counts as a spot in
// gf_set_colorant_name.
bool is_process_colorant(const char* name) {
  return !std::strcmp(name, "Cyan") || !std::strcmp(name, "Magenta") ||
         !std::strcmp(name, "Yellow") || !std::strcmp(name, "Black");
}

// The new space is kept before the old one is dropped. If both are the same space and the slot
// holds its last reference, the other order would free it before it was kept. Null is accepted on
// either side.
void replace_entry(gf_context* ctx, gf_colorspace** slot, gf_colorspace* cs) {
  gf_colorspace* kept = gf_keep_colorspace(ctx, cs);
  gf_drop_colorspace(ctx, *slot);
  *slot = kept;
}

}  // namespace

// The colour-space context.

void gf_new_colorspace_context(gf_context* ctx) {
  auto* c = gf_malloc_struct<gf_colorspace_context>(ctx);
  c->refs = 1;
  c->gray = &g_gray;
  c->rgb = &g_rgb;
  c->bgr = &g_bgr;
  c->cmyk = &g_cmyk;
  c->lab = &g_lab;
  // The record must be attached to the context before the reset below, which finds it through
  // ctx->colorspace.
  ctx->colorspace = c;
  gf_reset_colorspace_context(ctx);
}

void gf_reset_colorspace_context(gf_context* ctx) {
  gf_colorspace_context* c = ctx->colorspace;
  // Without an engine there is no instance to renew, and the device entries are already the
  // standard spaces.
  if (!c || !c->cmm) return;
  if (ctx->cmm_instance) c->cmm->drop_instance(ctx, ctx->cmm_instance);
  // Cleared before new_instance runs, so a failure there leaves the context with no instance
  // instead of a pointer to the dropped one.
  ctx->cmm_instance = nullptr;
  // The standard spaces stay the device spaces of the fixed formulas; only
  // spaces that carry a profile convert through the engine.
  c->gray = &g_gray;
  c->rgb = &g_rgb;
  c->bgr = &g_bgr;
  c->cmyk = &g_cmyk;
  c->lab = &g_lab;
  ctx->cmm_instance = c->cmm->new_instance(ctx);
}

void gf_set_cmm_engine(gf_context* ctx, const gf_cmm_engine* cmm) {
  gf_colorspace_context* c = ctx->colorspace;
  // The outgoing engine has to drop the instance it made, so this comes before c->cmm changes.
  // Clearing the pointer afterwards keeps the reset from handing the old instance to the new
  // engine. A null cmm leaves the context without an engine or instance.
  if (c->cmm && ctx->cmm_instance) c->cmm->drop_instance(ctx, ctx->cmm_instance);
  ctx->cmm_instance = nullptr;
  c->cmm = cmm;
  gf_reset_colorspace_context(ctx);
}

// Gives a context that shares an existing colour-space record an instance of its own. The previous
// pointer is overwritten without being dropped, so the context must not already hold an instance.
void gf_new_cmm_instance(gf_context* ctx) {
  gf_colorspace_context* c = ctx->colorspace;
  ctx->cmm_instance = c && c->cmm ? c->cmm->new_instance(ctx) : nullptr;
}

gf_colorspace_context* gf_keep_colorspace_context(gf_context* ctx) {
  return gf_keep(ctx, ctx->colorspace);
}

void gf_drop_colorspace_context(gf_context* ctx) {
  gf_colorspace_context* c = ctx->colorspace;
  // Each context holds an instance of its own.
  if (c && c->cmm && ctx->cmm_instance) c->cmm->drop_instance(ctx, ctx->cmm_instance);
  ctx->cmm_instance = nullptr;
  // The instance above goes with each context, but the record and its spaces go only with the last
  // reference. The engine pointer is read from the record, so the instance has to be dropped
  // first. Dropping the standard spaces here does nothing.
  if (c && gf_drop_reference(ctx, c)) {
    gf_drop_colorspace(ctx, c->gray);
    gf_drop_colorspace(ctx, c->rgb);
    gf_drop_colorspace(ctx, c->bgr);
    gf_drop_colorspace(ctx, c->cmyk);
    gf_drop_colorspace(ctx, c->lab);
    ctx->cmm_instance = nullptr;
    gf_free(ctx, c);
  }
  ctx->colorspace = nullptr;
}

const gf_cmm_engine* gf_get_cmm_engine(gf_context* ctx) {
  // Null means either no colour-space record or no engine; callers treat both as profiles being
  // unreadable.
  return ctx->colorspace ? ctx->colorspace->cmm : nullptr;
}

// These getters return borrowed pointers and need ctx->colorspace to be set; unlike
// gf_get_cmm_engine they do not test it.
gf_colorspace* gf_device_gray(gf_context* ctx) { return ctx->colorspace->gray; }
gf_colorspace* gf_device_rgb(gf_context* ctx) { return ctx->colorspace->rgb; }
gf_colorspace* gf_device_bgr(gf_context* ctx) { return ctx->colorspace->bgr; }
gf_colorspace* gf_device_cmyk(gf_context* ctx) { return ctx->colorspace->cmyk; }
gf_colorspace* gf_device_lab(gf_context* ctx) { return ctx->colorspace->lab; }

// Spaces.

gf_colorspace* gf_new_colorspace(gf_context* ctx, const char* name, int type, int flags, int n,
                                 gf_colorspace_convert_fn to_rgb, gf_colorspace_convert_fn,
                                 gf_colorspace_base_fn base, gf_colorspace_clamp_fn clamp,
                                 gf_colorspace_drop_data_fn drop_data, void* data,
                                 size_t extra_size) {
  // The caller receives the one reference. On success the space takes over data and releases it
  // through drop_data; if the allocation throws, data still belongs to the caller, which is why
  // the constructors below free it in their handlers.
  auto* cs = gf_malloc_struct<gf_colorspace>(ctx);
  cs->key_storable = {{1, gf_drop_colorspace_imp}, 0};
  // Counts the struct plus whatever the caller reports for its private data, so an indexed space
  // can include its table and base.
  cs->size = int64_t(sizeof(gf_colorspace) + extra_size);
  const char* text = name ? name : "UNKNOWN";
  // Longer names are cut to fit. The copy writes no terminator and relies on the struct coming
  // back zeroed.
  size_t len = std::min(std::strlen(text), size_t(GF_COLORSPACE_NAME_SIZE - 1));
  std::memcpy(cs->name, text, len);
  cs->type = type;
  // The standard flag is stripped, so a heap space cannot pass for one of the static ones.
  cs->flags = flags & ~GF_COLORSPACE_IS_STANDARD;
  cs->n = n;
  cs->to_rgb = to_rgb;
  // The from_rgb argument is ignored: a space made here can be a source through to_rgb, but offers
  // no callback for converting into it.
  cs->from_rgb = nullptr;
  cs->clamp = clamp ? clamp : gf_clamp_color_default;
  cs->base = base;
  cs->drop_data = drop_data;
  cs->data = data;
  return cs;
}

// A standard space's count never changes: it is not taken under the lock,
// as each graphics state saved and restored keeps and drops its spaces.
gf_colorspace* gf_keep_colorspace(gf_context* ctx, gf_colorspace* cs) {
  if (!cs || is_standard(cs)) return cs;
  return static_cast<gf_colorspace*>(gf_keep_key_storable(ctx, &cs->key_storable));
}

void gf_drop_colorspace(gf_context* ctx, gf_colorspace* cs) {
  if (cs && !is_standard(cs)) gf_drop_key_storable(ctx, &cs->key_storable);
}

void gf_drop_colorspace_imp(gf_context* ctx, gf_storable* value) {
  // The cast holds only while the storable stays at the very start of gf_colorspace.
  auto* cs = reinterpret_cast<gf_colorspace*>(value);
  // Standard spaces are static and their colorant names are static arrays, so none of the frees
  // below may reach them.
  if (is_standard(cs)) return;
  // drop_data reads cs->data, so it must run before the space itself is freed.
  if (cs->drop_data && cs->data) cs->drop_data(ctx, cs);
  for (char*& name : cs->colorants) gf_free(ctx, name);
  gf_free(ctx, cs);
}

// Null gives GF_COLORSPACE_NONE here and 0 components below, so callers may ask about a space that
// is absent.
int gf_colorspace_type(const gf_colorspace* cs) { return cs ? cs->type : GF_COLORSPACE_NONE; }
int gf_colorspace_n(const gf_colorspace* cs) { return cs ? cs->n : 0; }
bool gf_colorspace_is_device_n(const gf_colorspace* cs) {
  return cs && cs->type == GF_COLORSPACE_SEPARATION;
}

void gf_set_colorant_name(gf_context* ctx, gf_colorspace* cs, int index, const char* name) {
  if (!cs) return;
  if (index < 0 || index >= cs->n) gf_throw(ctx, GF_ERROR_GENERIC, "CS4158:指定色範囲外");
  gf_free(ctx, cs->colorants[index]);
  // Cleared before gf_strdup, which may throw. Otherwise the slot would keep a freed pointer and
  // dropping the space would free it again.
  cs->colorants[index] = nullptr;
  if (name) cs->colorants[index] = gf_strdup(ctx, name);
  // Only separation spaces track what kinds of colorant they hold. Naming index 0 "Cyan" and index
  // 1 "Gold" sets the CMYK flag first and the spots flag second.
  if (cs->type != GF_COLORSPACE_SEPARATION || !name) return;
  if (index == 0) {
    if (is_process_colorant(name)) cs->flags |= GF_COLORSPACE_HAS_CMYK;
  } else if ((cs->flags & (GF_COLORSPACE_HAS_CMYK | GF_COLORSPACE_HAS_SPOTS)) !=
             (GF_COLORSPACE_HAS_CMYK | GF_COLORSPACE_HAS_SPOTS)) {
    cs->flags |= is_process_colorant(name) ? GF_COLORSPACE_HAS_CMYK : GF_COLORSPACE_HAS_SPOTS;
  }
}

void gf_clamp_color_default(const gf_colorspace* cs, const float* in, float* out) {
  for (int i = 0; i < cs->n; ++i) out[i] = std::clamp(in[i], 0.0f, 1.0f);
}

// Keeps Lab in its own units, L 0..100 and a and b -128..127, and always handles three components
// without looking at the space.
void gf_clamp_lab(const gf_colorspace*, const float* in, float* out) {
  out[0] = std::clamp(in[0], 0.0f, 100.0f);
  out[1] = std::clamp(in[1], -128.0f, 127.0f);
  out[2] = std::clamp(in[2], -128.0f, 127.0f);
}

// Indexed spaces.

gf_colorspace* gf_new_indexed_colorspace(gf_context* ctx, gf_colorspace* base, int high,
                                         unsigned char* lookup) {
  // The space takes ownership of lookup from the moment of the call: each failure path frees it
  // before rethrowing, so the caller must not free it again. The table must hold high + 1 entries
  // of one byte per base component.
  gf_indexed_data* idx;
  try {
    gf_try_scope guard(ctx);
    idx = gf_malloc_struct<gf_indexed_data>(ctx);
  } catch (const gf_error&) {
    gf_free(ctx, lookup);
    gf_rethrow(ctx);
  }
  idx->base = gf_keep_colorspace(ctx, base);
  idx->high = high;
  idx->lookup = lookup;
  // For a three-component base and high 255, the table counts as 256 * 3 = 768 bytes, added to the
  // base's own size and the record.
  size_t extra = size_t(base ? base->size : 0) + size_t(high + 1) * size_t(gf_colorspace_n(base)) +
                 sizeof(gf_indexed_data);
  try {
    gf_try_scope guard(ctx);
    return gf_new_colorspace(ctx, "Indexed", GF_COLORSPACE_INDEXED, 0, 1, indexed_to_rgb, nullptr,
                             indexed_base, clamp_indexed, drop_indexed_data, idx, extra);
  } catch (const gf_error&) {
    // No space exists yet to run drop_indexed_data, so the same three releases are made by hand.
    gf_drop_colorspace(ctx, idx->base);
    gf_free(ctx, idx->lookup);
    gf_free(ctx, idx);
    gf_rethrow(ctx);
  }
}

void gf_indexed_to_base(gf_context*, gf_colorspace* cs, const float* in, float* out) {
  const auto* idx = static_cast<const gf_indexed_data*>(cs->data);
  int bn = gf_colorspace_n(idx->base);
  // The saturating cast deals with floats outside the int range before the clamp bounds the index
  // to the table. With high 15 and a three-component base, an input of 1 gives 255, is cut to 15
  // and reads bytes 45 to 47.
  int i = std::clamp(gf_saturate_cast<int>(in[0] * 255), 0, idx->high);
  for (int k = 0; k < bn; ++k) out[k] = idx->lookup[size_t(i) * bn + k] / 255.0f;
}

// The source must be in an Indexed space. Each pixel holds its index first, then the spots, then
// alpha if present. The result is a new pixmap in the base space with the same position and size,
// which the caller owns.
gf_pixmap* gf_expand_indexed_pixmap(gf_context* ctx, const gf_pixmap* src, int alpha) {
  const auto* idx = static_cast<const gf_indexed_data*>(src->colorspace->data);
  gf_colorspace* base = idx->base;
  int bn = gf_colorspace_n(base);
  int high = idx->high;
  const unsigned char* lookup = idx->lookup;
  // The destination may end up with a different spot count from the source, so the smaller of the
  // two bounds the copy below.
  gf_pixmap* dst = gf_new_pixmap(ctx, base, src->w, src->h, src->seps, alpha);
  dst->x = src->x;
  dst->y = src->y;
  dst->flags = (dst->flags & ~GF_PIXMAP_FLAG_INTERPOLATE) |
               (src->flags & GF_PIXMAP_FLAG_INTERPOLATE);
  const int spots = std::min(src->s, dst->s);
  for (int y = 0; y < src->h; ++y) {
    const unsigned char* s = src->samples + y * src->stride;
    unsigned char* d = dst->samples + y * dst->stride;
    for (int x = 0; x < src->w; ++x, s += src->n, d += dst->n) {
      // A sample byte can exceed high, and the cut keeps the lookup inside the table.
      int v = std::min(int(s[0]), high);
      const unsigned char* entry = lookup + size_t(v) * bn;
      if (alpha) {
        // Alpha is read from the last source component, so a caller asking for alpha must pass a
        // source that has it.
        int a = s[src->n - 1];
        // Stretches 0..255 to 0..256 so that the shift by 8 can stand in for a division by 255.
        // Alpha 255 gives 256 and leaves the entry unchanged; alpha 128 gives 129, and an entry of
        // 200 becomes (200 * 129 + 128) >> 8 = 101. The colours written are therefore
        // premultiplied.
        int scale = a + (a >> 7);
        for (int k = 0; k < bn; ++k) d[k] = (unsigned char)((entry[k] * scale + 128) >> 8);
        d[dst->n - 1] = (unsigned char)a;
      } else {
        std::memcpy(d, entry, size_t(bn));
      }
      // Spots start after the single index byte in the source and after the base components in the
      // destination. They are copied as they are, not scaled by alpha.
      std::memcpy(d + bn, s + 1, size_t(spots));
    }
  }
  return dst;
}

// ICC-based and calibrated spaces.

const unsigned char* gf_lookup_icc_profile(gf_context* ctx, const char* name, size_t* size) {
  // Built-in profiles are offered only when an engine can read them; otherwise the caller gets
  // null and a size of 0.
  if (gf_get_cmm_engine(ctx)) return gf_builtin_icc_profile(name, size);
  *size = 0;
  return nullptr;
}

void gf_free_icc_profile(gf_context* ctx, gf_icc_profile* profile) {
  if (!profile) return;
  const gf_cmm_engine* cmm = gf_get_cmm_engine(ctx);
  // The engine finishes with its handle while the profile's buffer still exists; the buffer and
  // the record follow.
  if (profile->handle && cmm) cmm->fin_profile(ctx, ctx->cmm_instance, profile);
  gf_drop_buffer(ctx, profile->buffer);
  gf_free(ctx, profile);
}

// Failures come back as null instead of an exception, so callers must test the result. An
// expected_n of 0 accepts any component count. A given buffer gets a reference of its own and the
// caller keeps theirs; with no buffer, the built-in profile of that name is used.
gf_colorspace* gf_new_icc_colorspace(gf_context* ctx, const char* name, int expected_n,
                                     gf_buffer* buffer) {
  gf_icc_profile* profile = nullptr;
  try {
    gf_try_scope guard(ctx);
    profile = gf_malloc_struct<gf_icc_profile>(ctx);
    int flags = GF_COLORSPACE_IS_ICC;
    bool lab = false;
    if (buffer) {
      profile->buffer = gf_keep_buffer(ctx, buffer);
    } else {
      size_t size = 0;
      const unsigned char* data = gf_lookup_icc_profile(ctx, name, &size);
      profile->buffer = gf_new_buffer_from_shared_data(ctx, data, size);
      flags |= GF_COLORSPACE_IS_DEVICE;
      lab = name && !std::strcmp(name, "Lab");
      profile->bgr = name && !std::strcmp(name, "DeviceBGR");
    }
    // With no engine nothing reads the profile: its count stays 0.
    const gf_cmm_engine* cmm = gf_get_cmm_engine(ctx);
    if (cmm && ctx->cmm_instance) cmm->init_profile(ctx, ctx->cmm_instance, profile);
    // With no engine, asking for 3 components compares 3 with 0 and returns null.
    if (expected_n != 0 && expected_n != profile->n) {
      gf_free_icc_profile(ctx, profile);
      return nullptr;
    }
    gf_md5_buffer(profile->buffer, profile->digest);
    int n = profile->n;
    // Counts other than 1, 3 and 4 stay separations. Three components need the Lab and BGR marks
    // to tell the spaces apart, and those are set only for built-in profiles.
    int type = GF_COLORSPACE_SEPARATION;
    if (n == 1) type = GF_COLORSPACE_GRAY;
    else if (n == 3) type = lab ? GF_COLORSPACE_LAB : profile->bgr ? GF_COLORSPACE_BGR : GF_COLORSPACE_RGB;
    else if (n == 4) type = GF_COLORSPACE_CMYK;
    // No to_rgb is given, so gf_colorspace_to_rgb treats the space as the device space of its
    // component count.
    gf_colorspace* cs = gf_new_colorspace(ctx, name, type, flags, n, nullptr, nullptr, nullptr,
                                          lab ? clamp_icc_lab : clamp_icc, drop_icc_data, profile, 8);
    profile = nullptr;  // the space owns it now
    // Naming a colorant may throw. The holder then drops the space, which frees the profile, and
    // the handler finds profile null and does not free it twice.
    gf_colorspace_holder hold(ctx, cs);
    if (n == 1) {
      gf_set_colorant_name(ctx, cs, 0, "Gray");
    } else if (n == 3 && lab) {
      gf_set_colorant_name(ctx, cs, 0, "L*");
      gf_set_colorant_name(ctx, cs, 1, "a*");
      gf_set_colorant_name(ctx, cs, 2, "b*");
    } else if (n == 3) {
      // The local profile pointer is already null here, so the mark is read back through the
      // space.
      bool bgr = static_cast<gf_icc_profile*>(cs->data)->bgr;
      gf_set_colorant_name(ctx, cs, bgr ? 2 : 0, "Red");
      gf_set_colorant_name(ctx, cs, 1, "Green");
      gf_set_colorant_name(ctx, cs, bgr ? 0 : 2, "Blue");
    } else if (n == 4) {
      gf_set_colorant_name(ctx, cs, 0, "Cyan");
      gf_set_colorant_name(ctx, cs, 1, "Magenta");
      gf_set_colorant_name(ctx, cs, 2, "Yellow");
      gf_set_colorant_name(ctx, cs, 3, "Black");
    }
    return hold.release();
  } catch (const gf_error&) {
    gf_free_icc_profile(ctx, profile);
    return nullptr;
  }
}

gf_colorspace* gf_new_icc_colorspace_from_stream(gf_context* ctx, const char* name,
                                                 gf_stream* stm) {
  gf_buffer* buf = gf_read_all(ctx, stm, 1024, nullptr);
  // Since a gf_error inside comes back as null, the buffer is dropped below on that path too. The
  // space keeps its own reference to the bytes.
  gf_colorspace* cs = gf_new_icc_colorspace(ctx, name, 0, buf);
  gf_drop_buffer(ctx, buf);
  return cs;
}

gf_colorspace* gf_new_cal_colorspace(gf_context* ctx, const char* name, const float wp[3],
                                     const float bp[3], const float* gamma,
                                     const float* matrix) {
  // The presence of a matrix decides the kind: three components and RGB with it, one component and
  // gray without. gamma must hold that many floats.
  int n = matrix ? 3 : 1;
  auto* cal = gf_malloc_struct<gf_cal_data>(ctx);
  std::memcpy(cal->wp, wp, sizeof cal->wp);
  std::memcpy(cal->bp, bp, sizeof cal->bp);
  std::memcpy(cal->gamma, gamma, sizeof(float) * n);
  if (matrix) std::memcpy(cal->matrix, matrix, sizeof cal->matrix);
  cal->n = n;
  try {
    gf_try_scope guard(ctx);
    // The null clamp makes gf_new_colorspace fall back to the 0..1 clamp.
    return gf_new_colorspace(ctx, name, matrix ? GF_COLORSPACE_RGB : GF_COLORSPACE_GRAY,
                             GF_COLORSPACE_IS_CAL, n, nullptr, nullptr, nullptr, nullptr,
                             drop_cal_data, cal, 8);
  } catch (const gf_error&) {
    gf_free(ctx, cal);
    gf_rethrow(ctx);
  }
}

// Default colour spaces.

gf_default_colorspaces* gf_new_default_colorspaces(gf_context* ctx) {
  auto* d = gf_malloc_struct<gf_default_colorspaces>(ctx);
  d->refs = 1;
  // Starting from the device spaces matters: gf_set_default_output_intent recognises an untouched
  // entry by comparing it with them.
  d->gray = gf_keep_colorspace(ctx, gf_device_gray(ctx));
  d->rgb = gf_keep_colorspace(ctx, gf_device_rgb(ctx));
  d->cmyk = gf_keep_colorspace(ctx, gf_device_cmyk(ctx));
  return d;
}

gf_default_colorspaces* gf_keep_default_colorspaces(gf_context* ctx, gf_default_colorspaces* d) {
  return gf_keep(ctx, d);
}

// The clone has its own count but shares the spaces, so replacing an entry in one record leaves
// the other as it was.
gf_default_colorspaces* gf_clone_default_colorspaces(gf_context* ctx, gf_default_colorspaces* d) {
  auto* c = gf_malloc_struct<gf_default_colorspaces>(ctx);
  c->refs = 1;
  c->gray = gf_keep_colorspace(ctx, d->gray);
  c->rgb = gf_keep_colorspace(ctx, d->rgb);
  c->cmyk = gf_keep_colorspace(ctx, d->cmyk);
  c->oi = gf_keep_colorspace(ctx, d->oi);
  return c;
}

void gf_drop_default_colorspaces(gf_context* ctx, gf_default_colorspaces* d) {
  if (!d || !gf_drop_reference(ctx, d)) return;
  gf_drop_colorspace(ctx, d->gray);
  gf_drop_colorspace(ctx, d->rgb);
  gf_drop_colorspace(ctx, d->cmyk);
  gf_drop_colorspace(ctx, d->oi);
  gf_free(ctx, d);
}

gf_colorspace* gf_default_output_intent(gf_context*, const gf_default_colorspaces* d) {
  return d ? d->oi : nullptr;
}

// The space must not be null, since its component count is read. The intent also becomes the
// default for that count, but only where the entry is still the device space, so a default set
// explicitly survives. A four-component intent can replace cmyk and leaves gray and rgb alone.
void gf_set_default_output_intent(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs) {
  replace_entry(ctx, &d->oi, cs);
  switch (cs->n) {
    case 1:
      if (d->gray == gf_device_gray(ctx)) replace_entry(ctx, &d->gray, cs);
      break;
    case 3:
      if (d->rgb == gf_device_rgb(ctx)) replace_entry(ctx, &d->rgb, cs);
      break;
    case 4:
      if (d->cmyk == gf_device_cmyk(ctx)) replace_entry(ctx, &d->cmyk, cs);
      break;
  }
}

// The setters take a reference of their own, so the caller still drops theirs. The component count
// is not checked; the caller must pass a space that suits the entry.
void gf_set_default_gray(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs) {
  replace_entry(ctx, &d->gray, cs);
}
void gf_set_default_rgb(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs) {
  replace_entry(ctx, &d->rgb, cs);
}
void gf_set_default_cmyk(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs) {
  replace_entry(ctx, &d->cmyk, cs);
}

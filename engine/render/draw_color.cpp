/*
 * Turns a colour given as floats into the bytes painters write, and works out which destination
 * components an overprinting colour leaves alone. A separation colour whose colorants the
 * destination can hold is written component by component, and its mask comes from colorant names.
 * A colour otherwise goes through a converter, and its mask comes from component indices and zero
 * values. Nothing is kept between calls; the mask lives in the caller's storage.
 */
#include "engine/render/draw_color.h"

#include <cstring>

#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/separation.h"
#include "engine/render/span_paint.h"

namespace {

bool is_subtractive(const gf_colorspace* cs) {
  int t = gf_colorspace_type(cs);
  return t == GF_COLORSPACE_CMYK || t == GF_COLORSPACE_SEPARATION;
}

// (int)(v * 255), saturating, so that an out-of-range or NaN value cannot
// wrap.
unsigned char to_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<unsigned char>(v * 255);
}

bool same_name(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The colorant "All" counts as naming every component, so such a colour protects none of them.
// Null names match nothing.
bool names_component(const gf_colorspace* cs, const char* name) {
  for (int i = 0; i < cs->n; ++i)
    if (same_name(cs->colorants[i], "All") || same_name(cs->colorants[i], name)) return true;
  return false;
}

}  // namespace

bool gf_colorants_supported(gf_context*, const gf_colorspace* cs, const gf_pixmap* dest) {
  const gf_colorspace* ds = dest->colorspace;
  bool subtractive = ds && is_subtractive(ds);
  if (!subtractive && (cs->flags & GF_COLORSPACE_HAS_CMYK)) return false;
  if (dest->seps) return true;
  if (!subtractive) return false;
  if ((cs->flags & GF_COLORSPACE_HAS_CMYK) && !(cs->flags & GF_COLORSPACE_HAS_SPOTS)) return true;
  // Without separations in dest only these names pass: "Cyan" with "Black" is accepted, while a
  // single "Orange" sends the whole colour to the converter.
  static const char* const known[] = {"All", "Cyan", "Magenta", "Yellow", "Black", "None"};
  for (int i = 0; i < cs->n; ++i) {
    const char* name = cs->colorants[i];
    if (!name) return false;
    bool ok = false;
    for (const char* k : known) ok = ok || std::strcmp(name, k) == 0;
    if (!ok) return false;
  }
  return true;
}

gf_overprint* gf_set_overprint_mask(gf_context*, gf_overprint* eop, const gf_pixmap* dest,
                                    const gf_colorspace* cs) {
  if (!eop || !cs) return nullptr;
  const gf_colorspace* ds = dest->colorspace;
  if (!is_subtractive(cs) || !ds || !is_subtractive(ds)) return nullptr;
  // Every colorant must be one the destination has (or All/None); otherwise
  // no process component is protected.
  bool all_known = true;
  for (int i = 0; i < cs->n && all_known; ++i) {
    const char* name = cs->colorants[i];
    bool ok = same_name(name, "All") || same_name(name, "None");
    for (int j = 0; j < ds->n && !ok; ++j) ok = same_name(name, ds->colorants[j]);
    all_known = ok;
  }
  // A space naming only "Black" over Cyan, Magenta, Yellow, Black sets bits 0, 1 and 2, so only
  // component 3 is painted.
  if (all_known)
    for (int j = 0; j < ds->n; ++j)
      if (!names_component(cs, ds->colorants[j])) gf_set_overprint(eop, j);
  return eop;
}

gf_overprint* gf_resolve_draw_color(gf_context* ctx, gf_overprint* eop, const float* color,
                                    gf_colorspace* cs, float alpha,
                                    const gf_color_params* params, unsigned char* out,
                                    const gf_pixmap* dest) {
  int count = dest->n - dest->alpha;
  if (!cs && dest->colorspace) gf_throw(ctx, GF_ERROR_GENERIC, "DDEV536:色空間指定無し");
  if (!params) params = &gf_default_color_params;
  int opm = params->opm;
  bool devn = gf_colorspace_type(cs) == GF_COLORSPACE_SEPARATION;
  bool device_gray =
      cs && (cs->flags & GF_COLORSPACE_IS_DEVICE) && cs->type == GF_COLORSPACE_GRAY;

  // Zero components may be protected only where they are zeros of the colour itself. After
  // conversion from another space a zero is a by-product, so opm is cleared for it.
  if (!params->op || !is_subtractive(dest->colorspace)) eop = nullptr;
  else if (!device_gray && !devn && cs != dest->colorspace) opm = 0;

  float converted[GF_MAX_COLORS] = {};
  if (count > 0) {
    if (devn && gf_colorants_supported(ctx, cs, dest)) {
      gf_convert_separation_color(ctx, params, dest->colorspace, dest->seps, converted, cs, color);
      for (int i = 0; i < count; ++i) out[i] = to_byte(converted[i]);
      eop = gf_set_overprint_mask(ctx, eop, dest, cs);
      out[count] = to_byte(alpha);
      return eop;
    }
    gf_color_converter cc;
    gf_pick_color_converter(ctx, &cc, nullptr, dest->colorspace, cs, params);
    cc.convert(ctx, &cc, converted, color);
    gf_drop_color_converter(ctx, &cc);
    // The last dest->s colour components are spots, which the converter does not supply; they get
    // 0, and the alpha byte follows them at out[count].
    int process = count - dest->s;
    for (int i = 0; i < process; ++i) out[i] = to_byte(converted[i]);
    for (int i = process; i < count; ++i) out[i] = 0;
  }
  out[count] = to_byte(alpha);

  if (eop && !devn) {
    // A colour that names no colorants has nothing to say about components past the first four, so
    // those are kept whatever opm is.
    for (int i = 4; i < count; ++i) gf_set_overprint(eop, i);
    if (opm == 1 && !device_gray)
      for (int i = 0; i < count && i < GF_MAX_COLORS; ++i)
        if (converted[i] == 0.0f) gf_set_overprint(eop, i);
  }
  return eop;
}

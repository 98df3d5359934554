// Colour spaces, the five standard spaces, the colour-space context that
// holds them, Indexed, ICC-based and calibrated spaces, colorant names and a
// page's default colour spaces.
//
// No colour-management engine is installed: the context's engine slot stays
// empty, ICC-based spaces read no profile (their component count stays 0)
// and every conversion uses the fixed formulas of color_convert.h. Given an
// engine (gf_set_cmm_engine), profiles are read by it and pairs of spaces
// that both reach a profile convert through ICC links (icc_link.h).
//
// Spaces are key storables: keep with gf_keep_colorspace, release with
// gf_drop_colorspace. The standard spaces are static (count -1) and are
// never freed.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/store.h"

struct gf_buffer;
struct gf_stream;
struct gf_pixmap;
struct gf_colorspace;

enum gf_colorspace_type {
  GF_COLORSPACE_NONE = 0,
  GF_COLORSPACE_GRAY = 1,
  GF_COLORSPACE_RGB = 2,
  GF_COLORSPACE_BGR = 3,
  GF_COLORSPACE_CMYK = 4,
  GF_COLORSPACE_LAB = 5,
  GF_COLORSPACE_INDEXED = 6,
  GF_COLORSPACE_SEPARATION = 7,  // Separation, DeviceN, ICC of another count
};

enum {
  GF_COLORSPACE_IS_DEVICE = 1,
  GF_COLORSPACE_IS_ICC = 2,
  GF_COLORSPACE_IS_CAL = 4,
  GF_COLORSPACE_HAS_CMYK = 16,
  GF_COLORSPACE_HAS_SPOTS = 32,
  // A standard space: static, its count never changes, so keeping and
  // dropping it may be left out. No other space has it.
  GF_COLORSPACE_IS_STANDARD = 64,
};

enum { GF_MAX_COLORS = 32, GF_COLORSPACE_NAME_SIZE = 24 };

using gf_colorspace_convert_fn = void (*)(gf_context* ctx, gf_colorspace* cs, const float* in,
                                          float* out);
using gf_colorspace_clamp_fn = void (*)(const gf_colorspace* cs, const float* in, float* out);
using gf_colorspace_base_fn = gf_colorspace* (*)(const gf_colorspace* cs);
using gf_colorspace_drop_data_fn = void (*)(gf_context* ctx, gf_colorspace* cs);

struct gf_colorspace {
  gf_key_storable key_storable;
  int64_t size;  // bytes charged for the space; 0 for the standard spaces
  char name[GF_COLORSPACE_NAME_SIZE];
  int32_t type;
  int32_t flags;
  int32_t n;
  gf_colorspace_convert_fn to_rgb;    // null for ICC-based and calibrated spaces
  gf_colorspace_convert_fn from_rgb;  // standard spaces only
  gf_colorspace_clamp_fn clamp;
  gf_colorspace_base_fn base;
  gf_colorspace_drop_data_fn drop_data;
  void* data;
  char* colorants[GF_MAX_COLORS];
};

struct gf_indexed_data {
  gf_colorspace* base;
  int32_t high;
  unsigned char* lookup;  // (high + 1) x base n bytes
};

struct gf_icc_profile {
  int32_t n;    // 0 while no engine reads the profile
  int32_t bgr;  // the built-in profile asked for as "DeviceBGR"
  gf_buffer* buffer;
  unsigned char digest[16];
  void* handle;
};

struct gf_cal_data {
  float wp[3];
  float bp[3];
  float gamma[3];
  float matrix[9];
  int32_t n;
  gf_icc_profile* profile;
};

struct gf_cmm_engine;

struct gf_colorspace_context {
  int refs;
  const gf_cmm_engine* cmm;  // null unless gf_set_cmm_engine gave one
  gf_colorspace* gray;
  gf_colorspace* rgb;
  gf_colorspace* bgr;
  gf_colorspace* cmyk;
  gf_colorspace* lab;
};

struct gf_default_colorspaces {
  int refs;
  gf_colorspace* gray;
  gf_colorspace* rgb;
  gf_colorspace* cmyk;
  gf_colorspace* oi;  // output intent, or null
};

// The context's colour-space context (called by the context code).
void gf_new_colorspace_context(gf_context* ctx);
gf_colorspace_context* gf_keep_colorspace_context(gf_context* ctx);
void gf_drop_colorspace_context(gf_context* ctx);
// Does nothing while no engine is installed; with one, gives the context a
// new engine instance.
void gf_reset_colorspace_context(gf_context* ctx);
const gf_cmm_engine* gf_get_cmm_engine(gf_context* ctx);
// Installs the engine (null: none) for the context and its clones to come;
// the context's instance is made anew. Nothing in this program installs one.
void gf_set_cmm_engine(gf_context* ctx, const gf_cmm_engine* cmm);
// The engine instance of a clone that shares the colour-space context.
void gf_new_cmm_instance(gf_context* ctx);

// The standard spaces of the context.
gf_colorspace* gf_device_gray(gf_context* ctx);
gf_colorspace* gf_device_rgb(gf_context* ctx);
gf_colorspace* gf_device_bgr(gf_context* ctx);
gf_colorspace* gf_device_cmyk(gf_context* ctx);
gf_colorspace* gf_device_lab(gf_context* ctx);

gf_colorspace* gf_new_colorspace(gf_context* ctx, const char* name, int type, int flags, int n,
                                 gf_colorspace_convert_fn to_rgb,
                                 gf_colorspace_convert_fn from_rgb, gf_colorspace_base_fn base,
                                 gf_colorspace_clamp_fn clamp,
                                 gf_colorspace_drop_data_fn drop_data, void* data,
                                 size_t extra_size);
gf_colorspace* gf_keep_colorspace(gf_context* ctx, gf_colorspace* cs);
void gf_drop_colorspace(gf_context* ctx, gf_colorspace* cs);
// The storable drop of every space.
void gf_drop_colorspace_imp(gf_context* ctx, gf_storable* cs);

int gf_colorspace_type(const gf_colorspace* cs);
int gf_colorspace_n(const gf_colorspace* cs);
bool gf_colorspace_is_device_n(const gf_colorspace* cs);
// Index outside 0..n-1 throws "CS4158:指定色範囲外"; null name clears the slot.
void gf_set_colorant_name(gf_context* ctx, gf_colorspace* cs, int index, const char* name);

// Clamps of the standard spaces and the default clamp.
void gf_clamp_color_default(const gf_colorspace* cs, const float* in, float* out);
void gf_clamp_lab(const gf_colorspace* cs, const float* in, float* out);

// Indexed spaces; the lookup table (high + 1 entries of base n bytes, from
// gf_malloc) passes to the space, also when this throws.
gf_colorspace* gf_new_indexed_colorspace(gf_context* ctx, gf_colorspace* base, int high,
                                         unsigned char* lookup);
// An index pixmap (1 component, 2 with alpha) expanded into the base space;
// with alpha the result is premultiplied.
gf_pixmap* gf_expand_indexed_pixmap(gf_context* ctx, const gf_pixmap* src, int alpha);
void gf_indexed_to_base(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);

// ICC-based spaces: null when the space cannot be made, or its component
// count differs from the expected one (0: any); never throws.
gf_colorspace* gf_new_icc_colorspace(gf_context* ctx, const char* name, int expected_n,
                                     gf_buffer* profile);
gf_colorspace* gf_new_icc_colorspace_from_stream(gf_context* ctx, const char* name,
                                                 gf_stream* stm);
// Matrix given: CalRGB; null: CalGray.
gf_colorspace* gf_new_cal_colorspace(gf_context* ctx, const char* name, const float wp[3],
                                     const float bp[3], const float* gamma,
                                     const float* matrix);
// Built-in profiles: none while no engine is installed.
const unsigned char* gf_lookup_icc_profile(gf_context* ctx, const char* name, size_t* size);
// Releases a profile record: its engine handle, its buffer and itself.
void gf_free_icc_profile(gf_context* ctx, gf_icc_profile* profile);

// A page's default colour spaces.
gf_default_colorspaces* gf_new_default_colorspaces(gf_context* ctx);
gf_default_colorspaces* gf_keep_default_colorspaces(gf_context* ctx, gf_default_colorspaces* d);
gf_default_colorspaces* gf_clone_default_colorspaces(gf_context* ctx, gf_default_colorspaces* d);
void gf_drop_default_colorspaces(gf_context* ctx, gf_default_colorspaces* d);
gf_colorspace* gf_default_output_intent(gf_context* ctx, const gf_default_colorspaces* d);
void gf_set_default_output_intent(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs);
// Replace one entry (the old one is dropped, the new one kept).
void gf_set_default_gray(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs);
void gf_set_default_rgb(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs);
void gf_set_default_cmyk(gf_context* ctx, gf_default_colorspaces* d, gf_colorspace* cs);

using gf_colorspace_holder = gf_holder<gf_colorspace, gf_drop_colorspace>;
using gf_default_colorspaces_holder = gf_holder<gf_default_colorspaces, gf_drop_default_colorspaces>;

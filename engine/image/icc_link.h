// ICC links: transforms between two profiles made by a colour-management
// engine, kept in the resource store under a key of the two profiles'
// digests and the conversion's settings, and the colour and pixmap
// converters that run through them.
//
// The engine is a table of operations in the colour-space context
// (gf_set_cmm_engine). This program installs none, so the converters of
// color_convert.h never pick these paths here; they run when an engine is
// given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/store.h"

struct gf_colorspace;
struct gf_pixmap;
struct gf_icc_profile;
struct gf_color_params;
struct gf_color_converter;
struct gf_default_colorspaces;

struct gf_icc_link {
  gf_storable storable;
  void* handle;         // the engine's transform
  int32_t is_identity;  // same profile on both sides: colours pass unchanged
};

// The engine's operations. Each may throw; the instance is what
// new_instance gave for the context.
struct gf_cmm_engine {
  void* (*new_instance)(gf_context* ctx);
  void (*drop_instance)(gf_context* ctx, void* instance);
  // Converts the source's pixels into the destination (same size).
  void (*transform_pixmap)(gf_context* ctx, void* instance, gf_icc_link* link, gf_pixmap* dst,
                           gf_pixmap* src);
  void (*transform_color)(gf_context* ctx, void* instance, gf_icc_link* link, uint16_t* out,
                          const uint16_t* in);
  // Fills link->handle. Extras are a pixmap's spot and alpha components
  // beyond its colours (0 for single colours); reserved is always 0.
  void (*init_link)(gf_context* ctx, void* instance, gf_icc_link* link, gf_icc_profile* dst,
                    int dst_extras, gf_icc_profile* src, int src_extras, gf_icc_profile* prf,
                    const gf_color_params* params, int reserved, int byte_depth, int copy_spots);
  void (*fin_link)(gf_context* ctx, void* instance, gf_icc_link* link);
  // Reads the profile: fills its n and handle, or leaves the handle null
  // when it cannot.
  void (*init_profile)(gf_context* ctx, void* instance, gf_icc_profile* profile);
  void (*fin_profile)(gf_context* ctx, void* instance, gf_icc_profile* profile);
};

// The store key of a link.
struct gf_link_key {
  int refs;
  unsigned char src_md5[16];
  unsigned char dst_md5[16];
  uint8_t ri;
  uint8_t bp;
  int32_t src_extras;
  int32_t dst_extras;
  int32_t copy_spots;
  int32_t depth;  // 1 for pixmaps, 2 for 16-bit colours
  int32_t proof;  // 1 when a proof profile was given
};

int gf_make_link_hash_key(gf_context* ctx, gf_store_hash* hash, void* key);
void* gf_keep_store_key(gf_context* ctx, void* key);
void gf_drop_link_key(gf_context* ctx, void* key);
int gf_compare_link_keys(gf_context* ctx, void* a, void* b);
void gf_format_link_key(gf_context* ctx, char* buf, size_t size, void* key);
extern const gf_store_key_ops gf_link_key_ops;

// A kept link from the store or a new one, for converting colours of the
// source into the destination. Writes the source profile's component count.
// Throws "ICC564:プロファイルリンク不正" when either side has no profile.
gf_icc_link* gf_get_icc_link(gf_context* ctx, gf_colorspace* ds, int dst_extras,
                             gf_colorspace* ss, int src_extras, gf_colorspace* prf,
                             const gf_color_params* params, int byte_depth, int copy_spots,
                             int* src_n);
gf_icc_link* gf_new_icc_link(gf_context* ctx, gf_icc_profile* dst, int dst_extras,
                             gf_icc_profile* src, int src_extras, gf_icc_profile* prf,
                             const gf_color_params* params, int byte_depth, int copy_spots);
gf_icc_link* gf_keep_icc_link(gf_context* ctx, gf_icc_link* link);
void gf_drop_icc_link(gf_context* ctx, gf_icc_link* link);
void gf_drop_icc_link_imp(gf_context* ctx, gf_storable* link);

// The first space of the base chain that is ICC-based or calibrated, or null.
gf_colorspace* gf_icc_base(gf_colorspace* cs);
// That space's profile, read by the engine when it has not been; null when
// the chain has none. Spaces shared between threads go through
// gf_get_icc_link, which holds lock 3 (GF_LOCK_COLOR_LINKS) around these.
gf_icc_profile* gf_find_icc_profile(gf_context* ctx, gf_colorspace* cs);
// A calibrated space's profile, written once from its calibration data.
void gf_make_cal_profile(gf_context* ctx, gf_colorspace* cs);
// The profile with an engine handle; when the engine cannot read it, the
// built-in profile of the device space of the same count.
gf_icc_profile* gf_cal_icc_profile(gf_context* ctx, gf_colorspace* cs);

// The convert and link of a converter record whose spaces are filled in,
// for a pair whose base chains both reach an ICC-based or calibrated space
// (with an engine installed).
void gf_pick_icc_color_converter(gf_context* ctx, gf_color_converter* cc, gf_colorspace* is,
                                 gf_colorspace* ds, gf_colorspace* ss,
                                 const gf_color_params* params);
bool gf_icc_pair(gf_context* ctx, gf_colorspace* ds, gf_colorspace* ss);

void gf_convert_color_with_link(gf_context* ctx, gf_color_converter* cc, float* out,
                                const float* in);
void gf_convert_color_via_icc_base(gf_context* ctx, gf_color_converter* cc, float* out,
                                   const float* in);
void gf_convert_pixmap_with_link(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                 gf_colorspace* prf, gf_default_colorspaces* default_cs,
                                 const gf_color_params* params, int copy_spots);
void gf_convert_pixmap_via_icc_base(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                    gf_colorspace* prf, gf_default_colorspaces* default_cs,
                                    const gf_color_params* params, int copy_spots);

// Separations: the colorants a pixmap may carry beyond its process colours
// (spot inks), each rendered as a channel of its own (spot), mixed into the
// process colours (composite) or left out (disabled). A pixmap has one spot
// component per separation in the spot state, in list order, after its
// process components.
//
// Lists are reference counted under lock 0 and shared read-only once built.
// No page of this program is asked for its separations, so every pixmap has
// a null list; the conversions below also serve CMYK and DeviceN
// destinations without one.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"

struct gf_colorspace;
struct gf_pixmap;
struct gf_color_params;
struct gf_default_colorspaces;

enum gf_separation_state {
  GF_SEPARATION_COMPOSITE = 0,
  GF_SEPARATION_SPOT = 1,
  GF_SEPARATION_DISABLED = 2,
};

enum { GF_MAX_SEPARATIONS = 64 };

struct gf_separations {
  int32_t refs;
  int32_t count;
  int32_t controllable;  // 0; not otherwise used
  // Two bits per separation, 16 to a word: separation i in bits
  // 2 * (i % 16) of word i / 16.
  uint32_t state[GF_MAX_SEPARATIONS / 16];
  gf_colorspace* cs[GF_MAX_SEPARATIONS];  // equivalent space (kept) or null
  uint8_t cs_pos[GF_MAX_SEPARATIONS];     // the component of cs that is this separation
  uint32_t rgba[GF_MAX_SEPARATIONS];      // r, g, b, a in byte order; 0 unless set
  uint32_t cmyk[GF_MAX_SEPARATIONS];      // c, m, y, k in byte order; 0 unless set
  char* name[GF_MAX_SEPARATIONS];         // owned copies, or null
};

gf_separations* gf_new_separations(gf_context* ctx);
gf_separations* gf_keep_separations(gf_context* ctx, gf_separations* seps);
void gf_drop_separations(gf_context* ctx, gf_separations* seps);

// Appends a separation in the composite state; the name is copied, the
// space kept. Names are not compared: two separations may share one.
void gf_add_separation(gf_context* ctx, gf_separations* seps, const char* name,
                       gf_colorspace* cs, int cs_pos);

int gf_count_separations(const gf_separations* seps);
// Separations in the spot state: the spot components of a pixmap.
int gf_count_active_separations(gf_context* ctx, const gf_separations* seps);
// A stored 3 reads as disabled.
int gf_separation_state(const gf_separations* seps, int i);
// A change of state empties the resource store, whose renderings depended
// on the old one.
void gf_set_separation_state(gf_context* ctx, gf_separations* seps, int i, int state);
const char* gf_separation_name(const gf_separations* seps, int i);

// The list a transparency group renders into: composite separations become
// spots, disabled ones are left out. The given list itself (kept) when none
// is composite; null for null or an empty list.
gf_separations* gf_clone_separations_for_group(gf_context* ctx, gf_separations* seps);

// A new pixmap of the rectangle (the source's bounds when null; only the
// part inside the source) in the destination space and separations, with the
// source's alpha and interpolate flag. Pixmaps with alpha are premultiplied.
gf_pixmap* gf_convert_pixmap_separations(gf_context* ctx, gf_pixmap* src, const gf_irect* rect,
                                         gf_colorspace* ds, gf_separations* dseps,
                                         const gf_color_params* params,
                                         gf_default_colorspaces* default_cs);
// Writes the source's pixels into the destination where the two overlap,
// mapping colorants and separations by name. Gives the destination.
gf_pixmap* gf_copy_pixmap_with_separations(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                           const gf_color_params* params, gf_colorspace* prf,
                                           gf_default_colorspaces* default_cs);

// A colour of a Separation or DeviceN space as the destination's process
// values followed by one value per spot separation of dseps.
void gf_convert_separation_color(gf_context* ctx, const gf_color_params* params,
                                 gf_colorspace* ds, const gf_separations* dseps, float* out,
                                 gf_colorspace* ss, const float* in);
// The colour of separation i in the destination space (four values for a
// three-component destination without an equivalent space: the stored RGBA).
void gf_equivalent_separation_color(gf_context* ctx, const gf_separations* seps, int i,
                                    const gf_color_params* params, gf_colorspace* ds,
                                    gf_colorspace* prf, float* out);

using gf_separations_holder = gf_holder<gf_separations, gf_drop_separations>;

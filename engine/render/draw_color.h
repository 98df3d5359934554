// Colour resolution of the draw device: a colour given as floats in a colour
// space with an alpha becomes the bytes the painters write into a
// destination pixmap, and, when overprint applies to a subtractive
// destination, an overprint mask naming the components to leave alone.
#pragma once

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_color_params;
struct gf_pixmap;
struct gf_overprint;

// Fills out with one byte per colour component of dest and the alpha byte;
// gives eop with its bits set when an overprint mask applies, else null. eop
// (may be null) is the caller's cleared storage. cs is the already defaulted
// space; null only for a destination without colour space, else throws
// "DDEV536:色空間指定無し".
gf_overprint* gf_resolve_draw_color(gf_context* ctx, gf_overprint* eop, const float* color,
                                    gf_colorspace* cs, float alpha,
                                    const gf_color_params* params, unsigned char* out,
                                    const gf_pixmap* dest);

// True when a Separation or DeviceN colour can be written into dest
// component by component.
bool gf_colorants_supported(gf_context* ctx, const gf_colorspace* cs, const gf_pixmap* dest);

// Sets the bits of the destination components that cs does not name; gives
// eop, or null when the rule does not apply.
gf_overprint* gf_set_overprint_mask(gf_context* ctx, gf_overprint* eop, const gf_pixmap* dest,
                                    const gf_colorspace* cs);

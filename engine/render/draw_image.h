// Helpers of the draw device's image operations (the operations themselves
// are declared with the device): the default pre-scaling rule, pre-scaling
// an image pixmap for its matrix, and converting one to the destination's
// colour space.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_colorspace;
struct gf_color_params;
struct gf_draw_device;
struct gf_overprint;
struct gf_pixmap;

// The image-scale rule a new context installs in its tuning record: 1 (scale
// the image in advance) only when the target is smaller than the source in
// both directions.
int gf_default_image_scale(void* arg, int tw, int th, int sw, int sh);

// pix scaled for ctm: an upright or quarter-turned matrix is scaled to its
// device box (grid-fitted when gridfit is set, within clip) and ctm is
// rewritten for the result; any other matrix is scaled to tw x th with ctm
// unchanged. Null when no scaled pixmap comes of it.
gf_pixmap* gf_transform_pixmap(gf_context* ctx, gf_draw_device* dev, const gf_pixmap* pix, gf_matrix* ctm, int tw,
                               int th, int gridfit, const gf_irect* clip);

// pix (whose reference this takes) converted to model; with an overprint
// mask, sets the bits a CMYK destination keeps, or clears *eop for any other
// destination.
gf_pixmap* gf_convert_image_pixmap(gf_context* ctx, gf_pixmap* pix, gf_colorspace* model, gf_colorspace* src,
                                   gf_pixmap* dest, const gf_color_params* params, gf_draw_device* dev,
                                   gf_overprint** eop);

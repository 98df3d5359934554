// What the image layer needs of the device interface above it (engine/text):
// a device's fill_image, through which the pages of image documents draw
// their image. The engine's assembly (engine/assembly.h) fills the record
// before the first context is made.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_color_params;
struct gf_device;
struct gf_image;

struct gf_device_hooks {
  // The device's fill_image when it has one and is not in its error state.
  void (*fill_image)(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                     float alpha, const gf_color_params* params);
};

extern gf_device_hooks gf_devices;

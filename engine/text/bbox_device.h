// The bounding-box device: gathers into the caller's rectangle the bounds of
// everything drawn, cut by the clips in force. Mask definitions and tile
// contents are not counted (a tile counts its area once). None of its slots
// throws.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_device;

enum { GF_BBOX_CLIP_STACK = 96 };

// Sets *result to (0, 0, 0, 0); the rectangle must outlive the device.
gf_device* gf_new_bbox_device(gf_context* ctx, gf_rect* result);

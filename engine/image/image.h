// Image objects and the image cache.
#pragma once

#include "engine/foundation/context.h"

// The default decode-area rule of the context's tuning record.
void gf_default_image_decode(void* arg, int w, int h, int l2factor, gf_irect* subarea);

// Provisional: decodes every image whole.
#include "engine/image/image.h"

void gf_default_image_decode(void*, int, int, int, gf_irect*) {}

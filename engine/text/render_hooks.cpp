/*
 * Defines the one shared hook record, its slots starting null.
 */
#include "engine/text/render_hooks.h"

gf_render_hooks gf_render = {};

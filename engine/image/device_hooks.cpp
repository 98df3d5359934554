/*
 * Defines the single hook record, zeroed so that fill_image starts out null.
 */
#include "engine/image/device_hooks.h"

gf_device_hooks gf_devices = {};

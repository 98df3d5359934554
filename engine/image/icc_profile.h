// ICC profiles the engine writes itself: the profiles of calibrated
// (CalGray, CalRGB) spaces, as ICC version 2.2 profiles with the white point
// adapted to D50, and the built-in profiles of the device spaces, which a
// colour-management engine reads in place of the fixed formulas.
//
// No engine is installed in this program, so nothing reads them here.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_buffer;
struct gf_cal_data;

// The D50 white of the profile connection space.
extern const float gf_icc_d50[3];

// A new buffer holding the profile of the calibration data (n 1: CalGray,
// 3: CalRGB). Values beyond what the profile's fixed-point fields hold are
// clamped to them.
gf_buffer* gf_new_icc_profile_from_cal(gf_context* ctx, const gf_cal_data* cal);

// The CAT02 adaptation from the white point to D50, row by row: the
// adapted colour is out × colour.
void gf_icc_adaptation_matrix(const float wp[3], float out[9]);

// The built-in profile of "DeviceGray", "DeviceRGB", "DeviceBGR",
// "DeviceCMYK" or "Lab", and its size; null and 0 for any other name.
const unsigned char* gf_builtin_icc_profile(const char* name, size_t* size);

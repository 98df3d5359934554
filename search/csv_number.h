// A box coordinate of a CSV row as printf's "%g" writes the float made
// double: six significant digits, fixed notation from 1e-4 up to below 1e6
// without trailing zeros, exponent notation beyond. Coordinates of pages lie
// in the fixed range, which is written without printf (a row per hit adds
// up); everything else is left to it.
#pragma once

#include <cstddef>

// Room for any value written.
constexpr size_t kCsvNumberRoom = 32;

// Writes v into out (kCsvNumberRoom bytes, no terminator) and gives the
// number of bytes written.
size_t format_csv_number(float v, char* out);

// The built-in programs of the 14 standard PDF fonts: bare CFF programs of
// free metric-compatible designs, read-only data of the program.
#pragma once

#include <cstddef>

// The program of one of the 14 names (matched exactly, case and hyphens
// included) and its length; null and 0 for any other name. The bytes are
// never copied: they live as long as the program.
const unsigned char* gf_lookup_standard_font_data(const char* name, int* len);

// All 14 programs as one read-only range of the program image, whose pages
// the caller may give back to the system between uses.
const unsigned char* gf_standard_font_bytes(size_t* size);

// The 14 standard fonts, embedded at build time (engine/data/standard_fonts.cmake).
#include "engine/text/standard_fonts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
extern const unsigned char gf_standard_font_base[];
extern const uint32_t gf_standard_font_index[][2];  // offset from the base, length
}

namespace {

// In the order the build packs the programs.
const char* const standard_font_names[14] = {
    "ZapfDingbats",          "Symbol",         "Times-BoldItalic",  "Times-Bold",
    "Times-Italic",          "Times-Roman",    "Helvetica-BoldOblique", "Helvetica-Bold",
    "Helvetica-Oblique",     "Helvetica",      "Courier-BoldOblique",   "Courier-Bold",
    "Courier-Oblique",       "Courier",
};

}  // namespace

const unsigned char* gf_lookup_standard_font_data(const char* name, int* len) {
  if (name) {
    for (int i = 0; i < 14; i++) {
      if (std::strcmp(name, standard_font_names[i]) == 0) {
        if (len) *len = int(gf_standard_font_index[i][1]);
        return gf_standard_font_base + gf_standard_font_index[i][0];
      }
    }
  }
  if (len) *len = 0;
  return nullptr;
}

const unsigned char* gf_standard_font_bytes(size_t* size) {
  size_t end = 0;
  for (int i = 0; i < 14; i++)
    end = std::max<size_t>(end, size_t(gf_standard_font_index[i][0]) + gf_standard_font_index[i][1]);
  *size = end;
  return gf_standard_font_base;
}

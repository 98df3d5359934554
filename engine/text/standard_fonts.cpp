// The 14 standard fonts, embedded at build time with the advances of their
// glyphs (engine/data/standard_fonts.cmake).
#include "engine/text/standard_fonts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
extern const unsigned char gf_standard_font_base[];
extern const uint32_t gf_standard_font_index[][2];  // offset from the base, length
// Each program's measured advances: the glyph count, the advances, the errors.
extern const unsigned char gf_standard_advance_base[];
extern const uint32_t gf_standard_advance_index[];  // offset from the base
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

bool gf_lookup_standard_font_advances(const unsigned char* bytes, size_t len, gf_standard_advances* out) {
  for (int i = 0; i < 14; i++) {
    if (bytes != gf_standard_font_base + gf_standard_font_index[i][0] || len != gf_standard_font_index[i][1])
      continue;
    const auto* words = reinterpret_cast<const int32_t*>(gf_standard_advance_base + gf_standard_advance_index[i]);
    out->count = words[0];
    out->advance = words + 1;
    out->error = words + 1 + words[0];
    return true;
  }
  return false;
}

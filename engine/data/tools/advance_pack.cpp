// Build-time tool: measures the unscaled advance of every glyph of a bare CFF
// program with FreeType, the way the engine measures a font without widths,
// so that the built-in programs need no glyph run for it.
//
//   advance_pack input.cff output.adv
//
// The output holds native 32-bit integers: the glyph count, then each glyph's
// advance, then FreeType's error for each. Exits non-zero (and leaves no
// output) when the program cannot be opened or an advance does not fit.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_ADVANCES_H

#include "engine/text/standard_fonts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: advance_pack input.cff output.adv\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FT_Library lib;
  FT_Face face;
  if (data.empty() || FT_Init_FreeType(&lib) ||
      FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face)) {
    std::fprintf(stderr, "advance_pack: %s: cannot open the program\n", argv[1]);
    return 1;
  }
  const int32_t count = int32_t(face->num_glyphs);
  std::vector<int32_t> advances(static_cast<size_t>(count)), errors(static_cast<size_t>(count));
  for (int32_t gid = 0; gid < count; gid++) {
    FT_Fixed adv = 0;
    errors[size_t(gid)] = FT_Get_Advance(face, FT_UInt(gid), GF_STANDARD_ADVANCE_LOAD, &adv);
    if (adv < INT32_MIN || adv > INT32_MAX) {
      std::fprintf(stderr, "advance_pack: %s: advance of glyph %d out of range\n", argv[1], int(gid));
      return 1;
    }
    advances[size_t(gid)] = int32_t(adv);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  out.write(reinterpret_cast<const char*>(advances.data()), std::streamsize(advances.size() * sizeof(int32_t)));
  out.write(reinterpret_cast<const char*>(errors.data()), std::streamsize(errors.size() * sizeof(int32_t)));
  if (!out) {
    out.close();
    std::remove(argv[2]);
    std::fprintf(stderr, "advance_pack: %s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}

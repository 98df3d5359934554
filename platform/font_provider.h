// The fonts installed on the machine, for the SDK's system-font substitution.
//
// In place of the Windows font interface the SDK asks a font provider. The
// system one works over fontconfig and FreeType:
// - enumerate: one call per installed TrueType or OpenType family, in the
//   order of the family names, with the 'name' table of the family's regular
//   face (upright, weight nearest to regular), read from the file's table
//   directory as FreeType finds it (through FreeType for a WOFF file). Fonts of
//   other formats are not listed, as they have no such table.
// - match: the face fontconfig chooses for a (family, weight, italic)
//   request, among TrueType and OpenType files only. The language asked for
//   is Japanese: the system was made for a Japanese installation, whose
//   default face (an empty or unknown family) covers Japanese text; the setup
//   installs IPA Gothic and IPA Mincho for this.
// - file_size, read_file: the whole font file, a collection whole.
// Tests replace the provider with their own font set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_map.h"

namespace plat {

// What the SDK asks of the system's font matching.
struct font_request {
  std::string face;  // family name, UTF-8; empty lets the system choose
  int weight = 0;    // OpenType weight class; 0 any
  bool italic = false;
};

// One face of an installed font file.
struct font_face {
  std::string family;  // its family name (UTF-8)
  std::string file;
  int index = 0;       // face index inside a collection
  bool collection = false;
};

class font_provider {
 public:
  using family_fn = std::function<void(const std::string& family, const uint8_t* name_table,
                                       size_t len)>;
  virtual ~font_provider() = default;
  virtual void enumerate(const family_fn& f) = 0;
  // False when the system has no face at all for the request.
  virtual bool match(const font_request& request, font_face* out) = 0;
  // Byte count of the face's whole file, 0 when it cannot be read.
  virtual size_t file_size(const font_face& face);
  // Reads the whole file (exactly size bytes) into dst.
  virtual bool read_file(const font_face& face, void* dst, size_t size);
  // Holds the whole file (exactly size bytes) in `out`, mapped where it can
  // be, for a caller that keeps it.
  virtual bool hold_file(const font_face& face, size_t size, file_bytes* out);
};

// The 'name' table of a face of a font file (empty when it has none or the
// file cannot be read), as enumerate gives it.
std::vector<uint8_t> face_name_table(const std::string& file, int index);

// The provider in use: the system one unless a test installed another.
font_provider& installed_fonts();
// Installs a provider (null: the system one again); gives the previous one.
font_provider* set_font_provider(font_provider* provider);
// Frees the font configuration the system provider loaded (fontconfig's);
// its next use loads it again. The SDK calls it when it ends.
void release_installed_fonts();

// A provider over a fixed list of font files (every face of each). Its
// match takes the first face whose family or full name equals the request's
// face (any style when no face of that name fits the style), else the first
// face of the list: enough for tests that bring their own fonts.
std::unique_ptr<font_provider> make_file_font_provider(const std::vector<std::string>& files);

}  // namespace plat

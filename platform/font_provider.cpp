/*
 * Lists font families with their 'name' tables and picks a face for a request, through either
 * fontconfig or a fixed list of files. The fontconfig provider opens font files during its calls,
 * while the file provider reads names and tables in its constructor and answers from memory;
 * installed_fonts hands out whichever is in use. face_name_table parses a file's table directory
 * itself and turns to FreeType only when that fails, whereas file_provider, with a face already
 * open, asks FreeType directly.
 */
#include "platform/font_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>
#include <tuple>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

namespace plat {

namespace {

// A FreeType library of the layer's own: the engine's library belongs to
// the engine context and its lock, which this layer does not know.
struct ft_library {
  FT_Library lib = nullptr;
  ft_library() {
    // FreeType returns nonzero on failure; lib then stays null, which ft_face turns into a null
    // face.
    if (FT_Init_FreeType(&lib)) lib = nullptr;
  }
  ~ft_library() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// Declare it after its ft_library, so that it is destroyed first: FT_Done_FreeType also frees the
// faces still open in the library, and FT_Done_Face would then work on freed memory.
struct ft_face {
  FT_Face face = nullptr;
  ft_face(FT_Library lib, const std::string& file, int index) {
    if (!lib || FT_New_Face(lib, file.c_str(), index, &face)) face = nullptr;
  }
  ~ft_face() {
    if (face) FT_Done_Face(face);
  }
};

std::vector<uint8_t> name_table_of(FT_Face face) {
  std::vector<uint8_t> table;
  FT_ULong len = 0;
  // With a null buffer and a zero length FreeType only stores the table's size in len; the second
  // call fetches the bytes. A null face, a missing table and a failed load all end in an empty
  // vector.
  if (!face || FT_Load_Sfnt_Table(face, TTAG_name, 0, nullptr, &len) || len == 0) return table;
  table.resize(len);
  if (FT_Load_Sfnt_Table(face, TTAG_name, 0, table.data(), &len)) table.clear();
  return table;
}

// Big-endian fields of a font file's header and table directory.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Unlike read_fully it takes an offset and leaves the descriptor's position alone, so the header,
// directory and table can be read in any order. Reaching the end of the file early is a failure; a
// size of 0 succeeds without reading.
bool read_at(int fd, void* dst, size_t size, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, p + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The 'name' table of a face of a plain TrueType or OpenType file or
// collection, read from its table directory the way FreeType finds it: the
// first record of the tag that is not empty, among those that lie inside the
// file. Without building a face this costs a few reads instead of the
// parsing of the font's tables. False for a file of another kind (WOFF, a
// Type 1 or bare CFF file) or one that cannot be read so: FreeType reads
// those. A file whose face has no such table gives true and an empty table.
bool read_name_table(const std::string& file, int index, std::vector<uint8_t>* table) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct fd_closer {
    int fd;
    ~fd_closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = uint64_t(st.st_size);
  uint8_t head[12];
  if (index < 0 || !read_at(fd, head, sizeof head, 0)) return false;
  uint64_t start = 0;
  // A collection starts with a 12-byte header followed by one 4-byte offset per face, so face 2
  // has its offset at byte 20. That offset leads to the face's own header, which replaces the
  // collection's in head; from there on both kinds of file are handled alike.
  if (std::memcmp(head, "ttcf", 4) == 0) {
    const uint32_t version = be32(head + 4), faces = be32(head + 8);
    if ((version != 0x00010000 && version != 0x00020000) || uint32_t(index) >= faces) return false;
    uint8_t offset[4];
    if (!read_at(fd, offset, 4, 12 + 4 * uint64_t(index))) return false;
    start = be32(offset);
    if (!read_at(fd, head, sizeof head, start)) return false;
  } else if (index != 0) {
    return false;
  }
  const uint32_t version = be32(head);
  if (version != 0x00010000 && std::memcmp(head, "OTTO", 4) != 0 && std::memcmp(head, "true", 4) != 0)
    return false;
  const size_t count = be16(head + 4);
  // count has 16 bits, so the records take at most 1,048,560 bytes. With a count of 0 nothing is
  // read and the result is true with an empty table.
  std::vector<uint8_t> records(16 * count);
  if (!read_at(fd, records.data(), records.size(), start + 12)) return false;
  table->clear();
  for (size_t i = 0; i < count; i++) {
    const uint8_t* r = records.data() + 16 * i;
    const uint64_t offset = be32(r + 8), length = be32(r + 12);
    // offset is compared first so that the subtraction cannot wrap below zero. Table offsets count
    // from the start of the file, also in a collection, so start is not added.
    if (offset > size || length > size - offset) continue;
    if (std::memcmp(r, "name", 4) != 0 || length == 0) continue;
    table->resize(size_t(length));
    // On this failure the table is left resized but not properly filled; face_name_table then
    // drops it and asks FreeType.
    if (!read_at(fd, table->data(), table->size(), offset)) return false;
    return true;
  }
  return true;
}

// A file that cannot be opened or has fewer than four bytes counts as a single font.
bool is_collection(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char tag[4] = {};
  bool ttcf = ::read(fd, tag, 4) == 4 && std::memcmp(tag, "ttcf", 4) == 0;
  ::close(fd);
  return ttcf;
}

// UTF-16 big-endian to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16be_to_utf8(const uint8_t* p, size_t len) {
  std::string out;
  for (size_t i = 0; i + 1 < len; i += 2) {
    uint32_t c = uint32_t(p[i]) << 8 | p[i + 1];
    // A high surrogate followed by a low one forms one character: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. If the next unit is not a low surrogate,
    // only the high one is replaced and the next is decoded by itself. An odd last byte is
    // ignored.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
      uint32_t lo = uint32_t(p[i + 2]) << 8 | p[i + 3];
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// fontconfig values.
std::string fc_string(FcPattern* p, const char* object) {
  // The string belongs to the pattern, so a copy is returned, which outlives it. Only the first
  // value of the property is read; a missing one gives an empty string.
  FcChar8* s = nullptr;
  return FcPatternGetString(p, object, 0, &s) == FcResultMatch && s ? reinterpret_cast<char*>(s)
                                                                     : std::string();
}
int fc_int(FcPattern* p, const char* object, int fallback) {
  int v = fallback;
  return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}
bool fc_is_sfnt(FcPattern* p) {
  std::string format = fc_string(p, FC_FONTFORMAT);
  return format == "TrueType" || format == "CFF";
}

// fontconfig's configuration, loaded on first use, until it is released.
bool g_fontconfig_loaded = false;

bool load_fontconfig() {
  // A failed FcInit leaves the flag false, so the next call tries again.
  if (!g_fontconfig_loaded) g_fontconfig_loaded = FcInit();
  return g_fontconfig_loaded;
}

class fontconfig_provider final : public font_provider {
 public:
  void enumerate(const family_fn& f) override {
    if (!load_fontconfig()) return;
    FcPattern* all = FcPatternCreate();
    // FcFontList returns only the properties named here. One that the loop reads but the list
    // lacks would look absent, and fc_int would silently give its fallback.
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_FONTFORMAT, nullptr);
    FcFontSet* set = FcFontList(nullptr, all, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    if (!set) return;
    // The regular face of each family: upright before slanted, then the
    // weight nearest to regular, then the file name for a stable order.
    struct choice {
      std::string file;
      int index;
      int slant, weight_distance;
    };
    std::map<std::string, choice> families;
    for (int i = 0; i < set->nfont; i++) {
      FcPattern* p = set->fonts[i];
      std::string family = fc_string(p, FC_FAMILY), file = fc_string(p, FC_FILE);
      if (family.empty() || file.empty() || !fc_is_sfnt(p)) continue;
      choice c{file, fc_int(p, FC_INDEX, 0), fc_int(p, FC_SLANT, FC_SLANT_ROMAN),
               std::abs(fc_int(p, FC_WEIGHT, FC_WEIGHT_REGULAR) - FC_WEIGHT_REGULAR)};
      auto [it, added] = families.emplace(family, c);
      const choice& old = it->second;
      // The tuple compares slant first: an upright bold (slant 0, distance 120) beats an italic of
      // regular weight (slant 100, distance 0). The file and index settle ties, so the choice does
      // not depend on the order in which fontconfig lists the fonts.
      if (!added && std::tie(c.slant, c.weight_distance, c.file, c.index) <
                        std::tie(old.slant, old.weight_distance, old.file, old.index))
        it->second = c;
    }
    // The choices hold copies of the strings, so the set can go before the files are read and the
    // callback runs.
    FcFontSetDestroy(set);
    for (const auto& [family, c] : families) {
      std::vector<uint8_t> table = face_name_table(c.file, c.index);
      if (!table.empty()) f(family, table.data(), table.size());
    }
  }

  bool match(const font_request& request, font_face* out) override {
    if (!load_fontconfig()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!request.face.empty())
      FcPatternAddString(pattern, FC_FAMILY,
                         reinterpret_cast<const FcChar8*>(request.face.c_str()));
    // fontconfig has its own weight scale, on which OpenType 400 is 80 and 700 is 200. A weight of
    // 0 adds nothing and leaves the choice to the substitutions below.
    if (request.weight > 0)
      FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(request.weight));
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    // The pattern keeps a copy of the language set, so this one is freed here.
    FcLangSetDestroy(langs);
    // FcFontMatch and FcFontSort expect a pattern that has been through both substitutions, the
    // configuration's rules first and then the defaults for what is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    bool found = false;
    FcResult result;
    FcPattern* best = FcFontMatch(nullptr, pattern, &result);
    if (best && fc_is_sfnt(best)) {
      found = take(best, out);
    } else {
      // The best face is of another format: the next TrueType or OpenType
      // face in fontconfig's order.
      FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
      for (int i = 0; sorted && i < sorted->nfont && !found; i++) {
        // FcFontSort returns the fonts as they are listed, without the request's values merged in
        // as FcFontMatch does. This call makes that merged pattern, a new one that must be
        // destroyed whether it is taken or not.
        FcPattern* p = FcFontRenderPrepare(nullptr, pattern, sorted->fonts[i]);
        if (p && fc_is_sfnt(p)) found = take(p, out);
        if (p) FcPatternDestroy(p);
      }
      if (sorted) FcFontSetDestroy(sorted);
    }
    if (best) FcPatternDestroy(best);
    FcPatternDestroy(pattern);
    return found;
  }

 private:
  // Builds the face in a local, so *out is unchanged when the pattern names no file.
  static bool take(FcPattern* p, font_face* out) {
    font_face face{fc_string(p, FC_FAMILY), fc_string(p, FC_FILE), fc_int(p, FC_INDEX, 0), false};
    if (face.file.empty()) return false;
    face.collection = is_collection(face.file);
    *out = std::move(face);
    return true;
  }
};

// Every face of a list of files, with the Windows family and full names of
// each.
class file_provider final : public font_provider {
 public:
  explicit file_provider(const std::vector<std::string>& files) {
    ft_library lib;
    for (const std::string& file : files) {
      // The number of faces is known only once one is open, so count starts at 1 to let face 0
      // through and is then set from the file. A face that fails to open ends the file's loop, but
      // the faces before it stay listed.
      for (int index = 0, count = 1; index < count; index++) {
        ft_face face(lib.lib, file, index);
        if (!face.face) break;
        count = int(face.face->num_faces);
        entry e;
        e.face = {face.face->family_name ? face.face->family_name : "", file, index,
                  is_collection(file)};
        e.bold = (face.face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        e.italic = (face.face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        // The names may hold duplicates, which does no harm: match only asks whether one of them
        // equals the request, byte for byte.
        e.names.push_back(e.face.family);
        for (FT_UInt i = 0, n = FT_Get_Sfnt_Name_Count(face.face); i < n; i++) {
          FT_SfntName rec;
          // Microsoft-platform names are taken as UTF-16 big-endian, which is what the conversion
          // expects. They carry no terminator, hence the explicit length.
          if (FT_Get_Sfnt_Name(face.face, i, &rec) || rec.platform_id != TT_PLATFORM_MICROSOFT ||
              (rec.name_id != TT_NAME_ID_FONT_FAMILY && rec.name_id != TT_NAME_ID_FULL_NAME))
            continue;
          e.names.push_back(utf16be_to_utf8(rec.string, rec.string_len));
        }
        e.name_table = name_table_of(face.face);
        entries_.push_back(std::move(e));
      }
    }
  }

  void enumerate(const family_fn& f) override {
    // The map points into entries_, which does not change after the constructor.
    std::map<std::string, const entry*> families;
    for (const entry& e : entries_) {
      auto [it, added] = families.emplace(e.face.family, &e);
      if (!added && regular_rank(e) < regular_rank(*it->second)) it->second = &e;
    }
    for (const auto& [family, e] : families)
      if (!e->name_table.empty()) f(family, e->name_table.data(), e->name_table.size());
  }

  bool match(const font_request& request, font_face* out) override {
    if (entries_.empty()) return false;
    const entry* best = nullptr;
    int best_rank = 0;
    for (const entry& e : entries_) {
      if (request.face.empty() ||
          std::find(e.names.begin(), e.names.end(), request.face) == e.names.end())
        continue;
      bool want_bold = request.weight >= 600;
      // Counts the style mismatches, 0 to 2. For weight 700 upright, a bold upright face ranks 0,
      // a regular upright 1 and a regular italic 2. Weight 0 asks for a face that is not bold.
      // Only a lower rank replaces the best, so the earlier face wins a tie.
      int rank = (e.bold != want_bold) + (e.italic != request.italic);
      if (!best || rank < best_rank) best = &e, best_rank = rank;
    }
    *out = (best ? best : &entries_.front())->face;
    return true;
  }

 private:
  struct entry {
    font_face face;
    bool bold = false, italic = false;
    std::vector<std::string> names;
    std::vector<uint8_t> name_table;
  };
  // Regular gives 0, bold 1, italic 2 and bold italic 3, so upright comes before weight, as in the
  // fontconfig provider.
  static int regular_rank(const entry& e) { return e.italic * 2 + e.bold; }
  std::vector<entry> entries_;
};

// Not owned: an installed provider must outlive its use here. Null stands for the fontconfig
// provider.
font_provider* g_provider = nullptr;

}  // namespace

size_t font_provider::file_size(const font_face& face) {
  struct stat st;
  if (::stat(face.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return size_t(st.st_size);
}

bool font_provider::read_file(const font_face& face, void* dst, size_t size) {
  int fd = ::open(face.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = read_fully(fd, dst, size);
  ::close(fd);
  return read;
}

// A file whose length has changed since file_size was asked is refused, as open wants an exact
// match.
bool font_provider::hold_file(const font_face& face, size_t size, file_bytes* out) {
  return out->open(face.file, size);
}

std::vector<uint8_t> face_name_table(const std::string& file, int index) {
  std::vector<uint8_t> table;
  if (read_name_table(file, index, &table)) return table;
  // Reached only when the direct read fails; the library is made for this one call and freed with
  // it.
  ft_library lib;
  ft_face face(lib.lib, file, index);
  return name_table_of(face.face);
}

font_provider& installed_fonts() {
  // Constructing it loads nothing: fontconfig starts with the first enumerate or match.
  static fontconfig_provider system_fonts;
  return g_provider ? *g_provider : system_fonts;
}

font_provider* set_font_provider(font_provider* provider) {
  font_provider* old = g_provider;
  g_provider = provider;
  return old;
}

// The provider keeps no fontconfig objects between calls, so none is left dangling after FcFini.
// Clearing the flag makes load_fontconfig run FcInit again.
void release_installed_fonts() {
  if (!g_fontconfig_loaded) return;
  FcFini();
  g_fontconfig_loaded = false;
}

std::unique_ptr<font_provider> make_file_font_provider(const std::vector<std::string>& files) {
  return std::make_unique<file_provider>(files);
}

}  // namespace plat

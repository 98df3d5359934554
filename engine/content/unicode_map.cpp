#include "engine/content/unicode_map.h"

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include <ft2build.h>
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H

#include "engine/content/pdf_font.h"
#include "engine/foundation/string_util.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/type1_reader.h"
#include "engine/text/vert.h"

namespace {

struct named_encoding {
  const char* name;
  const char* const* slots;
};

const named_encoding encodings[] = {
    {"StandardEncoding", pdf_standard_encoding},
    {"MacRomanEncoding", pdf_mac_roman_encoding},
    {"WinAnsiEncoding", pdf_win_ansi_encoding},
    {"MacExpertEncoding", pdf_mac_expert_encoding},
};

// Glyph names are looked up for every code of every simple font.
int find_glyph(const char* name) {
  static const gf_name_index<8192> index(pdf_glyph_list_count, pdf_glyph_list_name);
  return index.find(name);
}

// Reads digits of the base until the first other character, saturating so
// that a long run of digits cannot wrap into range.
long read_number(const char* s, int base) {
  long v = 0;
  for (; *s; ++s) {
    int d;
    if (*s >= '0' && *s <= '9') d = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
    else break;
    if (d >= base) break;
    v = v * base + d;
    if (v > 0x10FFFF) return 0x110000;
  }
  return v;
}

// Charmap lookup: 0 without a face or charmap, or for an index past the
// face's glyphs.
int charmap_glyph(FT_Face face, unsigned long code) {
  if (!face || !face->charmap) return 0;
  FT_UInt gid = FT_Get_Char_Index(face, code);
  return gid < FT_UInt(face->num_glyphs) ? int(gid) : 0;
}

// Charmap lookups of one face, through the caller's table of the glyphs of
// the codes below kCharmapMemoCodes where it holds one (pdf_charmap_memo).
struct charmap_reader {
  FT_Face face;
  const uint16_t* memo = nullptr;
  int operator()(unsigned long code) const {
    if (!memo) return charmap_glyph(face, code);
    if (code < kCharmapMemoCodes) return memo[code];
    // The two entries past the codes hold the first code the charmap maps
    // above them.
    const uint32_t first_above = uint32_t(memo[kCharmapMemoCodes + 1]) << 16 | memo[kCharmapMemoCodes];
    return code < first_above ? 0 : charmap_glyph(face, code);
  }
};

}  // namespace

void pdf_lookup_encoding_name(const char* slots[256], const char* name) {
  for (const named_encoding& e : encodings) {
    if (std::strcmp(name, e.name) == 0) {
      for (int i = 0; i < 256; ++i) slots[i] = e.slots[i];
      return;
    }
  }
}

namespace {

int name_to_unicode(const char* name) {
  char buf[64];
  gf_strlcpy(buf, name, sizeof buf);
  if (char* p = std::strchr(buf, '.')) *p = 0;
  if (char* p = std::strchr(buf, '_')) *p = 0;
  int i = find_glyph(buf);
  if (i >= 0) return pdf_glyph_list[i].unicode;
  long v = 0;
  if (buf[0] == 'u' && buf[1] == 'n' && buf[2] == 'i') v = read_number(buf + 3, 16);
  else if (buf[0] == 'u') v = read_number(buf + 1, 16);
  else if (buf[0] == 'a' && buf[1] && buf[2]) v = read_number(buf + 1, 10);
  return v >= 1 && v <= 0x10FFFF ? int(v) : 0xFFFD;
}

// The values of the names of the built-in encodings, found by the name's
// address: most codes of most simple fonts take their names from those
// tables, and every simple font asks for the value of each of its names.
class encoding_name_values {
 public:
  encoding_name_values() {
    for (const named_encoding& e : encodings)
      for (int code = 0; code < 256; code++)
        if (const char* name = e.slots[code]) {
          size_t i = slot(name);
          while (names_[i] && names_[i] != name) i = (i + 1) % kSlots;
          names_[i] = name;
          values_[i] = name_to_unicode(name);
        }
  }
  // -1 for a name held elsewhere.
  int find(const char* name) const {
    for (size_t i = slot(name); names_[i]; i = (i + 1) % kSlots)
      if (names_[i] == name) return values_[i];
    return -1;
  }

 private:
  static constexpr size_t kSlots = 2048;  // twice the slots of the four tables: never full
  static size_t slot(const char* name) {
    return size_t((reinterpret_cast<uintptr_t>(name) >> 2) * 0x9E3779B97F4A7C15ull >> 40) % kSlots;
  }
  const char* names_[kSlots] = {};
  int values_[kSlots] = {};
};

}  // namespace

int pdf_glyph_name_to_unicode(const char* name) {
  static const encoding_name_values built_in;
  const int v = built_in.find(name);
  return v >= 0 ? v : name_to_unicode(name);
}

int pdf_glyph_name_letters(const char* name, int* out, int max) {
  if (!std::strchr(name, '_')) return 0;
  const size_t len = std::strcspn(name, ".");
  char buf[128];
  if (len >= sizeof buf) return 0;
  std::memcpy(buf, name, len);
  buf[len] = 0;
  if (!std::strchr(buf, '_')) return 0;
  int n = 0;
  for (char* part = buf;;) {
    char* end = std::strchr(part, '_');
    if (end) *end = 0;
    if (!*part || n == max) return 0;
    const int v = name_to_unicode(part);
    if (v == 0xFFFD) return 0;
    out[n++] = v;
    if (!end) break;
    part = end + 1;
  }
  return n > 1 ? n : 0;
}

namespace {

// The glyph of a character that stands in for one the face lacks: the
// horizontal ellipsis for the midline one, and the space for the spaces of
// other widths (the half-width space of the Japanese collection is U+2002),
// which would otherwise draw and measure as the missing glyph.
int stand_in_glyph(const charmap_reader& charmap, int code) {
  if (code == 0x22EF) return charmap(0x2026);
  if (code == 0xA0 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F || code == 0x205F)
    return charmap(0x20);
  return 0;
}

}  // namespace

namespace {

// pdf_ft_glyph_for_char with the charmap's glyph of the code already found.
int glyph_for_char(const charmap_reader& charmap, int code, int gid) {
  if (gid == 0) gid = charmap(uint32_t(code) + 0xF000u);
  if (gid == 0) gid = stand_in_glyph(charmap, code);
  return gid;
}

}  // namespace

int pdf_ft_glyph_for_char(FT_Face face, int code) {
  return glyph_for_char({face}, code, charmap_glyph(face, unsigned(code)));
}

namespace {

// Glyph names are read into a buffer of this size. A name that fills it may
// have been cut short, so names of that length are left to FreeType.
constexpr size_t name_buffer = 256;

// An open-addressing table of each name's first glyph, one block from the
// face's memory. A slot holds the glyph plus 1 in its low half (0: empty)
// and the top of the name's hash in its high half. The names stay
// FreeType's, which holds them with the face anyway; a name is read back
// only where the hashes agree.
struct name_index {
  bool usable;
  uint32_t mask;  // slot count - 1
  uint32_t slots[1];
};

// Marks a face whose index could not be made or would not agree.
const name_index no_name_index{false, 0, {}};

// The slot holding the name, or the empty slot where it would go.
uint32_t* find_slot(FT_Face face, const name_index* index, const char* name) {
  auto* slots = const_cast<uint32_t*>(index->slots);
  const uint32_t h = gf_text_hash(name), tag = h & 0xFFFF0000u;
  char held[name_buffer];
  for (uint32_t i = h & index->mask;; i = (i + 1) & index->mask) {
    uint32_t* s = &slots[i];
    if (*s == 0) return s;
    if ((*s & 0xFFFF0000u) == tag &&
        FT_Get_Glyph_Name(face, (*s & 0xFFFFu) - 1, held, sizeof held) == 0 &&
        std::strcmp(held, name) == 0)
      return s;
  }
}

void drop_name_index(void* object) {
  FT_Face face = static_cast<FT_Face>(object);
  auto* index = static_cast<name_index*>(face->generic.data);
  face->generic.data = nullptr;
  face->generic.finalizer = nullptr;
  if (index && index != &no_name_index) face->memory->free(face->memory, index);
}

// Drivers whose lookup gives the position of the first glyph bearing the
// name that FT_Get_Glyph_Name gives for that position (Type 42's gives the
// glyph its charstring names instead).
bool names_by_position(FT_Face face) {
  const char* format = FT_Get_Font_Format(face);
  return format && (std::strcmp(format, "Type 1") == 0 || std::strcmp(format, "CFF") == 0 ||
                    std::strcmp(format, "TrueType") == 0);
}

name_index* build_name_index(FT_Face face) {
  auto* none = const_cast<name_index*>(&no_name_index);
  // A slot's low half holds the glyph plus 1.
  if (!FT_HAS_GLYPH_NAMES(face) || !names_by_position(face) || face->num_glyphs <= 0 ||
      face->num_glyphs > 0xFFFF)
    return none;
  FT_Memory memory = face->memory;
  const auto glyphs = uint32_t(face->num_glyphs);
  uint32_t slot_count = 16;
  while (slot_count < 2 * glyphs) slot_count *= 2;
  const size_t size = offsetof(name_index, slots) + size_t(slot_count) * sizeof(uint32_t);
  auto* index = static_cast<name_index*>(memory->alloc(memory, long(size)));
  if (!index) return none;
  index->usable = true;
  index->mask = slot_count - 1;
  std::memset(index->slots, 0, size_t(slot_count) * sizeof(uint32_t));

  // Glyphs in order, so a name's slot keeps its first glyph.
  uint32_t farthest = 0;  // the largest first glyph, checked below
  char buf[name_buffer];
  for (uint32_t gid = 0; gid < glyphs; ++gid) {
    if (FT_Get_Glyph_Name(face, gid, buf, sizeof buf) != 0 || !buf[0]) continue;
    uint32_t* s = find_slot(face, index, buf);
    if (*s != 0) continue;
    *s = (gf_text_hash(buf) & 0xFFFF0000u) | (gid + 1);
    if (std::strlen(buf) < name_buffer - 1) farthest = gid;
  }

  // One lookup by FreeType confirms that both walk the same glyphs: the name
  // whose first glyph lies farthest along.
  if (farthest > 0 && FT_Get_Glyph_Name(face, farthest, buf, sizeof buf) == 0 &&
      FT_Get_Name_Index(face, buf) != farthest) {
    memory->free(memory, index);
    return none;
  }
  return index;
}

}  // namespace

int pdf_ft_name_index(FT_Face face, const char* name) {
  if (!face || !name) return 0;
  const size_t len = std::strlen(name);
  if (len == 0 || len >= name_buffer - 1) return int(FT_Get_Name_Index(face, name));
  const name_index* index = nullptr;
  if (face->generic.finalizer == drop_name_index) {
    index = static_cast<const name_index*>(face->generic.data);
  } else if (!face->generic.data && !face->generic.finalizer) {
    index = build_name_index(face);
    face->generic.data = const_cast<name_index*>(index);
    face->generic.finalizer = drop_name_index;
  }
  if (!index || !index->usable) return int(FT_Get_Name_Index(face, name));
  const uint32_t* s = find_slot(face, index, name);
  return *s == 0 ? 0 : int((*s & 0xFFFFu) - 1);
}

namespace {

// pdf_ft_glyph_for_name over a lookup of the first glyph of a name.
template <class Index>
int glyph_for_name(Index index, bool has_glyph_names, const char* name) {
  int gid = index(name);
  if (gid) return gid;
  int u = pdf_glyph_name_to_unicode(name);
  int lo = 0, hi = pdf_glyph_duplicate_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const pdf_glyph_duplicate& d = pdf_glyph_duplicates[mid];
    if (u < d.unicode) {
      hi = mid - 1;
    } else if (u > d.unicode) {
      lo = mid + 1;
    } else {
      for (int k = 0; k < d.count; ++k) {
        gid = index(pdf_glyph_list_name(pdf_glyph_duplicate_names[d.first + k]));
        if (gid) return gid;
      }
      break;
    }
  }
  if (has_glyph_names) {
    // "uni" and at least four upper-case hex digits.
    char uni[16] = "uni";
    int digits = 4;
    while (digits < 8 && (unsigned(u) >> (4 * digits)) != 0) digits++;
    for (int i = 0; i < digits; i++) uni[3 + i] = "0123456789ABCDEF"[(unsigned(u) >> (4 * (digits - 1 - i))) & 0xF];
    uni[3 + digits] = 0;
    return index(uni);
  }
  return 0;
}

}  // namespace

int pdf_ft_glyph_for_name(FT_Face face, const char* name) {
  return glyph_for_name([face](const char* n) { return pdf_ft_name_index(face, n); }, FT_HAS_GLYPH_NAMES(face),
                        name);
}

int pdf_type1_glyph_for_name(const gf_type1_info* info, const char* name) {
  return glyph_for_name([info](const char* n) { return gf_type1_name_index(info, n); }, true, name);
}

namespace {

// The extra names first, then the encoding's slots: the first that holds a
// name gives its code.
constexpr int kMacRomanExtras = int(std::size(pdf_mac_roman_extras));
const char* mac_roman_name(int i) {
  return i < kMacRomanExtras ? pdf_mac_roman_extras[i].name : pdf_mac_roman_encoding[i - kMacRomanExtras];
}

}  // namespace

int pdf_mac_roman_code_for_name(const char* name) {
  static const gf_name_index<512> index(kMacRomanExtras + 256, mac_roman_name);
  const int i = index.find(name);
  if (i < 0) return -1;
  return i < kMacRomanExtras ? pdf_mac_roman_extras[i].code : i - kMacRomanExtras;
}

// ---------------------------------------------------------------------------
// Lookups of a PDF font record.

namespace {

int vert_glyph(const pdf_font_desc* font, int gid) { return gf_font_vert_glyph(font->vert_table, gid); }

// A record that reaches its glyphs through the charmap has its face open
// (a substitute's is opened as it loads).
FT_Face face_of(const pdf_font_desc* font) { return font->font ? font->font->face : nullptr; }

}  // namespace

namespace {

// pdf_ft_glyph_for_char_vertical with the charmap's glyph of the code
// already found.
int glyph_for_char_vertical(const pdf_font_desc* font, const charmap_reader& charmap, int code, int gid,
                            int* status) {
  if (gid == 0) gid = charmap(uint32_t(code) + 0xF000u);
  if (font->writing_mode == 1 && *status != 0) {
    int v = vert_glyph(font, gid);
    if (v == -2 || v == -1) {
      *status = v;
    } else {
      *status = gid;
      gid = v;
    }
  }
  if (gid == 0) gid = stand_in_glyph(charmap, code);
  return gid;
}

}  // namespace

int pdf_ft_glyph_for_char_vertical(pdf_font_desc* font, int code, int* status) {
  FT_Face face = face_of(font);
  return glyph_for_char_vertical(font, {face}, code, charmap_glyph(face, unsigned(code)), status);
}

int pdf_substitute_glyph_for_unicode(pdf_font_desc* font, int u, int* plain, const uint16_t* memo) {
  const charmap_reader charmap{face_of(font), memo};
  *plain = charmap(unsigned(u));
  int code = u;
  if (font->font && (font->font->flags & GF_FONT_SUBSTITUTE) && font->writing_mode != 0 && font->vert_table) {
    switch (u) {
      case 0x2190: code = 0x2193; break;
      case 0x2191: code = 0x2190; break;
      case 0x2192: code = 0x2191; break;
      case 0x2193: code = 0x2192; break;
      default: break;
    }
  }
  const int first = code == u ? *plain : charmap(unsigned(code));
  if (font->cjk_substitute) {
    int status = 1;
    return glyph_for_char_vertical(font, charmap, code, first, &status);
  }
  return glyph_for_char(charmap, code, first);
}

namespace {

void drop_charmap_memo(gf_context* ctx, void* memo) { gf_free(ctx, memo); }

}  // namespace

const uint16_t* pdf_charmap_memo(gf_context* ctx, const pdf_font_desc* font) {
  FT_Face face = face_of(font);
  // A format 12 charmap's walk and its lookup search the same sorted groups
  // and skip the same glyphs, so the walk gives what each lookup would.
  if (!face || !face->charmap || !face->stream || face->num_glyphs > 0xFFFF ||
      FT_Get_CMap_Format(face->charmap) != 12)
    return nullptr;
  const unsigned char* bytes = face->stream->base;
  if (!bytes) return nullptr;
  struct {
    uint64_t length;
    int32_t face_index, charmap;
    char tag[8];
  } fields = {face->stream->size, int32_t(face->face_index), FT_Get_Charmap_Index(face->charmap), "charmap"};
  unsigned char key[GF_FONT_MEMO_KEY_SIZE] = {};
  static_assert(sizeof fields <= GF_FONT_MEMO_KEY_SIZE);
  std::memcpy(key, &fields, sizeof fields);
  if (void* found = gf_find_font_memo(ctx, bytes, key)) return static_cast<const uint16_t*>(found);
  const size_t size = (kCharmapMemoCodes + 2) * sizeof(uint16_t);
  if (!gf_font_memo_fits(ctx, bytes, size)) return nullptr;
  auto* made = static_cast<uint16_t*>(gf_calloc(ctx, kCharmapMemoCodes + 2, sizeof(uint16_t)));
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    FT_UInt gid = 0;
    FT_ULong code = FT_Get_First_Char(face, &gid);
    for (; gid != 0 && code < kCharmapMemoCodes; code = FT_Get_Next_Char(face, code, &gid))
      made[code] = uint16_t(gid);
    // Past the last code a charmap can map when it maps none above.
    const uint32_t first_above = gid != 0 ? uint32_t(std::min<FT_ULong>(code, 0xFFFFFFFFu)) : 0xFFFFFFFFu;
    made[kCharmapMemoCodes] = uint16_t(first_above);
    made[kCharmapMemoCodes + 1] = uint16_t(first_above >> 16);
  }
  if (gf_keep_font_memo(ctx, bytes, key, made, size, drop_charmap_memo)) return made;
  gf_free(ctx, made);
  return nullptr;
}

int pdf_substitute_glyph_for_cid(pdf_font_desc* font, int cid) {
  int u = pdf_lookup_cmap(font->substitute_unicode_cmap, uint32_t(cid));
  // A CID the collection does not map has no glyph.
  if (u < 0) return 0;
  int plain;
  return pdf_substitute_glyph_for_unicode(font, u, &plain);
}

namespace {

constexpr FT_Int32 kAdvanceLoad = GF_STANDARD_ADVANCE_LOAD;
// Faces with more glyphs keep no table of advances.
constexpr long kAdvanceTableGlyphs = 4096;
constexpr FT_Error kNotMeasured = -1;

// The unscaled advance of each glyph of a face over lasting bytes (the
// built-in fonts), with FreeType's answer for it, measured when first asked
// for: measuring a Type 1 glyph runs its charstring, and the same faces
// serve font after font. A built-in program's come measured, and need no
// table.
struct advance_table {
  long count;
  FT_Fixed* advance() { return reinterpret_cast<FT_Fixed*>(this + 1); }
  FT_Error* error() { return reinterpret_cast<FT_Error*>(advance() + count); }
};

void drop_advance_table(gf_context* ctx, void* table) { gf_free(ctx, table); }

advance_table* face_advances(gf_context* ctx, FT_Face face) {
  const unsigned char* bytes = face->stream ? face->stream->base : nullptr;
  if (!bytes || face->num_glyphs <= 0 || face->num_glyphs > kAdvanceTableGlyphs) return nullptr;
  struct {
    uint64_t length;
    int64_t face_index;
    char tag[8];
  } fields = {face->stream->size, face->face_index, "advance"};
  unsigned char key[GF_FONT_MEMO_KEY_SIZE] = {};
  std::memcpy(key, &fields, sizeof fields);
  if (void* found = gf_find_font_memo(ctx, bytes, key)) return static_cast<advance_table*>(found);
  const long n = face->num_glyphs;
  const size_t size = sizeof(advance_table) + size_t(n) * (sizeof(FT_Fixed) + sizeof(FT_Error));
  if (!gf_font_memo_fits(ctx, bytes, size)) return nullptr;
  auto* table = static_cast<advance_table*>(gf_malloc(ctx, size));
  table->count = n;
  std::fill_n(table->advance(), n, FT_Fixed(0));
  std::fill_n(table->error(), n, kNotMeasured);
  if (!gf_keep_font_memo(ctx, bytes, key, table, size, drop_advance_table)) {
    gf_free(ctx, table);
    return nullptr;
  }
  return table;
}

}  // namespace

void pdf_ft_advances_for_codes(gf_context* ctx, pdf_font_desc* font, int advances[256]) {
  // The glyph programs give the advances: the face is opened.
  FT_Face face = font->font ? gf_font_face(ctx, font->font) : nullptr;
  if (!face) {
    std::fill_n(advances, 256, 0);
    return;
  }
  const long em = face->units_per_EM ? face->units_per_EM : 2048;
  gf_standard_advances measured;
  const bool built_in = face->stream && face->face_index == 0 &&
                        gf_lookup_standard_font_advances(face->stream->base, face->stream->size, &measured) &&
                        measured.count == face->num_glyphs;
  advance_table* table = built_in ? nullptr : face_advances(ctx, face);
  for (int code = 0; code < 256; code++) {
    const int gid = pdf_font_glyph_for_cid(font, code);
    FT_Fixed adv = 0;
    FT_Error err;
    if (built_in && gid >= 0 && gid < measured.count) {
      adv = measured.advance[gid];
      err = measured.error[gid];
    } else if (table && gid >= 0 && gid < table->count) {
      gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
      gf_face_lock face_lock(face);
      if (table->error()[gid] == kNotMeasured)
        table->error()[gid] = FT_Get_Advance(face, FT_UInt(gid), kAdvanceLoad, &table->advance()[gid]);
      adv = table->advance()[gid];
      err = table->error()[gid];
    } else {
      gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
      gf_face_lock face_lock(face);
      err = FT_Get_Advance(face, FT_UInt(gid), kAdvanceLoad, &adv);
    }
    if (err) {
      gf_warn(ctx, "freetype advance glyph (gid %d): %s", gid, gf_ft_error_string(err));
      advances[code] = 0;
    } else {
      advances[code] = int(adv * 1000 / em);
    }
  }
}

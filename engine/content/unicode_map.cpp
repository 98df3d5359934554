#include "engine/content/unicode_map.h"

#include <cstdio>
#include <cstring>

#include "engine/foundation/string_util.h"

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

int find_glyph(const char* name) {
  int lo = 0, hi = pdf_glyph_list_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(name, pdf_glyph_list_name(mid));
    if (c < 0) hi = mid - 1;
    else if (c > 0) lo = mid + 1;
    else return mid;
  }
  return -1;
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

}  // namespace

void pdf_lookup_encoding_name(const char* slots[256], const char* name) {
  for (const named_encoding& e : encodings) {
    if (std::strcmp(name, e.name) == 0) {
      for (int i = 0; i < 256; ++i) slots[i] = e.slots[i];
      return;
    }
  }
}

int pdf_glyph_name_to_unicode(const char* name) {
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

int pdf_ft_glyph_for_char(FT_Face face, int code) {
  int gid = charmap_glyph(face, unsigned(code));
  if (gid == 0) gid = charmap_glyph(face, uint32_t(code) + 0xF000u);
  if (gid == 0 && code == 0x22EF) gid = charmap_glyph(face, 0x2026);
  return gid;
}

int pdf_ft_glyph_for_name(FT_Face face, const char* name) {
  int gid = int(FT_Get_Name_Index(face, name));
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
        gid = int(FT_Get_Name_Index(face, pdf_glyph_list_name(pdf_glyph_duplicate_names[d.first + k])));
        if (gid) return gid;
      }
      break;
    }
  }
  if (FT_HAS_GLYPH_NAMES(face)) {
    char uni[16];
    std::snprintf(uni, sizeof uni, "uni%04X", unsigned(u));
    return int(FT_Get_Name_Index(face, uni));
  }
  return 0;
}

int pdf_mac_roman_code_for_name(const char* name) {
  for (const pdf_mac_roman_extra& e : pdf_mac_roman_extras)
    if (std::strcmp(name, e.name) == 0) return e.code;
  for (int i = 0; i < 256; ++i)
    if (pdf_mac_roman_encoding[i] && std::strcmp(name, pdf_mac_roman_encoding[i]) == 0) return i;
  return -1;
}

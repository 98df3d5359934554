/*
 * Answers whether a font named in a PDF is installed, in two independent ways. The first reads the
 * name tables of the installed fonts into two process-wide maps, filled when
 * qm_find_installed_face first needs them, and turns a PostScript or family name into a family
 * name. The second, qm_face_is_installed, leaves the maps alone: it loads the file the platform
 * matches to the name and has FreeType read the names in it.
 */
#include "sdk/core/installed_fonts.h"

#include <cstring>
#include <string_view>

#include "engine/foundation/memory.h"
#include "engine/text/font.h"
#include "platform/codepage.h"
#include "platform/font_provider.h"

#include FT_SFNT_NAMES_H

namespace {

// The record limit of 126 bytes is the same 63 units at two bytes each.
enum { kNameUnits = 63, kCp932NameBytes = 63, kMaxRecordBytes = 126 };
enum { kLangUsEnglish = 1033, kLangJapanese = 1041 };

qm_font_name_map g_postscript_names;  // PostScript name -> family
qm_font_name_map g_family_names;      // family -> PostScript name

// An odd last byte is dropped. The bytes 0x42 0x30 give U+3042; the casts to uint8_t keep a byte
// above 0x7F from being sign-extended into the upper half.
std::u16string from_le_bytes(const std::string& bytes, size_t max_units) {
  std::u16string out(std::min(bytes.size() / 2, max_units), u'\0');
  for (size_t i = 0; i < out.size(); i++)
    out[i] = char16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return out;
}

// A PDF font name as UTF-16 (at most 63 units): UTF-8, else code page 932.
std::u16string name_to_utf16(const char* name) {
  std::string bytes;
  // Code page 932 is tried only when the conversion from UTF-8 fails. If both fail, the empty
  // result makes qm_find_installed_face give up.
  if (!plat::convert("UTF-8", "UTF-16LE", name, &bytes) &&
      !plat::convert("CP932", "UTF-16LE", name, &bytes))
    return {};
  return from_le_bytes(bytes, kNameUnits);
}

// Writes the low byte first whatever the machine's byte order, to fit the UTF-16LE named in the
// conversion. A failed conversion gives an empty string.
std::string utf16_to_utf8(const std::u16string& text) {
  std::string le(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); i++) {
    le[2 * i] = char(text[i] & 0xFF);
    le[2 * i + 1] = char(text[i] >> 8);
  }
  std::string out;
  return plat::convert("UTF-16LE", "UTF-8", le, &out) ? out : std::string();
}

// The loose form: white space and "-" below U+0100 dropped, ASCII lowered.
std::u16string reduced(const std::u16string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    bool space = c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0;
    if (space || c == u'-') continue;
    // "MS-Gothic" and "ms gothic" both become "msgothic". Full-width letters and the ideographic
    // space U+3000 stay as they are.
    out += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  }
  return out;
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

}  // namespace

const qm_font_name_map& qm_postscript_name_map() { return g_postscript_names; }
const qm_font_name_map& qm_family_name_map() { return g_family_names; }

// The next qm_find_installed_face enumerates the fonts again, since it takes an empty map as not
// yet filled.
void qm_clear_installed_font_maps() {
  g_postscript_names.clear();
  g_family_names.clear();
}

// Reads a raw sfnt name table: a header of 6 bytes, then records of 12, then the texts at the
// storage offset. Unusable input is skipped, and the result is 1 in every case.
int qm_enum_font_callback(const char* family, const uint8_t* table, size_t len) {
  if (family && family[0] == '@') return 1;  // a vertical-writing face
  if (!table || len < 6) return 1;
  size_t count = be16(table + 2), storage = be16(table + 4);
  // The latest family and PostScript name of each language.
  std::u16string names[2][2];
  bool known[2][2] = {};
  for (size_t i = 0; i < count; i++) {
    // Each record must end inside the table, so the first needs 18 bytes; a count larger than the
    // table can hold is cut off here.
    if (6 + 12 * (i + 1) > len) break;
    const uint8_t* rec = table + 6 + 12 * i;
    uint32_t platform = be16(rec), language = be16(rec + 4), id = be16(rec + 6);
    size_t length = be16(rec + 8), offset = be16(rec + 10);
    // Platform 3 is Windows; name 1 is the family and name 6 the PostScript name.
    if (platform != 3 || (id != 1 && id != 6)) continue;
    int lang = language == kLangUsEnglish ? 0 : language == kLangJapanese ? 1 : -1;
    if (lang < 0) continue;
    // The start is tested first, so that the subtraction for the length cannot wrap below zero.
    if (storage + offset > len || length > len - storage - offset) continue;
    const uint8_t* text = table + storage + offset;
    std::u16string s;
    // Cuts at 63 units just as name_to_utf16 does, so an overlong name still compares equal to the
    // one asked for. An odd last byte is ignored.
    for (size_t k = 0; k + 1 < length && s.size() < kNameUnits; k += 2)
      s += char16_t(be16(text + k));
    int which = id == 1 ? 0 : 1;
    names[lang][which] = s;
    known[lang][which] = true;
    // Names are paired within one language only: a Japanese family never goes with an English
    // PostScript name. Once both are known, each further accepted record of that language enters
    // the pair again.
    if (known[lang][0] && known[lang][1]) {
      g_postscript_names.emplace(names[lang][1], names[lang][0]);
      g_family_names.emplace(names[lang][0], names[lang][1]);
    }
  }
  return 1;
}

void qm_enum_installed_fonts() {
  plat::installed_fonts().enumerate(
      [](const std::string& family, const uint8_t* table, size_t len) {
        qm_enum_font_callback(family.c_str(), table, len);
      });
}

std::string qm_find_installed_face(const char* name) {
  // Runs even for a null name. If no font yields a pair the map stays empty, and each call
  // enumerates again.
  if (g_postscript_names.empty()) qm_enum_installed_fonts();
  if (!name) return {};
  std::u16string wanted = name_to_utf16(name);
  if (wanted.empty()) return {};
  if (auto it = g_postscript_names.find(wanted); it != g_postscript_names.end())
    return utf16_to_utf8(it->second);
  if (g_family_names.count(wanted)) return utf16_to_utf8(wanted);
  // The last resort, after both exact lookups, since it reduces every family name in turn.
  // PostScript names are not compared loosely, and the result has the map's spelling, not the
  // caller's.
  std::u16string loose = reduced(wanted);
  for (const auto& entry : g_family_names)
    if (reduced(entry.first) == loose) return utf16_to_utf8(entry.first);
  return {};
}

void qm_keep_font_library(gf_context* ctx) {
  // The engine's own keep makes the library with the context's FreeType
  // memory and refuses the old versions itself.
  try {
    gf_try_scope guard(ctx);
    gf_keep_freetype(ctx);
  } catch (const gf_error&) {
    // Replaces the engine's own error by one generic message for the caller.
    gf_throw(ctx, GF_ERROR_GENERIC, "PDF:Font ハンドラ初期化失敗");
  }
}

// Pairs with qm_keep_font_library. Without a library it only warns, so it does not throw for that.
void qm_release_font_library(gf_context* ctx) {
  if (!ctx->font || !ctx->font->ftlib) {
    gf_warn(ctx, "PDF:Font ハンドラ終了失敗");
    return;
  }
  gf_drop_freetype(ctx);
}

// Compares exactly, case included, with the family, full and PostScript names. Only the first face
// is read unless collection is set.
int qm_face_has_name(gf_context* ctx, const char* name, const unsigned char* data, size_t len,
                     int collection) {
  if (!name || !data || len == 0) return 0;
  // The vertical form "@Name" is looked up as "Name".
  if (name[0] == '@') name++;
  qm_keep_font_library(ctx);
  std::string_view wanted(name);
  int found = 0;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    for (FT_Long index = 0; !found; index++) {
      FT_Face face;
      // FreeType reads from the caller's bytes without copying them, so data must last until
      // FT_Done_Face. A face that cannot be opened ends the search.
      if (FT_New_Memory_Face(ctx->font->ftlib, data, FT_Long(len), index, &face)) break;
      for (FT_UInt i = 0, n = FT_Get_Sfnt_Name_Count(face); i < n && !found; i++) {
        FT_SfntName rec;
        if (FT_Get_Sfnt_Name(face, i, &rec) || rec.platform_id != 3) continue;
        if (rec.language_id != kLangUsEnglish && rec.language_id != kLangJapanese) continue;
        if (rec.encoding_id >= 3 && rec.encoding_id != 10) continue;
        if (rec.name_id != 1 && rec.name_id != 4 && rec.name_id != 6) continue;
        // Longer records are passed over, not cut as in qm_enum_font_callback.
        if (rec.string_len > kMaxRecordBytes) continue;
        std::string_view be(reinterpret_cast<const char*>(rec.string), rec.string_len);
        std::string text;
        // The name asked for may be in either encoding. A name of 32 kanji takes 64 bytes in code
        // page 932, over the limit of 63, so only its UTF-8 form can match.
        if (plat::convert("UTF-16BE", "CP932", be, &text) && text.size() <= kCp932NameBytes &&
            text == wanted)
          found = 1;
        else if (plat::convert("UTF-16BE", "UTF-8", be, &text) && text == wanted)
          found = 1;
      }
      // Read before the face is released; with 3 faces the loop stops after index 2.
      FT_Long faces = face->num_faces;
      FT_Done_Face(face);
      if (!collection || index + 1 >= faces) break;
    }
  }
  qm_release_font_library(ctx);
  return found;
}

// The platform's match alone is not enough: the matched file must itself carry the name. Failing
// to find, size, allocate or read the file gives 0.
int qm_face_is_installed(gf_context* ctx, const char* name) {
  if (!name) return 0;
  plat::font_provider& fonts = plat::installed_fonts();
  plat::font_face face;
  if (!fonts.match({name, 0, false}, &face)) return 0;
  size_t size = fonts.file_size(face);
  if (size == 0) return 0;
  auto* bytes = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, size));
  if (!bytes) return 0;
  int answer = 0;
  if (fonts.read_file(face, bytes, size)) {
    try {
      gf_try_scope guard(ctx);
      answer = qm_face_has_name(ctx, name, bytes, size, face.collection);
    } catch (const gf_error&) {
      // qm_face_has_name can throw when the font library cannot be made; the buffer is freed
      // before the error goes on.
      gf_free(ctx, bytes);
      gf_rethrow(ctx);
    }
  }
  gf_free(ctx, bytes);
  return answer;
}

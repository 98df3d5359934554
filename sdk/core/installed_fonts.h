// The installed-font tables: which installed face stands for a PDF font name.
//
// Two process-wide maps are filled once, on the first question, from the
// 'name' tables of the installed TrueType and OpenType families (the font
// provider's enumeration): PostScript name to family and family to
// PostScript name, from the Windows records in US English and Japanese.
// Keys and values are UTF-16, at most 63 units; a longer name is cut there.
// The maps and their questions belong to the thread that loads fonts.
//
// Names in and out are the engine's text, UTF-8: the answer goes to the font
// provider and to the engine font, never out of the program. A PDF font name
// that is not valid UTF-8 is read as code page 932, the encoding Japanese
// producers write font names in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/foundation/context.h"

using qm_font_name_map = std::map<std::u16string, std::u16string>;

// The installed family for a PDF font name: by PostScript name, by exact
// family, else by a loose comparison (white space and "-" below U+0100
// dropped, ASCII letters lowered); empty when none.
std::string qm_find_installed_face(const char* name);

// Fills both maps from the provider's families.
void qm_enum_installed_fonts();
// One family: its face name and the bytes of its 'name' table. Gives 1
// (go on).
int qm_enum_font_callback(const char* family, const uint8_t* name_table, size_t len);

// Whether the face the system gives for the name really carries that name
// (family, full or PostScript record).
int qm_face_is_installed(gf_context* ctx, const char* name);
// Whether a face in the bytes (every face of a collection) has a Windows
// name record, US English or Japanese, equal to the name; a leading "@" of
// the name is skipped. Records are compared in code page 932, as the
// system's font names are, and in UTF-8, the engine's text.
int qm_face_has_name(gf_context* ctx, const char* name, const unsigned char* data, size_t len,
                     int collection);

// A reference to the engine's FreeType library, made on first use; throws
// "PDF:Font ハンドラ初期化失敗" when it cannot be made.
void qm_keep_font_library(gf_context* ctx);
// Gives the reference back ("PDF:Font ハンドラ終了失敗" warned when the
// library is already gone).
void qm_release_font_library(gf_context* ctx);

// The two maps (for inspection), and emptying them so that the next
// question enumerates again (tests that change the provider).
const qm_font_name_map& qm_postscript_name_map();
const qm_font_name_map& qm_family_name_map();
void qm_clear_installed_font_maps();

// Font records over FreeType (or Type3 glyph procedures) and the font context.
//
// Every FreeType call on the shared library or a face runs under lock 1
// (GF_LOCK_FONT_ENGINE). FreeType errors in glyph operations are warnings:
// the operation gives none (or goes on where noted), it never throws.
//
// The library is made with FreeType's default modules (FT_Add_Default_Modules),
// which include the OpenType validator the PDF font loader asks for GSUB.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/foundation/buffer.h"
#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"

struct gf_path;
struct gf_glyph;
struct gf_stroke_state;
struct gf_device;
struct gf_pixmap;
struct gf_display_list;
struct pdf_object_record;
struct pdf_font_desc;
struct gf_type1_info;

enum gf_font_flag : uint32_t {
  GF_FONT_FIXED_PITCH = 0x1,
  GF_FONT_SERIF = 0x2,
  GF_FONT_BOLD = 0x4,
  GF_FONT_ITALIC = 0x8,
  GF_FONT_SUBSTITUTE = 0x10,
  GF_FONT_STRETCH = 0x20,      // scale glyphs to the declared widths
  GF_FONT_FAKE_BOLD = 0x40,
  GF_FONT_FAKE_ITALIC = 0x80,
  GF_FONT_HAS_OPENTYPE = 0x100,  // GDEF, GPOS or GSUB present
  GF_FONT_INVALID_BBOX = 0x200,
  GF_FONT_HAS_VERT = 0x400,    // vertical substitutions (PDF font loader)
};

// How structured text takes the height of a horizontal line's character
// boxes from a font.
enum gf_line_extent : uint8_t {
  GF_LINE_FROM_FONT,    // the face's ascender and descender, a Type3 font's box
  GF_LINE_SET,          // line_ascender and line_descender
  GF_LINE_BY_SCRIPT,    // CJK characters the ideographic em box, others the fallback
  GF_LINE_FROM_GLYPHS,  // each Type3 glyph's own box
};

enum { GF_FONT_NAME_SIZE = 72, GF_MAX_BBOX_TABLE_GLYPHS = 231000, GF_ADVANCE_CACHE_GLYPHS = 4096 };

// Runs a Type3 glyph procedure into a device (set by the PDF font loader).
using gf_type3_run_fn = void (*)(gf_context* ctx, void* doc, pdf_object_record* resources,
                                 gf_buffer* contents, gf_device* dev, const gf_matrix* ctm,
                                 void* gstate, int nested_depth, void* shared);
// Releases a PDF object the font holds of its document: the resources, or
// the source of a procedure not yet read.
using gf_type3_free_resources_fn = void (*)(gf_context* ctx, void* doc,
                                            pdf_object_record* resources);
// Reads a glyph procedure from its source in the document.
using gf_type3_load_fn = gf_buffer* (*)(gf_context* ctx, void* doc, pdf_object_record* source);
struct gf_type3_demand;

struct gf_font {
  int32_t refs;
  char name[GF_FONT_NAME_SIZE];
  gf_buffer* buffer;  // the bytes the face reads, when the font keeps them
  uint32_t flags;     // gf_font_flag bits
  int32_t weight;     // 700 or 400, written by the PDF substitute loader
  int32_t italic;     // 1 or 0, likewise
  int32_t synthetic_weight;  // 100..900 for bitmaps and boxes; -1 or 0 none
  int32_t synthetic_italic;  // 1 slants bitmaps; -1 or 0 none
  // The FreeType face, none for Type3 fonts. A font over a Type 1 program
  // that the reader read (type1) opens it only when first needed: read it
  // through gf_font_face, and tell FreeType fonts by gf_is_ft_font.
  FT_Face face;
  gf_type1_info* type1;  // the program's reading (type1_reader.h), or none
  // The platform of the charmap a face opened later takes (its first of
  // that platform); -1 its own.
  int32_t face_charmap;
  bool face_failed;      // FreeType could not open it (under lock 1)
  // The face's units per em (0 for Type3 fonts), ascender and descender, as
  // it has them: the structured text's lines need no face.
  int32_t units_per_em;
  int16_t ascender, descender;

  void* attachment;  // released through its callback when both are set
  void (*drop_attachment)(gf_context* ctx, void* attachment);

  // Type3 part.
  gf_matrix t3matrix;
  pdf_object_record* t3resources;
  gf_buffer** t3procs;          // 256
  gf_display_list** t3lists;    // 256
  float* t3widths;              // 256
  // The em in text space per unit of font size (gf_settle_type3_em); 1
  // until the widths settle it.
  float t3em;
  uint16_t* t3flags;            // 256
  void* t3doc;
  gf_type3_run_fn t3run;
  gf_type3_free_resources_fn t3freeres;
  // Procedures not yet read, by code (each a kept reference), and the
  // reader; with t3demand, glyphs prepared when first needed (type3_demand.h).
  pdf_object_record** t3sources;
  gf_type3_load_fn t3load;
  gf_type3_demand* t3demand;

  gf_rect bbox;  // font box in em units; (0, 0, 1, 1) until set
  // The height of structured-text character boxes, in em units, where the
  // font's own metrics give none (a face whose ascender is not above its
  // descender, a Type3 box without height): 0.8 and -0.2 unless the PDF
  // font loader has a better source.
  float fallback_ascender, fallback_descender;
  // Where the height of those boxes comes from (gf_line_extent); the PDF
  // font loader chooses when the font's own metrics are far from its line.
  uint8_t line_extent;
  float line_ascender, line_descender;  // em units, for GF_LINE_SET
  int32_t glyph_count;
  // Per glyph, made when first asked for (gf_font_glyph_boxes): a page's
  // text needs no box of most fonts. The infinite rectangle marks "not yet
  // computed".
  gf_rect* bbox_table;
  bool keeps_glyph_boxes;  // the font has such a table (or will have)

  int32_t width_count;
  int16_t width_default;
  int16_t* width_table;  // declared widths in 1/1000 em, by glyph id

  float* advance_cache;            // em units, each glyph measured on first use (NaN before)
  uint16_t* encoding_cache[256];   // BMP character to glyph, a page per high byte
};

// The SDK's hooks. A hook that throws counts as giving no font.
using gf_load_system_font_fn = gf_font* (*)(gf_context* ctx, const char* name, int bold,
                                            int italic, int needs_exact_metrics,
                                            pdf_font_desc* desc);
using gf_load_system_cjk_font_fn = gf_font* (*)(gf_context* ctx, const char* name, int ordering,
                                                int serif, pdf_font_desc* desc);
using gf_load_system_fallback_font_fn = gf_font* (*)(gf_context* ctx, int script, int language,
                                                     int serif, int bold, int italic);

// A face over font bytes that outlive their fonts (the built-in fonts, the
// SDK's installed fonts): when its font goes, the face waits for the next
// font over the same bytes instead of being closed, with its character map,
// flags, size and transform as they were when it was opened.
struct gf_lasting_face {
  const unsigned char* data;
  size_t len;
  long index;
  FT_Face face;
  FT_CharMap charmap;  // as opened
  FT_Long face_flags;  // as opened
  bool idle;           // no font holds it
};
enum { GF_LASTING_DATA_MAX = 32, GF_LASTING_FACES_MAX = 64 };

// What the layers above work out from lasting font bytes once and keep with
// them: found by the bytes and a key of the caller's, released through its
// callback when the bytes are forgotten or the font context goes.
enum { GF_FONT_MEMO_KEY_SIZE = 64, GF_FONT_MEMOS_MAX = 128 };
enum : size_t { GF_FONT_MEMO_BYTES = 4 * 1024 * 1024 };
struct gf_font_memo {
  const unsigned char* data;
  unsigned char key[GF_FONT_MEMO_KEY_SIZE];
  void* value;
  size_t size;
  void (*drop)(gf_context* ctx, void* value);
};

struct gf_font_context {
  int refs;
  FT_Library ftlib;  // made on first use
  FT_MemoryRec_ ftmemory;
  int ftlib_refs;
  // Font bytes whose faces are kept for reuse, and those faces (each holds
  // a library reference while it waits). Under lock 1.
  struct {
    const unsigned char* data;
    size_t len;
  } lasting_data[GF_LASTING_DATA_MAX];
  int lasting_data_count;
  gf_lasting_face lasting_faces[GF_LASTING_FACES_MAX];
  int lasting_face_count;
  gf_font_memo memos[GF_FONT_MEMOS_MAX];
  int memo_count;
  size_t memo_bytes;
  gf_load_system_font_fn load_font;
  gf_load_system_cjk_font_fn load_cjk_font;
  gf_load_system_fallback_font_fn load_fallback_font;
  gf_font* fallback[256][2];  // by script: [0] serif, [1] sans
  gf_font* last_resort[3];
  // Set when a font over lasting bytes, a kept fallback font or a built-in
  // CMap serves; gf_take_kept_bytes_use takes it.
  std::atomic<bool> kept_bytes_used;
};

// The context's font context (called by the context code).
void gf_new_font_context(gf_context* ctx);
gf_font_context* gf_keep_font_context(gf_context* ctx);
void gf_drop_font_context(gf_context* ctx);

void gf_install_load_system_font_funcs(gf_context* ctx, gf_load_system_font_fn f,
                                       gf_load_system_cjk_font_fn f_cjk,
                                       gf_load_system_fallback_font_fn f_fallback);

// Marks font bytes as outliving every font made over them, so that their
// faces are reused from one font to the next (at most GF_LASTING_DATA_MAX
// such byte ranges; beyond, faces are opened and closed as usual). The
// bytes must stay until gf_forget_font_faces, which closes the waiting
// faces; fonts still holding a face over them must be gone by then.
void gf_keep_font_faces(gf_context* ctx, const unsigned char* data, size_t len);
// Notes that bytes kept for the whole run (lasting font bytes, the built-in
// CMaps) may have been read; gf_take_kept_bytes_use tells whether they were
// since it was last asked, so that their resident pages are given back only
// after a document that read them.
void gf_note_kept_bytes_use(gf_context* ctx);
bool gf_take_kept_bytes_use(gf_context* ctx);
void gf_forget_font_faces(gf_context* ctx, const unsigned char* data);
// Closes every waiting face and lets go of every memo; the bytes stay
// lasting.
void gf_close_waiting_font_faces(gf_context* ctx);
// Whether a memo of `size` bytes over these bytes would be kept now: the
// bytes are lasting (gf_keep_font_faces) and the memos have room.
bool gf_font_memo_fits(gf_context* ctx, const unsigned char* data, size_t size);
// The value kept with lasting bytes under the key (GF_FONT_MEMO_KEY_SIZE
// bytes), or null.
void* gf_find_font_memo(gf_context* ctx, const unsigned char* data, const void* key);
// Keeps a value of `size` bytes with the bytes under the key; false when the
// bytes are not lasting or the memos are full (at most GF_FONT_MEMOS_MAX, of
// GF_FONT_MEMO_BYTES in all), and then the caller keeps the value.
bool gf_keep_font_memo(gf_context* ctx, const unsigned char* data, const void* key, void* value, size_t size,
                       void (*drop)(gf_context* ctx, void* value));

// Holders of the shared FreeType library.
void gf_keep_freetype(gf_context* ctx);
void gf_drop_freetype(gf_context* ctx);

// FreeType's text for an error code ("Unknown error" for a code it lacks).
const char* gf_ft_error_string(int err);

// Base constructor: a font record with count 1, named (the first 71 bytes;
// "(null)" without a name), with a glyph-box table when wanted and the
// glyph count is at most 231,000.
gf_font* gf_new_font(gf_context* ctx, const char* name, int use_glyph_bbox, int glyph_count);

// A FreeType font over the buffer's bytes; keeps a reference to the buffer.
gf_font* gf_new_font_from_buffer(gf_context* ctx, const char* name, gf_buffer* buffer, int index,
                                 int use_glyph_bbox);
// A FreeType font over a Type 1 program that gf_read_type1 read (`info`,
// whose reference the font takes): made from the reading, its face opened
// from the buffer, which the font keeps, only when first needed.
gf_font* gf_new_type1_font(gf_context* ctx, const char* name, gf_buffer* buffer, gf_type1_info* info,
                           int use_glyph_bbox);
// The same over borrowed bytes, wrapped in a shared buffer the font holds.
gf_font* gf_new_font_from_memory(gf_context* ctx, const char* name, const unsigned char* data,
                                 size_t len, int index, int use_glyph_bbox);
// A face chosen inside a collection by family name and style (bold, italic:
// -1 any, 0 must not, 1 must). The font does not keep the bytes: they must
// outlive it.
gf_font* gf_new_font_from_buffer_by_name(gf_context* ctx, int bold, int italic,
                                         const char* family, gf_buffer* buffer,
                                         int use_glyph_bbox);
gf_font* gf_new_font_from_memory_by_name(gf_context* ctx, int bold, int italic,
                                         const char* family, const unsigned char* data,
                                         size_t len, int use_glyph_bbox);

inline gf_font* gf_keep_font(gf_context* ctx, gf_font* font) { return gf_keep(ctx, font); }

// Whether the font's glyphs are a FreeType face's (not Type3 procedures),
// whether or not the face is open yet.
inline bool gf_is_ft_font(const gf_font* font) { return font->type1 || font->face; }
// The font's face, opened now when it was not yet (with the charmap chosen
// for it); none for a Type3 font or a program FreeType cannot open, which
// is warned once. Takes lock 1 to open: never call it holding a face's
// lock.
FT_Face gf_open_font_face(gf_context* ctx, gf_font* font);
inline FT_Face gf_font_face(gf_context* ctx, gf_font* font) {
  FT_Face face = __atomic_load_n(&font->face, __ATOMIC_ACQUIRE);
  return face || !font->type1 ? face : gf_open_font_face(ctx, font);
}
void gf_drop_font(gf_context* ctx, gf_font* font);

// Whether one of the face's family, full or PostScript names (Windows
// platform records) equals the wanted name; an absent or empty name matches.
int gf_face_has_family_name(gf_context* ctx, FT_Face face, const char* family);

// The SDK's hooks; none when the hook is empty or throws.
gf_font* gf_load_system_font(gf_context* ctx, const char* name, int bold, int italic,
                             int needs_exact_metrics, pdf_font_desc* desc);
gf_font* gf_load_system_cjk_font(gf_context* ctx, const char* name, int ordering, int serif,
                                 pdf_font_desc* desc);
gf_font* gf_load_fallback_font(gf_context* ctx, int script, int serif, int bold, int italic);

// FreeType serves threads on different faces at once, and one face to one
// thread at a time: each face has a lock of its own (shared with a few other
// faces). Drawing a glyph holds only its face's lock; every other use of a
// face that other threads may hold takes it inside lock 1. Lock 1 is never
// taken while a face's lock is held.
class gf_face_lock {
 public:
  explicit gf_face_lock(FT_Face face);
  ~gf_face_lock();
  gf_face_lock(const gf_face_lock&) = delete;
  gf_face_lock& operator=(const gf_face_lock&) = delete;

 private:
  void* mutex_;  // null while the process has one thread
};

// Glyph id of a Unicode character, 0 for none (a Type3 font gives the
// character itself).
int gf_encode_character(gf_context* ctx, gf_font* font, int unicode);
// The same, falling back to the context's fallback fonts; *out_font is the
// font that has the glyph (the font itself when none has).
int gf_encode_character_with_fallback(gf_context* ctx, gf_font* font, int unicode,
                                      gf_font** out_font);

// Advances in em units.
float gf_ft_glyph_advance(gf_context* ctx, gf_font* font, int gid, int wmode);
float gf_glyph_advance(gf_context* ctx, gf_font* font, int gid, int wmode);

// The font's glyph-box table, made (every entry not yet computed) when first
// asked for; null for a font that keeps none or when it cannot be made.
gf_rect* gf_font_glyph_boxes(gf_context* ctx, gf_font* font);

// The glyph's box under the matrix (the font box when the glyph has none).
gf_rect* gf_bound_glyph(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm,
                        gf_rect* r);
// Computes a FreeType glyph's box in em units and stores it in the font's
// glyph-box table (when it has one).
gf_rect gf_bound_ft_glyph(gf_context* ctx, gf_font* font, int gid);

// The glyph's outline under the matrix as a new path, or none.
gf_path* gf_outline_glyph(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm);

// The matrix scaled to the declared width (fonts with GF_FONT_STRETCH and a
// width table); other matrices unchanged.
gf_matrix gf_adjust_ft_glyph_width(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm);

// Shared by the font sources: the slant of a synthetic italic, and the
// synthetic weight (100..900, others none) applied to a loaded outline with
// strength unit h in 26.6 units of the outline.
constexpr float GF_SYNTHETIC_SLANT = 0.36397f;  // tan 20 degrees
void gf_ft_synthesize_weight(FT_Outline* outline, int weight, float h);

// Glyph bitmaps (engine/text/font_render.cpp): the glyph under the matrix as
// coverage, anti-aliased when aa is above 0, else hinted monochrome; the
// stroked form strokes the outline with FreeType's stroker. None on a
// FreeType error, which is warned. They make the glyph with the glyph
// cache's gf_new_glyph_from_8bpp_data and gf_new_glyph_from_1bpp_data.
gf_glyph* gf_render_ft_glyph(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm, int aa);
gf_glyph* gf_render_ft_stroked_glyph(gf_context* ctx, gf_font* font, int gid,
                                     const gf_matrix* trm, const gf_matrix* ctm,
                                     const gf_stroke_state* state, int aa);

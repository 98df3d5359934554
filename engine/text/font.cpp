// Font records over FreeType and the font context.
#include "engine/text/font.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include <sys/single_threaded.h>

#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_MODULE_H
#include FT_SIZES_H

#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/string_util.h"
#include "engine/foundation/store.h"
#include "engine/text/path.h"
#include "engine/text/display_list.h"
#include "engine/text/type3.h"
#include "engine/text/type3_demand.h"
#include "engine/text/type1_reader.h"

namespace {

// The box a new font record carries, in ems, until the face's own box replaces it. It stays in
// place when the face's box is unusable and GF_FONT_INVALID_BBOX is set.
constexpr gf_rect kUnitRect = {0, 0, 1, 1};

// FreeType's allocation goes to the context's allocator; nothing may throw
// back into FreeType's frames.
void* ft_alloc(FT_Memory memory, long size) {
  // Tested before the cast: a negative long turned into size_t would become a huge request.
  if (size <= 0) return nullptr;
  try {
    return gf_malloc_no_throw(static_cast<gf_context*>(memory->user), size_t(size));
  } catch (...) {
    return nullptr;
  }
}

// The block goes back to the same context that ft_alloc took it from, since both read it from
// memory->user, set in gf_new_font_context.
void ft_free(FT_Memory memory, void* block) {
  try {
    gf_free(static_cast<gf_context*>(memory->user), block);
  } catch (...) {
  }
}

// The old size is left unnamed because the context's allocator does not need it. A new size of
// zero or less frees the block and gives null, so the caller must not use the old pointer
// afterwards.
void* ft_realloc(FT_Memory memory, long, long new_size, void* block) {
  gf_context* ctx = static_cast<gf_context*>(memory->user);
  try {
    if (new_size <= 0) {
      gf_free(ctx, block);
      return nullptr;
    }
    return gf_realloc_no_throw(ctx, block, size_t(new_size));
  } catch (...) {
    return nullptr;
  }
}

struct ft_error_entry {
  int err;
  const char* str;
};

#undef FTERRORS_H_
// These macros turn the error list of FT_ERRORS_H into the rows of ft_errors. Undefining the
// header's guard above is what lets it be included again here.
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
// The list ends at the row whose string is null. Code 0 cannot mark the end, because FreeType's
// list has a row of its own for success.
#define FT_ERROR_END_LIST {0, nullptr}};
const ft_error_entry ft_errors[] =
#include FT_ERRORS_H

// Units per em, guarded: bitmap-only faces report 0.
float units_per_em(FT_Face face) { return face->units_per_EM ? float(face->units_per_EM) : 1000.0f; }

// Reads a plain field as an atomic one. The acquire pairs with the release in atomic_store, so
// whoever sees a pointer to a table also sees the contents written before it was published.
template <class T>
T atomic_load(T& slot) {
  return std::atomic_ref<T>(slot).load(std::memory_order_acquire);
}

// The table behind the pointer must be filled before this call, because other threads may read it
// without a lock as soon as the store lands.
template <class T>
void atomic_store(T& slot, T value) {
  std::atomic_ref<T>(slot).store(value, std::memory_order_release);
}

// A glyph box of a font's table is written once, under lock 1, its y1 last;
// a table starts with every box infinite, whose y1 is -1. A box read whose
// y1 differs is whole without the lock. One whose y1 is really -1 is read
// under the lock.
bool read_published_box(const gf_rect& slot, gf_rect* box) {
  // Read first and with acquire: once the published y1 is seen, the relaxed reads of the other
  // three sides below see the values stored before it.
  const float y1 = std::atomic_ref<const float>(slot.y1).load(std::memory_order_acquire);
  if (y1 == gf_infinite_rect.y1) return false;
  box->x0 = std::atomic_ref<const float>(slot.x0).load(std::memory_order_relaxed);
  box->y0 = std::atomic_ref<const float>(slot.y0).load(std::memory_order_relaxed);
  box->x1 = std::atomic_ref<const float>(slot.x1).load(std::memory_order_relaxed);
  box->y1 = y1;
  return true;
}

// The release store must stay last. If y1 went out earlier, a reader without the lock could
// combine it with sides that are still those of the infinite box.
void publish_box(gf_rect& slot, const gf_rect& box) {
  std::atomic_ref<float>(slot.x0).store(box.x0, std::memory_order_relaxed);
  std::atomic_ref<float>(slot.y0).store(box.y0, std::memory_order_relaxed);
  std::atomic_ref<float>(slot.x1).store(box.x1, std::memory_order_relaxed);
  std::atomic_ref<float>(slot.y1).store(box.y1, std::memory_order_release);
}

gf_font_context* font_context(gf_context* ctx) { return ctx->font; }

// Striped locks that gf_face_lock picks from by the face's address. Two faces can share one, so
// the mutexes are recursive and a thread holding one face can take another of the same stripe.
// Code here that needs both takes the font engine lock first and the face lock second; keep that
// order to avoid deadlock.
std::recursive_mutex g_face_locks[64];

// Closes the face only; the library reference that goes with it is given back by release_face. A
// failure is reported as a warning, so this can run while another error is being handled.
void done_face(gf_context* ctx, FT_Face face) {
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  FT_Error err = FT_Done_Face(face);
  if (err) gf_warn(ctx, "freetype finalizing face: %s", gf_ft_error_string(err));
}

// Declared ahead because the holder below needs it, while its body needs let_face_wait, which
// comes later.
void release_face(gf_context* ctx, FT_Face face);

// A face no font record holds yet: closed (or left waiting), and the library
// reference given back, when its holder lets go of it.
void close_face(gf_context* ctx, FT_FaceRec_* face) { release_face(ctx, face); }
using face_holder = gf_holder<FT_FaceRec_, close_face>;

// Faces need the length to match too, since a face opened over the same start with another length
// is a different face. Call under the font engine lock.
bool is_lasting_data(const gf_font_context* fct, const unsigned char* data, size_t len) {
  for (int i = 0; i < fct->lasting_data_count; i++)
    if (fct->lasting_data[i].data == data && fct->lasting_data[i].len == len) return true;
  return false;
}

// Memos are filed by the start of the bytes alone, so here the length does not count.
bool is_lasting_data_pointer(const gf_font_context* fct, const unsigned char* data) {
  for (int i = 0; i < fct->lasting_data_count; i++)
    if (fct->lasting_data[i].data == data) return true;
  return false;
}

// Face `index` of the bytes, under lock 1: a waiting face over them when
// there is one, else a new one, tracked when the bytes are lasting. Gives
// FreeType's error.
FT_Error open_memory_face(gf_font_context* fct, const unsigned char* data, size_t len, long index,
                          FT_Face* out) {
  const bool lasting = data && is_lasting_data(fct, data, len);
  if (lasting) {
    // Leaves a mark that gf_take_kept_bytes_use later reads and clears.
    fct->kept_bytes_used.store(true, std::memory_order_relaxed);
    for (int i = 0; i < fct->lasting_face_count; i++) {
      gf_lasting_face& f = fct->lasting_faces[i];
      if (f.idle && f.data == data && f.len == len && f.index == index) {
        // From here the face belongs to one holder. A second request for the same bytes and index
        // finds no idle entry and opens a face of its own, so two fonts do not share one face's
        // size or transform.
        f.idle = false;
        fct->ftlib_refs--;  // the caller took a reference of its own
        *out = f.face;
        return 0;
      }
    }
  }
  // FreeType reads from the caller's bytes without copying them, so they must stay valid and
  // unchanged until the face is closed.
  FT_Error err = FT_New_Memory_Face(fct->ftlib, data, FT_Long(len), index, out);
  // The charmap and flags are noted as they stand right after opening, for let_face_wait to
  // restore. When the table is full the face still works, but it is untracked and gets closed
  // rather than left waiting.
  if (!err && lasting && fct->lasting_face_count < GF_LASTING_FACES_MAX)
    fct->lasting_faces[fct->lasting_face_count++] = {data, len, index, *out, (*out)->charmap,
                                                    (*out)->face_flags, false};
  return err;
}

// Puts a tracked face back as it was opened and lets it wait; false for a
// face that is not tracked, which the caller closes.
bool let_face_wait(gf_font_context* fct, FT_Face face) {
  // The caller holds the font engine lock. On true the face keeps one library reference while it
  // waits, so the caller must leave one in the count for it.
  for (int i = 0; i < fct->lasting_face_count; i++) {
    gf_lasting_face& f = fct->lasting_faces[i];
    if (f.face != face) continue;
    // Resets the matrix that gf_bound_ft_glyph sets, so the next font to get this face does not
    // inherit a slant or stretch.
    FT_Set_Transform(face, nullptr, nullptr);
    face->face_flags = f.face_flags;
    // FT_Set_Charmap refuses a null charmap, so a face that opened without one has the field
    // cleared directly.
    if (f.charmap) FT_Set_Charmap(face, f.charmap);
    else face->charmap = nullptr;
    // A new size object in place of the one the font scaled.
    FT_Size fresh;
    // If no new size can be made, the old one stays and the face is still allowed to wait.
    if (FT_New_Size(face, &fresh) == 0) {
      // The fresh size becomes active before the old one is freed, so face->size does not point at
      // a freed object.
      FT_Size old = face->size;
      FT_Activate_Size(fresh);
      FT_Done_Size(old);
      FT_Activate_Size(fresh);
    }
    f.idle = true;
    return true;
  }
  return false;
}

// Closes a face under lock 1 and gives back its library reference, or lets
// a tracked face wait with its reference.
void release_face(gf_context* ctx, FT_Face face) {
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    // A face that waits keeps its library reference, so the close and the drop below must be
    // skipped.
    if (let_face_wait(ctx->font, face)) return;
  }
  // The face is closed before its reference goes: the last reference shuts the library down, and
  // that would free the face as well.
  done_face(ctx, face);
  gf_drop_freetype(ctx);
}

// Releases the memos kept with the bytes (all of them when data is null).
void drop_font_memos(gf_context* ctx, const unsigned char* data) {
  gf_font_context* fct = ctx->font;
  // Memos to release are copied out under the lock and their drop functions run after it is let
  // go, so those functions are free to take locks themselves. The array has room for a full table.
  gf_font_memo gone[GF_FONT_MEMOS_MAX];
  int n = 0;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    int kept = 0;
    for (int i = 0; i < fct->memo_count; i++) {
      gf_font_memo& m = fct->memos[i];
      if (data && m.data != data) {
        // Packs the kept entries towards the front in place. The write index does not pass the
        // read index, so no unread entry is overwritten.
        fct->memos[kept++] = m;
      } else {
        gone[n++] = m;
        // Gives the size back to the shared budget that gf_font_memo_fits checks.
        fct->memo_bytes -= m.size;
      }
    }
    fct->memo_count = kept;
  }
  for (int i = 0; i < n; i++) gone[i].drop(ctx, gone[i].value);
}

// Closes the waiting faces over the bytes (all bytes when data is null);
// with `forget`, faces over them that fonts still hold are no longer
// tracked either, and are closed with their fonts.
void close_lasting_faces(gf_context* ctx, const unsigned char* data, bool forget) {
  gf_font_context* fct = ctx->font;
  int closed = 0;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    int kept = 0;
    for (int i = 0; i < fct->lasting_face_count; i++) {
      gf_lasting_face& f = fct->lasting_faces[i];
      // Kept are entries over other bytes and, without forget, faces a font still holds. With
      // forget, a held face just leaves the table; when its font is dropped, let_face_wait no
      // longer finds it and release_face closes it.
      if ((data && f.data != data) || (!forget && !f.idle)) {
        fct->lasting_faces[kept++] = f;
      } else if (f.idle) {
        FT_Error err = FT_Done_Face(f.face);
        if (err) gf_warn(ctx, "freetype finalizing face: %s", gf_ft_error_string(err));
        closed++;
      }
    }
    fct->lasting_face_count = kept;
  }
  // Each waiting face held one library reference. They are given back only after all those faces
  // are closed, because the last one ends the library.
  for (int i = 0; i < closed; i++) gf_drop_freetype(ctx);
}

// Steps shared by both FreeType constructors: the record, its box and flags.
// On failure the face is closed and the library reference given back.
gf_font* make_ft_font(gf_context* ctx, const char* name, FT_Face face, int use_glyph_bbox) {
  // Owns the face until the record takes it. If gf_new_font throws, the holder closes the face and
  // gives back the library reference, so callers must not do so again.
  face_holder held(ctx, face);
  gf_font* font = gf_new_font(ctx, name, use_glyph_bbox, int(face->num_glyphs));
  font->face = held.release();
  font->units_per_em = face->units_per_EM;
  font->ascender = face->ascender;
  font->descender = face->descender;

  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  float em = units_per_em(face);
  // Font units become ems: with 1000 units per em, a yMin of -200 gives -0.2 and a yMax of 900
  // gives 0.9.
  gf_rect box = {face->bbox.xMin / em, face->bbox.yMin / em, face->bbox.xMax / em,
                 face->bbox.yMax / em};
  // Such a face keeps the unit box from gf_new_font, and the flag tells that the box is not the
  // font's own. The guarded em only avoids a division by zero here.
  if (face->units_per_EM == 0 || box.x0 >= box.x1 || box.y1 <= box.y0)
    font->flags |= GF_FONT_INVALID_BBOX;
  else
    font->bbox = box;

  // Serif is assumed for every face and taken back below only when an OS/2 table says otherwise.
  font->flags |= GF_FONT_SERIF;
  if (FT_IS_FIXED_WIDTH(face)) font->flags |= GF_FONT_FIXED_PITCH;
  if (face->style_flags & FT_STYLE_FLAG_BOLD) font->flags |= GF_FONT_BOLD;
  if (face->style_flags & FT_STYLE_FLAG_ITALIC) font->flags |= GF_FONT_ITALIC;
  if (FT_IS_SFNT(face)) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType sets version 0xFFFF when the font has no OS/2 table. The high byte of sFamilyClass
    // is the class: 8, sans serif, is 0x0800 and clears the flag, while 1, old-style serif, is
    // 0x0100 and leaves it.
    if (os2 && os2->version != 0xFFFF && (os2->sFamilyClass & 0x800)) font->flags &= ~GF_FONT_SERIF;
    FT_ULong count = 0;
    // With a null tag the call gives the number of tables through its length argument; the loop
    // then asks for them one at a time.
    if (FT_Sfnt_Table_Info(face, 0, nullptr, &count) == 0) {
      for (FT_ULong i = 0; i < count; i++) {
        FT_ULong tag = 0, length = 0;
        if (FT_Sfnt_Table_Info(face, FT_UInt(i), &tag, &length)) continue;
        // Any one of the three layout tables is enough. An entry that cannot be read was skipped
        // above without ending the search.
        if (tag == FT_MAKE_TAG('G', 'D', 'E', 'F') || tag == FT_MAKE_TAG('G', 'P', 'O', 'S') ||
            tag == FT_MAKE_TAG('G', 'S', 'U', 'B'))
          font->flags |= GF_FONT_HAS_OPENTYPE;
      }
    }
  }
  return font;
}

// The face's own name: family, style, or "family style".
const char* face_name(FT_Face face, char* buf, size_t size) {
  // The result points into the face or into buf, so it is good only while both live. Null means
  // the face has neither name.
  const char* fam = face->family_name;
  const char* sty = face->style_name;
  if (fam && !sty) return fam;
  // A style that already begins with the family stands alone: family "Foo" with style "Foo Bold"
  // gives "Foo Bold", not "Foo Foo Bold".
  if (sty && (!fam || std::strncmp(sty, fam, std::strlen(fam)) == 0)) return sty;
  if (!fam) return nullptr;
  gf_strlcpy(buf, fam, std::min<size_t>(size, GF_FONT_NAME_SIZE));
  gf_strlcat(buf, " ", size);
  gf_strlcat(buf, sty, size);
  return buf;
}

// Bold and italic that the font's name tells where its program does not.
void add_named_style(gf_font* font, const char* name) {
  if (!name) return;
  // The search minds case, which is why "Semibold" is listed beside "Bold": its lower-case b would
  // not match. Flags are added here and not removed, so a style the face reports stands whatever
  // the name says.
  if (!(font->flags & GF_FONT_BOLD) && (std::strstr(name, "Semibold") || std::strstr(name, "Bold")))
    font->flags |= GF_FONT_BOLD;
  if (!(font->flags & GF_FONT_ITALIC) && (std::strstr(name, "Italic") || std::strstr(name, "Oblique")))
    font->flags |= GF_FONT_ITALIC;
}

// Each wish has three states: 1 demands the style, 0 forbids it and any other value accepts both.
// With bold 1 and italic -1, a bold italic face passes and a regular one does not.
bool style_contradicts(FT_Face face, int bold, int italic) {
  bool is_bold = face->style_flags & FT_STYLE_FLAG_BOLD;
  bool is_italic = face->style_flags & FT_STYLE_FLAG_ITALIC;
  return (bold == 1 && !is_bold) || (bold == 0 && is_bold) || (italic == 1 && !is_italic) ||
         (italic == 0 && is_italic);
}

// The longest name record that can match.
constexpr int kMaxNameUnits = 127;

// Decodes a UTF-8 name into UTF-16; gives the number of units, or -1 when it
// does not fit (then only empty or unreadable records match).
int utf8_to_utf16(const char* s, uint16_t* out, int room) {
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    // Number of continuation bytes, judged from the lead byte.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. E9 9F B3 starts as 9, becomes 0x25F and ends as U+97F3.
    if (extra) c &= 0x3F >> extra;
    // The terminating zero is not a continuation byte, so a sequence cut short at the end of the
    // string stops here and does not read past it.
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; i++) c = c << 6 | (*p++ & 0x3F);
    if (c >= 0x10000) {
      if (n + 2 > room) return -1;
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and lower bits 0x200 give DE00. A pair takes two units, hence the larger room check.
      c -= 0x10000;
      out[n++] = uint16_t(0xD800 + (c >> 10));
      out[n++] = uint16_t(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 > room) return -1;
      out[n++] = uint16_t(c);
    }
  }
  return n;
}

// The script of a character for the fallback fonts. The engine's Unicode
// property table is not reached from here yet: every character reads as
// script 0, with the CJK punctuation and full-width forms taking 35.
int character_script(int c) {
  int script = 0;
  // U+3001 comes out as 35, while the ideograph U+4E00 stays 0.
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) {
    if (script != 24 && !(script >= 32 && script <= 34)) script = 35;
  }
  return script;
}

}  // namespace

const char* gf_ft_error_string(int err) {
  // Walks to the row with the null string. The result is static text that nobody frees.
  for (const ft_error_entry* e = ft_errors; e->str; e++)
    if (e->err == err) return e->str;
  return "Unknown error";
}

// The font context.

void gf_note_kept_bytes_use(gf_context* ctx) {
  // Relaxed is enough, since the flag stands for nothing but itself and no other data is read on
  // the strength of it.
  if (ctx->font) ctx->font->kept_bytes_used.store(true, std::memory_order_relaxed);
}

// Reads and clears in one step, so a mark set at the same moment is either reported now or kept
// for the next call.
bool gf_take_kept_bytes_use(gf_context* ctx) {
  return ctx->font && ctx->font->kept_bytes_used.exchange(false, std::memory_order_relaxed);
}

void gf_new_font_context(gf_context* ctx) {
  // Only the reference count and FreeType's memory hooks are set. The library is not opened until
  // the first gf_keep_freetype, which tests ftlib for null, so the record has to start zeroed.
  // FreeType keeps a pointer to ftmemory, so the record must outlive the library.
  gf_font_context* fct = gf_malloc_struct<gf_font_context>(ctx);
  fct->refs = 1;
  fct->ftmemory.user = ctx;
  fct->ftmemory.alloc = ft_alloc;
  fct->ftmemory.free = ft_free;
  fct->ftmemory.realloc = ft_realloc;
  ctx->font = fct;
}

gf_font_context* gf_keep_font_context(gf_context* ctx) { return gf_keep(ctx, ctx->font); }

void gf_drop_font_context(gf_context* ctx) {
  gf_font_context* fct = ctx->font;
  // The last holder tears the context down; the others just lose their pointer to it at the end.
  if (fct && gf_drop_reference(ctx, fct)) {
    for (auto& pair : fct->fallback) {
      gf_drop_font(ctx, pair[0]);
      gf_drop_font(ctx, pair[1]);
    }
    for (gf_font* f : fct->last_resort) gf_drop_font(ctx, f);
    // Comes after the fonts are dropped, because that can turn tracked faces into waiting ones.
    // Closing them gives back the library references they hold while the context record still
    // exists.
    close_lasting_faces(ctx, nullptr, true);
    drop_font_memos(ctx, nullptr);
    gf_free(ctx, fct);
  }
  ctx->font = nullptr;
}

void gf_install_load_system_font_funcs(gf_context* ctx, gf_load_system_font_fn f,
                                       gf_load_system_cjk_font_fn f_cjk,
                                       gf_load_system_fallback_font_fn f_fallback) {
  // The font context must already exist. A hook left null makes the matching load function give
  // null.
  ctx->font->load_font = f;
  ctx->font->load_cjk_font = f_cjk;
  ctx->font->load_fallback_font = f_fallback;
}

void gf_keep_font_faces(gf_context* ctx, const unsigned char* data, size_t len) {
  gf_font_context* fct = font_context(ctx);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  // Null, repeated and surplus ranges are ignored without an error; faces over a range that did
  // not get in are opened and closed in the usual way. The owner must keep registered bytes valid
  // until gf_forget_font_faces, since waiting faces go on reading them.
  if (!data || is_lasting_data(fct, data, len) || fct->lasting_data_count >= GF_LASTING_DATA_MAX) return;
  fct->lasting_data[fct->lasting_data_count++] = {data, len};
}

void gf_forget_font_faces(gf_context* ctx, const unsigned char* data) {
  gf_font_context* fct = font_context(ctx);
  if (!fct || !data) return;
  close_lasting_faces(ctx, data, true);
  drop_font_memos(ctx, data);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  int kept = 0;
  // Compares the start only, so ranges registered with the same start and different lengths all
  // go.
  for (int i = 0; i < fct->lasting_data_count; i++)
    if (fct->lasting_data[i].data != data) fct->lasting_data[kept++] = fct->lasting_data[i];
  fct->lasting_data_count = kept;
}

// Frees what is merely kept for reuse. The registered ranges and the faces in use stay tracked, so
// those faces can wait again later.
void gf_close_waiting_font_faces(gf_context* ctx) {
  if (!font_context(ctx)) return;
  close_lasting_faces(ctx, nullptr, false);
  drop_font_memos(ctx, nullptr);
}

bool gf_font_memo_fits(gf_context* ctx, const unsigned char* data, size_t size) {
  gf_font_context* fct = font_context(ctx);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  // Written as a subtraction so that a huge size cannot overflow a sum. The difference does not go
  // below zero, because gf_keep_font_memo applies the same limit before adding.
  return data && is_lasting_data_pointer(fct, data) && fct->memo_count < GF_FONT_MEMOS_MAX &&
         size <= GF_FONT_MEMO_BYTES - fct->memo_bytes;
}

void* gf_find_font_memo(gf_context* ctx, const unsigned char* data, const void* key) {
  gf_font_context* fct = font_context(ctx);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  // All GF_FONT_MEMO_KEY_SIZE bytes of the key are compared, so callers must fill unused bytes the
  // same way each time. The value found still belongs to the font context and is not the caller's
  // to free.
  for (int i = 0; i < fct->memo_count; i++)
    if (fct->memos[i].data == data && std::memcmp(fct->memos[i].key, key, GF_FONT_MEMO_KEY_SIZE) == 0)
      return fct->memos[i].value;
  return nullptr;
}

bool gf_keep_font_memo(gf_context* ctx, const unsigned char* data, const void* key, void* value, size_t size,
                       void (*drop)(gf_context* ctx, void* value)) {
  // On true the context owns the value and will release it through drop; on false it stays with
  // the caller, who must free it.
  gf_font_context* fct = font_context(ctx);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  if (!data || !is_lasting_data_pointer(fct, data) || fct->memo_count >= GF_FONT_MEMOS_MAX ||
      size > GF_FONT_MEMO_BYTES - fct->memo_bytes)
    return false;  // checked again: the caller's value was made without the lock
  gf_font_memo& m = fct->memos[fct->memo_count++];
  m.data = data;
  std::memcpy(m.key, key, GF_FONT_MEMO_KEY_SIZE);
  m.value = value;
  m.size = size;
  m.drop = drop;
  fct->memo_bytes += size;
  return true;
}

void gf_keep_freetype(gf_context* ctx) {
  gf_font_context* fct = font_context(ctx);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  // The first reference opens the library, and later calls only count. A throw below leaves ftlib
  // null and the count unchanged, so a later call starts over.
  if (!fct->ftlib) {
    FT_Library lib = nullptr;
    if (FT_New_Library(&fct->ftmemory, &lib))
      gf_throw(ctx, GF_ERROR_GENERIC, "FNT553:フォントハンドラ初期化失敗");
    // The system's FreeType does not export its module classes one by one;
    // its default set holds every module we need, the OpenType validator too.
    FT_Add_Default_Modules(lib);
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(lib, &major, &minor, &patch);
    // Versions 2.1.0 to 2.1.6 are refused. The library is closed before the throw because nothing
    // else holds it yet.
    if (major == 2 && minor == 1 && patch <= 6) {
      FT_Error err = FT_Done_Library(lib);
      if (err) gf_warn(ctx, "freetype finalizing: %s", gf_ft_error_string(err));
      gf_throw(ctx, GF_ERROR_GENERIC, "FNT566:このフォントハンドラは使えない");
    }
    // Stored only once the library has passed every check.
    fct->ftlib = lib;
  }
  // Each font over FreeType holds one reference, and so does each waiting face.
  fct->ftlib_refs++;
}

void gf_drop_freetype(gf_context* ctx) {
  gf_font_context* fct = font_context(ctx);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  // A drop with no reference left does nothing. With two, the count falls to 1 and the library
  // stays open; the next drop reaches 0 and closes it.
  if (fct->ftlib_refs <= 0 || --fct->ftlib_refs > 0) return;
  FT_Error err = FT_Done_Library(fct->ftlib);
  if (err) gf_warn(ctx, "freetype finalizing: %s", gf_ft_error_string(err));
  // Null makes the next gf_keep_freetype open a new library.
  fct->ftlib = nullptr;
}

// Font records.

gf_font* gf_new_font(gf_context* ctx, const char* name, int use_glyph_bbox, int glyph_count) {
  gf_font* font = gf_malloc_struct<gf_font>(ctx);
  font->refs = 1;
  // The name is copied and cut to the size of the field, so callers may pass a buffer on their
  // stack.
  gf_strlcpy(font->name, name ? name : "(null)", sizeof font->name);
  font->t3matrix = gf_identity;
  // Stands for no chosen platform, so gf_open_font_face leaves the charmap that FreeType picked.
  font->face_charmap = -1;
  font->bbox = kUnitRect;
  font->fallback_ascender = 0.8f;
  font->fallback_descender = -0.2f;
  font->glyph_count = glyph_count;
  // Fonts with no glyphs or too many for the table get none, and gf_bound_glyph then answers with
  // the box of the whole font.
  font->keeps_glyph_boxes = use_glyph_bbox && glyph_count > 0 && glyph_count <= GF_MAX_BBOX_TABLE_GLYPHS;
  return font;
}

gf_rect* gf_font_glyph_boxes(gf_context* ctx, gf_font* font) {
  // The usual case needs no lock. Otherwise a table is prepared outside the lock and the field is
  // looked at again inside it; the thread that comes second frees its own copy and uses the first
  // one.
  gf_rect* table = atomic_load(font->bbox_table);
  if (table || !font->keeps_glyph_boxes) return table;
  auto* fresh = static_cast<gf_rect*>(gf_malloc_array_no_throw(ctx, size_t(font->glyph_count), sizeof(gf_rect)));
  if (!fresh) return nullptr;
  // The infinite box means not measured yet, so every entry must hold it before another thread can
  // see the table.
  std::fill_n(fresh, font->glyph_count, gf_infinite_rect);
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  table = atomic_load(font->bbox_table);
  if (table) {
    gf_free(ctx, fresh);
    return table;
  }
  atomic_store(font->bbox_table, fresh);
  return fresh;
}

gf_font* gf_new_font_from_buffer(gf_context* ctx, const char* name, gf_buffer* buffer, int index,
                                 int use_glyph_bbox) {
  // Taken before the face is opened, because open_memory_face needs the library and may hand over
  // a waiting face whose own reference it cancels against this one.
  gf_keep_freetype(ctx);
  FT_Face face = nullptr;
  FT_Error err;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    if (buffer && buffer->data)
      err = open_memory_face(ctx->font, buffer->data, buffer->len, index, &face);
    else
      err = FT_Err_Invalid_Argument;
  }
  if (err) {
    gf_drop_freetype(ctx);
    gf_throw(ctx, GF_ERROR_GENERIC, "FNT609:フォントローディング失敗");
  }
  char buf[GF_FONT_NAME_SIZE];
  // The name may lie in buf or in the face; that is enough, as gf_new_font copies it.
  if (!name) name = face_name(face, buf, sizeof buf);
  gf_font* font = make_ft_font(ctx, name, face, use_glyph_bbox);
  add_named_style(font, name);
  // The face reads these bytes as long as it is open, so the font holds the buffer and
  // gf_drop_font lets it go after the face.
  font->buffer = gf_keep_buffer(ctx, buffer);
  return font;
}

gf_font* gf_new_type1_font(gf_context* ctx, const char* name, gf_buffer* buffer, gf_type1_info* info,
                           int use_glyph_bbox) {
  // Takes over info at once, so it is freed if opening the library or making the record throws.
  gf_holder<gf_type1_info, gf_drop_type1> owned(ctx, info);
  // The font holds its library reference from the start, though its face opens later. Opening
  // therefore adds none, and gf_drop_font has one to give back even if the face was not needed.
  gf_keep_freetype(ctx);
  gf_font* font;
  try {
    font = gf_new_font(ctx, name, use_glyph_bbox, info->glyph_count);
  } catch (const gf_error&) {
    gf_drop_freetype(ctx);
    throw;
  }
  // The record gets info before the holder lets go of it, and nothing between the two can throw.
  font->type1 = info;
  owned.release();
  font->units_per_em = info->units_per_em;
  font->ascender = info->y_max;
  font->descender = info->y_min;
  // As make_ft_font reads the face that will open.
  const float em = float(info->units_per_em);
  // In ems, so a y_max of 900 with 1000 units per em gives 0.9.
  const gf_rect box = {info->x_min / em, info->y_min / em, info->x_max / em, info->y_max / em};
  if (box.x0 >= box.x1 || box.y1 <= box.y0)
    font->flags |= GF_FONT_INVALID_BBOX;
  else
    font->bbox = box;
  font->flags |= GF_FONT_SERIF;
  if (info->fixed_pitch) font->flags |= GF_FONT_FIXED_PITCH;
  if (info->bold) font->flags |= GF_FONT_BOLD;
  if (info->italic) font->flags |= GF_FONT_ITALIC;
  add_named_style(font, name);
  font->buffer = gf_keep_buffer(ctx, buffer);
  return font;
}

FT_Face gf_open_font_face(gf_context* ctx, gf_font* font) {
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  FT_Face face = font->face;
  // A face already open is returned at once. A font without a Type 1 record has nothing to open
  // late, and a failed opening is remembered so that it is neither tried nor warned about again.
  if (face || !font->type1 || font->face_failed) return face;
  if (!font->buffer || open_memory_face(ctx->font, font->buffer->data, font->buffer->len, 0, &face)) {
    font->face_failed = true;
    gf_warn(ctx, "FNT609:フォントローディング失敗");
    return nullptr;
  }
  // Picks the first charmap of the platform noted in the record; if there is none, the face keeps
  // the one it has.
  for (int i = 0; i < face->num_charmaps; i++)
    if (face->charmaps[i]->platform_id == font->face_charmap) {
      FT_Set_Charmap(face, face->charmaps[i]);
      break;
    }
  // Published last with release, so a thread that reads the pointer with acquire and without the
  // lock gets a face whose charmap is already settled.
  __atomic_store_n(&font->face, face, __ATOMIC_RELEASE);
  return face;
}

gf_font* gf_new_font_from_memory(gf_context* ctx, const char* name, const unsigned char* data,
                                 size_t len, int index, int use_glyph_bbox) {
  // The font takes a reference of its own; the holder drops this one on return and also when the
  // constructor throws.
  gf_holder<gf_buffer, gf_drop_buffer> buf(ctx, gf_new_buffer_from_shared_data(ctx, data, len));
  return gf_new_font_from_buffer(ctx, name, buf.get(), index, use_glyph_bbox);
}

gf_font* gf_new_font_from_memory_by_name(gf_context* ctx, int bold, int italic,
                                         const char* family, const unsigned char* data,
                                         size_t len, int use_glyph_bbox) {
  gf_keep_freetype(ctx);
  FT_Face face = nullptr;
  bool failed = false;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_font_context* fct = ctx->font;
    // A face passed over is closed, or waits when it is a lasting one.
    auto pass = [&](FT_Face f) {
      // The caller's single reference must remain for the face finally chosen. A waiting face
      // needs one more, which open_memory_face takes back when it is reused; a face that is simply
      // closed changes nothing.
      if (let_face_wait(fct, f))
        fct->ftlib_refs++;  // a waiting face holds a reference
      else
        FT_Done_Face(f);
    };
    long first_match = -1;
    // One face is assumed until face 0 is open and tells how many the file holds.
    for (long i = 0, n = 1; i < n; i++) {
      FT_Face f;
      if (!data || open_memory_face(fct, data, len, i, &f)) {
        failed = true;
        break;
      }
      if (i == 0) n = f->num_faces;
      if (!gf_face_has_family_name(ctx, f, family)) {
        pass(f);
        continue;
      }
      if (style_contradicts(f, bold, italic)) {
        // Remembers the first face of the right family whose style is wrong, as second choice. It
        // is let go for now, so that only one face is held at a time.
        if (first_match < 0) first_match = i;
        pass(f);
        continue;
      }
      face = f;
      break;
    }
    // No face met every wish, so the second choice is opened again, or face 0 when the family was
    // not found. If faces 2 and 3 match the family, both are regular and bold is 1, face 2 is
    // used.
    if (!face && !failed && open_memory_face(fct, data, len, first_match >= 0 ? first_match : 0, &face))
      failed = true;
  }
  if (failed) {
    gf_drop_freetype(ctx);
    gf_throw(ctx, GF_ERROR_GENERIC, "FNT790:フォントローディング失敗");
  }
  // The record holds no buffer here, so the bytes must outlive the font.
  return make_ft_font(ctx, face->family_name, face, use_glyph_bbox);
}

gf_font* gf_new_font_from_buffer_by_name(gf_context* ctx, int bold, int italic,
                                         const char* family, gf_buffer* buffer,
                                         int use_glyph_bbox) {
  return gf_new_font_from_memory_by_name(ctx, bold, italic, family, buffer ? buffer->data : nullptr,
                                         buffer ? buffer->len : 0, use_glyph_bbox);
}

void gf_drop_font(gf_context* ctx, gf_font* font) {
  if (!gf_drop_reference(ctx, font)) return;

  if (font->t3procs || font->t3resources || font->t3sources) gf_drop_type3_procs(ctx, font);
  gf_drop_type3_demand(ctx, font);
  if (font->t3lists)
    for (int i = 0; i < 256; i++)
      if (font->t3lists[i]) gf_drop_storable(ctx, &font->t3lists[i]->storable);
  gf_free(ctx, font->t3lists);
  gf_free(ctx, font->t3widths);
  gf_free(ctx, font->t3flags);

  // An open face takes its library reference along, whether it is closed or left waiting. A Type 1
  // font whose face was not opened has only the reference to give back.
  if (font->face)
    release_face(ctx, font->face);
  else if (font->type1)
    gf_drop_freetype(ctx);
  gf_drop_type1(ctx, font->type1);
  for (uint16_t* page : font->encoding_cache) gf_free(ctx, page);
  // Must follow the release of the face, which reads from these bytes until it is closed.
  gf_drop_buffer(ctx, font->buffer);
  gf_free(ctx, font->bbox_table);
  gf_free(ctx, font->width_table);
  gf_free(ctx, font->advance_cache);
  if (font->attachment && font->drop_attachment) font->drop_attachment(ctx, font->attachment);
  gf_free(ctx, font);
}

int gf_face_has_family_name(gf_context*, FT_Face face, const char* family) {
  // No family asked for means any face will do.
  if (!family || !*family) return 1;
  uint16_t wanted[kMaxNameUnits];
  int wanted_len = utf8_to_utf16(family, wanted, kMaxNameUnits);
  if (wanted_len == 0) return 0;
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; i++) {
    FT_SfntName rec;
    // A record that cannot be read counts as a match, as does an empty one below, so a face with
    // damaged names is not ruled out.
    if (FT_Get_Sfnt_Name(face, i, &rec)) return 1;
    // Only Windows records count: family (1), full name (4) and PostScript name (6).
    if (rec.platform_id != 3 || (rec.name_id != 1 && rec.name_id != 4 && rec.name_id != 6))
      continue;
    if (rec.string_len == 0) return 1;
    // These strings are big-endian UTF-16, two bytes to a unit: 00 41 is compared as 0x0041. The
    // match is exact, case included. A family too long to decode has length -1, which no record
    // equals.
    int units = int(rec.string_len / 2);
    if (units > kMaxNameUnits || units != wanted_len) continue;
    bool equal = true;
    for (int k = 0; k < units && equal; k++)
      equal = uint16_t(rec.string[2 * k] << 8 | rec.string[2 * k + 1]) == wanted[k];
    if (equal) return 1;
  }
  return 0;
}

// Hooks.

gf_font* gf_load_system_font(gf_context* ctx, const char* name, int bold, int italic,
                             int needs_exact_metrics, pdf_font_desc* desc) {
  if (!ctx->font->load_font) return nullptr;
  try {
    // An engine error raised by the hook ends here as null, so callers see a failed load and a
    // missing font alike. The two loaders below work the same way.
    gf_try_scope guard(ctx);
    return ctx->font->load_font(ctx, name, bold, italic, needs_exact_metrics, desc);
  } catch (const gf_error&) {
    return nullptr;
  }
}

gf_font* gf_load_system_cjk_font(gf_context* ctx, const char* name, int ordering, int serif,
                                 pdf_font_desc* desc) {
  if (!ctx->font->load_cjk_font) return nullptr;
  try {
    gf_try_scope guard(ctx);
    return ctx->font->load_cjk_font(ctx, name, ordering, serif, desc);
  } catch (const gf_error&) {
    return nullptr;
  }
}

gf_font* gf_load_fallback_font(gf_context* ctx, int script, int serif, int bold, int italic) {
  if (!ctx->font->load_fallback_font) return nullptr;
  try {
    gf_try_scope guard(ctx);
    return ctx->font->load_fallback_font(ctx, script, 37, serif, bold, italic);
  } catch (const gf_error&) {
    return nullptr;
  }
}

void gf_ft_synthesize_weight(FT_Outline* outline, int weight, float h) {
  int f = 0;
  // 400 and values that are not listed leave the outline alone. The test in shared_glyph_boxes
  // must name the same weights, or fonts with altered outlines would share plain boxes.
  switch (weight) {
    case 100: f = 64; break;
    case 200: f = 32; break;
    case 300: f = 16; break;
    case 500: f = 16; break;
    case 600: f = 32; break;
    case 700: f = 64; break;
    case 800: f = 128; break;
    case 900: f = 256; break;
    default: return;
  }
  if (weight < 400) {
    // A negative strength thins the outline, and half of it is then given back as a shift to keep
    // the glyph centred. For weight 300 and h of 2, f is 16, so the strength is -32 and the shift
    // +16.
    FT_Pos s = gf_saturate_cast<FT_Pos>(-f * h);
    FT_Outline_EmboldenXY(outline, s, s);
    FT_Pos t = gf_saturate_cast<FT_Pos>(f * h / 2);
    FT_Outline_Translate(outline, t, t);
  } else {
    // Emboldening widens the outline to the right and upwards, so it is moved back by half. For
    // weight 700 and h of 1 the strength is 64 and the shift -32.
    FT_Pos s = gf_saturate_cast<FT_Pos>(f * h);
    FT_Outline_EmboldenXY(outline, s, s);
    FT_Pos t = gf_saturate_cast<FT_Pos>(-f * h / 2);
    FT_Outline_Translate(outline, t, t);
  }
}

// Characters to glyphs.

gf_face_lock::gf_face_lock(FT_Face face) : mutex_(nullptr) {
  // With a single thread there is nothing to guard against. mutex_ stays null then, and the
  // destructor goes by that, so it does not unlock what was never locked even if a thread starts
  // meanwhile.
  if (!face || __libc_single_threaded) return;
  // The low four address bits say little because of alignment, so they are dropped; the
  // multiplication spreads the rest into the high bits.
  const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(face)) >> 4) * 0x9E3779B97F4A7C15ull;
  // The top six bits give 0 to 63, one for each lock. The shift and the size of g_face_locks must
  // change together.
  auto* m = &g_face_locks[h >> 58];
  m->lock();
  mutex_ = m;
}

gf_face_lock::~gf_face_lock() {
  if (mutex_) static_cast<std::recursive_mutex*>(mutex_)->unlock();
}

int gf_encode_character(gf_context* ctx, gf_font* font, int unicode) {
  // Fonts not backed by FreeType use the character code itself as the glyph number.
  if (!gf_is_ft_font(font)) return unicode;
  FT_Face face = gf_font_face(ctx, font);
  if (!face) return 0;
  if (unicode < 0) return 0;
  // The page cache covers codes up to 0xFFFF only, so higher ones are looked up each time under
  // both locks.
  if (unicode > 0xFFFF) {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    if (!face->charmap) return 0;
    FT_UInt gid = FT_Get_Char_Index(face, FT_ULong(unicode));
    // Glyph numbers past the end of the font become 0, the missing glyph, so they are not used to
    // index the per-glyph tables.
    return gid < FT_UInt(font->glyph_count) ? int(gid) : 0;
  }
  // One page for 256 characters: U+4E2D is entry 0x2D of page 0x4E.
  uint16_t*& slot = font->encoding_cache[unicode >> 8];
  uint16_t* page = atomic_load(slot);
  if (!page) {
    uint16_t* fresh = gf_malloc_array_of<uint16_t>(ctx, 256);
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    // Another thread may have filled the page while this one was allocating; then the fresh one is
    // thrown away.
    page = atomic_load(slot);
    if (page) {
      gf_free(ctx, fresh);
    } else {
      gf_face_lock face_lock(face);
      int base = unicode & ~0xFF;
      // The whole page is filled at once, so after the store below it is not written again and can
      // be read without a lock.
      for (int i = 0; i < 256; i++) {
        FT_UInt gid = face->charmap ? FT_Get_Char_Index(face, FT_ULong(base + i)) : 0;
        fresh[i] = uint16_t(gid < FT_UInt(font->glyph_count) ? gid : 0);
      }
      atomic_store(slot, fresh);
      page = fresh;
    }
  }
  return page[unicode & 0xFF];
}

int gf_encode_character_with_fallback(gf_context* ctx, gf_font* font, int unicode,
                                      gf_font** out_font) {
  int gid = gf_encode_character(ctx, font, unicode);
  // Glyph 0 counts as missing, and the search goes on. The font handed out is borrowed: no
  // reference is added, and the fallbacks belong to the font context.
  if (gid > 0) {
    *out_font = font;
    return gid;
  }
  gf_font_context* fct = ctx->font;
  fct->kept_bytes_used.store(true, std::memory_order_relaxed);  // the fallbacks outlive documents
  int script = character_script(unicode);
  int slot = script == 35 ? 142 : script;  // CJK text shares one pair of slots
  if (slot >= 0 && slot < 256) {
    int serif = (font->flags & GF_FONT_SERIF) ? 1 : 0;
    // Slot 0 of the pair is for serif and slot 1 for the rest. Bold and italic are not part of the
    // key, so the first font to need the slot decides them. A failed load leaves it null and is
    // tried again next time.
    gf_font*& fallback = fct->fallback[slot][serif ? 0 : 1];
    if (!fallback)
      fallback = gf_load_fallback_font(ctx, script, serif, (font->flags & GF_FONT_BOLD) ? 1 : 0,
                                       (font->flags & GF_FONT_ITALIC) ? 1 : 0);
    if (fallback && (gid = gf_encode_character(ctx, fallback, unicode)) > 0) {
      *out_font = fallback;
      return gid;
    }
  }
  // Tried in order of the array. If none has the character, the result is glyph 0 of the original
  // font, so out_font is set on every path.
  for (gf_font* f : fct->last_resort) {
    if (f && (gid = gf_encode_character(ctx, f, unicode)) > 0) {
      *out_font = f;
      return gid;
    }
  }
  *out_font = font;
  return 0;
}

// Advances.

float gf_ft_glyph_advance(gf_context* ctx, gf_font* font, int gid, int wmode) {
  // Widths declared in the table win over the face, in thousandths of an em: 500 gives 0.5. Glyphs
  // outside the table get the default width.
  if (font->width_table) {
    int w = (gid >= 0 && gid < font->width_count) ? font->width_table[gid] : font->width_default;
    return w / 1000.0f;
  }
  FT_Face face = gf_font_face(ctx, font);
  if (!face) return 0;
  // Unscaled advances come in font units and do not depend on the size or transform last set on
  // the face.
  FT_Int32 mask = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM;
  if (wmode) mask |= FT_LOAD_VERTICAL_LAYOUT;
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  gf_face_lock face_lock(face);
  FT_Fixed adv = 0;
  FT_Error err = FT_Get_Advance(face, FT_UInt(gid), mask, &adv);
  if (err) {
    gf_warn(ctx, "freetype getting character advance: %s", gf_ft_error_string(err));
    adv = 0;
  }
  // With 2048 units per em, an advance of 1024 gives 0.5.
  return float(adv) / units_per_em(face);
}

float gf_glyph_advance(gf_context* ctx, gf_font* font, int gid, int wmode) {
  if (!gf_is_ft_font(font)) {
    if (font->t3widths && gid >= 0 && gid < 256) return font->t3widths[gid];
    return 0;
  }
  // Vertical advances and glyphs outside the cache are measured on each call, since the cache
  // holds only horizontal ones for its first GF_ADVANCE_CACHE_GLYPHS glyphs.
  if (wmode || gid < 0 || gid >= font->glyph_count || gid >= GF_ADVANCE_CACHE_GLYPHS)
    return gf_ft_glyph_advance(ctx, font, gid, wmode);
  // Entries are measured when first asked for (a page uses few of a font's
  // glyphs); NaN marks one not measured yet.
  float* cache = atomic_load(font->advance_cache);
  if (!cache) {
    const int n = std::min<int>(font->glyph_count, GF_ADVANCE_CACHE_GLYPHS);
    float* fresh = gf_malloc_array_of<float>(ctx, size_t(n));
    std::fill_n(fresh, n, std::nanf(""));
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    cache = atomic_load(font->advance_cache);
    if (cache) {
      gf_free(ctx, fresh);
    } else {
      atomic_store(font->advance_cache, fresh);
      cache = fresh;
    }
  }
  // Two threads may both find NaN and measure the glyph; they store the same value, so relaxed
  // access without a lock is enough.
  std::atomic_ref<float> entry(cache[gid]);
  float adv = entry.load(std::memory_order_relaxed);
  if (std::isnan(adv)) {
    adv = gf_ft_glyph_advance(ctx, font, gid, 0);
    entry.store(adv, std::memory_order_relaxed);
  }
  return adv;
}

// Glyph boxes.

gf_matrix gf_adjust_ft_glyph_width(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm) {
  gf_matrix m = *trm;
  // Only fonts marked for stretching that also declare widths are altered; others get the matrix
  // back unchanged.
  if (!(font->flags & GF_FONT_STRETCH) || !font->width_table) return m;
  FT_Face face = gf_font_face(ctx, font);
  FT_Fixed adv = 0;
  FT_Error err;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    if (!face)
      err = FT_Err_Invalid_Face_Handle;
    else
      err = FT_Get_Advances(face, FT_UInt(gid), 1,
                            FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM, &adv);
  }
  if (err) {
    gf_warn(ctx, "freetype getting character advance: %s", gf_ft_error_string(err));
    return m;
  }
  // The face's own advance in thousandths of an em, the unit of the declared widths. An advance of
  // 1200 at 2000 units per em is 600; with a declared width of 300 the scale is 0.5.
  float real = adv * 1000.0f / units_per_em(face);
  int declared = (gid >= 0 && gid < font->width_count) ? font->width_table[gid] : font->width_default;
  // A zero or negative width on either side gives no usable ratio, so the glyph keeps its shape.
  if (real > 0 && declared > 0) {
    float scale = declared / real;
    // a and b carry the glyph's horizontal axis, so only its width changes and its height stays.
    m.a *= scale;
    m.b *= scale;
  }
  return m;
}

namespace {

void drop_box_table(gf_context* ctx, void* table) { gf_free(ctx, table); }

// The glyph boxes of a face over lasting bytes, shared by its fonts whose
// boxes are the face's own (not stretched to declared widths, slanted or
// emboldened); null for other fonts. Filled as glyphs are measured.
gf_rect* shared_glyph_boxes(gf_context* ctx, gf_font* font, FT_Face face) {
  const int weight = font->synthetic_weight;
  // True exactly for the weights at which gf_ft_synthesize_weight changes the outline.
  const bool synthetic = weight != 400 && weight >= 100 && weight <= 900 && weight % 100 == 0;
  if ((font->flags & (GF_FONT_STRETCH | GF_FONT_FAKE_ITALIC)) || synthetic || !face->stream ||
      !face->stream->base || face->num_glyphs <= 0 || face->num_glyphs != font->glyph_count)
    return nullptr;
  // Four fields of eight bytes leave no padding with stray values, and the rest of the key is
  // zeroed, so equal faces give equal keys. The tag keeps these tables apart from other memos over
  // the same bytes.
  struct {
    uint64_t length;
    int64_t face_index;
    int64_t tricky;
    char tag[8];
  } fields = {face->stream->size, face->face_index, (face->face_flags & FT_FACE_FLAG_TRICKY) ? 1 : 0, "boxes"};
  unsigned char key[GF_FONT_MEMO_KEY_SIZE] = {};
  std::memcpy(key, &fields, sizeof fields);
  const unsigned char* bytes = face->stream->base;
  if (void* found = gf_find_font_memo(ctx, bytes, key)) return static_cast<gf_rect*>(found);
  const size_t size = size_t(face->num_glyphs) * sizeof(gf_rect);
  // Asked before allocating, to avoid building a table that would be refused.
  if (!gf_font_memo_fits(ctx, bytes, size)) return nullptr;
  auto* table = static_cast<gf_rect*>(gf_malloc_no_throw(ctx, size));
  if (!table) return nullptr;
  std::fill_n(table, face->num_glyphs, gf_infinite_rect);
  // Refused, the table is still ours to free. Accepted, it belongs to the font context, and fonts
  // must not free it.
  if (!gf_keep_font_memo(ctx, bytes, key, table, size, drop_box_table)) {
    gf_free(ctx, table);
    return nullptr;
  }
  return table;
}

}  // namespace

gf_rect gf_bound_ft_glyph(gf_context* ctx, gf_font* font, int gid) {
  FT_Face face = gf_font_face(ctx, font);
  if (!face) return gf_empty_rect;
  // Held to the end, so the shared table cannot be dropped while in use and two threads cannot
  // both create one. The calls below take the same lock again, so it has to be re-entrant.
  gf_lock_guard held(ctx, GF_LOCK_FONT_ENGINE);
  gf_rect* shared = gid >= 0 && gid < font->glyph_count ? shared_glyph_boxes(ctx, font, face) : nullptr;
  gf_rect* boxes = gf_font_glyph_boxes(ctx, font);
  // Another font over the same bytes has already measured this glyph; its box is copied to this
  // font's table too, where gf_bound_glyph finds it without the lock.
  if (shared && !gf_is_infinite_rect(shared[gid])) {
    if (boxes) publish_box(boxes[gid], shared[gid]);
    return shared[gid];
  }
  gf_matrix m = gf_adjust_ft_glyph_width(ctx, font, gid, &gf_identity);
  // Leans the glyph by adding a share of the x axis to the y axis. It comes after the width
  // adjustment so that the slant follows the stretched width.
  if (font->flags & GF_FONT_FAKE_ITALIC) {
    m.c += GF_SYNTHETIC_SLANT * m.a;
    m.d += GF_SYNTHETIC_SLANT * m.b;
  }
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  gf_face_lock face_lock(face);
  gf_rect box = gf_empty_rect;
  // At this size one 26.6 unit of the outline is one font unit.
  FT_Long size = std::max<FT_Long>(face->units_per_EM, 64);
  // For 1000 units per em this asks for 1000/64, or 15.625 pixels. The minimum of 64, one pixel,
  // serves faces that report 0.
  FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_NOMINAL, size, size, 72, 72};
  FT_Error err = FT_Request_Size(face, &req);
  if (err) gf_warn(ctx, "freetype setting character size: %s", gf_ft_error_string(err));
  // FreeType orders its matrix xx, xy, yx, yy, hence a, c, b, d, and takes 16.16 numbers where
  // 65536 is 1.
  FT_Matrix fm = {gf_saturate_cast<FT_Fixed>(m.a * 65536), gf_saturate_cast<FT_Fixed>(m.c * 65536),
                  gf_saturate_cast<FT_Fixed>(m.b * 65536), gf_saturate_cast<FT_Fixed>(m.d * 65536)};
  FT_Vector pen = {0, 0};
  // The transform stays set on the face afterwards. The advance and outline calls here pass
  // FT_LOAD_IGNORE_TRANSFORM so as not to be affected.
  FT_Set_Transform(face, &fm, &pen);
  err = FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  if (err) {
    gf_warn(ctx, "freetype load glyph (gid %d): %s", gid, gf_ft_error_string(err));
  } else {
    gf_ft_synthesize_weight(&face->glyph->outline, font->synthetic_weight, 0.02f);
    FT_BBox cbox;
    // The control box encloses the curve's control points, so it may be larger than the drawn
    // shape but does not cut it off, and it is cheap to get.
    FT_Outline_Get_CBox(&face->glyph->outline, &cbox);
    float s = float(size);
    box = {cbox.xMin / s, cbox.yMin / s, cbox.xMax / s, cbox.yMax / s};
    // An infinite result must not be stored, as it would read as not measured.
    if (gf_is_empty_rect(box) || gf_is_infinite_rect(box)) box = gf_empty_rect;
  }
  // A glyph that failed to load is stored as empty too, so it is not loaded and warned about on
  // each request. This table is read without the lock and needs publish_box; the shared one is
  // touched only under it and takes a plain write.
  if (boxes && gid >= 0 && gid < font->glyph_count) publish_box(boxes[gid], box);
  if (shared) shared[gid] = box;
  return box;
}

gf_rect* gf_bound_glyph(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm,
                        gf_rect* r) {
  gf_rect* boxes = gid >= 0 && gid < font->glyph_count ? gf_font_glyph_boxes(ctx, font) : nullptr;
  if (boxes) {
    gf_rect box;
    if (gf_is_ft_font(font)) {
      // Entries are filled on first use, possibly by several threads.
      if (!read_published_box(boxes[gid], &box)) {
        gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
        box = boxes[gid];
        if (gf_is_infinite_rect(box)) box = gf_bound_ft_glyph(ctx, font, gid);
      }
    } else {
      // A Type3 glyph's box is settled when the glyph is prepared, on its
      // first need; one never prepared is measured from its list, if any.
      gf_need_type3_glyph(ctx, font, gid);
      if (gf_is_infinite_rect(boxes[gid])) {
        if (font->t3lists)
          gf_bound_type3_glyph(ctx, font, gid);
        else
          boxes[gid] = gf_empty_rect;
      }
      box = boxes[gid];
    }
    // A glyph with an empty box, such as a space, gets the box of the whole font instead, as does
    // one with no table.
    if (!gf_is_empty_rect(box)) {
      *r = box;
      return gf_transform_rect(r, trm);
    }
  }
  *r = font->bbox;
  return gf_transform_rect(r, trm);
}

// Outlines.

namespace {

// What the outline callbacks need, passed through FreeType as their user pointer. a to d are
// already divided by the units per em; e and f are not, as they are in the target space.
struct outline_state {
  gf_context* ctx;
  gf_path* path;
  float a, b, c, d, e, f;
  float x(const FT_Vector* p) const { return p->x * a + p->y * c + e; }
  float y(const FT_Vector* p) const { return p->x * b + p->y * d + f; }
};

// Engine errors must not travel through FreeType's frames. They become -1, which makes
// FT_Outline_Decompose stop and report failure to gf_outline_glyph.
template <class Op>
int outline_op(void* user, Op op) {
  outline_state* s = static_cast<outline_state*>(user);
  try {
    op(s);
    return 0;
  } catch (const gf_error&) {
    return -1;
  }
}

int outline_moveto(const FT_Vector* p, void* user) {
  return outline_op(user, [p](outline_state* s) { gf_moveto(s->ctx, s->path, s->x(p), s->y(p)); });
}

int outline_lineto(const FT_Vector* p, void* user) {
  return outline_op(user, [p](outline_state* s) { gf_lineto(s->ctx, s->path, s->x(p), s->y(p)); });
}

int outline_conicto(const FT_Vector* c, const FT_Vector* p, void* user) {
  return outline_op(user, [c, p](outline_state* s) {
    gf_quadto(s->ctx, s->path, s->x(c), s->y(c), s->x(p), s->y(p));
  });
}

int outline_cubicto(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* p, void* user) {
  return outline_op(user, [c1, c2, p](outline_state* s) {
    gf_curveto(s->ctx, s->path, s->x(c1), s->y(c1), s->x(c2), s->y(c2), s->x(p), s->y(p));
  });
}

// The two zeros are the shift and the offset, so the callbacks receive the coordinates just as the
// outline holds them.
const FT_Outline_Funcs outline_funcs = {outline_moveto, outline_lineto, outline_conicto,
                                        outline_cubicto, 0, 0};

}  // namespace

gf_path* gf_outline_glyph(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm) {
  FT_Face face = gf_font_face(ctx, font);
  if (!face) return nullptr;
  gf_matrix m = gf_adjust_ft_glyph_width(ctx, font, gid, trm);
  if (font->flags & GF_FONT_FAKE_ITALIC) {
    m.c += GF_SYNTHETIC_SLANT * m.a;
    m.d += GF_SYNTHETIC_SLANT * m.b;
  }
  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  gf_face_lock face_lock(face);
  // The outline comes in font units, untouched by the size and transform that gf_bound_ft_glyph
  // leaves on the face; trm is applied later, point by point.
  FT_Error err = FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM);
  if (err) {
    gf_warn(ctx, "freetype load glyph (gid %d): %s", gid, gf_ft_error_string(err));
    return nullptr;
  }
  if (font->flags & GF_FONT_FAKE_BOLD) {
    // At 1000 units per em the strokes grow by 20 units, and the shift of -10 on both axes centres
    // the glyph again.
    FT_Outline_Embolden(&face->glyph->outline, FT_Pos(face->units_per_EM * 0.02));
    FT_Pos t = -FT_Pos(face->units_per_EM * 0.01);
    FT_Outline_Translate(&face->glyph->outline, t, t);
  }
  float em = units_per_em(face);
  // With a of 12 and 1000 units per em, a point at x 500 lands 6 to the right of m.e when c is 0.
  outline_state s = {ctx, nullptr, m.a / em, m.b / em, m.c / em, m.d / em, m.e, m.f};
  try {
    gf_try_scope guard(ctx);
    // Kept in s so that the callbacks can reach it and the handler below can drop a half-built
    // path.
    s.path = gf_new_path(ctx);
    // Gives the path a current point at the glyph's origin even when the glyph has no contours.
    gf_moveto(ctx, s.path, m.e, m.f);
    if (FT_Outline_Decompose(&face->glyph->outline, &outline_funcs, &s))
      gf_throw(ctx, GF_ERROR_GENERIC, "cannot decompose outline");
    // FreeType reports no end of contour, so the last one is closed here. The finished path
    // belongs to the caller.
    gf_closepath(ctx, s.path);
  } catch (const gf_error&) {
    gf_warn(ctx, "freetype cannot decompose outline");
    gf_drop_path(ctx, s.path);
    return nullptr;
  }
  return s.path;
}

/*
 * Turns a loaded font into PDF objects. Both entry points first look the font up by digest and, on
 * a miss, create a dictionary, fill it step by step and store its reference under that same
 * digest. The simple path finds glyphs for 256 codes by name; the composite path uses glyph ids as
 * codes, so it writes widths for the whole face and a map back to Unicode. Both use the descriptor
 * step, which in turn calls the program step. Lookups of names, glyphs, characters and tables on
 * the FreeType face run under the engine lock together with the face lock.
 */
#include "engine/content/font_write.h"

#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "engine/content/base14.h"
#include "engine/content/unicode_map.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/hash.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/store_keys.h"
#include "engine/pdf/xref.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"

namespace {

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

enum { kSimple = 1, kComposite = 2 };

// The digest's bytes: the program, or for a font without one its name, so
// that two such fonts are not taken for one.
pdf_object find_font(gf_context* ctx, pdf_document* doc, gf_font* font, int kind, unsigned char digest[16]) {
  if (font->buffer) return pdf_find_font_resource(ctx, doc, kind, 0, font->buffer, digest);
  // strlen leaves the terminator out of the digested bytes. The buffer is needed only during the
  // lookup, and its holder drops it on return or throw.
  buffer_holder name(ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(font->name),
                                                         std::strlen(font->name)));
  return pdf_find_font_resource(ctx, doc, kind, 0, name.get(), digest);
}

// Keeps the new font under its digest; a font found there meanwhile wins.
pdf_object remember_font(gf_context* ctx, pdf_document* doc, const unsigned char digest[16], pdf_object ref) {
  // The table needs a reference of its own, apart from the caller's. It is taken before the insert
  // and given back on both paths where the table does not take it: the insert throws, or the
  // digest already has an entry.
  pdf_object kept = pdf_keep_object(ctx, ref);
  void* old;
  try {
    gf_try_scope guard(ctx);
    old = gf_hash_insert(ctx, doc->font_resources, digest, kept);
  } catch (const gf_error&) {
    pdf_drop_object(ctx, kept);
    gf_rethrow(ctx);
  }
  // Null means the table has taken kept, so the caller gets a further reference. Otherwise the
  // caller gets one to the older object, so that users of this digest go on sharing a single font.
  if (!old) return pdf_keep_object(ctx, ref);
  pdf_drop_object(ctx, kept);
  gf_warn(ctx, "warning: font resource already present");
  return pdf_keep_object(ctx, static_cast<pdf_object>(old));
}

// A new font dictionary made an indirect object, and its reference.
void new_font_dict(gf_context* ctx, pdf_document* doc, pdf_holder& fdict, pdf_holder& ref) {
  fdict.reset(ctx, pdf_new_dict(ctx, doc, 8));
  // The object is added while still empty. Callers go on filling it through fdict, while ref is
  // what ends up in the table.
  ref.reset(ctx, pdf_add_object(ctx, doc, fdict.get()));
  pdf_dict_put(ctx, fdict.get(), PDF_NAME(Type), PDF_NAME(Font));
}

// The result belongs to the face or the font, not to the caller, so it must be used while the font
// is alive. A missing or empty PostScript name falls back to the name held by the font.
const char* postscript_name(gf_context* ctx, gf_font* font) {
  const char* name = nullptr;
  if (FT_Face face = gf_font_face(ctx, font)) {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    name = FT_Get_Postscript_Name(face);
  }
  return name && *name ? name : font->name;
}

int program_kind(gf_context* ctx, gf_font* font) {
  FT_Face face = gf_font_face(ctx, font);
  return face ? pdf_font_program_kind(face) : 0;
}

// Scales font units to thousandths of an em, the unit of PDF font metrics, cutting toward zero:
// with 2048 units per em, 1900 gives 927 and -500 gives -244. A face with no units per em gives 0
// rather than a division by zero.
int em_thousandths(FT_Face face, FT_Short v) {
  return face && face->units_per_EM ? int(v * 1000 / face->units_per_EM) : 0;
}

// Compares addresses, not contents: only a font whose buffer points at the library's own data
// counts. A document's embedded copy of the same font is therefore written in full.
bool is_builtin_standard_font(gf_font* font) {
  if (!font->buffer) return false;
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data(pdf_base14_family_name(font->name), &len);
  return data && font->buffer->data == data;
}

// The advance is a fraction of the em, so 0.5 becomes 500. The saturating cast holds an
// out-of-range product at the limits of int.
int glyph_width(gf_context* ctx, gf_font* font, int gid) {
  return gf_saturate_cast<int>(gf_glyph_advance(ctx, font, gid, 0) * 1000);
}

// Lines of one ToUnicode section, in blocks of at most 100.
template <class Line>
void write_blocks(gf_context* ctx, gf_buffer* buf, size_t count, const char* kind, Line line) {
  // The header states how many lines follow it, so the total must be known beforehand: 250 entries
  // give blocks of 100, 100 and 50. The limit of 100 comes from the CMap format. A count of 0
  // writes nothing, not even an empty section.
  for (size_t i = 0; i < count; i++) {
    if (i % 100 == 0) {
      size_t left = count - i;
      gf_buffer_printf(ctx, buf, "%d begin%s\n", int(left > 100 ? 100 : left), kind);
    }
    line(i);
    if (i % 100 == 99 || i + 1 == count) gf_buffer_printf(ctx, buf, "end%s\n", kind);
  }
}

}  // namespace

pdf_object pdf_write_font_program(gf_context* ctx, pdf_document* doc, gf_font* font) {
  // Tested before anything is created, so a font that gives no program adds no object to the
  // document.
  if ((font->flags & GF_FONT_SUBSTITUTE) || !font->buffer) return PDF_NULL;
  FT_Face face = gf_font_face(ctx, font);
  const int kind = face ? pdf_font_program_kind_for_writing(face) : 0;
  const int64_t len = int64_t(font->buffer->len);
  pdf_holder dict(ctx, pdf_new_dict(ctx, doc, 4));
  pdf_dict_put_int(ctx, dict.get(), PDF_NAME(Length1), len);
  if (kind == 1) {
    pdf_dict_put_int(ctx, dict.get(), PDF_NAME(Length2), len);
    pdf_dict_put_int(ctx, dict.get(), PDF_NAME(Length3), 0);
  } else if (kind == 3) {
    // A kind 3 program goes under FontFile3, where Subtype must tell the reader its format. An
    // sfnt file with a head table is labelled OpenType; bare CFF data, which has no sfnt tables to
    // ask for, is labelled Type1C.
    bool opentype = false;
    if (FT_IS_SFNT(face)) {
      gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
      gf_face_lock face_lock(face);
      opentype = FT_Get_Sfnt_Table(face, FT_SFNT_HEAD) != nullptr;
    }
    pdf_dict_put(ctx, dict.get(), PDF_NAME(Subtype), opentype ? PDF_NAME(OpenType) : PDF_NAME(Type1C));
  }
  pdf_holder ref(ctx, pdf_add_object(ctx, doc, dict.get()));
  pdf_update_stream(ctx, doc, ref.get(), font->buffer, 0);
  return ref.release();
}

// fdict is the simple font or the descendant CID font, not the Type0 parent. The box, ascent and
// descent come from the font and are scaled to thousandths of an em; ItalicAngle, StemV and Flags
// are the same constants for any font. Without a face, ascent and descent are 0.
void pdf_write_font_descriptor(gf_context* ctx, pdf_document* doc, pdf_object fdict, gf_font* font) {
  FT_Face face = gf_font_face(ctx, font);
  pdf_holder desc(ctx, pdf_new_dict(ctx, doc, 10));
  pdf_dict_put(ctx, desc.get(), PDF_NAME(Type), PDF_NAME(FontDescriptor));
  pdf_dict_put_drop(ctx, desc.get(), PDF_NAME(FontName), pdf_new_name(ctx, font->name));
  gf_rect bbox = {font->bbox.x0 * 1000, font->bbox.y0 * 1000, font->bbox.x1 * 1000, font->bbox.y1 * 1000};
  pdf_dict_put_drop(ctx, desc.get(), PDF_NAME(FontBBox), pdf_new_rect_array(ctx, doc, bbox));
  pdf_dict_put_int(ctx, desc.get(), PDF_NAME(ItalicAngle), 0);
  pdf_dict_put_int(ctx, desc.get(), PDF_NAME(Ascent), face ? em_thousandths(face, face->ascender) : 0);
  pdf_dict_put_int(ctx, desc.get(), PDF_NAME(Descent), face ? em_thousandths(face, face->descender) : 0);
  pdf_dict_put_int(ctx, desc.get(), PDF_NAME(StemV), 80);
  pdf_dict_put_int(ctx, desc.get(), PDF_NAME(Flags), 32);
  pdf_object program = pdf_write_font_program(ctx, doc, font);
  if (program) {
    // The kind must come from the same function that pdf_write_font_program uses, or the key
    // chosen here would not match the entries written in the stream's dictionary.
    const int kind = face ? pdf_font_program_kind_for_writing(face) : 0;
    pdf_object key = kind == 2 ? PDF_NAME(FontFile2) : kind == 3 ? PDF_NAME(FontFile3) : PDF_NAME(FontFile);
    pdf_dict_put_drop(ctx, desc.get(), key, program);
  }
  pdf_dict_put_drop(ctx, fdict, PDF_NAME(FontDescriptor), pdf_add_object(ctx, doc, desc.get()));
}

// Codes whose name leads to no glyph keep width 0, which fills gaps inside the span. If only codes
// 65 and 67 resolve, FirstChar is 65, LastChar is 67 and Widths holds the width of 65, then 0,
// then the width of 67.
void pdf_write_simple_widths(gf_context* ctx, pdf_document*, pdf_object fdict, gf_font* font,
                             const char* const names[256]) {
  int widths[256] = {};
  int first = -1, last = 0;  // first: the lowest code above 0
  FT_Face face = gf_font_face(ctx, font);
  for (int code = 0; code < 256; code++) {
    if (!names[code] || !face) continue;
    int gid;
    {
      // The locks cover just the two lookups; the inner block ends before glyph_width goes back
      // into the font code.
      gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
      gf_face_lock face_lock(face);
      gid = pdf_ft_glyph_for_name(face, names[code]);
      // Second try, by character, for a face that does not know the glyph name. Glyph 0 is the
      // missing-glyph shape, so it counts as not found.
      if (gid <= 0) gid = pdf_ft_glyph_for_char(face, pdf_glyph_name_to_unicode(names[code]));
    }
    if (gid <= 0) continue;
    widths[code] = glyph_width(ctx, font, gid);
    last = code;
    if (code > 0 && first < 0) first = code;
  }
  // No code above 0 resolved, so the span becomes 0 to 0. The array then still has one entry, and
  // last - first + 1 never falls below 1.
  if (first < 0) first = 0;
  pdf_object array = pdf_dict_put_new_array(ctx, fdict, PDF_NAME(Widths), last - first + 1);
  for (int code = first; code <= last; code++) pdf_array_push_int(ctx, array, widths[code]);
  pdf_dict_put_int(ctx, fdict, PDF_NAME(FirstChar), first);
  pdf_dict_put_int(ctx, fdict, PDF_NAME(LastChar), last);
}

pdf_object pdf_add_simple_font(gf_context* ctx, pdf_document* doc, gf_font* font) {
  unsigned char digest[16];
  // The lookup also fills in digest, which remember_font needs at the end, so it has to run first.
  if (pdf_object found = find_font(ctx, doc, font, kSimple, digest)) return found;

  pdf_holder fdict, ref;
  new_font_dict(ctx, doc, fdict, ref);
  const int kind = program_kind(ctx, font);
  if (kind == 1) pdf_dict_put(ctx, fdict.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
  if (kind == 2) pdf_dict_put(ctx, fdict.get(), PDF_NAME(Subtype), PDF_NAME(TrueType));
  // The standard 14 fonts are known to PDF readers by name, so this branch writes no widths,
  // descriptor or program.
  if (is_builtin_standard_font(font)) {
    pdf_dict_put_drop(ctx, fdict.get(), PDF_NAME(BaseFont), pdf_new_name(ctx, pdf_base14_family_name(font->name)));
    pdf_dict_put(ctx, fdict.get(), PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
  } else {
    pdf_dict_put_drop(ctx, fdict.get(), PDF_NAME(BaseFont), pdf_new_name(ctx, postscript_name(ctx, font)));
    pdf_dict_put(ctx, fdict.get(), PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    pdf_write_simple_widths(ctx, doc, fdict.get(), font, pdf_win_ansi_encoding);
    pdf_write_font_descriptor(ctx, doc, fdict.get(), font);
  }
  return remember_font(ctx, doc, digest, ref.get());
}

// Adobe-Identity-0 stands for no particular character collection. It goes with the parent's
// Identity-H encoding, under which a two-byte code is taken directly as the CID.
void pdf_write_cid_system_info(gf_context* ctx, pdf_object cidfont) {
  pdf_document* doc = pdf_object_document(ctx, cidfont);
  pdf_holder info(ctx, pdf_new_dict(ctx, doc, 3));
  pdf_dict_put_drop(ctx, info.get(), PDF_NAME(Registry), pdf_new_string(ctx, "Adobe", 5));
  pdf_dict_put_drop(ctx, info.get(), PDF_NAME(Ordering), pdf_new_string(ctx, "Identity", 8));
  pdf_dict_put_int(ctx, info.get(), PDF_NAME(Supplement), 0);
  pdf_dict_put(ctx, cidfont, PDF_NAME(CIDSystemInfo), info.get());
}

// Uses the two forms that W allows: "first last width" for equal neighbours and "first [w w ...]"
// for differing ones. Widths 500 500 500 600 700, followed by a different extra entry, become 0 2
// 500 3 [600 700].
pdf_object pdf_cid_widths_array(gf_context* ctx, pdf_document* doc, const int* widths, int n) {
  pdf_holder w(ctx, pdf_new_array(ctx, doc, 16));
  pdf_holder list;  // the widths of the open list
  enum { none, run, in_list } state = none;
  int start = 0;

  auto write_run = [&](int last, int width) {
    pdf_array_push_int(ctx, w.get(), start);
    pdf_array_push_int(ctx, w.get(), last);
    pdf_array_push_int(ctx, w.get(), width);
  };
  auto write_list = [&] {
    pdf_array_push_int(ctx, w.get(), start);
    pdf_array_push(ctx, w.get(), list.get());
    list.reset();
  };

  // Each id is compared with the next one.
  for (int i = 0; i < n; i++) {
    const int cur = widths[i], next = widths[i + 1];
    if (state == none) {
      // Nothing is open, so this id starts a new piece. Whether it equals the next width decides
      // between a run and a list.
      start = i;
      if (next == cur) {
        state = run;
      } else {
        list.reset(ctx, pdf_new_array(ctx, doc, 8));
        pdf_array_push_int(ctx, list.get(), cur);
        state = in_list;
      }
    } else if (state == run) {
      // The run ends with the current id, which still has the shared width; the next id starts
      // afresh from state none.
      if (next != cur) {
        write_run(i, cur);
        state = none;
      }
    } else if (next == cur) {
      // The current id equals its successor, so it belongs to the coming run and is not added to
      // the list. The list cannot be empty here, since it was opened with one width.
      write_list();
      start = i;
      state = run;
    } else {
      pdf_array_push_int(ctx, list.get(), cur);
    }
    // Closes whatever is still open after the last id. If a run was just written above, the state
    // is none and nothing is written twice.
    if (i == n - 1) {
      if (state == run) write_run(i, cur);
      if (state == in_list) write_list();
    }
  }
  return pdf_array_length(ctx, w.get()) > 0 ? w.release() : PDF_NULL;
}

void pdf_write_cid_widths(gf_context* ctx, pdf_document* doc, pdf_object cidfont, gf_font* font) {
  FT_Face face = gf_font_face(ctx, font);
  const int n = face ? int(face->num_glyphs) : 0;
  // The width of id n is taken too, as the font engine gives it.
  std::vector<int, gf_allocator<int>> widths(size_t(n) + 1, 0, gf_allocator<int>(ctx));
  for (int i = 0; i <= n; i++) widths[size_t(i)] = glyph_width(ctx, font, i);
  if (pdf_object w = pdf_cid_widths_array(ctx, doc, widths.data(), n))
    pdf_dict_put_drop(ctx, cidfont, PDF_NAME(W), w);
  // W already covers ids 0 to n - 1, so this default matters only for ids outside that range.
  if (font->width_table) pdf_dict_put_int(ctx, cidfont, PDF_NAME(DW), font->width_default);
}

pdf_object pdf_write_descendant_font(gf_context* ctx, pdf_document* doc, gf_font* font) {
  pdf_holder dict(ctx, pdf_new_dict(ctx, doc, 8));
  pdf_dict_put(ctx, dict.get(), PDF_NAME(Type), PDF_NAME(Font));
  const int kind = program_kind(ctx, font);
  if (kind == 1) pdf_dict_put(ctx, dict.get(), PDF_NAME(Subtype), PDF_NAME(CIDFontType0));
  if (kind == 2) pdf_dict_put(ctx, dict.get(), PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
  pdf_write_cid_system_info(ctx, dict.get());
  // A substitute is not embedded: its own name lets a reader choose the
  // same substitute again.
  const char* base = (font->flags & GF_FONT_SUBSTITUTE) ? font->name : postscript_name(ctx, font);
  pdf_dict_put_drop(ctx, dict.get(), PDF_NAME(BaseFont), pdf_new_name(ctx, base));
  pdf_write_font_descriptor(ctx, doc, dict.get(), font);
  pdf_write_cid_widths(ctx, doc, dict.get(), font);
  return pdf_add_object(ctx, doc, dict.get());
}

gf_buffer* pdf_tounicode_cmap_text(gf_context* ctx, const uint32_t* chars, int n) {
  struct range {
    int first, last;
    uint32_t c;
  };
  std::vector<range, gf_allocator<range>> ranges{gf_allocator<range>(ctx)};
  std::vector<int, gf_allocator<int>> singles{gf_allocator<int>(ctx)};
  // Glyph g starts a candidate range and end is stretched while the characters rise by one. Glyphs
  // 3, 4, 5 with characters U+0041 to U+0043 give one line, <0003> <0005> <0041>. Glyphs 255 and
  // 256 are never joined, even with consecutive characters. Testing chars[g] keeps an unmapped
  // glyph from starting a range with a neighbour mapped to U+0001.
  for (int g = 0; g < n;) {
    int end = g;
    // Ranges stay inside one block of 256 glyphs and among the BMP.
    while (end + 1 < n && ((end + 1) >> 8) == (g >> 8) && chars[g] && chars[end + 1] == chars[end] + 1 &&
           chars[end + 1] <= 0xFFFF)
      end++;
    if (end > g) {
      ranges.push_back({g, end, chars[g]});
    } else if (chars[g] > 0) {
      // Unmapped glyphs are skipped. Characters above U+FFFF always land here, as the range test
      // refuses them.
      singles.push_back(g);
    }
    g = end + 1;
  }
  if (ranges.empty() && singles.empty()) return nullptr;

  buffer_holder buf(ctx, gf_new_buffer(ctx, 1024));
  // The codespace declares two-byte codes, which is why glyph ids are printed with four hex digits
  // below.
  gf_append_string(ctx, buf.get(),
                   "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                   "/CIDSystemInfo <</Registry(Adobe)/Ordering(UCS)/Supplement 0>> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
  write_blocks(ctx, buf.get(), ranges.size(), "bfrange", [&](size_t i) {
    gf_buffer_printf(ctx, buf.get(), "<%04x> <%04x> <%04x>\n", ranges[i].first, ranges[i].last, ranges[i].c);
  });
  write_blocks(ctx, buf.get(), singles.size(), "bfchar", [&](size_t i) {
    const int g = singles[i];
    const uint32_t c = chars[g];
    if (c > 0xFFFF) {
      // Beyond the BMP: a surrogate pair.
      const uint32_t v = c - 0x10000;
      // For U+1F600, v is 0xF600, so the halves are 0xD83D and 0xDE00, printed as one UTF-16BE
      // string.
      gf_buffer_printf(ctx, buf.get(), "<%04x> <%04x%04x>\n", g, 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      gf_buffer_printf(ctx, buf.get(), "<%04x> <%04x>\n", g, c);
    }
  });
  gf_append_string(ctx, buf.get(), "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
  return buf.release();
}

void pdf_write_tounicode_cmap(gf_context* ctx, pdf_document* doc, pdf_object fdict, gf_font* font) {
  FT_Face face = gf_font_face(ctx, font);
  const int n = face ? int(face->num_glyphs) : 0;
  std::vector<uint32_t, gf_allocator<uint32_t>> chars(size_t(n > 0 ? n : 0), 0, gf_allocator<uint32_t>(ctx));
  if (face) {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    FT_UInt gid;
    // Characters come in rising order; the first for a glyph is kept, so a
    // hyphen stays U+002D rather than the soft hyphen that shares its glyph.
    for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid))
      if (int(gid) < n && !chars[gid]) chars[gid] = uint32_t(c);
  }
  // Runs after the block above has released the locks. Having no mapped characters is not an
  // error: the font is written without ToUnicode and a warning is given.
  buffer_holder text(ctx, pdf_tounicode_cmap_text(ctx, chars.data(), n));
  if (!text) {
    gf_warn(ctx, "cannot create ToUnicode mapping for %s", font->name);
    return;
  }
  pdf_dict_put_drop(ctx, fdict, PDF_NAME(ToUnicode), pdf_add_stream(ctx, doc, text.get()));
}

pdf_object pdf_add_cid_font(gf_context* ctx, pdf_document* doc, gf_font* font) {
  unsigned char digest[16];
  if (pdf_object found = find_font(ctx, doc, font, kComposite, digest)) return found;

  pdf_holder fdict, ref;
  new_font_dict(ctx, doc, fdict, ref);
  pdf_dict_put(ctx, fdict.get(), PDF_NAME(Subtype), PDF_NAME(Type0));
  pdf_dict_put_drop(ctx, fdict.get(), PDF_NAME(BaseFont), pdf_new_name(ctx, font->name));
  pdf_dict_put(ctx, fdict.get(), PDF_NAME(Encoding), PDF_NAME(Identity_H));
  pdf_write_tounicode_cmap(ctx, doc, fdict.get(), font);
  pdf_object descendants = pdf_dict_put_new_array(ctx, fdict.get(), PDF_NAME(DescendantFonts), 1);
  pdf_array_push_drop(ctx, descendants, pdf_write_descendant_font(ctx, doc, font));
  // Reached only when the steps above have succeeded, so a throw on the way leaves no half-filled
  // font in the table.
  return remember_font(ctx, doc, digest, ref.get());
}

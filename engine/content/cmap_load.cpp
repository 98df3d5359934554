/*
 * Turns an embedded CMap stream into a finished pdf_cmap and gives a font its Unicode data.
 * Loading parses the stream's text, applies its dictionary and links a base CMap, recursing when
 * the base is another stream. For fonts, a ToUnicode stream goes before a collection's built-in
 * CMap, and glyph names separately fill a table of 256 codes.
 */
#include "engine/content/cmap.h"

#include "engine/content/cmap_parse.h"
#include "engine/content/pdf_font.h"
#include "engine/content/unicode_map.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/object.h"
#include "engine/pdf/pdf_stream.h"

#include <cstring>

pdf_cmap* pdf_load_embedded_cmap(gf_context* ctx, pdf_document* doc, pdf_object ref) {
  try {
    gf_try_scope guard(ctx);
    pdf_cmap_holder cmap;
    {
      gf_stream_holder file(ctx, pdf_open_stream(ctx, ref));
      cmap.reset(ctx, pdf_parse_cmap(ctx, file.get()));
    }
    pdf_object wmode = pdf_dict_get(ctx, ref, PDF_NAME(WMode));
    // An integer WMode here replaces the one the text gave; otherwise the parsed value stays.
    if (pdf_is_int(ctx, wmode)) cmap->writing_mode = pdf_to_int(ctx, wmode);
    pdf_object use = pdf_dict_get(ctx, ref, PDF_NAME(UseCMap));
    if (pdf_is_name(ctx, use)) {
      pdf_set_usecmap(ctx, cmap.get(), pdf_load_builtin_cmap(ctx, pdf_to_name(ctx, use)));
    } else if (pdf_is_indirect(ctx, use)) {
      // The mark on the base lasts through the recursive call. If A uses B and B uses A, loading A
      // marks B, loading B marks A, and the second load of A finds B marked and throws instead of
      // recursing forever.
      pdf_mark_scope mark(ctx, use);
      if (mark.already_marked()) gf_throw(ctx, GF_ERROR_GENERIC, "CMap57: recursive");
      pdf_cmap_holder base(ctx, pdf_load_embedded_cmap(ctx, doc, use));
      pdf_set_usecmap(ctx, cmap.get(), base.get());
    } else if (cmap->base_cmap_name[0]) {
      // The text's usecmap name counts only when the dictionary's UseCMap is neither a name nor a
      // reference.
      pdf_set_usecmap(ctx, cmap.get(), pdf_load_builtin_cmap(ctx, cmap->base_cmap_name));
    }
    return cmap.release();
  } catch (const gf_error&) {
    gf_rethrow(ctx);
  }
}

namespace {

// The collections whose CID-to-Unicode CMaps are built in.
struct collection_ucs2 {
  const char* collection;
  const char* cmap;
};
const collection_ucs2 builtin_ucs2[] = {
    {"Adobe-CNS1", "Adobe-CNS1-UCS2"},
    {"Adobe-GB1", "Adobe-GB1-UCS2"},
    {"Adobe-Japan1", "Adobe-Japan1-UCS2"},
    {"Adobe-Korea1", "Adobe-Korea1-UCS2"},
};

}  // namespace

const char* pdf_collection_ucs2_name(const char* collection) {
  if (!collection) return nullptr;
  for (const collection_ucs2& c : builtin_ucs2)
    if (std::strcmp(collection, c.collection) == 0) return c.cmap;
  return nullptr;
}

void pdf_load_to_unicode(gf_context* ctx, pdf_document* doc, pdf_font_desc* font,
                         const char* const* names, const char* collection,
                         pdf_object to_unicode) {
  if (pdf_is_stream(ctx, to_unicode)) {
    pdf_cmap_holder cmap(ctx, pdf_load_embedded_cmap(ctx, doc, to_unicode));
    // Joins code-to-CID with code-to-Unicode, so the result is looked up by CID; the parsed CMap
    // is dropped with the block.
    font->unicode_cmap = pdf_compose_cmaps(ctx, font->encoding_cmap, cmap.get());
    font->size += pdf_cmap_size(ctx, font->unicode_cmap);
  } else if (collection) {
    const char* ucs2 = pdf_collection_ucs2_name(collection);
    if (!ucs2) return;
    font->unicode_cmap = pdf_load_builtin_cmap(ctx, ucs2);
  }
  if (names) {
    font->code_unicode = gf_malloc_array_of<uint16_t>(ctx, 256);
    font->code_unicode_len = 256;
    font->size += 256 * sizeof(uint16_t);
    pdf_cmap_holder letters;
    for (int i = 0; i < 256; ++i) {
      font->code_unicode[i] = uint16_t(names[i] ? pdf_glyph_name_to_unicode(names[i]) : 0xFFFD);
      int values[PDF_CMAP_MAX_MANY];
      const int n = names[i] ? pdf_glyph_name_letters(names[i], values, PDF_CMAP_MAX_MANY) : 0;
      if (n == 0) continue;
      if (!letters) letters.reset(ctx, pdf_create_cmap(ctx));
      pdf_add_cmap_one_to_many(ctx, letters.get(), uint32_t(i), values, n);
    }
    if (letters) {
      // Must come before any lookup: the mappings added above sit in the building tree until this
      // fills the sorted arrays.
      pdf_sort_cmap(ctx, letters.get());
      pdf_drop_cmap(ctx, font->name_letters_cmap);
      font->name_letters_cmap = letters.release();
      font->size += pdf_cmap_size(ctx, font->name_letters_cmap);
    }
  }
}

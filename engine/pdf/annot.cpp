// Annotation objects, annotation types and form-field attributes.
#include "engine/pdf/annot.h"

#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/content_hooks.h"
#include "engine/pdf/page.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"

namespace {

// The position of a name is the type number that pdf_annot_type_from_name returns, so inserting or
// moving an entry renumbers the types after it.
const char* const k_annot_types[] = {
    "Text",  "Link",      "FreeText",  "Line",       "Square", "Circle",         "Polygon",
    "PolyLine", "Highlight", "Underline", "Squiggly", "StrikeOut", "Stamp",     "Caret",
    "Ink",   "Popup",     "FileAttachment", "Sound", "Movie",  "Widget",         "Screen",
    "PrinterMark", "TrapNet", "Watermark", "3D"};

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// The slots of the generic header.
void drop_slot(gf_context* ctx, gf_annot* annot) { pdf_drop_annot_imp(ctx, annot); }
// The casts between the two annotation types here rely on super being the first member of
// pdf_annot.
gf_rect* bound_slot(gf_context* ctx, gf_annot* annot, gf_rect* r) {
  return pdf_bound_annot(ctx, reinterpret_cast<pdf_annot*>(annot), r);
}
gf_annot* next_slot(gf_context* ctx, gf_annot* annot) {
  return reinterpret_cast<gf_annot*>(pdf_next_annot(ctx, reinterpret_cast<pdf_annot*>(annot)));
}

}  // namespace

// The caller receives the one reference. obj is kept for the annotation's lifetime, but page is
// stored as a plain pointer and must outlive any use that reads it, such as pdf_bound_annot.
pdf_annot* pdf_new_annot(gf_context* ctx, pdf_page* page, pdf_object obj) {
  auto* annot = gf_malloc_struct<pdf_annot>(ctx);
  annot->super.refs = 1;
  annot->super.drop_annot = drop_slot;
  annot->super.bound_annot = bound_slot;
  // Copied from the hook table now, so a hook installed later does not reach annotations that
  // already exist.
  annot->super.run_annot = pdf_content.run_annot;
  annot->super.next_annot = next_slot;
  annot->page = page;
  annot->obj = pdf_keep_object(ctx, obj);
  return annot;
}

void pdf_load_annotations(gf_context* ctx, pdf_page* page, pdf_object annots) {
  int n = pdf_is_array(ctx, annots) ? pdf_array_length(ctx, annots) : 0;
  for (int i = 0; i < n; ++i) {
    pdf_object obj = pdf_array_get(ctx, annots, i);
    if (!obj) continue;
    // Links and popups are passed over by their Subtype: read from the text
    // where they wait unparsed in an object stream, which is how most links
    // come, so that a page of thousands of links is loaded without parsing
    // them.
    char peeked[PDF_SKIM_NAME_SIZE];
    if (pdf_peek_unparsed_name(ctx, obj, "Subtype", peeked) &&
        (!std::strcmp(peeked, "Link") || !std::strcmp(peeked, "Popup")))
      continue;
    // Catches the links and popups the peek could not name, for instance those already parsed.
    pdf_object subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
    if (pdf_name_equal(ctx, subtype, PDF_NAME(Link)) || pdf_name_equal(ctx, subtype, PDF_NAME(Popup)))
      continue;
    pdf_annot* annot = pdf_new_annot(ctx, page, obj);
    // An appearance that cannot be updated costs only a warning; the annotation is still added to
    // the page, and loading goes on with the next one.
    try {
      gf_try_scope guard(ctx);
      if (pdf_content.update_annot_appearance) pdf_content.update_annot_appearance(ctx, annot);
    } catch (const gf_error&) {
      gf_warn(ctx, "could not update appearance for annotation");
    }
    // Cleared after the update, so an appearance made while loading does not count as new.
    annot->has_new_ap = 0;
    *page->annot_tailp = annot;
    // annot_tailp is the address of the link to fill next, so appending keeps the array's order
    // without walking the list.
    page->annot_tailp = &annot->next;
  }
}

void pdf_drop_annotations(gf_context* ctx, pdf_annot* annot) {
  while (annot) {
    // Read before the drop, which may free annot along with its link.
    pdf_annot* next = annot->next;
    gf_drop_annot(ctx, &annot->super);
    annot = next;
  }
}

// Drops the two objects the annotation holds. The page is not dropped, as no reference to it was
// taken.
void pdf_drop_annot_imp(gf_context* ctx, gf_annot* gannot) {
  auto* annot = reinterpret_cast<pdf_annot*>(gannot);
  pdf_drop_object(ctx, annot->ap);
  pdf_drop_object(ctx, annot->obj);
}

pdf_annot* pdf_first_annot(gf_context*, pdf_page* page) { return page ? page->annots : nullptr; }
pdf_annot* pdf_next_annot(gf_context*, pdf_annot* annot) { return annot ? annot->next : nullptr; }

gf_rect* pdf_bound_annot(gf_context* ctx, pdf_annot* annot, gf_rect* r) {
  *r = pdf_to_rect(ctx, pdf_dict_get(ctx, annot->obj, PDF_NAME(Rect)));
  gf_matrix ctm;
  // Rect is in the page's own coordinates; the page transform carries it to the space that page
  // bounds and drawing use.
  pdf_page_transform(ctx, annot->page->obj, nullptr, &ctm);
  return gf_transform_rect(r, &ctm);
}

gf_matrix* pdf_annotation_transform(gf_context* ctx, pdf_annot* annot, gf_matrix* m) {
  *m = pdf_appearance_transform(ctx, annot->obj, annot->ap);
  return m;
}

int pdf_annot_type(gf_context* ctx, pdf_annot* annot) { return pdf_annot_obj_type(ctx, annot->obj); }

float pdf_annot_border_width(gf_context* ctx, pdf_annot* annot) {
  return pdf_annot_obj_border_width(ctx, annot->obj);
}

int pdf_annot_type_from_name(const char* name) {
  if (!name) return PDF_ANNOT_UNKNOWN;
  for (int i = 0; i < int(sizeof k_annot_types / sizeof k_annot_types[0]); ++i)
    if (!std::strcmp(name, k_annot_types[i])) return i;
  return PDF_ANNOT_UNKNOWN;
}

int pdf_annot_obj_type(gf_context* ctx, pdf_object obj) {
  pdf_object subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
  // A missing Subtype and one that is no name are unknown, just like a name outside the table.
  if (!pdf_is_name(ctx, subtype)) return PDF_ANNOT_UNKNOWN;
  return pdf_annot_type_from_name(pdf_to_name(ctx, subtype));
}

float pdf_annot_obj_border_width(gf_context* ctx, pdf_object obj) {
  pdf_object w = pdf_dict_get(ctx, pdf_dict_get(ctx, obj, PDF_NAME(BS)), PDF_NAME(W));
  if (pdf_is_int(ctx, w) || pdf_is_real(ctx, w)) return pdf_to_real(ctx, w);
  // Without a usable W in the BS dictionary the width is 1, the default of the PDF format.
  return 1;
}

gf_matrix pdf_appearance_transform(gf_context* ctx, pdf_object obj, pdf_object ap) {
  gf_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
  gf_rect bbox = pdf_to_rect(ctx, pdf_dict_get(ctx, ap, PDF_NAME(BBox)));
  gf_matrix matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, ap, PDF_NAME(Matrix)));
  // The box is first carried through the appearance's Matrix, and the result is what gets fitted
  // to Rect. The returned matrix holds only this fit and not Matrix itself.
  gf_transform_rect(&bbox, &matrix);
  // An empty side gives scale 0 instead of a division by zero. A box 0 0 100 50 fitted to Rect 10
  // 20 60 45 gives scales of 0.5 and an offset of 10, 20.
  float sx = bbox.x1 == bbox.x0 ? 0 : (rect.x1 - rect.x0) / (bbox.x1 - bbox.x0);
  float sy = bbox.y1 == bbox.y0 ? 0 : (rect.y1 - rect.y0) / (bbox.y1 - bbox.y0);
  return {sx, 0, 0, sy, rect.x0 - sx * bbox.x0, rect.y0 - sy * bbox.y0};
}

pdf_object pdf_get_inheritable_field_value(gf_context* ctx, pdf_document* doc, pdf_object field,
                                           pdf_object key) {
  // The Parent chain of a hostile file may loop: a field met again ends the
  // walk as if the chain had ended there.
  {
    pdf_mark_scope trail(ctx);
    // The nearest value wins: the field itself is asked first, then each parent in turn.
    for (pdf_object node = field; pdf_is_dict(ctx, node); node = pdf_dict_get(ctx, node, PDF_NAME(Parent))) {
      pdf_object value = pdf_dict_get(ctx, node, key);
      if (value) return value;
      // Marked only after its own lookup; mark fails on a node already passed, which ends the
      // loop.
      if (!trail.mark(node)) break;
    }
  }
  // With no value in the chain, the form-wide entry in AcroForm serves as the default.
  pdf_object acroform =
      pdf_dict_get_key_path(ctx, pdf_document_trailer(ctx, doc), {PDF_NAME(Root), PDF_NAME(AcroForm)});
  return pdf_dict_get(ctx, acroform, key);
}

int pdf_field_kind(gf_context* ctx, pdf_document* doc, pdf_object field) {
  pdf_object ft = pdf_get_inheritable_field_value(ctx, doc, field, PDF_NAME(FT));
  // Looked up separately from FT, so the type and the flags may come from different levels of the
  // field tree.
  int flags = pdf_to_int(ctx, pdf_get_inheritable_field_value(ctx, doc, field, PDF_NAME(Ff)));
  if (!pdf_is_name(ctx, ft)) return PDF_FIELD_UNKNOWN;
  const char* kind = pdf_to_name(ctx, ft);
  if (!std::strcmp(kind, "Btn")) {
    // Tested before the radio flag, so a button with both bits set is a pushbutton.
    if (flags & 0x10000) return PDF_FIELD_PUSHBUTTON;
    if (flags & 0x8000) return PDF_FIELD_RADIOBUTTON;
    return PDF_FIELD_CHECKBOX;
  }
  if (!std::strcmp(kind, "Tx")) return PDF_FIELD_TEXT;
  if (!std::strcmp(kind, "Ch")) return (flags & 0x20000) ? PDF_FIELD_COMBOBOX : PDF_FIELD_LISTBOX;
  if (!std::strcmp(kind, "Sig")) return PDF_FIELD_SIGNATURE;
  return PDF_FIELD_UNKNOWN;
}

uint16_t* pdf_load_field_text_utf16be(gf_context* ctx, pdf_object value) {
  // Declared for the whole function, because bytes points into this buffer when the text comes
  // from a stream.
  buffer_holder data;
  const unsigned char* bytes = nullptr;
  size_t len = 0;
  if (pdf_is_string(ctx, value)) {
    bytes = reinterpret_cast<const unsigned char*>(pdf_string_bytes(ctx, value));
    len = pdf_string_length(ctx, value);
  } else if (pdf_is_indirect(ctx, value) && pdf_is_stream(ctx, value)) {
    data.reset(ctx, pdf_load_stream(ctx, value));
    bytes = data->data;
    len = data->len;
  } else {
    return nullptr;
  }
  bool be = len >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
  bool le = len >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  // Two bytes per unit after a mark, with an odd last byte ignored; without a mark each byte
  // becomes a unit of its own, so "A" is stored as 00 41.
  size_t units = (be || le) ? (len - 2) / 2 : len;
  auto* text = static_cast<uint16_t*>(gf_malloc(ctx, (units + 1) * sizeof(uint16_t)));
  for (size_t i = 0; i < units; ++i) {
    uint16_t u;
    if (be) u = uint16_t(bytes[2 + 2 * i] << 8 | bytes[3 + 2 * i]);
    else if (le) u = uint16_t(bytes[3 + 2 * i] << 8 | bytes[2 + 2 * i]);
    else u = bytes[i];
    // Stored as big-endian units.
    unsigned char* out = reinterpret_cast<unsigned char*>(&text[i]);
    // Written byte by byte, so the order in memory does not depend on the machine: FF FE 41 00 is
    // read as 0x0041 and stored as 00 41. The mark itself is not copied.
    out[0] = (unsigned char)(u >> 8);
    out[1] = (unsigned char)(u & 0xFF);
  }
  // Ends the text with a zero unit, for which the allocation has one extra place; the caller owns
  // the result.
  text[units] = 0;
  return text;
}

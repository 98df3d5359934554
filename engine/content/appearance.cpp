/*
 * Decides whether an annotation must be drawn anew, sends it to the synthesiser for its type, and
 * then picks the stream to show. Synthesis has to run first, since it may create or replace the AP
 * entry that the choice reads. The chosen stream is held in annot->ap with a reference of its own,
 * and has_new_ap tells of a change. Push buttons are drawn here as content operators written into
 * a buffer, while the other types go to their own synthesisers.
 */
#include "engine/content/appearance.h"

#include <cstring>

#include "engine/content/annot_appearance.h"
#include "engine/content/field_appearance.h"
#include "engine/content/pdf_font.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/page.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"

namespace {

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

pdf_document* annot_document(pdf_annot* annot) { return annot->page->doc; }

// N may be a stream or a dictionary of states; either one counts as present.
bool has_normal_appearance(gf_context* ctx, pdf_object obj) {
  pdf_object ap = pdf_dict_get(ctx, obj, PDF_NAME(AP));
  return pdf_is_dict(ctx, ap) && pdf_dict_get(ctx, ap, PDF_NAME(N));
}

// These are the lengths of gray, RGB and CMYK colours. An empty array, which stands for
// transparent, is refused and so paints nothing.
bool is_color_array(gf_context* ctx, pdf_object obj) {
  if (!pdf_is_array(ctx, obj)) return false;
  const int n = pdf_array_length(ctx, obj);
  return n == 1 || n == 3 || n == 4;
}

// Two L-shaped bands of a beveled or inset border.
void write_bevel(gf_context* ctx, gf_buffer* buf, int style, pdf_object background, float W, float H, float b) {
  // The first band covers the left and top sides, the second the bottom and right, each b wide and
  // lying b in from the edge. For W 100, H 20 and b 2, the top left corner of the first band goes
  // from (2, 18) outside to (4, 16) inside. A light first band makes the button look raised, a
  // dark one sunken.
  gf_buffer_printf(ctx, buf, "%g g\n", style == PDF_BORDER_BEVELED ? 1.0 : 0.33);
  gf_buffer_printf(ctx, buf, "%g %g m\n", b, b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", b, H - b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", W - b, H - b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", W - 2 * b, H - 2 * b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", 2 * b, H - 2 * b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", 2 * b, 2 * b);
  gf_append_string(ctx, buf, "f\n");
  if (style == PDF_BORDER_BEVELED) {
    if (is_color_array(ctx, background)) pdf_write_color_array(ctx, buf, background, 0, -0.25f);
  } else {
    gf_buffer_printf(ctx, buf, "%g g\n", 0.66);
  }
  gf_buffer_printf(ctx, buf, "%g %g m\n", W - b, H - b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", W - b, b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", b, b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", 2 * b, 2 * b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", W - 2 * b, 2 * b);
  gf_buffer_printf(ctx, buf, "%g %g l\n", W - 2 * b, H - 2 * b);
  gf_append_string(ctx, buf, "f\n");
}

void write_caption(gf_context* ctx, pdf_document* doc, gf_buffer* buf, pdf_object annot, pdf_object form,
                   pdf_object caption, float W, float H, float e) {
  pdf_object da = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(DA));
  const bool has_da = pdf_is_string(ctx, da);
  pdf_default_appearance_scope info(ctx);
  // The font named in DA is looked up in the form's own Resources, where the content stream will
  // look for it as well.
  pdf_load_default_appearance_font(ctx, doc, pdf_dict_get(ctx, form, PDF_NAME(Resources)),
                                   has_da ? pdf_string_bytes(ctx, da) : "", has_da ? pdf_string_length(ctx, da) : 0,
                                   &info.info);
  // The button then keeps its background and border and only lacks the text.
  if (!pdf_default_appearance_can_write(ctx, &info.info)) return;

  // A caption that is not a string becomes an empty text of one zero unit. It is allocated too, so
  // the guard can free either result in the same way.
  uint16_t* text = pdf_is_string(ctx, caption) ? pdf_load_field_text_utf16be(ctx, caption)
                                               : static_cast<uint16_t*>(gf_calloc(ctx, 1, sizeof(uint16_t)));
  gf_block_guard text_guard(ctx, text);
  size_t units = 0;
  while (text[units]) units++;
  gf_rect b;
  const gf_matrix unit = gf_identity;
  pdf_measure_text_scaled(ctx, &info.info, &unit, text, units, &b);
  // Centres the measured text: with W 100 and a text 40 wide it starts at 30.
  const gf_matrix tm = {1, 0, 0, 1, (W - b.x1) / 2, (H - b.y1) / 2};
  const gf_rect clip = {e, e, W - e, H - e};
  buffer_holder bytes(ctx, gf_new_buffer(ctx, 64));
  // The string operand holds the font's character codes, not UTF-16. It is passed on with its
  // length, so a zero byte does not end it.
  pdf_append_encoded_text(ctx, bytes.get(), &info.info, text, units);
  pdf_write_text_line(ctx, buf, &clip, PDF_NULL, &info.info, &tm, reinterpret_cast<const char*>(bytes->data),
                      bytes->len);
}

}  // namespace

// An annotation with no BS, no S or an unknown style name counts as solid.
int pdf_annot_border_style(gf_context* ctx, pdf_object annot) {
  pdf_object s = pdf_dict_get_key_path(ctx, annot, {PDF_NAME(BS), PDF_NAME(S)});
  if (pdf_name_equal(ctx, s, PDF_NAME(D))) return PDF_BORDER_DASHED;
  if (pdf_name_equal(ctx, s, PDF_NAME(B))) return PDF_BORDER_BEVELED;
  if (pdf_name_equal(ctx, s, PDF_NAME(I))) return PDF_BORDER_INSET;
  if (pdf_name_equal(ctx, s, PDF_NAME(U))) return PDF_BORDER_UNDERLINE;
  return PDF_BORDER_SOLID;
}

void pdf_update_pushbutton_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot) {
  gf_rect box;
  pdf_holder form(ctx, pdf_get_widget_form(ctx, doc, annot, &box));
  // The box is taken to start at the origin, so its upper corner is also the width and height.
  const float W = box.x1, H = box.y1;
  buffer_holder buf(ctx, gf_new_buffer(ctx, 256));
  pdf_object mk = pdf_dict_get(ctx, annot, PDF_NAME(MK));
  pdf_object background = pdf_dict_get(ctx, mk, PDF_NAME(BG));
  // Later operators paint over earlier ones, so the order is background, bevel, border, caption.
  if (is_color_array(ctx, background)) {
    pdf_write_color_array(ctx, buf.get(), background, 0, 0);
    gf_buffer_printf(ctx, buf.get(), "%g %g %g %g re\n", 0.0, 0.0, W, H);
    gf_append_string(ctx, buf.get(), "f\n");
  }
  pdf_object bw = pdf_dict_get_key_path(ctx, annot, {PDF_NAME(BS), PDF_NAME(W)});
  float b = pdf_is_int(ctx, bw) || pdf_is_real(ctx, bw) ? pdf_to_real(ctx, bw) : 1;
  // A missing width and a width of 0 both count as 1.
  if (b == 0) b = 1;
  const int style = pdf_annot_border_style(ctx, annot);
  // The caption's clip starts this far in from each edge: past the border alone, or past border
  // and bevel together, so 2 becomes 4.
  float e = b;
  if (style == PDF_BORDER_BEVELED || style == PDF_BORDER_INSET) {
    write_bevel(ctx, buf.get(), style, background, W, H, b);
    e = 2 * b;
  }
  pdf_object border = pdf_dict_get(ctx, mk, PDF_NAME(BC));
  if (border) {
    pdf_write_color_array(ctx, buf.get(), border, 1, 0);
    gf_buffer_printf(ctx, buf.get(), "%g w\n", b);
    gf_buffer_printf(ctx, buf.get(), "%g %g %g %g re\n", b / 2, b / 2, W - b / 2, H - b / 2);
    gf_append_string(ctx, buf.get(), "s\n");
  }
  pdf_object caption = pdf_dict_get(ctx, mk, PDF_NAME(CA));
  if (caption) write_caption(ctx, doc, buf.get(), annot, form.get(), caption, W, H, e);
  // The form's content is replaced only here, once the whole drawing is in the buffer.
  pdf_update_stream(ctx, doc, form.get(), buf.get(), 0);
}

void pdf_update_appearance(gf_context* ctx, pdf_annot* annot) {
  pdf_object obj = annot->obj;
  // An existing appearance is kept only if the dictionary is unmodified and no redraw was asked
  // for. A missing N leads to synthesis whatever the flags say.
  if (has_normal_appearance(ctx, obj) && !pdf_object_is_dirty(ctx, obj) && !annot->needs_new_ap) return;
  pdf_document* doc = annot_document(annot);
  switch (pdf_annot_type(ctx, annot)) {
    case PDF_ANNOT_TEXT: pdf_update_text_annot_appearance(ctx, doc, annot); break;
    case PDF_ANNOT_FREE_TEXT: pdf_update_free_text_appearance(ctx, doc, annot); break;
    case PDF_ANNOT_HIGHLIGHT: pdf_update_text_markup_appearance(ctx, doc, annot, PDF_ANNOT_HIGHLIGHT); break;
    case PDF_ANNOT_UNDERLINE: pdf_update_text_markup_appearance(ctx, doc, annot, PDF_ANNOT_UNDERLINE); break;
    case PDF_ANNOT_STRIKE_OUT: pdf_update_text_markup_appearance(ctx, doc, annot, PDF_ANNOT_STRIKE_OUT); break;
    case PDF_ANNOT_INK: pdf_update_ink_appearance(ctx, doc, annot); break;
    case PDF_ANNOT_WIDGET:
      switch (pdf_field_kind(ctx, doc, obj)) {
        case PDF_FIELD_PUSHBUTTON: pdf_update_pushbutton_appearance(ctx, doc, obj); break;
        case PDF_FIELD_TEXT: update_text_appearance(ctx, doc, obj); break;
        case PDF_FIELD_LISTBOX: pdf_update_list_box_appearance(ctx, doc, obj); break;
        case PDF_FIELD_COMBOBOX: pdf_update_combo_box_appearance(ctx, doc, obj); break;
        default: break;
      }
      annot->has_new_ap = 1;
      break;
    default: break;
  }
  // Comes last because the synthesisers write to this dictionary themselves. A mark left on it
  // would bring a new synthesis at every later call.
  pdf_clean_object(ctx, obj);
}

void pdf_update_annot_appearance(gf_context* ctx, pdf_annot* annot) {
  pdf_update_appearance(ctx, annot);
  pdf_object obj = annot->obj;
  pdf_object ap = pdf_dict_get(ctx, obj, PDF_NAME(AP));
  if (!pdf_is_dict(ctx, ap)) return;
  pdf_document* doc = annot_document(annot);
  pdf_object entry = pdf_dict_get(ctx, ap, PDF_NAME(N));
  pdf_object down = pdf_dict_get(ctx, ap, PDF_NAME(D));
  // The down appearance is shown only for the widget being held, while bit 0 of the flags is set
  // and a D entry exists; otherwise the normal one stays.
  if (pdf_to_num(ctx, obj) == doc->held_widget && (doc->held_widget_flags & 1) && down) entry = down;
  pdf_object chosen = entry;
  // An entry that is not a stream is read as a dictionary of states, with AS naming the one to
  // show. With AS set to On, the stream under On is taken; with no name in AS nothing is shown.
  if (!pdf_is_stream(ctx, entry)) {
    pdf_object state = pdf_dict_get(ctx, obj, PDF_NAME(AS));
    chosen = pdf_is_name(ctx, state) ? pdf_dict_get(ctx, entry, state) : PDF_NULL;
  }
  // The same choice as before leaves has_new_ap alone, so the annotation is not reported as
  // changed.
  if (chosen == annot->ap) return;
  // The new reference is taken before the old one is given up. A choice that is not a stream is
  // stored as null.
  pdf_object kept = pdf_is_stream(ctx, chosen) ? pdf_keep_object(ctx, chosen) : PDF_NULL;
  pdf_drop_object(ctx, annot->ap);
  annot->ap = kept;
  annot->has_new_ap = 1;
}

#include "engine/content/interpret.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <cmath>
#include <cstdint>
#include <bit>
#include <cstring>

#include "engine/content/run_processor.h"
#include "engine/content/pdf_colorspace.h"
#include "engine/content/pdf_font.h"
#include "engine/content/pdf_image.h"
#include "engine/content/shading.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/store.h"
#include "engine/foundation/stream.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/document.h"
#include "engine/pdf/lexer_classes.h"
#include "engine/pdf/lexer_inline.h"
#include "engine/pdf/optional_content.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/document.h"
#include "engine/pdf/optional_content.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"

namespace {

// ---------------------------------------------------------------------------
// Loaders of the resources that operators name. Each gives a new reference
// or null; null makes the operator do nothing (for fonts: a font-less "Tf").

pdf_font_desc* load_font(gf_context* ctx, pdf_document* doc, pdf_object resources,
                         pdf_object font) {
  pdf_font_desc* desc = pdf_load_font(ctx, doc, resources, font, 0);
  return desc ? desc : pdf_load_fallback_font(ctx, doc);
}
void drop_font(gf_context* ctx, pdf_font_desc* font) { pdf_drop_font_desc(ctx, font); }

gf_colorspace* load_colorspace(gf_context* ctx, pdf_object obj) {
  return pdf_load_colorspace(ctx, obj);
}

gf_shade* load_shading(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  return pdf_load_shading(ctx, doc, obj);
}
void drop_shade(gf_context* ctx, gf_shade* shade) { gf_drop_shade(ctx, shade); }

pdf_pattern* load_pattern(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  return pdf_load_pattern(ctx, doc, obj);
}
void drop_pattern(gf_context* ctx, pdf_pattern* pat) { pdf_release_pattern(ctx, pat); }

gf_image* load_image(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  return pdf_load_image(ctx, doc, obj);
}
// Reads an inline image's data from the stream (left at the first data byte)
// into a new image.
gf_image* load_inline_image(gf_context* ctx, pdf_document* doc, pdf_object resources,
                            pdf_object dict, gf_stream* stm) {
  return pdf_load_image_from_stream(ctx, doc, resources, dict, stm, 0);
}
void drop_image(gf_context* ctx, gf_image* image) { gf_drop_image(ctx, image); }

int is_hidden_content(gf_context* ctx, pdf_document* doc, pdf_object resources, const char* usage,
                      pdf_object oc) {
  return pdf_is_hidden_content(ctx, doc ? doc->ocg : nullptr, resources, usage, oc);
}

using font_holder = gf_holder<pdf_font_desc, drop_font>;
using colorspace_holder = gf_colorspace_holder;
using shade_holder = gf_holder<gf_shade, drop_shade>;
using pattern_holder = gf_holder<pdf_pattern, drop_pattern>;
using image_holder = gf_holder<gf_image, drop_image>;

// ---------------------------------------------------------------------------
// Small object helpers.

bool is_number(gf_context* ctx, pdf_object obj) {
  return pdf_is_int(ctx, obj) || pdf_is_real(ctx, obj);
}

bool is_bool(gf_context* ctx, pdf_object obj) {
  obj = pdf_resolve_indirect(ctx, obj);
  return obj == PDF_TRUE || obj == PDF_FALSE;
}

int clamp02(int v) { return v < 0 ? 0 : v > 2 ? 2 : v; }

// The named entry of a resource category; the two syntax errors when the
// category or the entry is missing.
pdf_object named_resource(gf_context* ctx, pdf_content_state* csi, pdf_object category,
                          const char* no_dict, const char* no_entry) {
  pdf_object dict = pdf_dict_get(ctx, csi->resources, category);
  if (!pdf_is_dict(ctx, dict)) gf_throw(ctx, GF_ERROR_SYNTAX, "%s", no_dict);
  pdf_object entry = pdf_dict_get_by_string(ctx, dict, csi->name);
  if (!entry) gf_throw(ctx, GF_ERROR_SYNTAX, no_entry, csi->name);
  return entry;
}

// Runs an operator that draws with one resource object (a form, an image, a
// shading, a pattern, an annotation's appearance). When that object cannot be
// opened, loaded or drawn, the operator draws nothing more and the stream goes
// on: one broken object must not cost the rest of the page. Syntax errors
// still count towards the stream's limit; try-later and abort go on up.
template <class F>
void with_resource(gf_context* ctx, const char* kind, const char* name, F op) {
  try {
    gf_try_scope guard(ctx);
    op();
  } catch (const gf_error& e) {
    if (e.code() != GF_ERROR_GENERIC && e.code() != GF_ERROR_OUT_OF_MEMORY) gf_rethrow_error(ctx, e);
    gf_warn(ctx, "cannot draw %s '%s'; ignoring it", kind, name);
  }
}

// ---------------------------------------------------------------------------
// Operand handling.

void clear_text_array(pdf_content_state* csi) {
  csi->text_array = 0;
  csi->items_len = 0;
  csi->item_bytes_len = 0;
}

// Entries past the top are zero already: the few an operator has are
// cleared at once, without a call.
constexpr int kFewOperands = 8;

// The numbers alone, all an operator had when no other operand came.
[[gnu::always_inline]] inline void clear_numbers(pdf_content_state* csi) {
  if (csi->top <= kFewOperands)
    std::fill_n(csi->stack, kFewOperands, 0.0f);
  else
    std::fill_n(csi->stack, csi->top, 0.0f);
  csi->top = 0;
}

// It runs after every operator, so it is inlined.
[[gnu::always_inline]] inline void clear_operands(gf_context* ctx, pdf_content_state* csi) {
  if (csi->obj) {
    pdf_drop_object(ctx, csi->obj);
    csi->obj = PDF_NULL;
  }
  clear_text_array(csi);
  csi->name[0] = 0;
  csi->string_len = 0;
  clear_numbers(csi);
}

void set_obj(gf_context* ctx, pdf_content_state* csi, pdf_object obj) {
  pdf_drop_object(ctx, csi->obj);
  csi->obj = obj;
  clear_text_array(csi);
}

// A new last item of the text array being built.
pdf_text_item* push_item(gf_context* ctx, pdf_content_state* csi, int kind) {
  if (csi->items_len == csi->items_cap) {
    const int cap = csi->items_cap ? csi->items_cap * 2 : 16;
    csi->items = static_cast<pdf_text_item*>(
        gf_realloc_array(ctx, csi->items, static_cast<size_t>(cap), sizeof(pdf_text_item)));
    csi->items_cap = cap;
  }
  pdf_text_item* item = &csi->items[csi->items_len++];
  *item = {};
  item->kind = kind;
  return item;
}

void push_string_item(gf_context* ctx, pdf_content_state* csi, const char* bytes, size_t len) {
  if (len > csi->item_bytes_cap - csi->item_bytes_len) {
    size_t cap = csi->item_bytes_cap ? csi->item_bytes_cap : 256;
    while (cap - csi->item_bytes_len < len) cap *= 2;
    csi->item_bytes = static_cast<char*>(gf_realloc_array(ctx, csi->item_bytes, cap, 1));
    csi->item_bytes_cap = cap;
  }
  pdf_text_item* item = push_item(ctx, csi, PDF_TOK_STRING);
  item->start = csi->item_bytes_len;
  item->len = len;
  if (len) std::memcpy(csi->item_bytes + csi->item_bytes_len, bytes, len);
  csi->item_bytes_len += len;
}

// The text array as the array object other operators take.
[[gnu::noinline]] void text_array_to_object(gf_context* ctx, pdf_content_state* csi) {
  pdf_holder array(ctx, pdf_new_array(ctx, csi->doc, 4));
  for (int i = 0; i < csi->items_len; i++) {
    const pdf_text_item& item = csi->items[i];
    if (item.kind == PDF_TOK_STRING)
      pdf_array_push_drop(ctx, array.get(), pdf_new_string(ctx, csi->item_bytes + item.start, item.len));
    else if (item.kind == PDF_TOK_INT)
      pdf_array_push_drop(ctx, array.get(), pdf_new_int(ctx, item.integer));
    else
      pdf_array_push_drop(ctx, array.get(), pdf_new_real(ctx, item.number));
  }
  set_obj(ctx, csi, array.release());
}

[[gnu::noinline]] void show_text(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi) {
  if (!proc->op_TJ) return;
  if (!csi->text_array) {
    proc->op_TJ(ctx, proc, csi->obj, nullptr, 0);
    return;
  }
  for (int i = 0; i < csi->items_len; i++) {
    pdf_text_item& item = csi->items[i];
    if (item.kind == PDF_TOK_STRING) item.bytes = item.len ? csi->item_bytes + item.start : "";
  }
  proc->op_TJ(ctx, proc, PDF_NULL, csi->items, csi->items_len);
}

// The string operand: the buffer when it holds one, else the object operand
// when it is a string, else empty.
void string_operand(gf_context* ctx, pdf_content_state* csi, const char** bytes, size_t* len) {
  if (csi->string_len > 0) {
    *bytes = csi->string;
    *len = static_cast<size_t>(csi->string_len);
  } else if (pdf_is_string(ctx, csi->obj)) {
    *bytes = pdf_string_bytes(ctx, csi->obj);
    *len = pdf_string_length(ctx, csi->obj);
  } else {
    *bytes = "";
    *len = 0;
  }
}

// ---------------------------------------------------------------------------
// Fonts ("Tf" and the ExtGState "Font" entry).

void set_font(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, const char* name,
              pdf_object font_obj, float size) {
  font_holder font(ctx, load_font(ctx, csi->doc, csi->resources, font_obj));
  proc->op_Tf(ctx, proc, name, font.get(), size);
}

// A font the resources do not hold is no fault of the stream's syntax:
// the text shown in it, until the next font is set, gives nothing (it is
// not read in the font before), and it costs none of the page's allowance
// of syntax errors, which such a layer of text (an OCR tool's, naming a
// font it never wrote) would use up long before the page ends.
[[gnu::noinline]] void do_Tf(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi) {
  if (!proc->op_Tf) return;
  if (pdf_font_desc* font = pdf_find_recent_font(&csi->fonts, csi->name)) {
    proc->op_Tf(ctx, proc, csi->name, font, csi->stack[0]);
    return;
  }
  pdf_object fontdict = pdf_dict_get(ctx, csi->resources, PDF_NAME(Font));
  pdf_object font_obj = pdf_is_dict(ctx, fontdict) ? pdf_dict_get_by_string(ctx, fontdict, csi->name) : PDF_NULL;
  if (!font_obj) {
    gf_warn(ctx, "undefined font resource (%s); its text is not shown", csi->name);
    proc->op_Tf(ctx, proc, csi->name, nullptr, csi->stack[0]);
    return;
  }
  font_holder font(ctx, load_font(ctx, csi->doc, csi->resources, font_obj));
  pdf_remember_font(ctx, &csi->fonts, csi->name, font.get());
  proc->op_Tf(ctx, proc, csi->name, font.get(), csi->stack[0]);
}

// ---------------------------------------------------------------------------
// Extended graphics state.

void warn_transfer(gf_context* ctx) { gf_warn(ctx, "ignoring transfer function"); }

void extgstate_smask(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                     pdf_object smask) {
  if (pdf_is_dict(ctx, smask)) {
    pdf_object group = pdf_dict_get(ctx, smask, PDF_NAME(G));
    float backdrop[PDF_MAX_OPERANDS] = {};
    int n = 1;
    {
      colorspace_holder cs(ctx, pdf_xobject_colorspace(ctx, group));
      if (cs) {
        n = gf_colorspace_n(cs.get());
        if (n < 1) n = 1;
        if (n > PDF_MAX_OPERANDS) n = PDF_MAX_OPERANDS;
        if (gf_colorspace_type(cs.get()) == GF_COLORSPACE_CMYK) backdrop[3] = 1;
      }
    }
    pdf_object bc = pdf_dict_get(ctx, smask, PDF_NAME(BC));
    if (pdf_is_array(ctx, bc)) {
      int len = pdf_array_length(ctx, bc);
      for (int i = 0; i < n && i < len; i++)
        backdrop[i] = pdf_array_get_real(ctx, bc, i);
    }
    int luminosity = pdf_dict_get(ctx, smask, PDF_NAME(S)) == PDF_NAME(Luminosity);
    pdf_object tr = pdf_dict_get(ctx, smask, PDF_NAME(TR));
    if (tr && tr != PDF_NAME(Identity)) warn_transfer(ctx);
    proc->op_gs_SMask(ctx, proc, group, csi->resources, backdrop, luminosity);
  } else if (pdf_resolve_indirect(ctx, smask) == PDF_NAME(None)) {
    proc->op_gs_SMask(ctx, proc, PDF_NULL, PDF_NULL, nullptr, 0);
  }
}

// The entries are those remembered with the name, when gs is the one
// remembered, else read now. Only those the dictionary has, mostly one or
// two, are visited, in their order.
void extgstate_entries(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                       pdf_object gs, bool remembered) {
  pdf_object read[PDF_GS_ENTRIES];
  unsigned present = 0;
  const pdf_object* e = remembered ? pdf_recent_extgstate_entries(ctx, &csi->extgstate, &present) : nullptr;
  if (!e) {
    present = pdf_read_extgstate_entries(ctx, gs, read);
    e = read;
  }
  while (present) {
    const int entry = std::countr_zero(present);
    present &= present - 1;
    pdf_object v = e[entry];
    switch (entry) {
      case PDF_GS_LW:
        if (proc->op_w && is_number(ctx, v)) proc->op_w(ctx, proc, pdf_to_real(ctx, v));
        break;
      case PDF_GS_LC:
        if (proc->op_J && pdf_is_int(ctx, v)) proc->op_J(ctx, proc, clamp02(pdf_to_int(ctx, v)));
        break;
      case PDF_GS_LJ:
        if (proc->op_j && pdf_is_int(ctx, v)) proc->op_j(ctx, proc, clamp02(pdf_to_int(ctx, v)));
        break;
      case PDF_GS_ML:
        if (proc->op_M && is_number(ctx, v)) proc->op_M(ctx, proc, pdf_to_real(ctx, v));
        break;
      case PDF_GS_D:
        if (proc->op_d && pdf_is_array(ctx, v))
          proc->op_d(ctx, proc, pdf_array_get(ctx, v, 0), pdf_array_get_real(ctx, v, 1));
        break;
      case PDF_GS_RI:
        if (proc->op_ri && pdf_is_name(ctx, v)) proc->op_ri(ctx, proc, pdf_to_name(ctx, v));
        break;
      case PDF_GS_FL:
        if (proc->op_i && is_number(ctx, v)) proc->op_i(ctx, proc, pdf_to_real(ctx, v));
        break;
      case PDF_GS_FONT:
        if (proc->op_Tf && pdf_is_array(ctx, v))
          set_font(ctx, proc, csi, "ExtGState", pdf_array_get(ctx, v, 0), pdf_array_get_real(ctx, v, 1));
        break;
      case PDF_GS_OP:
        if (proc->op_gs_OP && is_bool(ctx, v)) proc->op_gs_OP(ctx, proc, pdf_resolve_indirect(ctx, v) == PDF_TRUE);
        break;
      case PDF_GS_OP_FILL:
        if (proc->op_gs_op && is_bool(ctx, v)) proc->op_gs_op(ctx, proc, pdf_resolve_indirect(ctx, v) == PDF_TRUE);
        break;
      case PDF_GS_OPM:
        if (proc->op_gs_OPM && pdf_is_int(ctx, v)) proc->op_gs_OPM(ctx, proc, pdf_to_int(ctx, v));
        break;
      case PDF_GS_BLACK_POINT:
        if (proc->op_gs_UseBlackPtComp && pdf_is_name(ctx, v))
          proc->op_gs_UseBlackPtComp(ctx, proc, pdf_resolve_indirect(ctx, v));
        break;
      case PDF_GS_TR2:
      case PDF_GS_TR: {
        // The two are one setting, the first that resolves to something.
        present &= ~(1u << PDF_GS_TR);
        pdf_object tr2 = e[PDF_GS_TR2] ? pdf_resolve_indirect(ctx, e[PDF_GS_TR2]) : PDF_NULL;
        if (tr2) {
          if (pdf_is_name(ctx, tr2) && tr2 != PDF_NAME(Identity) && tr2 != PDF_NAME(Default))
            warn_transfer(ctx);
        } else if (e[PDF_GS_TR]) {
          pdf_object tr = pdf_resolve_indirect(ctx, e[PDF_GS_TR]);
          if (pdf_is_name(ctx, tr) && tr != PDF_NAME(Identity)) warn_transfer(ctx);
        }
        break;
      }
      case PDF_GS_CA:
        if (proc->op_gs_CA && is_number(ctx, v)) proc->op_gs_CA(ctx, proc, pdf_to_real(ctx, v));
        break;
      case PDF_GS_CA_FILL:
        if (proc->op_gs_ca && is_number(ctx, v)) proc->op_gs_ca(ctx, proc, pdf_to_real(ctx, v));
        break;
      case PDF_GS_BM:
        if (proc->op_gs_BM) {
          if (pdf_is_array(ctx, v)) v = pdf_array_get(ctx, v, 0);
          if (pdf_is_name(ctx, v)) proc->op_gs_BM(ctx, proc, pdf_to_name(ctx, v));
        }
        break;
      case PDF_GS_SMASK:
        if (proc->op_gs_SMask) extgstate_smask(ctx, proc, csi, v);
        break;
    }
  }
}

[[gnu::noinline]] void do_gs(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi) {
  pdf_object gs = pdf_find_recent_extgstate(&csi->extgstate, csi->name);
  bool remembered = gs != PDF_NULL;
  if (!gs) {
    gs = named_resource(ctx, csi, PDF_NAME(ExtGState), "PRET617:ExtGStat辞書無し",
                        "PRET621:ExtGState resource(%s)未指定");
    remembered = pdf_remember_extgstate(ctx, &csi->extgstate, csi->name, gs);
  }
  if (proc->op_gs_begin) proc->op_gs_begin(ctx, proc, csi->name, gs);
  extgstate_entries(ctx, proc, csi, gs, remembered);
  if (proc->op_gs_end) proc->op_gs_end(ctx, proc);
}

// ---------------------------------------------------------------------------
// Colour.

[[gnu::noinline]] void do_CS(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, bool stroke) {
  if (!proc->op_CS || !proc->op_cs) return;
  auto slot = stroke ? proc->op_CS : proc->op_cs;
  const char* name = csi->name;
  if (std::strcmp(name, "Pattern") == 0) {
    slot(ctx, proc, name, nullptr);
    return;
  }
  colorspace_holder cs;
  if (!std::strcmp(name, "DeviceGray")) {
    cs.reset(ctx, gf_keep_colorspace(ctx, gf_device_gray(ctx)));
  } else if (!std::strcmp(name, "DeviceRGB")) {
    cs.reset(ctx, gf_keep_colorspace(ctx, gf_device_rgb(ctx)));
  } else if (!std::strcmp(name, "DeviceCMYK")) {
    cs.reset(ctx, gf_keep_colorspace(ctx, gf_device_cmyk(ctx)));
  } else {
    pdf_object obj = named_resource(ctx, csi, PDF_NAME(ColorSpace), "PRET399:ColorSpace辞書無し",
                                    "PRET403:ColorSpace resource(%s)未指定");
    cs.reset(ctx, load_colorspace(ctx, obj));
  }
  if (cs) slot(ctx, proc, name, cs.get());
}

[[gnu::noinline]] void do_SC(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, bool stroke) {
  if (!csi->name[0]) {
    if (proc->op_SC_color && proc->op_sc_color)
      (stroke ? proc->op_SC_color : proc->op_sc_color)(ctx, proc, csi->top, csi->stack);
    return;
  }
  pdf_object pat = named_resource(ctx, csi, PDF_NAME(Pattern), "PRET431:Pattern辞書無し",
                                  "PRET435:Pattern resource(%s)未指定");
  int type = pdf_to_int(ctx, pdf_dict_get(ctx, pat, PDF_NAME(PatternType)));
  if (type == 1) {
    if (!proc->op_SC_pattern || !proc->op_sc_pattern) return;
    with_resource(ctx, "pattern", csi->name, [&] {
      pattern_holder pattern(ctx, load_pattern(ctx, csi->doc, pat));
      if (pattern)
        (stroke ? proc->op_SC_pattern : proc->op_sc_pattern)(ctx, proc, csi->name, pattern.get(),
                                                             csi->top, csi->stack);
    });
  } else if (type == 2) {
    if (!proc->op_SC_shade || !proc->op_sc_shade) return;
    with_resource(ctx, "pattern", csi->name, [&] {
      shade_holder shade(ctx, load_shading(ctx, csi->doc, pat));
      if (shade) (stroke ? proc->op_SC_shade : proc->op_sc_shade)(ctx, proc, csi->name, shade.get());
    });
  } else {
    gf_throw(ctx, GF_ERROR_SYNTAX, "PRET480:パターンタイプ不明(%d)", type);
  }
}

// ---------------------------------------------------------------------------
// Shadings, XObjects and inline images.

[[gnu::noinline]] void do_sh(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi) {
  if (!proc->op_sh) return;
  pdf_object obj = named_resource(ctx, csi, PDF_NAME(Shading), "PRET774:Shading辞書無し",
                                  "PRET778:Shading resource(%s)未指定");
  with_resource(ctx, "shading", csi->name, [&] {
    shade_holder shade(ctx, load_shading(ctx, csi->doc, obj));
    if (shade) proc->op_sh(ctx, proc, csi->name, shade.get());
  });
}

[[gnu::noinline]] void do_Do(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi) {
  pdf_object xobj = named_resource(ctx, csi, PDF_NAME(XObject), "PRET325:XObject辞書無し",
                                   "PRET329:XObject resource(%s)無し");
  pdf_object subtype = pdf_dict_get(ctx, xobj, PDF_NAME(Subtype));
  if (subtype == PDF_NAME(Form)) {
    pdf_object subtype2 = pdf_dict_get(ctx, xobj, PDF_NAME(Subtype2));
    if (subtype2) subtype = subtype2;
  }
  if (!pdf_is_name(ctx, subtype)) gf_throw(ctx, GF_ERROR_SYNTAX, "PRET339:XObjectのsubtype未指定");
  if (is_hidden_content(ctx, csi->doc, csi->resources, proc->usage,
                        pdf_dict_get(ctx, xobj, PDF_NAME(OC))))
    return;
  subtype = pdf_resolve_indirect(ctx, subtype);
  if (subtype == PDF_NAME(Form)) {
    if (!proc->op_Do_form) return;
    with_resource(ctx, "XObject", csi->name,
                  [&] { proc->op_Do_form(ctx, proc, csi->name, xobj, csi->resources); });
  } else if (subtype == PDF_NAME(Image)) {
    if (!proc->op_Do_image) return;
    with_resource(ctx, "XObject", csi->name, [&] {
      image_holder image(ctx, load_image(ctx, csi->doc, xobj));
      if (image) proc->op_Do_image(ctx, proc, csi->name, image.get());
    });
  } else if (subtype == PDF_NAME(PS)) {
    gf_warn(ctx, "ignoring XObject with subtype PS");
  } else {
    gf_warn(ctx, "ignoring XObject with unknown subtype: '%s'", pdf_to_name(ctx, subtype));
  }
}

// After "BI": the dictionary up to "ID", the data, and the "EI" marker.
[[gnu::noinline]] void do_BI(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, gf_stream* stm) {
  pdf_holder dict(ctx, pdf_parse_dict(ctx, csi->doc, stm, csi->lexbuf));
  int c = gf_read_byte(ctx, stm);
  if (c == '\r' && gf_peek_byte(ctx, stm) == '\n') gf_read_byte(ctx, stm);
  image_holder image(ctx, load_inline_image(ctx, csi->doc, csi->resources, dict.get(), stm));

  c = gf_read_byte(ctx, stm);
  for (;;) {
    if (c == GF_EOF) gf_throw(ctx, GF_ERROR_SYNTAX, "PRET150:Inline imageの後で文法エラー");
    if (c != 'E') {
      c = gf_read_byte(ctx, stm);
      continue;
    }
    c = gf_read_byte(ctx, stm);
    if (c == 'I') {
      int next = gf_peek_byte(ctx, stm);
      if (next < 33 || next == '<' || next == '/') break;
    }
  }
  if (image && proc->op_BI) proc->op_BI(ctx, proc, image.get());
}

// ---------------------------------------------------------------------------
// Marked content.

pdf_object resolve_properties(gf_context* ctx, pdf_content_state* csi) {
  if (pdf_is_name(ctx, csi->obj)) {
    pdf_object props = pdf_dict_get(ctx, csi->resources, PDF_NAME(Properties));
    return pdf_dict_get_by_string(ctx, props, pdf_to_name(ctx, csi->obj));
  }
  return csi->obj;
}

[[gnu::noinline]] void do_BDC(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi) {
  pdf_object props = resolve_properties(ctx, csi);
  if (proc->op_BDC) proc->op_BDC(ctx, proc, csi->name, csi->obj, props);
  if (proc->hidden > 0)
    proc->hidden++;
  else if (std::strcmp(csi->name, "OC") == 0 &&
           is_hidden_content(ctx, csi->doc, csi->resources, proc->usage, csi->obj))
    proc->hidden = 1;
}

// ---------------------------------------------------------------------------
// Operator codes: up to three bytes packed first byte lowest; longer words
// pack to 0, which no operator has.

template <size_t N>
constexpr int op(const char (&s)[N]) {
  static_assert(N >= 2 && N <= 4, "operators have one to three bytes");
  int code = 0;
  for (size_t i = 0; i + 1 < N; i++) code |= static_cast<unsigned char>(s[i]) << (8 * i);
  return code;
}

int pack_keyword(const char* word) {
  const auto* w = reinterpret_cast<const unsigned char*>(word);
  if (!w[0]) return 0;
  if (!w[1]) return w[0];
  if (!w[2]) return w[0] | w[1] << 8;
  if (!w[3]) return w[0] | w[1] << 8 | w[2] << 16;
  return 0;
}

// One operator by its code, its word (for the message of an unknown one;
// null for a code of one to three bytes, which are the word) and the
// operands in the state.
[[gnu::always_inline]] inline void run_code(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                                            gf_stream* stm, const int code, const char* word) {
  const float* s = csi->stack;
  const char* bytes;
  size_t len;
#define CALL(slot, ...) \
  do {                  \
    if (proc->slot) proc->slot(ctx, proc, ##__VA_ARGS__); \
  } while (0)

  // Only TJ takes a text array as it was built.
  if (csi->text_array && code != op("TJ")) text_array_to_object(ctx, csi);
  // A switch over the packed code: any value, including bytes outside the
  // operator range such as "!", lands on a case or on the default.
  switch (code) {
    case op("w"): CALL(op_w, s[0]); break;
    case op("j"): CALL(op_j, clamp02(gf_saturate_cast<int>(s[0]))); break;
    case op("J"): CALL(op_J, clamp02(gf_saturate_cast<int>(s[0]))); break;
    case op("M"): CALL(op_M, s[0]); break;
    case op("d"): CALL(op_d, csi->obj, s[0]); break;
    case op("ri"): CALL(op_ri, csi->name); break;
    case op("i"): CALL(op_i, s[0]); break;
    case op("gs"): do_gs(ctx, proc, csi); break;

    case op("q"):
      CALL(op_q);
      csi->gstate++;
      break;
    case op("Q"):
      if (csi->gstate > 0) {
        CALL(op_Q);
        csi->gstate--;
      }
      break;
    case op("cm"): CALL(op_cm, s[0], s[1], s[2], s[3], s[4], s[5]); break;

    case op("m"): CALL(op_m, s[0], s[1]); break;
    case op("l"): CALL(op_l, s[0], s[1]); break;
    case op("c"): CALL(op_c, s[0], s[1], s[2], s[3], s[4], s[5]); break;
    case op("v"): CALL(op_v, s[0], s[1], s[2], s[3]); break;
    case op("y"): CALL(op_y, s[0], s[1], s[2], s[3]); break;
    case op("h"): CALL(op_h); break;
    case op("re"): CALL(op_re, s[0], s[1], s[2], s[3]); break;

    case op("S"): CALL(op_S); break;
    case op("s"): CALL(op_s); break;
    case op("F"): CALL(op_F); break;
    case op("f"): CALL(op_f); break;
    case op("f*"): CALL(op_fstar); break;
    case op("B"): CALL(op_B); break;
    case op("B*"): CALL(op_Bstar); break;
    case op("b"): CALL(op_b); break;
    case op("b*"): CALL(op_bstar); break;
    case op("n"): CALL(op_n); break;
    case op("W"): CALL(op_W); break;
    case op("W*"): CALL(op_Wstar); break;

    case op("BT"):
      csi->in_text = 1;
      CALL(op_BT);
      break;
    case op("ET"):
      csi->in_text = 0;
      CALL(op_ET);
      break;
    case op("Tc"): CALL(op_Tc, s[0]); break;
    case op("Tw"): CALL(op_Tw, s[0]); break;
    case op("Tz"): CALL(op_Tz, s[0]); break;
    case op("TL"): CALL(op_TL, s[0]); break;
    case op("Tf"): do_Tf(ctx, proc, csi); break;
    case op("Tr"): CALL(op_Tr, gf_saturate_cast<int>(s[0])); break;
    case op("Ts"): CALL(op_Ts, s[0]); break;
    case op("Td"): CALL(op_Td, s[0], s[1]); break;
    case op("TD"): CALL(op_TD, s[0], s[1]); break;
    case op("Tm"): CALL(op_Tm, s[0], s[1], s[2], s[3], s[4], s[5]); break;
    case op("T*"): CALL(op_Tstar); break;
    case op("TJ"): show_text(ctx, proc, csi); break;
    case op("Tj"):
      string_operand(ctx, csi, &bytes, &len);
      CALL(op_Tj, bytes, len);
      break;
    case op("'"):
      string_operand(ctx, csi, &bytes, &len);
      CALL(op_squote, bytes, len);
      break;
    case op("\""):
      string_operand(ctx, csi, &bytes, &len);
      CALL(op_dquote, s[0], s[1], bytes, len);
      break;

    case op("d0"): CALL(op_d0, s[0], s[1]); break;
    case op("d1"): CALL(op_d1, s[0], s[1], s[2], s[3], s[4], s[5]); break;

    case op("CS"): do_CS(ctx, proc, csi, true); break;
    case op("cs"): do_CS(ctx, proc, csi, false); break;
    case op("SC"):
    case op("SCN"): do_SC(ctx, proc, csi, true); break;
    case op("sc"):
    case op("scn"): do_SC(ctx, proc, csi, false); break;
    case op("G"): CALL(op_G, s[0]); break;
    case op("g"): CALL(op_g, s[0]); break;
    case op("RG"): CALL(op_RG, s[0], s[1], s[2]); break;
    case op("rg"): CALL(op_rg, s[0], s[1], s[2]); break;
    case op("K"): CALL(op_K, s[0], s[1], s[2], s[3]); break;
    case op("k"): CALL(op_k, s[0], s[1], s[2], s[3]); break;

    case op("BI"): do_BI(ctx, proc, csi, stm); break;
    case op("sh"): do_sh(ctx, proc, csi); break;
    case op("Do"): do_Do(ctx, proc, csi); break;

    case op("MP"): CALL(op_MP, csi->name); break;
    case op("DP"):
      if (proc->op_DP) proc->op_DP(ctx, proc, csi->name, csi->obj, resolve_properties(ctx, csi));
      break;
    case op("BMC"):
      CALL(op_BMC, csi->name);
      if (proc->hidden > 0) proc->hidden++;
      break;
    case op("BDC"): do_BDC(ctx, proc, csi); break;
    case op("EMC"):
      CALL(op_EMC);
      if (proc->hidden > 0) proc->hidden--;
      break;
    case op("BX"):
      csi->compat_depth++;
      CALL(op_BX);
      break;
    case op("EX"):
      csi->compat_depth--;
      CALL(op_EX);
      break;

    default:
      if (csi->compat_depth == 0) {
        // A word read in place comes as its code alone: its bytes.
        char bytes_of_code[4] = {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16), 0};
        gf_throw(ctx, GF_ERROR_SYNTAX, "PRET599:不明キーワード(%s)", word ? word : bytes_of_code);
      }
      break;
  }
#undef CALL
}

void process_code(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, gf_stream* stm,
                  const int code, const char* word) {
  run_code(ctx, proc, csi, stm, code, word);
}

// One operator's own runner: with its code known, its case is all that is
// left of the switch, and the runner is small.
template <int Code>
void run_operator(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, gf_stream* stm) {
  run_code(ctx, proc, csi, stm, Code, nullptr);
}

using operator_runner = void (*)(gf_context*, pdf_processor*, pdf_content_state*, gf_stream*);

// The operators the switch has cases for. One left out here is run by
// process_code, as any other word is.
constexpr int kOperators[] = {
    op("w"),  op("j"),  op("J"),  op("M"),  op("d"),   op("ri"),  op("i"),   op("gs"),  op("q"),  op("Q"),
    op("cm"), op("m"),  op("l"),  op("c"),  op("v"),   op("y"),   op("h"),   op("re"),  op("S"),  op("s"),
    op("F"),  op("f"),  op("f*"), op("B"),  op("B*"),  op("b"),   op("b*"),  op("n"),   op("W"),  op("W*"),
    op("BT"), op("ET"), op("Tc"), op("Tw"), op("Tz"),  op("TL"),  op("Tf"),  op("Tr"),  op("Ts"), op("Td"),
    op("TD"), op("Tm"), op("T*"), op("TJ"), op("Tj"),  op("'"),   op("\""), op("d0"),  op("d1"), op("CS"),
    op("cs"), op("SC"), op("SCN"), op("sc"), op("scn"), op("G"),  op("g"),   op("RG"),  op("rg"), op("K"),
    op("k"),  op("BI"), op("sh"), op("Do"), op("MP"),  op("DP"),  op("BMC"), op("BDC"), op("EMC"), op("BX"),
    op("EX")};

struct runner_entry {
  int code;  // 0 for an empty slot
  operator_runner run;
};

// The runners by code, in an open-addressed table of twice as many slots
// as there are operators and more.
constexpr size_t kRunnerSlots = 256;
static_assert(2 * std::size(kOperators) <= kRunnerSlots);
constexpr size_t runner_slot(int code) { return (static_cast<uint32_t>(code) * 0x9E3779B1u) >> 24; }

template <size_t... I>
constexpr std::array<runner_entry, kRunnerSlots> make_runners(std::index_sequence<I...>) {
  std::array<runner_entry, kRunnerSlots> table{};
  const runner_entry entries[] = {{kOperators[I], &run_operator<kOperators[I]>}...};
  for (const runner_entry& e : entries) {
    size_t slot = runner_slot(e.code);
    while (table[slot].code) slot = (slot + 1) % kRunnerSlots;
    table[slot] = e;
  }
  return table;
}
constexpr std::array<runner_entry, kRunnerSlots> kRunners = make_runners(std::make_index_sequence<std::size(kOperators)>());

// The runners of the operators of one byte, by the byte.
template <size_t... I>
constexpr std::array<operator_runner, 256> make_byte_runners(std::index_sequence<I...>) {
  std::array<operator_runner, 256> table{};
  const runner_entry entries[] = {{kOperators[I], &run_operator<kOperators[I]>}...};
  for (const runner_entry& e : entries)
    if (e.code < 256) table[static_cast<size_t>(e.code)] = e.run;
  return table;
}
constexpr std::array<operator_runner, 256> kByteRunners =
    make_byte_runners(std::make_index_sequence<std::size(kOperators)>());

// The runner of an operator's code, or null for a word that is none.
inline operator_runner runner_of(int code) {
  for (size_t slot = runner_slot(code);; slot = (slot + 1) % kRunnerSlots) {
    if (kRunners[slot].code == code) return kRunners[slot].run;
    if (!kRunners[slot].code) return nullptr;
  }
}

}  // namespace

void pdf_process_operator(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                          gf_stream* stm, const char* word) {
  process_code(ctx, proc, csi, stm, pack_keyword(word), word);
}

namespace {

// Inside a TJ array being built: numbers and strings become elements; "Tw"
// and "Tc" take the number before them as their operand. Gives false at the
// end of the stream.
bool array_token(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, gf_stream* stm,
                 pdf_token tok) {
  pdf_lexbuf* lb = csi->lexbuf;
  switch (tok) {
    case PDF_TOK_EOF:
      return false;
    case PDF_TOK_CLOSE_ARRAY:
      csi->in_array = 0;
      csi->text_array = 1;
      return true;
    case PDF_TOK_INT: {
      pdf_text_item* item = push_item(ctx, csi, PDF_TOK_INT);
      item->integer = lb->i;
      item->number = static_cast<float>(lb->i);
      return true;
    }
    case PDF_TOK_REAL:
      push_item(ctx, csi, PDF_TOK_REAL)->number = lb->f;
      return true;
    case PDF_TOK_STRING:
      push_string_item(ctx, csi, lb->scratch, static_cast<size_t>(lb->len));
      return true;
    case PDF_TOK_KEYWORD: {
      const int n = csi->items_len;
      if ((!std::strcmp(lb->scratch, "Tw") || !std::strcmp(lb->scratch, "Tc")) && n > 0) {
        const pdf_text_item& last = csi->items[n - 1];
        if (last.kind != PDF_TOK_STRING) {
          csi->stack[0] = last.number;
          csi->top = 1;
          csi->items_len--;
          pdf_process_operator(ctx, proc, csi, stm, lb->scratch);
          csi->stack[0] = 0;
          csi->top = 0;
          return true;
        }
      }
      break;
    }
    default:
      break;
  }
  gf_throw(ctx, GF_ERROR_SYNTAX, "PRET936:arrayで文法エラー");
}

void push_operand(gf_context* ctx, pdf_content_state* csi, float v, const char* overflow) {
  if (csi->top == PDF_MAX_OPERANDS) gf_throw(ctx, GF_ERROR_SYNTAX, "%s", overflow);
  csi->stack[csi->top++] = v;
}

// Whether the array just opened ends after white space within the window;
// then the stream is left after its "]", as the lexer would leave it.
bool closes_at_once(gf_stream* stm) {
  using namespace pdf_lex_classes;
  const unsigned char* p = stm->rp;
  while (p != stm->wp && (classes[*p] & CLASS_WHITE)) p++;
  if (p == stm->wp || *p != ']') return false;
  stm->rp = const_cast<unsigned char*>(p + 1);
  return true;
}

// What the first byte of a token makes of it for the reader in place.
enum token_start : uint8_t { START_OTHER, START_WHITE, START_NUMBER, START_WORD, START_NAME, START_STRING, START_ARRAY };

// The bytes a bare word takes as they are; the lexer reads any other.
constexpr bool is_word_byte(int c) {
  return c >= 0x21 && c <= 0x7E && c != '#' && !(pdf_lex_classes::classes[c] & pdf_lex_classes::CLASS_DELIMITER);
}

constexpr std::array<uint8_t, 256> make_starts() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) {
    if (pdf_lex_classes::classes[c] & pdf_lex_classes::CLASS_WHITE) t[c] = START_WHITE;
    else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') t[c] = START_NUMBER;
    else if (is_word_byte(c)) t[c] = START_WORD;
  }
  t['/'] = START_NAME;
  t['('] = START_STRING;
  t['['] = START_ARRAY;
  return t;
}
constexpr std::array<uint8_t, 256> kStarts = make_starts();

constexpr std::array<bool, 256> make_word_bytes() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = is_word_byte(c);
  return t;
}
constexpr std::array<bool, 256> kWordBytes = make_word_bytes();

// Reads the common tokens in place, numbers straight onto the operand stack
// and operators of up to three bytes straight to their code, and runs the
// operators: the tokens, operands and errors are those the lexer's tokens
// give. Stops at a token it does not take, with the stream left before it
// for the lexer, and within the last bytes of the window, which the lexer
// reads across to the next.
void run_plain_tokens(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, gf_stream* stm) {
  using namespace pdf_lex_detail;
  pdf_lexbuf* lb = csi->lexbuf;
  const unsigned char* p = stm->rp;
  const unsigned char* end = stm->wp;
  // Tokens start before the limit, with the room they need after them.
  const unsigned char* limit = end - std::min(end - p, kPlainTokenRoom);
  // Whether the operands since the last operator here are numbers alone:
  // what came before is not known.
  bool numbers_only = false;
  for (;;) {
    // Mostly one byte of white space, then the token.
    if (p >= limit) break;
    uint8_t start = kStarts[*p];
    if (start == START_WHITE) {
      start = kStarts[*++p];
      while (start == START_WHITE) {
        if (++p >= limit) goto leave;
        start = kStarts[*p];
      }
      if (p >= limit) break;
    }
    if (start == START_NUMBER) {
      // A full stack is the lexer's to report.
      if (csi->top == PDF_MAX_OPERANDS) break;
      float v;
      if (const unsigned char* next = short_number(p, &v)) {
        csi->stack[csi->top++] = v;
        p = next;
        continue;
      }
      const unsigned char* after = plain_number(p, &v);
      if (!after) break;
      csi->stack[csi->top++] = v;
      p = after;
      continue;
    }
    if (start == START_WORD) {
      unsigned n = 1;
      if (kWordBytes[p[1]]) {
        n = 2;
        if (kWordBytes[p[2]]) {
          n = 3;
          if (kWordBytes[p[3]]) break;
        }
      }
      if (!ends_token(p[n])) break;
      const int code = p[0] | (n > 1 ? p[1] << 8 : 0) | (n > 2 ? p[2] << 16 : 0);
      // The keywords of the syntax that are no operators.
      if (code == op("R") || code == op("obj")) break;
      const unsigned char* after = p + n;
      stm->rp = const_cast<unsigned char*>(after);
      if (const operator_runner run = n == 1 ? kByteRunners[p[0]] : runner_of(code))
        run(ctx, proc, csi, stm);
      else
        process_code(ctx, proc, csi, stm, code, nullptr);
      // Operators set no operand, but one may turn a text array into an
      // object: the object is looked for all the same.
      if (numbers_only && !csi->obj)
        clear_numbers(csi);
      else
        clear_operands(ctx, csi);
      numbers_only = true;
      // The operator may have read on (an inline image).
      if (stm->rp != after || stm->wp != end) {
        p = stm->rp;
        end = stm->wp;
        limit = end - std::min(end - p, kPlainTokenRoom);
      } else {
        p = after;
      }
      continue;
    }
    switch (start) {
      case START_NAME: {
        numbers_only = false;
        if (csi->name[0]) goto leave;
        const ptrdiff_t n = plain_name_length(p + 1, end, std::min(lb->size, 127));
        if (n < 0) goto leave;
        copy_text(csi->name, p + 1, static_cast<size_t>(n), stm);
        csi->name[n] = 0;
        p += 1 + n;
        continue;
      }
      case START_STRING: {
        numbers_only = false;
        const unsigned char* q = p + 1;
        while (q != end && !(classes[*q] & CLASS_STRING_MARK)) q++;
        const ptrdiff_t n = q - (p + 1);
        if (q == end || *q != ')' || n > PDF_OPERAND_STRING_SIZE) goto leave;
        std::memcpy(csi->string, p + 1, static_cast<size_t>(n));
        csi->string_len = static_cast<int>(n);
        p = q + 1;
        continue;
      }
      case START_ARRAY: {
        numbers_only = false;
        if (csi->in_text || !csi->empty_array) goto leave;
        stm->rp = const_cast<unsigned char*>(p + 1);
        if (!closes_at_once(stm)) goto leave;
        set_obj(ctx, csi, PDF_NULL);
        csi->obj = pdf_keep_object(ctx, csi->empty_array);
        p = stm->rp;
        continue;
      }
      default:
        goto leave;
    }
  }
leave:
  stm->rp = const_cast<unsigned char*>(p);
}

// Reads tokens until the end of the stream (true) or until an error escapes.
bool run_tokens(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi, gf_stream* stm) {
  pdf_lexbuf* lb = csi->lexbuf;
  for (;;) {
    if (!csi->in_array) run_plain_tokens(ctx, proc, csi, stm);
    pdf_token tok = pdf_lex_token_inline(ctx, stm, lb);
    if (csi->in_array) {
      if (!array_token(ctx, proc, csi, stm, tok)) return true;
      continue;
    }
    switch (tok) {
      case PDF_TOK_EOF:
      case PDF_TOK_ENDSTREAM:
        return true;
      case PDF_TOK_OPEN_ARRAY:
        set_obj(ctx, csi, PDF_NULL);
        if (csi->in_text) {
          csi->in_array = 1;
        } else if (csi->empty_array && closes_at_once(stm)) {
          csi->obj = pdf_keep_object(ctx, csi->empty_array);
        } else {
          csi->obj = pdf_parse_array(ctx, csi->doc, stm, lb);
          if (!csi->empty_array && pdf_array_length(ctx, csi->obj) == 0)
            csi->empty_array = pdf_keep_object(ctx, csi->obj);
        }
        break;
      case PDF_TOK_OPEN_DICT:
        set_obj(ctx, csi, PDF_NULL);
        csi->obj = pdf_parse_dict(ctx, csi->doc, stm, lb);
        break;
      case PDF_TOK_NAME:
        if (!csi->name[0]) {
          size_t n = std::strlen(lb->scratch);
          if (n >= PDF_OPERAND_NAME_SIZE) n = PDF_OPERAND_NAME_SIZE - 1;
          std::memcpy(csi->name, lb->scratch, n);
          csi->name[n] = 0;
        } else {
          set_obj(ctx, csi, pdf_new_name(ctx, lb->scratch));
        }
        break;
      case PDF_TOK_INT:
        push_operand(ctx, csi, static_cast<float>(lb->i), "PRET990:スタックオーバーフロー");
        break;
      case PDF_TOK_REAL:
        push_operand(ctx, csi, lb->f, "PRET1000:スタックオーバーフロー");
        break;
      case PDF_TOK_STRING:
        if (lb->len <= PDF_OPERAND_STRING_SIZE) {
          std::memcpy(csi->string, lb->scratch, static_cast<size_t>(lb->len));
          csi->string_len = lb->len;
        } else {
          set_obj(ctx, csi, pdf_new_string(ctx, lb->scratch, static_cast<size_t>(lb->len)));
        }
        break;
      case PDF_TOK_KEYWORD:
        pdf_process_operator(ctx, proc, csi, stm, lb->scratch);
        clear_operands(ctx, csi);
        break;
      default:
        gf_throw(ctx, GF_ERROR_SYNTAX, "PRET1027:content streamで文法エラー");
    }
  }
}

}  // namespace

void pdf_process_stream(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                        gf_stream* stm) {
  clear_operands(ctx, csi);
  int syntax_errors = 0;
  for (;;) {
    try {
      gf_try_scope guard(ctx);
      bool done = run_tokens(ctx, proc, csi, stm);
      clear_operands(ctx, csi);
      if (done) return;
    } catch (const gf_error& e) {
      clear_operands(ctx, csi);
      csi->in_array = 0;
      int code = e.code();
      if (code == GF_ERROR_TRY_LATER || code == GF_ERROR_ABORT) gf_rethrow_error(ctx, e);
      if (code == GF_ERROR_SYNTAX) {
        if (++syntax_errors >= PDF_MAX_SYNTAX_ERRORS) {
          gf_warn(ctx, "too many syntax errors; ignoring rest of page");
          return;
        }
      } else {
        gf_warn(ctx, "unrecoverable error; ignoring rest of page");
        return;
      }
    }
  }
}

void pdf_process_content_stream(gf_context* ctx, pdf_processor* proc, pdf_document* doc,
                                pdf_object resources, gf_stream* stm) {
  pdf_content_state csi;
  std::memset(&csi, 0, sizeof csi);
  pdf_lexbuf_scope lexbuf(ctx);
  csi.doc = doc;
  csi.resources = resources;
  csi.lexbuf = &lexbuf.lb;
  struct operands_guard {
    gf_context* ctx;
    pdf_content_state* csi;
    ~operands_guard() {
      clear_operands(ctx, csi);
      pdf_drop_object(ctx, csi->empty_array);
      pdf_forget_recent_fonts(ctx, &csi->fonts);
      pdf_forget_recent_extgstate(ctx, &csi->extgstate);
      gf_free(ctx, csi->items);
      gf_free(ctx, csi->item_bytes);
    }
  } guard{ctx, &csi};

  pdf_process_stream(ctx, proc, &csi, stm);
  // The count stays: Q leaves it alone here.
  if (proc->op_Q)
    for (int i = 0; i < csi.gstate; i++) proc->op_Q(ctx, proc);
  if (proc->op_end_of_contents) proc->op_end_of_contents(ctx, proc);
}

namespace {

using stream_holder = gf_holder<gf_stream, gf_drop_stream>;

}  // namespace

void pdf_process_contents(gf_context* ctx, pdf_processor* proc, pdf_document* doc,
                          pdf_object resources, pdf_object contents) {
  // A reference to a missing object counts as no contents.
  if (!pdf_resolve_indirect(ctx, contents)) return;
  gf_defer_reap_start(ctx);
  struct reap_guard {
    gf_context* ctx;
    ~reap_guard() { gf_defer_reap_end(ctx); }
  } reap{ctx};
  stream_holder stm(ctx, pdf_open_contents_stream(ctx, doc, contents));
  pdf_process_content_stream(ctx, proc, doc, resources, stm.get());
}

void pdf_process_glyph(gf_context* ctx, pdf_processor* proc, pdf_document* doc,
                       pdf_object resources, gf_buffer* contents) {
  if (!contents) return;
  stream_holder stm(ctx, gf_open_buffer(ctx, contents));
  pdf_process_content_stream(ctx, proc, doc, resources, stm.get());
}

int pdf_annot_flags_visible(int flags, const char* usage) {
  enum { INVISIBLE = 1, HIDDEN = 2, PRINT = 4, NO_VIEW = 32 };
  if (flags & (INVISIBLE | HIDDEN)) return 0;
  if (!std::strcmp(usage, "Print")) return (flags & PRINT) != 0;
  if (!std::strcmp(usage, "View")) return (flags & NO_VIEW) == 0;
  return 1;
}

void pdf_process_annot(gf_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_page* page,
                       pdf_annot* annot) {
  pdf_object obj = annot->obj;
  int flags = pdf_to_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(F)));
  if (!pdf_annot_flags_visible(flags, proc->usage)) return;
  if (pdf_annot_type(ctx, annot) == PDF_ANNOT_POPUP) return;
  if (is_hidden_content(ctx, doc, PDF_NULL, proc->usage, pdf_dict_get(ctx, obj, PDF_NAME(OC))))
    return;
  if (!proc->op_q || !proc->op_cm || !proc->op_Do_form || !proc->op_Q || !annot->ap) return;
  gf_matrix m;
  pdf_annotation_transform(ctx, annot, &m);
  proc->op_q(ctx, proc);
  proc->op_cm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
  with_resource(ctx, "annotation", pdf_to_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype))), [&] {
    proc->op_Do_form(ctx, proc, nullptr, annot->ap,
                     pdf_lookup_inherited_item(ctx, page->obj, PDF_NAME(Resources)));
  });
  proc->op_Q(ctx, proc);
}

// Changes to a document: every new or changed object goes to one incremental
// section in front of the sections read from the file, which stay as read.
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/xref.h"

namespace {

void open_incremental_section(gf_context* ctx, pdf_document* doc) {
  if (doc->num_incremental_sections > 0) return;
  if (doc->num_xref_sections == 0) pdf_append_empty_section(ctx, doc);
  int len = doc->xref_sections[0].len;
  pdf_object old = doc->xref_sections[0].trailer;
  pdf_holder trailer(ctx, pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, old) : PDF_NULL);
  // Room for one more section, made the same way as every other.
  pdf_append_empty_section(ctx, doc);
  int n = doc->num_xref_sections;
  std::memmove(&doc->xref_sections[1], &doc->xref_sections[0], sizeof(pdf_xref_section) * static_cast<size_t>(n - 1));
  // As long as the newest file section; its entries are made as numbers
  // are changed, so numbers it does not hold cost nothing.
  pdf_xref_section* sec = &doc->xref_sections[0];
  *sec = pdf_xref_section{};
  sec->len = len;
  sec->trailer = trailer.release();
  doc->num_incremental_sections = 1;
  pdf_xref_index_each(&doc->xref_index, [](int32_t* slot) { ++*slot; });
}

pdf_xref_entry* incremental_entry(gf_context* ctx, pdf_document* doc, int num) {
  open_incremental_section(ctx, doc);
  pdf_xref_section* sec = &doc->xref_sections[0];
  if (num >= sec->len) pdf_extend_current_section(ctx, doc, num + 1);
  pdf_xref_entry* e = pdf_section_entry(sec, num);
  if (!e) {
    pdf_list_run(ctx, doc, sec, num, 1);
    e = pdf_section_entry(sec, num);
  }
  *pdf_xref_index_slot(&doc->xref_index, num) = 0;
  return e;
}

void out_of_range(gf_context* ctx, pdf_document* doc, int num) {
  gf_warn(ctx, "object out of range (%d 0 R); xref size %d", num, doc->xref_length);
}

}  // namespace

void pdf_ensure_object_in_current_section(gf_context* ctx, pdf_document* doc, int num) {
  if (!doc || num <= 0 || num >= doc->xref_length) return;
  open_incremental_section(ctx, doc);
  pdf_xref_entry* old = nullptr;
  int i = pdf_xref_index_of(doc, num);
  for (; i < doc->num_xref_sections && !old; i++) {
    pdf_xref_entry* e = pdf_section_entry(&doc->xref_sections[i], num);
    if (e && e->type) old = e;
  }
  i--;
  if (!old || i == 0) return;
  // An older incremental section keeps its own copy; a file section keeps
  // nothing, since its object now lives in the incremental entry.
  pdf_object keep_copy = i < doc->num_incremental_sections && old->obj ? pdf_deep_copy(ctx, old->obj) : PDF_NULL;
  pdf_xref_entry* e;
  try {
    gf_try_scope guard(ctx);
    e = incremental_entry(ctx, doc, num);
  } catch (const gf_error& err) {
    pdf_drop_object(ctx, keep_copy);
    gf_rethrow_error(ctx, err);
  }
  *e = *old;
  old->obj = keep_copy;
  old->stm_buf = nullptr;
}

pdf_object pdf_add_object(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  pdf_document* owner = pdf_object_document(ctx, obj);
  if (owner && owner != doc) gf_throw(ctx, GF_ERROR_GENERIC, "XRF2829:別の文書への追加");
  if (pdf_is_indirect(ctx, obj)) return pdf_keep_object(ctx, obj);
  int num = doc->xref_length;
  if (num > PDF_MAX_OBJECT_NUMBER) gf_throw(ctx, GF_ERROR_GENERIC, "XRF2249:オブジェクト過多");
  pdf_xref_entry* e = incremental_entry(ctx, doc, num);
  *e = pdf_xref_entry{};
  e->type = PDF_XREF_FREE;
  e->ofs = -1;
  e->num = num;
  pdf_replace_object(ctx, doc, num, obj);
  return pdf_new_reference(ctx, doc, num, 0);
}

pdf_object pdf_add_object_drop(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  pdf_holder held(ctx, obj);
  return pdf_add_object(ctx, doc, obj);
}

pdf_object pdf_add_stream(gf_context* ctx, pdf_document* doc, gf_buffer* buf) {
  pdf_holder ref(ctx, pdf_add_object_drop(ctx, doc, pdf_new_dict(ctx, doc, 4)));
  pdf_update_stream(ctx, doc, ref.get(), buf, 0);
  return ref.release();
}

void pdf_replace_object(gf_context* ctx, pdf_document* doc, int num, pdf_object obj) {
  if (num < 1 || num >= doc->xref_length) {
    out_of_range(ctx, doc, num);
    return;
  }
  pdf_xref_entry* e = incremental_entry(ctx, doc, num);
  if (obj) {
    pdf_drop_object(ctx, e->obj);
    e->type = PDF_XREF_IN_FILE;
    e->ofs = 0;
    e->obj = pdf_keep_object(ctx, obj);
    pdf_set_parent_number(ctx, obj, num);
  } else {
    pdf_drop_object(ctx, e->obj);
    gf_drop_buffer(ctx, e->stm_buf);
    uint16_t gen = static_cast<uint16_t>(e->gen + 1);
    *e = pdf_xref_entry{};
    e->type = PDF_XREF_FREE;
    e->gen = gen;
  }
}

void pdf_update_stream(gf_context* ctx, pdf_document* doc, pdf_object obj, gf_buffer* buf, int compressed) {
  int num = 0;
  if (pdf_is_indirect(ctx, obj))
    num = pdf_to_num(ctx, obj);
  else if (pdf_is_heap_object(obj) && obj->kind == PDF_KIND_DICT)
    num = reinterpret_cast<pdf_dict_record*>(obj)->parent_num;
  else if (pdf_is_heap_object(obj) && obj->kind == PDF_KIND_ARRAY)
    num = reinterpret_cast<pdf_array_record*>(obj)->parent_num;
  if (num < 1 || num >= doc->xref_length) {
    out_of_range(ctx, doc, num);
    return;
  }
  pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
  // A number no section lists gets an entry of its own, in the
  // incremental section, as every change does.
  if (e == &doc->xref_absent) e = incremental_entry(ctx, doc, num);
  gf_buffer* kept = gf_keep_buffer(ctx, buf);
  gf_drop_buffer(ctx, e->stm_buf);
  e->stm_buf = kept;
  pdf_dict_put_int(ctx, obj, PDF_NAME(Length), buf ? static_cast<int64_t>(buf->len) : 0);
  if (!compressed) {
    pdf_dict_delete(ctx, obj, "Filter");
    pdf_dict_delete(ctx, obj, "DecodeParms");
  }
}

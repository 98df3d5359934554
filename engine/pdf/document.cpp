// The PDF document record: creation over a file stream, the reading of its
// cross-reference (repaired when it cannot be read), and its release.
#include "engine/pdf/document.h"

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/xref.h"

namespace {

void clear_sections(gf_context* ctx, pdf_document* doc) {
  pdf_free_xref_sections(ctx, doc->saved_xref_sections, doc->saved_num_xref_sections);
  pdf_free_xref_sections(ctx, doc->xref_sections, doc->num_xref_sections);
  doc->saved_xref_sections = nullptr;
  doc->xref_sections = nullptr;
  doc->saved_num_xref_sections = 0;
  doc->num_xref_sections = 0;
  doc->num_incremental_sections = 0;
  doc->xref_base = 0;
}

// After a repair the trailer may lack Root and Info: the last object of Type
// Catalog and the last carrying Creator or Producer stand in for them.
void recover_root_and_info(gf_context* ctx, pdf_document* doc) {
  int n = doc->xref_length;
  pdf_repair_object_streams(ctx, doc);
  pdf_object trailer = pdf_document_trailer(ctx, doc);
  bool has_root = pdf_dict_get(ctx, trailer, PDF_NAME(Root)) != PDF_NULL;
  bool has_info = pdf_dict_get(ctx, trailer, PDF_NAME(Info)) != PDF_NULL;
  for (int i = 1; i < n; i++) {
    pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, i);
    if (e->type == 0 || e->type == 'f') continue;
    pdf_holder obj;
    try {
      gf_try_scope guard(ctx);
      obj.reset(ctx, pdf_keep_object(ctx, pdf_cache_object(ctx, doc, i)->obj));
    } catch (const gf_error& err) {
      if (err.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, err);
      gf_warn(ctx, "ignoring broken object (%d 0 R)", i);
      continue;
    }
    if (!has_root && pdf_name_equal(ctx, pdf_dict_get(ctx, obj.get(), PDF_NAME(Type)), PDF_NAME(Catalog)))
      pdf_dict_put_drop(ctx, trailer, PDF_NAME(Root), pdf_new_reference(ctx, doc, i, 0));
    if (!has_info && (pdf_dict_get(ctx, obj.get(), PDF_NAME(Creator)) || pdf_dict_get(ctx, obj.get(), PDF_NAME(Producer))))
      pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), pdf_new_reference(ctx, doc, i, 0));
  }
  if (doc->crypt) pdf_drop_xref_only_objects(ctx, doc);
}

// The Encrypt dictionary: a security handler and the password logic over
// the settings record's slots, which writes the access flags.
void open_security(gf_context* ctx, pdf_document* doc) {
  pdf_object trailer = pdf_document_trailer(ctx, doc);
  pdf_object encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
  pdf_object id = pdf_dict_get(ctx, trailer, PDF_NAME(ID));
  if (pdf_is_dict(ctx, encrypt)) {
    if (!pdf_name_equal(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(Filter)), PDF_NAME(Standard)))
      gf_throw(ctx, GF_ERROR_GENERIC, "XRF1479:暗号化フィルターが\"Standard\"でない");
    // Identity crypt filters for strings and streams: nothing is encrypted.
    if (pdf_dict_get_int(ctx, encrypt, PDF_NAME(V)) >= 4 &&
        pdf_name_equal(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(StmF)), PDF_NAME(Identity)) &&
        pdf_name_equal(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(StrF)), PDF_NAME(Identity))) {
      qm_settings(ctx)->access |= QM_ACCESS_OPEN | QM_ACCESS_OWNER;
      return;
    }
    doc->crypt = pdf_new_crypt(ctx, encrypt, id);
  }
  qm_settinga* s = qm_settings(ctx);
  if (s->has_password3 && s->has_password3(ctx))
    pdf_authenticate_from_settings(ctx, doc);
  else
    pdf_authenticate_two_passwords(ctx, doc);
}

// A catalog Version above the header's raises the document's version.
void read_catalog_version(gf_context* ctx, pdf_document* doc) {
  try {
    gf_try_scope guard(ctx);
    const char* v = pdf_to_name(ctx, pdf_dict_get_key_path(ctx, pdf_document_trailer(ctx, doc),
                                                           {PDF_NAME(Root), PDF_NAME(Version)}));
    if (*v) {
      int version = static_cast<int>((gf_atof(v) + 0.05f) * 10);
      if (version > doc->version) doc->version = version;
    }
  } catch (const gf_error&) {
  }
}

}  // namespace

pdf_document* pdf_create_document(gf_context* ctx, gf_stream* file) {
  pdf_document* doc = gf_malloc_struct<pdf_document>(ctx);
  doc->refs = 1;
  pdf_lexbuf_init_large(ctx, &doc->lexbuf);
  doc->file = gf_keep_stream(ctx, file);
  return doc;
}

void pdf_init_document(gf_context* ctx, pdf_document* doc) {
  bool repair = false;
  try {
    gf_try_scope guard(ctx);
    pdf_check_header(ctx, doc);
    pdf_load_xref(ctx, doc, &doc->lexbuf.base);
  } catch (const gf_error& e) {
    clear_sections(ctx, doc);
    if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
    gf_warn(ctx, "trying to repair broken xref");
    repair = true;
  }
  if (repair) {
    if (doc->xref_index) std::memset(doc->xref_index, 0, sizeof(int) * static_cast<size_t>(doc->xref_length));
    pdf_repair_document(ctx, doc);
    pdf_rebuild_xref_index(ctx, doc);
  }
  open_security(ctx, doc);
  // A document that no password opens is left for the caller to refuse.
  if ((qm_settings(ctx)->access & QM_ACCESS_OPEN) && repair) recover_root_and_info(ctx, doc);
  read_catalog_version(ctx, doc);
}

pdf_document* pdf_open_document_with_stream(gf_context* ctx, gf_stream* file) {
  pdf_document_holder doc(ctx, pdf_create_document(ctx, file));
  pdf_init_document(ctx, doc.get());
  return doc.release();
}

pdf_document* pdf_keep_document(gf_context* ctx, pdf_document* doc) { return gf_keep(ctx, doc); }

void pdf_drop_document(gf_context* ctx, pdf_document* doc) {
  clear_sections(ctx, doc);
  gf_free(ctx, doc->xref_index);
  doc->xref_index = nullptr;
  doc->xref_length = 0;
  gf_drop_stream(ctx, doc->file);
  doc->file = nullptr;
  pdf_drop_crypt(ctx, doc->crypt);
  doc->crypt = nullptr;
  pdf_lexbuf_fin(ctx, &doc->lexbuf.base);
  for (int i = 0; i < doc->orphans_count; i++) pdf_drop_object(ctx, doc->orphans[i]);
  gf_free(ctx, doc->orphans);
  doc->orphans = nullptr;
  doc->orphans_count = doc->orphans_capacity = 0;
  gf_free(ctx, doc->page_map);
  doc->page_map = nullptr;
  doc->page_map_count = 0;
}

void pdf_release_document(gf_context* ctx, pdf_document* doc) {
  if (!doc || !gf_drop_reference(ctx, doc)) return;
  pdf_drop_document(ctx, doc);
  gf_free(ctx, doc);
}

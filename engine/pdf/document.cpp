// The PDF document record: creation over a file stream, the opening (its
// cross-reference, repaired when it cannot be read, and its security
// handler), the PDF document handler, and the release.
#include "engine/pdf/document.h"
#include "engine/pdf/parser.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "engine/foundation/hash.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/link.h"
#include "engine/pdf/object_stream_record.h"
#include "engine/pdf/optional_content.h"
#include "engine/pdf/outline.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/store_keys.h"
#include "engine/pdf/xref.h"
#include "engine/text/font.h"
#include "engine/text/type3_demand.h"

namespace {

pdf_document* as_pdf(gf_document* doc) { return reinterpret_cast<pdf_document*>(doc); }

// The generic slots over the PDF operations.
void drop_slot(gf_context* ctx, gf_document* doc) { pdf_drop_document(ctx, as_pdf(doc)); }
int needs_password_slot(gf_context* ctx, gf_document* doc) { return pdf_password_required(ctx, as_pdf(doc)); }
int authenticate_slot(gf_context* ctx, gf_document* doc, const char* password) {
  return pdf_try_password(ctx, as_pdf(doc), password);
}
int permission_slot(gf_context* ctx, gf_document* doc, int permission) {
  return pdf_permission_allowed(ctx, as_pdf(doc), permission);
}
int count_pages_slot(gf_context* ctx, gf_document* doc) { return pdf_count_tree_pages(ctx, as_pdf(doc)); }
gf_outline* outline_slot(gf_context* ctx, gf_document* doc) { return pdf_load_outline(ctx, as_pdf(doc)); }
int resolve_link_slot(gf_context* ctx, gf_document* doc, const char* uri, float* x, float* y) {
  return pdf_resolve_link(ctx, as_pdf(doc), uri, x, y);
}
int metadata_slot(gf_context* ctx, gf_document* doc, const char* key, char* buf, int size) {
  return pdf_lookup_metadata(ctx, as_pdf(doc), key, buf, size);
}

gf_document* open_slot(gf_context* ctx, const char* path) { return &pdf_open_document(ctx, path)->super; }
gf_document* open_stream_slot(gf_context* ctx, gf_stream* file) {
  return &pdf_open_document_with_stream(ctx, file)->super;
}

const char* const pdf_extensions[] = {"pdf", "pclm", "ai", nullptr};
const char* const pdf_mimetypes[] = {"application/pdf", "application/PCLm", nullptr};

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
  pdf_for_each_listed_number(doc, [&](int i) {
    if (i < 1 || i >= n) return;
    pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, i);
    if (e->type == PDF_XREF_UNSET || e->type == PDF_XREF_FREE) return;
    if (pdf_object_stream_lacks(ctx, doc, i)) {
      gf_warn(ctx, "ignoring broken object (%d 0 R)", i);
      return;
    }
    pdf_holder obj;
    try {
      gf_try_scope guard(ctx);
      obj.reset(ctx, pdf_keep_object(ctx, pdf_cache_object(ctx, doc, i)->obj));
    } catch (const gf_error& err) {
      if (err.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, err);
      gf_warn(ctx, "ignoring broken object (%d 0 R)", i);
      return;
    }
    if (!has_root && pdf_name_equal(ctx, pdf_dict_get(ctx, obj.get(), PDF_NAME(Type)), PDF_NAME(Catalog)))
      pdf_dict_put_drop(ctx, trailer, PDF_NAME(Root), pdf_new_reference(ctx, doc, i, 0));
    if (!has_info && (pdf_dict_get(ctx, obj.get(), PDF_NAME(Creator)) || pdf_dict_get(ctx, obj.get(), PDF_NAME(Producer))))
      pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), pdf_new_reference(ctx, doc, i, 0));
  });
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
      int version = gf_saturate_cast<int>((gf_atof(v) + 0.05f) * 10);
      if (version > doc->version) doc->version = version;
    }
  } catch (const gf_error&) {
  }
}

// A Type3 font keeps its document's resources; they go with this document.
void release_type3_fonts(gf_context* ctx, pdf_document* doc) {
  for (int i = 0; i < doc->type3_count; i++) {
    gf_font* font = doc->type3_fonts[i];
    try {
      gf_try_scope guard(ctx);
      if (font->t3doc) {
        if (font->t3doc != doc) gf_throw(ctx, GF_ERROR_GENERIC, "FNT133:利用できないType3フォント");
        gf_drop_type3_sources(ctx, font);
        font->t3doc = nullptr;
        if (font->t3freeres && font->t3resources) font->t3freeres(ctx, doc, font->t3resources);
        font->t3resources = nullptr;
      }
    } catch (const gf_error&) {
    }
    gf_drop_font(ctx, font);
  }
  gf_free(ctx, doc->type3_fonts);
  doc->type3_fonts = nullptr;
  doc->type3_count = doc->type3_capacity = 0;
}

}  // namespace

const gf_document_handler pdf_document_handler = {
    nullptr, open_slot, open_stream_slot, pdf_extensions, pdf_mimetypes,
};

pdf_document* pdf_create_document(gf_context* ctx, gf_stream* file) {
  // The large lexer buffer is written before it is read: all but its 64 KiB
  // is zeroed, so that a document that never fills it neither clears nor
  // touches those pages.
  static_assert(std::is_standard_layout_v<pdf_document>);
  constexpr size_t large_begin = offsetof(pdf_document, lexbuf) + offsetof(pdf_lexbuf_large, large);
  constexpr size_t large_end = large_begin + sizeof(pdf_lexbuf_large::large);
  auto* doc = static_cast<pdf_document*>(gf_malloc(ctx, sizeof(pdf_document)));
  auto* bytes = reinterpret_cast<unsigned char*>(doc);
  std::memset(bytes, 0, large_begin);
  std::memset(bytes + large_end, 0, sizeof(pdf_document) - large_end);
  gf_document& g = doc->super;
  g.refs = 1;
  g.drop_document = drop_slot;
  g.needs_password = needs_password_slot;
  g.authenticate_password = authenticate_slot;
  g.has_permission = permission_slot;
  g.load_outline = outline_slot;
  g.resolve_link = resolve_link_slot;
  // The output intent comes with the module that reads it; until then its
  // slot stays empty.
  g.count_pages = count_pages_slot;
  g.load_page = pdf_load_page_imp;
  g.lookup_metadata = metadata_slot;
  g.kind = GF_DOCUMENT_PDF;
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
    pdf_xref_index_each(&doc->xref_index, [](int32_t* slot) { *slot = 0; });
    pdf_repair_document(ctx, doc);
    pdf_rebuild_xref_index(ctx, doc);
  }
  open_security(ctx, doc);
  // A document that no password opens is left for the caller to refuse.
  if ((qm_settings(ctx)->access & QM_ACCESS_OPEN) && repair) recover_root_and_info(ctx, doc);
  // Content stays visible when its configuration cannot be read.
  try {
    gf_try_scope guard(ctx);
    pdf_load_optional_content(ctx, doc);
  } catch (const gf_error&) {
    gf_warn(ctx, "Ignoring Broken Optional Content");
  }
  read_catalog_version(ctx, doc);
}

pdf_document* pdf_open_document_with_stream(gf_context* ctx, gf_stream* file) {
  pdf_document_holder doc(ctx, pdf_create_document(ctx, file));
  pdf_init_document(ctx, doc.get());
  return doc.release();
}

pdf_document* pdf_open_document(gf_context* ctx, const char* path) {
  gf_stream_holder file(ctx, gf_open_file(ctx, path));
  return pdf_open_document_with_stream(ctx, file.get());
}

pdf_document* pdf_keep_document(gf_context* ctx, pdf_document* doc) { return gf_keep(ctx, doc); }

void pdf_drop_document(gf_context* ctx, pdf_document* doc) {
  // Many key drops follow: reap the store once, at the end.
  gf_defer_reap_start(ctx);
  pdf_forget_page_walk(ctx, doc);
  // The glyph cache is emptied here once it can be, as its entries name this
  // document's fonts.
  clear_sections(ctx, doc);
  pdf_xref_index_free(ctx, &doc->xref_index);
  doc->xref_length = 0;
  pdf_forget_object_streams(ctx, doc);
  gf_drop_stream(ctx, doc->file);
  doc->file = nullptr;
  pdf_drop_crypt(ctx, doc->crypt);
  doc->crypt = nullptr;
  release_type3_fonts(ctx, doc);
  pdf_drop_optional_content(ctx, doc);
  gf_filter_store(ctx, pdf_object_store_key_needs_reap, doc, &pdf_object_store_key_type);
  pdf_lexbuf_fin(ctx, &doc->lexbuf.base);
  gf_drop_hash_table(ctx, doc->font_resources);
  gf_drop_hash_table(ctx, doc->image_resources);
  doc->font_resources = doc->image_resources = nullptr;
  gf_drop_colorspace(ctx, doc->output_intent);
  doc->output_intent = nullptr;
  pdf_drop_shared_objects(ctx, doc);
  for (int i = 0; i < doc->orphans_count; i++) pdf_drop_object(ctx, doc->orphans[i]);
  gf_free(ctx, doc->orphans);
  doc->orphans = nullptr;
  doc->orphans_count = doc->orphans_capacity = 0;
  gf_free(ctx, doc->page_map);
  doc->page_map = nullptr;
  doc->page_map_count = 0;
  gf_defer_reap_end(ctx);
}

void pdf_release_document(gf_context* ctx, pdf_document* doc) { gf_drop_document(ctx, doc ? &doc->super : nullptr); }

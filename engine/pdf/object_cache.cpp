// The object cache: objects parsed on first use from their file offset or
// their object stream, kept in their cross-reference entries, with a repair
// of the file when an entry proves wrong; reference resolution over it.
#include <cstring>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/object_stream_record.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"

namespace {

void release_unmarked(gf_context* ctx, pdf_document* doc, bool honour_marks) {
  pdf_for_each_xref_entry(doc, [&](pdf_xref_entry* e) {
    if (!e->obj || e->stm_buf || (honour_marks && (e->mark & 1))) return;
    if (pdf_is_heap_object(e->obj) && e->obj->refs == 1) {
      pdf_drop_object(ctx, e->obj);
      e->obj = PDF_NULL;
      // Its stream must be read again for it.
      if (e->type == PDF_XREF_IN_STREAM) pdf_forget_object_stream(doc, static_cast<int>(e->ofs));
    }
  });
}

// Parses every object the stream at stm_num lists into its entry; *found
// becomes true once wanted's entry holds the stream's object.
void read_object_stream(gf_context* ctx, pdf_document* doc, int stm_num, pdf_object objstm, pdf_lexbuf* lb,
                        int wanted, bool* found) {
  int count = pdf_dict_get_int(ctx, objstm, PDF_NAME(N));
  int first = pdf_dict_get_int(ctx, objstm, PDF_NAME(First));
  if (static_cast<unsigned>(count) > PDF_MAX_OBJECT_NUMBER)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF1747:object streamオブジェクト数不正");
  if (static_cast<unsigned>(first) > PDF_MAX_OBJECT_NUMBER ||
      static_cast<int64_t>(first) + count - 1 > PDF_MAX_OBJECT_NUMBER)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF1752:object streamオブジェクト番号不正");
  int xref_len = doc->xref_length;

  // Loaded whole, so the objects can be read at their offsets in any order.
  gf_holder<gf_buffer, gf_drop_buffer> data(ctx, pdf_load_image_stream(ctx, doc, stm_num, nullptr, nullptr));
  gf_stream_holder stm(ctx, gf_open_buffer(ctx, data.get()));

  // The pair table grows as it is read: N alone does not claim memory.
  struct pair {
    int num;
    int64_t ofs;
  };
  std::vector<pair, gf_allocator<pair>> pairs{gf_allocator<pair>(ctx)};
  pairs.reserve(static_cast<size_t>(std::min(count, 1024)));
  for (int i = 0; i < count; i++) {
    if (pdf_lex_token(ctx, stm.get(), lb) != PDF_TOK_INT)
      gf_throw(ctx, GF_ERROR_GENERIC, "XRF1767:不正object stream(%d 0 R)", stm_num);
    int64_t n = lb->i;
    if (pdf_lex_token(ctx, stm.get(), lb) != PDF_TOK_INT)
      gf_throw(ctx, GF_ERROR_GENERIC, "XRF1773:不正object stream(%d 0 R)", stm_num);
    if (n < 1 || n >= xref_len) {
      gf_warn(ctx, "object stream object out of range, skipping");
      continue;
    }
    pairs.push_back(pair{static_cast<int>(n), lb->i});
  }

  for (const pair& p : pairs) {
    gf_seek(ctx, stm.get(), first + p.ofs, 0);
    pdf_holder obj(ctx, pdf_parse_stream_object(ctx, doc, stm.get(), lb));
    pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, p.num);
    pdf_set_parent_number(ctx, obj.get(), p.num);
    if (e->type != PDF_XREF_IN_STREAM || e->ofs != stm_num) continue;
    if (e->obj) {
      if (pdf_compare_objects(ctx, e->obj, obj.get()))
        gf_warn(ctx, "Encountered new definition for object %d - keeping the original one", p.num);
    } else {
      e->obj = obj.release();
      gf_drop_buffer(ctx, e->stm_buf);
      e->stm_buf = nullptr;
    }
    if (p.num == wanted) *found = true;
  }
}

}  // namespace

pdf_xref_entry* pdf_cache_object(gf_context* ctx, pdf_document* doc, int num) {
  if (num < 1 || num >= doc->xref_length)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF2080:不正オブジェクト番号(%d 0 R)", num);
  pdf_xref_entry* x;
  for (;;) {
    x = pdf_get_xref_entry(ctx, doc, num);
    if (x->obj) return x;
    if (x->type == PDF_XREF_FREE) break;
    if (x->type == PDF_XREF_IN_STREAM) {
      pdf_xref_entry* found =
          pdf_load_object_stream(ctx, doc, static_cast<int>(x->ofs), &doc->lexbuf.base, num);
      if (!found) gf_throw(ctx, GF_ERROR_GENERIC, "XRF2152:object streamロード不可");
      if (!found->obj) gf_throw(ctx, GF_ERROR_GENERIC, "XRF2155:オブジェクト(%d 0 R)をobject streamで検索不可", num);
      x = found;
      break;
    }
    if (x->type != PDF_XREF_IN_FILE) gf_throw(ctx, GF_ERROR_GENERIC, "XRF2170:オブジェクト(%d 0 R)無し", num);

    int rnum = num, rgen = 0, try_repair = 0;
    bool parsed = false;
    try {
      gf_try_scope guard(ctx);
      gf_seek(ctx, doc->file, x->ofs, 0);
      int64_t stm_ofs = 0;
      x->obj = pdf_parse_indirect_object(ctx, doc, doc->file, &doc->lexbuf.base, &rnum, &rgen, &stm_ofs, &try_repair);
      x->stm_ofs = stm_ofs;
      parsed = true;
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_TRY_LATER || !try_repair) gf_rethrow_error(ctx, e);
    }
    if (parsed) {
      if (rnum == num) {
        if (pdf_crypt* crypt = doc->crypt) {
          unsigned char key[32];
          pdf_crypt_wipe wipe(key, sizeof key);
          int n = pdf_compute_object_key(crypt, &crypt->strf, x->num, x->gen, key);
          pdf_decrypt_object_strings(ctx, crypt, x->obj, key, n);
        }
        break;
      }
      pdf_drop_object(ctx, x->obj);
      *x = pdf_xref_entry{};
      x->type = PDF_XREF_FREE;
      x->ofs = -1;
      if (doc->repair_attempted) break;
    }
    try {
      gf_try_scope guard(ctx);
      pdf_repair_document(ctx, doc);
      pdf_rebuild_xref_index(ctx, doc);
      pdf_repair_object_streams(ctx, doc);
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
      if (rnum == num) gf_throw(ctx, GF_ERROR_GENERIC, "XRF2134:不正オブジェクト(%d 0 R)", num);
      gf_throw(ctx, GF_ERROR_GENERIC, "XRF2137:検索したオブジェクト(%d 0 R)は(%d 0 R)でない", rnum, num);
    }
  }
  pdf_set_parent_number(ctx, x->obj, num);
  return x;
}

pdf_object pdf_resolve_one_reference(gf_context* ctx, pdf_object ref) {
  if (!pdf_is_indirect(ctx, ref)) return ref;
  pdf_document* doc = pdf_object_document(ctx, ref);
  if (!doc) return PDF_NULL;
  int num = pdf_to_num(ctx, ref);
  if (num <= 0) {
    gf_warn(ctx, "invalid indirect reference (%d 0 R)", num);
    return PDF_NULL;
  }
  try {
    gf_try_scope guard(ctx);
    return pdf_cache_object(ctx, doc, num)->obj;
  } catch (const gf_error& e) {
    if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
    gf_warn(ctx, "cannot load object (%d 0 R) into cache", num);
    return PDF_NULL;
  }
}

pdf_object pdf_resolve_indirect(gf_context* ctx, pdf_object ref) {
  for (int i = 0; i < 9 && pdf_is_indirect(ctx, ref); i++) ref = pdf_resolve_one_reference(ctx, ref);
  if (pdf_is_indirect(ctx, ref)) {
    gf_warn(ctx, "too many indirections (possible indirection cycle involving %d 0 R)", pdf_to_num(ctx, ref));
    return PDF_NULL;
  }
  return ref;
}

pdf_xref_entry* pdf_load_object_stream(gf_context* ctx, pdf_document* doc, int stm_num, pdf_lexbuf* lb,
                                       int wanted) {
  pdf_holder objstm(ctx, pdf_keep_object(ctx, pdf_cache_object(ctx, doc, stm_num)->obj));
  pdf_mark_scope loading(ctx, objstm.get());
  if (loading.already_marked()) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1730:object stream再帰定義");
  // Read whole before: what it did not give then, it does not hold.
  if (pdf_object_stream_was_read(doc, stm_num)) return nullptr;
  bool found = false;
  try {
    gf_try_scope guard(ctx);
    read_object_stream(ctx, doc, stm_num, objstm.get(), lb, wanted, &found);
  } catch (const gf_error& e) {
    // One that ran out of memory may do better later.
    if (e.code() == GF_ERROR_TRY_LATER || e.code() == GF_ERROR_OUT_OF_MEMORY) gf_rethrow_error(ctx, e);
    // A stream that fails fails the same way each time; what it gave before
    // it failed stays.
    pdf_note_object_stream_read(ctx, doc, stm_num);
    if (!found) gf_rethrow_error(ctx, e);
    gf_warn(ctx, "ignoring broken object stream (%d 0 R)", stm_num);
    return pdf_get_xref_entry(ctx, doc, wanted);
  }
  pdf_note_object_stream_read(ctx, doc, stm_num);
  return found ? pdf_get_xref_entry(ctx, doc, wanted) : nullptr;
}

void pdf_mark_cached_objects(gf_context*, pdf_document* doc) {
  pdf_for_each_xref_entry(doc, [](pdf_xref_entry* e) {
    if (e->obj) e->mark |= 1;
  });
}

void pdf_clear_unmarked_cached_objects(gf_context* ctx, pdf_document* doc) { release_unmarked(ctx, doc, true); }

void pdf_drop_xref_only_objects(gf_context* ctx, pdf_document* doc) { release_unmarked(ctx, doc, false); }

int pdf_lookup_metadata(gf_context* ctx, pdf_document* doc, const char* key, char* buf, int size) {
  size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  if (!std::strcmp(key, "format"))
    return static_cast<int>(gf_snprintf(buf, n, "PDF %d.%d", doc->version / 10, doc->version % 10));
  if (!std::strcmp(key, "encryption")) {
    pdf_crypt* crypt = doc->crypt;
    if (!crypt) {
      gf_strlcpy(buf, "None", n);
      return 4;
    }
    int method = crypt->stmf.method;
    const char* name = method == PDF_CRYPT_RC4                                    ? "RC4"
                       : method == PDF_CRYPT_AESV2 || method == PDF_CRYPT_AESV3 ? "AES"
                       : method == 4                                            ? "Unknown"
                                                                                : "None";
    return static_cast<int>(gf_snprintf(buf, n, "Standard V%d R%d %d-bit %s", crypt->v, crypt->r, crypt->length, name));
  }
  if (!std::strncmp(key, "info:", 5)) {
    pdf_object info = pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Info));
    if (!info) return -1;
    pdf_object value = pdf_dict_get_by_string(ctx, info, key + 5);
    if (!value) return -1;
    char* text = pdf_text_string_to_utf8(ctx, value);
    gf_block_guard guard(ctx, text);
    gf_strlcpy(buf, text, n);
    return static_cast<int>(std::strlen(text));
  }
  return -1;
}

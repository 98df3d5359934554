// The object cache: objects parsed on first use from their file offset or
// their object stream, kept in their cross-reference entries, with a repair
// of the file when an entry proves wrong; reference resolution over it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/object_skim.h"
#include "engine/pdf/object_stream_record.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/plain_integers.h"
#include "engine/pdf/xref.h"

namespace {

void release_unmarked(gf_context* ctx, pdf_document* doc, bool honour_marks) {
  pdf_for_each_xref_entry(doc, [&](pdf_xref_entry* e) {
    if (!e->obj || e->stm_buf || (honour_marks && (e->mark & 1))) return;
    if (pdf_is_heap_object(e->obj) && e->obj->refs == 1) {
      pdf_drop_object(ctx, e->obj);
      e->obj = PDF_NULL;
      // Its stream must be read again for it.
      if (e->type == PDF_XREF_IN_STREAM) pdf_forget_object_stream(ctx, doc, static_cast<int>(e->ofs));
    }
  });
}

bool may_do_better_later(const gf_error& e) {
  return e.code() == GF_ERROR_TRY_LATER || e.code() == GF_ERROR_OUT_OF_MEMORY;
}

// A pair of the header written plainly, each number of at most eight
// digits (which the integer reader takes as they are) and starting among
// the window's first bytes: read at once, as a stream of thousands of
// objects costs two lexer calls for each otherwise. False, with nothing
// read, for any other text.
bool plain_pair(gf_stream* stm, int64_t* num, int64_t* offset) {
  using namespace pdf_lex_classes;
  pdf_plain_integers in(stm);
  if (!in.ready()) return false;
  in.white();
  if (!in.integer(num, CLASS_WHITE) || !in.white() || !in.integer(offset, CLASS_WHITE | CLASS_DELIMITER))
    return false;
  in.consume(stm);
  return true;
}

// Reads and records the header of the stream at stm_num: N and First from
// its dictionary, the decoded data, and the pairs of numbers and offsets.
pdf_object_stream* read_object_stream(gf_context* ctx, pdf_document* doc, int stm_num, pdf_object objstm,
                                      pdf_lexbuf* lb) {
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
  std::vector<pdf_object_stream_pair, gf_allocator<pdf_object_stream_pair>> pairs{
      gf_allocator<pdf_object_stream_pair>(ctx)};
  pairs.reserve(static_cast<size_t>(std::min(count, 1024)));
  for (int i = 0; i < count; i++) {
    int64_t n = 0, offset = 0;
    if (!plain_pair(stm.get(), &n, &offset)) {
      if (pdf_lex_int_token(ctx, stm.get(), lb) != PDF_TOK_INT)
        gf_throw(ctx, GF_ERROR_GENERIC, "XRF1767:不正object stream(%d 0 R)", stm_num);
      n = lb->i;
      if (pdf_lex_int_token(ctx, stm.get(), lb) != PDF_TOK_INT)
        gf_throw(ctx, GF_ERROR_GENERIC, "XRF1773:不正object stream(%d 0 R)", stm_num);
      offset = lb->i;
    } else {
      lb->i = offset;
    }
    if (n < 1 || n >= xref_len) {
      gf_warn(ctx, "object stream object out of range, skipping");
      continue;
    }
    const int64_t pos = offset > INT64_MAX - first ? INT64_MAX : first + offset;
    pairs.push_back(pdf_object_stream_pair{static_cast<int>(n), pos});
  }

  auto* table = gf_malloc_array_of<pdf_object_stream_pair>(ctx, std::max<size_t>(pairs.size(), 1));
  std::copy(pairs.begin(), pairs.end(), table);
  pdf_object_stream* s = pdf_note_object_stream(ctx, doc, stm_num, stm.release(), table, int(pairs.size()));
  if (s->data) {
    s->bytes = data->data;
    s->length = data->len;
  }
  // A number the tables place elsewhere, or whose object is already in the
  // cache, is not looked for here.
  int elsewhere = 0;
  for (int i = 0; i < s->count; i++) {
    const int num = pdf_object_stream_num_at(s, i);
    if (i > 0 && num == pdf_object_stream_num_at(s, i - 1)) continue;
    const pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
    if (e->type != PDF_XREF_IN_STREAM || e->ofs != stm_num || e->obj) elsewhere++;
  }
  pdf_settle_object_stream_numbers(ctx, s, elsewhere);
  return s;
}

// The object at a place of the header; the cache records its parent
// numbers.
pdf_object parse_place(gf_context* ctx, pdf_document* doc, const pdf_object_stream* s, pdf_lexbuf* lb, int place) {
  gf_seek(ctx, s->data, s->pairs[place].pos, 0);
  return pdf_parse_stream_object(ctx, doc, s->data, lb);
}

// What reading the stream in order does with the object parsed at a place
// (its reference is taken): the first definition of a number goes to its
// entry when that waits for it (true; the caller settles the number), a
// later one is compared with the one kept.
bool keep_parsed(gf_context* ctx, pdf_document* doc, const pdf_object_stream* s, int place, pdf_object obj) {
  pdf_holder held(ctx, obj);
  const int num = s->pairs[place].num;
  pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
  if (e->type != PDF_XREF_IN_STREAM || e->ofs != s->num) return false;
  if (e->obj) {
    if (pdf_compare_objects(ctx, e->obj, obj))
      gf_warn(ctx, "Encountered new definition for object %d - keeping the original one", num);
    return false;
  }
  e->obj = held.release();
  gf_drop_buffer(ctx, e->stm_buf);
  e->stm_buf = nullptr;
  return true;
}

// The object at place could not be parsed (error e). Reading the whole
// stream would have stopped at the first place that fails, so the places
// before it not yet known to parse are read, in order, as it would have
// read them, to find that one, where the stream breaks. The lookup that read
// the header gets its error, as that reading would have given it; a later
// one, which that reading would have given no object, gets a warning.
void break_stream(gf_context* ctx, pdf_document* doc, pdf_object_stream* s, pdf_lexbuf* lb, int place,
                  const gf_error& e, bool read_now) {
  if (may_do_better_later(e)) gf_rethrow_error(ctx, e);
  gf_error failure = e;
  int at = place, given = 0;
  for (int p = s->verified; p < place; p++) {
    // The first definition of a number given already parsed.
    const int num = s->pairs[p].num;
    const pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
    if (x->obj && x->type == PDF_XREF_IN_STREAM && x->ofs == s->num &&
        pdf_object_stream_place_at(s, pdf_object_stream_first(s, num)) == p)
      continue;
    pdf_object obj;
    try {
      gf_try_scope guard(ctx);
      obj = parse_place(ctx, doc, s, lb, p);
    } catch (const gf_error& earlier) {
      if (may_do_better_later(earlier)) {
        pdf_settle_object_stream_numbers(ctx, s, given);
        gf_rethrow_error(ctx, earlier);
      }
      failure = earlier;
      at = p;
      break;
    }
    given += keep_parsed(ctx, doc, s, p, obj);
  }
  s->verified = s->broken = at;
  pdf_settle_object_stream_numbers(ctx, s, given);
  if (read_now) gf_rethrow_error(ctx, failure);
  gf_warn(ctx, "ignoring broken object stream (%d 0 R)", s->num);
}

// The object of wanted parsed from the stream into its entry, as reading
// the stream's objects in the header's order would give it, the others left
// unparsed.
pdf_xref_entry* give_object(gf_context* ctx, pdf_document* doc, pdf_object_stream* s, pdf_lexbuf* lb, int wanted,
                            bool read_now) {
  if (!s->data) return nullptr;
  const int k = pdf_object_stream_first(s, wanted);
  if (k < 0 || pdf_object_stream_place_at(s, k) >= s->broken) return nullptr;
  pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, wanted);
  if (x->type != PDF_XREF_IN_STREAM || x->ofs != s->num) return nullptr;
  if (x->obj) return x;
  pdf_object obj;
  try {
    gf_try_scope guard(ctx);
    obj = parse_place(ctx, doc, s, lb, pdf_object_stream_place_at(s, k));
  } catch (const gf_error& e) {
    break_stream(ctx, doc, s, lb, pdf_object_stream_place_at(s, k), e, read_now);
    return nullptr;
  }
  keep_parsed(ctx, doc, s, pdf_object_stream_place_at(s, k), obj);
  // Its later definitions, compared with the first. Settled only then: the
  // last number settled lets go of the pairs.
  for (int j = k + 1; j < s->count && pdf_object_stream_num_at(s, j) == wanted; j++) {
    const int place = pdf_object_stream_place_at(s, j);
    if (place >= s->broken) break;
    try {
      gf_try_scope guard(ctx);
      obj = parse_place(ctx, doc, s, lb, place);
    } catch (const gf_error& e) {
      if (may_do_better_later(e)) {
        pdf_settle_object_stream_numbers(ctx, s, 1);
        gf_rethrow_error(ctx, e);
      }
      break_stream(ctx, doc, s, lb, place, e, false);
      break;
    }
    keep_parsed(ctx, doc, s, place, obj);
  }
  pdf_settle_object_stream_numbers(ctx, s, 1);
  return x;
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
  // Most references name an object the cache holds already: it is taken
  // as pdf_cache_object would give it, without a try around the lookup.
  if (pdf_is_heap_object(ref) && ref->kind == PDF_KIND_INDIRECT) {
    const auto* r = reinterpret_cast<const pdf_reference_record*>(ref);
    if (r->doc && r->num >= 1 && r->num < r->doc->xref_length) {
      const pdf_object obj = pdf_get_xref_entry(ctx, r->doc, r->num)->obj;
      if (obj && !(pdf_is_heap_object(obj) && obj->kind == PDF_KIND_INDIRECT)) return obj;
    }
  }
  for (int i = 0; i < 9 && pdf_is_indirect(ctx, ref); i++) ref = pdf_resolve_one_reference(ctx, ref);
  if (pdf_is_indirect(ctx, ref)) {
    gf_warn(ctx, "too many indirections (possible indirection cycle involving %d 0 R)", pdf_to_num(ctx, ref));
    return PDF_NULL;
  }
  return ref;
}

pdf_xref_entry* pdf_load_object_stream(gf_context* ctx, pdf_document* doc, int stm_num, pdf_lexbuf* lb,
                                       int wanted) {
  // What an object stream holds is never a stream: a repaired table that
  // places the stream in one (itself, say) is refused here, before the
  // lookup of the stream could come back to this one without end.
  if (stm_num >= 1 && stm_num < doc->xref_length) {
    const pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, stm_num);
    if (e->type == PDF_XREF_IN_STREAM && !e->obj) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1730:object stream再帰定義");
  }
  pdf_holder objstm(ctx, pdf_keep_object(ctx, pdf_cache_object(ctx, doc, stm_num)->obj));
  pdf_mark_scope loading(ctx, objstm.get());
  if (loading.already_marked()) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1730:object stream再帰定義");
  pdf_object_stream* s = pdf_find_object_stream(doc, stm_num);
  const bool read_now = !s;
  if (!s) {
    try {
      gf_try_scope guard(ctx);
      s = read_object_stream(ctx, doc, stm_num, objstm.get(), lb);
    } catch (const gf_error& e) {
      if (may_do_better_later(e)) gf_rethrow_error(ctx, e);
      // A header that fails fails the same way each time.
      pdf_note_object_stream(ctx, doc, stm_num, nullptr, nullptr, 0);
      gf_rethrow_error(ctx, e);
    }
  }
  return give_object(ctx, doc, s, lb, wanted, read_now);
}

bool pdf_object_stream_lacks(gf_context* ctx, pdf_document* doc, int num) {
  if (num < 1 || num >= doc->xref_length) return false;
  const pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
  if (x->obj || x->type != PDF_XREF_IN_STREAM || x->ofs < 1 || x->ofs >= doc->xref_length) return false;
  const pdf_object_stream* s = pdf_find_object_stream(doc, static_cast<int>(x->ofs));
  // The stream's own object must be in the cache, as its lookup would find it.
  if (!s || !pdf_get_xref_entry(ctx, doc, s->num)->obj) return false;
  if (!s->data) return true;
  const int k = pdf_object_stream_first(s, num);
  return k < 0 || pdf_object_stream_place_at(s, k) >= s->broken;
}

bool pdf_peek_unparsed_name(gf_context* ctx, pdf_object ref, const char* key, char name[PDF_SKIM_NAME_SIZE]) {
  if (!pdf_is_indirect(ctx, ref)) return false;
  pdf_document* doc = pdf_object_document(ctx, ref);
  const int num = pdf_to_num(ctx, ref);
  if (!doc || num < 1 || num >= doc->xref_length) return false;
  // What pdf_cache_object and pdf_load_object_stream would check before
  // they parse the object from its place.
  const pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
  if (x->obj || x->type != PDF_XREF_IN_STREAM || x->ofs < 1 || x->ofs >= doc->xref_length) return false;
  const int stm_num = static_cast<int>(x->ofs);
  const pdf_object stm_obj = pdf_get_xref_entry(ctx, doc, stm_num)->obj;
  if (!stm_obj || (pdf_is_heap_object(stm_obj) && (stm_obj->flags & PDF_FLAG_MARKED))) return false;
  const pdf_object_stream* s = pdf_find_object_stream(doc, stm_num);
  if (!s || !s->data || !s->bytes) return false;
  const int k = pdf_object_stream_first(s, num);
  if (k < 0) return false;
  const int place = pdf_object_stream_place_at(s, k);
  // A number the header gives again is parsed again, to be compared.
  if (place >= s->broken || (k + 1 < s->count && pdf_object_stream_num_at(s, k + 1) == num)) return false;
  // The parse would hold a try for each level, on top of those held now.
  if (gf_try_depth(ctx) + PDF_SKIM_MAX_DEPTH + 8 > GF_MAX_TRY_DEPTH) return false;
  const int64_t pos = s->pairs[place].pos;
  if (pos < 0 || static_cast<uint64_t>(pos) >= s->length) return false;
  return pdf_skim_dict_name(s->bytes + pos, s->bytes + s->length, key, name);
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

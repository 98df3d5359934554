// Repair of a damaged file: one scan of the whole file for object headers,
// stream extents and trailer dictionaries, from which a new cross-reference
// section and trailer are built; then the objects of object streams are
// indexed.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/foundation/filter.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/object_stream_record.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"

namespace {

struct scan_record {
  int num;
  int gen;
  int64_t ofs;
  int64_t stm_ofs;
  int stm_len;
};

inline bool is_white(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

int64_t checked_tell(gf_context* ctx, gf_stream* file, const char* message) {
  int64_t pos = gf_tell(ctx, file);
  if (pos < 0) gf_throw(ctx, GF_ERROR_GENERIC, "%s", message);
  return pos;
}

// The values a scan collects: each slot holds one reference.
struct collected {
  gf_context* ctx;
  pdf_object encrypt = PDF_NULL;
  pdf_object id = PDF_NULL;
  pdf_object info = PDF_NULL;
  std::vector<pdf_object, gf_allocator<pdf_object>> roots;
  explicit collected(gf_context* c) : ctx(c), roots(gf_allocator<pdf_object>(c)) { roots.reserve(4); }
  ~collected() {
    pdf_drop_object(ctx, encrypt);
    pdf_drop_object(ctx, id);
    pdf_drop_object(ctx, info);
    for (pdf_object r : roots) pdf_drop_object(ctx, r);
  }
  static void replace(gf_context* ctx, pdf_object* slot, pdf_object value) {
    pdf_object kept = pdf_keep_object(ctx, value);
    pdf_drop_object(ctx, *slot);
    *slot = kept;
  }
  void add_root(pdf_object root) {
    pdf_holder kept(ctx, pdf_keep_object(ctx, root));
    roots.push_back(kept.get());
    kept.release();
  }
};

// A token read inside a try: try-later errors pass on, any other error
// warns and gives false.
bool lex_or_warn(gf_context* ctx, pdf_token (*lex)(gf_context*, gf_stream*, pdf_lexbuf*), gf_stream* file,
                 pdf_lexbuf* lb, pdf_token* tok, const char* warning) {
  try {
    gf_try_scope guard(ctx);
    *tok = lex(ctx, file, lb);
    return true;
  } catch (const gf_error& e) {
    if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
    gf_warn(ctx, "%s", warning);
    return false;
  }
}

bool is_raw_int(pdf_object obj) { return pdf_is_heap_object(obj) && obj->kind == PDF_KIND_INT; }

// Reads on to just past the first "endstream" that begins after the first of
// the nine bytes w read last, or to the end of the file, and leaves in w the
// nine bytes read last: where a scan that moves w on a byte at a time stops.
// The file is searched a block at a time, the block after the last eight
// bytes of the one before, and read again from the place found.
void scan_to_endstream(gf_context* ctx, gf_stream* file, char* w) {
  constexpr std::string_view kEnd = "endstream";
  constexpr size_t kKept = kEnd.size() - 1, kBlock = 4096;
  char seen[kKept + kBlock];
  std::memcpy(seen, w + 1, kKept);
  for (;;) {
    const size_t got = gf_read(ctx, file, reinterpret_cast<unsigned char*>(seen + kKept), kBlock);
    const size_t at = std::string_view(seen, kKept + got).find(kEnd);
    if (at != std::string_view::npos) {
      const int64_t seen_from = gf_tell(ctx, file) - static_cast<int64_t>(kKept + got);
      gf_seek(ctx, file, seen_from + static_cast<int64_t>(at + kEnd.size()), 0);
      std::memcpy(w, kEnd.data(), kEnd.size());
      return;
    }
    if (got == 0) break;
    std::memmove(seen, seen + got, kKept);
  }
  gf_seek(ctx, file, gf_tell(ctx, file) - static_cast<int64_t>(kEnd.size()), 0);
  gf_read(ctx, file, reinterpret_cast<unsigned char*>(w), kEnd.size());
}

// The body of one object after its "obj"; gives the token that follows it,
// with *next_pos the position where that token's reading began.
pdf_token repair_object(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb, int64_t* stm_ofs, int* stm_len,
                        collected* found, pdf_holder* root, int64_t* next_pos) {
  gf_stream* file = doc->file;
  *stm_ofs = 0;
  *stm_len = -1;
  int64_t length = 0;

  pdf_token tok = pdf_lex_token(ctx, file, lb);
  if (tok == PDF_TOK_OPEN_DICT) {
    pdf_holder dict;
    try {
      gf_try_scope guard(ctx);
      dict.reset(ctx, pdf_parse_dict(ctx, doc, file, lb));
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_TRY_LATER || file->eof) gf_rethrow_error(ctx, e);
      dict.reset(ctx, pdf_new_dict(ctx, doc, 0));
    }
    if (pdf_dict_get(ctx, dict.get(), PDF_NAME(Type)) == PDF_NAME(XRef)) {
      if (pdf_object v = pdf_dict_get(ctx, dict.get(), PDF_NAME(Encrypt))) collected::replace(ctx, &found->encrypt, v);
      if (pdf_object v = pdf_dict_get(ctx, dict.get(), PDF_NAME(ID))) collected::replace(ctx, &found->id, v);
      root->reset(ctx, pdf_keep_object(ctx, pdf_dict_get(ctx, dict.get(), PDF_NAME(Root))));
    }
    pdf_object len = pdf_dict_get(ctx, dict.get(), PDF_NAME(Length));
    if (is_raw_int(len)) length = reinterpret_cast<pdf_int_record*>(len)->value;
  }

  while (tok != PDF_TOK_STREAM && tok != PDF_TOK_ENDOBJ && tok != PDF_TOK_ERROR && tok != PDF_TOK_EOF &&
         tok != PDF_TOK_INT) {
    *next_pos = checked_tell(ctx, file, "REPA130:ファイル位置不明");
    tok = pdf_lex_token(ctx, file, lb);
  }
  if (tok != PDF_TOK_STREAM) return tok;

  int c = gf_read_byte(ctx, file);
  if (c == '\r' && gf_peek_byte(ctx, file) == '\n') gf_read_byte(ctx, file);
  *stm_ofs = checked_tell(ctx, file, "REPA146:シークできない");

  bool at_end = false;
  if (length > 0) {
    gf_seek(ctx, file, *stm_ofs + length, 0);
    pdf_token t = PDF_TOK_ERROR;
    lex_or_warn(ctx, pdf_lex_token, file, lb, &t, "cannot find endstream token, falling back to scanning");
    at_end = t == PDF_TOK_ENDSTREAM;
    if (!at_end) gf_seek(ctx, file, *stm_ofs, 0);
  }
  if (!at_end) {
    char* w = lb->scratch;
    size_t n = gf_read(ctx, file, reinterpret_cast<unsigned char*>(w), 9);
    if (n == 9 && std::memcmp(w, "endstream", 9) != 0) scan_to_endstream(ctx, file, w);
    *stm_len = static_cast<int>(gf_tell(ctx, file) - *stm_ofs - 9);
  }

  *next_pos = checked_tell(ctx, file, "REPA183:ファイル位置不明");
  tok = pdf_lex_token(ctx, file, lb);
  if (tok != PDF_TOK_ENDOBJ) {
    gf_warn(ctx, "object missing 'endobj' token");
    return tok;
  }
  *next_pos = checked_tell(ctx, file, "REPA193:ファイル位置不明");
  return pdf_lex_token(ctx, file, lb);
}

// A reference bound to this document in place of one that may not be.
pdf_object rebind(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  if (!pdf_is_indirect(ctx, obj)) return pdf_keep_object(ctx, obj);
  return pdf_new_reference(ctx, doc, pdf_to_num(ctx, obj), reinterpret_cast<pdf_reference_record*>(obj)->gen);
}

// Sets a value inside a cached object without treating it as a change of
// the document: repair corrects what was read, it does not edit the file.
void put_uncounted(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value, pdf_object* old) {
  auto* d = reinterpret_cast<pdf_dict_record*>(dict);
  struct restore {
    pdf_dict_record* d;
    int parent;
    ~restore() { d->parent_num = parent; }
  } r{d, d->parent_num};
  d->parent_num = 0;
  pdf_dict_get_put_drop(ctx, dict, key, value, old);
}

void repair_one_object_stream(gf_context* ctx, pdf_document* doc, int stm_num) {
  pdf_lexbuf_scope lbs(ctx);
  pdf_lexbuf* lb = &lbs.lb;
  int count = pdf_dict_get_int(ctx, pdf_cache_object(ctx, doc, stm_num)->obj, PDF_NAME(N));
  gf_stream_holder stm(ctx, pdf_open_stream_by_number(ctx, doc, stm_num));
  // Only the header is read, its numbers in place, as the loading of the
  // stream reads them.
  gf_read_flate_start(stm.get());
  for (int i = 0; i < count; i++) {
    if (pdf_lex_int_token(ctx, stm.get(), lb) != PDF_TOK_INT)
      gf_throw(ctx, GF_ERROR_GENERIC, "REPA230:不正オブジェクト (%d 0 R)", stm_num);
    int64_t n = lb->i;
    if (n < 0 || n >= doc->xref_length) {
      gf_warn(ctx, "ignoring object with invalid object number (%d %d R)", static_cast<int>(n), i);
      pdf_lex_int_token(ctx, stm.get(), lb);
      continue;
    }
    pdf_xref_entry* e = pdf_populating_entry(ctx, doc, static_cast<int>(n));
    pdf_drop_object(ctx, e->obj);
    e->obj = PDF_NULL;
    e->type = PDF_XREF_IN_STREAM;
    e->ofs = stm_num;
    e->gen = static_cast<uint16_t>(i);
    e->num = static_cast<int32_t>(n);
    e->stm_ofs = 0;
    if (pdf_lex_int_token(ctx, stm.get(), lb) != PDF_TOK_INT)
      gf_throw(ctx, GF_ERROR_GENERIC, "REPA256:不正オブジェクト (%d 0 R)", stm_num);
  }
}

}  // namespace

void pdf_keep_orphan(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  if (doc->orphans_count == doc->orphans_capacity) {
    int capacity = doc->orphans_capacity ? doc->orphans_capacity * 2 : 32;
    try {
      gf_try_scope guard(ctx);
      doc->orphans = gf_realloc_array_of(ctx, doc->orphans, static_cast<size_t>(capacity));
    } catch (const gf_error& e) {
      pdf_drop_object(ctx, obj);
      gf_rethrow_error(ctx, e);
    }
    doc->orphans_capacity = capacity;
  }
  doc->orphans[doc->orphans_count++] = obj;
}

void pdf_discard_xref(gf_context* ctx, pdf_document* doc) {
  pdf_holder trailer(ctx, pdf_keep_object(ctx, pdf_document_trailer(ctx, doc)));
  pdf_free_xref_sections(ctx, doc->saved_xref_sections, doc->saved_num_xref_sections);
  doc->saved_xref_sections = doc->xref_sections;
  doc->saved_num_xref_sections = doc->num_xref_sections;
  doc->xref_sections = nullptr;
  doc->num_xref_sections = 0;
  doc->startxref = 0;
  doc->num_incremental_sections = 0;
  doc->xref_base = 0;
  pdf_populating_entry(ctx, doc, 0);
  doc->xref_sections[0].trailer = trailer.release();
}

void pdf_repair_document(gf_context* ctx, pdf_document* doc) {
  gf_warn(ctx, "repairing PDF document");
  if (doc->repair_attempted) gf_throw(ctx, GF_ERROR_GENERIC, "REPA338:修復不能");
  doc->repair_attempted = 1;
  pdf_discard_xref(ctx, doc);
  pdf_forget_object_streams(ctx, doc);

  gf_stream* file = doc->file;
  pdf_lexbuf* lb = &doc->lexbuf.base;
  gf_seek(ctx, file, 0, 0);
  size_t n = gf_read(ctx, file, reinterpret_cast<unsigned char*>(lb->scratch),
                     std::min<size_t>(static_cast<size_t>(lb->size), 1024));
  gf_seek(ctx, file, 0, 0);
  if (n >= 5) {
    for (size_t j = 0; j <= n - 5; j++) {
      if (std::memcmp(lb->scratch + j, "%PDF", 4) == 0) {
        gf_seek(ctx, file, static_cast<int64_t>(j + 8), 0);
        break;
      }
    }
  }
  int c;
  while ((c = gf_read_byte(ctx, file)) == ' ' || c == '%') {
  }
  if (c != GF_EOF) gf_unread_byte(ctx, file);
  int64_t pos = checked_tell(ctx, file, "REPA383:ファイル位置不明");

  collected found(ctx);
  std::vector<scan_record, gf_allocator<scan_record>> list{gf_allocator<scan_record>(ctx)};
  list.reserve(1024);
  int64_t num = 0, gen = 0, num_ofs = 0, gen_ofs = 0;
  int maxnum = 0;
  pdf_token tok = PDF_TOK_ERROR;
  bool have_token = false;
  for (;;) {
    if (!have_token && !lex_or_warn(ctx, pdf_lex_token_repair, file, lb, &tok, "skipping ahead to next token")) {
      while ((c = gf_read_byte(ctx, file)) != GF_EOF && !is_white(c)) {
      }
      pos = checked_tell(ctx, file, "REPA383:ファイル位置不明");
      continue;
    }
    have_token = false;

    if (tok == PDF_TOK_INT) {
      if (lb->i < 0) {
        num = gen = 0;
      } else {
        num = gen;
        num_ofs = gen_ofs;
        gen = lb->i;
        gen_ofs = pos;
      }
    } else if (tok == PDF_TOK_OBJ) {
      int64_t stm_ofs = 0;
      int stm_len = -1;
      pdf_holder root;
      try {
        gf_try_scope guard(ctx);
        tok = repair_object(ctx, doc, lb, &stm_ofs, &stm_len, &found, &root, &pos);
      } catch (const gf_error& e) {
        if (e.code() == GF_ERROR_TRY_LATER || found.roots.empty()) gf_rethrow_error(ctx, e);
        gf_warn(ctx, "cannot parse object (%d %d R) - ignoring rest of file", static_cast<int>(num),
                static_cast<int>(gen));
        break;
      }
      if (root) found.add_root(root.get());
      if (num < 1 || num > PDF_MAX_OBJECT_NUMBER) {
        gf_warn(ctx, "ignoring object with invalid object number (%d %d R)", static_cast<int>(num),
                static_cast<int>(gen));
      } else {
        int g = static_cast<int>(std::clamp<int64_t>(gen, 0, 65535));
        list.push_back(scan_record{static_cast<int>(num), g, num_ofs, stm_ofs, stm_len});
        maxnum = std::max(maxnum, static_cast<int>(num));
      }
      have_token = true;
      continue;
    } else if (tok == PDF_TOK_OPEN_DICT) {
      pdf_holder dict;
      try {
        gf_try_scope guard(ctx);
        dict.reset(ctx, pdf_parse_dict(ctx, doc, file, lb));
      } catch (const gf_error& e) {
        if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
      }
      if (dict) {
        pdf_object encrypt = pdf_dict_get(ctx, dict.get(), PDF_NAME(Encrypt));
        if (encrypt) collected::replace(ctx, &found.encrypt, encrypt);
        pdf_object id = pdf_dict_get(ctx, dict.get(), PDF_NAME(ID));
        if (id && (!found.id || !found.encrypt || encrypt)) collected::replace(ctx, &found.id, id);
        if (pdf_object root = pdf_dict_get(ctx, dict.get(), PDF_NAME(Root))) found.add_root(root);
        if (pdf_object info = pdf_dict_get(ctx, dict.get(), PDF_NAME(Info))) collected::replace(ctx, &found.info, info);
      }
    } else if (tok == PDF_TOK_EOF) {
      break;
    } else {
      num = gen = 0;
    }
    pos = checked_tell(ctx, file, "REPA383:ファイル位置不明");
  }

  if (list.empty()) gf_throw(ctx, GF_ERROR_GENERIC, "REPA539:オブジェクト無し");

  if (doc->num_xref_sections == 0) pdf_append_empty_section(ctx, doc);
  pdf_xref_section* sec = &doc->xref_sections[doc->num_xref_sections - 1];
  // The entries of the blocks that hold objects, up to the highest number:
  // numbers far from every object stay unlisted, free without costing an
  // entry.
  constexpr int kBlock = 1 << PDF_XREF_BLOCK_BITS;
  const int end = maxnum + 1;
  pdf_list_run(ctx, doc, sec, 0, std::min(kBlock, end));
  for (const scan_record& r : list) {
    const int first = r.num & ~(kBlock - 1);
    if (!pdf_section_entry(sec, r.num)) pdf_list_run(ctx, doc, sec, first, std::min(first + kBlock, end) - first);
  }
  pdf_xref_blocks_each(&sec->entries, [&](int i, pdf_xref_entry* e) {
    if (i < 1 || i >= maxnum || e->obj) return;
    *e = pdf_xref_entry{};
    e->type = PDF_XREF_FREE;
  });
  for (const scan_record& r : list) {
    pdf_xref_entry* e = pdf_populating_entry(ctx, doc, r.num);
    // A later definition of the number wins, also over an object an earlier
    // one left in the cache.
    pdf_drop_object(ctx, e->obj);
    e->obj = PDF_NULL;
    e->type = PDF_XREF_IN_FILE;
    e->ofs = r.ofs;
    e->gen = static_cast<uint16_t>(r.gen);
    e->num = r.num;
    e->stm_ofs = r.stm_ofs;
    if (found.encrypt || r.stm_len < 0) continue;
    pdf_object dict = PDF_NULL;
    try {
      gf_try_scope guard(ctx);
      dict = pdf_cache_object(ctx, doc, r.num)->obj;
    } catch (const gf_error& err) {
      if (err.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, err);
    }
    if (!pdf_is_dict(ctx, dict) || pdf_is_indirect(ctx, dict)) continue;
    pdf_object old = PDF_NULL;
    put_uncounted(ctx, dict, PDF_NAME(Length), pdf_new_int(ctx, r.stm_len), &old);
    if (old) pdf_keep_orphan(ctx, doc, old);
  }

  sec = &doc->xref_sections[doc->num_xref_sections - 1];
  pdf_xref_entry* zero = pdf_section_entry(sec, 0);
  zero->type = PDF_XREF_FREE;
  zero->gen = 65535;
  // The free list: each free entry names the next free number above it.
  pdf_xref_entry* below = nullptr;
  pdf_xref_blocks_each(&sec->entries, [&](int i, pdf_xref_entry* e) {
    if (e->type != PDF_XREF_FREE) return;
    if (below) below->ofs = i;
    e->ofs = 0;
    if (e->gen < 65535) e->gen++;
    below = e;
  });

  pdf_holder trailer(ctx, pdf_new_dict(ctx, doc, 5));
  sec->pre_repair_trailer = sec->trailer;
  sec->trailer = pdf_keep_object(ctx, trailer.get());
  pdf_dict_put_int(ctx, trailer.get(), PDF_NAME(Size), maxnum + 1);

  size_t nroots = found.roots.size();
  if (nroots) {
    pdf_object root = found.roots[0];
    for (size_t i = nroots - 1; i >= 1; i--) {
      if (pdf_is_dict(ctx, found.roots[i])) {
        root = found.roots[i];
        break;
      }
    }
    pdf_dict_put(ctx, trailer.get(), PDF_NAME(Root), root);
  }
  if (found.info) pdf_dict_put(ctx, trailer.get(), PDF_NAME(Info), found.info);
  if (found.encrypt) pdf_dict_put_drop(ctx, trailer.get(), PDF_NAME(Encrypt), rebind(ctx, doc, found.encrypt));
  if (found.id) pdf_dict_put_drop(ctx, trailer.get(), PDF_NAME(ID), rebind(ctx, doc, found.id));
}

void pdf_repair_object_streams(gf_context* ctx, pdf_document* doc) {
  // The entries are indexed anew: every stream may be read again.
  pdf_forget_object_streams(ctx, doc);
  int len = doc->xref_length;
  // Only the entries of the section being filled are looked at, and no
  // entry is made for a number it does not list. Streams indexed on the way
  // list more numbers, which the walk then meets too.
  auto listed = [&](int from) {
    const pdf_xref_section* sec = &doc->xref_sections[doc->num_xref_sections - 1];
    const int n = pdf_xref_blocks_next(&sec->entries, from);
    return n < len ? n : -1;
  };
  auto entry = [&](int num) { return pdf_section_entry(&doc->xref_sections[doc->num_xref_sections - 1], num); };
  for (int i = 0; (i = listed(i)) >= 0; i++) {
    if (!entry(i)->stm_ofs) continue;
    pdf_holder obj(ctx, pdf_keep_object(ctx, pdf_cache_object(ctx, doc, i)->obj));
    try {
      gf_try_scope guard(ctx);
      if (pdf_name_equal(ctx, pdf_dict_get(ctx, obj.get(), PDF_NAME(Type)), PDF_NAME(ObjStm))) repair_one_object_stream(ctx, doc, i);
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
      gf_warn(ctx, "ignoring broken object stream (%d 0 R)", i);
    }
  }
  // A stream read while others were indexed counted the numbers it has to
  // give by entries that have changed since.
  pdf_forget_object_streams(ctx, doc);
  for (int i = 0; (i = listed(i)) >= 0; i++) {
    const pdf_xref_entry* e = entry(i);
    if (e->type != PDF_XREF_IN_STREAM) continue;
    int64_t s = e->ofs;
    const pdf_xref_entry* stm = s >= 0 && s < len ? entry(static_cast<int>(s)) : nullptr;
    if (!stm || stm->type != PDF_XREF_IN_FILE)
      gf_throw(ctx, GF_ERROR_GENERIC, "REPA729:不正参照: %d (%d 0 R)", static_cast<int>(s), i);
  }
}

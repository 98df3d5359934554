// PDF streams and their filter chains.
#include "engine/pdf/pdf_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/xref.h"

namespace {

// A filter chain deeper than this is refused: every stage holds buffers and
// a frame of each read, so a Filter array of thousands of names would
// exhaust memory or the machine stack.
constexpr int kMaxFilterChain = 32;

// Up-front allocation of a whole-stream load; the buffer grows from there.
constexpr int64_t kMaxUpFront = 16 << 20;

bool name_is(const char* name, const char* full, const char* abbrev = nullptr) {
  return std::strcmp(name, full) == 0 || (abbrev && std::strcmp(name, abbrev) == 0);
}

int is_true(gf_context* ctx, pdf_object obj) { return pdf_resolve_indirect(ctx, obj) == PDF_TRUE; }

// Compression parameters that release the JBIG2 globals they hold.
struct params_holder {
  gf_context* ctx;
  gf_compression_params p{};
  ~params_holder() {
    if (p.type == GF_IMAGE_JBIG2) gf_drop_jbig2_globals(ctx, p.u.jbig2.globals);
  }
  // Hands the parameters, and the globals' reference, to the caller.
  void move_to(gf_compression_params* out) {
    *out = p;
    p.type = GF_IMAGE_RAW;
  }
};

void params_from_filter(gf_context* ctx, const char* name, pdf_object parms, gf_compression_params* p) {
  *p = gf_compression_params{};
  p->type = GF_IMAGE_RAW;
  auto get = [&](pdf_object key) { return pdf_dict_get(ctx, parms, key); };
  auto get_int = [&](pdf_object key) { return pdf_to_int(ctx, get(key)); };
  if (name_is(name, "CCITTFaxDecode", "CCF")) {
    p->type = GF_IMAGE_FAX;
    auto& f = p->u.fax;
    f.k = get_int(PDF_NAME(K));
    f.end_of_line = is_true(ctx, get(PDF_NAME(EndOfLine)));
    f.encoded_byte_align = is_true(ctx, get(PDF_NAME(EncodedByteAlign)));
    f.columns = get(PDF_NAME(Columns)) ? get_int(PDF_NAME(Columns)) : 1728;
    f.rows = get_int(PDF_NAME(Rows));
    f.end_of_block = get(PDF_NAME(EndOfBlock)) ? is_true(ctx, get(PDF_NAME(EndOfBlock))) : 1;
    f.black_is_1 = is_true(ctx, get(PDF_NAME(BlackIs1)));
  } else if (name_is(name, "DCTDecode", "DCT")) {
    p->type = GF_IMAGE_JPEG;
    p->u.jpeg.color_transform = get(PDF_NAME(ColorTransform)) ? get_int(PDF_NAME(ColorTransform)) : -1;
  } else if (name_is(name, "RunLengthDecode", "RL")) {
    p->type = GF_IMAGE_RLD;
  } else if (name_is(name, "FlateDecode", "Fl")) {
    p->type = GF_IMAGE_FLATE;
    p->u.flate = {get_int(PDF_NAME(Columns)), get_int(PDF_NAME(Colors)), get_int(PDF_NAME(Predictor)),
                  get_int(PDF_NAME(BitsPerComponent))};
  } else if (name_is(name, "LZWDecode", "LZW")) {
    p->type = GF_IMAGE_LZW;
    p->u.lzw = {get_int(PDF_NAME(Columns)), get_int(PDF_NAME(Colors)), get_int(PDF_NAME(Predictor)),
                get_int(PDF_NAME(BitsPerComponent)),
                get(PDF_NAME(EarlyChange)) ? get_int(PDF_NAME(EarlyChange)) : 1};
  } else if (name_is(name, "JBIG2Decode")) {
    p->type = GF_IMAGE_JBIG2;
    pdf_object globals = get(PDF_NAME(JBIG2Globals));
    if (globals && pdf_is_stream(ctx, globals))
      p->u.jbig2.globals = pdf_load_jbig2_globals(ctx, globals);
    else if (globals)
      gf_warn(ctx, "jbig2 globals is not a stream, skipping globals");
  }
}

// The number and generation a stream's data is decrypted with.
struct crypt_ids {
  int num = 0;
  int gen = 0;
};

// One filter over src. With a parameters record an image compression is
// left undone: the record gets its parameters and src comes back.
gf_stream* build_filter(gf_context* ctx, pdf_document* doc, gf_stream* src, pdf_object fobj, pdf_object parms,
                        crypt_ids ids, gf_compression_params* record) {
  const char* name = pdf_to_name(ctx, fobj);
  params_holder p{ctx};
  params_from_filter(ctx, name, parms, &p.p);
  if (p.p.type != GF_IMAGE_RAW) {
    if (!record) return gf_open_image_decode_stream(ctx, src, &p.p, nullptr);
    p.move_to(record);
    return gf_keep_stream(ctx, src);
  }
  if (name_is(name, "ASCIIHexDecode", "AHx")) return gf_open_asciihex_decode(ctx, src);
  if (name_is(name, "ASCII85Decode", "A85")) return gf_open_ascii85_decode(ctx, src);
  if (name_is(name, "JPXDecode")) return gf_keep_stream(ctx, src);
  if (name_is(name, "Crypt")) {
    if (!doc || !doc->crypt) {
      gf_warn(ctx, "crypt filter in unencrypted document");
      return gf_keep_stream(ctx, src);
    }
    pdf_object cf_name = pdf_dict_get(ctx, parms, PDF_NAME(Name));
    if (pdf_is_name(ctx, cf_name)) return pdf_open_crypt_stream(ctx, src, doc->crypt, cf_name, ids.num, ids.gen);
    return gf_keep_stream(ctx, src);
  }
  gf_warn(ctx, "unknown filter name (%s)", name);
  return gf_keep_stream(ctx, src);
}

pdf_object stream_filters(gf_context* ctx, pdf_object dict) {
  pdf_object filters = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  return filters ? filters : pdf_dict_get(ctx, dict, PDF_NAME(F));
}

// Filter (or F) over the raw stream, with DecodeParms (or DP).
gf_stream* build_filters(gf_context* ctx, pdf_document* doc, gf_stream* raw, pdf_object dict, crypt_ids ids,
                         gf_compression_params* record) {
  pdf_object filters = stream_filters(ctx, dict);
  pdf_object parms = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
  if (!parms) parms = pdf_dict_get(ctx, dict, PDF_NAME(DP));
  if (pdf_is_name(ctx, filters)) return build_filter(ctx, doc, raw, filters, parms, ids, record);
  int n = pdf_is_array(ctx, filters) ? pdf_array_length(ctx, filters) : 0;
  if (n == 0) return gf_keep_stream(ctx, raw);
  if (n > kMaxFilterChain) gf_throw(ctx, GF_ERROR_GENERIC, "too many stream filters (%d)", n);
  bool per_filter = pdf_is_array(ctx, parms);
  gf_stream_holder chain(ctx, gf_keep_stream(ctx, raw));
  for (int i = 0; i < n; i++) {
    pdf_object p = per_filter ? pdf_array_get(ctx, parms, i) : PDF_NULL;
    gf_compression_params* last = i == n - 1 ? record : nullptr;
    chain.reset(build_filter(ctx, doc, chain.get(), pdf_array_get(ctx, filters, i), p, ids, last));
  }
  return chain.release();
}

bool has_crypt_filter(gf_context* ctx, pdf_object dict) {
  pdf_object filters = stream_filters(ctx, dict);
  if (pdf_name_equal(ctx, filters, PDF_NAME(Crypt))) return true;
  return pdf_is_array(ctx, filters) && pdf_array_contains(ctx, filters, PDF_NAME(Crypt));
}

// The length of stream data whose Length gives none (absent, or naming an
// object that does not read as a number, such as "59endobj"): the bytes up
// to the "endstream" keyword, or to the end of the file, without the
// end-of-line marker before the keyword. The file's position is restored.
int64_t measure_stream_data(gf_context* ctx, gf_stream* file, int64_t offset) {
  static constexpr char kKeyword[] = "endstream";
  constexpr size_t kKeywordLength = sizeof kKeyword - 1;
  const int64_t saved = gf_tell(ctx, file);
  gf_seek(ctx, file, offset, 0);
  // A window of the last bytes read, so that a keyword split between two
  // refills is still found.
  unsigned char window[4096 + kKeywordLength];
  size_t kept = 0;
  int64_t window_start = offset;
  int64_t end = -1;
  bool found = false;
  for (;;) {
    size_t n = gf_read(ctx, file, window + kept, sizeof window - kept);
    size_t have = kept + n;
    const void* hit = memmem(window, have, kKeyword, kKeywordLength);
    if (hit || n == 0) {
      found = hit != nullptr;
      end = window_start + (found ? static_cast<const unsigned char*>(hit) - window : static_cast<int64_t>(have));
      break;
    }
    kept = std::min(have, kKeywordLength - 1);
    std::memmove(window, window + have - kept, kept);
    window_start += static_cast<int64_t>(have - kept);
  }
  int64_t length = end - offset;
  if (found && length > 0) {
    // The end-of-line marker before the keyword belongs to the syntax.
    unsigned char eol[2] = {0, 0};
    const int64_t from = std::max(offset, end - 2);
    gf_seek(ctx, file, from, 0);
    gf_read(ctx, file, eol + 2 - (end - from), static_cast<size_t>(end - from));
    if (eol[1] == '\n')
      length -= eol[0] == '\r' && length >= 2 ? 2 : 1;
    else if (eol[1] == '\r')
      length--;
  }
  gf_seek(ctx, file, saved, 0);
  return length;
}

// The stored bytes of a stream, decrypted unless the stream names its own
// crypt filter (which then runs among the filters).
gf_stream* open_raw_filter(gf_context* ctx, pdf_document* doc, gf_stream* file, pdf_object dict, int num,
                           int64_t offset, crypt_ids* ids) {
  ids->num = num;
  ids->gen = 0;
  if (num > 0 && num < doc->xref_length) {
    pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
    ids->num = e->num;
    ids->gen = e->gen;
    if (e->stm_buf) return gf_open_buffer(ctx, e->stm_buf);
  }
  pdf_object length_obj = pdf_dict_get(ctx, dict, PDF_NAME(Length));
  const bool given = pdf_is_int(ctx, length_obj) || pdf_is_real(ctx, length_obj);
  int64_t length = given ? pdf_to_int(ctx, length_obj) : measure_stream_data(ctx, file, offset);
  gf_range range = {offset, std::max<int64_t>(length, 0)};
  gf_stream_holder raw(ctx, gf_open_byte_range_filter(ctx, file, &range, 1));
  if (!doc->crypt || has_crypt_filter(ctx, dict)) return raw.release();
  return pdf_open_crypt_method(ctx, raw.get(), doc->crypt, &doc->crypt->stmf, ids->num, ids->gen);
}

// A page's content streams read one after the other, each opened only when
// the one before it is done: an array naming the same stream thousands of
// times then holds one decoder at a time, not thousands.
struct contents_state {
  pdf_document* doc;
  pdf_object array;
  int count;
  int next;
  gf_stream* part;
  unsigned char space;
};

int next_contents(gf_context* ctx, gf_stream* stm, size_t max) {
  contents_state* st = static_cast<contents_state*>(stm->state);
  for (;;) {
    if (gf_stream* part = st->part) {
      int c = gf_filter_hand_out_part(ctx, stm, part, max);
      if (c != GF_EOF) return c;
      if (part->error) {
        stm->error = 1;
        return GF_EOF;
      }
      gf_drop_stream(ctx, part);
      st->part = nullptr;
      return gf_filter_hand_out(stm, &st->space, &st->space + 1);
    }
    if (st->next >= st->count) return GF_EOF;
    int i = st->next++;
    try {
      gf_try_scope guard(ctx);
      st->part = pdf_open_stream(ctx, pdf_array_get(ctx, st->array, i));
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
      gf_warn(ctx, "cannot load content stream part %d/%d", i + 1, st->count);
    }
  }
}

void close_contents(gf_context* ctx, void* state) {
  contents_state* st = static_cast<contents_state*>(state);
  gf_drop_stream(ctx, st->part);
  pdf_drop_object(ctx, st->array);
  gf_free(ctx, st);
}

}  // namespace

int64_t pdf_guess_decoded_length(int64_t length, const char* filter) {
  if (!std::strcmp(filter, "ASCIIHexDecode")) return length / 2;
  if (!std::strcmp(filter, "ASCII85Decode")) return length * 4 / 5;
  if (!std::strcmp(filter, "FlateDecode") || !std::strcmp(filter, "RunLengthDecode")) return length * 3;
  if (!std::strcmp(filter, "LZWDecode")) return length * 2;
  return length;
}

namespace {

int64_t guess_through_filters(gf_context* ctx, pdf_object dict, int64_t length) {
  pdf_object filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  int64_t guess = pdf_guess_decoded_length(length, pdf_is_name(ctx, filter) ? pdf_to_name(ctx, filter) : "");
  if (pdf_is_array(ctx, filter)) {
    // Each factor is at most 3, so a chain is capped long before overflow.
    int n = std::min(pdf_array_length(ctx, filter), kMaxFilterChain);
    for (int i = 0; i < n; i++) guess = pdf_guess_decoded_length(guess, pdf_to_name(ctx, pdf_array_get(ctx, filter, i)));
  }
  return guess;
}

}  // namespace

int64_t pdf_stream_length_guess(gf_context* ctx, pdf_object dict) {
  return guess_through_filters(ctx, dict, pdf_dict_get_int(ctx, dict, PDF_NAME(Length)));
}

gf_buffer* pdf_read_all_guessed(gf_context* ctx, gf_stream* stm, int64_t guess, int* truncated, int64_t up_front) {
  uint64_t expected = guess < 1024 ? 1024 : static_cast<uint64_t>(guess);
  int64_t initial = std::min({guess, up_front, kMaxUpFront});
  if (initial < 1024) initial = 1024;
  return gf_read_all_sized(ctx, stm, static_cast<size_t>(initial), expected, truncated);
}

int pdf_is_stream(gf_context* ctx, pdf_object obj) {
  if (!pdf_is_indirect(ctx, obj)) return 0;
  pdf_document* doc = pdf_object_document(ctx, obj);
  int num = pdf_to_num(ctx, obj);
  if (!doc || num < 1 || num >= doc->xref_length) return 0;
  pdf_xref_entry* e;
  try {
    gf_try_scope guard(ctx);
    e = pdf_cache_object(ctx, doc, num);
  } catch (const gf_error& err) {
    if (err.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, err);
    return 0;
  }
  return e->stm_ofs != 0 || e->stm_buf != nullptr;
}

gf_stream* pdf_open_image_stream(gf_context* ctx, pdf_document* doc, gf_stream* file, pdf_object dict, int num,
                                 int64_t offset, gf_compression_params* params) {
  crypt_ids ids;
  gf_stream_holder raw(ctx, open_raw_filter(ctx, doc, file, dict, num, offset, &ids));
  return build_filters(ctx, doc, raw.get(), dict, ids, params);
}

gf_stream* pdf_open_stream_by_number(gf_context* ctx, pdf_document* doc, int num, gf_compression_params* params) {
  if (num < 1 || num >= doc->xref_length) gf_throw(ctx, GF_ERROR_GENERIC, "STRM432:不正オブジェクト番号(%d 0 R)", num);
  pdf_xref_entry* x = pdf_cache_object(ctx, doc, num);
  if (x->stm_ofs == 0 && !x->stm_buf) gf_throw(ctx, GF_ERROR_GENERIC, "STRM437:streamではないオブジェクト参照");
  // Held: what opening it reads may repair the file and set the entry aside.
  pdf_holder dict(ctx, pdf_keep_object(ctx, x->obj));
  return pdf_open_image_stream(ctx, doc, doc->file, dict.get(), num, x->stm_ofs, params);
}

gf_stream* pdf_open_stream(gf_context* ctx, pdf_object obj) {
  if (!pdf_is_stream(ctx, obj)) gf_throw(ctx, GF_ERROR_GENERIC, "STRM722:streamではないオブジェクト参照");
  return pdf_open_stream_by_number(ctx, pdf_object_document(ctx, obj), pdf_to_num(ctx, obj), nullptr);
}

namespace {

// Whether replacement data can be handed out as it is: without filters, or
// with one image compression that the caller's record then describes. It
// sees the stream's dictionary only, which the caller holds: the filters and
// their parameters may name other objects, and reading those may repair the
// file, which sets the entries the caller took them from aside.
bool held_buffer_is_usable(gf_context* ctx, pdf_object dict, gf_compression_params* record) {
  if (record) record->type = GF_IMAGE_RAW;
  pdf_object filters = stream_filters(ctx, dict);
  if (!filters) return true;
  pdf_object parms = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
  if (!parms) parms = pdf_dict_get(ctx, dict, PDF_NAME(DP));
  if (pdf_is_array(ctx, filters)) {
    int n = pdf_array_length(ctx, filters);
    if (n == 0) return true;
    if (n > 1) return false;
    filters = pdf_array_get(ctx, filters, 0);
    if (pdf_is_array(ctx, parms)) parms = pdf_array_get(ctx, parms, 0);
  }
  if (!pdf_is_name(ctx, filters) || !record) return false;
  params_from_filter(ctx, pdf_to_name(ctx, filters), parms, record);
  return record->type != GF_IMAGE_RAW;
}

}  // namespace

gf_buffer* pdf_load_image_stream(gf_context* ctx, pdf_document* doc, int num, gf_compression_params* params,
                                 int* truncated, int64_t decoded) {
  if (num > 0 && num < doc->xref_length) {
    const pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
    if (e->obj && e->stm_buf) {
      pdf_holder dict(ctx, pdf_keep_object(ctx, e->obj));
      gf_holder<gf_buffer, gf_drop_buffer> held(ctx, gf_keep_buffer(ctx, e->stm_buf));
      if (held_buffer_is_usable(ctx, dict.get(), params)) return held.release();
    }
  }
  pdf_holder dict(ctx, pdf_keep_object(ctx, pdf_cache_object(ctx, doc, num)->obj));
  int64_t length = pdf_dict_get_int(ctx, dict.get(), PDF_NAME(Length));
  int64_t guess = guess_through_filters(ctx, dict.get(), length);
  // Looked up again: reading the Length and the filters may have repaired
  // the file, which gives the number another entry.
  const pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
  // The raw bytes cannot exceed what the file holds past the stream's start:
  // the first allocation is guessed from those, the bomb guard from Length.
  int64_t up_front = INT64_MAX;
  if (!x->stm_buf && doc->file_size > 0 && x->stm_ofs > 0) {
    int64_t avail = std::max<int64_t>(doc->file_size - x->stm_ofs, 0);
    if (length > avail) up_front = guess_through_filters(ctx, dict.get(), avail);
  }
  gf_stream_holder stm(ctx, pdf_open_stream_by_number(ctx, doc, num, params));
  // A decoded length that the stream's raw bytes cannot come near is not
  // believed.
  const int64_t raw_guess = std::max<int64_t>(std::min(guess, up_front), 1024);
  if (decoded > 0 && decoded <= kMaxUpFront && decoded / 8 <= raw_guess) {
    const uint64_t expected = guess < 1024 ? 1024 : static_cast<uint64_t>(guess);
    return gf_read_all_sized(ctx, stm.get(), static_cast<size_t>(decoded), expected, truncated);
  }
  return pdf_read_all_guessed(ctx, stm.get(), guess, truncated, up_front);
}

gf_compressed_buffer* pdf_load_compressed_stream(gf_context* ctx, pdf_document* doc, int num) {
  gf_compressed_buffer* bc = gf_malloc_struct<gf_compressed_buffer>(ctx);
  try {
    gf_try_scope guard(ctx);
    bc->buffer = pdf_load_image_stream(ctx, doc, num, &bc->params, nullptr);
  } catch (const gf_error& e) {
    gf_drop_compressed_buffer(ctx, bc);
    gf_rethrow_error(ctx, e);
  }
  return bc;
}

gf_jbig2_globals* pdf_load_jbig2_globals(gf_context* ctx, pdf_object obj) {
  pdf_mark_scope mark(ctx, obj);
  if (mark.already_marked()) gf_throw(ctx, GF_ERROR_GENERIC, "STRM73:JBIG2不正繰り返し参照");
  gf_holder<gf_buffer, gf_drop_buffer> data(ctx, pdf_load_stream(ctx, obj));
  return gf_load_jbig2_globals(ctx, data.get());
}

gf_buffer* pdf_load_stream(gf_context* ctx, pdf_object obj) { return pdf_load_stream_of_length(ctx, obj, 0); }

gf_buffer* pdf_load_stream_of_length(gf_context* ctx, pdf_object obj, int64_t decoded) {
  if (!pdf_is_stream(ctx, obj)) gf_throw(ctx, GF_ERROR_GENERIC, "STRM706:streamではないオブジェクト参照");
  return pdf_load_image_stream(ctx, pdf_object_document(ctx, obj), pdf_to_num(ctx, obj), nullptr, nullptr, decoded);
}

gf_stream* pdf_open_object_array(gf_context* ctx, pdf_document* doc, pdf_object array) {
  contents_state* st = gf_malloc_struct<contents_state>(ctx);
  st->doc = doc;
  st->array = pdf_keep_object(ctx, pdf_resolve_indirect(ctx, array));
  st->count = pdf_array_length(ctx, st->array);
  st->space = ' ';
  return gf_new_stream(ctx, st, next_contents, close_contents);
}

gf_stream* pdf_open_contents_stream(gf_context* ctx, pdf_document* doc, pdf_object contents) {
  if (pdf_is_array(ctx, contents)) return pdf_open_object_array(ctx, doc, contents);
  if (pdf_is_stream(ctx, contents)) return pdf_open_stream(ctx, contents);
  gf_throw(ctx, GF_ERROR_GENERIC, "STRM691:stream無し(%d 0 R)", pdf_is_indirect(ctx, contents) ? pdf_to_num(ctx, contents) : 0);
}

gf_stream* pdf_open_inline_stream(gf_context* ctx, pdf_document* doc, pdf_object dict, int length, gf_stream* content,
                                  gf_compression_params* params) {
  if (stream_filters(ctx, dict)) return build_filters(ctx, doc, content, dict, crypt_ids{}, params);
  if (params) params->type = GF_IMAGE_RAW;
  gf_range range = {gf_tell(ctx, content), std::max(length, 0)};
  return gf_open_byte_range_filter(ctx, content, &range, 1);
}

#include "engine/pdf/parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/document.h"
#include "engine/pdf/lexer_inline.h"
#include "engine/pdf/plain_integers.h"

namespace {

// A reference or name the file repeats is one record for the document: a
// resource dictionary copied into each of hundreds of forms names the same
// objects again and again. A record shared this often is left for a fresh
// one, which keeps its 16-bit count far from the top.
constexpr short kMaxShares = 8192;

uint32_t reference_hash(int num, int gen) {
  return uint32_t(num) * 0x9E3779B1u ^ uint32_t(gen) * 0x85EBCA77u;
}

uint32_t shared_hash(pdf_object obj) {
  if (obj->kind == PDF_KIND_INDIRECT) {
    auto* r = reinterpret_cast<pdf_reference_record*>(obj);
    return reference_hash(r->num, r->gen);
  }
  return gf_text_hash(reinterpret_cast<pdf_name_record*>(obj)->text);
}

// Room for one more record at half load; false when the table cannot be
// had (records are then made unshared). A full table is made again without
// the records nothing else holds any more, at a quarter load at most, so
// that it grows with what the document keeps, not with what it has read.
bool make_room(gf_context* ctx, pdf_document* doc) {
  if (2 * (doc->shared_count + 1) <= doc->shared_capacity) return true;
  int held = 0;
  for (int i = 0; i < doc->shared_capacity; i++)
    if (doc->shared[i] && doc->shared[i]->refs > 1) held++;
  int capacity = 256;
  while (4 * (held + 1) > capacity) capacity *= 2;
  auto* slots = static_cast<pdf_object*>(gf_malloc_array_no_throw(ctx, size_t(capacity), sizeof(pdf_object)));
  if (!slots) return false;
  std::fill_n(slots, capacity, PDF_NULL);
  const uint32_t mask = uint32_t(capacity) - 1;
  for (int i = 0; i < doc->shared_capacity; i++) {
    pdf_object obj = doc->shared[i];
    if (!obj) continue;
    if (obj->refs == 1) {
      pdf_drop_object(ctx, obj);
      continue;
    }
    uint32_t k = shared_hash(obj) & mask;
    while (slots[k]) k = (k + 1) & mask;
    slots[k] = obj;
  }
  gf_free(ctx, doc->shared);
  doc->shared = slots;
  doc->shared_capacity = capacity;
  doc->shared_count = held;
  return true;
}

// The document's record that matches, with a new reference; made and
// entered when there is none.
template <class Match, class Make>
pdf_object shared_record(gf_context* ctx, pdf_document* doc, uint32_t hash, Match match, Make make) {
  if (!doc || !make_room(ctx, doc)) return make();
  const uint32_t mask = uint32_t(doc->shared_capacity) - 1;
  for (uint32_t k = hash & mask;; k = (k + 1) & mask) {
    pdf_object& slot = doc->shared[k];
    if (slot && !match(slot)) continue;
    if (slot && slot->refs < kMaxShares) return pdf_keep_object(ctx, slot);
    pdf_object obj = make();
    if (slot)
      pdf_drop_object(ctx, slot);
    else
      doc->shared_count++;
    slot = pdf_keep_object(ctx, obj);
    return obj;
  }
}

pdf_object new_reference(gf_context* ctx, pdf_document* doc, int64_t num, int64_t gen) {
  const int n = static_cast<int>(num), g = static_cast<int>(gen);
  return shared_record(
      ctx, doc, reference_hash(n, g),
      [&](pdf_object obj) {
        auto* r = reinterpret_cast<pdf_reference_record*>(obj);
        return obj->kind == PDF_KIND_INDIRECT && r->num == n && r->gen == g && r->doc == doc;
      },
      [&] { return pdf_new_reference(ctx, doc, n, g); });
}

pdf_object new_name(gf_context* ctx, pdf_document* doc, const char* text) {
  if (pdf_object predefined = pdf_find_predefined_name(text)) return predefined;
  return shared_record(
      ctx, doc, gf_text_hash(text),
      [&](pdf_object obj) {
        return obj->kind == PDF_KIND_NAME && std::strcmp(reinterpret_cast<pdf_name_record*>(obj)->text, text) == 0;
      },
      [&] { return pdf_new_name(ctx, text); });
}

bool is_id_keyword(pdf_token tok, const pdf_lexbuf* lb) {
  return tok == PDF_TOK_KEYWORD && std::strcmp(lb->scratch, "ID") == 0;
}

// The values every parse form shares; null for any other token.
pdf_object simple_value(gf_context* ctx, pdf_document* doc, pdf_token tok, const pdf_lexbuf* lb) {
  switch (tok) {
    case PDF_TOK_NAME: return new_name(ctx, doc, lb->scratch);
    case PDF_TOK_REAL: return pdf_new_real(ctx, lb->f);
    case PDF_TOK_STRING: return pdf_new_string(ctx, lb->scratch, static_cast<size_t>(lb->len));
    case PDF_TOK_TRUE: return PDF_TRUE;
    case PDF_TOK_FALSE: return PDF_FALSE;
    default: return PDF_NULL;
  }
}

// A nested container after its opening token, or null for any other token.
pdf_object container_value(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb,
                           pdf_token tok) {
  if (tok == PDF_TOK_OPEN_ARRAY) return pdf_parse_array(ctx, doc, stm, lb);
  if (tok == PDF_TOK_OPEN_DICT) return pdf_parse_dict(ctx, doc, stm, lb);
  return PDF_NULL;
}

// A reference written "N G R" in the window, with at most eight digits in
// each number, both starting among the window's first bytes, white space
// between the three, and R ended by white space or a delimiter: read at
// once, as an array of thousands of them (a page's annotations) costs three
// lexer calls each otherwise. False, with nothing read, for any other text.
bool plain_reference(gf_stream* stm, int64_t* num, int64_t* gen) {
  using namespace pdf_lex_classes;
  pdf_plain_integers in(stm);
  if (!in.ready()) return false;
  in.white();
  if (!in.integer(num, CLASS_WHITE) || !in.white() || !in.integer(gen, CLASS_WHITE) || !in.white()) return false;
  const unsigned char* r = in.at();
  if (r[0] != 'R' || !(classes[r[1]] & (CLASS_WHITE | CLASS_DELIMITER))) return false;
  in.consume(stm, 1);
  return true;
}

pdf_object parse_array_body(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb) {
  pdf_holder array(ctx, pdf_new_array(ctx, doc, 4));
  pdf_object a_obj = array.get();
  // Two integers followed by R are a reference, so integers wait.
  int pending = 0;
  int64_t a = 0, b = 0;
  for (;;) {
    if (pending == 0 && plain_reference(stm, &a, &b)) {
      pdf_array_push_drop(ctx, a_obj, new_reference(ctx, doc, a, b));
      // The lexer's last token, as if it had read them.
      lb->i = b;
      std::memcpy(lb->scratch, "R", 2);
      lb->len = 1;
      continue;
    }
    pdf_token tok = pdf_lex_token_inline(ctx, stm, lb);
    if (tok != PDF_TOK_INT && tok != PDF_TOK_R) {
      if (pending > 0) pdf_array_push_drop(ctx, a_obj, pdf_new_int(ctx, a));
      if (pending > 1) pdf_array_push_drop(ctx, a_obj, pdf_new_int(ctx, b));
      pending = 0;
    }
    if (tok == PDF_TOK_INT && pending == 2) {
      pdf_array_push_drop(ctx, a_obj, pdf_new_int(ctx, a));
      a = b;
      pending = 1;
    }
    switch (tok) {
      case PDF_TOK_CLOSE_ARRAY:
        pdf_trim_container(ctx, a_obj);
        return array.release();
      case PDF_TOK_EOF:
        gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE299:配列閉じていない");
      case PDF_TOK_INT:
        (pending == 0 ? a : b) = lb->i;
        pending++;
        break;
      case PDF_TOK_R:
        if (pending != 2) gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE316:配列内参照オブジェクト解析不能");
        pdf_array_push_drop(ctx, a_obj, new_reference(ctx, doc, a, b));
        pending = 0;
        break;
      case PDF_TOK_OPEN_ARRAY:
      case PDF_TOK_OPEN_DICT:
        pdf_array_push_drop(ctx, a_obj, container_value(ctx, doc, stm, lb, tok));
        break;
      default:
        pdf_array_push_drop(ctx, a_obj, simple_value(ctx, doc, tok, lb));
        break;
    }
  }
}

// The keys a dictionary being read has had, as one bit of each text's
// hash: a key whose bit is clear is surely new, so that a dictionary of many
// keys is read without comparing each key with all those before it.
class keys_seen {
 public:
  // Whether the key may be among those added before; adds it.
  bool add(const char* text) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = (h ^ *p) * 16777619u;
    h ^= h >> 16;
    uint64_t& word = bits_[(h >> 6) % kWords];
    const uint64_t bit = uint64_t(1) << (h & 63);
    const bool maybe = word & bit;
    word |= bit;
    return maybe;
  }

 private:
  static constexpr int kWords = 8;
  uint64_t bits_[kWords] = {};
};

pdf_object parse_dict_body(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb) {
  pdf_holder dict(ctx, pdf_new_dict(ctx, doc, 8));
  keys_seen seen;
  pdf_token tok = pdf_lex_token_inline(ctx, stm, lb);
  for (;;) {
    if (tok == PDF_TOK_CLOSE_DICT || is_id_keyword(tok, lb)) {
      pdf_trim_container(ctx, dict.get());
      return dict.release();
    }
    if (tok != PDF_TOK_NAME) gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE395:辞書中に不正なキー");
    pdf_holder key(ctx, new_name(ctx, doc, lb->scratch));
    const bool maybe_seen = seen.add(lb->scratch);
    pdf_holder value;
    bool key_read = false;  // the integer's lookahead was already the next key
    tok = pdf_lex_token_inline(ctx, stm, lb);
    if (tok == PDF_TOK_INT) {
      int64_t n = lb->i;
      tok = pdf_lex_token_inline(ctx, stm, lb);
      if (tok == PDF_TOK_CLOSE_DICT || tok == PDF_TOK_NAME || is_id_keyword(tok, lb)) {
        value.reset(ctx, pdf_new_int(ctx, n));
        key_read = true;
      } else {
        int64_t g = lb->i;
        if (tok == PDF_TOK_INT && pdf_lex_token_inline(ctx, stm, lb) == PDF_TOK_R)
          value.reset(ctx, new_reference(ctx, doc, n, g));
        else
          gf_warn(ctx, "invalid indirect reference in dict");
      }
    } else if (tok == PDF_TOK_OPEN_ARRAY || tok == PDF_TOK_OPEN_DICT) {
      value.reset(ctx, container_value(ctx, doc, stm, lb, tok));
    } else {
      value.reset(ctx, simple_value(ctx, doc, tok, lb));
    }
    pdf_dict_put_parsed(ctx, dict.get(), key.get(), value.get(), !maybe_seen);
    if (!key_read) tok = pdf_lex_token_inline(ctx, stm, lb);
  }
}

// Each nesting level holds one try, which bounds the depth; the catch passes
// the error on once this level's partial container is released.
template <class Body>
pdf_object parse_level(gf_context* ctx, Body body) {
  try {
    gf_try_scope guard(ctx);
    return body();
  } catch (const gf_error&) {
    gf_rethrow(ctx);
  }
}

}  // namespace

pdf_object pdf_parse_array(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb) {
  return parse_level(ctx, [&] { return parse_array_body(ctx, doc, stm, lb); });
}

pdf_object pdf_parse_dict(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb) {
  return parse_level(ctx, [&] { return parse_dict_body(ctx, doc, stm, lb); });
}

pdf_object pdf_parse_stream_object(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb) {
  pdf_token tok = pdf_lex_token(ctx, stm, lb);
  switch (tok) {
    case PDF_TOK_OPEN_ARRAY:
    case PDF_TOK_OPEN_DICT: return container_value(ctx, doc, stm, lb, tok);
    case PDF_TOK_INT: return pdf_new_int(ctx, lb->i);
    case PDF_TOK_NAME:
    case PDF_TOK_REAL:
    case PDF_TOK_STRING:
    case PDF_TOK_TRUE:
    case PDF_TOK_FALSE:
    case PDF_TOK_NULL: return simple_value(ctx, doc, tok, lb);
    default: gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE490:ストリーム中に不正なトークン");
  }
}

pdf_object pdf_parse_indirect_object(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb,
                                     int* onum, int* ogen, int64_t* ostream_offset, int* try_repair) {
  auto damaged_header = [&] {
    if (try_repair) *try_repair = 1;
  };
  pdf_token tok = pdf_lex_token(ctx, stm, lb);
  if (tok != PDF_TOK_INT) {
    damaged_header();
    gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE514:オブジェクト番号無し");
  }
  int num = static_cast<int>(lb->i);
  if (static_cast<uint32_t>(num) > 0x7FFFFF) gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE519:オブジェクト番号範囲外");
  tok = pdf_lex_token(ctx, stm, lb);
  if (tok != PDF_TOK_INT) {
    damaged_header();
    gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE527:世代番号無し (%d ? obj)", num);
  }
  int gen = static_cast<int>(lb->i);
  tok = pdf_lex_token(ctx, stm, lb);
  if (tok != PDF_TOK_OBJ) {
    damaged_header();
    gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE537:'obj'キーワード無し (%d %d ?)", num, gen);
  }

  pdf_holder obj;
  bool have_closing = false;
  tok = pdf_lex_token(ctx, stm, lb);
  switch (tok) {
    case PDF_TOK_OPEN_ARRAY:
    case PDF_TOK_OPEN_DICT: obj.reset(ctx, container_value(ctx, doc, stm, lb, tok)); break;
    case PDF_TOK_NAME:
    case PDF_TOK_REAL:
    case PDF_TOK_STRING:
    case PDF_TOK_TRUE:
    case PDF_TOK_FALSE:
    case PDF_TOK_NULL: obj.reset(ctx, simple_value(ctx, doc, tok, lb)); break;
    case PDF_TOK_ENDOBJ: have_closing = true; break;
    case PDF_TOK_INT: {
      int64_t n = lb->i;
      tok = pdf_lex_token(ctx, stm, lb);
      if (tok == PDF_TOK_STREAM || tok == PDF_TOK_ENDOBJ) {
        obj.reset(ctx, pdf_new_int(ctx, n));
        have_closing = true;
        break;
      }
      if (tok == PDF_TOK_INT) {
        int64_t g = lb->i;
        if (pdf_lex_token(ctx, stm, lb) == PDF_TOK_R) {
          obj.reset(ctx, new_reference(ctx, doc, n, g));
          break;
        }
      }
      gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE580:'R'キーワード無し (%d %d R)", num, gen);
    }
    default: gf_throw(ctx, GF_ERROR_SYNTAX, "PARSE589:syntax error in object (%d %d R)", num, gen);
  }

  if (!have_closing) tok = pdf_lex_token(ctx, stm, lb);
  int64_t stream_offset = 0;
  if (tok == PDF_TOK_STREAM) {
    int c = gf_read_byte(ctx, stm);
    while (c == ' ') c = gf_read_byte(ctx, stm);
    if (c == '\r') {
      if (gf_peek_byte(ctx, stm) == '\n')
        gf_read_byte(ctx, stm);
      else
        gf_warn(ctx, "PARSE607: line feed missing after stream begin marker (%d %d R)", num, gen);
    }
    stream_offset = gf_tell(ctx, stm);
  } else if (tok != PDF_TOK_ENDOBJ) {
    gf_warn(ctx, "expected 'endobj' or 'stream' keyword (%d %d R)", num, gen);
  }
  if (onum) *onum = num;
  if (ogen) *ogen = gen;
  if (ostream_offset) *ostream_offset = stream_offset;
  return obj.release();
}

void pdf_drop_shared_objects(gf_context* ctx, pdf_document* doc) {
  for (int i = 0; i < doc->shared_capacity; i++) pdf_drop_object(ctx, doc->shared[i]);
  gf_free(ctx, doc->shared);
  doc->shared = nullptr;
  doc->shared_count = doc->shared_capacity = 0;
}

// The lexer (plain, lenient and repair) and the object parser (indirect
// objects of a file and the objects of an object stream) over the input.
// Names and strings that the plain lexer reads must read back the same
// after they are printed. The inline lexer and the integer reader must read
// what the plain lexer reads, and a name the skim reads from a dictionary's
// text must be the one the parser gives, without a warning.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/lexer_inline.h"
#include "engine/pdf/object.h"
#include "engine/pdf/object_skim.h"
#include "engine/pdf/parser.h"
#include "fuzz/fuzz_support.h"

namespace {

using lexer = pdf_token (*)(gf_context*, gf_stream*, pdf_lexbuf*);

// Each name or string token, printed and lexed again, is the same token.
void check_reads_back(gf_context* ctx, int token, pdf_lexbuf* lb) {
  fuzz::buffer_holder printed(ctx, gf_new_buffer(ctx, 64));
  pdf_print_token(ctx, printed.get(), token, lb);
  const std::string want(lb->scratch, lb->len);
  gf_stream_holder again(ctx, fuzz::open_bytes(ctx, printed->data, printed->len));
  pdf_lexbuf_scope back(ctx);
  int token2 = pdf_lex_token(ctx, again.get(), &back.lb);
  if (token2 != token || std::string(back.lb.scratch, back.lb.len) != want) {
    std::fprintf(stderr, "token %d printed as \"%.*s\" reads back as token %d\n", token, int(printed->len),
                 reinterpret_cast<const char*>(printed->data), token2);
    std::abort();
  }
}

void lex_all(gf_context* ctx, const uint8_t* data, size_t size, lexer lex, bool check) {
  gf_stream_holder stm(ctx, fuzz::open_bytes(ctx, data, size));
  pdf_lexbuf_scope lb(ctx);
  fuzz::buffer_holder printed(ctx, gf_new_buffer(ctx, 256));
  for (int n = 0; n < 100000; ++n) {
    pdf_token t = lex(ctx, stm.get(), &lb.lb);
    if (t == PDF_TOK_EOF) break;
    pdf_print_token(ctx, printed.get(), t, &lb.lb);
    if (check && (t == PDF_TOK_NAME || t == PDF_TOK_STRING)) check_reads_back(ctx, t, &lb.lb);
  }
}

[[noreturn]] void fail(const char* what, int n) {
  std::fprintf(stderr, "%s (token %d)\n", what, n);
  std::abort();
}

// A token as its readers leave it: numbers by their value alone.
struct read_token {
  pdf_token token;
  int64_t i;
  uint32_t f;
  std::string text;
};

read_token token_of(pdf_token t, const pdf_lexbuf* lb) {
  read_token r{t, 0, 0, {}};
  if (t == PDF_TOK_INT) {
    r.i = lb->i;
  } else if (t == PDF_TOK_REAL) {
    std::memcpy(&r.f, &lb->f, sizeof r.f);
  } else if (t == PDF_TOK_NAME || t == PDF_TOK_STRING || t == PDF_TOK_KEYWORD) {
    r.text.assign(lb->scratch, static_cast<size_t>(lb->len));
  }
  return r;
}

bool same(const read_token& a, const read_token& b) {
  return a.token == b.token && a.i == b.i && a.f == b.f && a.text == b.text;
}

// The inline lexer and the integer reader, each over its own stream, token
// for token beside the plain lexer.
void lex_alike(gf_context* ctx, const uint8_t* data, size_t size) {
  gf_stream_holder plain(ctx, fuzz::open_bytes(ctx, data, size));
  gf_stream_holder inlined(ctx, fuzz::open_bytes(ctx, data, size));
  gf_stream_holder ints(ctx, fuzz::open_bytes(ctx, data, size));
  pdf_lexbuf_scope a(ctx), b(ctx), c(ctx);
  for (int n = 0; n < 100000; ++n) {
    const read_token want = token_of(pdf_lex_token(ctx, plain.get(), &a.lb), &a.lb);
    if (!same(token_of(pdf_lex_token_inline(ctx, inlined.get(), &b.lb), &b.lb), want))
      fail("the inline lexer reads another token", n);
    if (!same(token_of(pdf_lex_int_token(ctx, ints.get(), &c.lb), &c.lb), want))
      fail("the integer reader reads another token", n);
    if (want.token == PDF_TOK_EOF) break;
  }
}

// At each "<<" of the input, the skim of its Subtype against the parse.
void skim_alike(gf_context* ctx, pdf_document* doc, const uint8_t* data, size_t size) {
  int tried = 0;
  for (size_t at = 0; at + 1 < size && tried < 64; at++) {
    if (data[at] != '<' || data[at + 1] != '<') continue;
    tried++;
    char name[PDF_SKIM_NAME_SIZE];
    if (!pdf_skim_dict_name(data + at, data + size, "Subtype", name)) continue;
    gf_stream_holder stm(ctx, fuzz::open_bytes(ctx, data + at, size - at));
    pdf_lexbuf_scope lb(ctx);
    gf_clear_warning(ctx);
    pdf_holder obj;
    try {
      gf_try_scope guard(ctx);
      obj.reset(ctx, pdf_parse_stream_object(ctx, doc, stm.get(), &lb.lb));
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_OUT_OF_MEMORY) return;
      fail("a skimmed dictionary fails to parse", int(at));
    }
    int warnings = 0;
    gf_last_warning(ctx, &warnings);
    if (warnings) fail("a skimmed dictionary parses with a warning", int(at));
    pdf_object subtype = pdf_dict_get(ctx, obj.get(), PDF_NAME(Subtype));
    if (!pdf_is_name(ctx, subtype) || std::strcmp(pdf_to_name(ctx, subtype), name) != 0)
      fail("a skimmed dictionary parses with another Subtype", int(at));
  }
}

void parse_indirect_objects(gf_context* ctx, pdf_document* doc, const uint8_t* data, size_t size) {
  gf_stream_holder stm(ctx, fuzz::open_bytes(ctx, data, size));
  pdf_lexbuf_scope lb(ctx);
  for (int n = 0; n < 10000; ++n) {
    int num = 0, gen = 0, try_repair = 0;
    int64_t stream_offset = 0;
    pdf_holder obj(ctx, pdf_parse_indirect_object(ctx, doc, stm.get(), &lb.lb, &num, &gen, &stream_offset,
                                                  &try_repair));
    if (gf_peek_byte(ctx, stm.get()) == GF_EOF) break;
  }
}

void parse_stream_objects(gf_context* ctx, pdf_document* doc, const uint8_t* data, size_t size) {
  gf_stream_holder stm(ctx, fuzz::open_bytes(ctx, data, size));
  pdf_lexbuf_scope lb(ctx);
  for (int n = 0; n < 10000 && gf_peek_byte(ctx, stm.get()) != GF_EOF; ++n)
    pdf_holder obj(ctx, pdf_parse_stream_object(ctx, doc, stm.get(), &lb.lb));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lexer lexers[] = {pdf_lex_token, pdf_lex_token_lenient, pdf_lex_token_repair};
  for (int i = 0; i < 3; ++i)
    fuzz::run([&](gf_context* ctx) { lex_all(ctx, data, size, lexers[i], i == 0); });
  fuzz::run([&](gf_context* ctx) { lex_alike(ctx, data, size); });
  // Objects are bound to a document over the same bytes, as when a file is
  // read, but nothing is resolved through it.
  fuzz::run([&](gf_context* ctx) {
    gf_stream_holder file(ctx, fuzz::open_bytes(ctx, data, size));
    pdf_document_holder doc(ctx, pdf_create_document(ctx, file.get()));
    try {
      gf_try_scope guard(ctx);
      parse_indirect_objects(ctx, doc.get(), data, size);
    } catch (const gf_error&) {
    }
    parse_stream_objects(ctx, doc.get(), data, size);
  });
  fuzz::run([&](gf_context* ctx) {
    gf_stream_holder file(ctx, fuzz::open_bytes(ctx, data, size));
    pdf_document_holder doc(ctx, pdf_create_document(ctx, file.get()));
    skim_alike(ctx, doc.get(), data, size);
  });
  return 0;
}

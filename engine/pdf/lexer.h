// The PDF lexer: tokens from a byte stream, their text and value in a
// caller-owned lexer buffer.
//
// Three entry points share one set of readers: the plain lexer, the lenient
// one for annotation default-appearance strings (warns and gives end of file
// where the plain one gives an error token) and the repair one for scanning
// damaged files (never reads strings). Malformed input becomes a token, not
// an error; only an over-long name throws (code 3).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_stream;
struct gf_buffer;

enum pdf_token {
  PDF_TOK_ERROR = 0,
  PDF_TOK_EOF = 1,
  PDF_TOK_OPEN_ARRAY = 2,
  PDF_TOK_CLOSE_ARRAY = 3,
  PDF_TOK_OPEN_DICT = 4,
  PDF_TOK_CLOSE_DICT = 5,
  PDF_TOK_OPEN_BRACE = 6,
  PDF_TOK_CLOSE_BRACE = 7,
  PDF_TOK_NAME = 8,
  PDF_TOK_INT = 9,
  PDF_TOK_REAL = 10,
  PDF_TOK_STRING = 11,
  PDF_TOK_KEYWORD = 12,
  PDF_TOK_R = 13,
  PDF_TOK_TRUE = 14,
  PDF_TOK_FALSE = 15,
  PDF_TOK_NULL = 16,
  PDF_TOK_OBJ = 17,
  PDF_TOK_ENDOBJ = 18,
  PDF_TOK_STREAM = 19,
  PDF_TOK_ENDSTREAM = 20,
  PDF_TOK_XREF = 21,
  PDF_TOK_TRAILER = 22,
  PDF_TOK_STARTXREF = 23,
};

// Inline capacities: the document's buffer is large, every other one small.
enum { PDF_LEXBUF_SMALL = 256, PDF_LEXBUF_LARGE = 65536 };

// The text of the last name, string or bare word (len bytes, zero-terminated
// except after a string, whose bytes may hold zeros) and the value of the
// last number. scratch is the inline buffer until a token outgrows it, then a
// heap block that only grows for the buffer's life.
struct pdf_lexbuf {
  int size;
  int base_size;
  int len;
  int64_t i;
  float f;
  char* scratch;
  char buffer[PDF_LEXBUF_SMALL];
};

// A lexer buffer with the document's inline capacity: its scratch area
// starts in `large`, and base.buffer stays unused.
struct pdf_lexbuf_large {
  pdf_lexbuf base;
  char large[PDF_LEXBUF_LARGE];
};

// Setting up and releasing; pdf_lexbuf_fin frees a grown scratch area.
void pdf_lexbuf_init(gf_context* ctx, pdf_lexbuf* lb);
void pdf_lexbuf_init_large(gf_context* ctx, pdf_lexbuf_large* lb);
void pdf_lexbuf_fin(gf_context* ctx, pdf_lexbuf* lb);
// Doubles the scratch area; gives how far scratch moved.
ptrdiff_t pdf_lexbuf_enlarge(gf_context* ctx, pdf_lexbuf* lb);

// A small lexer buffer released on scope exit.
struct pdf_lexbuf_scope {
  explicit pdf_lexbuf_scope(gf_context* c) : ctx(c) { pdf_lexbuf_init(ctx, &lb); }
  ~pdf_lexbuf_scope() { pdf_lexbuf_fin(ctx, &lb); }
  pdf_lexbuf_scope(const pdf_lexbuf_scope&) = delete;
  pdf_lexbuf_scope& operator=(const pdf_lexbuf_scope&) = delete;
  gf_context* ctx;
  pdf_lexbuf lb;
};

pdf_token pdf_lex_token(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb);
pdf_token pdf_lex_token_lenient(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb);
// The next token as pdf_lex_token gives it, read in place where it is an
// integer of at most nine plain digits after white space, as the tables of
// object streams are: such an integer leaves its value in lb, not its text.
pdf_token pdf_lex_int_token(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb);

pdf_token pdf_lex_token_repair(gf_context* ctx, gf_stream* stm, pdf_lexbuf* lb);

// Appends "/" and the name, with #xx for the bytes that cannot stand in a
// name as they are.
void pdf_append_name(gf_context* ctx, gf_buffer* buf, const char* name);
// Appends the token whose text and value are in lb, in PDF syntax.
void pdf_print_token(gf_context* ctx, gf_buffer* buf, int token, pdf_lexbuf* lb);

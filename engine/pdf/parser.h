// The PDF object parser: objects from lexer tokens. Every array, dictionary
// and reference it makes is bound to the document passed in (null for
// objects outside a document). All throw on failure and give a new
// reference that the caller owns.
//
// Nesting is bounded by the context's try stack: each nested array or
// dictionary holds one try while it is parsed, so input nested deeper than
// the free tries fails with "exception stack overflow!" instead of
// exhausting the machine stack.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/object.h"

// After the lexer gave "[" or "<<".
pdf_object pdf_parse_array(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb);
pdf_object pdf_parse_dict(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb);

// One object inside an object stream (no "obj" header, no references).
pdf_object pdf_parse_stream_object(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb);

// Drops the document's shared references and names (with the document).
void pdf_drop_shared_objects(gf_context* ctx, pdf_document* doc);

// "num gen obj", the value and "endobj" or "stream". Gives through the
// optional out-parameters the number, the generation and the offset of the
// stream data (0 without a stream); sets *try_repair when the header itself
// is missing or damaged, so that a rescan of the file may find the object.
pdf_object pdf_parse_indirect_object(gf_context* ctx, pdf_document* doc, gf_stream* stm, pdf_lexbuf* lb,
                                     int* num, int* gen, int64_t* stream_offset, int* try_repair);

// The decoding filters, as a stream's dictionary names them: the input is a
// dictionary (Filter and DecodeParms, also arrays of them), "stream" and a
// newline, then the encoded data. The stream is read whole the way the
// loader reads streams, compression-bomb guard included.
#include "engine/foundation/buffer.h"
#include "engine/pdf/document.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::split(data, size, "stream\n");
  const std::string_view head = parts.first, body = parts.second;
  if (head.empty()) return 0;
  fuzz::run([&](gf_context* ctx) {
    gf_stream_holder file(ctx, fuzz::open_bytes(ctx, data, size));
    // Unread, so references in the dictionary resolve to nothing.
    pdf_document_holder doc(ctx, pdf_create_document(ctx, file.get()));
    gf_stream_holder dict_text(ctx, fuzz::open_bytes(ctx, head));
    pdf_lexbuf_scope lb(ctx);
    if (pdf_lex_token(ctx, dict_text.get(), &lb.lb) != PDF_TOK_OPEN_DICT) return;
    pdf_holder dict(ctx, pdf_parse_dict(ctx, doc.get(), dict_text.get(), &lb.lb));
    pdf_dict_put_drop(ctx, dict.get(), PDF_NAME(Length), pdf_new_int(ctx, int64_t(body.size())));
    const int64_t offset = size - body.size();
    gf_stream_holder decoded(ctx, pdf_open_image_stream(ctx, doc.get(), file.get(), dict.get(), 0, offset));
    int truncated = 0;
    fuzz::buffer_holder all(ctx, pdf_read_all_guessed(ctx, decoded.get(), pdf_stream_length_guess(ctx, dict.get()),
                                                   &truncated));
  });
  return 0;
}

// Opening a PDF document: header, cross-reference tables and streams, repair,
// object streams and the security handler, first without a password and,
// when the file asks for one, with the passwords of the corpus's encrypted
// files. Then every object of the file is loaded with the start of its stream data, and
// the page tree is counted and walked.
#include <algorithm>

#include "engine/foundation/buffer.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "fuzz/fuzz_support.h"

namespace {

// Each step fails alone, as the program's readers do: a broken object does
// not hide the others.
template <class F>
void step(gf_context* ctx, F f) {
  try {
    gf_try_scope guard(ctx);
    f();
  } catch (const gf_error&) {
  }
}

void walk(gf_context* ctx, pdf_document* doc) {
  if (pdf_password_required(ctx, doc)) {
    for (const char* password : {"user123", "owner456"})
      if (pdf_try_password(ctx, doc, password)) break;
  }
  const int objects = std::min(pdf_xref_length(ctx, doc), 5000);
  for (int num = 1; num < objects; ++num) {
    step(ctx, [&] {
      pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
      pdf_resolve_indirect(ctx, ref.get());
      if (!pdf_is_stream(ctx, ref.get())) return;
      // The start of the data is enough to reach the security handler and
      // every filter; whole streams are the filter target's work.
      gf_stream_holder stm(ctx, pdf_open_stream(ctx, ref.get()));
      unsigned char head[4096];
      gf_read(ctx, stm.get(), head, sizeof head);
    });
  }
  int pages = 0;
  step(ctx, [&] { pages = pdf_count_pages(ctx, doc); });
  for (int i = 0; i < std::min(pages, 50); ++i)
    step(ctx, [&] { pdf_page_holder page(ctx, pdf_load_page(ctx, doc, i)); });
  char info[256];
  step(ctx, [&] { pdf_lookup_metadata(ctx, doc, "info:Title", info, sizeof info); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run([&](gf_context* ctx) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pdf_document_holder doc(ctx, fuzz::open_pdf(ctx, bytes));
    walk(ctx, doc.get());
  });
  return 0;
}

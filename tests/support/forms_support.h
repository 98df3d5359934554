// A fixture for the tests of functions, colour spaces, shadings, images and
// forms: objects written into a small PDF file (a catalog and an empty page
// tree are written last), the file opened, references to its objects, and direct
// objects parsed from text.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/store.h"
#include "engine/pdf/parser.h"
#include "tests/support/pdf_read_support.h"

namespace forms_test {

struct FormsTest : pdf_test::PdfReadTest {
  pdf_test::PdfBuilder builder;
  pdf_document* doc = nullptr;
  std::vector<pdf_object> held;

  std::string catalog_extra;  // more catalog entries, set before build()
  std::string pages = "<< /Type /Pages /Kids [] /Count 0 >>";

  ~FormsTest() override { release(); }

  void obj(int num, const std::string& body) { builder.object(num, body); }
  void stm(int num, const std::string& dict, const std::string& data) { builder.stream(num, dict, data); }

  // Writes the table and opens the file; objects come after this.
  pdf_document* build() {
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    builder.object(2, pages);
    builder.startxref(builder.xref_table("/Root 1 0 R"));
    doc = open(builder.str());
    return doc;
  }
  // A reference to object num, held until the test ends.
  pdf_object ref(int num) {
    held.push_back(pdf_new_reference(ctx, doc, num, 0));
    return held.back();
  }
  // A direct object parsed from text, bound to the document.
  pdf_object parse(const std::string& text) {
    gf_stream_holder s(ctx, pdf_test::open_bytes(ctx, text, false));
    pdf_lexbuf_scope lb(ctx);
    pdf_token tok = pdf_lex_token(ctx, s.get(), &lb.lb);
    pdf_object o = PDF_NULL;
    if (tok == PDF_TOK_OPEN_DICT)
      o = pdf_parse_dict(ctx, doc, s.get(), &lb.lb);
    else if (tok == PDF_TOK_OPEN_ARRAY)
      o = pdf_parse_array(ctx, doc, s.get(), &lb.lb);
    else if (tok == PDF_TOK_NAME)
      o = pdf_new_name(ctx, lb.lb.scratch);
    held.push_back(o);
    return o;
  }
  // Drops what the fixture holds and empties the store, so that a test can
  // count the blocks still live.
  void release() {
    for (pdf_object o : held) pdf_drop_object(ctx, o);
    held.clear();
    gf_empty_store(ctx);
  }
};

}  // namespace forms_test

// Fixtures for the navigation tests: a document made of numbered object
// bodies (object 1 is the catalog), opened through the PDF reader.
#pragma once

#include <map>
#include <string>

#include "engine/pdf/accessors.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"

namespace pdf_test {

struct NavTest : PdfReadTest {
  using Objects = std::map<int, std::string>;

  pdf_document* doc_of(const Objects& objects) {
    PdfBuilder b;
    for (const auto& [num, body] : objects) b.object(num, body);
    b.startxref(b.xref_table("/Root 1 0 R"));
    return open(b.str());
  }
  pdf_object name(const char* text) { return keep(pdf_new_name(ctx, text)); }
  pdf_object string(const char* text) { return keep(pdf_new_string(ctx, text, std::char_traits<char>::length(text))); }
  pdf_object integer(int v) { return keep(pdf_new_int(ctx, v)); }
  // A reference to object num of doc, dropped with the fixture.
  pdf_object ref(pdf_document* d, int num) { return keep(pdf_new_reference(ctx, d, num, 0)); }

  ~NavTest() override {
    for (pdf_object o : held) pdf_drop_object(ctx, o);
  }

 private:
  std::vector<pdf_object> held;
  pdf_object keep(pdf_object o) {
    held.push_back(o);
    return o;
  }
};

}  // namespace pdf_test

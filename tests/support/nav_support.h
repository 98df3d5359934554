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
  // A catalog (1) over a page tree (2) of three pages 3, 4 and 5; the third
  // is taller, so a point on it transforms unlike one on the others.
  static Objects three_pages(const std::string& catalog_extra = "") {
    return {{1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
            {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
            {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 1000] >>"}};
  }
  // A URI text from the engine as a string ("(none)" for null), freed.
  std::string take(char* text) {
    std::string s = text ? text : "(none)";
    gf_free(ctx, text);
    return s;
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

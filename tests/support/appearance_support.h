// A fixture for the tests of appearance synthesis: a one-page document whose
// annotations are given as dictionary texts (objects 10, 11, ... in the
// page's Annots), loaded as the search loads a page, with the normal
// appearance streams, the annotation dictionaries and the text that the
// annotations show on the page.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content/run_processor.h"
#include "engine/foundation/store.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/page.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/text/device.h"
#include "engine/text/stext.h"
#include "tests/support/pdf_read_support.h"

namespace appearance_test {

struct AppearanceTest : pdf_test::PdfReadTest {
  std::vector<std::string> annots;       // dictionary bodies
  std::vector<std::pair<int, std::string>> objects;  // more objects (numbers from 100)
  std::vector<std::pair<int, std::pair<std::string, std::string>>> streams;
  std::string page_extra = "/Resources << /Font << >> >>";
  std::string catalog_extra;
  pdf_document* doc = nullptr;
  pdf_page* page = nullptr;

  ~AppearanceTest() override {
    pdf_drop_page(ctx, page);
    gf_empty_store(ctx);
  }

  // Writes and opens the file and loads its page: appearances are made now.
  pdf_page* load() {
    pdf_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string refs;
    for (size_t i = 0; i < annots.size(); i++) refs += std::to_string(10 + i) + " 0 R ";
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " /Annots [" + refs + "] >>");
    for (size_t i = 0; i < annots.size(); i++) b.object(int(10 + i), annots[i]);
    for (const auto& [num, body] : objects) b.object(num, body);
    for (const auto& [num, s] : streams) b.stream(num, s.first, s.second);
    b.startxref(b.xref_table("/Root 1 0 R"));
    doc = open(b.str());
    page = pdf_load_page(ctx, doc, 0);
    return page;
  }

  pdf_annot* annot(int i) {
    pdf_annot* a = page->annots;
    while (a && i-- > 0) a = a->next;
    return a;
  }
  pdf_object dict(int i) { return object(doc, 10 + i); }

  std::string stream_text(pdf_object stm) {
    gf_holder<gf_buffer, gf_drop_buffer> buf(ctx, pdf_load_stream(ctx, stm));
    return std::string(reinterpret_cast<const char*>(buf->data), buf->len);
  }
  // The normal appearance under AP N of annotation i, "" without one.
  std::string normal(int i) {
    pdf_object n = pdf_dict_get_key_path(ctx, dict(i), {PDF_NAME(AP), PDF_NAME(N)});
    return pdf_is_stream(ctx, n) ? stream_text(n) : "";
  }

  // The lines of text the annotations draw on the page, in UTF-8.
  std::vector<std::string> annot_lines() {
    gf_rect bounds;
    pdf_bound_page(ctx, &page->super, &bounds);
    gf_stext_page* text = gf_new_stext_page(ctx, &bounds);
    gf_device* dev = gf_new_stext_device(ctx, text, nullptr);
    for (pdf_annot* a = page->annots; a; a = a->next)
      pdf_run_annot_for_usage(ctx, doc, page, a, dev, &gf_identity, "View");
    gf_close_device(ctx, dev);
    gf_drop_device(ctx, dev);
    std::vector<std::string> lines;
    for (gf_stext_block* b = text->first_block; b; b = b->next) {
      if (b->type != 0) continue;
      for (gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
        std::string s;
        for (gf_stext_char* c = l->first_char; c; c = c->next) {
          char u[4];
          s.append(u, size_t(gf_utf8_encode(u, c->c)));
        }
        lines.push_back(s);
      }
    }
    gf_drop_stext_page(ctx, text);
    return lines;
  }
  std::string annot_text() {
    std::string all;
    for (const std::string& l : annot_lines()) all += l + "\n";
    return all;
  }
};

}  // namespace appearance_test

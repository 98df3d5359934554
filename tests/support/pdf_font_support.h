// A fixture for the tests of PDF fonts and text: documents made of numbered
// objects (a catalog is added), font records loaded from them, installed
// fonts offered through the SDK's hooks, and the bytes of system font files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/content/pdf_font.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"
#include "tests/support/pdf_read_support.h"

namespace pdf_font_test {

// Bytes of an installed font file, or "" when it is not there.
inline std::string system_font_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}
inline const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

inline std::string standard_font_bytes(const char* name) {
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data(name, &len);
  return std::string(reinterpret_cast<const char*>(data), size_t(len));
}

struct PdfFontTest : pdf_test::PdfReadTest {
  // Objects by number: a body, or a stream when the entry is in `streams`.
  std::map<int, std::string> objects;
  std::map<int, std::pair<std::string, std::string>> streams;

  // Installed fonts the hooks hand out by requested name, and the names
  // they were asked for.
  static inline std::map<std::string, std::string>* installed = nullptr;
  static inline std::string cjk_font;
  static inline std::vector<std::string>* asked = nullptr;
  std::map<std::string, std::string> installed_fonts;
  std::vector<std::string> asked_names;

  PdfFontTest() {
    installed = &installed_fonts;
    asked = &asked_names;
    cjk_font.clear();
  }
  ~PdfFontTest() override {
    gf_empty_store(ctx);
    installed = nullptr;
    asked = nullptr;
  }

  static gf_font* system_hook(gf_context* ctx, const char* name, int, int, int, pdf_font_desc*) {
    asked->push_back(name);
    auto it = installed->find(name);
    if (it == installed->end()) return nullptr;
    return gf_new_font_from_memory(ctx, name, reinterpret_cast<const unsigned char*>(it->second.data()),
                                   it->second.size(), 0, 1);
  }
  static gf_font* cjk_hook(gf_context* ctx, const char* name, int ordering, int, pdf_font_desc*) {
    asked->push_back(std::string(name) + "/" + std::to_string(ordering));
    if (cjk_font.empty()) return nullptr;
    return gf_new_font_from_memory(ctx, name, reinterpret_cast<const unsigned char*>(cjk_font.data()),
                                   cjk_font.size(), 0, 1);
  }
  void install_hooks() { gf_install_load_system_font_funcs(ctx, system_hook, cjk_hook, nullptr); }

  pdf_document* document() {
    pdf_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (auto& [num, body] : objects) b.object(num, body);
    for (auto& [num, s] : streams) b.stream(num, s.first, s.second);
    b.startxref(b.xref_table("/Root 1 0 R"));
    return open(b.str());
  }

  // The font of object num through pdf_load_font.
  pdf_font_desc* load(pdf_document* doc, int num, pdf_object resources = PDF_NULL) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
    return pdf_load_font(ctx, doc, resources, ref.get(), 0);
  }
  // One font dictionary (object 10) with the given objects around it.
  pdf_font_desc* load_font(const std::string& dict) {
    objects[10] = dict;
    return load(document(), 10);
  }

  std::string warning() { return gf_last_warning(ctx, nullptr); }
};

}  // namespace pdf_font_test

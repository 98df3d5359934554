#include <gtest/gtest.h>

#include <string>

#include "engine/content/cmap.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;

struct CmapLoadTest : pdf_test::PdfReadTest {
  // A document whose objects 10.. are the given CMap streams (dictionary
  // entries, data).
  pdf_document* document(const std::vector<std::pair<std::string, std::string>>& streams) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (size_t i = 0; i < streams.size(); ++i) b.stream(10 + int(i), streams[i].first, streams[i].second);
    b.startxref(b.xref_table("/Root 1 0 R"));
    return open(b.str());
  }
  pdf_cmap* load(pdf_document* doc, int num) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, doc, num, 0));
    return pdf_load_embedded_cmap(ctx, doc, ref.get());
  }
};

const char* const kSmall =
    "/CMapName /Small def 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
    "1 begincidrange <0041> <0042> 7 endcidrange\n";

TEST_F(CmapLoadTest, DictionaryEntriesApply) {
  pdf_document* doc = document({
      {"/Type /CMap /WMode 1 /UseCMap /90ms-RKSJ-H", kSmall},
      {"/UseCMap 10 0 R", "1 begincidrange <0043> <0043> 9 endcidrange /WMode 0 def"},
      {"", "/90ms-RKSJ-H usecmap 1 begincidrange <0041> <0041> 1 endcidrange"},
  });
  pdf_cmap_holder a(ctx, load(doc, 10));
  EXPECT_EQ(a->writing_mode, 1);
  EXPECT_EQ(pdf_lookup_cmap(a.get(), 0x41), 7);
  EXPECT_EQ(pdf_lookup_cmap(a.get(), 0x8140), 633);  // from the built-in base
  EXPECT_STREQ(a->base_cmap->name, "90ms-RKSJ-H");

  pdf_cmap_holder b(ctx, load(doc, 11));
  EXPECT_EQ(pdf_lookup_cmap(b.get(), 0x43), 9);
  EXPECT_EQ(pdf_lookup_cmap(b.get(), 0x42), 8);       // from the referenced stream
  EXPECT_EQ(pdf_lookup_cmap(b.get(), 0x8140), 633);   // and its base
  EXPECT_EQ(b->space_count, 1);                       // taken from the base
  EXPECT_GT(pdf_cmap_size(ctx, b.get()), pdf_cmap_size(ctx, b->base_cmap));

  // A base named only by the text's own usecmap is linked too.
  pdf_cmap_holder c(ctx, load(doc, 12));
  EXPECT_EQ(pdf_lookup_cmap(c.get(), 0x41), 1);
  EXPECT_EQ(pdf_lookup_cmap(c.get(), 0x8140), 633);
}

TEST_F(CmapLoadTest, FailuresReleaseEverything) {
  pdf_document* doc = document({
      {"/UseCMap 11 0 R", kSmall},
      {"/UseCMap 10 0 R", kSmall},
      {"/UseCMap /Adobe-Japan2-UCS2", kSmall},
      {"/UseCMap 12 0 R", kSmall},
      {"", "begincidrange <00> 1 endcidrange"},
      {"/UseCMap 13 0 R", kSmall},
  });
  struct Case {
    int num;
    const char* error;
  } cases[] = {
      {10, "2 CMap57: recursive"},
      {15, "2 CMap305: no builtin cmap file: Adobe-Japan2-UCS2"},
      {14, "2 CMapP99:文字でない"},
  };
  // Twice: the second round shows that the marks were cleared and that the
  // failures keep nothing beyond the document's object cache.
  long before = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) before = live_blocks();
    for (const Case& c : cases) EXPECT_EQ(error_of([&] { pdf_drop_cmap(ctx, load(doc, c.num)); }), c.error);
  }
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(CmapLoadTest, LongUseCMapChainIsBounded) {
  // Each stream uses the next, and the last a missing object: the try stack
  // stops the recursion long before that.
  std::vector<std::pair<std::string, std::string>> streams;
  for (int i = 0; i < 400; ++i) streams.push_back({"/UseCMap " + std::to_string(11 + i) + " 0 R", kSmall});
  pdf_document* doc = document(streams);
  std::string error = error_of([&] { pdf_drop_cmap(ctx, load(doc, 10)); });
  EXPECT_NE(error, "(no error)") << error;
  EXPECT_EQ(gf_try_depth(ctx), 0);
  long before = live_blocks();
  EXPECT_EQ(error_of([&] { pdf_drop_cmap(ctx, load(doc, 10)); }), error);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace

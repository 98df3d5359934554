// Text drawn inside a Form XObject reaches the structured text of its page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/content/run_processor.h"
#include "engine/foundation/store.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page.h"
#include "engine/text/device.h"
#include "engine/text/stext.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/test_support.h"

namespace {

// Gives each test its own engine context with the SDK's context attached to it. The SDK context is
// made second because it is built on the first.
struct FormTextTest : ::testing::Test {
  gf_context* ctx = nullptr;

  FormTextTest() {
    static const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
    ctx = gf_new_context(nullptr, &locks);
    qm_new_context(ctx);
  }
  ~FormTextTest() override {
    // Teardown reverses the construction: the store is emptied while both contexts still exist,
    // and the engine context goes last because the calls before it use it.
    gf_empty_store(ctx);
    qm_drop_context(ctx);
    gf_drop_context(ctx);
  }
};

TEST_F(FormTextTest, WordsOfAFormXObjectAreFoundWhereTheFormPutsThem) {
  CORPUS_FILE_OR_SKIP(path, "generated/latin-base14.pdf");
  pdf_document* doc = pdf_open_document(ctx, path.c_str());
  pdf_page* page = pdf_load_page(ctx, doc, 4);
  gf_rect bounds;
  pdf_bound_page(ctx, &page->super, &bounds);
  gf_stext_page* text = gf_new_stext_page(ctx, &bounds);
  gf_device* dev = gf_new_stext_device(ctx, text, nullptr);
  pdf_run_page_contents_for_usage(ctx, doc, page, dev, &gf_identity, "View");
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);

  // Each line's characters, and the box where "formxobject" starts.
  std::string all;
  gf_rect first = {0, 0, 0, 0};
  for (gf_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != 0) continue;
    for (gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
      std::string line;
      std::vector<gf_rect> boxes;
      for (gf_stext_char* c = l->first_char; c; c = c->next) {
        // Each character adds exactly one byte, with '?' for anything beyond ASCII, so an index
        // into the line is also an index into boxes. A character written as two bytes would shift
        // the boxes after it.
        line += c->c < 128 ? static_cast<char>(c->c) : '?';
        boxes.push_back(c->bbox);
      }
      size_t at = line.find("formxobject");
      // The last matching line wins. Without a match the box keeps x0 at 0, which also fails the
      // check against 77.
      if (at != std::string::npos) first = boxes[at];
      all += line + "\n";
    }
  }
  gf_drop_stext_page(ctx, text);
  pdf_drop_page(ctx, page);
  pdf_release_document(ctx, doc);
  EXPECT_NE(all.find("formxobject"), std::string::npos) << all;
  EXPECT_NE(all.find("inside"), std::string::npos) << all;
  // Recorded at x 77 in Courier 12 through the form's matrix.
  EXPECT_NEAR(first.x0, 77, 1.5) << all;
}

}  // namespace

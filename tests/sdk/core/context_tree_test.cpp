/*
 * Checks the tree of SDK records that hangs on the user pointer of an engine context: how it is
 * built, dropped and reset, and how its settings steer which documents are accepted. Building
 * allocates the tree and its sub-contexts together, and the functions under test find their record
 * through the context, so most of them need the tree first. The fixture's counting heap tracks
 * live blocks and can make a chosen request fail, which is how leaks and half-built trees show up.
 * Some settings operations are reached through function pointers in the record itself, called with
 * the context.
 */
#include "sdk/core/context_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/report.h"
#include "engine/pdf/document.h"
#include "engine/text/fontmap.h"
#include "sdk/core/watermark.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/sdk_context_support.h"

namespace {

using test_support::SdkTreeTest;

TEST_F(SdkTreeTest, TreeHangsOnTheUserPointerWithEverySubContext) {
  qm_context* tree = build_tree();
  ASSERT_EQ(ctx->user, tree);
  EXPECT_EQ(tree->refs, 1);
  EXPECT_NE(tree->fontdata, nullptr);
  EXPECT_NE(tree->fontmap, nullptr);
  ASSERT_NE(tree->data_holder, nullptr);
  EXPECT_EQ(tree->data_holder->refs, 1);
  EXPECT_NE(tree->settings, nullptr);
  EXPECT_NE(tree->font_data, nullptr);
  ASSERT_NE(tree->list_holder, nullptr);
  EXPECT_EQ(tree->list_holder->index, 0);
  EXPECT_NE(tree->watermark, nullptr);
  EXPECT_NE(tree->text_buffer, nullptr);
  EXPECT_NE(tree->cms, nullptr);
  // The job is the one record that building leaves empty.
  EXPECT_EQ(tree->job, nullptr);
  EXPECT_NE(tree->report, nullptr);
  EXPECT_EQ(tree->fontdata->capacity, 5);
  EXPECT_EQ(tree->watermark->image_opacity, 255);
}

TEST_F(SdkTreeTest, SettingsRecordHasItsDefaults) {
  qm_settinga* s = build_tree()->settings;
  EXPECT_EQ(s->color_mode, 0);
  EXPECT_EQ(s->tiff_compression, 8);
  EXPECT_EQ(s->jpeg_quality, 75);
  EXPECT_EQ(s->x_resolution, 150);
  EXPECT_EQ(s->y_resolution, 150);
  EXPECT_EQ(s->second_x_resolution, 72);
  EXPECT_EQ(s->second_y_resolution, 72);
  EXPECT_EQ(s->output_mode, 3);
  EXPECT_EQ(s->password1[0], 0);
  EXPECT_EQ(s->password2[0], 0);
  EXPECT_EQ(s->password3[0], 0);
  EXPECT_EQ(s->access, 0);
  EXPECT_EQ(s->usage, 0);
  EXPECT_EQ(s->dither, 128);
  EXPECT_EQ(s->threshold, 243);
  EXPECT_EQ(s->page_box, 0);
  EXPECT_EQ(s->ones[0], 1);
  EXPECT_EQ(s->ones[1], 1);
  EXPECT_EQ(s->unencodable, 1);
  EXPECT_FLOAT_EQ(s->float_table[0], 64);
  EXPECT_FLOAT_EQ(s->float_table[9], 160);
  EXPECT_FLOAT_EQ(s->float_extra, 0.68f);
  EXPECT_EQ(s->band_threading, 1);
  EXPECT_EQ(s->page_threading, 0);
  // The SDK is not started in this test, so one thread each.
  EXPECT_EQ(s->band_threads, 1);
  EXPECT_EQ(s->page_threads, 1);
  EXPECT_EQ(s->page_count, -1);
  EXPECT_EQ(s->permissions, -1);
  EXPECT_EQ(s->cjk_font, 0);
  EXPECT_FLOAT_EQ(s->widget_font_size, 5.5f);
  // The record carries its own operations as pointers; these defaults must be set while building,
  // because callers go through them without a check, as s->on_close(ctx) does below.
  EXPECT_EQ(s->clear_passwords, &qm_settinga_clear_passwords);
  EXPECT_EQ(s->set_password1, &qm_settinga_set_password1);
  EXPECT_EQ(s->set_password2, &qm_settinga_set_password2);
  EXPECT_EQ(s->set_password3, &qm_settinga_set_password3);
  EXPECT_EQ(s->has_password3, &qm_settinga_has_password3);
  EXPECT_EQ(s->on_close, &qm_settinga_on_close);
  EXPECT_EQ(s->accept, &qm_accept_any);
  EXPECT_EQ(s->select_accept, &qm_settinga_select_accept);
  EXPECT_EQ(s->progress, nullptr);
}

TEST_F(SdkTreeTest, BuildingAndDroppingTwiceFreesEverything) {
  for (int round = 0; round < 2; ++round) {
    qm_context* tree = build_tree();
    // Owned blocks hung on the tree are freed with it.
    ASSERT_EQ(qm_resize_text_buffer(ctx, 3, 16), 0);
    // These blocks come from the context's own allocator, as the tree does, so the live count
    // below covers them too.
    tree->font_data->block1 = gf_malloc(ctx, 8);
    tree->cms->blocks[4] = gf_malloc(ctx, 8);
    tree->report->file_name = gf_strdup(ctx, "unused.log");
    qm_drop_context(ctx);
    // The pointer must be cleared as well as the memory freed: it lets the next round build anew
    // and makes a repeated drop harmless.
    EXPECT_EQ(ctx->user, nullptr);
    EXPECT_EQ(heap.live, 0) << "round " << round;
  }
  qm_drop_context(ctx);  // nothing for an empty user pointer
  EXPECT_EQ(qm_new_context(nullptr), nullptr);
}

// A constructor gives back the record that is already there instead of replacing it. The live
// count shows that nothing was allocated and kept, and the page count of 12 that the settings were
// not reset to -1.
TEST_F(SdkTreeTest, SecondConstructorCallGivesTheSameRecord) {
  qm_context* tree = build_tree();
  tree->settings->page_count = 12;
  long before = heap.live;
  EXPECT_EQ(qm_new_settinga_context(ctx), tree->settings);
  EXPECT_EQ(qm_new_font_data_context(ctx), tree->font_data);
  EXPECT_EQ(qm_new_text_buffer_context(ctx), tree->text_buffer);
  EXPECT_EQ(qm_new_cms_context(ctx), tree->cms);
  EXPECT_EQ(qm_new_report_context(ctx), tree->report);
  EXPECT_EQ(qm_new_watermark_context(ctx), tree->watermark);
  EXPECT_EQ(qm_new_fontmap_context(ctx), tree->fontmap);
  EXPECT_EQ(qm_new_fontdata_context(ctx), tree->fontdata);
  EXPECT_EQ(heap.live, before);
  EXPECT_EQ(tree->settings->page_count, 12);
}

// No tree is built here, so the user pointer is empty. Constructors answer with null, the resize
// with -1, and the functions without a result simply return; none of them builds a tree on the
// way.
TEST_F(SdkTreeTest, ConstructorsWithoutTreeGiveNull) {
  EXPECT_EQ(qm_new_settinga_context(ctx), nullptr);
  EXPECT_EQ(qm_new_report_context(ctx), nullptr);
  EXPECT_EQ(qm_new_watermark_context(ctx), nullptr);
  EXPECT_EQ(qm_new_fontmap_context(ctx), nullptr);
  EXPECT_EQ(qm_new_fontdata_context(nullptr), nullptr);
  EXPECT_EQ(qm_resize_text_buffer(ctx, 1, 1), -1);
  qm_settinga_clear_passwords(ctx);
  qm_settinga_on_close(nullptr);
  EXPECT_EQ(heap.live, 0);
}

// Every allocation of the tree in turn fails: the tree is either complete or
// absent, never a context with a partial tree, and nothing leaks.
TEST_F(SdkTreeTest, FailureAnywhereWhileBuildingLeavesNoTree) {
  long needed = 0;
  {
    test_support::counting_heap probe;
    ctx->alloc = &probe.record;
    // The limit lies far beyond what a build asks for, so this pass only counts the requests.
    probe.fail_after = 1 << 30;
    qm_new_context(ctx);
    needed = probe.requests;
    // The tree has to go while the probe is still the allocator, and the fixture's heap has to be
    // back before the probe leaves scope, or the context would point at a dead record.
    qm_drop_context(ctx);
    ctx->alloc = &heap.record;
  }
  // Eleven is the tree itself and the ten records that the first test finds set. A smaller count
  // would mean that the loop below does not reach all of them.
  ASSERT_GE(needed, 11);
  for (long k = 0; k < needed; ++k) {
    // The count starts afresh so that k is a position within this build: with k at 0 the first
    // request fails, with k at needed - 1 the last one.
    heap.requests = 0;
    heap.fail_after = k;
    EXPECT_EQ(qm_new_context(ctx), nullptr) << "failing request " << k;
    EXPECT_EQ(ctx->user, nullptr);
    EXPECT_EQ(heap.live, 0) << "failing request " << k;
    // A failed build must also leave no open try frame behind, since the same context is used for
    // the next round.
    EXPECT_EQ(gf_try_depth(ctx), 0);
  }
  heap.fail_after = -1;
}

TEST_F(SdkTreeTest, SubContextAllocationFailureWarns) {
  build_tree();
  // With the report still in place the constructor would return it without allocating, and the
  // failure would never happen.
  qm_drop_report_context(ctx);
  // The limit equals the requests made so far, so the very next one fails.
  heap.fail_after = heap.requests;
  EXPECT_EQ(qm_new_report_context(ctx), nullptr);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "qm_new_report_context: メモリーエラー");
  EXPECT_EQ(qm_tree(ctx)->report, nullptr);
  heap.fail_after = -1;
}

// A setter either replaces the slot or leaves it alone, with no cutting to length: 2046 characters
// go in, 2047 change nothing, and a null pointer changes nothing either.
TEST_F(SdkTreeTest, PasswordSlotsTakeAtMost2046Characters) {
  qm_settinga* s = build_tree()->settings;
  const std::string fits(2046, 'a');
  const std::string too_long(2047, 'b');
  qm_settinga_set_password1(ctx, fits.c_str());
  EXPECT_EQ(std::string(s->password1), fits);
  qm_settinga_set_password1(ctx, too_long.c_str());
  EXPECT_EQ(std::string(s->password1), fits) << "a too long password leaves the slot";
  qm_settinga_set_password2(ctx, "short");
  qm_settinga_set_password2(ctx, nullptr);
  EXPECT_STREQ(s->password2, "short");
  EXPECT_EQ(qm_settinga_has_password3(ctx), 0);
  qm_settinga_set_password3(ctx, "x");
  EXPECT_EQ(qm_settinga_has_password3(ctx), 1);
  // A shorter password replaces the whole slot, leaving no tail behind.
  qm_settinga_set_password1(ctx, "z");
  // Positions 1 and 100 held an 'a' from the long password above, so zeros there show that the
  // rest of the slot was wiped and not just ended after the "z".
  EXPECT_EQ(s->password1[1], 0);
  EXPECT_EQ(s->password1[100], 0);
}

TEST_F(SdkTreeTest, ClearingPasswordsKeepsTheUserRightsBit) {
  qm_settinga* s = build_tree()->settings;
  qm_settinga_set_password1(ctx, "one");
  qm_settinga_set_password2(ctx, "two");
  qm_settinga_set_password3(ctx, "three");
  s->access = QM_ACCESS_OPEN | QM_ACCESS_OWNER | QM_ACCESS_USER;
  s->clear_passwords(ctx);
  // The open and owner bits go with the passwords; only the user bit stays.
  EXPECT_EQ(s->access, QM_ACCESS_USER);
  // Every byte is looked at, because a zero in the first position alone would leave the rest of
  // the password in memory.
  for (const char* slot : {s->password1, s->password2, s->password3})
    for (int i = 0; i < QM_PASSWORD_SIZE; ++i) ASSERT_EQ(slot[i], 0);
}

TEST_F(SdkTreeTest, OnCloseForgetsTheDocumentValues) {
  qm_settinga* s = build_tree()->settings;
  s->page_count = 7;
  s->permissions = 0x0FFC;
  s->cjk_font = 1;
  s->on_close(ctx);
  // These are the same values a new record starts with, so nothing of the closed document shows
  // through to the next one.
  EXPECT_EQ(s->page_count, -1);
  EXPECT_EQ(s->permissions, -1);
  EXPECT_EQ(s->cjk_font, 0);
}

TEST_F(SdkTreeTest, SelectAcceptPicksTheVersionFilter) {
  qm_settinga* s = build_tree()->settings;
  const struct {
    int n;
    qm_accept_fn expected;
  } cases[] = {{1, qm_accept_pdf_upto_17}, {2, qm_accept_pdf_14_17_20}, {3, qm_accept_any},
               {0, qm_accept_pdf_14_17},   {4, qm_accept_pdf_14_17},    {-1, qm_accept_pdf_14_17}};
  for (const auto& c : cases) {
    s->select_accept(ctx, c.n);
    EXPECT_EQ(s->accept, c.expected) << c.n;
  }
  // Without a document every filter but the accept-all refuses.
  EXPECT_EQ(qm_accept_pdf_14_17(ctx, nullptr), 0);
  EXPECT_EQ(qm_accept_pdf_upto_17(ctx, nullptr), 0);
  EXPECT_EQ(qm_accept_pdf_14_17_20(ctx, nullptr), 0);
  EXPECT_EQ(qm_accept_any(ctx, nullptr), 1);
}

// The filters read the version of the document itself: the header's, or the
// catalog's when that is later.
TEST_F(SdkTreeTest, VersionFiltersReadTheDocumentsVersion) {
  build_tree();
  const struct {
    const char* header;
    const char* catalog_version;
    // The third filter is not a plain range: it takes 1.4 to 1.7 and also 2.0, but refuses 1.9
    // between them. In the last case the header's 1.3 alone would fail the second filter, and the
    // catalog's 1.5 lets it pass.
    int upto_17, from_14_to_17, with_20;
  } cases[] = {
      {"%PDF-1.3\n", "", 1, 0, 0},
      {"%PDF-1.4\n", "", 1, 1, 1},
      {"%PDF-1.7\n", "", 1, 1, 1},
      {"%PDF-2.0\n", "", 0, 0, 1},
      {"%PDF-1.9\n", "", 0, 0, 0},
      {"%PDF-1.3\n", " /Version /1.5", 1, 1, 1},
  };
  for (const auto& c : cases) {
    pdf_test::PdfBuilder b(c.header);
    b.object(1, std::string("<< /Type /Catalog /Pages 2 0 R") + c.catalog_version + " >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.startxref(b.xref_table("/Root 1 0 R"));
    pdf_document_holder doc(ctx, pdf_test::open_document(ctx, b.str()));
    // The filters take the general document type, which is the base part of the PDF document.
    gf_document* d = &doc->super;
    EXPECT_EQ(qm_accept_pdf_upto_17(ctx, d), c.upto_17) << c.header << c.catalog_version;
    EXPECT_EQ(qm_accept_pdf_14_17(ctx, d), c.from_14_to_17) << c.header << c.catalog_version;
    EXPECT_EQ(qm_accept_pdf_14_17_20(ctx, d), c.with_20) << c.header << c.catalog_version;
    EXPECT_EQ(qm_accept_any(ctx, d), 1);
  }
}

// The second argument becomes the length and the third the capacity. A capacity of zero is
// answered with -1, yet it still empties the buffer: the earlier 32 units are gone, so a caller
// must not go on using the old data after that failure.
TEST_F(SdkTreeTest, ResizingTheTextBuffer) {
  qm_text_buffer_context* t = build_tree()->text_buffer;
  EXPECT_EQ(qm_resize_text_buffer(ctx, 4, 32), 0);
  EXPECT_EQ(t->capacity, 32u);
  EXPECT_EQ(t->length, 4);
  EXPECT_NE(t->data, nullptr);
  EXPECT_EQ(qm_resize_text_buffer(ctx, 4, 0), -1);
  EXPECT_EQ(t->capacity, 0u);
  EXPECT_EQ(t->length, 0);
  EXPECT_EQ(t->data, nullptr);
}

}  // namespace

/*
 * Tests the public calls without any PDF from the corpus: start and end, processor counting, the
 * refusals of a failed open, and the numbered options. The calls share one global state, so a test
 * that needs the SDK starts it and reads results from the settings reached through its context,
 * and the fixture ends it again. Processor masks come from a replaceable provider and documents
 * from a small handler registered for its own extension, which makes thread counts and failures
 * the same on every machine.
 */
#include "sdk/core/sdk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/foundation/document.h"
#include "sdk/core/context_tree.h"
#include "engine/render/aa.h"
#include "platform/cpu.h"
#include "engine/foundation/memory.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint64_t> no_masks() { return {}; }
std::vector<uint64_t> mask_f0f0() { return {0xF0F0}; }
// 64 set bits and 2 more make 66, which shows that the count runs over both words.
std::vector<uint64_t> two_words() { return {~uint64_t{0}, 0x3}; }

struct SdkTest : ::testing::Test {
  ~SdkTest() override {
    qm_api_terminate();
    // The provider is global too; a fake left in place would set the thread counts of later tests.
    plat::set_processor_mask_provider(nullptr);
  }
  qm_settinga* settings() { return qm_settings(qm_state.context); }
};

TEST_F(SdkTest, ProcessorCountSumsTheAffinityMasks) {
  EXPECT_EQ(qm_popcount64(0xF0F0), 8);
  EXPECT_EQ(qm_popcount64(~uint64_t{0}), 64);
  EXPECT_EQ(qm_popcount64(0), 0);
  plat::set_processor_mask_provider(mask_f0f0);
  EXPECT_EQ(qm_count_processors(), 8);
  plat::set_processor_mask_provider(two_words);
  EXPECT_EQ(qm_count_processors(), 66);
  plat::set_processor_mask_provider(no_masks);
  EXPECT_EQ(qm_count_processors(), 1) << "unreadable processor information counts one";
  plat::set_processor_mask_provider(nullptr);
  EXPECT_GE(qm_count_processors(), 1);
}

TEST_F(SdkTest, StartsOnceAndEndsOnce) {
  qm_api_terminate();  // without a start: nothing
  // The masks are read during the start, so the provider must be in place before it.
  plat::set_processor_mask_provider(mask_f0f0);
  ASSERT_EQ(qm_api_init(), QM_OK);
  gf_context* ctx = qm_state.context;
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(qm_state.processors, 8);
  ASSERT_NE(qm_tree(ctx), nullptr);
  EXPECT_EQ(settings()->band_threads, 8);
  EXPECT_EQ(settings()->page_threads, 8);
  EXPECT_EQ(ctx->locks.lock, &qm_lock_callback);
  EXPECT_EQ(qm_api_init(), QM_ALREADY_STARTED);
  EXPECT_EQ(qm_state.context, ctx) << "a second start changes nothing";
  qm_api_terminate();
  EXPECT_EQ(qm_state.started, 0);
  EXPECT_EQ(qm_state.context, nullptr);
  EXPECT_EQ(qm_api_set_option(11, 72), QM_NOT_STARTED);
  // A single processor gives one thread each.
  plat::set_processor_mask_provider(no_masks);
  ASSERT_EQ(qm_api_init(), QM_OK);
  EXPECT_EQ(settings()->band_threads, 1);
}

TEST_F(SdkTest, PublicFunctionsNeedTheStart) {
  EXPECT_EQ(qm_api_set_option(28, 2), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_open_document("a.pdf", "", ""), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_count_pages(), QM_NOT_STARTED);
  qm_api_close_document();
}

TEST_F(SdkTest, FailedOpenChecksItsArgumentsAndKeepsNoPassword) {
  ASSERT_EQ(qm_api_init(), QM_OK);
  EXPECT_EQ(qm_api_open_document("", "pw", "pw"), QM_BAD_ARGUMENT);
  EXPECT_EQ(qm_api_open_document(nullptr, "pw", "pw"), QM_BAD_ARGUMENT);
  settings()->access = QM_ACCESS_USER;
  EXPECT_EQ(qm_api_open_document("x.pdf", "secret", "secret"), QM_OPEN_FAILED);
  // The passwords were given but the open failed, so the settings must not go on holding them.
  EXPECT_EQ(settings()->password1[0], 0);
  EXPECT_EQ(settings()->password2[0], 0);
  EXPECT_EQ(settings()->page_count, -1);
  EXPECT_EQ(qm_api_count_pages(), 0);
  // Planted values, with no document open, show that closing resets the settings regardless.
  settings()->page_count = 5;
  settings()->permissions = 4;
  qm_api_close_document();
  EXPECT_EQ(settings()->page_count, -1);
  EXPECT_EQ(settings()->permissions, -1);
}

TEST_F(SdkTest, FilesThatCannotBeParsedFailToOpen) {
  test_support::scratch_folder dir;
  ASSERT_EQ(qm_api_init(), QM_OK);
  for (const std::string& name : {dir.write("zero.pdf"), dir.write("text.pdf", "plain text, no PDF\n"),
                                  dir.path() + "/missing.pdf"}) {
    EXPECT_EQ(qm_api_open_document(name.c_str(), "", ""), QM_OPEN_FAILED) << name;
    EXPECT_EQ(qm_state.document, nullptr);
  }
}

// A handler for the ".cnt" extension: its documents open readable unless
// the name holds "locked", and count their pages by the name: "throw"
// throws, else 3. Drops are counted.
int g_dropped = 0;

const char* const kCountExtensions[] = {"cnt", nullptr};
const char* const kNoMimetypes[] = {nullptr};

// Acts as a reader: it hands over a document with one reference, which the caller must drop. The
// path alone picks the behaviour, and words combine: "throw-short.cnt" both notes a refused
// allocation and fails when counted.
gf_document* open_count_document(gf_context* ctx, const char* path) {
  gf_document* doc = gf_malloc_struct<gf_document>(ctx);
  doc->refs = 1;
  doc->drop_document = [](gf_context*, gf_document*) { ++g_dropped; };
  bool throws = std::strstr(path, "throw");
  // Both lambdas capture nothing, so they convert to plain function pointers. The first needs its
  // written int, because a body that only throws would otherwise give void and the two would not
  // match.
  doc->count_pages = throws ? [](gf_context* c, gf_document*) -> int { gf_throw(c, GF_ERROR_GENERIC, "bad tree"); }
                            : [](gf_context*, gf_document*) { return 3; };
  // Without this bit the document counts as locked, and the open answers QM_PASSWORD.
  if (!std::strstr(path, "locked")) qm_settings(ctx)->access |= QM_ACCESS_OPEN;
  // As a reader that ran out of memory and went on without what it lacked.
  if (std::strstr(path, "short")) gf_note_memory_refused(ctx, 64);
  return doc;
}

const gf_document_handler kCountHandler = {nullptr, open_count_document, nullptr, kCountExtensions,
                                           kNoMimetypes};

TEST_F(SdkTest, DocumentWhosePagesCannotBeCountedIsClosedAndRefused) {
  ASSERT_EQ(qm_api_init(), QM_OK);
  gf_register_document_handler(qm_state.context, &kCountHandler);
  g_dropped = 0;
  EXPECT_EQ(qm_api_open_document("throw.cnt", "", ""), QM_COUNT_FAILED);
  EXPECT_EQ(qm_state.document, nullptr);
  EXPECT_EQ(g_dropped, 1);
  EXPECT_EQ(settings()->page_count, -1);
  // The document was made before its access was checked, so refusing it has to drop it as well.
  EXPECT_EQ(qm_api_open_document("locked.cnt", "", ""), QM_PASSWORD);
  EXPECT_EQ(g_dropped, 2);
  EXPECT_EQ(qm_api_open_document("fine.cnt", "", ""), QM_OK);
  EXPECT_EQ(settings()->page_count, 3);
  qm_api_close_document();
  EXPECT_EQ(g_dropped, 3);
  // Memory that ran out while the document was opened or counted is said,
  // not taken for a broken file, and the document is not searched short.
  for (const char* path : {"short.cnt", "throw-short.cnt", "locked-short.cnt"}) {
    // Refused memory outranks the other causes: the names with "throw" and "locked" would give
    // QM_COUNT_FAILED and QM_PASSWORD without it. Each failed open drops its document itself,
    // which takes the count from 3 to 6.
    EXPECT_EQ(qm_api_open_document(path, "", ""), QM_NO_MEMORY) << path;
    EXPECT_EQ(qm_state.document, nullptr) << path;
    EXPECT_EQ(settings()->page_count, -1) << path;
  }
  EXPECT_EQ(g_dropped, 6);
}

// Each case sets one option and reads the field it writes.
TEST_F(SdkTest, NumberedOptionsClampTheirArguments) {
  ASSERT_EQ(qm_api_init(), QM_OK);
  qm_settinga* s = settings();
  using get = std::function<int()>;
  get x_dpi = [&] { return s->x_resolution; };
  get y_dpi = [&] { return s->y_resolution; };
  get quality = [&] { return s->jpeg_quality; };
  get bands = [&] { return s->band_threads; };
  get rotation = [&] { return s->rotation; };
  get threshold = [&] { return int(s->threshold); };
  get dither = [&] { return int(s->dither); };
  get pixel_w = [&] { return s->target_pixel_width; };
  get unencodable = [&] { return s->unencodable; };
  get usage = [&] { return s->usage; };
  get output_mode = [&] { return s->output_mode; };
  // The cases run in order on the same settings, and some rely on what an earlier one left: 103
  // with -1 keeps the 3 set just before, and 44 with -1 keeps its 3. Options 59 and 60 share one
  // field, ten bits each, with a set flag in the lowest bit and the angle above it. So 359 gives 1
  // | 270 << 1 = 541, which stays below 1024, and -1 clears its own half while the other keeps 90.
  const struct {
    // Zero or a negative value can mean the default instead of the lower limit: a resolution of 0
    // becomes 150, but 5 becomes 10.
    int option, value;
    get read;
    int expected;
  } cases[] = {
      {11, 0, x_dpi, 150},     {11, 5, y_dpi, 10},       {11, 20000, x_dpi, 10000},
      {11, 72, y_dpi, 72},     {12, 300, x_dpi, 300},    {13, -4, y_dpi, 150},
      {10, 10, quality, 24},   {10, 0, quality, 75},     {10, 95, quality, 90},
      {103, 100, bands, 64},   {103, 3, bands, 3},       {103, -1, bands, 3},
      {59, 45, rotation, 1 | 90 << 1},
      {59, 359, rotation, 1 | 270 << 1},
      {60, 44, rotation, (1 | 270 << 1) | (1 | 90 << 1) << 10},
      {59, -1, rotation, (1 | 90 << 1) << 10},
      {60, 10, rotation, 1 << 10},
      {32, -1, threshold, 243}, {32, 0, threshold, 0},   {32, 300, threshold, 255},
      {33, -7, dither, 128},   {33, 17, dither, 17},
      {25, 100, pixel_w, 200}, {25, 9000000, pixel_w, 5000000}, {25, 0, pixel_w, 0},
      {28, 2, unencodable, 2}, {28, 7, unencodable, 1}, {28, 0, unencodable, 0},
      {44, 1, usage, 1},       {44, 2, usage, 0},        {44, 3, usage, 3}, {44, -1, usage, 3},
      {304, 0, output_mode, 3}, {304, 2, output_mode, 2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(qm_api_set_option(c.option, c.value), QM_OK) << c.option;
    EXPECT_EQ(c.read(), c.expected) << "option " << c.option << " with " << c.value;
  }
}

TEST_F(SdkTest, OptionsWithSideEffectsAndRefusals) {
  ASSERT_EQ(qm_api_init(), QM_OK);
  qm_settinga* s = settings();
  // Option 7 sets the compression and takes its value as JPEG quality, held to at most 90.
  ASSERT_EQ(qm_api_set_option(7, 95), QM_OK);
  EXPECT_EQ(s->tiff_compression, 7);
  EXPECT_EQ(s->jpeg_quality, 90);
  ASSERT_EQ(qm_api_set_option(9), QM_OK);
  EXPECT_EQ(s->tiff_compression, 9);
  ASSERT_EQ(qm_api_set_option(36), QM_OK);
  EXPECT_EQ(s->color_mode, 36);
  ASSERT_EQ(qm_api_set_option(43), QM_OK);
  EXPECT_EQ(s->page_box, 5);
  // A fixed pixel width is cleared again by a resolution.
  ASSERT_EQ(qm_api_set_option(26, 1000), QM_OK);
  EXPECT_EQ(s->target_pixel_height, 1000);
  EXPECT_EQ(s->pixel_size_mode, 1);
  ASSERT_EQ(qm_api_set_option(11, 72), QM_OK);
  EXPECT_EQ(s->target_pixel_height, 0);
  EXPECT_EQ(s->pixel_size_mode, 0);
  EXPECT_EQ(qm_api_set_option(14, 0), QM_BAD_ARGUMENT);
  ASSERT_EQ(qm_api_set_option(15, 640), QM_OK);
  EXPECT_EQ(s->fixed_width, 640);
  EXPECT_EQ(s->fixed_height, 0);
  EXPECT_EQ(s->fit_mode, 1);
  // This option refuses 5 but takes -3, which turns the fit mode left by option 15 off again.
  EXPECT_EQ(qm_api_set_option(54, 5), QM_BAD_ARGUMENT);
  ASSERT_EQ(qm_api_set_option(54, -3), QM_OK);
  EXPECT_EQ(s->fit_mode, 0);
  ASSERT_EQ(qm_api_set_option(31, 0.25), QM_OK);
  EXPECT_FLOAT_EQ(s->stroke_value, 0.25f);
  ASSERT_EQ(qm_api_set_option(31, -1.0), QM_OK);
  EXPECT_FLOAT_EQ(s->stroke_value, 0.0f);
  // Switching band threading off also clears the thread count that the start had set.
  ASSERT_EQ(qm_api_set_option(102, 0), QM_OK);
  EXPECT_EQ(s->band_threading, 0);
  EXPECT_EQ(s->band_threads, 0);
  ASSERT_EQ(qm_api_set_option(104, 1), QM_OK);
  EXPECT_EQ(s->page_threading, 1);
  EXPECT_EQ(s->page_threads, qm_state.processors);
  ASSERT_EQ(qm_api_set_option(1007, 1), QM_OK);
  EXPECT_EQ(s->progress_flags, 0) << "no progress callback, so progress stays off";
  ASSERT_EQ(qm_api_set_option(1102), QM_OK);
  EXPECT_EQ(s->accept, &qm_accept_pdf_upto_17);
  ASSERT_EQ(qm_api_set_option(1104), QM_OK);
  EXPECT_EQ(s->accept, &qm_accept_any);
  // This option and 37 change the context's anti-aliasing and not the settings; 3 is raised to 4
  // bits and 20 held to 8.
  ASSERT_EQ(qm_api_set_option(57, 3), QM_OK);
  EXPECT_EQ(qm_state.context->aa->text_bits, 4);
  ASSERT_EQ(qm_api_set_option(37, 20), QM_OK);
  EXPECT_EQ(qm_state.context->aa->bits, 8);
  EXPECT_EQ(qm_api_set_option(2000), QM_NO_SUCH_OPTION);
  EXPECT_EQ(qm_api_set_option(-1), QM_NO_SUCH_OPTION);
}

}  // namespace

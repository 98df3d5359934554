/*
 * Checks the state a context carries: try depth, last error, last warning, queued library
 * messages, random seed and anti-aliasing settings. Errors travel as C++ exceptions thrown while a
 * gf_try_scope is open, and the context keeps their code and message after the handler is done. A
 * clone shares store, font and glyph cache with its parent but has its own errors, warnings and
 * messages. Library messages collect in order until they are moved to another context or
 * forgotten.
 */
#include "engine/foundation/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/memory.h"
#include "engine/render/aa.h"
#include "sdk/core/sdk.h"

namespace {

const gf_locks_context kSdkLocks = {nullptr, qm_lock_callback, qm_unlock_callback};

struct ContextTest : ::testing::Test {
  // A new context for each test, so no depth, warning or message carries over from another one.
  gf_context* ctx = gf_new_context(nullptr, &kSdkLocks);
  ~ContextTest() override { gf_drop_context(ctx); }
};

TEST_F(ContextTest, ThrowInsideTryRunsCatchWithCodeAndMessage) {
  ASSERT_NE(ctx, nullptr);
  // Put here to be cleared: the throw below must leave an empty warning with a count of 0.
  gf_warn(ctx, "earlier warning");
  int caught = 0;
  try {
    gf_try_scope guard(ctx);
    gf_throw(ctx, GF_ERROR_GENERIC, "X%d:%s", 12, "boom");
  } catch (const gf_error& e) {
    caught = e.code();
    EXPECT_STREQ(e.what(), "X12:boom");
  }
  EXPECT_EQ(caught, GF_ERROR_GENERIC);
  EXPECT_EQ(gf_caught(ctx), GF_ERROR_GENERIC);
  EXPECT_STREQ(gf_caught_message(ctx), "X12:boom");
  int count = -1;
  EXPECT_STREQ(gf_last_warning(ctx, &count), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gf_try_depth(ctx), 0);
}

TEST_F(ContextTest, AbortKeepsTheWarning) {
  gf_warn(ctx, "kept");
  try {
    gf_try_scope guard(ctx);
    // Unlike the generic error in the test before, this code leaves the last warning and its count
    // alone.
    gf_throw(ctx, GF_ERROR_ABORT, "stop");
  } catch (const gf_error& e) {
    EXPECT_EQ(e.code(), GF_ERROR_ABORT);
  }
  int count = 0;
  EXPECT_STREQ(gf_last_warning(ctx, &count), "kept");
  EXPECT_EQ(count, 1);
}

TEST_F(ContextTest, NestedTriesAndRethrow) {
  std::vector<std::string> trail;
  try {
    gf_try_scope outer(ctx);
    try {
      gf_try_scope inner(ctx);
      EXPECT_EQ(gf_try_depth(ctx), 2);
      gf_throw(ctx, GF_ERROR_SYNTAX, "inner");
    } catch (const gf_error& e) {
      trail.push_back(std::string("inner:") + e.what());
      // Unwinding has already closed the inner scope when its handler runs, so only the outer one
      // is counted.
      EXPECT_EQ(gf_try_depth(ctx), 1);
      // The outer scope is still open here, so the same code and message go on to its handler.
      gf_rethrow(ctx);
    }
  } catch (const gf_error& e) {
    trail.push_back(std::string("outer:") + e.what());
    EXPECT_EQ(e.code(), GF_ERROR_SYNTAX);
  }
  EXPECT_EQ(trail, (std::vector<std::string>{"inner:inner", "outer:inner"}));
  EXPECT_EQ(gf_try_depth(ctx), 0);
}

// Enters tries recursively until one is refused; gives the depth reached.
int nest(gf_context* ctx, int depth, std::string* refused) {
  try {
    gf_try_scope guard(ctx);
    return nest(ctx, depth + 1, refused);
  } catch (const gf_error& e) {
    // The refused scope throws inside this call's own try block, so its depth is the one reported.
    // Calls with depth 0 to 254 each open a scope, the one with 255 is refused, and the outer
    // calls then return 255 normally.
    if (refused->empty()) {
      *refused = e.what();
      EXPECT_EQ(e.code(), GF_ERROR_GENERIC);
      return depth;
    }
    throw;
  }
}

TEST_F(ContextTest, TheTryAfter255IsRefused) {
  std::string refused;
  int depth = nest(ctx, 0, &refused);
  EXPECT_EQ(depth, 255);
  EXPECT_EQ(refused, "exception stack overflow!");
  EXPECT_EQ(gf_try_depth(ctx), 0);
}

TEST_F(ContextTest, WarningsCountRepeats) {
  // Repeats are recognised by the formatted text, and another text starts the count again at 1.
  for (int i = 0; i < 3; i++) gf_warn(ctx, "same %d", 1);
  int count = 0;
  EXPECT_STREQ(gf_last_warning(ctx, &count), "same 1");
  EXPECT_EQ(count, 3);
  gf_warn(ctx, "other");
  EXPECT_STREQ(gf_last_warning(ctx, &count), "other");
  EXPECT_EQ(count, 1);
}

TEST_F(ContextTest, LongMessagesAreCutTo255) {
  std::string long_text(400, 'a');
  try {
    gf_try_scope guard(ctx);
    // The text goes in as an argument, so it is the formatted result that is cut, not the format.
    gf_throw(ctx, GF_ERROR_GENERIC, "%s", long_text.c_str());
  } catch (const gf_error& e) {
    EXPECT_EQ(std::strlen(e.what()), 255u);
  }
  EXPECT_EQ(std::strlen(gf_caught_message(ctx)), 255u);
}

TEST_F(ContextTest, CloneHasItsOwnErrorsWarningsAndAntiAliasing) {
  // Level 4 gives an hscale of 5, which the clone must take over from its parent.
  gf_set_aa_level(ctx, 4);
  gf_warn(ctx, "parent");
  gf_context* clone = gf_clone_context(ctx);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->aa->hscale, 5);
  EXPECT_EQ(clone->aa->text_bits, 4);
  EXPECT_EQ(clone->store, ctx->store);
  EXPECT_EQ(clone->font, ctx->font);
  EXPECT_EQ(clone->glyph_cache, ctx->glyph_cache);
  // The generator state is copied too, so both contexts start from the same point in the sequence.
  EXPECT_EQ(std::memcmp(&clone->random, &ctx->random, sizeof ctx->random), 0);

  gf_warn(clone, "child");
  try {
    gf_try_scope guard(clone);
    gf_throw(clone, GF_ERROR_GENERIC, "child error");
  } catch (const gf_error&) {
  }
  // Level 8 would give an hscale of 17; the parent staying at 5 shows that the settings are
  // copied, not shared.
  gf_set_aa_level(clone, 8);
  int count = 0;
  EXPECT_STREQ(gf_last_warning(ctx, &count), "parent");
  EXPECT_STRNE(gf_caught_message(ctx), "child error");
  EXPECT_EQ(ctx->aa->hscale, 5);
  gf_drop_context(clone);
  // The parent's shared sub-contexts survive the clone's drop.
  void* p = gf_malloc(ctx, 16);
  gf_free(ctx, p);
}

// Library messages stay in order until told, whatever throws meanwhile;
// those of a clone (a worker's) move behind the parent's, and a flood of
// them is kept only up to the cap, those after it counted, so that one line
// can tell of them.
TEST_F(ContextTest, LibraryMessagesKeepTheirOrderUntilTold) {
  gf_library_message(ctx, "first %d\n", 1);
  try {
    gf_try_scope guard(ctx);
    gf_throw(ctx, GF_ERROR_GENERIC, "an error clears the warning");
  } catch (const gf_error&) {
  }
  gf_context* clone = gf_clone_context(ctx);
  ASSERT_NE(clone, nullptr);
  gf_library_message(clone, "second\n");
  gf_library_message(clone, "third\n");
  // The message was sent as "third" with a line end, which the warning does not keep.
  EXPECT_STREQ(gf_last_warning(clone, nullptr), "third") << "each is also the warning";
  gf_move_library_messages(ctx, clone);
  size_t size = 0;
  EXPECT_STREQ(gf_library_messages(ctx, &size), "first 1\nsecond\nthird\n");
  // 8 + 7 + 6 bytes, line ends included.
  EXPECT_EQ(size, 21u);
  EXPECT_STREQ(gf_library_messages(clone, &size), "");
  EXPECT_EQ(size, 0u);
  // The argument is the length to keep; 8 is just the first line.
  gf_forget_library_messages(ctx, 8);
  EXPECT_STREQ(gf_library_messages(ctx, nullptr), "first 1\n") << "those after a length read before go";

  gf_forget_library_messages(ctx, 0);
  const std::string line(99, 'x');
  for (int i = 0; i < 1000; ++i) gf_library_message(clone, "%s\n", line.c_str());
  gf_library_message(clone, "short\n");
  size_t left_out = 0;
  gf_library_messages(clone, &size, &left_out);
  // Each line is 99 characters and a line end, so whole lines of 100 bytes fill the space and no
  // line is kept in part.
  const size_t fit = GF_LIBRARY_MESSAGES_SIZE / 100;
  EXPECT_EQ(size, fit * 100);
  // The 1000 - fit long lines that found no room, and the short one. Once a message is left out
  // the later ones are too, so the text kept has no gaps.
  EXPECT_EQ(left_out, 1001 - fit) << "a short one after those left out is left out too";
  EXPECT_STREQ(gf_last_warning(clone, nullptr), "short");
  gf_library_message(ctx, "before\n");
  gf_move_library_messages(ctx, clone);
  // The moved count is not zero, so this message is left out as well, which makes 1002 - fit.
  gf_library_message(ctx, "after\n");
  gf_library_messages(ctx, &size, &left_out);
  EXPECT_EQ(size, 7 + fit * 100);
  EXPECT_EQ(left_out, 1002 - fit) << "the count moves with them";
  gf_library_messages(clone, &size, &left_out);
  EXPECT_EQ(left_out, 0u);
  gf_forget_library_messages(ctx, 7);
  EXPECT_STREQ(gf_library_messages(ctx, &size, &left_out), "before\n");
  EXPECT_EQ(left_out, 0u) << "those left out came after those forgotten";
  gf_drop_context(clone);

  // Zero gives an empty note and one takes the singular. The result is the length without the
  // terminator.
  const struct {
    size_t left_out;
    const char* note;
  } notes[] = {{0, ""}, {1, "1 more message of this page left out\n"},
               {663, "663 more messages of this page left out\n"}};
  for (const auto& n : notes) {
    char note[GF_LEFT_OUT_NOTE_SIZE];
    EXPECT_EQ(gf_format_left_out(note, n.left_out), std::strlen(n.note));
    EXPECT_STREQ(note, n.note);
  }
}

// The upper 32 bits of the state are the clock's seconds when the context
// was made; the lowest word, the multiplier and the addend are fixed.
TEST(ContextRandom, SeedFollowsTheClock) {
  // The clock is read before and after, so the test holds even if the second changes while the
  // context is made.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  gf_context* a = gf_new_context(nullptr, nullptr);
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(a->random.state[0], 0x330E);
  EXPECT_EQ(a->random.multiplier[0], 0xE66D);
  EXPECT_EQ(a->random.multiplier[1], 0xDEEC);
  EXPECT_EQ(a->random.multiplier[2], 0x0005);
  EXPECT_EQ(a->random.addend, 11);
  // The state words run from low to high, so the seconds are put together from words 2 and 1.
  const uint32_t seed = uint32_t(a->random.state[2]) << 16 | a->random.state[1];
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
  gf_drop_context(a);
}

TEST(AntiAliasing, LevelTable) {
  // In each row hscale * vscale * scale is 65280, or 255 * 256: 17 * 15 * 256, 8 * 8 * 1020, 5 * 3
  // * 4352 and 2 * 2 * 16320. A new level has to keep that product. Levels above 8 turn text_bits
  // to 0, and a negative level acts as 0.
  struct Case {
    int level, hscale, vscale, scale, bits, text_bits;
  } cases[] = {
      {10, 1, 1, 65280, 10, 0}, {9, 1, 1, 65280, 9, 0},  {11, 17, 15, 256, 8, 0},
      {8, 17, 15, 256, 8, 8},   {7, 17, 15, 256, 8, 8},  {6, 8, 8, 1020, 6, 6},
      {5, 8, 8, 1020, 6, 6},    {4, 5, 3, 4352, 4, 4},   {3, 5, 3, 4352, 4, 4},
      {2, 2, 2, 16320, 2, 2},   {1, 2, 2, 16320, 2, 2},  {0, 1, 1, 65280, 0, 0},
      {-3, 1, 1, 65280, 0, 0},
  };
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  for (const Case& c : cases) {
    gf_set_aa_level(ctx, c.level);
    EXPECT_EQ(ctx->aa->hscale, c.hscale) << c.level;
    EXPECT_EQ(ctx->aa->vscale, c.vscale) << c.level;
    EXPECT_EQ(ctx->aa->scale, c.scale) << c.level;
    EXPECT_EQ(ctx->aa->bits, c.bits) << c.level;
    EXPECT_EQ(ctx->aa->text_bits, c.text_bits) << c.level;
  }
  gf_drop_context(ctx);
}

}  // namespace

#include "engine/content/recent_extgstate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/util_alloc.h"

namespace {

struct RecentExtGStateTest : util_test::EngineTest {
  pdf_recent_extgstate recent = {};
  ~RecentExtGStateTest() override { pdf_forget_recent_extgstate(ctx, &recent); }
};

// The last name given is found, with its own reference to the dictionary;
// a name before it, or one that only begins like it, is not.
TEST_F(RecentExtGStateTest, FindsTheLastNameAndNoOther) {
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, ""), PDF_NULL);
  pdf_holder first(ctx, pdf_new_dict(ctx, nullptr, 1));
  pdf_holder second(ctx, pdf_new_dict(ctx, nullptr, 1));
  pdf_remember_extgstate(ctx, &recent, "a0", first.get());
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, "a0"), first.get());
  pdf_remember_extgstate(ctx, &recent, "GS10", second.get());
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, "GS10"), second.get());
  for (const char* other : {"a0", "GS1", "GS100", "gs10", ""}) EXPECT_EQ(pdf_find_recent_extgstate(&recent, other), PDF_NULL) << other;
  // The reference it holds keeps the dictionary when the caller lets go.
  pdf_object kept = second.get();
  second.reset();
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, "GS10"), kept);
  EXPECT_TRUE(pdf_is_dict(ctx, kept));
}

TEST_F(RecentExtGStateTest, LongNamesAreNotRemembered) {
  const std::string longest(PDF_RECENT_EXTGSTATE_NAME - 1, 'a'), too_long(PDF_RECENT_EXTGSTATE_NAME, 'a');
  pdf_holder gs(ctx, pdf_new_dict(ctx, nullptr, 1));
  pdf_remember_extgstate(ctx, &recent, longest.c_str(), gs.get());
  pdf_remember_extgstate(ctx, &recent, too_long.c_str(), gs.get());
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, longest.c_str()), gs.get());
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, too_long.c_str()), PDF_NULL);
  pdf_forget_recent_extgstate(ctx, &recent);
  EXPECT_EQ(pdf_find_recent_extgstate(&recent, longest.c_str()), PDF_NULL);
}

}  // namespace

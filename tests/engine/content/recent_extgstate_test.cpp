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

// The entries are the dictionary's own, and follow what is remembered, as
// do the bits of those present; an object that is no dictionary has none to
// give.
TEST_F(RecentExtGStateTest, EntriesAreThoseOfTheDictionaryRemembered) {
  unsigned present = 0;
  EXPECT_EQ(pdf_recent_extgstate_entries(ctx, &recent, &present), nullptr);
  pdf_holder first(ctx, pdf_new_dict(ctx, nullptr, 2));
  pdf_dict_put_drop(ctx, first.get(), PDF_NAME(CA), pdf_new_real(ctx, 0.5f));
  pdf_dict_put_drop(ctx, first.get(), PDF_NAME(Type), pdf_new_name(ctx, "ExtGState"));
  pdf_holder second(ctx, pdf_new_dict(ctx, nullptr, 1));
  pdf_dict_put_drop(ctx, second.get(), PDF_NAME(LW), pdf_new_int(ctx, 2));
  pdf_remember_extgstate(ctx, &recent, "a0", first.get());
  for (int twice = 0; twice < 2; twice++) {
    present = 0;
    const pdf_object* e = pdf_recent_extgstate_entries(ctx, &recent, &present);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(present, 1u << PDF_GS_CA);
    EXPECT_EQ(e[PDF_GS_CA], pdf_dict_get(ctx, first.get(), PDF_NAME(CA)));
    for (int k = 0; k < PDF_GS_ENTRIES; k++)
      if (k != PDF_GS_CA) EXPECT_EQ(e[k], PDF_NULL) << k;
  }
  pdf_remember_extgstate(ctx, &recent, "a1", second.get());
  const pdf_object* e = pdf_recent_extgstate_entries(ctx, &recent, &present);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(present, 1u << PDF_GS_LW);
  EXPECT_EQ(e[PDF_GS_LW], pdf_dict_get(ctx, second.get(), PDF_NAME(LW)));
  EXPECT_EQ(e[PDF_GS_CA], PDF_NULL);
  // The values stay while the record holds them.
  second.reset();
  EXPECT_EQ(pdf_to_int(ctx, pdf_recent_extgstate_entries(ctx, &recent, &present)[PDF_GS_LW]), 2);
  pdf_holder number(ctx, pdf_new_int(ctx, 7));
  pdf_remember_extgstate(ctx, &recent, "a2", number.get());
  EXPECT_EQ(pdf_recent_extgstate_entries(ctx, &recent, &present), nullptr);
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

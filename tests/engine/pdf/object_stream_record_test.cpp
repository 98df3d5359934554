#include "engine/pdf/object_stream_record.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfReadTest;

pdf_object_stream_pair* pairs_of(gf_context* ctx, const std::vector<pdf_object_stream_pair>& pairs) {
  auto* block = gf_malloc_array_of<pdf_object_stream_pair>(ctx, pairs.size() + 1);
  std::copy(pairs.begin(), pairs.end(), block);
  return block;
}

TEST_F(PdfReadTest, ObjectStreamRecordFindsEachStreamThroughGrowthAndForgetting) {
  pdf_document* doc = create("%PDF-1.7\n");
  std::set<int> held;
  // Numbers spread over the whole range, so that home slots collide at
  // every size and forgetting must move the streams that followed.
  for (int i = 1; i <= 700; i++) {
    const int num = static_cast<int>((i * 104729LL) % 8388607);
    pdf_note_object_stream(ctx, doc, num, nullptr, nullptr, 0);
    held.insert(num);
  }
  auto check = [&] {
    EXPECT_EQ(doc->object_streams_count, static_cast<int>(held.size()));
    for (int i = 1; i <= 700; i++) {
      const int num = static_cast<int>((i * 104729LL) % 8388607);
      const pdf_object_stream* s = pdf_find_object_stream(doc, num);
      ASSERT_EQ(s != nullptr, held.count(num) == 1) << num;
      if (s) {
        EXPECT_EQ(s->num, num);
      }
    }
  };
  check();
  for (int i = 3; i <= 700; i += 3) {
    const int num = static_cast<int>((i * 104729LL) % 8388607);
    pdf_forget_object_stream(ctx, doc, num);
    held.erase(num);
  }
  pdf_forget_object_stream(ctx, doc, 12345);  // never noted
  check();
  pdf_forget_object_streams(ctx, doc);
  EXPECT_EQ(pdf_find_object_stream(doc, 104729), nullptr);
}

TEST_F(PdfReadTest, ObjectStreamRecordListsPlacesByNumberAndLetsGoOfTheDataOnceAllAreGiven) {
  pdf_document* doc = create("%PDF-1.7\n");
  gf_stream* data = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>("data"), 4);
  pdf_object_stream* s =
      pdf_note_object_stream(ctx, doc, 5, data, pairs_of(ctx, {{9, 10}, {3, 11}, {9, 12}, {5, 13}}), 4);
  EXPECT_EQ(pdf_find_object_stream(doc, 5), s);
  EXPECT_EQ(s->broken, 4);
  EXPECT_EQ(s->unsettled, 3);  // 9 is listed twice
  const int k = pdf_object_stream_first(s, 9);
  ASSERT_GE(k, 0);
  EXPECT_EQ(pdf_object_stream_place_at(s, k), 0);
  EXPECT_EQ(pdf_object_stream_num_at(s, k + 1), 9);
  EXPECT_EQ(pdf_object_stream_place_at(s, k + 1), 2);
  EXPECT_EQ(s->pairs[pdf_object_stream_place_at(s, pdf_object_stream_first(s, 3))].pos, 11);
  EXPECT_EQ(pdf_object_stream_first(s, 4), -1);
  EXPECT_EQ(pdf_object_stream_first(s, 10), -1);
  // A run of numbers, with a number given twice and one missing: the first
  // place of each by number, wherever the run's own order would put it.
  pdf_object_stream* run = pdf_note_object_stream(
      ctx, doc, 7, gf_open_memory(ctx, reinterpret_cast<const unsigned char*>("data"), 4),
      pairs_of(ctx, {{3, 1}, {4, 2}, {5, 3}, {5, 4}, {7, 5}, {8, 6}}), 6);
  for (const auto& [num, pos] : std::vector<std::pair<int, int64_t>>{{3, 1}, {4, 2}, {5, 3}, {7, 5}, {8, 6}}) {
    const int place = pdf_object_stream_first(run, num);
    ASSERT_GE(place, 0) << num;
    EXPECT_EQ(run->pairs[pdf_object_stream_place_at(run, place)].pos, pos) << num;
  }
  for (int num : {2, 6, 9}) EXPECT_EQ(pdf_object_stream_first(run, num), -1) << num;

  pdf_settle_object_stream_numbers(ctx, s, 2);
  EXPECT_EQ(s->data, data);
  pdf_settle_object_stream_numbers(ctx, s, 1);
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(pdf_object_stream_first(s, 9), -1);
  EXPECT_EQ(pdf_find_object_stream(doc, 5), s);  // it gives nothing more

  // A stream without data, or with nothing to give, gives nothing at once.
  pdf_object_stream* empty = pdf_note_object_stream(ctx, doc, 6, gf_open_memory(ctx, nullptr, 0), nullptr, 0);
  EXPECT_EQ(empty->data, nullptr);
}

}  // namespace

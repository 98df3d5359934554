/*
 * Builds CMaps range by range and checks how they are cut, merged, flattened, looked up, chained
 * and composed. The usual order is to create a CMap, add mappings, call pdf_sort_cmap to turn the
 * tree into sorted tables, and only then look codes up; a base is linked with pdf_set_usecmap and
 * answers codes the CMap itself lacks. The fixture's make() and ranges() cover building and
 * reading back. The built-in records, which are static and shared, are checked for order, links
 * and known codes.
 */
#include "engine/content/cmap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "sdk/core/sdk.h"

namespace {

// The same lock callbacks the SDK installs.
const gf_locks_context kSdkLocks = {nullptr, qm_lock_callback, qm_unlock_callback};

// An inclusive range of codes: low maps to value, and each code after it to one more.
struct Range {
  uint32_t low, high, value;
};

struct CmapTest : ::testing::Test {
  gf_context* ctx = gf_new_context(nullptr, &kSdkLocks);
  ~CmapTest() override { gf_drop_context(ctx); }

  // Adds the ranges in the order given, which matters because a later range wins where two
  // overlap. The 1 after the value turns on the overlap check that makes this so. Sorting comes
  // last, since lookups read the flattened tables.
  pdf_cmap_holder make(const std::vector<Range>& adds) {
    pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
    for (const Range& r : adds) pdf_add_cmap_range(ctx, cmap.get(), r.low, r.high, r.value, 1, 0);
    pdf_sort_cmap(ctx, cmap.get());
    return cmap;
  }

  // Every range of the flattened tables, in code order.
  static std::vector<Range> ranges(const pdf_cmap* c) {
    // The flattened CMap keeps its ranges in two sorted tables, one for 16-bit limits and values
    // and one for the rest. This merges them by lowest code, so a test sees one list whichever
    // table a range went to.
    std::vector<Range> out;
    int s = 0, l = 0;
    while (s < c->short_count || l < c->long_count) {
      // The test for an exhausted long table comes first, so long_ranges[l] is not read past its
      // end.
      if (l == c->long_count || (s < c->short_count && c->short_ranges[s].low < c->long_ranges[l].low)) {
        const pdf_cmap_range16& r = c->short_ranges[s++];
        out.push_back({r.low, r.high, r.value});
      } else {
        const pdf_cmap_range32& r = c->long_ranges[l++];
        out.push_back({r.low, r.high, r.value});
      }
    }
    return out;
  }

  // Takes a plain function pointer, so only a lambda without captures fits; the context is handed
  // in as its argument. The result joins the error code and message, or says that nothing was
  // thrown.
  std::string caught(void (*f)(gf_context*)) {
    try {
      gf_try_scope guard(ctx);
      f(ctx);
    } catch (const gf_error& e) {
      return std::to_string(e.code()) + " " + e.what();
    }
    return "(no throw)";
  }
};

bool operator==(const Range& a, const Range& b) { return a.low == b.low && a.high == b.high && a.value == b.value; }
// GoogleTest finds this by its name and argument type and uses it to print ranges in failure
// messages.
void PrintTo(const Range& r, std::ostream* os) { *os << r.low << ".." << r.high << "->" << r.value; }

// What remains of a cut range keeps the values its codes had. With 10..20 mapped from 100 and code
// 15 remapped, the tail starts at 16 with 100 + 6 = 106. Neighbours merge only if the value runs
// on as well, so 1..3 from 1 and 4..6 from 40 stay two ranges.
TEST_F(CmapTest, RangesAreCutMergedAndSplit) {
  struct Case {
    const char* what;
    std::vector<Range> adds, expect;
  } cases[] = {
      {"inner range splits", {{10, 20, 100}, {15, 15, 500}}, {{10, 14, 100}, {15, 15, 500}, {16, 20, 106}}},
      {"continuing codes merge", {{1, 1, 1}, {2, 2, 2}}, {{1, 2, 1}}},
      {"merge from below", {{5, 9, 105}, {2, 4, 102}}, {{2, 9, 102}}},
      {"gap filled joins both", {{1, 3, 1}, {7, 9, 7}, {4, 6, 4}}, {{1, 9, 1}}},
      {"other offset keeps apart", {{1, 3, 1}, {4, 6, 40}}, {{1, 3, 1}, {4, 6, 40}}},
      {"new range covers old ones", {{10, 12, 0}, {20, 22, 0}, {30, 32, 0}, {5, 40, 1000}}, {{5, 40, 1000}}},
      {"cut head and tail", {{10, 20, 100}, {30, 40, 300}, {15, 35, 0}},
       {{10, 14, 100}, {15, 35, 0}, {36, 40, 306}}},
      {"same range twice", {{10, 20, 100}, {10, 20, 7}}, {{10, 20, 7}}},
      {"descending adds", {{9, 9, 1}, {7, 7, 2}, {5, 5, 3}, {3, 3, 4}}, {{3, 3, 4}, {5, 5, 3}, {7, 7, 2}, {9, 9, 1}}},
      {"32-bit limits", {{0, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 9}},
       {{0, 0xFFFFFFFE, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 9}}},
  };
  for (const Case& c : cases) {
    pdf_cmap_holder cmap = make(c.adds);
    EXPECT_EQ(ranges(cmap.get()), c.expect) << c.what;
  }
}

// A range whose low exceeds its high is refused with a warning, not an error, and the CMap can
// still be sorted and searched afterwards.
TEST_F(CmapTest, ReversedLimitsWarnAndAddNothing) {
  pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
  std::strcpy(cmap->name, "Bad");
  pdf_add_cmap_range(ctx, cmap.get(), 5, 4, 0, 1, 0);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "range limits out of range in cmap Bad");
  pdf_sort_cmap(ctx, cmap.get());
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 4), -1);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 5), -1);
}

// Random overlapping adds, one-to-many ones among them, against a map that
// lets the last add of each code win.
TEST_F(CmapTest, AgreesWithNaiveMapUnderRandomAdds) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // A fixed seed per round makes a failure repeatable, and the assertions below print it.
    std::mt19937 rng(seed);
    std::map<uint32_t, std::vector<int>> naive;  // one value, or the one-to-many values
    pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
    int adds = 1 + int(rng() % 300);
    for (int i = 0; i < adds; ++i) {
      // About one add in six maps a single code to between 2 and 8 values; the rest are ranges.
      if (rng() % 6 == 0) {
        uint32_t code = rng() % 400;
        std::vector<int> v(2 + rng() % 7);
        for (int& x : v) x = int(rng() % 0x30000);
        pdf_add_cmap_one_to_many(ctx, cmap.get(), code, v.data(), int(v.size()));
        naive[code] = v;
        continue;
      }
      uint32_t low = rng() % 400, high = low + rng() % (rng() % 4 ? 8 : 120);
      // Values near 0xFFFF put some ranges in the 32-bit table.
      uint32_t value = rng() % 3 ? low + 1000 * (rng() % 3) : 0xFFF0 + rng() % 64;
      pdf_add_cmap_range(ctx, cmap.get(), low, high, value, 1, 0);
      // Plain assignment gives the rule under test: whatever the code mapped to before, one value
      // or several, is replaced.
      for (uint32_t c = low; c <= high; ++c) naive[c] = {int(value + (c - low))};
    }
    pdf_sort_cmap(ctx, cmap.get());
    std::vector<Range> flat = ranges(cmap.get());
    // The flattened ranges must not touch or overlap, as each one has to end below the start of
    // the next.
    for (size_t i = 1; i < flat.size(); ++i) ASSERT_LT(flat[i - 1].high, flat[i].low) << "seed " << seed;
    // The highest code a range can reach is 399 + 119 = 518, so going on to 559 also checks codes
    // past the end of every table.
    for (uint32_t c = 0; c < 560; ++c) {
      int out[PDF_CMAP_MAX_MANY];
      int n = pdf_lookup_cmap_full(cmap.get(), c, out);
      auto it = naive.find(c);
      if (it == naive.end()) {
        ASSERT_EQ(n, 0) << "seed " << seed << " code " << c;
        continue;
      }
      ASSERT_EQ(std::vector<int>(out, out + n), it->second) << "seed " << seed << " code " << c;
      // The plain lookup answers only for single values; a code with several gives -1 here, though
      // the full lookup finds it.
      ASSERT_EQ(pdf_lookup_cmap(cmap.get(), c), it->second.size() == 1 ? it->second[0] : -1);
    }
  }
}

// Ranges added without the overlap check can overlap, and the search then
// finds what its path meets: codes below 256, read from a table, read the
// same as the codes above it.
TEST_F(CmapTest, OverlappingRangesReadAlikeBelowAndAbove256) {
  // Builds the same three overlapping ranges at a chosen base. The 0 after the value leaves out
  // the overlap check, so the long range is not cut and all three reach the tables.
  auto overlapping = [&](uint32_t base) {
    pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
    pdf_add_cmap_range(ctx, cmap.get(), base, base + 100, 0, 0, 0);
    pdf_add_cmap_range(ctx, cmap.get(), base + 50, base + 60, 1000, 0, 0);
    pdf_add_cmap_range(ctx, cmap.get(), base + 70, base + 80, 2000, 0, 0);
    pdf_sort_cmap(ctx, cmap.get());
    return cmap;
  };
  pdf_cmap_holder low = overlapping(0), high = overlapping(1000);
  // Code 55 lies in both 0..100 and 50..60, and the search meets the shorter range first: 1000 +
  // 5.
  EXPECT_EQ(pdf_lookup_cmap(low.get(), 55), 1005);
  EXPECT_EQ(pdf_lookup_cmap(low.get(), 90), -1);  // passed over by the search
  // The codes go on past 100, so the two CMaps are also compared where no range holds the code.
  for (uint32_t k = 0; k <= 110; ++k)
    EXPECT_EQ(pdf_lookup_cmap(low.get(), k), pdf_lookup_cmap(high.get(), 1000 + k)) << k;
}

TEST_F(CmapTest, AscendingRunsStayCheapAndMerged) {
  pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
  // Only even codes are added and each value rises by 1, so no two of these ranges can merge:
  // 200000 separate ranges go in, in rising order. The next loop adds 50000 codes in a row that
  // must fold into one.
  for (uint32_t c = 0; c < 200000; ++c) pdf_add_cmap_range(ctx, cmap.get(), c * 2, c * 2, c, 1, 0);
  for (uint32_t c = 0; c < 50000; ++c) pdf_add_cmap_range(ctx, cmap.get(), 1000000 + c, 1000000 + c, c, 1, 0);
  pdf_sort_cmap(ctx, cmap.get());
  // The first 0x8000 even codes end at 0xFFFE and go to the short table. That leaves 200000 -
  // 32768 = 167232 single ranges, plus the merged one.
  EXPECT_EQ(cmap->long_count, 200000 - 0x8000 + 1);  // the first 0x8000 codes fit 16 bits
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 1000000 + 49999), 49999);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 399998), 199999);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 399999), -1);
  EXPECT_EQ(cmap->nodes, nullptr);
}

TEST_F(CmapTest, FlatteningSortsIntoThreeTablesAndCountsSize) {
  pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
  int many[] = {0x66, 0x69};
  // A range goes to the long table if its codes or its values need more than 16 bits. This one has
  // large codes, the next large values, and 20..30 below fits the short table.
  pdf_add_cmap_range(ctx, cmap.get(), 0x10000, 0x10005, 1, 1, 0);
  pdf_add_cmap_range(ctx, cmap.get(), 1, 5, 0x10000, 1, 0);
  pdf_add_cmap_one_to_many(ctx, cmap.get(), 9, many, 2);
  pdf_add_cmap_range(ctx, cmap.get(), 20, 30, 1, 1, 0);
  pdf_sort_cmap(ctx, cmap.get());
  EXPECT_EQ(cmap->short_count, 1);
  EXPECT_EQ(cmap->long_count, 2);
  EXPECT_EQ(cmap->multi_count, 1);
  // The codes below 256 are looked up in a table of their own, counted too.
  EXPECT_EQ(pdf_cmap_size(ctx, cmap.get()), 6u + 24u + 8u + sizeof(pdf_cmap_low_codes));
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 9), -1);  // one-to-many entries only answer the full lookup
  int out[PDF_CMAP_MAX_MANY];
  ASSERT_EQ(pdf_lookup_cmap_full(cmap.get(), 9, out), 2);
  EXPECT_EQ(out[1], 0x69);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 5), 0x10004);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0), -1);

  // A range across code 256: the table below it and the search above agree.
  pdf_cmap_holder across(ctx, pdf_create_cmap(ctx));
  pdf_add_cmap_range(ctx, across.get(), 250, 260, 1000, 1, 0);
  pdf_sort_cmap(ctx, across.get());
  EXPECT_EQ(pdf_lookup_cmap(across.get(), 249), -1);
  EXPECT_EQ(pdf_lookup_cmap(across.get(), 255), 1005);
  EXPECT_EQ(pdf_lookup_cmap(across.get(), 256), 1006);
  EXPECT_EQ(pdf_lookup_cmap(across.get(), 261), -1);

  // A one-to-many entry is replaced like any other mapping.
  pdf_cmap_holder again(ctx, pdf_create_cmap(ctx));
  pdf_add_cmap_one_to_many(ctx, again.get(), 9, many, 2);
  pdf_add_cmap_range(ctx, again.get(), 8, 10, 80, 1, 0);
  pdf_sort_cmap(ctx, again.get());
  // The range 8..10 was added later and covers code 9, so the entry with two values is gone and 9
  // gets 80 + 1.
  EXPECT_EQ(again->multi_count, 0);
  EXPECT_EQ(pdf_lookup_cmap(again.get(), 9), 81);
}

TEST_F(CmapTest, BaseChainIsConsultedAfterOwnRanges) {
  pdf_cmap_holder base = make({{0x41, 0x5A, 100}, {0x1000, 0x1000, 7}});
  // make() declares no code space, so one is set by hand. That has to happen before
  // pdf_set_usecmap, which is where the other CMap takes it over.
  base->space_count = 1;
  base->spaces[0] = {2, 0, 0xFFFF};
  pdf_cmap_holder cmap = make({{0x41, 0x41, 5}});
  pdf_set_usecmap(ctx, cmap.get(), base.get());
  // Both CMaps map 0x41 and the CMap's own value wins. 0x42 is found only in the base, as 100 + 1.
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x41), 5);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x42), 101);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x1000), 7);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x5B), -1);
  EXPECT_EQ(cmap->space_count, 1);  // taken from the base, having none
  // The size includes the base: one short range here, two there, and a table of low codes for
  // each.
  EXPECT_EQ(pdf_cmap_size(ctx, cmap.get()), 6u + 2 * 6u + 2 * sizeof(pdf_cmap_low_codes));
}

// The next code a range holds, over the CMap and its base: every code
// before it looks up to -1, so callers can pass over the stretch at once.
TEST_F(CmapTest, NextRangedCodeSkipsOnlyCodesThatMapNowhere) {
  pdf_cmap_holder base = make({{0x41, 0x5A, 100}, {0x20000, 0x20001, 7}});
  pdf_cmap_holder cmap = make({{0x30, 0x31, 5}, {0x1000, 0x1000, 9}});
  pdf_set_usecmap(ctx, cmap.get(), base.get());
  // Skipping relies on ranges that do not overlap, so this is checked before any code is asked
  // for.
  ASSERT_TRUE(pdf_cmap_ranges_disjoint(cmap.get()));
  struct {
    uint32_t code, next;
  } cases[] = {{0, 0x30}, {0x31, 0x31}, {0x32, 0x41}, {0x45, 0x45}, {0x5B, 0x1000},
               {0x1001, 0x20000}, {0x20001, 0x20001}, {0x20002, UINT32_MAX}};
  // A code that lies inside a range is its own answer, as 0x45 is, and UINT32_MAX means that no
  // range follows. The gap after 0x31 ends at 0x41, which comes from the base.
  for (const auto& c : cases) {
    EXPECT_EQ(pdf_cmap_next_ranged_code(cmap.get(), c.code), c.next) << std::hex << c.code;
    // At most 0x100 codes of each gap are looked up, which keeps the long gaps quick to check.
    for (uint32_t k = c.code; k < c.next && k < c.code + 0x100; k++)
      EXPECT_EQ(pdf_lookup_cmap(cmap.get(), k), -1) << std::hex << k;
  }
  // Ranges that overlap (added without the check) cannot be skipped over.
  pdf_cmap_holder loose(ctx, pdf_create_cmap(ctx));
  pdf_add_cmap_range(ctx, loose.get(), 0x10, 0x80, 1, 0, 0);
  pdf_add_cmap_range(ctx, loose.get(), 0x20, 0x30, 1, 0, 0);
  pdf_sort_cmap(ctx, loose.get());
  ASSERT_EQ(ranges(loose.get()).size(), 2u);
  EXPECT_FALSE(pdf_cmap_ranges_disjoint(loose.get()));
}

// A walk gives what a lookup gives, code after code, over short and long
// ranges, gaps and a base chain whose ranges the CMap's own come before,
// and again when the codes fall.
TEST_F(CmapTest, AWalkOverRisingCodesGivesWhatLookupsGive) {
  pdf_cmap_holder base = make({{0x41, 0x5A, 100}, {0x100, 0x1FF, 2000}, {0xFFF0, 0x10010, 50}, {0x20000, 0x20001, 7}});
  pdf_cmap_holder cmap = make({{0x30, 0x31, 5}, {0x45, 0x46, 9}, {0x150, 0x150, 3}, {0x30000, 0x30002, 11}});
  pdf_set_usecmap(ctx, cmap.get(), base.get());
  ASSERT_TRUE(pdf_cmap_ranges_disjoint(cmap.get()));
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c < 0x210; c++) codes.push_back(c);
  for (uint32_t c = 0xFFE0; c < 0x10020; c++) codes.push_back(c);
  for (uint32_t c : {0x1FFFFu, 0x20000u, 0x20001u, 0x20002u, 0x30001u, 0x40000u, UINT32_MAX}) codes.push_back(c);
  // The walk may keep its place between calls, and these codes lie behind it, so it must find its
  // way back.
  for (uint32_t c : {0x46u, 0x45u, 0x20u, 0x150u}) codes.push_back(c);  // falling
  pdf_cmap_walk walk(cmap.get());
  int mapped = 0;
  for (uint32_t c : codes) {
    const int want = pdf_lookup_cmap(cmap.get(), c);
    EXPECT_EQ(walk.lookup(c), want) << std::hex << c;
    // Counts codes that map somewhere; the check after the loop keeps the test from passing on
    // misses alone.
    mapped += want >= 0;
  }
  EXPECT_GT(mapped, 300);
}

// Every built-in record's tables lie in the one range whose pages are given
// back between documents.
TEST_F(CmapTest, BuiltinTablesLieInOneRange) {
  size_t size = 0;
  const auto* begin = static_cast<const unsigned char*>(pdf_builtin_cmap_bytes(&size));
  ASSERT_GT(size, 0u);
  auto inside = [&](const void* p, size_t bytes) {
    const auto* q = static_cast<const unsigned char*>(p);
    // A null pointer passes, because a record may lack one of the tables. Otherwise the whole
    // table has to fit, not just its first byte.
    return !p || (q >= begin && q + bytes <= begin + size);
  };
  for (int i = 0; i < pdf_builtin_cmap_count; i++) {
    const pdf_cmap& c = pdf_builtin_cmaps[i];
    EXPECT_TRUE(inside(c.short_ranges, c.short_count * sizeof(pdf_cmap_range16))) << c.name;
    EXPECT_TRUE(inside(c.long_ranges, c.long_count * sizeof(pdf_cmap_range32))) << c.name;
    EXPECT_TRUE(inside(c.multi_entries, c.multi_count * sizeof(pdf_cmap_multi))) << c.name;
    EXPECT_TRUE(inside(c.values, c.value_count * sizeof(int))) << c.name;
  }
}

TEST_F(CmapTest, BuiltinRecordsByName) {
  ASSERT_EQ(pdf_builtin_cmap_count, 70);
  // Names rise strictly, so none occurs twice.
  for (int i = 1; i < pdf_builtin_cmap_count; ++i)
    EXPECT_LT(std::strcmp(pdf_builtin_cmaps[i - 1].name, pdf_builtin_cmaps[i].name), 0);
  EXPECT_EQ(pdf_builtin_cmap_by_name("Adobe-Japan2-UCS2"), nullptr);
  EXPECT_EQ(caught([](gf_context* c) { pdf_load_builtin_cmap(c, "Adobe-Japan2-UCS2"); }),
            "2 CMap305: no builtin cmap file: Adobe-Japan2-UCS2");

  // Every record loads with its chain linked; V records write vertically and
  // take their code space from the base.
  for (int i = 0; i < pdf_builtin_cmap_count; ++i) {
    pdf_cmap* c = &pdf_builtin_cmaps[i];
    const std::string name = c->name;
    // Loading returns the static record itself, not a copy. Its reference count stays at -1 and
    // its size is reported as 0, unlike a CMap built at run time.
    ASSERT_EQ(pdf_load_builtin_cmap(ctx, name.c_str()), c);
    EXPECT_EQ(c->refs, -1);
    EXPECT_EQ(pdf_cmap_size(ctx, c), 0u);
    EXPECT_EQ(c->writing_mode, name.back() == 'V' ? 1 : 0) << name;
    // After loading, a record has a linked base exactly when it names one.
    EXPECT_EQ(c->base_cmap != nullptr, c->base_cmap_name[0] != 0) << name;
    bool shared = name.size() > 2 && name.compare(name.size() - 2, 2, "-X") == 0;
    // Records whose names end in "-X" hold mappings shared by others and have no code space of
    // their own.
    EXPECT_EQ(c->space_count == 0, shared) << name;
  }
  // This record reaches its shared mappings through two steps, so a load has to link the whole
  // chain and not only the nearest base.
  pdf_cmap* v = pdf_load_builtin_cmap(ctx, "UniJIS-UCS2-HW-V");
  EXPECT_STREQ(v->base_cmap->name, "UniJIS-UCS2-H");
  EXPECT_STREQ(v->base_cmap->base_cmap->name, "UniJIS-X");
  ASSERT_EQ(v->space_count, 2);
  EXPECT_EQ(v->spaces[1].high, 0xFFFFu);

  pdf_cmap* rksj = pdf_load_builtin_cmap(ctx, "90ms-RKSJ-H");
  ASSERT_EQ(rksj->space_count, 4);
  EXPECT_EQ(rksj->spaces[1].n, 2);
  EXPECT_EQ(rksj->spaces[1].low, 0x8140u);
  EXPECT_EQ(rksj->spaces[1].high, 0x9FFCu);
  pdf_cmap* gbk2k = pdf_load_builtin_cmap(ctx, "GBK2K-H");
  ASSERT_EQ(gbk2k->space_count, 3);
  EXPECT_EQ(gbk2k->spaces[1].n, 4);
  EXPECT_EQ(gbk2k->spaces[1].low, 0x81308130u);
}

TEST_F(CmapTest, BuiltinKnownCodes) {
  // The rows include codes just outside a range, vertical forms that replace a horizontal one, and
  // a code that falls through to the base, as 0x8140 does in 90ms-RKSJ-V. 0xD840DC0B is a
  // surrogate pair read as one four-byte code. Adobe-Japan1-UCS2 runs the other way, from CID to
  // Unicode, and undoes the UniJIS rows for 843 and 34.
  struct Case {
    const char* cmap;
    uint32_t code;
    int expect;
  } cases[] = {
      {"90ms-RKSJ-H", 0x20, 231},    {"90ms-RKSJ-H", 0x7E, 631},     {"90ms-RKSJ-H", 0x8140, 633},
      {"90ms-RKSJ-H", 0x1F, -1},     {"90ms-RKSJ-V", 0x8141, 7887},  {"90ms-RKSJ-V", 0x8140, 633},
      {"Identity-H", 0x1234, 0x1234}, {"Identity-V", 0xFFFF, 0xFFFF}, {"UniJIS-UCS2-H", 0x3042, 843},
      {"UniJIS-UCS2-H", 0x41, 34},   {"UniJIS-UTF16-H", 0x3042, 843}, {"UniJIS-UTF16-H", 0xD840DC0B, 13839},
      {"Adobe-Japan1-UCS2", 843, 0x3042}, {"Adobe-Japan1-UCS2", 34, 0x41},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pdf_lookup_cmap(pdf_load_builtin_cmap(ctx, c.cmap), c.code), c.expect) << c.cmap << " " << c.code;
  int out[PDF_CMAP_MAX_MANY];
  // CID 0x46D of Adobe-Japan1 is U+9022 with a variation selector, in UTF-16.
  ASSERT_EQ(pdf_lookup_cmap_full(pdf_load_builtin_cmap(ctx, "Adobe-Japan1-UCS2"), 0x46D, out), 3);
  // The selector U+E0100 stays as its two units DB40 DD00 here; built-in values are returned as
  // stored, without joining the pair.
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0x9022, 0xDB40, 0xDD00}));
}

// This CMap shares its name with the built-in Identity-H but covers one byte only, so 0x100 has no
// mapping.
TEST_F(CmapTest, IdentityIsOneByte) {
  pdf_cmap_holder id(ctx, pdf_new_identity_cmap(ctx));
  EXPECT_STREQ(id->name, "Identity-H");
  EXPECT_EQ(id->writing_mode, 0);
  ASSERT_EQ(id->space_count, 1);
  EXPECT_EQ(id->spaces[0].n, 1);
  EXPECT_EQ(pdf_lookup_cmap(id.get(), 0xFF), 0xFF);
  EXPECT_EQ(pdf_lookup_cmap(id.get(), 0x100), -1);
}

// Composing turns code to CID and code to Unicode into CID to Unicode. Code 0x25 is CID 105 and
// maps to 0x46, so CID 105 gives 0x46.
TEST_F(CmapTest, ComposeGivesCidToUnicode) {
  // Codes 0x20..0x2F are CIDs 100..115; the base maps 0x8140 to CID 633.
  pdf_cmap_holder base = make({{0x8140, 0x8140, 633}});
  pdf_cmap_holder enc = make({{0x20, 0x2F, 100}, {0x30, 0x30, 100}});
  pdf_set_usecmap(ctx, enc.get(), base.get());
  pdf_cmap_holder uni(ctx, pdf_create_cmap(ctx));
  pdf_add_cmap_range(ctx, uni.get(), 0x20, 0x25, 0x41, 1, 0);
  pdf_add_cmap_range(ctx, uni.get(), 0x8140, 0x8140, 0x3000, 1, 0);
  int pair[] = {0xD835, 0xDC00}, ff[] = {0x66, 0x66}, nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  pdf_add_cmap_one_to_many(ctx, uni.get(), 0x27, pair, 2);
  pdf_add_cmap_one_to_many(ctx, uni.get(), 0x28, ff, 2);
  // Lists of up to 8 values are stored elsewhere in these tests; nine are refused with a warning,
  // and CID 109 is left without a mapping.
  pdf_add_cmap_one_to_many(ctx, uni.get(), 0x29, nine, 9);
  pdf_sort_cmap(ctx, uni.get());
  pdf_cmap_holder r(ctx, pdf_compose_cmaps(ctx, enc.get(), uni.get()));
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 100), 0x41);  // CID 100 from code 0x20; code 0x30 maps nowhere
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 105), 0x46);
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 106), -1);
  // The pair D835 DC00 is joined on the way, so the plain lookup finds one value.
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 107), 0x1D400);
  int out[PDF_CMAP_MAX_MANY];
  ASSERT_EQ(pdf_lookup_cmap_full(r.get(), 108, out), 2);
  EXPECT_EQ(out[0], 0x66);
  EXPECT_EQ(pdf_lookup_cmap_full(r.get(), 109, out), 0);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "ignoring one to many mapping in cmap ");
  // The encoding's base is composed too and becomes the base of the result, which is how CID 633
  // is reached.
  ASSERT_NE(r->base_cmap, nullptr);
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 633), 0x3000);
}

TEST_F(CmapTest, ComposeFollowsTheUnicodeChain) {
  // The code-to-Unicode CMap's base answers codes it lacks itself.
  pdf_cmap_holder enc(ctx, pdf_load_builtin_cmap(ctx, "Identity-H"));
  // The base maps each 16-bit code to 0x10000 plus the code. The CMap over it replaces
  // 0x100..0x1FF, so composing has to cut the base's range around that stretch.
  pdf_cmap_holder base = make({{0, 0xFFFF, 0x10000}});
  pdf_cmap_holder uni = make({{0x100, 0x1FF, 0x41}});
  pdf_set_usecmap(ctx, uni.get(), base.get());
  pdf_cmap_holder r(ctx, pdf_compose_cmaps(ctx, enc.get(), uni.get()));
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 0xFF), 0x100FF);
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 0x100), 0x41);
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 0x200), 0x10200);
}

TEST_F(CmapTest, ComposeOfWholeCodeRangeIsBounded) {
  pdf_cmap_holder enc = make({{0, 0xFFFFFFFF, 0}});
  pdf_cmap_holder uni = make({{0, 0xFFFFFFFF, 5}});
  // Both CMaps hold one range of 2^32 codes, so the time limit can only be met by working on whole
  // ranges and not code by code.
  auto start = std::chrono::steady_clock::now();
  pdf_cmap_holder r(ctx, pdf_compose_cmaps(ctx, enc.get(), uni.get()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(pdf_lookup_cmap(r.get(), 0xFFFFFFF0), int(0xFFFFFFF5));

  // CIDs that run past 2^32 - 1 wrap, as the code arithmetic does.
  pdf_cmap_holder wrap = make({{0x10, 0x20, 0xFFFFFFF8}});
  pdf_cmap_holder r2(ctx, pdf_compose_cmaps(ctx, wrap.get(), uni.get()));
  EXPECT_EQ(pdf_lookup_cmap(r2.get(), 0xFFFFFFFF), 0x17 + 5);
  EXPECT_EQ(pdf_lookup_cmap(r2.get(), 0), 0x18 + 5);
  EXPECT_EQ(pdf_lookup_cmap(r2.get(), 8), 0x20 + 5);
  EXPECT_EQ(pdf_lookup_cmap(r2.get(), 9), -1);
}

// The bytes are matched against the CMap's values, and the code that gives such a value comes
// back. With 0x8140 mapped to 0x3000, the bytes 30 01 are the value of code 0x8141. The code
// spaces decide how many bytes form the value.
TEST_F(CmapTest, DecodeAndMapCodeReadsBackwards) {
  pdf_cmap_holder cmap = make({{0x20, 0x7E, 0x20}, {0x8140, 0x8142, 0x3000}});
  cmap->space_count = 3;
  cmap->spaces[0] = {1, 0x00, 0x2F};
  cmap->spaces[1] = {2, 0x3000, 0x3FFF};
  cmap->spaces[2] = {3, 0x500000, 0x5FFFFF};
  struct Case {
    std::vector<unsigned char> bytes;
    int consumed, value;
  } cases[] = {
      {{0x41, 0x42}, 1, 0x41},    // in no code space: one byte
      {{0x30, 0x01}, 2, 0x8141},  // a two-byte value, from code 0x8141
      {{0x30, 0x05}, 1, 0},       // two-byte value nothing gives
      {{0x05}, 1, 0},
      {{0x30}, 1, 0x30},          // the second byte missing
      {{0x50, 0x00, 0x00}, 1, 0},  // three-byte codes are not searched
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a call that leaves it unset fails. This also covers the
    // empty input, which consumes nothing and still sets 0.
    int value = -1;
    EXPECT_EQ(pdf_decode_and_map_code(cmap.get(), c.bytes.data(), c.bytes.size(), &value), c.consumed);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace

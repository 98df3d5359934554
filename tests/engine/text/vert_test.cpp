#include "engine/text/vert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OPENTYPE_VALIDATE_H
#include FT_TRUETYPE_TABLES_H

#include "tests/support/sdk_context_support.h"
#include "tests/support/text_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

Bytes coverage1(const std::vector<uint16_t>& glyphs) {
  Bytes b;
  put16(b, 1);
  put16(b, uint32_t(glyphs.size()));
  for (uint16_t g : glyphs) put16(b, g);
  return b;
}

struct range {
  uint16_t start, end, index;
};
Bytes coverage2(const std::vector<range>& ranges) {
  Bytes b;
  put16(b, 2);
  put16(b, uint32_t(ranges.size()));
  for (const range& r : ranges) {
    put16(b, r.start);
    put16(b, r.end);
    put16(b, r.index);
  }
  return b;
}

Bytes single1(const Bytes& coverage, int16_t delta) {
  Bytes b;
  put16(b, 1);
  put16(b, 6);
  put16(b, uint16_t(delta));
  b.insert(b.end(), coverage.begin(), coverage.end());
  return b;
}

Bytes single2(const Bytes& coverage, const std::vector<uint16_t>& substitutes) {
  Bytes b;
  put16(b, 2);
  put16(b, uint32_t(6 + 2 * substitutes.size()));
  put16(b, uint32_t(substitutes.size()));
  for (uint16_t g : substitutes) put16(b, g);
  b.insert(b.end(), coverage.begin(), coverage.end());
  return b;
}

struct feature {
  std::string tag;
  std::vector<uint16_t> lookups;
};
struct lookup {
  uint16_t type;
  std::vector<Bytes> subtables;
};

// A GSUB table: header, FeatureList with its Feature tables, LookupList with
// its Lookups and their subtables (each subtable stored once per lookup).
Bytes make_gsub(const std::vector<feature>& features, const std::vector<lookup>& lookups) {
  Bytes b;
  put16(b, 1);
  put16(b, 0);
  put16(b, 0);  // ScriptList: not read
  put16(b, 10);
  put16(b, 0);  // LookupList offset, set below
  size_t fl = b.size();
  put16(b, uint32_t(features.size()));
  for (const feature& f : features) {
    b.insert(b.end(), f.tag.begin(), f.tag.end());
    put16(b, 0);
  }
  for (size_t i = 0; i < features.size(); i++) {
    set16(b, fl + 2 + 6 * i + 4, uint32_t(b.size() - fl));
    put16(b, 0);
    put16(b, uint32_t(features[i].lookups.size()));
    for (uint16_t l : features[i].lookups) put16(b, l);
  }
  size_t ll = b.size();
  set16(b, 8, uint32_t(ll));
  put16(b, uint32_t(lookups.size()));
  for (size_t i = 0; i < lookups.size(); i++) put16(b, 0);
  for (size_t i = 0; i < lookups.size(); i++) {
    size_t at = b.size();
    set16(b, ll + 2 + 2 * i, uint32_t(at - ll));
    put16(b, lookups[i].type);
    put16(b, 0);
    put16(b, uint32_t(lookups[i].subtables.size()));
    for (size_t k = 0; k < lookups[i].subtables.size(); k++) put16(b, 0);
    for (size_t k = 0; k < lookups[i].subtables.size(); k++) {
      set16(b, at + 6 + 2 * k, uint32_t(b.size() - at));
      b.insert(b.end(), lookups[i].subtables[k].begin(), lookups[i].subtables[k].end());
    }
  }
  return b;
}

struct VertTest : text_support::EngineTest {
  std::vector<gf_vert_table*> tables;
  ~VertTest() override {
    for (gf_vert_table* t : tables) gf_drop_vert_table(ctx, t);
  }
  gf_vert_table* load(const Bytes& gsub) { return load(gsub.data(), gsub.size()); }
  gf_vert_table* load(const uint8_t* data, size_t len) {
    gf_vert_table* t = gf_new_vert_table(ctx);
    tables.push_back(t);
    gf_font_load_vert_lookups(ctx, t, data, len);
    return t;
  }
};

TEST_F(VertTest, SubstitutesThroughTheLookupsThatVertFeaturesName) {
  // lookup 0 is named only by 'liga'; 'vert' names lookup 3 and then 4,
  // whose two subtables cover different glyphs.
  Bytes gsub = make_gsub(
      {{"liga", {0}}, {"vert", {3, 4}}, {"kern", {1}}},
      {{1, {single1(coverage1({10}), 1)}},
       {1, {single1(coverage1({10, 11}), 2)}},
       {1, {}},
       {1, {single2(coverage1({30, 10}), {300, 100})}},
       {1, {single1(coverage2({{50, 59, 0}}), -5), single2(coverage2({{200, 202, 0}, {120, 125, 3}}), {7, 8, 9, 17, 18, 19, 20, 21, 22})}}});
  gf_vert_table* t = load(gsub);
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(t->gsub, gsub.data());
  struct {
    int gid, want;
  } cases[] = {
      {10, 100},  // lookup 3, not lookup 0 or 1
      {30, 300},
      {55, 50},   // first subtable of lookup 4
      {201, 8},   // second subtable, first range
      {121, 18},  // second range: start index 3 + 1
      {11, -2},   // covered only by a lookup no 'vert' names
      {60, -2}, {-1, -2}, {70000, -2},
  };
  for (auto& c : cases) EXPECT_EQ(gf_font_vert_glyph(t, c.gid), c.want) << "glyph " << c.gid;
  for (int i = 0; i < t->count; i++) EXPECT_EQ(t->entries[i].marker, GF_VERT_ENTRY_MARKER);
}

TEST_F(VertTest, DeltaWrapsModulo65536AndTheFirstCoveringSubtableDecides) {
  Bytes gsub = make_gsub({{"vert", {0}}},
                         {{1, {single1(coverage1({120, 2}), -5), single1(coverage1({120, 9}), 1)}}});
  gf_vert_table* t = load(gsub);
  EXPECT_EQ(gf_font_vert_glyph(t, 120), 115);
  EXPECT_EQ(gf_font_vert_glyph(t, 2), 65533);
  EXPECT_EQ(gf_font_vert_glyph(t, 9), 10);
  EXPECT_EQ(gf_font_vert_glyph(t, 3), -2);
}

// Sorted coverages are searched by halves, the rest walked: both must give
// every covered glyph its form and leave the gaps between them uncovered.
TEST_F(VertTest, SortedAndUnsortedCoveragesGiveTheSameForms) {
  std::vector<uint16_t> glyphs, reversed;
  for (uint16_t g = 10; g < 400; g += 3) glyphs.push_back(g);
  reversed.assign(glyphs.rbegin(), glyphs.rend());
  std::vector<range> ranges = {{5, 5, 0}, {7, 20, 1}, {30, 31, 15}, {1000, 1010, 17}};
  std::vector<range> swapped = {ranges[2], ranges[0], ranges[3], ranges[1]};
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    Bytes gsub = make_gsub({{"vert", {0}}}, {{1, {single1(coverage1(sorted ? glyphs : reversed), 1000),
                                                single1(coverage2(sorted ? ranges : swapped), 1),
                                                single2(coverage1({2, 2, 3}), {40, 41, 42})}}});
    gf_vert_table* t = load(gsub);
    ASSERT_EQ(t->count, 3);
    EXPECT_EQ(t->entries[0].sorted_coverage, sorted);
    EXPECT_FALSE(t->entries[2].sorted_coverage);  // a repeated glyph: walked, first wins
    for (int gid = 0; gid < 1100; gid++) {
      int want = -2;
      if (gid >= 10 && gid < 400 && (gid - 10) % 3 == 0) want = gid + 1000;
      else if (gid == 5 || (gid >= 7 && gid <= 20) || gid == 30 || gid == 31 || (gid >= 1000 && gid <= 1010)) want = gid + 1;
      else if (gid == 2) want = 40;
      else if (gid == 3) want = 42;
      ASSERT_EQ(gf_font_vert_glyph(t, gid), want) << "glyph " << gid;
    }
  }
}

TEST_F(VertTest, OtherLookupTypesFeaturesAndFormatsAreIgnored) {
  Bytes odd_format = single1(coverage1({5}), 1);
  set16(odd_format, 0, 3);
  Bytes odd_coverage = single1(coverage1({6}), 1);
  set16(odd_coverage, 6, 3);
  Bytes gsub = make_gsub({{"vrt2", {0}}, {"vert", {1, 2}}},
                         {{1, {single1(coverage1({4}), 1)}},
                          {7, {single1(coverage1({4}), 1)}},
                          {1, {odd_format, odd_coverage}}});
  gf_vert_table* t = load(gsub);
  EXPECT_EQ(t->count, 2);  // the two subtables of lookup 2; lookup 1 is an extension
  for (int gid : {4, 5, 6}) EXPECT_EQ(gf_font_vert_glyph(t, gid), -2);

  gf_vert_table* none = load(make_gsub({{"liga", {0}}}, {{1, {single1(coverage1({4}), 1)}}}));
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(gf_font_vert_glyph(none, 4), -2);
  EXPECT_EQ(gf_font_vert_glyph(nullptr, 4), -1);
}

TEST_F(VertTest, ALookupNamedByEveryScriptIsRecordedPerNaming) {
  Bytes gsub = make_gsub({{"vert", {0}}, {"vert", {0}}, {"vert", {0, 0}}},
                         {{1, {single1(coverage1({4}), 1)}}});
  gf_vert_table* t = load(gsub);
  EXPECT_EQ(t->count, 4);
  EXPECT_EQ(t->capacity, 10);
  EXPECT_EQ(gf_font_vert_glyph(t, 4), 5);
}

// Every prefix of a table, and tables whose offsets and counts point past
// their end, must be read without leaving the bytes given (the sanitizer
// build makes an overrun fail here).
TEST_F(VertTest, TruncatedOrInconsistentTablesStayInsideTheirBytes) {
  Bytes gsub = make_gsub({{"vert", {0, 1}}},
                         {{1, {single1(coverage2({{10, 20, 0}}), 3)}},
                          {1, {single2(coverage1({30, 31, 32}), {1, 2, 3})}}});
  for (size_t len = 0; len <= gsub.size(); len++) {
    Bytes prefix(gsub.begin(), gsub.begin() + len);
    gf_vert_table* t = load(prefix.data(), prefix.size());
    struct {
      int gid, want;
    } cases[] = {{10, 13}, {15, 18}, {31, 2}, {40, -2}};
    for (auto& c : cases) {
      int v = gf_font_vert_glyph(t, c.gid);
      if (len == gsub.size()) EXPECT_EQ(v, c.want) << "glyph " << c.gid;
      else EXPECT_TRUE(v == -2 || v == c.want) << "glyph " << c.gid << " at length " << len;
    }
  }
  // A substitute list shorter than the coverage; huge counts and offsets.
  Bytes short_list = make_gsub({{"vert", {0}}}, {{1, {single2(coverage1({7, 8}), {70})}}});
  gf_vert_table* t = load(short_list);
  EXPECT_EQ(gf_font_vert_glyph(t, 7), 70);
  EXPECT_EQ(gf_font_vert_glyph(t, 8), -2);

  Bytes huge = make_gsub({{"vert", {0, 9}}}, {{1, {single1(coverage1({7}), 1)}}});
  size_t cov_count = huge.size() - 2 * 2;  // the Coverage count field
  set16(huge, cov_count, 0xFFFF);
  set16(huge, 16, 0xFFFF);  // the Feature table offset
  t = load(huge);
  EXPECT_EQ(t->count, 0);
  set16(huge, 16, 8);
  t = load(huge);
  EXPECT_EQ(t->count, 1);  // lookup 9 does not exist
  EXPECT_EQ(gf_font_vert_glyph(t, 7), 8);
  EXPECT_EQ(gf_font_vert_glyph(t, 8), -2);
}

// The capacity is a 16-bit count growing by ten: the entries stop at the
// largest capacity it can hold instead of wrapping it around.
TEST_F(VertTest, EntriesStopAtTheSixteenBitCapacity) {
  // 70 namings of a lookup of 1000 subtables: 70,000 entries asked for.
  Bytes gsub = make_gsub({{"vert", std::vector<uint16_t>(70, 0)}},
                         {{1, std::vector<Bytes>(1000, single1(coverage1({4}), 1))}});
  gf_vert_table* t = load(gsub);
  EXPECT_EQ(t->count, GF_VERT_TABLE_MAX);
  EXPECT_EQ(t->capacity, GF_VERT_TABLE_MAX);
  EXPECT_EQ(gf_vert_table_append(ctx, t, gsub.data()), -1);
  EXPECT_EQ(t->count, GF_VERT_TABLE_MAX);
  EXPECT_EQ(gf_font_vert_glyph(t, 4), 5);
  EXPECT_EQ(t->entries[GF_VERT_TABLE_MAX - 1].marker, GF_VERT_ENTRY_MARKER);
}

TEST_F(VertTest, AFailedAllocationLosesOnlyThatEntry) {
  test_support::counting_heap heap;
  const gf_alloc_context* engine_alloc = ctx->alloc;
  ctx->alloc = &heap.record;
  gf_vert_table* t = gf_new_vert_table(ctx);
  uint8_t sub[2] = {0, 1};
  for (int i = 0; i < 10; i++) EXPECT_EQ(gf_vert_table_append(ctx, t, sub), i);
  heap.fail_after = heap.requests;  // the next growth fails
  EXPECT_EQ(gf_vert_table_append(ctx, t, sub), -1);
  EXPECT_EQ(t->count, 10);
  EXPECT_EQ(t->capacity, 10);
  heap.fail_after = -1;
  EXPECT_EQ(gf_vert_table_append(ctx, t, sub), 10);
  EXPECT_EQ(t->capacity, 20);
  gf_drop_vert_table(ctx, t);
  EXPECT_EQ(heap.live, 0);
  ctx->alloc = engine_alloc;
}

// A real Japanese font, through FreeType's validator as the PDF font loader
// reads it: brackets and the long vowel mark get their vertical forms.
TEST_F(VertTest, InstalledJapaneseFontGivesVerticalForms) {
  const char* path = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  if (FT_New_Face(lib, path, 0, &face)) {
    FT_Done_FreeType(lib);
    GTEST_SKIP() << "font not installed: " << path;
  }
  FT_Bytes base = nullptr, gdef = nullptr, gpos = nullptr, gsub = nullptr, jstf = nullptr;
  ASSERT_EQ(FT_OpenType_Validate(face, FT_VALIDATE_GSUB, &base, &gdef, &gpos, &gsub, &jstf), 0);
  ASSERT_NE(gsub, nullptr);
  FT_ULong len = 0;
  ASSERT_EQ(FT_Load_Sfnt_Table(face, FT_MAKE_TAG('G', 'S', 'U', 'B'), 0, nullptr, &len), 0);
  gf_vert_table* t = load(gsub, len);
  EXPECT_GT(t->count, 0);
  for (FT_ULong ch : {0xFF08ul, 0x30FCul, 0x3001ul}) {
    int gid = int(FT_Get_Char_Index(face, ch));
    int v = gf_font_vert_glyph(t, gid);
    EXPECT_GE(v, 0) << std::hex << ch;
    EXPECT_NE(v, gid) << std::hex << ch;
  }
  EXPECT_EQ(gf_font_vert_glyph(t, int(FT_Get_Char_Index(face, 'A'))), -2);
  FT_OpenType_Free(face, gsub);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace

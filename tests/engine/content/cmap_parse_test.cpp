/*
 * Parses CMap text held in memory and checks the tables, warnings and errors that come out. The
 * fixture owns one context; parse() returns a sorted CMap in a holder, outcome() turns a failure
 * or warning into a string, and full() reads all the values of a code. Beyond correct input, the
 * tests cover broken blocks, input built to use up time or memory, and agreement between the
 * built-in tables and the resource files they mirror.
 */
#include "engine/content/cmap_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/stream.h"
#include "sdk/core/sdk.h"

namespace {

// The context is given the SDK's own lock callbacks, so the engine runs here with the same locking
// functions as in the SDK.
const gf_locks_context kSdkLocks = {nullptr, qm_lock_callback, qm_unlock_callback};

struct CmapParseTest : ::testing::Test {
  gf_context* ctx = gf_new_context(nullptr, &kSdkLocks);
  ~CmapParseTest() override { gf_drop_context(ctx); }

  // The stream reads straight from the text, which must outlive the call. It is dropped on return,
  // while the CMap stays valid in its holder, so the result must not depend on the stream.
  pdf_cmap_holder parse(const std::string& text) {
    gf_stream_holder stm(ctx, gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return pdf_cmap_holder(ctx, pdf_parse_cmap(ctx, stm.get()));
  }

  // The thrown message (with its code), or the last warning after a parse.
  std::string outcome(const std::string& text) {
    try {
      gf_try_scope guard(ctx);
      parse(text);
    } catch (const gf_error& e) {
      // The numeric code goes in front of the message, so one string comparison checks both: "2
      // CMapP106:..." is code 2.
      return std::to_string(e.code()) + " " + e.what();
    }
    return std::string("warning: ") + gf_last_warning(ctx, nullptr);
  }

  // Returns the values of a code as a vector that is empty when the code maps nowhere. The count
  // is capped at the size of the array, so a larger count could not read past its end.
  std::vector<int> full(const pdf_cmap* cmap, uint32_t code) {
    int out[PDF_CMAP_MAX_MANY];
    int n = pdf_lookup_cmap_full(cmap, code, out);
    return std::vector<int>(out, out + (n < PDF_CMAP_MAX_MANY ? n : PDF_CMAP_MAX_MANY));
  }
};

using V = std::vector<int>;

TEST_F(CmapParseTest, HeaderNamesAndBlocks) {
  // The text covers header names, a code space and both kinds of CID block. Code 0x22 is set
  // twice: as part of <20> <7e> it gets 231 + 2 = 233, and the later value 10 stands after endcmap
  // and must not be read.
  pdf_cmap_holder cmap = parse(
      "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> def\n"
      "/CMapName /Test-H def /WMode 1 def /Base-H usecmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 begincidrange <20> <7e> 231 <a0> <a0> 5 endcidrange\n"
      "1 begincidchar <21> 9 endcidchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n"
      "1 begincidchar <22> 10 endcidchar\n");
  EXPECT_STREQ(cmap->name, "Test-H");
  EXPECT_STREQ(cmap->base_cmap_name, "Base-H");
  EXPECT_EQ(cmap->writing_mode, 1);
  ASSERT_EQ(cmap->space_count, 1);
  EXPECT_EQ(cmap->spaces[0].n, 1);
  EXPECT_EQ(cmap->spaces[0].low, 0u);
  EXPECT_EQ(cmap->spaces[0].high, 0xFFu);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x20), 231);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x21), 9);  // later mappings win
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0x22), 233);  // after endcmap nothing is read
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 0xA0), 5);
  EXPECT_EQ(cmap->nodes, nullptr);  // flattened
}

TEST_F(CmapParseTest, BfDestinations) {
  // Destinations are read as UTF-16 units, and a surrogate pair joins into one code point: D83D
  // DE00 becomes 0x1F600. The rows cover single codes, ranges that count up, an array with one
  // destination per code, and destinations that yield nothing.
  pdf_cmap_holder cmap = parse(
      "/CMapName /U def\n"
      "3 beginbfchar <01> <D83DDE00> <02> <00660069> <03> <0001000200030004000500060007000800090000> endbfchar\n"
      "1 beginbfchar <0004> <> endbfchar\n"
      "3 beginbfrange <0020> <0022> <0041> <0010> <0011> <00660066> <0030> <0032> [<0061> <D835DC00> <00610062>]\n"
      "endbfrange\n"
      "1 beginbfrange <0040> <0041> <D835DFFF> endbfrange\n"
      "1 beginbfrange <0050> <0050> <00> endbfrange\n");
  EXPECT_EQ(full(cmap.get(), 0x01), V{0x1F600});
  EXPECT_EQ(full(cmap.get(), 0x02), (V{0x66, 0x69}));
  EXPECT_EQ(full(cmap.get(), 0x03), V{});  // ten units are ignored
  EXPECT_EQ(full(cmap.get(), 0x04), V{});
  EXPECT_EQ(full(cmap.get(), 0x20), V{0x41});
  EXPECT_EQ(full(cmap.get(), 0x22), V{0x43});
  EXPECT_EQ(full(cmap.get(), 0x10), (V{0x66, 0x66}));
  // Across a range only the last unit counts up: code 0x11 is one past the start, so 0066 0066
  // becomes 0x66, 0x67.
  EXPECT_EQ(full(cmap.get(), 0x11), (V{0x66, 0x67}));
  EXPECT_EQ(full(cmap.get(), 0x30), V{0x61});
  EXPECT_EQ(full(cmap.get(), 0x31), V{0x1D400});
  EXPECT_EQ(full(cmap.get(), 0x32), (V{0x61, 0x62}));
  EXPECT_EQ(full(cmap.get(), 0x33), V{});
  // A surrogate pair whose low unit runs past 0xDFFF becomes two units.
  EXPECT_EQ(full(cmap.get(), 0x40), V{0x1D7FF});
  // D835 DFFF is U+1D7FF. One step further the low unit is 0xE000, no longer a surrogate, so the
  // two units stay apart instead of joining.
  EXPECT_EQ(full(cmap.get(), 0x41), (V{0xD835, 0xE000}));
  EXPECT_EQ(full(cmap.get(), 0x50), V{});
  // 0x20..0x22 is one range.
  int ranges_at_20 = 0;
  for (int i = 0; i < cmap->short_count; ++i) ranges_at_20 += cmap->short_ranges[i].low == 0x20;
  EXPECT_EQ(ranges_at_20, 1);
}

TEST_F(CmapParseTest, BfRangeOutOfLimitsEndsItsBlockOnly) {
  // The second range ends at 0x10000, above the 16-bit limit. The range before it stays, the one
  // after it in the same block is lost, and the next block is read normally.
  pdf_cmap_holder cmap = parse(
      "/CMapName /L def\n"
      "3 beginbfrange <0001> <0001> <0041> <0000> <010000> <0041> <0002> <0002> <0042> endbfrange\n"
      "1 beginbfrange <0003> <0003> <0043> endbfrange\n");
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "bf_range limits out of range in cmap L");
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 1), 0x41);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 2), -1);  // skipped with the rest of its block
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), 3), 0x43);
  // Here the limits are reversed instead of too large. No /CMapName was read, so the name is empty
  // and the message ends in a space.
  EXPECT_EQ(outcome("beginbfrange <0005> <0004> <0041> endbfrange"), "warning: bf_range limits out of range in cmap ");
}

TEST_F(CmapParseTest, CodeSpacesKeepTheFirst39) {
  std::string text = "45 begincodespacerange\n";
  // Entry i covers the two-byte codes from i * 256 to i * 256 + 255, so the last one kept, index
  // 38, has to start at 0x2600.
  for (int i = 0; i < 45; ++i) {
    char pair[32];
    std::snprintf(pair, sizeof pair, "<%02X00> <%02XFF>\n", i, i);
    text += pair;
  }
  text += "endcodespacerange\n";
  pdf_cmap_holder cmap = parse(text);
  ASSERT_EQ(cmap->space_count, 39);
  EXPECT_EQ(cmap->spaces[38].low, 0x2600u);
  EXPECT_EQ(cmap->spaces[38].n, 2);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "assert: too many code space ranges");
}

TEST_F(CmapParseTest, Errors) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"begincodespacerange <00> 5 endcodespacerange", "2 CMapP74:expected string or endcodespacerange"},
      {"begincodespacerange <00> <FF> endcidrange", "2 CMapP74:expected string or endcodespacerange"},
      {"begincidrange 1 endcidrange", "2 CMapP92:expected string or endcidrange"},
      {"begincidrange <00> 1 2 endcidrange", "2 CMapP99:文字でない"},
      {"begincidrange <00> <01> 3.0 endcidrange", "2 CMapP106:整数でない"},
      {"begincidrange <00> <01> 3", "2 CMapP92:expected string or endcidrange"},
      {"begincidchar <00> <01> endcidchar", "2 CMapP136:整数でない"},
      {"begincidchar <00> 1 endbfchar", "2 CMapP129:expected string or endcidchar"},
      {"beginbfchar <00> 1 endbfchar", "2 CMapP275:文字でない"},
      {"beginbfchar /x endbfchar", "2 CMapP167:expected string or endbfchar"},
      {"beginbfrange <00> 1", "2 CMapP198:文字でない"},
      {"beginbfrange <00> <01> 5 endbfrange", "2 CMapP245:expected string or array or endbfrange"},
      {"beginbfrange <00> <01> [<0041> 5] endbfrange", "2 CMapP161:文字列でも\"]\"でもない"},
      {"beginbfrange endcidrange", "2 CMapP191:expected string or endbfrange"},
      {"/CMapName 5", "warning: expected name after CMapName in cmap"},
      {"/WMode /V", "warning: expected integer after WMode in cmap"},
      {"begincidrange <05> <04> 1 endcidrange", "warning: range limits out of range in cmap "},
  };
  // A block has to be closed by its own end word, and another block's end word counts as a wrong
  // token. The last rows are milder: they only warn, and parsing goes on.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expect) << c.text;
}

TEST_F(CmapParseTest, HostileInputStaysBounded) {
  // Garbage and a stream without endcmap end at end of data.
  pdf_cmap_holder junk = parse(") > \x01\xff {} << >> ] [ 1 2.5 (x) begincmap /a /b usecmap");
  EXPECT_STREQ(junk->base_cmap_name, "b");
  // Whole 16-bit ranges mapped code by code, many times over: the codes
  // mapped that way are bounded, the rest of the block is still read.
  std::string text = "/CMapName /Big def 200 beginbfrange\n";
  // A two-unit destination cannot be stored as one plain range, so it is mapped code by code.
  // Without a limit these lines would map 200 * 65536 = 13,107,200 codes.
  for (int i = 0; i < 200; ++i) text += "<0000> <FFFF> <00410042>\n";
  text += "<0000> <0000> <0031> endbfrange\n";
  pdf_cmap_holder big = parse(text);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "too many bf_range codes in cmap Big");
  EXPECT_EQ(full(big.get(), 0), V{0x31});
  // The last code got its value before the limit was reached: the offset 0xFFFF is added to the
  // last unit, 0x42. Code 0 was overwritten by the single mapping that ends the block.
  EXPECT_EQ(full(big.get(), 0xFFFF), (V{0x41, 0x42 + 0xFFFF}));
  // The limit is 1,572,864 values. Two values for each of the 13,107,200 codes would need over 26
  // million, so growth without a bound fails here.
  EXPECT_LT(big->value_capacity, 4 * 0x10000 * 3 * 2);
}

// Every code mapped one-to-many in order leaves a deep chain in the range
// tree; the same codes mapped again one by one each widen their neighbour,
// and every one of them used to walk the whole chain (found by fuzzing).
TEST_F(CmapParseTest, CodesRemappedOneByOneStayQuick) {
  const auto start = std::chrono::steady_clock::now();
  // The text switches between a destination of two units and one of three bytes, <004100>. The odd
  // last byte is dropped, which leaves the single unit 0x41, and that last block decides the final
  // values.
  pdf_cmap_holder cmap = parse("4 beginbfrange\n<0000> <FFFF> <00410042>\n<0000> <FFFF> <004100>\n"
                                 "<0000> <FFFF> <00410042>\n<0000> <FFFF> <004100>\nendbfrange\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(full(cmap.get(), 0), V{0x41});
  EXPECT_EQ(full(cmap.get(), 0x8000), V{0x8041});
  EXPECT_EQ(full(cmap.get(), 0xFFFF), V{0x41 + 0xFFFF});
}

// The packed built-in tables answer exactly what their resource files say.
TEST_F(CmapParseTest, BuiltinTablesMatchTheirResourceFiles) {
  const char* dir = "/usr/share/poppler/cMap/";
  const char* files[] = {"Adobe-Japan1/90ms-RKSJ-H", "Adobe-Japan1/UniJIS-UCS2-H", "Adobe-Japan1/Adobe-Japan1-UCS2",
                         "Adobe-Japan1/UniJIS-UTF16-H", "Adobe-GB1/GBK2K-H"};
  for (const char* f : files) {
    std::string path = std::string(dir) + f;
    std::ifstream in(path, std::ios::binary);
    // One missing file skips the whole test, since the resources are an optional package on the
    // machine.
    if (!in) GTEST_SKIP() << "CMap resources not installed: " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    pdf_cmap_holder parsed = parse(ss.str());
    pdf_cmap* builtin = pdf_load_builtin_cmap(ctx, parsed->name);
    // Every code the file maps, and every 16-bit code, agree.
    std::vector<uint32_t> codes;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) codes.push_back(c);
    // The counter has 64 bits because a range may end at 0xFFFFFFFF, where a 32-bit counter would
    // wrap to 0 and never finish. Codes up to 0xFFFF may be listed twice, which does no harm.
    for (int i = 0; i < parsed->long_count; ++i)
      for (uint64_t c = parsed->long_ranges[i].low; c <= parsed->long_ranges[i].high; ++c) codes.push_back(uint32_t(c));
    int mapped = 0;
    for (uint32_t c : codes) {
      ASSERT_EQ(full(builtin, c), full(parsed.get(), c)) << f << " code " << std::hex << c;
      mapped += !full(parsed.get(), c).empty();
    }
    // Two empty tables would agree as well, so a minimum number of mapped codes shows that the
    // comparison had something to compare.
    EXPECT_GT(mapped, 7000) << f;
    // Equal counts are required before the loop, which indexes both arrays by the parsed count.
    ASSERT_EQ(builtin->space_count, parsed->space_count) << f;
    for (int i = 0; i < parsed->space_count; ++i) {
      EXPECT_EQ(builtin->spaces[i].n, parsed->spaces[i].n);
      EXPECT_EQ(builtin->spaces[i].low, parsed->spaces[i].low);
      EXPECT_EQ(builtin->spaces[i].high, parsed->spaces[i].high);
    }
  }
}

}  // namespace

/*
 * Loads a TrueType program cut out of a corpus PDF straight from memory. A small extractor finds
 * and inflates the first stream with a /Length1 key, and the test then checks that the font made
 * from it has glyphs, a face, a positive advance and a glyph box that is not empty.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/text/font.h"
#include "tests/support/test_support.h"
#include "tests/support/text_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using FontTest = text_support::EngineTest;

// The first embedded TrueType program (FontFile2) of a PDF whose font streams
// carry direct lengths and Flate compression.
Bytes first_truetype_program(const std::string& pdf) {
  std::string s = test_support::read_file(pdf);
  size_t at = s.find("/Length1 ");
  if (at == std::string::npos) return {};
  // The search goes back to the start of the dictionary because /Length may stand before /Length1.
  // The space at the end of the key keeps "/Length " from matching "/Length1 ".
  size_t dict = s.rfind("<<", at);
  size_t len_at = s.find("/Length ", dict);
  long compressed = std::atol(s.c_str() + len_at + 8);
  long expanded = std::atol(s.c_str() + at + 9);
  size_t data = s.find("stream", at) + 6;
  while (s[data] == '\r' || s[data] == '\n') data++;
  Bytes out(static_cast<size_t>(expanded));
  uLongf out_len = uLongf(expanded);
  if (uncompress(out.data(), &out_len, reinterpret_cast<const Bytef*>(s.data() + data),
                 uLong(compressed)) != Z_OK)
    return {};
  out.resize(out_len);
  return out;
}

TEST_F(FontTest, EmbeddedCorpusFontLoadsFromMemory) {
  CORPUS_FILE_OR_SKIP(pdf, "generated/truetype-dejavu.pdf");
  Bytes program = first_truetype_program(pdf);
  ASSERT_FALSE(program.empty());
  gf_font* f = gf_new_font_from_memory(ctx, "DejaVuSans-Subset", program.data(), program.size(), 0, 1);
  EXPECT_GT(f->glyph_count, 1);
  EXPECT_NE(f->face, nullptr);
  EXPECT_GT(gf_glyph_advance(ctx, f, 1, 0), 0);
  gf_rect r;
  gf_bound_glyph(ctx, f, 1, &gf_identity, &r);
  EXPECT_FALSE(gf_is_empty_rect(r));
  gf_drop_font(ctx, f);
}

}  // namespace

/*
 * Checks the fax filter from two sides: images coded by libtiff must come back bit for bit, and
 * short code sequences written by hand reach the row ends, polarity, limits and errors that an
 * encoder would not produce. Both kinds go through the fixture's decode, which opens a source and
 * a filter for a single read. Messages are kept in the context between reads, so a test clears
 * them before the decode whose errors or warnings it checks.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "engine/foundation/filter_image.h"
#include "tests/engine/foundation/filter_fax_fixture.h"
#include "tests/support/image_support.h"
#include "tests/support/stream_support.h"

namespace {

using filter_fax_test::fax_params;
using filter_fax_test::FaxTest;
using stream_support::open_string;
using stream_support::read_string;

using image_support::bitmap;
using image_support::sample_image;
using image_support::tiff_encode;

// Bits written as text ("0101 1") into bytes, zero padded.
std::string bits(const std::string& text) {
  std::string out;
  int n = 0;
  unsigned char c = 0;
  for (char ch : text) {
    // Anything but 0 and 1 is skipped, so spaces can separate the codes.
    if (ch != '0' && ch != '1') continue;
    c = static_cast<unsigned char>(c << 1 | (ch == '1'));
    if (++n % 8 == 0) out += static_cast<char>(c), c = 0;
  }
  // Left-aligns the last partial byte: "1011 011" is seven bits, 0x5B, and is stored as 0xB6.
  if (n % 8) out += static_cast<char>(c << (8 - n % 8));
  return out;
}

const char kWhite1728[] = "010011011 00110101";  // make-up 1728, terminating 0
const char kEol[] = "000000000001";

TEST_F(FaxTest, DecodesWhatAnIndependentEncoderCodedInEveryMode) {
  struct mode {
    const char* name;
    int compression, g3options;
    fax_params p;
  };
  // The parameters are k, end_of_line and byte_align in that order; k is negative for pure 2D,
  // zero for 1D and positive for mixed rows, and must agree with the encoder's options.
  const mode modes[] = {
      {"T.6", COMPRESSION_CCITTFAX4, 0, {-1, 0, 0}},
      {"T.4 1D with EOLs", COMPRESSION_CCITTFAX3, 0, {0, 1, 0}},
      {"T.4 2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, {4, 1, 0}},
      {"T.4 2D byte-aligned EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, {4, 1, 1}},
      {"Modified Huffman, rows byte-aligned", COMPRESSION_CCITTRLE, 0, {0, 0, 1}},
  };
  // Width 13 leaves three padding bits in a two-byte row, which must match the bitmap too.
  for (int w : {1728, 5000, 13}) {
    const bitmap b = sample_image(w, 60, 7u + w);
    for (const mode& m : modes) {
      SCOPED_TRACE(std::string(m.name) + " width " + std::to_string(w));
      fax_params p = m.p;
      p.columns = w;
      p.black_is_1 = 1;
      const std::string coded = tiff_encode(b, m.compression, m.g3options);
      clear_messages();
      EXPECT_TRUE(decode(coded, p) == b.bits);
      EXPECT_TRUE(decode(coded, p, 100) == b.bits) << "read in small pieces";
      EXPECT_EQ(caught(), "");
    }
  }
}

// A single white row of 1728 pixels is 216 bytes; the zero bits that pad the coded data must not
// start a second one.
TEST_F(FaxTest, BlackIs1ChoosesThePolarity) {
  fax_params p;
  EXPECT_EQ(decode(bits(kWhite1728), p), std::string(216, '\xFF'));
  p.black_is_1 = 1;
  EXPECT_EQ(decode(bits(kWhite1728), p), std::string(216, '\0'));
}

TEST_F(FaxTest, EndOfBlockAndRowsDecideWhereTheImageEnds) {
  const bitmap b = sample_image(200, 20, 3);
  const std::string g4 = tiff_encode(b, COMPRESSION_CCITTFAX4, 0);
  fax_params p;
  p.k = -1;
  p.columns = 200;
  p.black_is_1 = 1;
  // The encoder ends with EOFB: nothing follows the last row.
  EXPECT_EQ(decode(g4 + std::string(50, '\xAA'), p).size(), b.bits.size());
  // Without an end-of-block code to rely on, the row count stops the decoder: 10 rows of 200 / 8 =
  // 25 bytes, though the data holds 20.
  p.end_of_block = 0;
  p.rows = 10;
  EXPECT_TRUE(decode(g4, p) == b.bits.substr(0, 10 * 25));
  p.end_of_block = 1;  // Rows is only a hint with EndOfBlock
  EXPECT_EQ(decode(g4, p).size(), b.bits.size());
}

TEST_F(FaxTest, LeadingEolIsSoughtWhenEndOfLineIsSet) {
  fax_params p;
  p.end_of_line = 1;
  clear_messages();
  // Eleven stray bits come before the EOL; they are skipped with a warning and the row after it
  // decodes normally.
  EXPECT_EQ(decode(bits(std::string("1011 0110 111") + kEol + kWhite1728), p), std::string(216, '\xFF'));
  EXPECT_EQ(last_warning(), "faxd stream doesn't start with EOL");

  clear_messages();
  // No run of eleven zeros occurs in these 24 bits, so the search fails before any row, and the
  // reader turns the error into an empty result.
  EXPECT_EQ(decode(bits("1011 0110 1111 0000 1111 0101"), p), "");
  EXPECT_EQ(caught(), "FF575:初期EOL無し");
  EXPECT_EQ(last_warning(), "read error; treating as end of file");
}

// The largest width accepted is 1 << 20; a negative width gets the same message as one too large,
// while zero has its own.
TEST_F(FaxTest, RefusesColumnsItCannotHold) {
  EXPECT_EQ(thrown(-1), "FF792:列過多(整数オーバーフロー)");
  EXPECT_EQ(thrown(0x7FFFFFF8), "FF792:列過多(整数オーバーフロー)");
  EXPECT_EQ(thrown((1 << 20) + 1), "FF792:列過多(整数オーバーフロー)");
  EXPECT_EQ(thrown(0), "FF791:列数不正(0)");
  EXPECT_EQ(thrown(1 << 20), "(no throw)");
}

TEST_F(FaxTest, DamagedRowEndsTheImageAfterThatRow) {
  fax_params p;
  clear_messages();
  // Row 1 is white; row 2 starts with a white run of 2560 (extended make-up).
  EXPECT_EQ(decode(bits(std::string(kWhite1728) + "000000011111" + kWhite1728 + kWhite1728), p),
            std::string(2 * 216, '\xFF'));
  EXPECT_EQ(caught(), "FF405:1d FAXDオーバーフロー");
  EXPECT_EQ(last_warning(), "") << "the error is not passed to the reader";

  // Each stream breaks in its first row, so one white row of 216 bytes is expected along with the
  // error of that decoding path.
  struct bad {
    const char* name;
    int k;
    std::string data;
    const char* error;
  };
  const bad cases[] = {
      {"1D uncompressed mode", 0, bits("000000001111 0000"), "FF397:FAXD非圧縮データ"},
      {"2D uncompressed mode", -1, bits("0000001111 00"), "FF541:FAXD非圧縮データ"},
      {"2D invalid code", -1, bits("0000000101 11"), "FF545:2d FAXD不正なコード"},
      {"horizontal run past the row", -1, bits("001 000000011111 0011 0101"), "FF447:2d FAXDオーバーフロー"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    clear_messages();
    // Only k changes between cases; the width stays at the default 1728.
    p.k = c.k;
    EXPECT_EQ(decode(c.data, p), std::string(216, '\xFF')) << "the row as far as it was decoded";
    EXPECT_EQ(caught(), c.error);
  }
}

// The output is 0x0F 0x00; the expected string needs its explicit length because the second byte
// is a NUL.
TEST_F(FaxTest, ShortRowAtTheEndOfDataIsOutput) {
  fax_params p;
  p.columns = 16;
  p.black_is_1 = 1;
  // White 4, black 4, then the data ends: the rest of the row stays white.
  EXPECT_EQ(decode(bits("1011 011"), p), std::string("\x0F\x00", 2));
}

TEST_F(FaxTest, UnusedBytesGoBackToTheSource) {
  const bitmap b = sample_image(300, 9, 5);
  const std::string g4 = tiff_encode(b, COMPRESSION_CCITTFAX4, 0);
  const std::string data = g4 + "after";
  gf_stream_holder src(ctx, open_string(ctx, data));
  {
    // The filter is closed at the end of this block, before the source's position is read: it must
    // then stand right after the coded image, with the five bytes of "after" still unread.
    gf_stream_holder fax(ctx, gf_open_fax_decode(ctx, src.get(), -1, 0, 0, 300, 0, 1, 1));
    EXPECT_EQ(read_string(ctx, fax.get()).size(), b.bits.size());
  }
  EXPECT_EQ(gf_tell(ctx, src.get()), static_cast<int64_t>(g4.size()));
}

}  // namespace

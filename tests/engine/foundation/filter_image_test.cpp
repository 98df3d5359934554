/*
 * Runs small JPEG and JBIG2 streams through the image decoding filters and compares the bytes read
 * with known samples, then does the same for the filter that copies what is read into a buffer.
 * JPEG input comes from the support library, while JBIG2 input is put together here from
 * big-endian fields, then segments, then whole pages. Broken data does not throw out of a read:
 * the output is short or empty, and the error and warning are asked for afterwards. Tests that
 * check messages therefore clear them first and read before they look. A heap that refuses memory
 * is different, as that error does leave the read as an exception.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"
#include "tests/engine/foundation/filter_image_fixture.h"
#include "tests/support/image_support.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/stream_support.h"

namespace {

using filter_image_test::ImageFilterTest;
using jpeg_support::jpeg_options;
using jpeg_support::make_flat_jpeg;
using stream_support::open_string;
using stream_support::read_string;

// The width must be at least 2, because the slope divides by w - 1. With w = 64 the first row runs
// 0, 4, 8 and so on up to 255; each further row is one brighter and wraps, so row 1 ends at 256 &
// 0xFF = 0.
std::string gray_ramp(int w, int h) {
  std::string p;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p += static_cast<char>((x * 255 / (w - 1) + y) & 0xFF);
  return p;
}

// Largest difference between two equally long sample strings.
int max_diff(const std::string& a, const std::string& b) {
  // Strings of unequal length start at 256, more than two bytes can differ by (255), so they fail
  // whatever tolerance the caller allows.
  int d = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    d = std::max(d, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
  return d;
}

TEST_F(ImageFilterTest, DctReducesByPowersOfTwo) {
  jpeg_options gray;
  gray.components = 1;
  const std::string jpeg64 = jpeg_support::make_jpeg(gray_ramp(64, 64), 64, 64, gray);
  const struct {
    std::string data;
    int l2factor;
    // The expected size is that of the reduced image: 64 >> 1 gives 32 x 32. A factor of 7 still
    // gives 8 x 8, the same as 3, so the reduction stops at one eighth. For 15 pixels, 7.5 becomes
    // 8.
    size_t bytes;
  } cases[] = {
      {jpeg64, 0, 64 * 64}, {jpeg64, 1, 32 * 32}, {jpeg64, 3, 8 * 8}, {jpeg64, 7, 8 * 8},
      {make_flat_jpeg("\x80", 15, 15, gray), 1, 8 * 8},  // libjpeg rounds up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.l2factor);
    EXPECT_EQ(dct(c.data, -1, c.l2factor).size(), c.bytes);
  }
  // Reads of 100 bytes do not line up with the 64-byte rows, so a read can end inside a row and
  // the next must carry on from there. The tolerance of 12 leaves room for JPEG's own loss.
  EXPECT_LE(max_diff(dct(jpeg64, -1, 0, nullptr, 100), gray_ramp(64, 64)), 12) << "read in small pieces";
}

TEST_F(ImageFilterTest, DctColourTransformFollowsTheAdobeMarker) {
  // The length is given because the literal holds zero bytes, at the first of which the string
  // would otherwise end.
  const std::string red("\xFF\x00\x00", 3);
  jpeg_options ycc;  // YCbCr coded, JFIF, no Adobe marker
  jpeg_options rgb;
  rgb.transform = false;
  rgb.adobe_marker = true;  // transform flag 0
  const std::string ycc_jpeg = make_flat_jpeg(red, 16, 16, ycc);
  const std::string rgb_jpeg = make_flat_jpeg(red, 16, 16, rgb);
  const std::string red_out = [&] {
    std::string s;
    // 16 x 16 pixels of three bytes each make the 768 bytes that the decoder should return.
    for (int i = 0; i < 256; i++) s += red;
    return s;
  }();
  EXPECT_LE(max_diff(dct(ycc_jpeg, -1), red_out), 3) << "unset transform: YCbCr for three components";
  EXPECT_LE(max_diff(dct(ycc_jpeg, 1), red_out), 3);
  // Without the transform the YCbCr samples come out as they are coded.
  const std::string raw = dct(ycc_jpeg, 0);
  ASSERT_EQ(raw.size(), 768u);
  // Red in YCbCr: Y = 0.299 * 255, about 76; Cb = 128 - 0.169 * 255, about 85; Cr = 128 + 0.5 *
  // 255, which is capped at 255.
  EXPECT_NEAR(static_cast<unsigned char>(raw[0]), 76, 3);
  EXPECT_NEAR(static_cast<unsigned char>(raw[1]), 85, 3);
  EXPECT_NEAR(static_cast<unsigned char>(raw[2]), 255, 3);
  EXPECT_LE(max_diff(dct(rgb_jpeg, 1), red_out), 3) << "the marker's flag 0 wins over the caller's 1";
}

TEST_F(ImageFilterTest, DctReadsTablesFromTheirOwnStream) {
  std::string tables, image;
  std::string pixels;
  for (int i = 0; i < 16 * 16; i++) pixels += "\x40\x80\xC0";
  // The quantization and Huffman tables go to one string and the coded picture to the other, so
  // neither is enough by itself.
  jpeg_support::make_abbreviated_jpeg(pixels, 16, 16, &tables, &image);
  clear_messages();
  EXPECT_LE(max_diff(dct(image, -1, 0, &tables), pixels), 3);
  EXPECT_EQ(last_warning(), "");
  // The same image without its tables must fail, which shows that the match above came from the
  // second stream.
  EXPECT_EQ(dct(image), "") << "no tables: a JPEG error";
  EXPECT_EQ(caught(), "FD169:JPEGエラー");
}

TEST_F(ImageFilterTest, DctSkipsLineEndsAndSurvivesTruncation) {
  jpeg_options gray;
  gray.components = 1;
  const std::string jpeg = jpeg_support::make_jpeg(gray_ramp(64, 64), 64, 64, gray);
  // Line ends before the first JPEG marker must not change a single sample, so the two outputs are
  // compared exactly and not within a tolerance.
  EXPECT_EQ(dct("\r\n\n" + jpeg), dct(jpeg));

  clear_messages();
  const std::string cut = dct(jpeg.substr(0, jpeg.size() / 2));
  EXPECT_EQ(cut.size(), 64u * 64u) << "libjpeg fills in the rest";
  // The filter's own warning comes first; libjpeg's, which it would have
  // printed itself, is kept to be told.
  EXPECT_EQ(last_warning(), "Corrupt JPEG data: premature end of data segment");
  EXPECT_STREQ(gf_library_messages(ctx, nullptr), "Corrupt JPEG data: premature end of data segment\n");
}

TEST_F(ImageFilterTest, DctFaultsEndTheStreamWithTheJpegError) {
  jpeg_options o;
  // The baseline image has to be made before the progressive flag is set, since both calls share
  // the same options.
  const std::string good = make_flat_jpeg("\x10\x20\x30", 32, 32, o);
  o.progressive = true;
  const std::string progressive = make_flat_jpeg("\x10\x20\x30", 32, 32, o);
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"not a JPEG", "GIF89a and so on"},
      {"bad frame header", std::string("\xFF\xD8\xFF\xC0\x00\x03\x08", 7)},
      {"height 0 (DNL)", jpeg_support::patch_frame_size(good, 32, 0)},
      // Whole-image coefficient arrays of 2.4 GB: refused, not allocated.
      {"progressive 20000 x 20000", jpeg_support::patch_frame_size(progressive, 20000, 20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages are cleared for each case, so that one left by the case before cannot satisfy the
    // checks below.
    clear_messages();
    EXPECT_EQ(dct(c.data), "");
    EXPECT_EQ(caught(), "FD169:JPEGエラー");
    EXPECT_EQ(last_warning(), "read error; treating as end of file");
  }
}

// Most significant byte first: 400 (0x190) becomes 00 00 01 90. The braces build the string from a
// list of characters, so zero bytes are kept and the result always has four.
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// Segment header: number, type, no referred segments, page 1, data length.
std::string jbig2_segment(uint32_t number, int type, const std::string& data) {
  // The header takes 4 + 1 + 1 + 1 + 4 = 11 bytes before the data. The zero is added as a
  // character, because a string literal holding only a zero would add nothing.
  return be32(number) + static_cast<char>(type) + '\0' + '\x01' + be32(static_cast<uint32_t>(data.size())) + data;
}

std::string jbig2_page_info(uint32_t w, uint32_t h, bool black) {
  // The 19 data bytes are width, height, two resolutions left at 0 for unknown, a flags byte and
  // two bytes of striping, 0 for none. Bit 2 of the flags (0x04) sets the default pixel to 1,
  // which JBIG2 takes as black.
  return jbig2_segment(0, 48, be32(w) + be32(h) + be32(0) + be32(0) + static_cast<char>(black ? 0x04 : 0x00) +
                                  std::string(2, '\0'));
}

// An embedded JBIG2 stream with one page of w x h and the default pixel
// value, then its end.
std::string jbig2_blank_page(uint32_t w, uint32_t h, bool black = false) {
  // Type 49 ends the page and carries no data.
  return jbig2_page_info(w, h, black) + jbig2_segment(1, 49, "");
}

// A page whose content is one MMR-coded (T.6) generic region.
std::string jbig2_mmr_page(const image_support::bitmap& b) {
  // The region covers the whole page: its size is the page's, its offset is 0, 0, and the last
  // byte picks OR as the way to combine it with the white page.
  const std::string region_info = be32(b.w) + be32(b.h) + be32(0) + be32(0) + '\0';
  const std::string mmr = image_support::tiff_encode(b, COMPRESSION_CCITTFAX4, 0);
  // Type 38 is an immediate generic region. The 0x01 after the region information is its own flags
  // byte, whose lowest bit says that the data is MMR coded.
  return jbig2_page_info(b.w, b.h, false) + jbig2_segment(1, 38, region_info + '\x01' + mmr) +
         jbig2_segment(2, 49, "");
}

TEST_F(ImageFilterTest, Jbig2GivesThePageWithBlackAsZero) {
  // JBIG2 stores white as 0 and the filter inverts it, so a blank page comes out as 0xFF. Ten
  // pixels need two bytes, and three rows make six.
  EXPECT_EQ(jbig2(jbig2_blank_page(10, 3)), std::string(6, '\xFF')) << "two bytes per row";
  EXPECT_EQ(jbig2(jbig2_blank_page(10, 3, true)).substr(0, 1), std::string(1, '\x00'));

  // 203 pixels take 26 bytes a row, the stride used in the comparison below. That leaves 5 padding
  // bits in each row, which is why whole strings are not compared.
  const image_support::bitmap b = image_support::sample_image(203, 50, 11);
  std::string inverted = b.bits;
  for (char& c : inverted) c = static_cast<char>(~c);
  clear_messages();
  const std::string out = jbig2(jbig2_mmr_page(b));
  ASSERT_EQ(out.size(), inverted.size());
  // Bits past the width are padding.
  for (int y = 0; y < b.h; y++)
    for (int x = 0; x < b.w; x++)
      ASSERT_EQ((out[y * 26 + x / 8] >> (7 - x % 8)) & 1, (inverted[y * 26 + x / 8] >> (7 - x % 8)) & 1)
          << x << "," << y;
  EXPECT_EQ(caught(), "");
}

TEST_F(ImageFilterTest, Jbig2RefusesWhatGivesNoPage) {
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"no data", ""},
      {"garbage", "not jbig2 at all, not even close"},
      // 50,000 squared pixels would take 312 MB.
      {"page too large", jbig2_blank_page(50000, 50000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_messages();
    // Empty input counts as an error here too, not as an empty picture.
    EXPECT_EQ(jbig2(c.data), "");
    EXPECT_EQ(caught(), "FJ338:Could't decode jbig2");
  }
}

// A page that jbig2dec cannot make because the heap refuses its bitmap is
// memory that ran out, not a stream that gives no page.
TEST_F(ImageFilterTest, Jbig2WhoseMemoryRunsOutSaysSo) {
  const std::string page = jbig2_blank_page(2000, 1000);  // a bitmap of 250,000 bytes
  clear_messages();
  stream_support::refusing_heap heap(ctx, 200000, 300000);
  // The exception has to be caught around the read itself, because this error is not turned into
  // an early end of the stream.
  const std::string e = thrown([&] { jbig2(page); });
  // The text after the last space is cut off, so the check rests only on the error's code and
  // message.
  EXPECT_EQ(e.substr(0, e.find_last_of(' ')), "1 M66:領域確保失敗");
}

// A symbol dictionary (found by fuzzing) whose one symbol is far larger than
// its 399 x 400 page: its allocation is refused by the page's bound instead
// of jbig2dec arithmetic-decoding it for nearly a minute.
TEST_F(ImageFilterTest, Jbig2BoundsSymbolsByTheirPage) {
  const std::string symbols(
      "\x00\x00\x00\x05\x00\x01\x01\x00\x00\x00\xab\x00\x00\x03\xff\xfd\xff\x02\xfe\xfe\xfe\x00\x00\x00\x01\x00\x0a\x00\x01\x0e\x82\xeb"
      "\x19\x9e\xcc\x05\xf1\xd8\x63\xf1\x9b\xc1\xbb\xb9\x07\xe6\x59\xa9\x01\x89\xec\x40\x79\x57\x97\x48\x59\xd7\x12\x4d\x9d\x34\xee\xb8"
      "\x9c\x07\x3f\xcd\xac\x99\x0b\xd9\xf4\x67\x05\x47\x5d\xcc\x65\xbf\x0b\x3e\xe0\x7a\x3e\x30\x71\xa2\x1f\x1f\xab\xc6\x0d\xf4\xe7\xdc"
      "\x2d\x6a\xb6\xe3\x40\xc6\xe4\x88\xff\x7e\xea\x95\x3b\xc2\x3c\x21\xfd\x2d\x7f\x43\x86\x3b\xf8\xc5\xfe\x6b\xb8\x2b\x19\xb5\x22\x35"
      "\x89\x79\xc7\x7d\x9b\x69\x78\x7c\xa2\xe5\x8c\xd4\x32\xe6\xc3\xac\xee\x52\x94\x4d\x22\xff\x2f\x33\x22\x70\x18\x63\xc3\xd3\x6b\xab"
      "\x6b\x5d\x88\xf6\x4f\x00\x7e\x74\x72\x65\x61\x6d\x0a\x00\x00\x00\x00\x30\x00\x01\x00\xac",
      182);
  // The page information comes first, as it sets the page size that the symbol is measured
  // against.
  const std::string data = jbig2_page_info(399, 400, false) + symbols;
  clear_messages();
  // A steady clock never steps back, so a change of system time cannot upset the limit.
  const auto start = std::chrono::steady_clock::now();
  const std::string out = jbig2(data);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // 399 pixels round up to 50 bytes a row, for 400 rows. Refusing the symbol must not cost the
  // page itself, which stays white.
  EXPECT_EQ(out, std::string(50 * 400, '\xFF')) << "the page keeps its default pixels";
}

TEST_F(ImageFilterTest, Jbig2StreamHoldsItsGlobals) {
  gf_buffer* none = gf_new_buffer(ctx, 16);
  gf_jbig2_globals* globals = gf_load_jbig2_globals(ctx, none);
  gf_drop_buffer(ctx, none);
  // This points into the globals themselves, so it may be read only while somebody holds a
  // reference to them.
  const int* refs = reinterpret_cast<const int*>(globals);  // every shared record starts with its count
  const std::string page = jbig2_blank_page(16, 2);
  gf_stream_holder src(ctx, open_string(ctx, page));
  gf_stream_holder stm(ctx, gf_open_jbig2_decode(ctx, src.get(), gf_keep_jbig2_globals(ctx, globals)));
  // One reference is the test's and the other was taken by the keep call for the stream; opening
  // adds no third.
  EXPECT_EQ(*refs, 2);
  // From here only the stream's reference is left, and the read below still has to succeed with
  // it.
  gf_drop_jbig2_globals(ctx, globals);
  EXPECT_EQ(read_string(ctx, stm.get()), std::string(4, '\xFF'));
}

TEST_F(ImageFilterTest, CopyToBufferKeepsExactlyWhatWasRead) {
  std::string data;
  // Seven is odd, so the pattern runs through all 256 byte values before it repeats, and a lost or
  // doubled byte shows up as a shift.
  for (int i = 0; i < 20000; i++) data += static_cast<char>(i * 7);
  for (size_t chunk : {size_t{1}, size_t{100}, size_t{65536}}) {
    SCOPED_TRACE(chunk);
    // The buffer starts without room, so the filter has to grow it as the data passes through.
    gf_buffer* buf = gf_new_buffer(ctx, 0);
    gf_stream_holder src(ctx, open_string(ctx, data));
    gf_stream_holder stm(ctx, gf_open_copy_to_buffer(ctx, src.get(), buf));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 20,000 bytes.
    EXPECT_TRUE(read_string(ctx, stm.get(), chunk) == data);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buf->data), buf->len) == data);
    gf_drop_buffer(ctx, buf);
  }
}

TEST_F(ImageFilterTest, CopyToBufferRefusesSharedMemory) {
  static const unsigned char fixed[4] = {1, 2, 3, 4};
  // The buffer lies over constant memory with a length of 0, so appending even one byte would need
  // it to grow, which shared memory does not allow.
  gf_buffer* buf = gf_new_buffer_from_shared_data(ctx, fixed, 0);
  gf_stream_holder src(ctx, open_string(ctx, "bytes"));
  gf_stream_holder stm(ctx, gf_open_copy_to_buffer(ctx, src.get(), buf));
  clear_messages();
  // The read comes back empty although the source has five bytes: the error strikes before any are
  // handed on.
  EXPECT_EQ(read_string(ctx, stm.get()), "");
  EXPECT_EQ(caught(), "BUF132:静的メモリ領域のメモリサイズ変更");
  gf_drop_buffer(ctx, buf);
}

}  // namespace

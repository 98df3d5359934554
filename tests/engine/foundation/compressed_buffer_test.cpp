/*
 * Checks that a compressed buffer opens as a stream decoded by its image type and parameters. One
 * helper builds the record, the other opens it, reads it to the end and drops the stream, so a
 * record can be decoded again with changed parameters. The tests cover decoded types, types passed
 * through, the size reduction split between decoder and caller, and the shared ownership of JBIG2
 * globals.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/filter_image.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/stream_support.h"

namespace {

using stream_support::read_string;

struct CompressedBufferTest : stream_support::ContextTest {
  // The caller owns the record and has to drop it. The data is copied, so a temporary string may
  // be passed.
  gf_compressed_buffer* make(int type, const std::string& data) {
    auto* cb = gf_malloc_struct<gf_compressed_buffer>(ctx);
    cb->params.type = type;
    cb->buffer = gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return cb;
  }
  // l2factor goes in as the halvings wanted and comes back as those still left to do.
  std::string decode(const gf_compressed_buffer* cb, int* l2factor = nullptr) {
    gf_stream_holder stm(ctx, gf_open_compressed_buffer(ctx, cb, l2factor));
    return read_string(ctx, stm.get());
  }
};

std::string deflate(const std::string& data) {
  // compressBound gives the worst case; compress then stores the true size, to which the string is
  // cut.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(size);
  return out;
}

TEST_F(CompressedBufferTest, FlateAppliesThePredictorOnlyWhenAsked) {
  // PNG rows of one byte, each "up" from the row before.
  const std::string rows("\x02\x05\x02\x03\x02\x01", 6);
  gf_compressed_buffer* cb = make(GF_IMAGE_FLATE, deflate(rows));
  cb->params.u.flate.predictor = 1;
  EXPECT_EQ(decode(cb), rows);
  cb->params.u.flate.predictor = 12;  // Columns, Colors and bpc 0: the predictor's defaults
  // The tag bytes drop out and each row adds to the one before: 5, 5 + 3 = 8, 8 + 1 = 9.
  EXPECT_EQ(decode(cb), std::string("\x05\x08\x09", 3));
  gf_drop_compressed_buffer(ctx, cb);
}

TEST_F(CompressedBufferTest, JpegTakesWhatReductionItCan) {
  jpeg_support::jpeg_options gray;
  gray.components = 1;
  gf_compressed_buffer* cb = make(GF_IMAGE_JPEG, jpeg_support::make_flat_jpeg("\x40", 64, 64, gray));
  cb->params.u.jpeg.color_transform = -1;
  // The decoder takes at most three halvings: of 5 asked it does 3, 64 to 8 a side, and leaves 2.
  // One component makes bytes equal pixels.
  const struct {
    int asked, left;
    size_t bytes;
  } cases[] = {{5, 2, 8 * 8}, {2, 0, 16 * 16}, {0, 0, 64 * 64}};
  for (const auto& c : cases) {
    int l2factor = c.asked;
    EXPECT_EQ(decode(cb, &l2factor).size(), c.bytes) << c.asked;
    EXPECT_EQ(l2factor, c.left) << c.asked;
  }
  EXPECT_EQ(decode(cb).size(), 64u * 64u) << "no factor: full size";
  gf_drop_compressed_buffer(ctx, cb);
}

TEST_F(CompressedBufferTest, ImageFilesPassUnchanged) {
  const std::string bytes("\x89PNG\r\n\x1a\n not decoded here", 25);
  for (int type : {GF_IMAGE_UNKNOWN, GF_IMAGE_RAW, GF_IMAGE_BMP, GF_IMAGE_GIF, GF_IMAGE_JPX, GF_IMAGE_PNG,
                   GF_IMAGE_PNM, GF_IMAGE_TIFF}) {
    gf_compressed_buffer* cb = make(type, bytes);
    // No decoder runs, so none of the three halvings is used up.
    int l2factor = 3;
    EXPECT_EQ(decode(cb, &l2factor), bytes) << type;
    EXPECT_EQ(l2factor, 3) << type;
    gf_drop_compressed_buffer(ctx, cb);
  }
}

TEST_F(CompressedBufferTest, FaxAndRunLengthGoThroughTheirDecoders) {
  gf_compressed_buffer* fax = make(GF_IMAGE_FAX, std::string("\x4D\x9A\x80", 3));  // one white row of 1728
  fax->params.u.fax = {1728, 0, 0, 0, 0, 1, 0};
  // 1728 pixels at one bit each are 216 bytes, with white as set bits.
  EXPECT_EQ(decode(fax), std::string(216, '\xFF'));
  gf_drop_compressed_buffer(ctx, fax);

  // 0xFE repeats the next byte 257 - 254 = 3 times, and 0x80 ends the data.
  gf_compressed_buffer* rl = make(GF_IMAGE_RLD, std::string("\xFE\x41\x80", 3));
  EXPECT_EQ(decode(rl), "AAA");
  gf_drop_compressed_buffer(ctx, rl);
}

TEST_F(CompressedBufferTest, JbigGlobalsLiveWhileAStreamHoldsThem) {
  gf_buffer* empty = gf_new_buffer(ctx, 16);
  gf_jbig2_globals* globals = gf_load_jbig2_globals(ctx, empty);
  gf_drop_buffer(ctx, empty);
  const int* refs = reinterpret_cast<const int*>(globals);  // every shared record starts with its count

  gf_compressed_buffer* cb = make(GF_IMAGE_JBIG2, "");
  cb->params.u.jbig2.globals = gf_keep_jbig2_globals(ctx, globals);
  gf_stream* stm = gf_open_compressed_buffer(ctx, cb, nullptr);
  // One reference each for the test, the record and the open stream.
  EXPECT_EQ(*refs, 3);
  gf_drop_compressed_buffer(ctx, cb);
  EXPECT_EQ(*refs, 2) << "the open stream keeps its own";
  gf_drop_stream(ctx, stm);
  // The count must be read before the last drop, after which the pointer is no longer valid.
  EXPECT_EQ(*refs, 1);
  gf_drop_jbig2_globals(ctx, globals);
  gf_drop_compressed_buffer(ctx, nullptr);
}

}  // namespace

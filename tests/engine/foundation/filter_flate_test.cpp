#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/foundation/filter.h"
#include "tests/support/stream_support.h"

namespace {

using stream_support::open_string;
using stream_support::read_string;

std::string deflate(const std::string& data, int level) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                            reinterpret_cast<const Bytef*>(data.data()), data.size(), level));
  out.resize(size);
  return out;
}

// What zlib itself gets out of possibly broken data.
std::string zlib_inflate(const std::string& input) {
  z_stream z = {};
  EXPECT_EQ(Z_OK, inflateInit(&z));
  std::string out(1 << 22, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += "BT /F1 12 Tf (line " + std::to_string(i * 7919 % 1000) + ") Tj ET\n";
  s.resize(n);
  return s;
}

// A source that gives its bytes one at a time, so that a stream's trailer
// reaches inflate in pieces.
struct byte_source {
  std::string data;
  size_t at = 0;
  unsigned char byte = 0;
};

int next_byte(gf_context*, gf_stream* stm, size_t) {
  auto* s = static_cast<byte_source*>(stm->state);
  if (s->at == s->data.size()) return GF_EOF;
  s->byte = static_cast<unsigned char>(s->data[s->at++]);
  stm->rp = &s->byte;
  stm->wp = &s->byte + 1;
  stm->pos++;
  return *stm->rp++;
}

void close_bytes(gf_context*, void* state) { delete static_cast<byte_source*>(state); }

struct FlateTest : stream_support::ContextTest {
  std::string inflate(const std::string& input, size_t chunk = 65536, bool bytewise = false) {
    clear_messages();
    gf_stream_holder src(ctx, bytewise ? gf_new_stream(ctx, new byte_source{input}, next_byte, close_bytes)
                                       : open_string(ctx, input));
    gf_stream_holder stm(ctx, gf_open_flate_decode(ctx, src.get()));
    std::string out = read_string(ctx, stm.get(), chunk);
    error = stm->error;
    return out;
  }
  int error = 0;
};

TEST_F(FlateTest, DecodesWholeAndEmptyStreams) {
  std::string data = text(200000);
  for (size_t chunk : {1, 4096, 65536}) {
    EXPECT_EQ(inflate(deflate(data, 6), chunk), data);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(last_warning(), "");
  }
  EXPECT_EQ(inflate(deflate("", 6)), "");
  EXPECT_EQ(last_warning(), "");
}

TEST_F(FlateTest, HandsOutUpTo4096BytesWhateverTheRequest) {
  std::string data = text(10000);
  std::string z = deflate(data, 6);
  gf_stream_holder src(ctx, open_string(ctx, z));
  gf_stream_holder stm(ctx, gf_open_flate_decode(ctx, src.get()));
  EXPECT_EQ(gf_stream_fill(ctx, stm.get(), 1), 4096u);
}

TEST_F(FlateTest, TruncatedDataGivesWhatCameBefore) {
  std::string data = text(100000);
  std::string z = deflate(data, 6);
  std::string cut = z.substr(0, z.size() / 2);
  std::string out = inflate(cut);
  EXPECT_GT(out.size(), 0u);
  EXPECT_EQ(out, zlib_inflate(cut));
  EXPECT_EQ(out, data.substr(0, out.size()));
  EXPECT_EQ(last_warning(), "premature end of data in flate filter");
  EXPECT_EQ(error, 0);
}

TEST_F(FlateTest, BadChecksumIsIgnored) {
  std::string data = text(5000);
  std::string z = deflate(data, 6);
  z.back() ^= 1;
  EXPECT_EQ(inflate(z), data);
  EXPECT_EQ(last_warning(), "ignoring zlib error: incorrect data check");
}

// The trailer is checked for every length and every byte value (all 0xFF
// bytes give the largest sums), whether the input comes whole or a byte at
// a time: a right one passes in silence, a wrong one gives all the data and
// zlib's warning.
TEST_F(FlateTest, TheTrailerIsCheckedOverAnyData) {
  std::string ones(300000, '\xFF');
  std::string bytes;
  for (int i = 0; i < 70000; i++) bytes += static_cast<char>(i * 7919 % 251);
  const std::string cases[] = {"", "x", text(15), text(16), text(17), text(5551), text(5552), text(5553),
                               text(200000), ones.substr(0, 5552 * 3 + 5), ones, bytes};
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    std::string z = deflate(data, data.size() > 100000 ? 1 : 6);
    for (bool bytewise : {false, true}) {
      if (bytewise && data.size() > 20000) continue;
      EXPECT_EQ(inflate(z, 65536, bytewise), data);
      EXPECT_EQ(last_warning(), "");
      std::string bad = z;
      bad[bad.size() - 1 - data.size() % 4] ^= 0x10;
      EXPECT_EQ(inflate(bad, 65536, bytewise), data);
      EXPECT_EQ(last_warning(), "ignoring zlib error: incorrect data check");
      EXPECT_EQ(error, 0);
    }
  }
}

// Memory that runs out inside zlib, for its state or for its window, is
// said as such: not taken for broken data ("FL121:ZIP失敗", "FL74:ZIP err")
// nor for the end of it.
TEST_F(FlateTest, MemoryThatRunsOutInsideZlibIsSaid) {
  const std::string z = deflate(text(100000), 6);
  gf_stream_holder src(ctx, open_string(ctx, z));
  {
    stream_support::refusing_heap heap(ctx, 4096, 16383);  // zlib's state, not ours
    const std::string opened = thrown([&] { gf_drop_stream(ctx, gf_open_flate_decode(ctx, src.get())); });
    EXPECT_EQ(opened.substr(0, opened.find_last_of(' ')), "1 M66:領域確保失敗");
  }
  gf_stream_holder stm(ctx, gf_open_flate_decode(ctx, src.get()));
  clear_messages();
  {
    stream_support::refusing_heap heap(ctx, 32768, 32768);  // the window
    EXPECT_EQ(thrown([&] { read_string(ctx, stm.get()); }), "1 M66:領域確保失敗 32768");
  }
  EXPECT_EQ(stm->error, 0);
  EXPECT_EQ(last_warning(), "");
}

TEST_F(FlateTest, CorruptDataEndsAfterTheBytesBeforeIt) {
  // Garbage from the start.
  EXPECT_EQ(inflate("this is not zlib data at all"), "");
  EXPECT_EQ(error, 1);
  EXPECT_EQ(caught(), "FL74:ZIP err");
  EXPECT_EQ(last_warning(), "read error; treating as end of file");

  // Stored blocks, the second with a broken length check: the whole first
  // block still comes out, even when read in large pieces.
  std::string data = text(100000);
  std::string z = deflate(data, 0);
  size_t len1 = static_cast<unsigned char>(z[3]) | static_cast<unsigned char>(z[4]) << 8;
  ASSERT_LT(len1, data.size());
  z[7 + len1 + 3] ^= 0x55;  // NLEN of the second block
  for (size_t chunk : {1, 65536}) {
    EXPECT_EQ(inflate(z, chunk), data.substr(0, len1));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(caught(), "FL74:ZIP err");
  }
}

}  // namespace

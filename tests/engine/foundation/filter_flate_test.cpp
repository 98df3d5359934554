#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/stream.h"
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

// A source that gives its bytes in windows of a fixed size, one byte at a
// time at the least, so that a stream's trailer reaches inflate in pieces.
struct window_source {
  std::string data;
  size_t window = 1;
  size_t at = 0;
};

int next_window(gf_context*, gf_stream* stm, size_t) {
  auto* s = static_cast<window_source*>(stm->state);
  if (s->at == s->data.size()) return GF_EOF;
  const size_t n = std::min(s->window, s->data.size() - s->at);
  stm->rp = reinterpret_cast<unsigned char*>(s->data.data()) + s->at;
  stm->wp = stm->rp + n;
  stm->pos += static_cast<int64_t>(n);
  s->at += n;
  return *stm->rp++;
}

void close_window(gf_context*, void* state) { delete static_cast<window_source*>(state); }

gf_stream* open_windows(gf_context* ctx, const std::string& data, size_t window) {
  return gf_new_stream(ctx, new window_source{data, window}, next_window, close_window);
}

struct FlateTest : stream_support::ContextTest {
  std::string inflate(const std::string& input, size_t chunk = 65536, bool bytewise = false) {
    clear_messages();
    gf_stream_holder src(ctx, bytewise ? open_windows(ctx, input, 1) : open_string(ctx, input));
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
  // Inflated whole, for a source read by the stream alone, too.
  gf_stream* own = open_string(ctx, z);
  gf_stream_holder alone(ctx, gf_open_flate_decode(ctx, own));
  gf_drop_stream(ctx, own);
  EXPECT_EQ(gf_stream_fill(ctx, alone.get(), 1), 4096u);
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

namespace {

// The data deflated at level 6 with those window bits (negative: raw,
// with no header or trailer), ended by that flush.
std::string deflated(const std::string& data, int window_bits, int flush, int expected) {
  z_stream z = {};
  EXPECT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(expected, deflate(&z, flush));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string raw_deflate(const std::string& data) { return deflated(data, -15, Z_FINISH, Z_STREAM_END); }

// A zlib stream flushed but never finished: no last block, no trailer.
std::string unfinished(const std::string& data) { return deflated(data, 15, Z_SYNC_FLUSH, Z_OK); }

// A two-byte zlib header with its check right.
std::string header(unsigned char cmf, unsigned char flags) {
  flags &= 0xE0;
  flags |= static_cast<unsigned char>(31 - (cmf * 256 + flags) % 31) % 31;
  return std::string{static_cast<char>(cmf), static_cast<char>(flags)};
}

// What a read of a whole Flate stream comes to.
struct outcome {
  std::string bytes, warning, caught;
  int count, error;
  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << o.bytes.size() << " bytes, warning \"" << o.warning << "\" x" << o.count << ", error " << o.error
            << " \"" << o.caught << "\"";
}

// How the source gives its bytes: all at once (a buffer), in the 4 KiB
// windows of a byte range (a stream of a file), or in windows of a size.
enum source_kind { WHOLE = 0, RANGE = -1 };

struct FlateSourceTest : stream_support::ContextTest {
  // The input as a source of that kind: read in windows of `kind` bytes,
  // whole, or through a byte range over the whole (RANGE).
  gf_stream* open_source(const std::string& input, int kind) {
    gf_stream* src = kind > 0 ? open_windows(ctx, input, static_cast<size_t>(kind)) : open_string(ctx, input);
    if (kind == RANGE) {
      gf_range range = {0, static_cast<int64_t>(input.size())};
      gf_stream* whole = src;
      src = gf_open_byte_range_filter(ctx, whole, &range, 1);
      gf_drop_stream(ctx, whole);
    }
    return src;
  }

  // The stream read whole, over a source that the filter reads alone (the
  // fast way) or one that another reader holds too (zlib's way, as an
  // inline image's content stream); in pieces of chunk bytes, or, with
  // chunk 0, by the reader that takes it all at once (gf_read_all). A
  // reader of the start only (start) sends the stream to zlib first.
  outcome decode(const std::string& input, int kind, bool alone, size_t chunk = 65536, bool start = false) {
    clear_messages();
    gf_stream* src = open_source(input, kind);
    gf_stream_holder source(ctx, src);
    gf_stream_holder stm(ctx, gf_open_flate_decode(ctx, src));
    if (alone) source.reset();
    if (start) gf_read_flate_start(stm.get());
    outcome o;
    if (chunk == 0) {
      gf_buffer* all = gf_read_all(ctx, stm.get(), 1024, nullptr);
      o.bytes.assign(reinterpret_cast<const char*>(all->data), all->len);
      gf_drop_buffer(ctx, all);
    } else {
      o.bytes = read_string(ctx, stm.get(), chunk);
    }
    int count = 0;
    o.warning = gf_last_warning(ctx, &count);
    o.count = count;
    o.error = stm->error;
    o.caught = caught();
    return o;
  }
};

// Every way a stream can be broken that zlib tells apart gives the same
// bytes, warnings (with their counts) and errors whichever way it is read,
// over sources of any windows: what libdeflate cannot take whole and sound
// zlib inflates from its start, given the source's bytes in the windows the
// source gave them.
TEST_F(FlateSourceTest, BrokenStreamsGiveWhatZlibGives) {
  const std::string data = text(150000);
  const std::string z = deflate(data, 6);
  const std::string stored = deflate(data, 0);
  const size_t len1 = static_cast<unsigned char>(stored[3]) | static_cast<unsigned char>(stored[4]) << 8;
  std::string bad_nlen = stored;
  bad_nlen[7 + len1 + 3] ^= 0x55;
  std::string bad_check = z;
  bad_check[bad_check.size() - 2] ^= 0x01;
  std::string far_back = header(0x78, 0x9C);
  far_back += "\x63\x04\x02\x00";  // a literal, then a match 2 bytes back of 1 byte made
  std::string flipped = z;
  flipped[flipped.size() / 3] ^= 0x08;
  std::string at_end = bad_nlen.substr(0, 7 + len1 + 5);  // the error on the last byte there is
  std::string noise;
  for (uint32_t x = 1; noise.size() < (3u << 19); x = x * 1103515245 + 12345) noise += static_cast<char>(x >> 24);
  const std::string long_stream = deflate(noise, 6);  // more than is gathered
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"sound", z},
      {"sound, stored blocks", stored},
      {"empty data", deflate("", 6)},
      {"no bytes at all", ""},
      {"cut in the middle", z.substr(0, z.size() / 2)},
      {"cut in the trailer", z.substr(0, z.size() - 2)},
      {"no trailer", z.substr(0, z.size() - 4)},
      {"wrong trailer", bad_check},
      {"bytes after the trailer", z + "\r\nendstream"},
      {"more bytes after it than are gathered", deflate(data.substr(0, 3000), 6) + noise},
      {"longer than is gathered", long_stream},
      {"longer than is gathered, cut short", long_stream.substr(0, long_stream.size() - 100)},
      {"a second stream after it", z + deflate("more", 6)},
      {"no last block", unfinished(data)},
      {"raw deflate, no header", raw_deflate(data)},
      {"header check wrong", std::string("\x78\x9D") + z.substr(2)},
      {"a 64 KiB window", header(0x88, 0x9C) + z.substr(2)},
      {"a preset dictionary", header(0x78, 0xBC) + "\0\0\0\1" + z.substr(2)},
      {"a later block broken", bad_nlen},
      {"broken at its last byte", at_end},
      {"a match before the start", far_back},
      {"a bit flipped", flipped},
      {"not zlib data", "this is not zlib data at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int kind : {int(WHOLE), int(RANGE), 1, 1000, 7 + int(len1) + 5}) {
      if (kind == 1 && c.input.size() > 40000) continue;
      SCOPED_TRACE(kind);
      const outcome zlib = decode(c.input, kind, false);
      EXPECT_EQ(decode(c.input, kind, true), zlib);
      EXPECT_EQ(decode(c.input, kind, true, 1), zlib);
      EXPECT_EQ(decode(c.input, kind, true, 0), zlib);
      EXPECT_EQ(decode(c.input, kind, true, 1000, true), zlib);
    }
  }
}

// A source that the filter reads alone is inflated without zlib: zlib's
// window is not even asked for.
TEST_F(FlateSourceTest, ASoundStreamReadAloneTakesNoZlibWindow) {
  const std::string data = text(300000);
  const std::string z = deflate(data, 6);
  stream_support::refusing_heap heap(ctx, 32768, 32768);
  for (int kind : {int(WHOLE), int(RANGE), 1000}) {
    outcome o = decode(z, kind, true);
    EXPECT_EQ(o.bytes, data);
    EXPECT_EQ(o.warning, "");
    EXPECT_EQ(o.error, 0);
  }
  EXPECT_EQ(thrown([&] { decode(z, WHOLE, false); }), "1 M66:領域確保失敗 32768");
  // A reader of its start alone has it through zlib.
  EXPECT_EQ(thrown([&] { decode(z, WHOLE, true, 65536, true); }), "1 M66:領域確保失敗 32768");
}

// A reader that takes the whole stream at once has it inflated in one go
// past the bounds of reading in pieces, into the block it is given: the
// bytes once, without zlib's window.
TEST_F(FlateSourceTest, AWholeReaderTakesALongStreamInOneBlock) {
  // Sixteen letters at random: about half as long deflated, more than is
  // gathered or inflated whole when read in pieces.
  std::string data;
  for (uint32_t x = 1; data.size() < (6u << 20); x = x * 1103515245 + 12345) data += static_cast<char>('a' + (x >> 28));
  const std::string z = deflate(data, 6);
  ASSERT_GT(z.size(), size_t(1) << 20);
  stream_support::refusing_heap heap(ctx, 32768, 32768);
  for (int kind : {int(WHOLE), int(RANGE)}) {
    outcome o = decode(z, kind, true, 0);
    EXPECT_TRUE(o.bytes == data);
    EXPECT_EQ(o.warning, "");
    EXPECT_EQ(o.error, 0);
  }
}

// A source that another reader holds too is left where zlib leaves it,
// right after the trailer, for that reader to go on.
TEST_F(FlateSourceTest, ASharedSourceIsLeftAfterTheStream) {
  const std::string data = text(20000);
  for (const std::string& after : {std::string(" EI Q"), std::string(5000, 'x') + " EI Q"}) {
    const std::string input = deflate(data, 6) + after;
    for (int kind : {int(WHOLE), int(RANGE), 1, 1000}) {
      SCOPED_TRACE(kind);
      gf_stream_holder content(ctx, open_source(input, kind));
      {
        gf_stream_holder stm(ctx, gf_open_flate_decode(ctx, content.get()));
        EXPECT_EQ(read_string(ctx, stm.get()), data);
      }
      EXPECT_EQ(read_string(ctx, content.get()), after);
    }
  }
}

// Memory that the fast way cannot have sends the stream to zlib, and is no
// memory that ran out.
TEST_F(FlateSourceTest, MemoryTheFastWayCannotHaveLeavesTheStreamToZlib) {
  const std::string data = text(200000);
  const std::string z = deflate(data, 6);
  const unsigned refusals = gf_memory_refusals(ctx);
  {
    stream_support::refusing_heap heap(ctx, 100000, size_t(1) << 40);
    for (int kind : {int(WHOLE), int(RANGE)}) EXPECT_EQ(decode(z, kind, true).bytes, data);
  }
  {
    stream_support::refusing_heap heap(ctx, 65536, 65536);  // the gathering's first room, and zlib's piece
    EXPECT_EQ(thrown([&] { decode(z, RANGE, true); }), "1 M66:領域確保失敗 65536");
  }
  EXPECT_EQ(gf_memory_refusals(ctx), refusals + 1);
}

// A heap that tells the largest amount it held at once.
class peak_heap {
 public:
  explicit peak_heap(gf_context* ctx) : ctx_(ctx), saved_(ctx->alloc), counting_(*ctx->alloc) {
    counting_.user = this;
    counting_.concurrent = 0;
    counting_.malloc = [](void* user, size_t size) { return static_cast<peak_heap*>(user)->note(nullptr, size); };
    counting_.realloc = [](void* user, void* block, size_t size) {
      return static_cast<peak_heap*>(user)->note(block, size);
    };
    counting_.free = [](void* user, void* block) {
      auto* h = static_cast<peak_heap*>(user);
      if (!block) return;
      h->now_ -= h->sizes_[block];
      h->sizes_.erase(block);
      h->saved_->free(h->saved_->user, block);
    };
    ctx->alloc = &counting_;
  }
  ~peak_heap() { ctx_->alloc = saved_; }
  size_t peak() const { return peak_; }

 private:
  void* note(void* block, size_t size) {
    void* p = block ? saved_->realloc(saved_->user, block, size) : saved_->malloc(saved_->user, size);
    if (!p) return p;
    if (block) {
      now_ -= sizes_[block];
      sizes_.erase(block);
    }
    sizes_[p] = size;
    now_ += size;
    peak_ = std::max(peak_, now_);
    return p;
  }
  gf_context* ctx_;
  const gf_alloc_context* saved_;
  gf_alloc_context counting_;
  std::map<void*, size_t> sizes_;
  size_t now_ = 0, peak_ = 0;
};

// Data that inflates to far more than it is stays bounded: past a few MiB
// the stream goes to zlib, which holds 64 KiB of it at a time.
TEST_F(FlateSourceTest, AStreamThatInflatesToMuchStaysBounded) {
  const std::string zeros(64 << 20, '\0');
  const std::string z = deflate(zeros, 9);
  for (int kind : {int(WHOLE), int(RANGE)}) {
    peak_heap heap(ctx);
    const outcome o = decode(z, kind, true);
    EXPECT_EQ(o.bytes.size(), zeros.size());
    EXPECT_EQ(o.warning, "");
    EXPECT_LT(heap.peak(), size_t(6) << 20);
  }
}

// A source that says "try later" in the middle leaves the stream to go on
// where it was, in either way.
struct later_source {
  std::string data;
  size_t at = 0;
  int calls = 0;
};

int next_later(gf_context* ctx, gf_stream* stm, size_t) {
  auto* s = static_cast<later_source*>(stm->state);
  if (++s->calls == 3) gf_throw(ctx, GF_ERROR_TRY_LATER, "not yet");
  if (s->at == s->data.size()) return GF_EOF;
  const size_t n = std::min<size_t>(4096, s->data.size() - s->at);
  stm->rp = reinterpret_cast<unsigned char*>(s->data.data()) + s->at;
  stm->wp = stm->rp + n;
  stm->pos += static_cast<int64_t>(n);
  s->at += n;
  return *stm->rp++;
}

TEST_F(FlateSourceTest, ASourceToTryLaterIsReadOnWhereItWas) {
  std::string data;
  for (uint32_t x = 1; data.size() < 100000; x = x * 1103515245 + 12345) data += static_cast<char>(x >> 24);
  for (bool alone : {false, true}) {
    SCOPED_TRACE(alone);
    gf_stream* src = gf_new_stream(ctx, new later_source{deflate(data, 6)}, next_later,
                                   [](gf_context*, void* state) { delete static_cast<later_source*>(state); });
    gf_stream_holder stm(ctx, gf_open_flate_decode(ctx, src));
    gf_stream_holder shared(ctx, alone ? nullptr : gf_keep_stream(ctx, src));
    gf_drop_stream(ctx, src);
    std::string out;
    int later = 0;
    for (;;) {
      size_t n;
      try {
        gf_try_scope guard(ctx);
        n = gf_stream_fill(ctx, stm.get(), 4096);
      } catch (const gf_error& e) {
        EXPECT_EQ(e.code(), GF_ERROR_TRY_LATER);
        later++;
        continue;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(stm->rp), n);
      stm->rp += n;
    }
    EXPECT_EQ(later, 1);
    EXPECT_EQ(out, data);
  }
}

}  // namespace

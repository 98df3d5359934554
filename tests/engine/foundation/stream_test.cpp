/*
 * Checks the gf_stream reading, seeking and error rules against disk files, memory, buffers and a
 * scripted source. The scripted source passes through open_source, which hands a heap-allocated
 * source_state to the stream: next_source refills the window from it, and close_source deletes it
 * when the stream closes. A test must therefore fill in the state before reading and leave it
 * alone once the stream is gone. Expected positions follow from the bytes read so far, so the
 * order of calls inside a test matters.
 */
#include "engine/foundation/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/foundation/buffer.h"
#include "tests/support/stream_support.h"
#include "tests/support/temp_folder.h"

namespace {

using stream_support::open_string;
using stream_support::read_string;

// A source without a seek callback that hands out `chunk` bytes per refill,
// then zeros up to `zeros` bytes in total when data is exhausted, and can
// throw a chosen code once its data is used up.
struct source_state {
  std::string data;
  // Index of the next byte of data to hand out; it only moves forward, so a byte given once cannot
  // be had again.
  size_t at = 0;
  size_t chunk = 3;
  uint64_t zeros = 0;
  int throw_code = 0;
  // The stream's rp and wp point straight into this array, so the state has to live as long as the
  // stream. Copies from data are bounded by chunk alone, which must stay within this size.
  unsigned char buf[65536];
};

// A refill returns its first byte already consumed and leaves the other n - 1 in the window. With
// "abcdefghij" and a chunk of 3 the first call returns 'a', leaves "bc" and sets pos to 3. The
// requested size is ignored, so callers have to cope with short windows.
int next_source(gf_context* ctx, gf_stream* stm, size_t) {
  source_state* st = static_cast<source_state*>(stm->state);
  size_t n;
  if (st->at < st->data.size()) {
    // Ten bytes at a chunk of 3 come out as 3, 3, 3 and 1. A chunk of zero would break the return
    // below, which needs at least one byte.
    n = std::min(st->chunk, st->data.size() - st->at);
    std::memcpy(st->buf, st->data.data() + st->at, n);
    st->at += n;
  } else if (st->zeros) {
    // The minimum is taken in 64 bits before narrowing, so a large total is not cut off. 150 MiB
    // takes 2400 refills of 65536 bytes.
    n = static_cast<size_t>(std::min<uint64_t>(sizeof st->buf, st->zeros));
    std::memset(st->buf, 0, n);
    st->zeros -= n;
  } else {
    // Thrown before rp, wp or pos are touched, and again on every later refill, because nothing
    // here clears the code. A code of 0 means a plain end.
    if (st->throw_code) gf_throw(ctx, st->throw_code, "source failed");
    return GF_EOF;
  }
  stm->rp = st->buf;
  stm->wp = st->buf + n;
  // pos is the offset of the window's end, not of the next byte to be read.
  stm->pos += static_cast<int64_t>(n);
  return *stm->rp++;
}

// The state must come from new, as it is deleted here.
void close_source(gf_context*, void* state) { delete static_cast<source_state*>(state); }

gf_stream* open_source(gf_context* ctx, source_state* st) { return gf_new_stream(ctx, st, next_source, close_source); }

struct StreamTest : stream_support::ContextTest {
  std::string temp_file(const std::string& contents) {
    // The counter goes up on each call, so one test can hold several files at once: "file1",
    // "file2" and so on.
    return tmp_.write("file" + std::to_string(++files_), contents);
  }
  test_support::temp_folder tmp_;
  int files_ = 0;
};

// Bytes run 7, 38, 69 and on, modulo 256. As 31 is odd, 256 neighbouring bytes all differ, so a
// read that is off by fewer than 256 places shows up.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 31 + 7);
  return s;
}

TEST_F(StreamTest, FileIsReadInHeldBlocksAndSeeks) {
  std::string data = pattern(5000);
  std::string path = temp_file(data);
  gf_stream_holder stm(ctx, gf_open_file(ctx, path.c_str()));
  EXPECT_EQ(gf_peek_byte(ctx, stm.get()), static_cast<unsigned char>(data[0]));
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), static_cast<unsigned char>(data[0]));
  // Peeking consumed nothing and the read took one byte, which leaves 4999 of 5000 although only
  // one was asked for.
  EXPECT_EQ(gf_stream_fill(ctx, stm.get(), 1), 4999u) << "the whole block is the window";
  // Uses up the window by hand, so the next fill has to go back to the file and finds its end.
  stm->rp = stm->wp;
  EXPECT_EQ(gf_stream_fill(ctx, stm.get(), 1), 0u);
  EXPECT_EQ(gf_tell(ctx, stm.get()), 5000);

  gf_seek(ctx, stm.get(), 4998, 0);
  EXPECT_EQ(gf_tell(ctx, stm.get()), 4998);
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), static_cast<unsigned char>(data[4998]));
  // Relative to the current place: the read above left it at 4999, so this lands on 4989.
  gf_seek(ctx, stm.get(), -10, 1);
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), static_cast<unsigned char>(data[4989]));
  // Counts from the end: 5000 - 3 = 4997.
  gf_seek(ctx, stm.get(), -3, 2);
  EXPECT_EQ(read_string(ctx, stm.get()), data.substr(4997));
  // At the end a seek clears the end flag.
  gf_seek(ctx, stm.get(), 0, 0);
  EXPECT_EQ(read_string(ctx, stm.get()), data);
  gf_seek(ctx, stm.get(), 6000, 0);
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), GF_EOF) << "past the end";

  gf_buffer* whole = gf_read_file(ctx, path.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole->data), whole->len), data);
  gf_drop_buffer(ctx, whole);
}

// Bytes once read are served again from the stream, not from the system:
// what the file holds afterwards does not show, until the cap makes a block
// go, after which it is read again.
TEST_F(StreamTest, FileBytesAreReadOnceUpToTheCap) {
  const size_t block = 64 * 1024;
  std::string data = pattern(3 * block + 100);
  std::string path = temp_file(data);
  gf_stream_holder stm(ctx, gf_open_file(ctx, path.c_str()));
  EXPECT_EQ(read_string(ctx, stm.get()), data);
  {
    // "r+b" overwrites in place without truncating, so the file keeps its length while every byte
    // becomes 'x'. None of the bytes expected below is 'x', so a read that went back to the file
    // would fail.
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::string other(data.size(), 'x');
    std::fwrite(other.data(), 1, other.size(), f);
    std::fclose(f);
  }
  // Backwards over block edges, each read from the block held.
  for (int64_t at : {int64_t(3 * block + 99), int64_t(2 * block), int64_t(2 * block - 1), int64_t(block + 7), int64_t(0)}) {
    gf_seek(ctx, stm.get(), at, 0);
    EXPECT_EQ(gf_read_byte(ctx, stm.get()), static_cast<unsigned char>(data[size_t(at)])) << at;
  }
  unsigned char piece[block + 20];
  // One read over two block edges: the last 10 bytes of the first block, all of the second and the
  // first 10 of the third.
  gf_seek(ctx, stm.get(), int64_t(block - 10), 0);
  ASSERT_EQ(gf_read(ctx, stm.get(), piece, sizeof piece), sizeof piece);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(piece), sizeof piece), data.substr(block - 10, sizeof piece));

  // A file beyond the cap: its first block made room for later ones, and is
  // read from the system again.
  std::string big = pattern(GF_FILE_HELD_BYTES + 2 * block);
  std::string big_path = temp_file(big);
  gf_stream_holder whole(ctx, gf_open_file(ctx, big_path.c_str()));
  EXPECT_EQ(read_string(ctx, whole.get()), big);
  {
    FILE* f = std::fopen(big_path.c_str(), "r+b");
    ASSERT_TRUE(f);
    // Only the first byte changes, so the last byte, checked below, is the same whether it is held
    // or read again.
    std::fputc('x', f);
    std::fclose(f);
  }
  gf_seek(ctx, whole.get(), 0, 0);
  // The pattern starts with byte 7, so 'x' can only come from a fresh read of the file.
  EXPECT_EQ(gf_read_byte(ctx, whole.get()), 'x');
  gf_seek(ctx, whole.get(), int64_t(big.size() - 1), 0);
  EXPECT_EQ(gf_read_byte(ctx, whole.get()), static_cast<unsigned char>(big.back()));

  // The short last block, read first, holds only its bytes; its place then
  // serves a whole block.
  std::string tail_first = pattern(GF_FILE_HELD_BYTES + block + 100);
  // The temporary path lives until the end of this statement, which is long enough for the open
  // call.
  gf_stream_holder again(ctx, gf_open_file(ctx, temp_file(tail_first).c_str()));
  gf_seek(ctx, again.get(), int64_t(tail_first.size() - 100), 0);
  EXPECT_EQ(read_string(ctx, again.get()), tail_first.substr(tail_first.size() - 100));
  gf_seek(ctx, again.get(), 0, 0);
  EXPECT_EQ(read_string(ctx, again.get()), tail_first);
}

TEST_F(StreamTest, MissingFileThrowsWithPathAndReason) {
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (auto open : {+[](gf_context* c) { gf_drop_stream(c, gf_open_file(c, "/no/such/dir/f.pdf")); },
                    +[](gf_context* c) { gf_drop_buffer(c, gf_read_file(c, "/no/such/dir/f.pdf")); }}) {
    // Set only in the handler, so an open that fails to throw leaves it empty and the comparison
    // below fails.
    std::string message;
    try {
      gf_try_scope guard(ctx);
      open(ctx);
    } catch (const gf_error& e) {
      EXPECT_EQ(e.code(), GF_ERROR_GENERIC);
      message = e.what();
    }
    EXPECT_EQ(message, "SO178:couldn't open file /no/such/dir/f.pdf: No such file or directory");
  }
}

TEST_F(StreamTest, ReadAllStartsFromTheHintAndGrowsByHalf) {
  std::string data = pattern(2000);
  gf_stream_holder stm(ctx, open_string(ctx, data));
  gf_buffer* buf = gf_read_all(ctx, stm.get(), 0, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->data), buf->len), data);
  // Each step adds half, rounded down: 1025 + 512 = 1537 is too small for 2000 bytes, and 1537 +
  // 768 = 2305 is enough.
  EXPECT_EQ(buf->cap, 2305u);  // 1025, 1537, 2305
  gf_drop_buffer(ctx, buf);
}

TEST_F(StreamTest, CompressionBombGuard) {
  const uint64_t mib = 1024 * 1024;
  // Reads a 150 MiB stream of zeros whole.
  auto read_150 = [&](size_t hint, int* truncated) {
    // A new state for each call, since the stream deletes it along with itself.
    source_state* st = new source_state;
    st->zeros = 150 * mib;
    gf_stream_holder stm(ctx, open_source(ctx, st));
    // The buffer outlives the stream, which the holder drops on return or on a throw; the caller
    // has to drop the buffer.
    return gf_read_all(ctx, stm.get(), hint, truncated);
  };
  std::string message;
  try {
    gf_try_scope guard(ctx);
    // 150 MiB is 157,286,400 bytes, and a 200th of that is 786,432, above the hint of 500,000, so
    // the guard trips.
    gf_drop_buffer(ctx, read_150(500000, nullptr));
  } catch (const gf_error& e) {
    EXPECT_EQ(e.code(), GF_ERROR_GENERIC);
    message = e.what();
  }
  EXPECT_EQ(message, "STRD84: compression bomb detected");

  // With a truncated flag, what was read so far is kept.
  int truncated = 0;
  gf_buffer* buf = read_150(500000, &truncated);
  EXPECT_EQ(truncated, 1);
  EXPECT_GE(buf->len, 100 * mib);
  EXPECT_LT(buf->len, 150 * mib);
  gf_drop_buffer(ctx, buf);

  // 150 MiB / 200 is below a hint of 1,000,000.
  buf = read_150(1000000, &truncated);
  // The flag still held 1 from the call before, so this also shows that a complete read resets it.
  EXPECT_EQ(truncated, 0);
  EXPECT_EQ(buf->len, 150 * mib);
  gf_drop_buffer(ctx, buf);
}

TEST_F(StreamTest, ReadLine) {
  struct Case {
    std::string input;
    // Counts the terminator, so 2 leaves room for one character: "ab\r\ncd" then gives "a" and
    // "b", an empty line for the line end not yet consumed, then "c" and "d". It must not exceed
    // the 16 bytes of line below.
    size_t size;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\ncd", 16, {"ab", "cd"}},
      {"x\ny\rz\n", 16, {"x", "y", "z"}},
      {"\n\r\r\n", 16, {"", "", ""}},
      {"ab\r\ncd", 2, {"a", "b", "", "c", "d"}},
      {"", 16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    gf_stream_holder stm(ctx, open_string(ctx, c.input));
    char line[16];
    std::vector<std::string> got;
    while (char* s = gf_read_line(ctx, stm.get(), line, c.size)) got.push_back(s);
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(StreamTest, ReadBitsBothOrders) {
  std::string data = "\xAB\xCD";
  gf_stream_holder msb(ctx, open_string(ctx, data));
  EXPECT_EQ(gf_read_bits(ctx, msb.get(), 12), 0xABCu);
  // Twelve bits took all of 0xAB and the high half of 0xCD, leaving four bits held for the next
  // read.
  EXPECT_EQ(msb->avail, 4);
  EXPECT_EQ(gf_read_bits(ctx, msb.get(), 4), 0xDu);
  // With no bits left the result is all ones, not a throw.
  EXPECT_EQ(gf_read_bits(ctx, msb.get(), 1), ~0u);

  gf_stream_holder lsb(ctx, open_string(ctx, data));
  EXPECT_EQ(gf_read_rbits(ctx, lsb.get(), 4), 0xBu);
  // Low bits come first: the remaining 0xA of the first byte forms the low half, and the low half
  // of 0xCD, 0xD, goes above it.
  EXPECT_EQ(gf_read_rbits(ctx, lsb.get(), 8), 0xDAu);
  EXPECT_EQ(gf_read_rbits(ctx, lsb.get(), 4), 0xCu);
  EXPECT_EQ(gf_read_rbits(ctx, lsb.get(), 1), ~0u);

  std::string wide = "\x12\x34\x56\x78\x9A";
  gf_stream_holder w(ctx, open_string(ctx, wide));
  EXPECT_EQ(gf_read_bits(ctx, w.get(), 4), 0x1u);
  // A full 32-bit read that starts mid-byte spans five bytes: 4 held bits, three whole bytes and 4
  // bits of the last.
  EXPECT_EQ(gf_read_bits(ctx, w.get(), 32), 0x23456789u);
}

TEST_F(StreamTest, MemoryAndBufferSeekClamp) {
  std::string data = "0123456789";
  gf_buffer* buf = gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()), 10);
  gf_stream_holder b(ctx, gf_open_buffer(ctx, buf));
  gf_drop_buffer(ctx, buf);  // the stream keeps its own reference
  gf_stream_holder m(ctx, open_string(ctx, data));
  for (gf_stream* stm : {b.get(), m.get()}) {
    gf_seek(ctx, stm, 4, 0);
    EXPECT_EQ(gf_read_byte(ctx, stm), '4');
    // The read of '4' left the place at 5, so two further on is '7'.
    gf_seek(ctx, stm, 2, 1);
    EXPECT_EQ(gf_read_byte(ctx, stm), '7');
    // 8 - 50 is below zero and is clamped to the start.
    gf_seek(ctx, stm, -50, 1);
    EXPECT_EQ(gf_read_byte(ctx, stm), '0');
    gf_seek(ctx, stm, -2, 2);
    EXPECT_EQ(read_string(ctx, stm), "89");
    // Clamped to the end, so the read reports the end; the seek to 0 after it must make the stream
    // readable again.
    gf_seek(ctx, stm, 50, 0);
    EXPECT_EQ(gf_read_byte(ctx, stm), GF_EOF);
    gf_seek(ctx, stm, 0, 0);
    EXPECT_EQ(read_string(ctx, stm), data);
  }
}

TEST_F(StreamTest, SeekWithoutCallbackOnlySkipsForward) {
  source_state* st = new source_state;
  st->data = "abcdefghij";
  gf_stream_holder stm(ctx, open_source(ctx, st));
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), 'a');
  // Without a callback the stream gets there by reading and discarding bytes 1 to 4, across a
  // refill.
  gf_seek(ctx, stm.get(), 5, 0);
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), 'f');
  gf_seek(ctx, stm.get(), 1, 0);
  EXPECT_EQ(last_warning(), "cannot seek backwards");
  gf_seek(ctx, stm.get(), 0, 2);
  EXPECT_EQ(last_warning(), "cannot seek");
  // The place was 6 before the two refused seeks, and 'h' at 7 shows that neither moved it.
  gf_seek(ctx, stm.get(), 1, 1);
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), 'h');
  // Skipping runs out after ten bytes; that gives a warning and leaves the stream at its end
  // rather than throwing.
  gf_seek(ctx, stm.get(), 100, 0);
  EXPECT_EQ(last_warning(), "seek failed");
  EXPECT_EQ(gf_read_byte(ctx, stm.get()), GF_EOF);
}

// Memory that ran out is no fault of the data: it is passed on, by the byte
// readers and by a whole read that would keep what came before a fault.
TEST_F(StreamTest, MemoryThatRunsOutIsPassedOnAndNotTakenForTheEnd) {
  source_state* st = new source_state;
  st->data = "abc";
  st->throw_code = GF_ERROR_OUT_OF_MEMORY;
  gf_stream_holder stm(ctx, open_source(ctx, st));
  // Earlier messages must go, or the check for an empty last warning would prove nothing.
  clear_messages();
  EXPECT_EQ(thrown([&] { read_string(ctx, stm.get(), 2); }), "1 source failed");
  // Both flags stay clear, so the stream does not count as broken or ended.
  EXPECT_EQ(stm->error, 0);
  EXPECT_EQ(stm->eof, 0);
  EXPECT_EQ(last_warning(), "");

  for (int code : {GF_ERROR_GENERIC, GF_ERROR_OUT_OF_MEMORY}) {
    source_state* whole = new source_state;
    whole->data = "abc";
    whole->throw_code = code;
    gf_stream_holder all(ctx, open_source(ctx, whole));
    int truncated = 0;
    size_t len = 0;
    const std::string got = thrown([&] {
      gf_buffer* buf = gf_read_all(ctx, all.get(), 0, &truncated);
      // Not reached when the read throws, so len stays 0 in that case.
      len = buf->len;
      gf_drop_buffer(ctx, buf);
    });
    // A broken source gives what it gave; memory that ran out gives nothing.
    EXPECT_EQ(got, code == GF_ERROR_GENERIC ? "(no throw)" : "1 source failed") << code;
    EXPECT_EQ(len, code == GF_ERROR_GENERIC ? 3u : 0u) << code;
  }
}

TEST_F(StreamTest, SourceErrorsBecomeTheEndButTryLaterPasses) {
  source_state* st = new source_state;
  st->data = "abc";
  st->throw_code = GF_ERROR_GENERIC;
  gf_stream_holder stm(ctx, open_source(ctx, st));
  EXPECT_EQ(read_string(ctx, stm.get(), 2), "abc");
  EXPECT_EQ(last_warning(), "read error; treating as end of file");
  EXPECT_EQ(stm->error, 1);
  EXPECT_EQ(stm->eof, 1);
  // The source would throw again if asked, yet the peek simply reports the end.
  EXPECT_EQ(gf_peek_byte(ctx, stm.get()), GF_EOF);

  source_state* later = new source_state;
  // There is no data, so the very first refill throws.
  later->throw_code = GF_ERROR_TRY_LATER;
  gf_stream_holder stm2(ctx, open_source(ctx, later));
  int code = 0;
  try {
    gf_try_scope guard(ctx);
    gf_read_byte(ctx, stm2.get());
  } catch (const gf_error& e) {
    code = e.code();
  }
  EXPECT_EQ(code, GF_ERROR_TRY_LATER);
  EXPECT_EQ(stm2->error, 0);
}

TEST_F(StreamTest, ReadInt32AndSkip) {
  // The std::string constructor stops at a zero byte, so the data has none. Seven bytes make one
  // whole integer and leave three, too few for a second.
  std::string data = "\x01\x02\x03\x04\x05\x06\x07";
  gf_stream_holder stm(ctx, open_string(ctx, data));
  EXPECT_EQ(gf_read_int32_be(ctx, stm.get()), 0x01020304u);
  std::string message;
  try {
    gf_try_scope guard(ctx);
    gf_read_int32_be(ctx, stm.get());
  } catch (const gf_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "STRD245:premature end of file in int32");

  source_state* st = new source_state;
  st->data = pattern(10000);
  st->chunk = 1000;
  gf_stream_holder src(ctx, open_source(ctx, st));
  EXPECT_EQ(gf_skip(ctx, src.get(), 9000), 9000u);
  // Only 1000 of the 10000 bytes are left; the count comes back short and nothing is thrown.
  EXPECT_EQ(gf_skip(ctx, src.get(), 9000), 1000u);
}

}  // namespace

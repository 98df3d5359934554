/*
 * Tests buffered output objects over an in-memory sink, real files, discarding paths and the
 * shared standard outputs. The sink is handed over as the output's state, and its callbacks record
 * what arrives and in what pieces. An output is written, closed and then dropped: closing flushes
 * the buffer, while dropping without closing discards it.
 */
#include "engine/foundation/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/stream.h"
#include "tests/support/stream_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

// Records every write callback and whether close and drop ran.
struct sink {
  // One entry per callback, holding its byte count, so the list shows where the buffer was flushed
  // and not just what came through.
  std::vector<size_t> writes;
  std::string data;
  // Counters rather than flags, so that a second call would show.
  int closed = 0;
  int dropped = 0;
};

void sink_write(gf_context*, void* state, const void* data, size_t n) {
  sink* s = static_cast<sink*>(state);
  s->writes.push_back(n);
  s->data.append(static_cast<const char*>(data), n);
}
void sink_close(gf_context*, void* state) { static_cast<sink*>(state)->closed++; }
void sink_drop(gf_context*, void* state) { static_cast<sink*>(state)->dropped++; }

struct OutputTest : stream_support::ContextTest {
  // The output keeps the sink pointer as its state, so the sink must outlive it. A bufsiz of 0
  // gives an unbuffered output.
  gf_output* open_sink(sink* s, int bufsiz = 8192) {
    return gf_new_output(ctx, bufsiz, s, sink_write, sink_close, sink_drop);
  }
  // Creates an empty file; the counter gives each call in a test its own name.
  std::string temp_path() { return tmp_.write("file" + std::to_string(++paths_), ""); }
  test_support::temp_folder tmp_;
  int paths_ = 0;
};

TEST_F(OutputTest, BufferedWritesReachTheDestinationBufferByBuffer) {
  sink s;
  gf_output* out = open_sink(&s);
  gf_write_data(ctx, out, "0123456789", 10);
  EXPECT_TRUE(s.writes.empty());
  gf_close_output(ctx, out);
  EXPECT_EQ(s.writes, std::vector<size_t>{10});
  gf_close_output(ctx, out);
  EXPECT_EQ(s.closed, 1);  // only once
  gf_drop_output(ctx, out);
  EXPECT_EQ(s.dropped, 1);

  sink big;
  out = open_sink(&big);
  std::string block(9000, 'x');
  gf_write_data(ctx, out, block.data(), block.size());
  EXPECT_EQ(big.writes, std::vector<size_t>{9000});  // at once, past the buffer
  std::string part(8150, 'y');
  // These 8150 bytes leave 42 free in the buffer of 8192. Of the next 100, 42 fill it and trigger
  // a flush, and the other 58 stay behind.
  gf_write_data(ctx, out, part.data(), part.size());
  gf_write_data(ctx, out, block.data(), 100);
  EXPECT_EQ(big.writes, (std::vector<size_t>{9000, 8192}));
  EXPECT_EQ(out->wp - out->bp, 58);
  // Tops the buffer up to exactly 8192 bytes. A full buffer is not flushed until another byte
  // needs room, hence still two writes.
  for (int i = 0; i < 8192 - 58; i++) gf_write_byte(ctx, out, 'z');
  EXPECT_EQ(big.writes.size(), 2u);
  gf_write_byte(ctx, out, '!');
  EXPECT_EQ(big.writes.back(), 8192u);
  gf_close_output(ctx, out);
  gf_drop_output(ctx, out);
  // The last byte, '!', was still buffered and arrives only through the close.
  EXPECT_EQ(big.data.size(), 9000u + 8150 + 100 + 8192 - 58 + 1);
}

TEST_F(OutputTest, DroppingUnclosedOutputWarnsAndLosesTheBuffer) {
  sink s;
  gf_output* out = open_sink(&s);
  // Four bytes, which stay in the buffer and are lost with the drop.
  gf_write_printf(ctx, out, "%d-%s", 42, "x");
  gf_drop_output(ctx, out);
  EXPECT_EQ(last_warning(), "dropping unclosed output");
  EXPECT_TRUE(s.writes.empty());
  EXPECT_EQ(s.dropped, 1);

  sink plain;
  out = open_sink(&plain, 0);
  gf_write_printf(ctx, out, "%d-%s", 42, "x");
  EXPECT_EQ(plain.data, "42-x");
  EXPECT_EQ(plain.writes.size(), 4u);  // unbuffered: one call per byte
  gf_close_output(ctx, out);
  gf_drop_output(ctx, out);
}

TEST_F(OutputTest, FailureToMakeTheOutputDropsTheState) {
  static const gf_alloc_context failing = {
      nullptr, [](void*, size_t) -> void* { return nullptr; }, [](void*, void*, size_t) -> void* { return nullptr; },
      [](void*, void*) {}, 0};
  const gf_alloc_context* saved = ctx->alloc;
  // The swap must be undone before the fixture tears the context down, so the error is caught here
  // and the checks come after the restore.
  ctx->alloc = &failing;
  sink s;
  std::string message;
  try {
    // Without a try scope a thrown error ends the process instead of reaching the catch.
    gf_try_scope guard(ctx);
    open_sink(&s);
  } catch (const gf_error& e) {
    message = e.what();
  }
  ctx->alloc = saved;
  // The state belongs to the output from the call on, so even a failed creation has to drop it,
  // exactly once.
  EXPECT_EQ(s.dropped, 1);
  EXPECT_EQ(message.rfind("M133:", 0), 0u) << message;
}

TEST_F(OutputTest, FilesWriteAppendAndReadBack) {
  std::string path = temp_path();
  gf_output* out = gf_new_output_with_path(ctx, path.c_str(), 0);
  gf_write_printf(ctx, out, "page %d\n", 7);
  gf_close_output(ctx, out);
  gf_drop_output(ctx, out);
  // A last argument of 1 appends, where 0 starts the file afresh.
  out = gf_new_output_with_path(ctx, path.c_str(), 1);
  gf_write_data(ctx, out, "more", 4);
  gf_close_output(ctx, out);
  // Closing flushes but leaves the state usable until the drop, so the position can still be
  // asked: 7 bytes of "page 7\n" plus 4 of "more".
  EXPECT_EQ(out->tell(ctx, out->state), 11);
  // A read stream over the same file leaves the file open when dropped.
  out->seek(ctx, out->state, 0, 0);
  gf_stream* stm = out->as_stream(ctx, out->state);
  EXPECT_EQ(stream_support::read_string(ctx, stm), "page 7\nmore");
  gf_drop_stream(ctx, stm);
  gf_drop_output(ctx, out);
  EXPECT_EQ(last_warning(), "");
  EXPECT_EQ(test_support::read_file(path), "page 7\nmore");
}

TEST_F(OutputTest, DiscardingAndUnopenablePaths) {
  for (const char* name : {"NUL:", "nul:", "/dev/null"}) {
    gf_output* out = gf_new_output_with_path(ctx, name, 0);
    // These names get no buffer at all, and the NUL: form is matched in either case.
    EXPECT_EQ(out->bp, nullptr);
    gf_write_data(ctx, out, "gone", 4);
    gf_close_output(ctx, out);
    gf_drop_output(ctx, out);
  }
  std::string message;
  try {
    gf_try_scope guard(ctx);
    gf_new_output_with_path(ctx, "/no/such/dir/hits.csv", 0);
  } catch (const gf_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "OUT262:could't open file '/no/such/dir/hits.csv'");
}

TEST_F(OutputTest, StandardOutputsAreSharedStaticRecords) {
  gf_context* clone = gf_clone_context(ctx);
  EXPECT_EQ(gf_stdout(clone), gf_stdout(ctx));
  EXPECT_NE(gf_stdout(ctx), gf_stderr(ctx));
  // Writes through the clone without leaving any text in the test's own error output.
  gf_write_printf(clone, gf_stderr(clone), "%s", "");
  gf_drop_context(clone);
  // The record serves as its own state, so there is no separate object to allocate or free.
  EXPECT_EQ(gf_stdout(ctx)->state, gf_stdout(ctx));
}

}  // namespace

/*
 * Exercises reference-counted byte buffers through creation, growth, appends, adoption of outside
 * memory and failed allocations, checking capacity and length as well as the bytes. The buffers
 * sit in holders bound to the fixture's context, which drop them at scope end. Errors are compared
 * as strings of code and message, so the exact text is part of what the tests fix. The second
 * fixture repeats two of the creations while their allocations fail.
 */
#include "engine/foundation/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/memory.h"
#include "tests/support/pdf_object_support.h"
#include "tests/support/util_alloc.h"

namespace {

struct BufferTest : util_test::EngineTest {
  // The length is passed along, so zero bytes in the data are kept and no terminator is needed.
  std::string text(const gf_buffer* b) { return std::string(reinterpret_cast<char*>(b->data), b->len); }
};

using Buf = gf_holder<gf_buffer, gf_drop_buffer>;

TEST_F(BufferTest, NewBufferCapacities) {
  // Requests of 0 and 1 are raised to 16; from 2 up the size asked for is taken as it is.
  const struct {
    size_t asked, cap;
  } cases[] = {{0, 16}, {1, 16}, {2, 2}, {100, 100}};
  for (auto c : cases) {
    Buf b(ctx, gf_new_buffer(ctx, c.asked));
    EXPECT_EQ(b->cap, c.cap) << c.asked;
    EXPECT_EQ(b->len, 0u);
    EXPECT_EQ(b->refs, 1);
  }
  Buf copy(ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("x"), 1));
  EXPECT_EQ(copy->cap, 16u);
  EXPECT_EQ(text(copy.get()), "x");
}

TEST_F(BufferTest, GrowthRule) {
  // Byte appends grow a full buffer by half, or to 256 from nothing.
  Buf empty(ctx, gf_new_buffer_from_data(ctx, nullptr, 0));
  gf_append_byte(ctx, empty.get(), 'a');
  EXPECT_EQ(empty->cap, 256u);

  Buf full(ctx, gf_new_buffer(ctx, 100));
  // Filling the last free byte must not grow the block: 100 bytes fit a capacity of 100.
  gf_append_data(ctx, full.get(), std::string(100, 'x').data(), 100);
  EXPECT_EQ(full->cap, 100u);
  gf_append_byte(ctx, full.get(), 'y');
  EXPECT_EQ(full->cap, 150u);
  EXPECT_EQ(full->len, 101u);

  // Bulk appends step by 1.5 from 16 until the sum fits: 24, 36, 54, 81, 121.
  Buf small(ctx, gf_new_buffer(ctx, 16));
  gf_append_data(ctx, small.get(), std::string(100, 'z').data(), 100);
  // 81 is still short of 100, and 81 * 1.5 truncates to 121, so the capacity overshoots the sum.
  EXPECT_EQ(small->cap, 121u);

  // An adopted one-byte block still makes room byte by byte.
  unsigned char* one = static_cast<unsigned char*>(gf_malloc(ctx, 1));
  one[0] = 'p';
  // The buffer takes over the block, so the test must not free it.
  Buf tiny(ctx, gf_new_buffer_from_data(ctx, one, 1));
  gf_append_string(ctx, tiny.get(), "");
  gf_append_byte(ctx, tiny.get(), 'q');
  gf_append_int32_be(ctx, tiny.get(), 0x01020304);
  EXPECT_EQ(text(tiny.get()), std::string("pq\x01\x02\x03\x04"));
}

TEST_F(BufferTest, AppendsClearUnusedBitsAndWriteBigEndian) {
  Buf b(ctx, gf_new_buffer(ctx, 0));
  b->unused_bits = 3;
  // -2 is 0xFFFFFFFE in two's complement, written with the highest byte first.
  gf_append_int32_be(ctx, b.get(), -2);
  EXPECT_EQ(b->unused_bits, 0);
  EXPECT_EQ(text(b.get()), std::string("\xFF\xFF\xFF\xFE", 4));
  b->unused_bits = 5;
  gf_append_string(ctx, b.get(), "ok");
  EXPECT_EQ(b->unused_bits, 0);
  // The result counts what this call wrote, 4 bytes for "42-x", not the total of 10.
  EXPECT_EQ(gf_buffer_printf(ctx, b.get(), "%d-%s", 42, "x"), 4u);
  EXPECT_EQ(text(b.get()), std::string("\xFF\xFF\xFF\xFEok42-x", 10));
}

TEST_F(BufferTest, SharedBufferIsNeverResizedOrFreed) {
  // This block is on the stack, so resizing or freeing it would hand the heap a pointer it never
  // gave out.
  unsigned char mem[4] = {'a', 'b', 'c', 'd'};
  Buf b(ctx, gf_new_buffer_from_shared_data(ctx, mem, 4));
  EXPECT_EQ(b->shared, 1);
  const std::string expected = "2 BUF132:静的メモリ領域のメモリサイズ変更";
  EXPECT_EQ(thrown([&] { gf_append_byte(ctx, b.get(), 'e'); }), expected);
  EXPECT_EQ(thrown([&] { gf_append_data(ctx, b.get(), "ef", 2); }), expected);
  // Even an empty PDF string needs two bytes for its parentheses, and the C string below needs one
  // for its terminator.
  EXPECT_EQ(thrown([&] { gf_append_pdf_string(ctx, b.get(), ""); }), expected);
  EXPECT_EQ(thrown([&] { gf_buffer_c_string(ctx, b.get()); }), expected);
  // The refusals come before any byte is written, so length, pointer and contents are as they
  // were.
  EXPECT_EQ(b->len, 4u);
  EXPECT_EQ(b->data, mem);
  EXPECT_EQ(std::memcmp(mem, "abcd", 4), 0);
  // Dropping frees the record only (the sanitizer build would catch more).
}

TEST_F(BufferTest, PdfLiteralStrings) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a(b)\\", "(a\\(b\\)\\\\)"},
      {"", "()"},
      {"\b\t\n\f\r", "(\\b\\t\\n\\f\\r)"},
      {"\v\x7f\xc3\xa9", "(\v\x7f\xc3\xa9)"},  // copied as they are
  };
  for (auto c : cases) {
    Buf b(ctx, gf_new_buffer_from_data(ctx, nullptr, 0));
    // A byte in front shows that the literal is appended and does not overwrite what is there.
    gf_append_string(ctx, b.get(), "<");
    const size_t before = b->len;
    gf_append_pdf_string(ctx, b.get(), c.in);
    EXPECT_EQ(text(b.get()), std::string("<") + c.out);
    EXPECT_EQ(b->len - before, std::strlen(c.out));
  }
  // Many escapes into a small buffer: the room is grown until it fits.
  Buf b(ctx, gf_new_buffer(ctx, 2));
  gf_append_pdf_string(ctx, b.get(), std::string(300, '(').c_str());
  // Each of the 300 parentheses takes two bytes, and the enclosing pair adds two: 602.
  EXPECT_EQ(b->len, 602u);
  EXPECT_GE(b->cap, 602u);
}

TEST_F(BufferTest, CString) {
  EXPECT_STREQ(gf_buffer_c_string(ctx, nullptr), "");
  Buf b(ctx, gf_new_buffer(ctx, 2));
  gf_append_data(ctx, b.get(), "hi", 2);
  EXPECT_EQ(b->cap, 2u);
  EXPECT_STREQ(gf_buffer_c_string(ctx, b.get()), "hi");
  // The terminator needs a third byte but is not counted in the length.
  EXPECT_EQ(b->cap, 3u);
  EXPECT_EQ(b->len, 2u);
}

TEST_F(BufferTest, Md5OfContents) {
  auto hex = [](const gf_buffer* b) {
    unsigned char d[16];
    gf_md5_buffer(b, d);
    std::string s;
    for (unsigned char c : d) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
    return s;
  };
  Buf empty(ctx, gf_new_buffer(ctx, 0));
  // A null buffer and an empty one both give the digest of zero bytes.
  EXPECT_EQ(hex(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(empty.get()), "d41d8cd98f00b204e9800998ecf8427e");
  Buf abc(ctx, gf_new_buffer(ctx, 64));
  gf_append_string(ctx, abc.get(), "abc");  // only the length counts, not the capacity
  EXPECT_EQ(hex(abc.get()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(BufferTest, AllocationFailuresKeepTheBufferAsItWas) {
  EXPECT_EQ(thrown_after(0, [&] { gf_new_buffer(ctx, 8); }),
            "1 M133:領域確保失敗(1 x " + std::to_string(sizeof(gf_buffer)) + ")");
  // The first argument is how many allocations succeed before one fails: 0 stops the record, 1 the
  // data block.
  EXPECT_EQ(thrown_after(1, [&] { gf_new_buffer(ctx, 8); }), "1 M66:領域確保失敗 8");
  EXPECT_EQ(thrown_after(0, [&] { gf_new_buffer_from_shared_data(ctx, nullptr, 0); }),
            "1 M133:領域確保失敗(1 x " + std::to_string(sizeof(gf_buffer)) + ")");
  // The adopted block is freed when its record cannot be made (leak check).
  void* block = gf_malloc(ctx, 10);
  EXPECT_EQ(thrown_after(0, [&] { gf_new_buffer_from_data(ctx, static_cast<unsigned char*>(block), 10); }),
            "1 M133:領域確保失敗(1 x " + std::to_string(sizeof(gf_buffer)) + ")");

  Buf b(ctx, gf_new_buffer(ctx, 4));
  gf_append_data(ctx, b.get(), "abcd", 4);
  // The bulk append steps up from 16, which already holds the 8 bytes; the single byte below asks
  // for half more than 4, which is 6.
  EXPECT_EQ(thrown_after(0, [&] { gf_append_data(ctx, b.get(), "efgh", 4); }), "1 M183:配列領域拡張失敗(16 x 1)");
  EXPECT_EQ(thrown_after(0, [&] { gf_append_byte(ctx, b.get(), 'e'); }), "1 M183:配列領域拡張失敗(6 x 1)");
  EXPECT_EQ(text(b.get()), "abcd");
  EXPECT_EQ(b->cap, 4u);
}

}  // namespace

namespace {

using BufferAllocationTest = pdf_test::ObjectTest;

// A buffer that cannot be made gives back its record, and the data it was
// to take over.
TEST_F(BufferAllocationTest, FailuresReleaseWhatWasMade) {
  EXPECT_EQ(expect_each_failure_releases_all([&] { gf_drop_buffer(ctx, gf_new_buffer(ctx, 100)); }), 2);
  EXPECT_EQ(expect_each_failure_releases_all([&] {
              // Allocated inside the lambda, because every run needs a new block; it is one of the
              // two allocations counted.
              auto* data = static_cast<unsigned char*>(gf_malloc(ctx, 10));
              gf_drop_buffer(ctx, gf_new_buffer_from_data(ctx, data, 10));
            }),
            2);
}

}  // namespace

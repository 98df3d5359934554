#include "platform/threads.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/cpu.h"

namespace {

struct gate {
  std::atomic<bool> open{false};
  std::atomic<int> ran{0};
};

unsigned counts_run(void* arg) {
  auto* g = static_cast<gate*>(arg);
  g->ran++;
  return 7;
}

unsigned waits_for_gate(void* arg) {
  auto* g = static_cast<gate*>(arg);
  while (!g->open) std::this_thread::yield();
  return 3;
}

TEST(ThreadsTest, ThreadStartsOnlyWhenResumedAndReturnsItsStatus) {
  gate g;
  plat::thread t(counts_run, &g);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g.ran, 0) << "a new thread is suspended";
  plat::thread* list[] = {&t};
  EXPECT_FALSE(plat::wait_all(list, 1)) << "waiting on a suspended thread would hang";
  ASSERT_TRUE(t.resume());
  EXPECT_FALSE(t.resume());
  ASSERT_TRUE(plat::wait_all(list, 1));
  EXPECT_EQ(g.ran, 1);
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(t.exit_code(), 7u);
}

TEST(ThreadsTest, WaitAnyGivesTheThreadThatEnded) {
  gate slow, fast;
  plat::thread a(waits_for_gate, &slow);
  plat::thread b(counts_run, &fast);
  plat::thread* list[] = {&a, &b};
  ASSERT_TRUE(a.resume());
  ASSERT_TRUE(b.resume());
  EXPECT_EQ(plat::wait_any(list, 2), 1);
  EXPECT_FALSE(a.finished());
  slow.open = true;
  ASSERT_TRUE(plat::wait_all(list, 2));
  EXPECT_EQ(a.exit_code(), 3u);
}

TEST(ThreadsTest, AtMost64ThreadsAreWaited) {
  gate g;
  std::vector<std::unique_ptr<plat::thread>> owned;
  std::vector<plat::thread*> list;
  for (int i = 0; i < 65; ++i) {
    owned.push_back(std::make_unique<plat::thread>(counts_run, &g));
    owned.back()->resume();
    list.push_back(owned.back().get());
  }
  EXPECT_FALSE(plat::wait_all(list.data(), 65));
  EXPECT_EQ(plat::wait_any(list.data(), 0), -1);
  EXPECT_TRUE(plat::wait_all(list.data(), 64));
  EXPECT_TRUE(plat::wait_all(list.data() + 64, 1));
  EXPECT_EQ(g.ran, 65);
}

// The heap tests are for the C library's heap; the runtime heap of a
// sanitizer build is its own, so they are not built there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A freed block of the size is there for the next one: it is neither mapped
// apart nor given back.
void expect_block_kept(size_t size) {
  const size_t mapped = mallinfo2().hblks;
  void* first = std::malloc(size);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mapped) << "mapped apart";
  std::free(first);
  const size_t kept = mallinfo2().arena;
  void* second = std::malloc(size);
  EXPECT_EQ(mallinfo2().arena, kept) << "the heap had given the block back";
  std::free(second);
}

// A page image's block stays in the heap for the next one.
TEST(ThreadsTest, OneHeapKeepsLargeBlocksForTheNext) {
  plat::use_one_heap();
  plat::keep_large_blocks();
  expect_block_kept(1500 * 1024);
  // Grown for many images, the heap keeps its next megabytes.
  plat::grow_heap_in_huge_pages();
  EXPECT_GE(mallinfo2().arena, size_t(31) << 20);
}

// Between documents a block of a few megabytes stays in the heap for the
// next document.
TEST(ThreadsTest, HeapKeepsBlocksBetweenDocuments) {
  plat::use_one_heap();
  plat::keep_heap_between_documents();
  // The heap's next megabytes were grown at once and stay for what comes.
  EXPECT_GE(mallinfo2().arena, (size_t(6) << 20) - (size_t(64) << 10));
  expect_block_kept(3 << 20);
}
#endif

// Mapping a block's pages ahead, or asking huge pages for it, keeps what it
// holds, on whole pages and on the parts of pages at its ends, and a block
// of no pages is left alone.
TEST(ThreadsTest, MappingPagesForWritingKeepsTheBlock) {
  for (auto advise : {plat::map_pages_for_writing, plat::ask_huge_pages}) {
    for (size_t size : {size_t(0), size_t(100), size_t(5000), size_t(1500 * 1024 + 7), size_t(5 << 20)}) {
      std::vector<unsigned char> block(size + 1);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + 3);
      const std::vector<unsigned char> before = block;
      advise(block.data() + 1, size);
      EXPECT_EQ(block, before) << size;
    }
  }
}

TEST(CpuTest, AffinityHasAtLeastOneProcessor) {
  int count = 0;
  for (uint64_t m : plat::affinity_masks()) count += __builtin_popcountll(m);
  EXPECT_GE(count, 1);
}

}  // namespace

#include "platform/threads.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/output_files.h"

namespace plat {

namespace {
// One lock and condition for every thread's end, so that a wait on any set
// of threads wakes when one of them ends.
std::mutex g_done_lock;
std::condition_variable g_done;

bool valid(thread* const* threads, int count) {
  if (!threads || count < 1 || count > kMaxWaitThreads) return false;
  for (int i = 0; i < count; ++i)
    if (!threads[i] || !threads[i]->started()) return false;
  return true;
}
}  // namespace

thread::~thread() {
  if (thread_.joinable()) thread_.join();
}

bool thread::resume() {
  if (started_) return false;
  // The thread starts with the run's signals blocked, so that their
  // handlers interrupt only the thread that holds the temporaries.
  sigset_t old;
  block_run_signals(&old);
  try {
    thread_ = std::thread(&thread::run, this);
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  started_ = true;
  return true;
}

void thread::run() {
  unsigned code = function_(arg_);
  std::lock_guard<std::mutex> lock(g_done_lock);
  code_ = code;
  done_ = true;
  g_done.notify_all();
}

bool thread::finished() const {
  std::lock_guard<std::mutex> lock(g_done_lock);
  return done_;
}

unsigned thread::exit_code() const {
  std::lock_guard<std::mutex> lock(g_done_lock);
  return code_;
}

void use_one_heap() { mallopt(M_ARENA_MAX, 1); }

namespace {

std::atomic<bool> g_large_blocks_kept{false};

constexpr size_t kHugePage = size_t(2) << 20;

// Gives the advice for the spans of unit bytes that the block covers whole.
void advise_spans(void* block, size_t size, uintptr_t unit, int advice) {
  const uintptr_t start = (uintptr_t(block) + unit - 1) / unit * unit;
  const uintptr_t end = (uintptr_t(block) + size) / unit * unit;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, advice);
}

// Grows the heap by a block of `size` bytes at once, asks for the huge
// pages it covers whole, and frees it: the block stays at the heap's top
// for what comes next while the heap keeps that much free there. A page
// touched for the first time costs far more than the writing into it, above
// all in a virtual machine (about 11 us on the one measured, against 0.2 us for each 4 KiB
// of a huge page): one fault then serves 2 MiB.
void grow_heap_by(size_t size) {
  if (void* block = std::malloc(size)) {
    advise_spans(block, size, kHugePage, MADV_HUGEPAGE);
    std::free(block);
  }
}

}  // namespace

void keep_heap_between_documents() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (g_large_blocks_kept) return;
    // Just under three huge pages' span holds two whole ones wherever it
    // starts (but for a start within 64 KiB past a boundary): the heap a
    // search of small documents fills anyway, so its peak stays. More would
    // be resident whole on a run that needs less.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    grow_heap_by(3 * kHugePage - 64 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
  });
}

void keep_large_blocks() {
  // Page images and canvases of a megabyte or more come and go all the time.
  // glibc raises its thresholds toward these only as it frees mapped blocks,
  // and until then gives their pages back, to touch them anew for the next
  // image: blocks of up to 32 MiB stay in the heap from the start, and the
  // heap keeps up to 64 MiB free at its top, the most its own rule reaches.
  static std::once_flag once;
  std::call_once(once, [] {
    g_large_blocks_kept = true;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  });
}

void grow_heap_in_huge_pages() {
  // The heap's next 31 MiB, under the trim threshold of keep_large_blocks.
  static std::once_flag once;
  std::call_once(once, [] {
    keep_large_blocks();
    grow_heap_by(size_t(31) << 20);
  });
}

void map_pages_for_writing(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // An older kernel refuses the advice: the pages then come as touched.
  advise_spans(block, size, page, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

void ask_huge_pages(void* block, size_t size) {
  advise_spans(block, size, kHugePage, MADV_HUGEPAGE);
}

bool wait_all(thread* const* threads, int count) {
  if (!valid(threads, count)) return false;
  std::unique_lock<std::mutex> lock(g_done_lock);
  g_done.wait(lock, [&] {
    for (int i = 0; i < count; ++i)
      if (!threads[i]->done_) return false;
    return true;
  });
  return true;
}

int wait_any(thread* const* threads, int count) {
  if (!valid(threads, count)) return -1;
  std::unique_lock<std::mutex> lock(g_done_lock);
  int found = -1;
  g_done.wait(lock, [&] {
    for (int i = 0; i < count; ++i)
      if (threads[i]->done_) {
        found = i;
        return true;
      }
    return false;
  });
  return found;
}

}  // namespace plat

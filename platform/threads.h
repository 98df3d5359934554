// Worker threads: a thread is made suspended and starts
// when resumed; it ends by returning its status from the thread function
// (never by a forced exit); callers wait for all or any of at most 64 threads.
// Threads that hand work to each other meet under a mutex and wait on its
// conditions (a slim lock and condition variables).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat {

constexpr int kMaxWaitThreads = 64;

using thread_function = unsigned (*)(void* arg);

class thread {
 public:
  thread(thread_function function, void* arg) : function_(function), arg_(arg) {}
  ~thread();  // waits for a started thread to end
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // Starts the thread; false when it could not be started or already was.
  bool resume();
  bool started() const { return started_; }
  bool finished() const;
  // The status the thread function returned; valid once finished.
  unsigned exit_code() const;

 private:
  friend bool wait_all(thread* const* threads, int count);
  friend int wait_any(thread* const* threads, int count);
  void run();

  thread_function function_;
  void* arg_;
  std::thread thread_;
  bool started_ = false;
  bool done_ = false;  // guarded by the process-wide completion lock
  unsigned code_ = 0;
};

// A lock that is not re-entrant, and conditions to wait on while holding it.
class mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

 private:
  friend class condition;
  std::mutex mutex_;
};

class condition {
 public:
  condition() = default;
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;
  // Leaves m, which the caller holds, waits until notified (or woken
  // spuriously: callers test what they wait for again) and enters m again.
  void wait(mutex& m) {
    std::unique_lock<std::mutex> lock(m.mutex_, std::adopt_lock);
    cond_.wait(lock);
    lock.release();
  }
  void notify_one() { cond_.notify_one(); }
  void notify_all() { cond_.notify_all(); }

 private:
  std::condition_variable cond_;
};

// Makes the runtime heap serve every thread from one arena, as the one heap
// of the Windows runtime does. glibc gives each thread an arena of its own
// otherwise, and an arena keeps what was freed in it, so a few worker
// threads that each once held a page's pixmaps would hold megabytes for the
// rest of the run. Call it before the first thread starts.
void use_one_heap();
// For a run of documents one after another: blocks of up to 4 MiB come
// from the heap and up to 8 MiB freed at its top stay there, so what one
// document frees serves the next instead of being given back and touched
// anew. The heap's next 4 MiB or so, which nearly any run of documents
// fills, are asked for in huge pages. Once per process; after
// keep_large_blocks it changes nothing.
void keep_heap_between_documents();
// For a run that draws page images: large blocks freed stay in the heap for
// the next ones. A search alone does without, its peak memory smaller. Once
// per process.
void keep_large_blocks();
// For a run that draws many page images: the same, and the heap's next
// megabytes are asked for in huge pages, which a run of a few images does
// without (each huge page touched is resident whole). Once per process.
void grow_heap_in_huge_pages();
// Maps the pages of a block about to be written whole in one call, where the
// system can: touched one at a time, each costs a fault of its own. The
// block's contents are unchanged.
void map_pages_for_writing(void* block, size_t size);
// Asks for huge pages where a block about to be written covers 2 MiB spans
// whole, where the system gives them on request: each span touched then
// costs one fault, not one for each of its pages, and a span left untouched
// costs nothing. The block's contents are unchanged.
void ask_huge_pages(void* block, size_t size);

// Waits until every thread has ended. False (without waiting) for a count
// outside 1..64 or a thread that was never started.
bool wait_all(thread* const* threads, int count);
// Waits until one thread has ended and gives its index (the lowest of those
// ended); -1 (without waiting) for the same bad arguments.
int wait_any(thread* const* threads, int count);

}  // namespace plat

// A process of the run's that works ahead of this one and hands over what
// it makes as bytes on a pipe, so that the two work side by side: this one
// reads what is ready as it needs it.
//
// Invariants:
// - The process holds nothing of this one's but the pipe's write end and
//   the standard descriptors; it never outlives this process (killed as
//   this one ends, however it ends), and every signal has its default
//   action in it from its first instruction: nothing of this process's
//   handlers (its files removed, its workers ended) runs there.
// - It is in the pid table (platform/worker_process.h) while it may run,
//   so that a signal that ends the run ends it too; it is waited for before
//   the object is gone.
// - Its bytes come in the order written. The end of what came (read()
//   false) is the end of the pipe: the process ended, or was killed part
//   way; the reader tells the two apart by what the bytes say.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

class process_ahead {
 public:
  process_ahead() = default;
  ~process_ahead() { stop(); }
  process_ahead(const process_ahead&) = delete;
  process_ahead& operator=(const process_ahead&) = delete;

  // Forks the process, which runs `work` with the pipe's write end and then
  // ends: false, nothing forked, when none can be made.
  bool start(const std::function<void(int fd)>& work);
  // Appends what came to *bytes, waiting for some: false at the end.
  bool read(std::string* bytes);
  // Ends the process, at once when it still runs, and waits for it.
  void stop();

 private:
  static constexpr size_t kReadStep = 64 * 1024;

  pid_t pid_ = -1;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;  // each read's, once one is done
};

// In the process ahead: writes all of the bytes, false once nobody reads
// them.
bool write_ahead(int fd, std::string_view bytes);

}  // namespace plat

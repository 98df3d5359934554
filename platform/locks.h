// Critical sections for the engine's lock ids.
//
// The engine's critical sections are re-entrant (the thread holding one may
// enter it again, as store eviction does), so each is a recursive mutex.
#pragma once

#include <mutex>

namespace plat {

class critical_section {
 public:
  critical_section() = default;
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace plat

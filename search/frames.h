// The frames between the main process of a search and its workers, over a
// stream socket each, and the descriptors passed with them.
//
// Invariants:
// - A frame is a 32-bit length (of what follows), a type byte and its
//   fields: integers little-endian, texts with their length first. It is
//   acted on only once whole, and frames are acted on in the order written.
// - A descriptor passed with a frame arrives with the frame's first bytes,
//   never after the frame, and descriptors arrive in the order sent: the
//   reader that keeps them in that order has each one by the time its frame
//   is whole.
// - Requests go to a worker, answers come from it; a page number in an
//   answer is a page index from 0, or the open or close phase of its
//   document.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "search/rules.h"

namespace frames {

// Main process to worker.
enum class request : uint8_t {
  open = 1,  // document, flags, path (UTF-16 units)
  grant,     // document, first page, end page, flags: search them
  close,     // document, flags: close it
  // While a document is open, a worker takes the grants and the close of
  // that document first, the other requests waiting behind them.
  split,    // document, the helper's number for it: fork a helper that has it open as this worker has
  reap,     // pid: a helper of this worker that has ended, its end seen
  release,  // temporary: an image handed over, named or removed now
};

// Worker to main process.
enum class answer : uint8_t {
  piece = 10,  // document, page, kind, what was put out
  opened,      // document, page count (-1: not opened), path in the user's character set, exit code,
               // microseconds the open took
  page,        // document, page, outcome, exit code, microseconds it took: the page has ended
  closed,      // document, exit code
  helper,      // document, pid (-1: none could be made), next page in sequence (-1: none), failing pages in a row;
               // the helper's socket rides with it
};

// Flags of a request.
constexpr uint32_t QUIET = 1;    // put out nothing of it (its output is out already, or another's)
constexpr uint32_t CAREFUL = 2;  // answer after each page, so that a death falls on the page it had
constexpr uint32_t CLOSE_AT_END =
    4;                          // close the document once the grant reaches its last page, or its pages are skipped
constexpr uint32_t ANSWER = 8;  // answer once it is done, whatever follows

class frame_out {
 public:
  template <class Type>
  explicit frame_out(Type type) : bytes_(4, '\0') {
    bytes_ += char(type);
  }
  frame_out& u32(uint32_t v);
  frame_out& i32(int32_t v) { return u32(uint32_t(v)); }
  frame_out& str(std::string_view s);
  // The frame, its length filled in.
  std::string done();
  // Appends the frame to `out`.
  void append_to(std::string& out);

 private:
  std::string bytes_;
};

class frame_in {
 public:
  explicit frame_in(std::string_view body);
  uint8_t type() const { return type_; }
  uint32_t u32();
  int32_t i32() { return int32_t(u32()); }
  std::string str();
  // False once a field ran past the frame's end.
  bool ok() const { return ok_; }

 private:
  uint32_t fail();
  const char* p_;
  const char* end_;
  uint8_t type_ = 0;
  bool ok_ = true;
};

std::string u16_bytes(const std::u16string& s);
std::u16string u16_from(const std::string& bytes);

// The next whole frame (type and fields) of `inbox` from `at`, which moves
// past it: false when no whole frame is there yet.
bool take_frame(const std::string& inbox, size_t& at, std::string_view* body);

// Writes all of `bytes` to a blocking socket, with the descriptor `fd`
// riding with its first byte (-1: none): false when the other end is gone.
bool send_all(int socket, std::string_view bytes, int fd = -1);

// What a read of a non-blocking socket came to.
enum class received { some, none, ended };
// Reads what waits on the socket onto `inbox`, and the descriptors that
// came with it (close-on-exec) onto `fds`.
received receive(int socket, std::string* inbox, std::deque<int>* fds);

}  // namespace frames

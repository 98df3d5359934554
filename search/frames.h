// The frames between the main process of a search and its workers, over a
// stream socket each, and the descriptors passed with them: one struct for
// each request and each answer, written and read by the functions here,
// which both sides call.
//
// Invariants:
// - A frame is a 32-bit length (of what follows), a type byte and its
//   fields, in the order of the struct's members: integers little-endian,
//   texts with their length first. It is acted on only once whole, and
//   frames are acted on in the order written.
// - A frame that a field runs past, or of a type unknown, is read as none:
//   decode() gives false.
// - A descriptor passed with a frame arrives with the frame's first bytes,
//   never after the frame, and descriptors arrive in the order sent: the
//   reader that keeps them in that order has each one by the time its frame
//   is whole.
// - Requests go to a worker, answers come from it; a page number in an
//   answer is a page index from 0, or the open or close phase of its
//   document (search/rules.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/rules.h"

namespace frames {

// Flags of a request.
constexpr uint32_t QUIET = 1;    // put out nothing of it (its output is out already, or another's)
constexpr uint32_t CAREFUL = 2;  // answer after each page, so that a death falls on the page it had
constexpr uint32_t CLOSE_AT_END =
    4;                          // close the document once the grant reaches its last page, or its pages are skipped
constexpr uint32_t ANSWER = 8;  // answer once it is done, whatever follows

// Main process to worker. While a document is open, a worker takes the
// grants and the close of that document first, the other requests waiting
// behind them, but for the urgent ones, taken whenever they come (between
// two pages too).
struct open_request {  // open the document
  uint32_t doc = 0;
  uint32_t flags = 0;
  std::u16string path;
};
struct grant_request {  // search these pages
  uint32_t doc = 0;
  int32_t first = 0, end = 0;
  uint32_t flags = 0;
};
struct close_request {  // close it
  uint32_t doc = 0;
  uint32_t flags = 0;
};
struct split_request {  // urgent: fork a helper that has the document open as this worker has
  uint32_t doc = 0;
  uint32_t for_doc = 0;  // the helper's number for it
};
struct reap_request {  // urgent: a helper of this worker has ended, its end seen
  int32_t pid = 0;
};
struct release_request {  // urgent: an image handed over is named or removed now
  std::string temporary;
};
using request =
    std::variant<open_request, grant_request, close_request, split_request, reap_request, release_request>;

// The request that concerns the document, or none.
uint32_t document_of(const request& r);
bool urgent(const request& r);

// Worker to main process.
struct piece_answer {  // what was put out
  uint32_t doc = 0;
  int32_t page = 0;
  piece_kind kind = piece_kind::text;
  std::string text;           // a message, rows, or an image's temporary
  std::vector<size_t> ends;   // rows: where each ends in the text (below 2^32)
  std::string name;           // an image: its final name
};
struct opened_answer {
  uint32_t doc = 0;
  int32_t count = -1;  // pages; -1: not opened
  std::string ansi;    // its path in the user's character set
  int32_t exit_code = 0;
  uint32_t micros = 0;  // the open took
};
struct page_answer {  // the page has ended
  uint32_t doc = 0;
  int32_t page = 0;
  uint32_t outcome = 0;  // PAGE_FAILED and the like
  int32_t exit_code = 0;
  uint32_t micros = 0;  // it took
};
struct closed_answer {
  uint32_t doc = 0;
  int32_t exit_code = 0;
};
struct helper_answer {  // the helper's socket rides with it
  uint32_t doc = 0;
  int32_t pid = -1;               // -1: none could be made
  int32_t next_in_sequence = -1;  // -1: none
  int32_t failing = 0;            // failing pages in a row before it
};
using answer = std::variant<piece_answer, opened_answer, page_answer, closed_answer, helper_answer>;

// Appends the whole frame of each to `out`.
void encode(const request& r, std::string* out);
// An open request's frame, its path taken where it is.
void encode_open(uint32_t doc, uint32_t flags, std::u16string_view path, std::string* out);
void encode(const answer& a, std::string* out);
std::string encode(const request& r);
// The frame's body (its type and fields) read: false when it is none. One
// of the kind `*r` or `*a` holds already is read into it, its texts
// keeping their room.
bool decode(std::string_view body, request* r);
bool decode(std::string_view body, answer* a);
// The kind of answer the body says it is (its index in `answer`), or -1.
int answer_index(std::string_view body);

// Writes all of `bytes` to a blocking socket, with the descriptor `fd`
// riding with its first byte (-1: none): false when the other end is gone.
bool send_all(int socket, std::string_view bytes, int fd = -1);

// What a read of a socket came to.
enum class received { some, none, ended };

// What has come on a socket and is not yet taken: the start of a frame not
// yet whole, and the descriptors that came (close-on-exec), in order.
class inbox {
 public:
  inbox() = default;
  ~inbox() { clear(); }
  inbox(const inbox&) = delete;
  inbox& operator=(const inbox&) = delete;
  inbox(inbox&& other) noexcept;

  // Reads what waits on the socket, without waiting: its end (or a failure)
  // once nothing more will come.
  received read(int socket);
  // The next whole frame's body, valid until the next read: false when no
  // whole frame is there yet.
  bool take(std::string_view* body);
  // The next descriptor that came, -1 when none.
  int take_descriptor();
  // Drops what is there, closing the descriptors.
  void clear();

 private:
  std::string bytes_;
  size_t taken_ = 0;
  std::deque<int> fds_;
};

}  // namespace frames

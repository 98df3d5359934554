#include "search/worker_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/foundation/document.h"
#include "engine/pdf/document.h"
#include "platform/output_files.h"
#include "platform/threads.h"
#include "platform/worker_process.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/frames.h"
#include "search/inputs.h"
#include "search/messages.h"

namespace {

using namespace frames;
using clock_type = std::chrono::steady_clock;

// Answers gather up to this, or for this long, before they are written,
// unless a request asks for them sooner.
constexpr size_t kAnswersBuffer = 64 * 1024;
constexpr auto kAnswersDelay = std::chrono::milliseconds(20);

// Whether the open document has been repaired since it was opened.
int repairs(const gf_document* doc) {
  return doc && doc->kind == GF_DOCUMENT_PDF ? reinterpret_cast<const pdf_document*>(doc)->repair_attempted : 0;
}

// The main process is gone: so is the worker, as by SIGTERM, its
// temporaries removed by this thread's handler before it ends (sent to the
// process, another thread could take it while this one ended first).
[[noreturn]] void end_with_the_run() {
  ::raise(SIGTERM);
  ::_exit(1);
}

// The run is done. Under AddressSanitizer the worker lets go of the SDK as
// a run does as it ends, so that what is left is a leak, and checks: a leak
// ends it with the sanitizer's exit code, its report written whole.
[[noreturn]] void end_worker() {
#if defined(__SANITIZE_ADDRESS__)
  qm_api_terminate();
  plat::hold_off_ending_for_report();
  __lsan_do_leak_check();
#endif
  ::_exit(0);
}

class worker final : public output_recorder, public plat::commit_taker {
 public:
  worker(int socket, search_run& o, pid_t main) : fd_(socket), o_(o), main_(main) {}

  [[noreturn]] void run();

  // What the run puts out, as the main process takes it.
  void text(const std::string& text) override {
    if (!quiet_) answer(piece_answer{doc_, page_, piece_kind::text, text, {}, {}});
  }
  void rows(const csv_text& rows) override {
    if (quiet_) return;
    piece_answer p{doc_, page_, piece_kind::rows, rows.text, {}, {}};
    p.ends = rows.ends;
    answer(p);
  }
  // An image the SDK has written, named by the main process in its place.
  bool commit(const std::string& temporary, const std::string& name) override {
    if (quiet_) {
      plat::remove_handed(temporary);
      plat::release_temporary(temporary);
      return true;
    }
    answer(piece_answer{doc_, page_, piece_kind::image, temporary, {}, name});
    handing_.push_back(temporary);
    return true;
  }

 private:
  void answer(const frames::answer& a) {
    encode(a, &out_);
    if (!waiting_since_) waiting_since_ = clock_type::now();
  }
  // Writes the answers; the images they name are the main process's now,
  // and are so before the first byte goes: a signal that ended the worker
  // between the write and the marking would remove an image the main
  // process is to name. One whose answer never arrives whole is removed by
  // the main process as the worker's end is seen, or by the worker's own
  // end when the main process is gone.
  void flush() {
    count_unsent_ = false;
    if (out_.empty()) return;
    for (const std::string& t : handing_) plat::mark_handed(t);
    handing_.clear();
    if (!send_all(fd_, out_)) end_with_the_run();
    out_.clear();
    waiting_since_.reset();
  }
  void flush_if_due() {
    if (out_.size() >= kAnswersBuffer || (waiting_since_ && clock_type::now() - *waiting_since_ >= kAnswersDelay))
      flush();
  }

  // The next request to take, waiting for one (the answers written first):
  // while a document is open, the next that concerns it, the others
  // waiting behind; otherwise the first.
  request next_request();
  // Reads what waits on the socket, waiting for it when `wait`, into the
  // requests: false at its end.
  bool read_requests(bool wait);
  // Takes the request: true in a helper just made, whose work the request
  // at hand (a grant) is not.
  bool take(const request& r);
  // Takes the urgent requests that wait, at once: true in a helper just
  // made.
  bool take_urgent();

  void open(uint32_t doc, uint32_t flags, const std::u16string& path);
  void grant(uint32_t doc, int first, int end, uint32_t flags);
  void close(uint32_t flags);
  // True in the helper.
  bool split(uint32_t doc, uint32_t tag);
  void set_flags(uint32_t flags) {
    quiet_ = flags & QUIET;
    careful_ = flags & CAREFUL;
    // A careful request searches again where a worker died: when memory
    // runs short, the kernel takes the other workers first.
    plat::set_memory_kill_order(careful_ ? plat::memory_kill_order::after_other_workers
                                         : plat::memory_kill_order::first);
  }

  int fd_;
  search_run& o_;
  const pid_t main_;
  frames::inbox inbox_;                                  // what came and is not yet read as requests
  std::deque<request> requests_;                         // whole requests not yet taken, in order
  bool ended_ = false;                                   // the socket's end was read
  std::string out_;                                      // answers not yet written
  std::vector<std::string> handing_;                     // the images they name
  std::optional<clock_type::time_point> waiting_since_;  // of the oldest of them
  // The document open.
  bool open_ = false;
  uint32_t doc_ = 0;
  std::u16string path_;
  std::string ansi_, label_;
  int count_ = 0;
  bool count_unsent_ = false;  // the open's answer is not yet written
  int next_in_sequence_ = -1;  // the next page one run would search, while every page before it was searched here
  failing_pages failing_;      // of those, failing pages in a row
  // The request at hand.
  int page_ = kOpenPhase;
  bool quiet_ = false;
  bool careful_ = false;
};

bool worker::read_requests(bool wait) {
  if (wait) {
    pollfd p = {fd_, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
  const received r = inbox_.read(fd_);
  std::string_view body;
  while (inbox_.take(&body)) {
    request q;
    // What it cannot read is no request of this program's.
    if (!decode(body, &q)) end_with_the_run();
    requests_.push_back(std::move(q));
  }
  if (r == received::ended) ended_ = true;
  return r != received::ended;
}

request worker::next_request() {
  for (;;) {
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
      if (open_ && document_of(*it) != doc_ && !urgent(*it)) continue;
      request taken = std::move(*it);
      requests_.erase(it);
      return taken;
    }
    flush();
    // The main process closes its end once the run is done; one killed
    // closes it too as it ends, before its death is told here.
    if (ended_) {
      if (!plat::process_ending(main_)) end_worker();
      end_with_the_run();
    }
    read_requests(true);
  }
}

bool worker::take_urgent() {
  // At the socket's end the requests read are still taken; the worker ends
  // once they run out.
  if (!ended_) read_requests(false);
  for (auto it = requests_.begin(); it != requests_.end();) {
    if (!urgent(*it)) {
      ++it;
      continue;
    }
    const request taken = std::move(*it);
    it = requests_.erase(it);
    if (take(taken)) return true;
  }
  return false;
}

void worker::open(uint32_t doc, uint32_t flags, const std::u16string& path) {
  if (open_) close(0);
  doc_ = doc;
  set_flags(flags);
  page_ = kOpenPhase;
  path_ = path;
  o_.exit_code = 0;
  ansi_.clear();
  const auto began = clock_type::now();
  count_ = open_for_search(path_, o_, &ansi_);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - began).count();
  flush_rows(o_);
  open_ = count_ >= 0;
  label_ = o_.options.progress && open_ ? progress_label(path_) : std::string();
  next_in_sequence_ = 0;
  failing_ = failing_pages();
  answer(opened_answer{doc_, count_, ansi_, o_.exit_code, uint32_t(std::min<int64_t>(took, UINT32_MAX))});
  count_unsent_ = true;
  if (careful_) flush();
}

void worker::grant(uint32_t doc, int first, int end, uint32_t flags) {
  if (!open_) return;  // its open failed: the main process knows
  doc_ = doc;
  set_flags(flags);
  if (first != next_in_sequence_) {
    next_in_sequence_ = -1;
    failing_ = failing_pages();
  }
  const int last = std::min(end, count_);
  // A document longer than its first grant: the main process hands its
  // other pages out as soon as it knows how many there are.
  if (count_unsent_ && last < count_) flush();
  bool skipped = false;
  for (int k = std::max(first, 0); k < last; ++k) {
    // A helper asked for between two pages is made at once; it goes on
    // with the pages the main process hands it, not these.
    if (take_urgent()) return;
    page_ = k;
    o_.exit_code = 0;
    const uint64_t told = o_.library_messages_told;
    const uint64_t short_of_space = plat::writes_short_of_space();
    const int repaired = repairs(qm_state.document);
    const auto began = clock_type::now();
    const bool ok = search_one_page(label_, ansi_, path_, k, o_, write_page_hits);
    // The page's image ends with the page: what it says comes before
    // anything of the next one, as in one run.
    settle_hit_image(o_, true);
    flush_rows(o_);
    const uint32_t outcome = (ok ? 0 : PAGE_FAILED) | (o_.library_messages_told != told ? PAGE_LIBRARY : 0) |
                             (repairs(qm_state.document) != repaired ? PAGE_REPAIRED : 0) |
                             (plat::writes_short_of_space() != short_of_space ? PAGE_NO_SPACE : 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - began).count();
    answer(page_answer{doc_, k, outcome, o_.exit_code, uint32_t(std::min<int64_t>(took, UINT32_MAX))});
    if (next_in_sequence_ == k) {
      next_in_sequence_ = k + 1;
      // As one run: the rest of the file is skipped.
      if (failing_.skips_after(k, count_, !ok, quiet_)) {
        skipped = true;
        break;
      }
    }
    if (careful_)
      flush();
    else
      flush_if_due();
  }
  if ((flags & CLOSE_AT_END) && (end >= count_ || skipped)) close(flags);
  if (flags & ANSWER) flush();
}

void worker::close(uint32_t flags) {
  if (!open_) return;
  set_flags(flags);
  page_ = kClosePhase;
  o_.exit_code = 0;
  close_after_search(o_);
  settle_hit_image(o_, true);
  flush_rows(o_);
  open_ = false;
  answer(closed_answer{doc_, o_.exit_code});
  if (careful_) flush();
}

bool worker::split(uint32_t doc, uint32_t tag) {
  flush();
  int sv[2] = {-1, -1};
  const pid_t pid = !open_                                                          ? -1
                    : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0 ? plat::fork_helper(main_)
                                                                                    : -1;
  if (pid == 0) {
    // The helper: the document open as here, its pages read, fonts loaded
    // and caches filled; this worker's socket, requests and images are not
    // its own.
    ::close(fd_);
    ::close(sv[0]);
    fd_ = sv[1];
    inbox_.clear();
    requests_.clear();
    doc_ = tag;
    plat::let_go_of_temporaries();
    return true;
  }
  // The helper's end is the helper's alone; this one is the main
  // process's once sent.
  if (sv[1] >= 0) ::close(sv[1]);
  std::string f;
  encode(helper_answer{doc, pid > 0 ? pid : -1, next_in_sequence_, failing_.in_a_row()}, &f);
  if (!send_all(fd_, f, pid > 0 ? sv[0] : -1)) end_with_the_run();
  if (sv[0] >= 0) ::close(sv[0]);
  return false;
}

bool worker::take(const request& r) {
  if (const auto* q = std::get_if<open_request>(&r)) {
    open(q->doc, q->flags, q->path);
  } else if (const auto* q = std::get_if<grant_request>(&r)) {
    grant(q->doc, q->first, q->end, q->flags);
  } else if (const auto* q = std::get_if<close_request>(&r)) {
    if (open_) doc_ = q->doc;
    close(q->flags);
  } else if (const auto* q = std::get_if<split_request>(&r)) {
    return split(q->doc, q->for_doc);
  } else if (const auto* q = std::get_if<reap_request>(&r)) {
    const pid_t pid = q->pid;
    plat::reap_ended(&pid, 1);
  } else if (const auto* q = std::get_if<release_request>(&r)) {
    plat::release_temporary(q->temporary);
  }
  return false;
}

void worker::run() {
  for (;;) take(next_request());
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Called as AddressSanitizer begins a report, in any process of the run.
// The main process ending the workers, or the run, must not cut the report
// off.
extern "C" void __asan_on_error() { plat::hold_off_ending_for_report(); }
#endif

void run_worker(int socket, search_run& o, pid_t main_process) {
  worker w(socket, o, main_process);
  o.recorder = &w;
  plat::set_commit_taker(&w);
  plat::set_temporary_taker(long(main_process));
  // A run on one processor: the others are the other workers'.
  qm_set_processor_count(1);
  // Each worker's heap grows by a large step at a time and keeps what it
  // freed: a worker goes through many documents, and each page of memory
  // touched for the first time costs a fault of its own.
  plat::grow_heap_in_huge_pages();
  w.run();
}

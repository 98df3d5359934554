#include "search/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/foundation/document.h"
#include "engine/pdf/document.h"
#include "platform/codepage.h"
#include "platform/file_map.h"
#include "platform/output_files.h"
#include "platform/worker_process.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/inputs.h"
#include "search/messages.h"

namespace {

// ---------------------------------------------------------------------------
// Frames between the main process and a worker: a 32-bit length (of what
// follows), a type byte and the fields, integers little-endian, texts with
// their length first.

enum : uint8_t {
  // To a worker.
  MSG_OPEN = 1,  // document, path (UTF-16 units)
  MSG_GRANT,     // document, first page, end page: search them; first == end: close the document
  MSG_RELEASE,   // a temporary that the main process has named or removed
  MSG_SPLIT,     // document: fork a helper that has it open as this worker has
  // From a worker.
  MSG_PIECE = 10,  // document, page, kind, what was put out
  MSG_OPENED,      // document, page count (-1: not opened), path in the user's character set, exit code
  MSG_PAGE,        // document, page, flags, exit code, microseconds it took: the page has ended
  MSG_CLOSED,      // document, exit code
  MSG_HELPER,      // document, pid (-1: none could be made), with the helper's socket
};

enum : uint8_t { PIECE_TEXT, PIECE_ROWS, PIECE_IMAGE };

// What a page's search came to, besides what it put out.
enum : uint8_t {
  PAGE_FAILED = 1,    // an engine error ended it
  PAGE_LIBRARY = 2,   // the libraries said something while its text was read
  PAGE_REPAIRED = 4,  // the file was repaired while it was searched
};

// The pages' places of what a document's open and close put out.
constexpr int kOpenPhase = -1;
constexpr int kClosePhase = INT_MAX;

class frame_out {
 public:
  explicit frame_out(uint8_t type) : bytes_(4, '\0') { bytes_ += char(type); }
  frame_out& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += char(v >> (8 * i));
    return *this;
  }
  frame_out& i32(int32_t v) { return u32(uint32_t(v)); }
  frame_out& str(std::string_view s) {
    u32(uint32_t(s.size()));
    bytes_.append(s.data(), s.size());
    return *this;
  }
  std::string done() {
    const uint32_t n = uint32_t(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i) bytes_[i] = char(n >> (8 * i));
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

class frame_in {
 public:
  explicit frame_in(std::string_view body) : p_(body.data()), end_(body.data() + body.size()) {
    type_ = p_ < end_ ? uint8_t(*p_++) : 0;
  }
  uint8_t type() const { return type_; }
  uint32_t u32() {
    if (end_ - p_ < 4) return fail();
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p_[i])) << (8 * i);
    p_ += 4;
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
  std::string str() {
    const uint32_t n = u32();
    if (size_t(end_ - p_) < n) return fail(), std::string();
    std::string s(p_, n);
    p_ += n;
    return s;
  }
  bool ok() const { return ok_; }

 private:
  uint32_t fail() {
    ok_ = false;
    p_ = end_;
    return 0;
  }
  const char* p_;
  const char* end_;
  uint8_t type_ = 0;
  bool ok_ = true;
};

std::string u16_bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

std::u16string u16_from(const std::string& bytes) {
  std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
  return s;
}

// Takes the next whole frame (type and fields) off the front of `inbox`.
bool take_frame(std::string& inbox, size_t& at, std::string* body) {
  if (inbox.size() - at < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(inbox[at + i])) << (8 * i);
  if (inbox.size() - at - 4 < n) return false;
  body->assign(inbox, at + 4, n);
  at += 4 + n;
  return true;
}

// ---------------------------------------------------------------------------
// The worker.

bool read_frame(int fd, std::string* body) {
  char head[4];
  if (!plat::read_fully(fd, head, 4)) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(head[i])) << (8 * i);
  body->resize(n);
  return plat::read_fully(fd, body->data(), n);
}

// Whether the open document has been repaired since it was opened.
int repairs(const gf_document* doc) {
  return doc && doc->kind == GF_DOCUMENT_PDF ? reinterpret_cast<const pdf_document*>(doc)->repair_attempted : 0;
}

// What the worker puts out goes to the main process, tagged with its
// document and page.
class worker_side final : public output_recorder {
 public:
  explicit worker_side(int fd) : fd_(fd) {}

  void text(const std::string& text) override { send(piece(PIECE_TEXT).str(text).done()); }
  void rows(const csv_text& rows) override {
    frame_out f = piece(PIECE_ROWS);
    f.str(rows.text).u32(uint32_t(rows.ends.size()));
    for (size_t end : rows.ends) f.u32(uint32_t(end));
    send(f.done());
  }
  void image(const std::string& temporary, const std::string& name) {
    send(piece(PIECE_IMAGE).str(temporary).str(name).done());
  }
  // The main process is gone when this cannot be written: so is the run.
  void send(const std::string& frame) {
    if (plat::write_all(fd_, frame.data(), frame.size()) != frame.size()) ::_exit(1);
  }
  // The frame with a descriptor for the main process.
  void send_with(const std::string& frame, int fd) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io = {const_cast<char*>(frame.data()), frame.size()};
    msghdr m = {};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    while ((n = ::sendmsg(fd_, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n < 0) ::_exit(1);
    if (size_t(n) < frame.size()) send(frame.substr(size_t(n)));
  }
  int fd() const { return fd_; }
  void set_fd(int fd) { fd_ = fd; }

  uint32_t doc = 0;
  int page = kOpenPhase;

 private:
  frame_out piece(uint8_t kind) {
    frame_out f(MSG_PIECE);
    f.u32(doc).i32(page).u32(kind);
    return f;
  }
  int fd_;
};

worker_side* g_worker = nullptr;

// An image the SDK has written is named by the main process in its place.
bool hand_image(const std::string& temporary, const std::string& name) {
  g_worker->image(temporary, name);
  return true;
}

// Forks a helper that has the open document as this worker has it, its
// pages read, fonts loaded and caches filled: true in the helper, which
// then talks to the main process through a socket of its own and lets this
// worker's images go; false here, once the main process has that socket.
bool split_off(worker_side& out) {
  int sv[2];
  const pid_t pid = !qm_state.document                                              ? -3
                    : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0 ? plat::fork_worker()
                                                                                      : -2;
  if (pid == 0) {
    ::close(sv[0]);
    ::close(out.fd());
    out.set_fd(sv[1]);
    plat::let_go_of_temporaries();
    return true;
  }
  frame_out f(MSG_HELPER);
  f.u32(out.doc).i32(pid > 0 ? pid : -1);
  if (pid > 0) {
    out.send_with(f.done(), sv[0]);
  } else {
    out.send(f.done());
  }
  if (pid > 0 || pid == -1) {
    ::close(sv[0]);
    ::close(sv[1]);
  }
  return false;
}

// Whether a message waits, so that one between two pages is read at once.
bool message_waits(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

[[noreturn]] void worker_main(int fd, search_options& o) {
  // Its helpers end by themselves, unwaited for.
  ::signal(SIGCHLD, SIG_IGN);
  worker_side out(fd);
  g_worker = &out;
  o.recorder = &out;
  plat::set_commit_provider(hand_image);
  // A run on one processor: the others are the other workers'.
  qm_set_processor_count(1);
  std::u16string path;
  std::string ansi, label, body;
  for (;;) {
    if (!read_frame(out.fd(), &body)) ::_exit(0);
    frame_in in(body);
    switch (in.type()) {
      case MSG_OPEN: {
        out.doc = in.u32();
        path = u16_from(in.str());
        out.page = kOpenPhase;
        o.exit_code = 0;
        ansi.clear();
        const int count = open_for_search(path, o, &ansi);
        flush_rows(o);
        label = o.progress ? progress_label(path) : std::string();
        out.send(frame_out(MSG_OPENED).u32(out.doc).i32(count).str(ansi).i32(o.exit_code).done());
        break;
      }
      case MSG_GRANT: {
        out.doc = in.u32();
        const int first = in.i32(), end = in.i32();
        if (first >= end) {
          out.page = kClosePhase;
          o.exit_code = 0;
          close_after_search(o);
          settle_hit_image(o, true);
          flush_rows(o);
          out.send(frame_out(MSG_CLOSED).u32(out.doc).i32(o.exit_code).done());
          break;
        }
        bool helper = false;
        for (int k = first; k < end; ++k) {
          // A helper asked for between two pages is made at once; it goes
          // on with the pages the main process hands it, not these.
          while (!helper && message_waits(out.fd())) {
            if (!read_frame(out.fd(), &body)) ::_exit(0);
            frame_in between(body);
            if (between.type() == MSG_RELEASE) {
              plat::release_temporary(between.str());
            } else if (between.type() == MSG_SPLIT) {
              helper = split_off(out);
            } else {
              ::_exit(1);
            }
          }
          if (helper) break;
          out.page = k;
          o.exit_code = 0;
          const uint64_t told = o.library_messages_told;
          const int repaired = repairs(qm_state.document);
          const auto began = std::chrono::steady_clock::now();
          const bool ok = search_one_page(label, ansi, path, k, o, write_page_hits);
          // The page's image ends with the page: what it says comes before
          // anything of the next one, as in one run.
          settle_hit_image(o, true);
          flush_rows(o);
          const uint32_t flags = (ok ? 0 : PAGE_FAILED) | (o.library_messages_told != told ? PAGE_LIBRARY : 0) |
                                 (repairs(qm_state.document) != repaired ? PAGE_REPAIRED : 0);
          const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
          out.send(frame_out(MSG_PAGE)
                       .u32(out.doc)
                       .i32(k)
                       .u32(flags)
                       .i32(o.exit_code)
                       .u32(uint32_t(std::min<int64_t>(took.count(), UINT32_MAX)))
                       .done());
        }
        break;
      }
      case MSG_RELEASE:
        plat::release_temporary(in.str());
        break;
      case MSG_SPLIT:
        split_off(out);
        break;
      default:
        ::_exit(1);
    }
  }
}

// ---------------------------------------------------------------------------
// The main process.

// A fixed table for the signal handlers, which end the workers.
constexpr int kMostWorkers = 256;
std::atomic<pid_t> g_pids[kMostWorkers];
std::atomic<int> g_pid_count{0};
pid_t g_main_pid = 0;

// Workers are noted as they are made and forgotten once waited for, so that
// a signal ends no process that has taken the number of one gone.
void note_pid(pid_t pid) {
  const int n = g_pid_count.load(std::memory_order_relaxed);
  if (n >= kMostWorkers) return;
  g_pids[n].store(pid, std::memory_order_relaxed);
  g_pid_count.store(n + 1, std::memory_order_relaxed);
}

void forget_pid(pid_t pid) {
  for (int i = 0; i < g_pid_count.load(); ++i)
    if (g_pids[i].load() == pid) g_pids[i].store(-1);
}

void end_workers_on_signal() {
  if (::getpid() != g_main_pid) return;
  pid_t pids[kMostWorkers];
  const int n = g_pid_count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) pids[i] = g_pids[i].load(std::memory_order_relaxed);
  plat::end_workers(pids, n);
}

// Pages handed out at once, within these bounds: enough to make the
// round trip cheap, few enough for idle workers to share a long document.
constexpr int kLeastBatch = 2;
constexpr int kMostBatch = 32;
// A worker joins a document whose pages not yet handed out would take at
// least this long by the pages searched so far (opening it again and
// reading its fonts again costs tens of milliseconds), or, before any page
// has told how long it takes, are at least kLeastToJoin.
constexpr uint64_t kWorthJoining = 150000;  // microseconds
constexpr int kLeastToJoin = 32;
// The documents, from the first not yet out, that may be under way (the
// largest first), and those the walk may have found beyond it: enough for
// the workers to go on while a long one holds what is out, and for a long
// one found late to be begun early.
constexpr int kDocumentsAhead = 1024;
constexpr size_t kItemsAhead = 4096;
// What the workers have put out that waits for what comes before it, past
// which only the first document not yet out is begun, and the workers of
// the others get no more pages until it goes out.
constexpr size_t kMostHeld = size_t(64) << 20;
// Images a worker has handed over that wait to be named, past which it gets
// no more pages of a document that is not the first not yet out: each holds
// one of the process's temporaries.
constexpr size_t kMostHandedImages = plat::kMostHeldTemporaries / 4;
// The failing pages in a row after which a file's other pages are skipped.
constexpr int kFailingInARow = MAX_FAILING_PAGES_IN_A_ROW;

struct piece {
  uint8_t kind = PIECE_TEXT;
  csv_text text;     // a message, rows, or an image's temporary (text.text)
  std::string name;  // an image's name
  int worker = -1;   // who holds an image's temporary
};

struct page_output {
  std::vector<piece> pieces;
  size_t written = 0;        // pieces put out: a page searched in order is put out as it comes
  bool in_sequence = false;  // searched by a worker that searched every page before it
  bool ended = false;
  uint32_t flags = 0;
  int exit_code = 0;
  bool dropping = false;  // the output failed before an image of it: the rest of that goes
  bool doubt = false;     // its worker died on it: to be searched again
  int death = -1;      // its worker died on it, and so would one run: that worker's status
};

struct document {
  std::u16string path;
  std::string ansi;
  uint64_t size = 0;  // of the file: the larger are begun first
  int count = -1;
  bool assigned = false;  // its first open is under way or done
  bool opened = false;    // that open has said how it went
  int next_grant = 0;
  uint64_t page_time = 0;  // microseconds of the pages searched so far
  int pages_timed = 0;
  int holders = 0;     // workers that have it open, or are opening it
  bool split = false;  // more than one worker had it open
  bool helper_asked = false;  // a helper is being forked for it
  bool stop_granting = false;
  int sequence_failing = 0;  // failing pages in a row among those searched in order
  bool again = false;        // searched again in order by one worker
  int skip_until = 0;        // then: pages before it are already out
  bool abandoned = false;    // another record searches it again; what comes is dropped
  bool done = false;         // all of it is out
  std::map<int, page_output> pages;
  // How far it is out.
  bool open_written = false;
  int next_write = 0;
  int failing = 0;
  bool skipped = false;
  bool pages_ended = false;
  bool repair_seen = false;
};

struct worker {
  pid_t pid = -1;
  int fd = -1;
  bool alive = false;
  std::string inbox;
  std::string outbox;
  uint32_t doc = 0;  // the document it has open or is opening; 0 none
  bool joining = false;
  int page = kOpenPhase;  // the page it searches, or the phase
  int grant_end = 0;
  bool in_sequence = false;  // the pages of its grant
  int next_in_sequence = -1;
  std::set<std::string> temporaries;  // handed here, not yet named or removed
  bool helper = false;       // a worker's fork, no child of this process
  bool asked = false;        // asked for a helper that has not come yet
  std::deque<int> received;  // descriptors that came with its frames
};

struct item {
  uint32_t doc = 0;  // 0: a message of the walk
  std::string text;
};

// Sets the walk's taking of messages aside while the main process puts out.
class recorder_aside {
 public:
  explicit recorder_aside(search_options& o) : o_(o), saved_(o.told_elsewhere) { o.told_elsewhere = nullptr; }
  ~recorder_aside() { o_.told_elsewhere = saved_; }

 private:
  search_options& o_;
  output_recorder* saved_;
};

class worker_pool {
 public:
  worker_pool(search_options& o, int count) : o_(o), most_(count) {}
  ~worker_pool() { shut_down(); }

  // Starts the first worker: false when none can be.
  bool start() { return start_worker() != nullptr; }

  void add_file(const std::u16string& path) {
    const uint32_t id = next_id_++;
    document& d = docs_[id];
    ++unassigned_;
    d.path = path;
    std::string ansi;
    struct stat st;
    if (plat::utf16_to_ansi(path, &ansi) && ::stat(ansi.c_str(), &st) == 0) d.size = uint64_t(st.st_size);
    items_.push_back({id, {}});
    pump(false);
    // The walk waits while enough is ahead of what is out.
    while (!o_.stopped && items_.size() > kItemsAhead) pump(true);
  }

  void add_text(const std::string& text) { items_.push_back({0, text}); }

  void finish() {
    while (!o_.stopped && !items_.empty()) pump(true);
    shut_down();
    if (death_ >= 0 && WIFSIGNALED(death_)) {
      // As one run would have ended: by the signal.
      std::fflush(nullptr);
      ::signal(WTERMSIG(death_), SIG_DFL);
      ::raise(WTERMSIG(death_));
    }
    if (death_ >= 0) o_.exit_code = 1;
  }

 private:
  // --- workers

  // Helpers asked for count as workers: they come.
  bool can_start_worker() const { return alive() < most_ && workers_.size() < size_t(kMostWorkers); }

  worker* start_worker() {
    if (!can_start_worker()) return nullptr;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    const pid_t pid = plat::fork_worker();
    if (pid < 0) {
      ::close(sv[0]);
      ::close(sv[1]);
      return nullptr;
    }
    if (pid == 0) {
      plat::set_signal_ending_hook(nullptr);
      ::close(sv[0]);
      for (const worker& w : workers_)
        if (w.fd >= 0) ::close(w.fd);
      for (const worker& w : newcomers_) ::close(w.fd);
      search_options o = o_;
      if (o.csv.fd > 2) ::close(o.csv.fd);
      o.csv = csv_output{};
      o.csv.fd = -1;
      o.csv.path = o_.csv.path;
      o.images.clear();
      o.recorder = nullptr;
      o.told_elsewhere = nullptr;
      o.exit_code = 0;
      worker_main(sv[1], o);
    }
    ::close(sv[1]);
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    worker w;
    w.pid = pid;
    w.fd = sv[0];
    w.alive = true;
    workers_.push_back(std::move(w));
    note_pid(pid);
    return &workers_.back();
  }

  void send(worker& w, const std::string& frame) {
    if (!w.alive) return;
    w.outbox += frame;
    flush_outbox(w);
  }

  void flush_outbox(worker& w) {
    while (w.alive && !w.outbox.empty()) {
      const ssize_t n = ::send(w.fd, w.outbox.data(), w.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        w.outbox.erase(0, size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;  // full, or gone: its end is seen as it is read
      }
    }
  }

  int index_of(const worker& w) const { return int(&w - workers_.data()); }

  void release(int index, const std::string& temporary) {
    if (index < 0 || index >= int(workers_.size())) return;
    worker& w = workers_[size_t(index)];
    w.temporaries.erase(temporary);
    send(w, frame_out(MSG_RELEASE).str(temporary).done());
  }

  void discard_image(const piece& p) {
    if (p.kind != PIECE_IMAGE) return;
    plat::remove_handed(p.text.text);
    release(p.worker, p.text.text);
  }

  void open(worker& w, uint32_t id, bool joining) {
    document& d = docs_[id];
    if (!d.assigned) --unassigned_;
    d.assigned = true;
    ++d.holders;
    if (joining) d.split = true;
    w.doc = id;
    w.joining = joining;
    w.page = kOpenPhase;
    w.next_in_sequence = joining ? -1 : 0;
    send(w, frame_out(MSG_OPEN).u32(id).str(u16_bytes(d.path)).done());
  }

  // Hands the worker the next pages of its document, or has it closed; or
  // has it wait while too much waits to be put out.
  void grant(worker& w) {
    document& d = docs_[w.doc];
    if (!d.abandoned && !d.stop_granting && d.next_grant < d.count) {
      if (must_wait(w)) {
        waiting_.push_back({index_of(w), w.doc});
        return;
      }
      const int left = d.count - d.next_grant;
      // Small batches let other workers share the pages left, which they
      // do only once no document waits to be begun: until then a batch is
      // as large as may be, each costing a round trip.
      int n = d.again ? left : unassigned_ > 0 ? kMostBatch : std::clamp(left / (2 * most_), kLeastBatch, kMostBatch);
      n = std::min(n, left);
      const int first = d.next_grant, end = first + n;
      d.next_grant = end;
      w.in_sequence = w.next_in_sequence == first;
      w.next_in_sequence = w.in_sequence ? end : -1;
      for (int k = std::max(first, d.skip_until); k < end; ++k) d.pages[k].in_sequence = w.in_sequence;
      w.page = first;
      w.grant_end = end;
      send(w, frame_out(MSG_GRANT).u32(w.doc).i32(first).i32(end).done());
    } else {
      grant_close(w);
    }
  }

  // Whether the worker waits for what is out to go on: it searches a
  // document behind the first not yet out, which has begun (the waiting
  // workers may be the ones to begin one in its place: they go on, finish
  // their documents and take it).
  bool must_wait(const worker& w) const {
    if (held_ <= kMostHeld && w.temporaries.size() < kMostHandedImages) return false;
    const uint32_t first = first_document();
    return first && first != w.doc && docs_.at(first).assigned;
  }

  uint32_t first_document() const {
    for (const item& it : items_)
      if (it.doc) return it.doc;
    return 0;
  }

  // The workers that wait get their pages once they need no longer wait.
  void go_on_waiting() {
    if (waiting_.empty()) return;
    std::vector<std::pair<int, uint32_t>> waiting;
    waiting.swap(waiting_);
    for (const auto& [index, id] : waiting) {
      worker& w = workers_[size_t(index)];
      if (w.alive && w.doc == id) grant(w);
    }
  }

  // The largest document not yet opened among those near enough to what is
  // out, or 0: a long one begun last would hold the run's end.
  uint32_t next_to_open() const {
    int seen = 0;
    uint32_t best = 0;
    uint64_t best_size = 0;
    for (const item& it : items_) {
      if (!it.doc) continue;
      if (++seen > kDocumentsAhead) break;
      const document& d = docs_.at(it.doc);
      if (d.assigned) continue;
      // What is out waits for the first one: it goes before all others.
      if (d.again || seen == 1) return it.doc;
      if (held_ > kMostHeld) break;
      if (!best || d.size > best_size) best = it.doc, best_size = d.size;
    }
    return best;
  }

  // The first document whose pages not yet handed out are worth another
  // worker, or 0.
  uint32_t next_to_join() const {
    for (const item& it : items_) {
      if (!it.doc) continue;
      const document& d = docs_.at(it.doc);
      if (d.again || !d.opened || d.stop_granting || d.abandoned || d.count <= 0 || d.helper_asked) continue;
      const uint64_t left = uint64_t(d.count - d.next_grant);
      if (d.pages_timed > 0 ? left >= 2 && left * d.page_time / uint64_t(d.pages_timed) >= kWorthJoining
                            : left >= uint64_t(kLeastToJoin))
        return it.doc;
    }
    return 0;
  }

  worker* idle_worker() {
    for (worker& w : workers_)
      if (w.alive && w.doc == 0) return &w;
    return nullptr;
  }

  int alive() const {
    int n = asked_;
    for (const worker& w : workers_) n += w.alive;
    return n;
  }

  // A worker searching the document's pages that can fork a helper.
  worker* holder_of(uint32_t id) {
    for (worker& w : workers_)
      if (w.alive && w.doc == id && !w.asked && w.page != kOpenPhase && w.page != kClosePhase) return &w;
    return nullptr;
  }

  void assign() {
    for (;;) {
      // No worker free and none to be made: nothing can be begun, and the
      // documents need not be looked through (this runs on every frame).
      if (!idle_worker() && !can_start_worker()) return;
      uint32_t id = next_to_open();
      const bool joining = id == 0;
      if (joining) id = next_to_join();
      if (id == 0) return;
      worker* w = idle_worker();
      if (!w && joining && alive() < most_) {
        // A fork of a worker that has the document open spares opening it
        // again and reading its fonts again.
        if (worker* h = holder_of(id)) {
          h->asked = true;
          ++asked_;
          docs_[id].helper_asked = true;
          send(*h, frame_out(MSG_SPLIT).u32(id).done());
          continue;
        }
      }
      if (!w) w = start_worker();
      if (!w) return;
      open(*w, id, joining);
    }
  }

  // The helper a worker forked: it has the document open, and takes pages.
  void take_helper(worker& from, document& d, uint32_t id, pid_t pid) {
    if (from.asked) --asked_;
    from.asked = false;
    d.helper_asked = false;
    const int fd = from.received.empty() ? -1 : from.received.front();
    if (fd >= 0) from.received.pop_front();
    if (pid <= 0 || fd < 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    worker h;
    h.pid = pid;
    h.fd = fd;
    h.alive = true;
    h.helper = true;
    h.doc = id;
    h.joining = true;
    h.page = kOpenPhase;
    h.next_in_sequence = -1;
    ++d.holders;
    d.split = true;
    newcomers_.push_back(std::move(h));
  }

  // Helpers join the workers once no reference into them is held.
  void take_newcomers() {
    while (!newcomers_.empty()) {
      workers_.push_back(std::move(newcomers_.front()));
      newcomers_.erase(newcomers_.begin());
      worker& h = workers_.back();
      note_pid(h.pid);
      grant(h);
    }
  }

  // --- what the workers say

  void on_frame(worker& w, const std::string& body) {
    frame_in in(body);
    const uint8_t type = in.type();
    const uint32_t id = in.u32();
    auto found = docs_.find(id);
    if (found == docs_.end()) {
      // A helper of a document that is all out has nothing to do.
      if (type == MSG_HELPER) {
        document none;
        take_helper(w, none, id, -1);
      }
      return;
    }
    document& d = found->second;
    switch (type) {
      case MSG_PIECE: {
        const int page = in.i32();
        piece p;
        p.kind = uint8_t(in.u32());
        p.text.text = in.str();
        if (p.kind == PIECE_ROWS) {
          const uint32_t n = in.u32();
          for (uint32_t i = 0; i < n && in.ok(); ++i) p.text.ends.push_back(in.u32());
        } else if (p.kind == PIECE_IMAGE) {
          p.name = in.str();
          p.worker = index_of(w);
          w.temporaries.insert(p.text.text);
        }
        const bool dropped = d.abandoned || d.done || (page == kOpenPhase && (w.joining || d.again)) ||
                             (d.again && page != kClosePhase && page < d.skip_until);
        if (dropped) {
          discard_image(p);
        } else {
          held_ += bytes_of(p);
          d.pages[page].pieces.push_back(std::move(p));
        }
        break;
      }
      case MSG_OPENED: {
        const int count = in.i32();
        const std::string ansi = in.str();
        const int exit_code = in.i32();
        if (!w.joining && !d.again) {
          d.opened = true;
          d.count = count;
          d.ansi = ansi;
          page_output& p = d.pages[kOpenPhase];
          p.ended = true;
          p.exit_code = exit_code;
        } else if (d.again && count != d.count) {
          // The file changed meanwhile: what it has now ends it.
          d.count = std::max(count, d.next_write);
        }
        if (count < 0 || (w.joining && count != d.count)) {
          if (count >= 0) {
            grant_close(w);
          } else {
            leave(w);
          }
        } else {
          grant(w);
        }
        break;
      }
      case MSG_PAGE: {
        const int page = in.i32();
        const uint32_t flags = in.u32();
        const int exit_code = in.i32();
        d.page_time += in.u32();
        ++d.pages_timed;
        w.page = page + 1;
        if (!d.abandoned && !d.done && !(d.again && page < d.skip_until)) {
          page_output& p = d.pages[page];
          p.ended = true;
          p.flags = flags;
          p.exit_code = exit_code;
          if (p.in_sequence) {
            d.sequence_failing = (flags & PAGE_FAILED) ? d.sequence_failing + 1 : 0;
            if (d.sequence_failing >= kFailingInARow) d.stop_granting = true;
          }
        }
        if (w.page >= w.grant_end) grant(w);
        break;
      }
      case MSG_HELPER:
        take_helper(w, d, id, pid_t(in.i32()));
        break;
      case MSG_CLOSED: {
        const int exit_code = in.i32();
        if (!d.abandoned && !d.done) d.pages[kClosePhase].exit_code |= exit_code;
        leave(w);
        break;
      }
      default:
        break;
    }
  }

  void grant_close(worker& w) {
    w.page = kClosePhase;
    w.grant_end = kClosePhase;
    send(w, frame_out(MSG_GRANT).u32(w.doc).i32(0).i32(0).done());
  }

  // The worker has let its document go.
  void leave(worker& w) {
    const uint32_t id = w.doc;
    w.doc = 0;
    w.joining = false;
    document& d = docs_[id];
    if (--d.holders > 0) return;
    if (!d.abandoned && !d.done) d.pages[kClosePhase].ended = true;
    forget_if_finished(id);
  }

  void forget_if_finished(uint32_t id) {
    auto it = docs_.find(id);
    if (it != docs_.end() && it->second.holders == 0 && (it->second.abandoned || it->second.done)) docs_.erase(it);
  }

  void on_death(worker& w) {
    ::close(w.fd);
    w.fd = -1;
    w.alive = false;
    w.outbox.clear();
    for (int fd : w.received) ::close(fd);
    w.received.clear();
    if (w.asked) {
      w.asked = false;
      --asked_;
      if (w.doc) docs_[w.doc].helper_asked = false;
    }
    const int status = plat::wait_worker(w.pid);
    forget_pid(w.pid);
    // Ended by a crash, SIGKILL or an engine error that no try caught, it
    // could not remove the image it was writing; those it handed over are
    // named or removed here.
    {
      std::set<std::string> handed;
      for (const std::string& t : w.temporaries) handed.insert(t.substr(t.rfind('/') + 1));
      plat::remove_temporaries_of(o_.output_folder, long(w.pid), handed);
    }
    if (w.doc == 0) return;
    document& d = docs_[w.doc];
    if (!d.abandoned && !d.done) {
      const int at = w.page;
      // One run would have died there too when every page before it was
      // searched by this worker; otherwise the rest is searched again.
      const bool as_one_run = (at == kOpenPhase && !w.joining) || (at == kClosePhase && !d.split) ||
                              (at != kOpenPhase && at != kClosePhase && w.in_sequence);
      if (at == kOpenPhase && w.joining) {
        // It had no pages yet.
      } else {
        page_output& p = d.pages[at];
        p.ended = true;
        if (as_one_run) p.death = status;
        else p.doubt = true;
      }
    }
    leave(w);
  }

  // --- putting out, in the run's order

  static size_t bytes_of(const piece& p) { return p.text.text.size() + p.name.size() + 64; }

  void put(document& d, page_output& p, int page) {
    for (; p.written < p.pieces.size(); ++p.written) {
      piece& x = p.pieces[p.written];
      held_ -= std::min(held_, bytes_of(x));
      // Once the output has failed no image is made, and what it would
      // have said goes with it.
      if (x.kind == PIECE_IMAGE && output_failed(o_)) p.dropping = true;
      if (p.dropping) {
        discard_image(x);
        continue;
      }
      switch (x.kind) {
        case PIECE_TEXT: tell_text(o_, x.text.text); break;
        case PIECE_ROWS: put_rows(o_, std::move(x.text)); break;
        case PIECE_IMAGE: p.dropping = !name_image(d, page, x); break;
      }
    }
  }

  // False when the output has failed before it.
  bool name_image(document& d, int page, piece& x) {
    // Its rows are out before it takes its name; it is not kept when they
    // could not be written.
    flush_rows(o_);
    if (output_failed(o_)) {
      discard_image(x);
      return false;
    }
    sigset_t old;
    plat::block_run_signals(&old);
    const bool named = plat::rename_handed(x.text.text, x.name);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!named) plat::remove_handed(x.text.text);
    release(x.worker, x.text.text);
    if (!named) tell_image_failure(o_, d.ansi, page + 1, x.name);
    return true;
  }

  void stop() { o_.stopped = true; }

  // A worker died where one run would have: what came before is out, and
  // the run ends.
  void end_by_death(int status) {
    flush_rows(o_);
    death_ = status;
    stop();
  }

  // The document from `page` on is searched again, in order, by one
  // worker; what came of it so far beyond what is out is dropped.
  void search_again(uint32_t id, int page) {
    const uint32_t again = next_id_++;
    document& r = docs_[again];
    ++unassigned_;
    document& old = docs_[id];
    r.path = old.path;
    r.ansi = old.ansi;
    r.count = old.count;
    r.opened = true;
    r.again = true;
    r.skip_until = page;
    r.open_written = true;
    r.next_write = page;
    r.failing = old.failing;
    r.pages_ended = old.pages_ended;
    items_.front().doc = again;
    old.abandoned = true;
    old.stop_granting = true;
    drop_pages(old);
    forget_if_finished(id);
  }

  // What will not be put out of the document goes, its images removed.
  void drop_pages(document& d) {
    for (auto& [k, p] : d.pages)
      for (size_t i = p.written; i < p.pieces.size(); ++i) {
        held_ -= std::min(held_, bytes_of(p.pieces[i]));
        discard_image(p.pieces[i]);
      }
    d.pages.clear();
  }

  // Puts out what it can of the document: true once all of it is out.
  bool write_document(uint32_t id) {
    document& d = docs_[id];
    if (!d.open_written) {
      auto it = d.pages.find(kOpenPhase);
      if (it == d.pages.end()) return false;
      page_output& p = it->second;
      put(d, p, kOpenPhase);
      if (!p.ended) return false;
      if (p.death >= 0) {
        end_by_death(p.death);
        return false;
      }
      if (p.exit_code) o_.exit_code = 1;
      d.pages.erase(it);
      d.open_written = true;
      if (d.count < 0) return true;
    }
    while (!d.skipped && d.next_write < d.count) {
      const int k = d.next_write;
      auto it = d.pages.find(k);
      if (it == d.pages.end()) return false;
      page_output& p = it->second;
      if (!p.in_sequence) {
        if (!p.ended) return false;
        if (p.doubt || (p.flags & (PAGE_FAILED | PAGE_LIBRARY | PAGE_REPAIRED)) || d.repair_seen) {
          search_again(id, k);
          return false;
        }
      }
      put(d, p, k);
      if (!p.ended) return false;
      if (p.death >= 0) {
        end_by_death(p.death);
        return false;
      }
      if (p.flags & PAGE_REPAIRED) d.repair_seen = true;
      if (p.exit_code) o_.exit_code = 1;
      const bool failed = p.flags & PAGE_FAILED;
      d.pages.erase(it);
      ++d.next_write;
      if (output_failed(o_)) break;
      if (!failed) {
        d.failing = 0;
        continue;
      }
      o_.exit_code = 1;
      if (++d.failing >= kFailingInARow && k + 1 < d.count) {
        tell_rest_skipped(o_, d.ansi);
        d.skipped = true;
      }
    }
    if (!d.pages_ended) {
      d.pages_ended = true;
      d.stop_granting = true;
      if (o_.progress) tell_text(o_, "\n");
    }
    if (output_failed(o_)) {
      stop();
      return false;
    }
    page_output& c = d.pages[kClosePhase];
    if (!c.ended) return false;
    if (d.split && (!c.pieces.empty() || c.doubt)) {
      search_again(id, d.count);
      return false;
    }
    put(d, c, kClosePhase);
    if (c.death >= 0) {
      end_by_death(c.death);
      return false;
    }
    if (c.exit_code) o_.exit_code = 1;
    return true;
  }

  void write_ready() {
    write_what_is_ready();
    go_on_waiting();
  }

  void write_what_is_ready() {
    recorder_aside aside(o_);
    while (!o_.stopped && !items_.empty()) {
      item& it = items_.front();
      if (it.doc == 0) {
        tell_text(o_, it.text);
        items_.pop_front();
        if (output_failed(o_)) stop();
        continue;
      }
      const uint32_t id = it.doc;
      if (!write_document(id)) break;
      docs_[id].done = true;
      drop_pages(docs_[id]);
      forget_if_finished(id);
      items_.pop_front();
      if (output_failed(o_)) stop();
    }
  }

  bool busy() const {
    for (const worker& w : workers_)
      if (w.alive && (w.doc != 0 || !w.outbox.empty())) return true;
    return false;
  }

  void read_from(worker& w) {
    char buffer[65536];
    for (;;) {
      char control[CMSG_SPACE(4 * sizeof(int))];
      iovec io = {buffer, sizeof buffer};
      msghdr m = {};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(w.fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          w.received.push_back(fd);
        }
      }
      if (n > 0) {
        w.inbox.append(buffer, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      size_t at = 0;
      std::string body;
      while (take_frame(w.inbox, at, &body)) on_frame(w, body);
      w.inbox.erase(0, at);
      if (ended) on_death(w);
      return;
    }
  }

  void pump(bool block) {
    if (o_.stopped) return;
    assign();
    write_ready();
    if (o_.stopped || (block && items_.empty())) return;
    if (block && !busy()) {
      // Nothing can come that would take the run further: it cannot go on.
      o_.exit_code = 1;
      stop();
      return;
    }
    std::vector<pollfd> fds;
    std::vector<size_t> who;
    for (size_t i = 0; i < workers_.size(); ++i) {
      const worker& w = workers_[i];
      if (!w.alive) continue;
      fds.push_back({w.fd, short(POLLIN | (w.outbox.empty() ? 0 : POLLOUT)), 0});
      who.push_back(i);
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), block ? -1 : 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      worker& w = workers_[who[i]];
      if (fds[i].revents & POLLOUT) flush_outbox(w);
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_from(w);
    }
    take_newcomers();
    assign();
    write_ready();
  }

  void shut_down() {
    if (shut_) return;
    shut_ = true;
    for (worker& h : newcomers_) workers_.push_back(std::move(h));
    newcomers_.clear();
    // The last made first, so that a worker's helpers end before it: an
    // idle one ends at the end of its stream, one still at work is ended,
    // its files with it.
    for (auto w = workers_.rbegin(); w != workers_.rend(); ++w) {
      if (!w->alive) continue;
      ::close(w->fd);
      w->fd = -1;
      if (w->doc != 0 || o_.stopped) ::kill(w->pid, SIGTERM);
      const int status = plat::wait_worker(w->pid);
      forget_pid(w->pid);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) plat::remove_temporaries_of(o_.output_folder, long(w->pid));
      w->alive = false;
    }
    g_pid_count.store(0);
    // What dead workers handed over and nobody named.
    for (worker& w : workers_)
      for (const std::string& t : w.temporaries) plat::remove_handed(t);
  }

  search_options& o_;
  const int most_;
  std::vector<worker> workers_;
  std::unordered_map<uint32_t, document> docs_;
  std::deque<item> items_;
  uint32_t next_id_ = 1;
  int unassigned_ = 0;  // documents not yet begun
  size_t held_ = 0;  // bytes of the pieces that wait to be put out
  int asked_ = 0;    // helpers asked for that have not come yet
  std::vector<worker> newcomers_;
  std::vector<std::pair<int, uint32_t>> waiting_;  // workers, and their documents, that wait for pages
  bool shut_ = false;
  int death_ = -1;
};

worker_pool* g_pool = nullptr;

int visit_file(const std::u16string& path, search_options&) {
  g_pool->add_file(path);
  return 0;
}

// The walk's messages take their place among the files' (no rows come).
class walk_recorder final : public output_recorder {
 public:
  explicit walk_recorder(worker_pool& pool) : pool_(pool) {}
  void text(const std::string& text) override { pool_.add_text(text); }
  void rows(const csv_text&) override {}

 private:
  worker_pool& pool_;
};

}  // namespace

bool search_inputs_on_workers(int argc, char** argv, int first, search_options& o) {
  const int count = std::min(qm_state.processors, kMostWorkers);
  if (count < 2) return false;
  g_main_pid = ::getpid();
  plat::set_signal_ending_hook(end_workers_on_signal);
  plat::adopt_orphaned_workers();
  {
    worker_pool pool(o, count);
    if (!pool.start()) {
      plat::set_signal_ending_hook(nullptr);
      return false;
    }
    g_pool = &pool;
    walk_recorder walk(pool);
    for (int i = first; i < argc && !output_failed(o); ++i) {
      o.told_elsewhere = &walk;
      search_input(argv[i], o, visit_file);
      o.told_elsewhere = nullptr;
    }
    pool.finish();
    g_pool = nullptr;
  }
  plat::set_signal_ending_hook(nullptr);
  return true;
}

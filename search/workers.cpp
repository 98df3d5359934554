#include "search/workers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/output_files.h"
#include "platform/worker_process.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/frames.h"
#include "search/inputs.h"
#include "search/messages.h"
#include "search/number_table.h"
#include "search/ordered_output.h"
#include "search/process_pool.h"
#include "search/scheduler.h"
#include "search/texts.h"
#include "search/worker_loop.h"

namespace {

using namespace frames;

// At most this many workers, whatever the processors.
constexpr int kMostWorkers = 256;
// Descriptors a process keeps free for what a search opens (a document, an
// image and its folder, fonts) besides what it holds: with fewer to spare
// the run has fewer workers, or none.
constexpr int kSpareDescriptors = 16;
// The documents found and not yet out past which the walk waits.
constexpr size_t kItemsAhead = 4096;
// After a worker could not be made, the next is tried no sooner.
constexpr auto kStartPause = std::chrono::milliseconds(100);
// The walk hands out what it found, and takes what came, once for this many
// files found, or once this long has passed since it last did: a look at
// every worker's socket for each file costs more than the file's share of
// the walk, and a batch of small documents waits for as many anyway.
constexpr int kFoundPerTurn = 16;
// With this many documents found and not yet out, the workers the run may
// have are made together.
constexpr size_t kAheadForSpares = 32;
// Rows put out whose room is kept for those that come: a batch's worth.
constexpr size_t kSpareRows = 64;
constexpr auto kTurnEvery = std::chrono::milliseconds(2);

// Run by the signal handlers of the main process: every worker ends at
// once.
void end_workers_on_signal() { plat::end_noted_workers(500); }

// The descriptors open now.
int open_descriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 3;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the listing's own
}

// The workers a run may have: one for each processor, as far as the
// descriptors go (each takes one here, and keeps as many free as the main
// process).
int workers_to_have(int processors) {
  struct rlimit limit;
  int spare = INT32_MAX;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    spare = int(std::min<rlim_t>(limit.rlim_cur, INT32_MAX)) - open_descriptors();
  return std::min({processors, kMostWorkers, spare - kSpareDescriptors});
}

// Sets the walk's taking of messages aside while the main process puts out.
class recorder_aside {
 public:
  explicit recorder_aside(search_run& o) : o_(o), saved_(o.told_elsewhere) { o.told_elsewhere = nullptr; }
  ~recorder_aside() { o_.told_elsewhere = saved_; }

 private:
  search_run& o_;
  output_recorder* saved_;
};

// Ends the run's workers for good, their files with them: what they said
// and how they ended is of no more use.
class retiring final : public process_pool::events {
 public:
  retiring(const std::string& folder, process_pool& pool, const std::vector<std::set<std::string>>& handed)
      : folder_(folder), pool_(pool), handed_(handed) {}
  void on_answer(int, std::string_view) override {}
  void on_end(int w, int status) override {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::set<std::string> keep;
    if (size_t(w) < handed_.size())
      for (const std::string& t : handed_[size_t(w)]) keep.insert(t.substr(t.rfind('/') + 1));
    plat::remove_temporaries_of(folder_, long(pool_.pid(w)), keep);
  }

 private:
  const std::string& folder_;
  process_pool& pool_;
  const std::vector<std::set<std::string>>& handed_;
};

class parallel_run final : public scheduler_link,
                           public output_link,
                           public process_pool::events,
                           public room_maker,
                           public file_visitor {
 public:
  parallel_run(search_run& o, int most, const workers_tuning& tuning)
      : o_(o),
        sched_(*this, limits(most, tuning)),
        out_(*this, o.options.progress != 0),
        most_(most),
        walk_ends_after_(tuning.walk_ends_after.value_or(-1)) {
    o_.room = this;
  }
  ~parallel_run() { o_.room = nullptr; }

  static scheduler::limits limits(int most, const workers_tuning& tuning) {
    scheduler::limits l;
    l.most_workers = most;
    l.fork_opened_in = tuning.forks_join_after.value_or(l.fork_opened_in);
    l.most_handed_images = plat::kMostHeldTemporaries / 4;
    return l;
  }

  // Starts the first worker: false when none can be.
  bool start() {
    const int w = make_worker();
    if (w < 0) return false;
    spares_.push_back(w);
    return true;
  }

  void visit(const std::u16string& path, const found_file& found, search_run&) override {
    if (phase_ == phase::alone) {
      recorder_aside aside(o_);
      search_file(path, o_);
      return;
    }
    uint64_t size = found.size;
    // The walk has looked at it already; a file named on the command line
    // is looked at here.
    if (size == 0) {
      std::string ansi;
      struct stat st;
      if (plat::utf16_to_ansi(path, &ansi) && ::stat(ansi.c_str(), &st) == 0) size = uint64_t(st.st_size);
    }
    const uint32_t id = sched_.add_document(size);
    found_document& f = found_[id];
    f.path = path;
    f.id = found.id;
    // Its path in the user's character set comes with its open, or is made
    // when it is needed before.
    out_.add_document(id, std::string(), o_.options.progress ? progress_label(path) : std::string());
    sched_.set_walking(true);
    if (++found_since_turn_ >= kFoundPerTurn || std::chrono::steady_clock::now() >= next_turn_) pump(false);
    // The walk waits while enough is ahead of what is out; meanwhile what
    // it has found is handed out as it is.
    if (sched_.documents_ahead() > kItemsAhead) sched_.set_walking(false);
    while (!o_.stopped && sched_.documents_ahead() > kItemsAhead) pump(true);
  }

  // The walk of a folder runs ahead of the visits while workers search:
  // its lookups of each entry go on beside the work of handing out.
  bool walks_ahead(long* ends_after) override {
    *ends_after = walk_ends_after_;
    return phase_ == phase::workers;
  }

  void add_text(const std::string& text) {
    if (phase_ == phase::alone) {
      recorder_aside aside(o_);
      tell_text(o_, text);
      return;
    }
    out_.add_text(text);
  }

  void finish() {
    sched_.set_walking(false);
    while (!o_.stopped && phase_ != phase::alone && !out_.done()) pump(true);
    shut_down();
    if (death_ >= 0 && WIFSIGNALED(death_)) {
      // As one run would have ended: by the signal.
      std::fflush(nullptr);
      ::signal(WTERMSIG(death_), SIG_DFL);
      ::raise(WTERMSIG(death_));
    }
    if (death_ >= 0) o_.exit_code = 1;
  }

  // --- the scheduler's requests

  int start_worker() override {
    if (phase_ != phase::workers) return -1;
    // Those made ahead (the first before the walk), in the order made.
    while (!spares_.empty()) {
      const int w = spares_.front();
      spares_.pop_front();
      if (pool_.alive(w)) return w;
    }
    const int w = make_worker();
    // Many documents wait: the others the run may have are made now, one
    // after the other. After each fork the pages of this process are
    // copied again as it writes them next; forks in a row share that.
    if (w >= 0 && sched_.documents_ahead() >= kAheadForSpares) {
      while (pool_.alive_count() < most_) {
        const int spare = make_worker();
        if (spare < 0) break;
        spares_.push_back(spare);
      }
    }
    return w;
  }

  // A new worker's number, or -1 when none can be made.
  int make_worker() {
    // None left, and none to be had: the main process searches on itself.
    const auto now = std::chrono::steady_clock::now();
    if (now < next_start_) {
      if (pool_.alive_count() == 0) to_go_alone();
      return -1;
    }
    const int keep[] = {plat::held_output_folder_fd()};
    const int w =
        pool_.start([this](int socket) { run_child(socket); }, std::vector<int>(keep, keep + (keep[0] >= 0 ? 1 : 0)));
    if (w < 0) {
      next_start_ = now + kStartPause;
      if (pool_.alive_count() == 0) to_go_alone();
      return -1;
    }
    if (size_t(w) >= handed_.size()) handed_.resize(size_t(w) + 1);
    return w;
  }
  void open(int w, uint32_t doc, uint32_t flags) override {
    frame_.clear();
    encode_open(doc, flags, found_.at(doc).path, &frame_);
    pool_.send(w, frame_);
  }
  void grant(int w, uint32_t doc, int first, int end, uint32_t flags) override {
    send(w, grant_request{doc, first, end, flags});
  }
  void close(int w, uint32_t doc, uint32_t flags) override { send(w, close_request{doc, flags}); }
  void split(int w, uint32_t doc, uint32_t for_doc) override { send(w, split_request{doc, for_doc}); }

  // --- the output's

  void put_text(const std::string& text) override { tell_text(o_, text); }
  void put_rows(csv_text rows) override {
    take_rows(o_, rows);
    // Their room is kept for rows that come.
    if (rows.text.capacity() > 0 && spare_rows_.size() < kSpareRows) spare_rows_.push_back(std::move(rows));
  }
  bool name_image(const output_part& x, const std::string& ansi_path, int page_number) override {
    // Its rows are out before it takes its name; it is not kept when they
    // could not be written.
    flush_rows(o_);
    if (output_failed(o_)) {
      discard_image(x);
      return false;
    }
    if (made_room_for_rows_.erase(x.text.text)) {
      // Removed to make room for its rows, which one run writes before the
      // image: there its write fails.
      let_go(x);
      tell_image_failure(o_, ansi_path, page_number, x.name);
      return true;
    }
    const bool named = plat::rename_handed(x.text.text, x.name);
    if (!named) plat::remove_handed(x.text.text);
    let_go(x);
    if (!named) tell_image_failure(o_, ansi_path, page_number, x.name);
    return true;
  }
  void discard_image(const output_part& x) override {
    plat::remove_handed(x.text.text);
    let_go(x);
  }
  bool failed() override { return output_failed(o_); }
  void set_exit_code_1() override { o_.exit_code = 1; }
  uint32_t search_again(uint32_t doc, search_kind kind, int from, bool careful, int alone_until) override {
    const uint32_t again = sched_.search_again(doc, kind, from, careful, alone_until);
    found_[again] = found_.at(doc);
    if (kind == search_kind::fresh) opened_before_.insert(again);
    return again;
  }
  void document_out(uint32_t doc) override {
    sched_.document_out(doc);
    found_.erase(doc);
  }
  void end_by_death(int status) override {
    // What came before is out; the run ends there.
    flush_rows(o_);
    death_ = status;
    o_.stopped = true;
  }
  bool writes_ahead() override { return phase_ == phase::workers; }
  void search_alone() override { to_go_alone(); }
  bool going_alone() override { return phase_ == phase::to_go_alone; }
  void ansi_path(uint32_t doc, std::string* ansi) override {
    ansi->clear();
    if (const found_document* f = found_.find(doc)) plat::utf16_to_ansi(f->path, ansi);
  }

  // --- a full disk

  bool make_room() override {
    if (phase_ == phase::alone) return false;
    const std::vector<output_part>* putting = out_.being_put();
    std::set<std::string> own;
    if (putting)
      for (const output_part& p : *putting)
        if (p.kind == piece_kind::image) own.insert(p.text.text);
    if (phase_ == phase::workers) {
      // The workers end, what they wrote with them, and so do the images
      // handed over for the pages after the one going out: from here the
      // main process searches alone, as one run would.
      to_go_alone();
      retire();
      for (const auto& handed : handed_)
        for (const std::string& t : handed)
          if (!own.count(t)) plat::remove_handed(t);
      return true;
    }
    // Still too little: one run writes the page's rows before its image.
    for (const std::string& t : own) {
      if (made_room_for_rows_.count(t)) continue;
      plat::remove_handed(t);
      made_room_for_rows_.insert(t);
      return true;
    }
    return false;
  }

  // --- what the workers say

  void on_answer(int w, std::string_view body) override {
    // What it cannot read is no answer of a worker of this run's.
    const int index = answer_index(body);
    if (index < 0) return;
    frames::answer& a = decoded_[size_t(index)];
    if (!decode(body, &a)) return;
    std::visit([&](auto& x) { take(w, x); }, a);
  }

  void take(int w, piece_answer& a) {
    output_part p;
    p.kind = a.kind;
    p.worker = w;
    p.text.text = std::move(a.text);
    p.text.ends = std::move(a.ends);
    // The next answer is read into the room of rows put out before.
    if (!spare_rows_.empty()) {
      a.text = std::move(spare_rows_.back().text);
      a.ends = std::move(spare_rows_.back().ends);
      spare_rows_.pop_back();
    }
    p.name = std::move(a.name);
    const bool image = p.kind == piece_kind::image;
    if (image) {
      handed_[size_t(w)].insert(p.text.text);
      sched_.set_handed_images(w, int(handed_[size_t(w)].size()));
    }
    const output_part copy = image ? p : output_part();
    if (!out_.piece(a.doc, a.page, std::move(p)) && image) discard_image(copy);
  }
  void take(int w, const opened_answer& a) {
    switch (sched_.opened(w, a.doc, a.count, a.micros)) {
      case scheduler::open_result::own:
        if (a.count < 0 && !still_found(a.doc))
          out_.cannot_search_again(a.doc);
        else
          out_.opened(a.doc, a.count, a.ansi, a.exit_code);
        break;
      case scheduler::open_result::changed: out_.cannot_search_again(a.doc); break;
      default: break;
    }
  }
  void take(int w, const page_answer& a) {
    const bool in_sequence = sched_.page_ended(w, a.doc, a.page, a.outcome & PAGE_FAILED, a.micros);
    out_.page_ended(a.doc, a.page, in_sequence, a.outcome, a.exit_code);
  }
  void take(int w, const closed_answer& a) {
    const scheduler::close_result r = sched_.closed(w, a.doc);
    out_.closed(a.doc, w, r.sequence_end, a.exit_code);
    if (r.last) out_.all_closed(a.doc);
  }
  void take(int w, const helper_answer& a) {
    const int fd = a.pid > 0 ? pool_.take_descriptor(w) : -1;
    int h = -1;
    if (fd >= 0) h = pool_.adopt(a.pid, fd);
    if (h >= 0) {
      if (size_t(h) >= handed_.size()) handed_.resize(size_t(h) + 1);
      if (size_t(h) >= parent_.size()) parent_.resize(size_t(h) + 1, -1);
      parent_[size_t(h)] = w;
    }
    sched_.helper_came(w, h, a.doc, a.next_in_sequence, a.failing);
  }

  void on_end(int w, int status) override {
    helper_ended(w);
    // A worker killed from outside leaves the run one fewer: what took it
    // (a memory limit) would take another.
    if (phase_ != phase::ending && kind_of_death(status) == death_kind::sent) {
      if (--most_ <= 0) to_go_alone();
      sched_.set_most_workers(std::max(most_, 1));
    }
    std::vector<uint32_t> closed_now;
    const death_report death = sched_.worker_died(w, &closed_now);
    // What it was writing when it ended otherwise than normally: those it
    // handed over are named or removed in their places.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::set<std::string> handed;
      for (const std::string& t : handed_[size_t(w)]) handed.insert(t.substr(t.rfind('/') + 1));
      plat::remove_temporaries_of(o_.options.output_folder, long(pool_.pid(w)), handed);
    }
    for (uint32_t doc : closed_now) out_.all_closed(doc);
    if (death.doc) out_.died(death.doc, death, status);
    // A worker that failed as it ended its part of the run, with nothing in
    // hand (a sanitizer's leak check), fails the run, as it would one run
    // on one processor.
    if (phase_ == phase::ending && !death.doc && !o_.stopped && WIFEXITED(status) && WEXITSTATUS(status) != 0)
      o_.exit_code = 1;
  }

 private:
  // A helper whose worker runs on is that worker's to reap, now that its
  // end has been seen here; once the worker is gone, this process's.
  void helper_ended(int w) {
    const int parent = size_t(w) < parent_.size() ? parent_[size_t(w)] : -1;
    if (parent < 0 || !pool_.alive(parent)) return;
    send(parent, reap_request{pool_.pid(w)});
    unreaped_.push_back(pool_.pid(w));
  }
  void reap_helpers() {
    plat::reap_ended(unreaped_.data(), int(unreaped_.size()));
    unreaped_.clear();
  }

  [[noreturn]] void run_child(int socket) {
    // A run of its own from the same options, its output handed over.
    search_run o(o_.options);
    o.csv.fd = -1;
    o.csv.path = o_.csv.path;
    run_worker(socket, o, main_pid_);
  }

  void send(int w, const request& r) {
    frame_.clear();
    encode(r, &frame_);
    pool_.send(w, frame_);
  }

  // The worker that handed the image over holds it no longer.
  void let_go(const output_part& x) {
    if (x.worker < 0 || size_t(x.worker) >= handed_.size()) return;
    handed_[size_t(x.worker)].erase(x.text.text);
    sched_.set_handed_images(x.worker, int(handed_[size_t(x.worker)].size()));
    send(x.worker, release_request{x.text.text});
  }

  void write_out() {
    recorder_aside aside(o_);
    out_.write();
    if (out_.stopped()) o_.stopped = true;
    sched_.set_held(out_.held());
  }

  void pump(bool block) {
    found_since_turn_ = 0;
    next_turn_ = std::chrono::steady_clock::now() + kTurnEvery;
    if (o_.stopped || phase_ == phase::alone) return;
    sched_.assign();
    write_out();
    if (phase_ == phase::to_go_alone) return go_alone();
    if (o_.stopped || (block && out_.done())) return;
    // Nothing under way: a worker may be made soon. No process left at
    // all: none could be made, and the main process searches on itself.
    if (!pool_.wait(block ? (sched_.busy() ? -1 : 50) : 0, *this) && block) to_go_alone();
    sched_.assign();
    write_out();
    if (phase_ == phase::to_go_alone) go_alone();
  }

  // The main process is to search on by itself: the workers end at the
  // next turn of the loop.
  void to_go_alone() {
    if (phase_ == phase::workers) phase_ = phase::to_go_alone;
  }

  // Ends every worker at once, its files with it; the scheduler is not
  // told, being of no more use.
  void retire() {
    retiring ends(o_.options.output_folder, pool_, handed_);
    pool_.end_all(60000, ends);
    reap_helpers();
  }

  // The rest of the run in the main process alone, as a run held to one
  // processor: what is not out, in order, each document from its first
  // page not out (those before it searched again with nothing put out).
  void go_alone() {
    phase_ = phase::alone;
    retire();
    o_.room = nullptr;
    qm_set_processor_count(1);
    recorder_aside aside(o_);
    out_.hand_over([&](const std::string& text) { tell_text(o_, text); },
                   [&](const ordered_output::left_document& d) { search_left(d); });
    // Those handed over are removed.
    for (const auto& handed : handed_)
      for (const std::string& t : handed) plat::remove_handed(t);
    handed_.clear();
    made_room_for_rows_.clear();
  }

  // Whether the document is what the walk found, or may be: one searched
  // again from its open, after a death, may have been opened by the worker
  // that died, and what it searched then is lost once the file is gone.
  bool still_found(uint32_t doc) {
    if (!opened_before_.count(doc)) return true;
    std::string ansi;
    plat::path_facts facts;
    const found_document& f = found_.at(doc);
    return plat::utf16_to_ansi(f.path, &ansi) && plat::look_up(ansi, &facts) && facts.id == f.id;
  }

  void search_left(const ordered_output::left_document& d) {
    if (output_failed(o_)) return;
    const std::u16string path = found_.at(d.doc).path;
    if (d.phase == doc_phase::opening && still_found(d.doc)) {
      search_file(path, o_);
      return;
    }
    search_resumption r;
    r.count = d.count;
    r.next = d.next;
    r.failing = d.failing;
    r.pages_out = d.phase == doc_phase::closing;
    if (d.phase != doc_phase::lost && d.phase != doc_phase::opening && search_rest_of_file(path, o_, r) == 0) return;
    // It is no longer what was searched, as when a worker searches it again.
    tell_text(o_, texts::file_not_searched_again(d.ansi));
    o_.exit_code = 1;
    // The progress of its pages, when some are out, ends its line.
    if (o_.options.progress && d.phase != doc_phase::closing && d.count >= 0) tell_text(o_, "\n");
  }

  void shut_down() {
    // An idle worker ends at the end of its socket; one still at work is
    // ended, its files with it; all are waited for together.
    for (int w = 0; w < pool_.size(); ++w)
      if (o_.stopped || sched_.worker_busy(w)) pool_.signal(w, SIGTERM);
    phase_ = phase::ending;
    pool_.close_all(60000, *this);
    reap_helpers();
    // What dead workers handed over and nobody named.
    for (const auto& handed : handed_)
      for (const std::string& t : handed) plat::remove_handed(t);
    handed_.clear();
  }

  search_run& o_;
  scheduler sched_;
  ordered_output out_;
  // Each worker made and helper adopted is among the makers of temporaries,
  // which a signal that ends the run removes.
  process_pool pool_{[](pid_t pid) { return plat::note_temporary_maker(long(pid)); }};
  std::vector<int> parent_;      // each helper's worker, -1 for a worker
  std::vector<pid_t> unreaped_;  // helpers ended while their worker ran on
  // Each document not yet out: its path, and which file the walk found.
  struct found_document {
    std::u16string path;
    plat::file_id id;
    // Emptied, the room of its path kept for the next in its place.
    void clear() {
      path.clear();
      id = plat::file_id();
    }
  };
  number_table<found_document> found_;
  std::set<uint32_t> opened_before_;                   // searched again from an open that may have been done
  std::vector<std::set<std::string>> handed_;          // each worker's images handed over, not yet named or removed
  std::set<std::string> made_room_for_rows_;           // of those, the ones removed to make room for their rows
  const pid_t main_pid_ = ::getpid();
  std::deque<int> spares_;  // workers made and not yet handed to the scheduler
  std::chrono::steady_clock::time_point next_start_;
  std::string frame_;  // a request as it is encoded
  // The answer last read of each kind, whose texts keep their room for the
  // next.
  std::array<frames::answer, std::variant_size_v<frames::answer>> decoded_;
  std::vector<csv_text> spare_rows_;  // rows put out, emptied, their room kept
  int found_since_turn_ = 0;                         // files the walk found since the last turn of the loop
  std::chrono::steady_clock::time_point next_turn_;  // the walk's next turn at the latest
  int death_ = -1;
  int most_;  // workers the run may still have
  long walk_ends_after_;  // tests: the walk ahead cut short after so many findings
  // How the run goes on; each moves only forward, to ending from any.
  enum class phase : uint8_t {
    workers,      // the workers search, the main process puts out
    to_go_alone,  // none is left or to be had, or what they wrote ahead is of no use: the main process is to
                  // search on itself
    alone,        // and does, as a run held to one processor
    ending,       // the workers are told to end
  };
  phase phase_ = phase::workers;
};

// The walk's messages take their place among the files' (no rows come).
class walk_recorder final : public output_recorder {
 public:
  explicit walk_recorder(parallel_run& run) : run_(run) {}
  void text(const std::string& text) override { run_.add_text(text); }
  void rows(const csv_text&) override {}

 private:
  parallel_run& run_;
};

}  // namespace

bool search_inputs_on_workers(int argc, char** argv, int first, search_run& o, const workers_tuning& tuning) {
  if (qm_state.processors < 2) return false;
  const int count = workers_to_have(qm_state.processors);
  if (count < 2) return false;
  plat::set_signal_ending_hook(end_workers_on_signal);
  plat::adopt_orphaned_workers();
  {
    parallel_run run(o, count, tuning);
    if (!run.start()) {
      plat::set_signal_ending_hook(nullptr);
      return false;
    }
    walk_recorder walk(run);
    for (int i = first; i < argc && !output_failed(o); ++i) {
      o.told_elsewhere = &walk;
      search_input(argv[i], o, &run);
      o.told_elsewhere = nullptr;
    }
    run.finish();
  }
  plat::set_signal_ending_hook(nullptr);
  return true;
}

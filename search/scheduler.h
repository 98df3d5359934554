// Which worker searches what: the documents the walk finds, their pages,
// and the workers that open, search and close them. Pure: it is told what
// happened and asks its link to start workers and to send requests, so that
// it can be run from made-up events.
//
// Invariants:
// - Each page is in the hands of at most one worker at a time, and is
//   handed out once per search of its document; a page a worker searched
//   after every page before it ("in sequence") is said to be.
// - A document is in exactly one state (doc_state), changed by move()
//   alone, which keeps it in its queue while it waits and only then; a
//   worker is in one (worker_state), set by settle() from what it has, or
//   dead once gone. A worker's requests are answered in the order sent, so the work in
//   its hands is a queue whose front is what it does now.
// - The first document not yet out is always begun first; past a bound of
//   what waits to go out, or of the images one worker holds, the others
//   wait (back-pressure), and so do those on the first document but one
//   with work in hand on it, so that what waits stays bounded: the bound,
//   and at most two grants in each worker's hands (the second only out of
//   sequence, on a fresh document, and with nothing holding it back).
// - No more workers than processors, and than the run may still have (one
//   fewer after each death from outside): helpers asked for count as
//   workers. A worker is one whose number it was given (start_worker,
//   helper_came), in any order: a number below those given and not yet
//   given is no worker.
// - Its records are flat: documents in a table by number, the waiting and
//   open ones in deques in the run's order, so that a document found,
//   searched and out costs no allocation of its own once the run is under
//   way.
// - A document searched again after a death from outside is searched
//   alone: nothing else is handed out from then until the pages on which
//   the death may have fallen have ended (work in hand goes on).
// - What the output decides comes back as events, its only word here: a
//   document to be searched again (search_again), one all out
//   (document_out, which moves the window of documents that may be begun),
//   the bytes waiting to go out and the images each worker has handed that
//   wait to be named (set_held, set_handed_images: back-pressure).
// - Small documents go several to a worker at once, each opened, searched
//   and closed in one exchange; a long one is shared out in batches of
//   pages, to workers that open it again where its open was quick, else
//   to forks of a worker that has it open, where one can be made. Several
//   may be asked for at once, each counted as a worker from the moment it
//   is asked for. Once the walk has ended with nothing else to begin, a
//   long one is opened again beside its first open, before its page count
//   is known; and once all its pages are handed out, those with pages of
//   it in hand are asked to close it behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "search/number_table.h"
#include "search/rules.h"
#include "search/sorted_queue.h"

// What the scheduler asks for.
class scheduler_link {
 public:
  // A new worker's number, or -1 when none can be made.
  virtual int start_worker() = 0;
  virtual void open(int worker, uint32_t doc, uint32_t flags) = 0;
  virtual void grant(int worker, uint32_t doc, int first, int end, uint32_t flags) = 0;
  virtual void close(int worker, uint32_t doc, uint32_t flags) = 0;
  // The fork takes `for_doc` as its document's number.
  virtual void split(int worker, uint32_t doc, uint32_t for_doc) = 0;

 protected:
  ~scheduler_link() = default;
};

enum class doc_state : uint8_t {
  waiting,   // found by the walk (or to be searched again), not yet handed to a worker: in a queue
  forking,   // to be searched again by a fork of a worker that has it open, asked for and not yet come
  opening,   // a worker opens it, its first pages with it; its page count is not yet known
  open,      // its page count known: its pages are handed out
  closing,   // no page is left to hand out: those that have it open close it
  closed,    // nobody has it open
  replaced,  // searched again under another number: nothing more is handed out
};

// A worker's state follows from what it has (settle()): work in hand, a
// document open, or neither; but for one held back, and one gone.
enum class worker_state : uint8_t {
  idle,       // nothing in hand, no document open
  holding,    // a document open, nothing in hand: it is handed pages, or closes it
  busy,       // work in hand
  held_back,  // a document open, nothing in hand, its next pages held back (back-pressure, or one searched alone)
  dead,
};

class scheduler {
 public:
  // Bounds; tests make them small.
  struct limits {
    int most_workers = 2;
    size_t most_held = size_t(64) << 20;  // bytes waiting to go out
    int most_handed_images = 1024;        // images one worker has handed that wait to be named
    int documents_ahead = 1024;           // of the first not yet out, that may be under way
    uint64_t small_document = 512 << 10;  // bytes: searched whole, several at once
    int most_in_a_batch = 16;             // small documents handed at once
    // A document whose open took at least this long (microseconds) is
    // shared with forks of a worker that has it open; one opened sooner
    // is opened again by those that join it, which spares them the faults
    // of a fork's pages copied as they are written.
    uint32_t fork_opened_in = 25000;
  };

  scheduler(scheduler_link& link, const limits& limits)
      : link_(link), limits_(limits), most_workers_(limits.most_workers), window_end_(uint64_t(limits.documents_ahead)) {}

  // A document the walk found: its number (they grow in the run's order).
  uint32_t add_document(uint64_t size);
  // The document, from `from` on, is to be searched again (the output
  // decided): the new record's number. It takes the old one's place. One
  // searched again after a death from outside is searched alone until its
  // pages before `alone_until` have ended (-1: not alone).
  uint32_t search_again(uint32_t doc, search_kind kind, int from, bool careful, int alone_until = -1);

  // What came from a worker. opened() says how the open counts; `micros`
  // is how long the open took.
  enum class open_result { own, other, changed };
  open_result opened(int worker, uint32_t doc, int count, uint32_t micros);
  // Whether the page was searched in sequence.
  bool page_ended(int worker, uint32_t doc, int page, bool failed, uint32_t micros);
  struct close_result {
    int sequence_end = -1;  // the page after the last its closer searched in sequence (-1: none)
    bool last = false;      // nobody has the document open now
  };
  close_result closed(int worker, uint32_t doc);
  // A helper came of a split (worker -1: none could be made).
  void helper_came(int parent, int helper, uint32_t doc, int next_in_sequence, int failing);
  // The worker is gone: what it had in hand, and the documents that nobody
  // has open now because of it.
  death_report worker_died(int worker, std::vector<uint32_t>* closed_now);

  // The document is all out: the next one is the first not yet out.
  void document_out(uint32_t doc);
  // What waits to go out, and the images a worker holds that wait to be
  // named.
  void set_held(size_t bytes);
  void set_handed_images(int worker, int count);

  // Hands out what can be handed out now.
  void assign();
  // Whether the walk may find more documents soon.
  void set_walking(bool walking) { walking_ = walking; }
  // The most workers the run may have from now on (those it has go on).
  void set_most_workers(int most) { most_workers_ = most; }

  // Documents found and not yet out.
  size_t documents_ahead() const { return order_.size(); }
  // Whether any worker has work in hand.
  bool busy() const;
  bool worker_busy(int worker) const;
  doc_state state_of(uint32_t doc) const;
  worker_state state_of_worker(int worker) const;

 private:
  // What a worker was asked for, in the order asked.
  struct task {
    enum kind_t : uint8_t {
      open,   // a document handed to it
      join,   // an open of a document another has opened first, to share its pages
      pages,  // first to end
      close,
    } kind;
    uint32_t doc;
    int first = 0, end = 0;     // pages
    bool close_at_end = false;  // pages: the worker closes the document once they reach its end
    bool batch_end = false;     // pages or close: the last of a batch of small documents
  };
  struct document {
    uint32_t id = 0;
    uint64_t order = 0;  // its place in the run
    uint64_t size = 0;
    doc_state state = doc_state::waiting;
    search_kind kind = search_kind::fresh;
    int from = 0;    // the first page that is not out
    int count = -1;  // known once opened (or from its first search)
    int next_grant = 0;
    int end = 0;  // pages from it on are not handed out
    int holders = 0;
    int helpers_asked = 0;     // forks asked for it, not yet come
    uint32_t open_micros = 0;  // how long its open took
    bool careful = false;
    int alone_until = -1;   // searched alone until its pages before this have ended
    bool again = false;     // a search again of a document under way
    bool in_order = false;  // among the documents not yet out
    uint64_t micros = 0;    // of the pages searched so far
    int timed = 0;
  };
  struct worker {
    worker_state state = worker_state::idle;
    uint32_t doc = 0;  // the document it has open, or opens
    std::deque<task> tasks;
    int count = -1;  // the page count its open found, where it opened a document beside its first open
    int next_in_sequence = -1;
    failing_pages failing;  // in sequence, in a row
    int batches = 0;        // of small documents in hand
    int asked = 0;          // splits asked of it that have not come yet, all for split_for
    uint32_t split_for = 0;
    int handed_images = 0;
  };

  int alive() const;
  // The worker's record, and a dead one for each number below it not yet
  // known.
  void make_room_for(int w);
  int idle_worker() const;
  // The waiting document to open next, or 0.
  uint32_t next_to_open() const;
  uint32_t next_to_join() const;
  // A long document being opened that another worker may open beside it,
  // or 0.
  uint32_t opening_to_join() const;
  // The document's first open has ended: those that opened it beside it
  // are handed its pages, or close it.
  void let_joiners_on(uint32_t doc, int opener);
  // Workers that open the document to join it.
  int joiners_opening(uint32_t doc) const;
  int holder_of(uint32_t doc) const;
  // Asks the worker for a fork that takes `doc` as `for_doc`.
  void ask_split(int w, uint32_t doc, uint32_t for_doc);
  void open_document(int w, uint32_t doc, bool joining);
  void open_batch(int w, uint32_t first);
  // Hands the worker its document's next pages, or has it closed.
  void feed(int w);
  // The grants of pages of the document in the worker's hands, or -1 where
  // it opens or closes it.
  int grants_on(const worker& w, uint32_t doc) const;
  bool may_grant_ahead(const worker& w, const document& d) const;
  void close_behind_grants(uint32_t doc);
  bool must_wait(const worker& w) const;
  // Whether a worker but `but` has work in hand on the document.
  bool others_on(uint32_t doc, const worker* but) const;
  // The document searched alone now, or next; 0 when none is.
  uint32_t alone_doc() const { return alone_.empty() ? 0 : alone_.begin()->second; }
  void end_alone(document& d);
  // Has a worker held back close its document, so that the document
  // searched alone can have it.
  void free_a_worker();
  bool has_work_on(const worker& w, uint32_t doc) const;
  void close_for(int w, uint32_t doc);
  void drop_tasks_of(worker& w, uint32_t doc);
  void forget(uint32_t doc);
  // Every change of a document's state: one that waits is in its queue
  // (by size or place, or first of all when searched again), and only then;
  // one open is among the open ones, and only then.
  void move(document& d, doc_state to);
  void enqueue(document& d);
  void dequeue(const document& d);
  // Every change of a worker's state.
  void settle(worker& wk, bool held_back = false);
  // The worker has closed the document: whether nobody has it open now.
  bool left(int w, uint32_t doc);
  // Those held back whom nothing holds back now are fed.
  void resume_held_back();
  int batch_pages(const document& d) const;
  uint32_t first_not_out() const { return order_.empty() ? 0 : order_.front(); }

  scheduler_link& link_;
  const limits limits_;
  int most_workers_;
  uint32_t next_id_ = 1;
  uint64_t next_order_ = 0;
  number_table<document> docs_;
  std::deque<uint32_t> order_;  // the documents not yet out, in the run's order
  uint64_t front_order_ = 0;    // the place of the first of them
  uint64_t window_end_;         // places before it may be begun
  // Waiting documents: to be searched again (first of all), and the others
  // by size and by place.
  std::set<std::pair<uint64_t, uint32_t>> again_;    // (order, id)
  std::set<std::pair<uint64_t, uint64_t>> by_size_;  // (size, ~order) of the large
  sorted_queue<std::pair<uint64_t, uint32_t>> small_;  // (order, id)
  std::map<uint64_t, uint32_t> large_;                 // order -> id
  // The open documents, in the run's order: those that others may join.
  sorted_queue<std::pair<uint64_t, uint32_t>> open_;  // (order, id)
  std::vector<worker> workers_;
  std::set<std::pair<uint64_t, uint32_t>> alone_;  // (order, id) of the documents to be searched alone
  std::vector<uint32_t> batch_;  // the batch being handed out, its room kept
  size_t held_ = 0;
  int asked_ = 0;
  int held_back_ = 0;  // workers held back
  bool walking_ = false;
};

#include "search/scheduler.h"

#include <algorithm>
#include <climits>

#include "search/frames.h"

namespace {

using frames::ANSWER;
using frames::CAREFUL;
using frames::CLOSE_AT_END;
using frames::QUIET;

// Pages handed out at once, within these bounds: enough to make the round
// trip cheap, few enough for idle workers to share a long document.
constexpr int kLeastBatch = 2;
constexpr int kMostBatch = 32;
// And at least as many as take this long by the pages searched so far: a
// grant of quick pages would end before the main process, sharing the
// processors with the workers, answers the one before it.
constexpr uint64_t kLeastBatchMicros = 2000;
// Grants a worker out of sequence on a long document may have in hand.
constexpr int kGrantsAhead = 2;
// A worker joins a document whose pages not yet handed out would take at
// least this long by the pages searched so far (opening it again and
// reading its fonts again costs tens of milliseconds), or, before any page
// has told how long it takes, are at least kLeastToJoin.
constexpr uint64_t kWorthJoining = 150000;  // microseconds
constexpr int kLeastToJoin = 32;
// Before its page count is known, a document is joined by a worker for
// each this many of its bytes: each such open does the first one's work
// again, all of it wasted where the document turns out short, or its open
// a long repair.
constexpr uint64_t kBytesToJoin = 1 << 20;

}  // namespace

// --- the documents

uint32_t scheduler::add_document(uint64_t size) {
  const uint32_t id = next_id_++;
  document& d = docs_[id];
  d.id = id;
  d.order = next_order_++;
  d.size = size;
  if (order_.empty()) {
    front_order_ = d.order;
    window_end_ = std::max(window_end_, front_order_ + uint64_t(limits_.documents_ahead));
  }
  order_.push_back(id);
  d.in_order = true;
  move(d, doc_state::waiting);
  return id;
}

void scheduler::move(document& d, doc_state to) {
  if (d.state == doc_state::waiting) dequeue(d);
  if (d.state == doc_state::open) open_.erase({d.order, d.id});
  d.state = to;
  if (to == doc_state::waiting) enqueue(d);
  if (to == doc_state::open) open_.insert({d.order, d.id});
}

void scheduler::enqueue(document& d) {
  const uint32_t id = d.id;
  if (d.again) {
    again_.insert({d.order, id});
  } else if (d.size <= limits_.small_document) {
    small_.insert({d.order, id});
  } else {
    large_[d.order] = id;
    if (d.order < window_end_) by_size_.insert({d.size, ~d.order});
  }
}

void scheduler::dequeue(const document& d) {
  // From the queue enqueue() put it in.
  if (d.again) {
    again_.erase({d.order, d.id});
  } else if (d.size <= limits_.small_document) {
    small_.erase({d.order, d.id});
  } else if (large_.erase(d.order)) {
    by_size_.erase({d.size, ~d.order});
  }
}

void scheduler::forget(uint32_t id) {
  const document* d = docs_.find(id);
  if (!d || d->holders > 0) return;
  if (d->state != doc_state::closed && d->state != doc_state::replaced) return;
  // Kept while it is in the run's order: its record says it is out.
  if (d->in_order) return;
  alone_.erase({d->order, id});
  docs_.erase(id);
}

void scheduler::end_alone(document& d) {
  if (d.alone_until < 0) return;
  d.alone_until = -1;
  alone_.erase({d.order, d.id});
  // What was held back for it goes on.
  if (alone_.empty()) resume_held_back();
}

uint32_t scheduler::search_again(uint32_t old_id, search_kind kind, int from, bool careful, int alone_until) {
  const uint32_t id = next_id_++;
  document& old = docs_.at(old_id);
  document& r = docs_[id];
  r.id = id;
  r.order = old.order;
  r.size = old.size;
  r.kind = kind;
  r.from = kind == search_kind::fresh ? 0 : from;
  r.count = kind == search_kind::fresh ? -1 : old.count;
  r.end = r.count;
  r.next_grant = kind == search_kind::resumed ? from : 0;
  r.careful = careful;
  r.again = true;
  if (old.alone_until >= 0) alone_.erase({old.order, old_id});
  old.alone_until = -1;
  if (alone_until >= 0) {
    r.alone_until = alone_until;
    alone_.insert({r.order, id});
  }
  move(old, doc_state::replaced);
  std::replace(order_.begin(), order_.end(), old_id, id);
  old.in_order = false;
  r.in_order = true;
  // Those that have the old one open and nothing in hand close it.
  for (size_t w = 0; w < workers_.size(); ++w) {
    worker& wk = workers_[w];
    if (wk.doc == old_id && wk.tasks.empty() && wk.state != worker_state::dead) close_for(int(w), old_id);
  }
  // A fork of a worker that has it open needs not open it again (the file
  // may be gone): one in sequence short of `from` searches on in order.
  int h = -1;
  if (kind != search_kind::fresh && r.count > 0 && alive() < most_workers_) {
    for (size_t w = 0; w < workers_.size() && h < 0; ++w) {
      const worker& wk = workers_[w];
      if (wk.state == worker_state::dead || wk.doc != old_id || wk.asked > 0) continue;
      if (kind == search_kind::in_order && (wk.next_in_sequence < 0 || wk.next_in_sequence > from)) continue;
      h = int(w);
    }
  }
  if (h >= 0) {
    move(r, doc_state::forking);
    ask_split(h, old_id, id);
  } else {
    move(r, doc_state::waiting);
  }
  forget(old_id);
  return id;
}

void scheduler::document_out(uint32_t id) {
  if (order_.empty() || order_.front() != id) return;
  order_.pop_front();
  docs_.at(id).in_order = false;
  front_order_ = order_.empty() ? next_order_ : docs_.at(order_.front()).order;
  // Those now near enough to what is out may be begun largest first.
  const uint64_t window_end = front_order_ + uint64_t(limits_.documents_ahead);
  for (auto it = large_.lower_bound(window_end_); it != large_.end() && it->first < window_end; ++it)
    by_size_.insert({docs_.at(it->second).size, ~it->first});
  window_end_ = std::max(window_end_, window_end);
  // Nothing more of it is wanted.
  if (document* d = docs_.find(id)) {
    if (d->state == doc_state::open) {
      d->end = d->next_grant;
      move(*d, doc_state::closing);
    }
    end_alone(*d);
  }
  forget(id);
  resume_held_back();
}

doc_state scheduler::state_of(uint32_t id) const {
  const document* d = docs_.find(id);
  return d ? d->state : doc_state::closed;
}

worker_state scheduler::state_of_worker(int w) const {
  return w >= 0 && size_t(w) < workers_.size() ? workers_[size_t(w)].state : worker_state::dead;
}

// --- the workers

void scheduler::make_room_for(int w) {
  // A number not given to it is no worker of its own.
  worker gone;
  gone.state = worker_state::dead;
  if (size_t(w) >= workers_.size()) workers_.resize(size_t(w) + 1, gone);
}

int scheduler::alive() const {
  int n = asked_;
  for (const worker& w : workers_) n += w.state != worker_state::dead;
  return n;
}

bool scheduler::worker_busy(int w) const {
  return w >= 0 && size_t(w) < workers_.size() && (!workers_[size_t(w)].tasks.empty() || workers_[size_t(w)].asked > 0);
}

bool scheduler::busy() const {
  for (size_t w = 0; w < workers_.size(); ++w)
    if (worker_busy(int(w))) return true;
  return false;
}

int scheduler::idle_worker() const {
  for (size_t w = 0; w < workers_.size(); ++w)
    if (workers_[w].state == worker_state::idle) return int(w);
  return -1;
}

void scheduler::set_held(size_t bytes) {
  const bool less = bytes < held_;
  held_ = bytes;
  if (less) resume_held_back();
}

void scheduler::set_handed_images(int w, int count) {
  if (w < 0 || size_t(w) >= workers_.size()) return;
  const bool less = count < workers_[size_t(w)].handed_images;
  workers_[size_t(w)].handed_images = count;
  if (less) resume_held_back();
}

bool scheduler::others_on(uint32_t id, const worker* but) const {
  for (const worker& wk : workers_)
    if (&wk != but && has_work_on(wk, id)) return true;
  return false;
}

bool scheduler::must_wait(const worker& w) const {
  // While a document is searched alone, nobody else gets anything.
  const uint32_t alone = alone_doc();
  if (alone && w.doc != alone) return true;
  if (held_ <= limits_.most_held && w.handed_images < limits_.most_handed_images) return false;
  // On the first one not yet out, one with work in hand goes on at least:
  // it is what the rest waits for. The others wait while someone works on
  // it.
  const uint32_t first = first_not_out();
  if (!first) return false;
  if (first == w.doc || has_work_on(w, first)) return others_on(first, &w);
  const document& d = docs_.at(first);
  return d.holders > 0 || d.helpers_asked > 0;
}

void scheduler::resume_held_back() {
  if (held_back_ == 0) return;
  for (size_t w = 0; w < workers_.size(); ++w)
    if (workers_[w].state == worker_state::held_back && !must_wait(workers_[w])) feed(int(w));
}

void scheduler::settle(worker& wk, bool held) {
  if (wk.state == worker_state::dead) return;
  held_back_ -= wk.state == worker_state::held_back;
  wk.state = !wk.tasks.empty() ? worker_state::busy
             : held            ? worker_state::held_back
             : wk.doc          ? worker_state::holding
                               : worker_state::idle;
  held_back_ += wk.state == worker_state::held_back;
}

// --- handing out

uint32_t scheduler::next_to_open() const {
  if (!again_.empty()) return again_.begin()->second;
  const uint32_t first = first_not_out();
  // What is out waits for the first one: it goes before all others.
  if (first && docs_.at(first).state == doc_state::waiting && docs_.at(first).helpers_asked == 0) return first;
  if (held_ > limits_.most_held) return 0;
  if (!by_size_.empty()) return large_.at(~by_size_.rbegin()->second);
  if (!small_.empty() && small_.begin()->first < window_end_) return small_.begin()->second;
  return 0;
}

uint32_t scheduler::next_to_join() const {
  uint32_t joined = 0;
  for (const auto& [order, id] : open_) {
    const document& d = docs_.at(id);
    // One searched again in order is one worker's to the end: a page of
    // another's that said something would have it searched again anew.
    if (d.count <= 0 || d.kind == search_kind::in_order) continue;
    const int coming = d.helpers_asked + joiners_opening(id);
    const uint64_t left = uint64_t(std::max(0, d.end - d.next_grant));
    // Nobody has it open any more: its pages left are opened again.
    if (d.holders == 0 && coming == 0 && left > 0) return id;
    // What is left is shared with those on their way to it too.
    const uint64_t share = left / uint64_t(1 + coming);
    const bool worth = d.timed > 0 ? share >= 2 && share * d.micros / uint64_t(d.timed) >= kWorthJoining
                                   : share >= uint64_t(kLeastToJoin);
    // One that nobody is on the way to first.
    if (worth && coming == 0) return id;
    if (worth && !joined) joined = id;
    // Far enough from what is out, the rest need not be looked at.
    if (d.order >= front_order_ + uint64_t(limits_.documents_ahead)) break;
  }
  return joined ? joined : opening_to_join();
}

uint32_t scheduler::opening_to_join() const {
  // With nothing else to begin, those that would join a long document
  // once its first open has told its page count open it beside that one,
  // rather than after it.
  if (walking_ || alone_doc()) return 0;
  for (const worker& wk : workers_) {
    if (wk.state == worker_state::dead || wk.tasks.empty() || wk.tasks.front().kind != task::open) continue;
    const document& d = docs_.at(wk.tasks.front().doc);
    if (d.state != doc_state::opening || d.kind != search_kind::fresh || d.careful) continue;
    if (d.size / kBytesToJoin >= uint64_t(d.holders)) return d.id;
  }
  return 0;
}

int scheduler::joiners_opening(uint32_t id) const {
  int n = 0;
  for (const worker& wk : workers_)
    for (const task& t : wk.tasks)
      if (t.kind == task::join && t.doc == id) ++n;
  return n;
}

void scheduler::ask_split(int w, uint32_t doc, uint32_t for_doc) {
  worker& wk = workers_[size_t(w)];
  ++wk.asked;
  wk.split_for = for_doc;
  ++asked_;
  ++docs_.at(for_doc).helpers_asked;
  link_.split(w, doc, for_doc);
}

int scheduler::holder_of(uint32_t id) const {
  for (size_t w = 0; w < workers_.size(); ++w) {
    const worker& wk = workers_[w];
    // One asked already for a fork of the same is asked once more.
    if (wk.doc != id || (wk.asked > 0 && wk.split_for != id) || wk.state == worker_state::dead) continue;
    if (wk.tasks.empty() || wk.tasks.front().kind == task::pages) return int(w);
  }
  return -1;
}

int scheduler::batch_pages(const document& d) const {
  const int left = std::max(0, d.end - d.next_grant);
  const bool others_wait = !again_.empty() || !small_.empty() || !large_.empty();
  if (others_wait || d.count < 0) return kMostBatch;
  const int least = d.micros > 0 ? int(std::min<uint64_t>(kLeastBatchMicros * uint64_t(d.timed) / d.micros, kMostBatch))
                                 : kLeastBatch;
  return std::clamp(left / (2 * most_workers_), std::max(least, kLeastBatch), kMostBatch);
}

void scheduler::open_document(int w, uint32_t id, bool joining) {
  document& d = docs_.at(id);
  worker& wk = workers_[size_t(w)];
  ++d.holders;
  const uint32_t careful = d.careful ? CAREFUL : 0;
  if (joining) {
    link_.open(w, id, QUIET | careful);
    wk.tasks.push_back({task::join, id});
    settle(wk);
    return;
  }
  move(d, doc_state::opening);
  if (d.kind != search_kind::fresh) {
    // Its page count is checked before anything is searched: the file may
    // have changed.
    link_.open(w, id, QUIET | careful);
    wk.tasks.push_back({task::open, id});
    settle(wk);
    return;
  }
  // Opened with its first pages, and closed with them when they are all:
  // one exchange for a short document.
  link_.open(w, id, careful);
  wk.tasks.push_back({task::open, id});
  const int end = kMostBatch;
  link_.grant(w, id, 0, end, careful | CLOSE_AT_END | ANSWER);
  wk.tasks.push_back({task::pages, id, 0, end, true});
  d.next_grant = end;
  settle(wk);
}

void scheduler::open_batch(int w, uint32_t first) {
  worker& wk = workers_[size_t(w)];
  // Full batches while the walk goes on; once it has ended, what is left
  // is shared among the workers.
  const int waiting = int(std::min<size_t>(small_.size(), size_t(limits_.documents_ahead)));
  const int n =
      walking_ ? limits_.most_in_a_batch : std::clamp(waiting / most_workers_, 1, limits_.most_in_a_batch);
  std::vector<uint32_t>& batch = batch_;
  batch.assign(1, first);
  for (auto it = small_.begin(); it != small_.end() && int(batch.size()) < n; ++it)
    if (it->second != first && it->first < window_end_) batch.push_back(it->second);
  ++wk.batches;
  for (size_t i = 0; i < batch.size(); ++i) {
    const uint32_t id = batch[i];
    document& d = docs_.at(id);
    move(d, doc_state::opening);
    ++d.holders;
    const uint32_t careful = d.careful ? CAREFUL : 0;
    const bool last = i + 1 == batch.size();
    // A document found to be long goes on as any other, those behind it
    // waiting in the worker.
    link_.open(w, id, careful);
    link_.grant(w, id, 0, kMostBatch, careful | CLOSE_AT_END | (last ? ANSWER : 0));
    wk.tasks.push_back({task::open, id});
    wk.tasks.push_back({task::pages, id, 0, kMostBatch, true, last});
    d.next_grant = kMostBatch;
  }
  settle(wk);
}

// The requests for the document a worker has open go before those behind
// them: their tasks go at the front.
void scheduler::close_for(int w, uint32_t id) {
  worker& wk = workers_[size_t(w)];
  link_.close(w, id, QUIET);
  wk.tasks.push_front({task::close, id});
  settle(wk);
}

bool scheduler::has_work_on(const worker& w, uint32_t id) const {
  for (const task& t : w.tasks)
    if (t.doc == id) return true;
  return false;
}

int scheduler::grants_on(const worker& w, uint32_t id) const {
  int n = 0;
  for (const task& t : w.tasks) {
    if (t.doc != id) continue;
    if (t.kind != task::pages) return -1;
    ++n;
  }
  return n;
}

bool scheduler::may_grant_ahead(const worker& w, const document& d) const {
  // Only out of sequence: a worker in sequence may skip the rest of the
  // file, and would search a grant already in its hands after the skip.
  // Searched again, or carefully, a document goes one grant at a time, as
  // does one whose pages must wait.
  // Nor does one near its bound of images: the images of a grant ahead
  // would pass it by more than those of the grant under way.
  return w.next_in_sequence < 0 && d.kind == search_kind::fresh && !d.careful && !alone_doc() && !must_wait(w) &&
         (w.handed_images == 0 || w.handed_images + kGrantsAhead * kMostBatch <= limits_.most_handed_images);
}

void scheduler::feed(int w) {
  worker& wk = workers_[size_t(w)];
  if (wk.state == worker_state::dead || wk.doc == 0) return;
  int in_hand = grants_on(wk, wk.doc);
  if (in_hand < 0) return;  // it opens or closes the document
  document& d = docs_.at(wk.doc);
  if (d.state == doc_state::opening) return;  // its page count is not yet known
  if (in_hand == 0) {
    if (d.state == doc_state::replaced || d.next_grant >= d.end) {
      if (d.state == doc_state::open) move(d, doc_state::closing);
      close_for(w, wk.doc);
      return;
    }
    // One with work behind its document's pages gets them: the worker takes
    // nothing else while that document is open.
    if (wk.tasks.empty() && must_wait(wk)) {
      settle(wk, true);
      return;
    }
    if (d.next_grant != wk.next_in_sequence) {
      wk.next_in_sequence = -1;
      wk.failing = failing_pages();
    }
  }
  // The next grant waits in its hands while it searches one, so that it
  // never waits for the main process between the two.
  while (d.state != doc_state::replaced && d.next_grant < d.end &&
         (in_hand == 0 || (in_hand < kGrantsAhead && may_grant_ahead(wk, d)))) {
    const int first = d.next_grant;
    int end = std::min(first + batch_pages(d), d.end);
    uint32_t flags = (d.careful ? CAREFUL : 0) | ANSWER;
    // Searched again in order: what is out is searched with nothing put out.
    if (d.kind == search_kind::in_order && first < d.from) {
      end = d.from;
      flags |= QUIET;
    }
    if (end >= d.count) flags |= CLOSE_AT_END;
    d.next_grant = end;
    if (end >= d.end) move(d, doc_state::closing);
    link_.grant(w, wk.doc, first, end, flags);
    // After those it has in hand, before the work behind its document.
    const auto at = wk.tasks.begin() + in_hand;
    const auto pages = wk.tasks.insert(at, {task::pages, wk.doc, first, end, bool(flags & CLOSE_AT_END)});
    if (flags & CLOSE_AT_END) wk.tasks.insert(pages + 1, {task::close, wk.doc});
    ++in_hand;
  }
  settle(wk);
  if (d.next_grant >= d.end && d.kind == search_kind::fresh) close_behind_grants(d.id);
}

void scheduler::close_behind_grants(uint32_t id) {
  // Every page is handed out: those with pages in hand close it after
  // them, with no round trip between.
  for (size_t w = 0; w < workers_.size(); ++w) {
    worker& wk = workers_[w];
    if (wk.state == worker_state::dead || wk.doc != id) continue;
    const int in_hand = grants_on(wk, id);
    if (in_hand <= 0) continue;
    link_.close(int(w), id, QUIET);
    wk.tasks.insert(wk.tasks.begin() + in_hand, {task::close, id});
  }
}

void scheduler::free_a_worker() {
  for (size_t w = 0; w < workers_.size(); ++w) {
    if (workers_[w].state != worker_state::held_back) continue;
    // Its document's pages left are opened again once nobody has it open.
    close_for(int(w), workers_[w].doc);
    return;
  }
}

void scheduler::assign() {
  // Those held back go on once what held them no longer does: the first
  // document not out may be one nobody works on now.
  resume_held_back();
  // One with nothing more to hand out is searched alone no more.
  while (const uint32_t alone = alone_doc()) {
    document& a = docs_.at(alone);
    if (a.state == doc_state::waiting || a.state == doc_state::forking || a.state == doc_state::opening ||
        a.state == doc_state::open)
      break;
    end_alone(a);
  }
  for (;;) {
    const uint32_t alone = alone_doc();
    uint32_t id = alone;
    if (alone) {
      // Under way, or a fork of a worker that has it open is on its way:
      // nothing else meanwhile.
      const document& a = docs_.at(alone);
      if (a.state != doc_state::waiting || a.helpers_asked > 0) break;
    } else {
      id = next_to_open();
    }
    const bool joining = id == 0;
    if (joining) id = next_to_join();
    if (id == 0) break;
    const document& d = docs_.at(id);
    // One searched alone is opened alone, in no batch.
    const bool small = !joining && !alone && d.kind == search_kind::fresh && d.size <= limits_.small_document;
    // While the walk goes on, small documents wait until they fill a batch:
    // a round trip for each would cost more than their search.
    if (small && walking_ && small_.size() < size_t(limits_.most_in_a_batch)) break;
    int w = idle_worker();
    if (w < 0 && small && alive() >= most_workers_) {
      // One that has a batch of small documents under way takes the next,
      // so that it never waits for it.
      for (size_t i = 0; i < workers_.size() && w < 0; ++i)
        if (workers_[i].batches == 1 && workers_[i].state == worker_state::busy &&
            (workers_[i].doc == 0 || docs_.at(workers_[i].doc).count <= kMostBatch))
          w = int(i);
    }
    if (w < 0 && joining && alive() < most_workers_ && d.open_micros >= limits_.fork_opened_in) {
      // A fork of a worker that has the document open spares opening it
      // again and reading its fonts again, where that is slow.
      const int h = holder_of(id);
      if (h >= 0) {
        ask_split(h, id, id);
        continue;
      }
    }
    if (w < 0 && alive() < most_workers_) {
      w = link_.start_worker();
      if (w >= 0) {
        make_room_for(w);
        held_back_ -= workers_[size_t(w)].state == worker_state::held_back;
        workers_[size_t(w)] = worker();
      }
    }
    if (w < 0 && alone) free_a_worker();
    if (w < 0) break;
    if (small)
      open_batch(w, id);
    else
      open_document(w, id, joining);
  }
}

// --- what the workers say

scheduler::open_result scheduler::opened(int w, uint32_t id, int count, uint32_t micros) {
  if (size_t(w) >= workers_.size()) return open_result::other;
  worker& wk = workers_[size_t(w)];
  if (wk.tasks.empty() || (wk.tasks.front().kind != task::open && wk.tasks.front().kind != task::join) ||
      wk.tasks.front().doc != id)
    return open_result::other;
  const bool joined = wk.tasks.front().kind == task::join;
  wk.tasks.pop_front();
  document& d = docs_.at(id);
  if (count >= 0) {
    wk.doc = id;
    wk.count = count;
    wk.next_in_sequence = 0;
    wk.failing = failing_pages();
  }
  if (!joined) d.open_micros = micros;
  if (!joined && d.kind == search_kind::fresh && d.state == doc_state::opening) {
    d.count = count;
    if (count < 0) {
      // Nothing of it is searched: its grant is dropped, as by the worker.
      end_alone(d);
      drop_tasks_of(wk, id);
      move(d, --d.holders == 0 ? doc_state::closed : doc_state::closing);
      settle(wk);
      let_joiners_on(id, w);
      return open_result::own;
    }
    d.end = count;
    move(d, doc_state::open);
    d.next_grant = std::min(d.next_grant, count);
    // Its first grant reaches its end: the worker closes it after.
    if (!wk.tasks.empty() && wk.tasks.front().kind == task::pages && wk.tasks.front().doc == id) {
      task& pages = wk.tasks.front();
      pages.end = std::min(pages.end, count);
      if (pages.end >= count) {
        move(d, doc_state::closing);
        task close = {task::close, id};
        close.batch_end = pages.batch_end;
        pages.batch_end = false;
        const bool empty = pages.first >= pages.end;
        wk.tasks.insert(wk.tasks.begin() + 1, close);
        if (empty) wk.tasks.pop_front();
      }
    }
    let_joiners_on(id, w);
    return open_result::own;
  }
  if (joined && count >= 0 && d.state == doc_state::opening) {
    // Opened beside its first open: it waits for that one's page count.
    settle(wk);
    return open_result::other;
  }
  if (count != d.count || d.state == doc_state::replaced) {
    const bool changed = !joined && d.state != doc_state::replaced;
    if (changed) {
      // The file is not the one searched before: what is left of it
      // cannot be searched.
      d.end = d.next_grant;
      move(d, doc_state::closing);
      end_alone(d);
    }
    if (count >= 0) {
      close_for(w, id);
    } else {
      --d.holders;
      if (d.holders == 0 && d.state == doc_state::closing) move(d, doc_state::closed);
      settle(wk);
    }
    return changed ? open_result::changed : open_result::other;
  }
  if (!joined) move(d, doc_state::open);
  settle(wk);
  feed(w);
  return open_result::other;
}

void scheduler::let_joiners_on(uint32_t id, int opener) {
  const document& d = docs_.at(id);
  // Each that has it open or opens it is among its holders: with the
  // opener alone, or nobody, there is no one to look for.
  const worker& first = workers_[size_t(opener)];
  if (d.holders <= (first.state != worker_state::dead && first.doc == id ? 1 : 0)) return;
  for (size_t w = 0; w < workers_.size(); ++w) {
    worker& wk = workers_[w];
    if (int(w) == opener || wk.state == worker_state::dead || wk.doc != id || !wk.tasks.empty()) continue;
    // One that found another page count opened another file.
    if (wk.count != d.count || d.state != doc_state::open)
      close_for(int(w), id);
    else
      feed(int(w));
  }
}

void scheduler::drop_tasks_of(worker& wk, uint32_t id) {
  for (auto it = wk.tasks.begin(); it != wk.tasks.end();) {
    if (it->doc != id) {
      ++it;
      continue;
    }
    if (it->batch_end) --wk.batches;
    it = wk.tasks.erase(it);
  }
}

bool scheduler::page_ended(int w, uint32_t id, int page, bool failed, uint32_t micros) {
  if (size_t(w) >= workers_.size()) return false;
  worker& wk = workers_[size_t(w)];
  if (wk.tasks.empty() || wk.tasks.front().kind != task::pages || wk.tasks.front().doc != id) return false;
  task& t = wk.tasks.front();
  t.first = page + 1;
  document& d = docs_.at(id);
  d.micros += micros;
  ++d.timed;
  if (page + 1 >= std::min(d.alone_until, d.end)) end_alone(d);
  const bool in_sequence = wk.next_in_sequence == page;
  bool skipped = false;
  if (in_sequence) {
    wk.next_in_sequence = page + 1;
    // A page searched again without being put out fails for nothing: it is
    // out as it came before, and the pages after it may be needed however
    // it failed now (memory that runs out need not run out twice alike).
    const bool quiet = d.kind == search_kind::in_order && page < d.from;
    // As one run, the worker skips the rest of the file.
    if (wk.failing.skips_after(page, d.count, failed, quiet)) {
      skipped = true;
      d.end = std::min(d.end, page + 1);
      if (d.state == doc_state::open) move(d, doc_state::closing);
    }
  } else {
    wk.next_in_sequence = -1;
  }
  if (skipped || t.first >= t.end) {
    const bool closes = t.close_at_end && (skipped || t.end >= d.count);
    const bool batch_end = t.batch_end;
    wk.tasks.pop_front();
    const bool close_follows = !wk.tasks.empty() && wk.tasks.front().kind == task::close && wk.tasks.front().doc == id;
    if (closes && !close_follows) {
      task close = {task::close, id};
      close.batch_end = batch_end;
      wk.tasks.push_front(close);
    } else if (close_follows && batch_end) {
      wk.tasks.front().batch_end = true;
    } else if (batch_end) {
      --wk.batches;
    }
    settle(wk);
    feed(w);
  }
  return in_sequence;
}

bool scheduler::left(int w, uint32_t id) {
  worker& wk = workers_[size_t(w)];
  if (wk.doc == id) wk.doc = 0;
  document* found = docs_.find(id);
  if (!found) return false;
  document& d = *found;
  if (--d.holders > 0) return false;
  const bool closed_now = d.state == doc_state::closing;
  if (closed_now) {
    move(d, doc_state::closed);
    end_alone(d);
  }
  forget(id);
  return closed_now;
}

scheduler::close_result scheduler::closed(int w, uint32_t id) {
  close_result r;
  if (size_t(w) >= workers_.size()) return r;
  worker& wk = workers_[size_t(w)];
  if (wk.tasks.empty() || wk.tasks.front().kind != task::close || wk.tasks.front().doc != id) return r;
  if (wk.tasks.front().batch_end) --wk.batches;
  wk.tasks.pop_front();
  r.sequence_end = wk.next_in_sequence;
  wk.next_in_sequence = -1;
  r.last = left(w, id);
  settle(wk);
  return r;
}

void scheduler::helper_came(int parent, int h, uint32_t doc, int next_in_sequence, int failing) {
  if (size_t(parent) >= workers_.size()) return;
  worker& wp = workers_[size_t(parent)];
  const bool asked = wp.asked > 0;
  const uint32_t target = asked ? wp.split_for : doc;
  if (asked) {
    --asked_;
    if (--wp.asked == 0) wp.split_for = 0;
  }
  document* it = docs_.find(target);
  if (asked && it) --it->helpers_asked;
  if (h < 0) {
    // None came: the document searched again is opened again instead.
    if (it && it->state == doc_state::forking) move(*it, doc_state::waiting);
    return;
  }
  make_room_for(h);
  worker& wk = workers_[size_t(h)];
  held_back_ -= wk.state == worker_state::held_back;
  wk = worker();
  wk.doc = target;
  settle(wk);
  wk.next_in_sequence = next_in_sequence;
  wk.failing = failing_pages(failing);
  if (!it) {
    close_for(h, doc);
    return;
  }
  document& d = *it;
  ++d.holders;
  if (d.state == doc_state::forking) {
    // A document searched again, which it has open as its first search
    // left it.
    if (d.kind == search_kind::in_order && (next_in_sequence < 0 || next_in_sequence > d.from)) {
      move(d, doc_state::waiting);
      close_for(h, target);
      return;
    }
    move(d, doc_state::open);
    if (d.kind == search_kind::in_order) d.next_grant = next_in_sequence;
  }
  feed(h);
}

death_report scheduler::worker_died(int w, std::vector<uint32_t>* closed_now) {
  death_report r;
  if (size_t(w) >= workers_.size()) return r;
  worker& wk = workers_[size_t(w)];
  if (wk.asked > 0) {
    asked_ -= wk.asked;
    if (document* d = docs_.find(wk.split_for)) {
      d->helpers_asked -= wk.asked;
      if (d->state == doc_state::forking) move(*d, doc_state::waiting);
    }
  }
  std::deque<task> tasks;
  tasks.swap(wk.tasks);
  const uint32_t held = wk.doc;
  const int next_in_sequence = wk.next_in_sequence;
  held_back_ -= wk.state == worker_state::held_back;
  wk = worker();
  wk.state = worker_state::dead;
  if (tasks.empty()) {
    // No page in hand: nothing is put on one.
    if (held) {
      document& d = docs_.at(held);
      if (--d.holders == 0 && d.state == doc_state::closing) {
        move(d, doc_state::closed);
        closed_now->push_back(held);
      }
    }
    return r;
  }
  const task t = tasks.front();
  document& d = docs_.at(t.doc);
  const bool replaced = d.state == doc_state::replaced;
  if (t.kind == task::open || t.kind == task::join) {
    if (t.kind == task::open && !replaced) {
      r.doc = t.doc;
      r.at = d.kind == search_kind::fresh ? kOpenPhase : d.from;
      r.exact = d.careful && d.kind == search_kind::fresh;
      r.in_sequence = d.kind == search_kind::fresh;
    }
  } else if (t.kind == task::pages) {
    r.doc = replaced ? 0 : t.doc;
    r.at = t.first;
    r.exact = d.careful;
    r.in_sequence = t.first == next_in_sequence;
    if (d.kind == search_kind::in_order && t.first < d.from) {
      r.at = d.from;
      r.exact = false;
    }
  } else {
    r.doc = replaced ? 0 : t.doc;
    r.at = kClosePhase;
    r.exact = d.careful;
    r.in_sequence = next_in_sequence >= d.end;
  }
  // Not known to fall on its page: it fell on what the worker had in hand.
  if (r.exact) {
    r.until = r.at == kClosePhase ? INT_MAX : r.at + 1;
  } else if (r.at != kClosePhase) {
    r.until = r.at + 1;
    for (const task& k : tasks)
      if (k.doc == t.doc && k.kind == task::pages) r.until = std::max(r.until, k.end);
  }
  // Nothing more of it is handed out: the output has it searched again
  // from where the death fell, or ends there.
  if (r.doc) {
    if (r.at != kClosePhase) d.end = std::max(0, std::min(d.end, r.at));
    if (d.state == doc_state::opening || d.state == doc_state::open) move(d, doc_state::closing);
  }
  if (--d.holders == 0) {
    if (d.state == doc_state::closing) {
      move(d, doc_state::closed);
      closed_now->push_back(t.doc);
    }
    forget(t.doc);
  } else if (t.kind == task::open) {
    // Those that opened it beside the first open wait for it no more.
    let_joiners_on(t.doc, w);
  }
  // The documents after it had not begun: they wait again, as found.
  for (const task& later : tasks) {
    if (later.doc == t.doc || (later.kind != task::open && later.kind != task::join)) continue;
    document& l = docs_.at(later.doc);
    if (later.kind == task::join) {
      --l.holders;
      continue;
    }
    l.holders = 0;
    l.count = -1;
    l.next_grant = 0;
    l.end = 0;
    move(l, doc_state::waiting);
  }
  return r;
}

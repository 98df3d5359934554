// The scheduler from made-up events: what it asks of the workers as they
// open, search and close documents, die, and as what waits to go out grows.
#include "search/scheduler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "search/frames.h"

namespace {

using frames::ANSWER;
using frames::CAREFUL;
using frames::CLOSE_AT_END;
using frames::QUIET;

std::string flags_of(uint32_t f) {
  std::string s;
  if (f & QUIET) s += "q";
  if (f & CAREFUL) s += "c";
  if (f & CLOSE_AT_END) s += "x";
  if (f & ANSWER) s += "a";
  return s;
}

// Notes every request as a line: "w0 open d1 q", "w0 grant d1 0-32 xa",
// "w0 close d1", "w0 split d1 d2", and starts workers up to a bound.
class fake_link final : public scheduler_link {
 public:
  int start_worker() override {
    if (started >= can_start) return -1;
    log.push_back("start w" + std::to_string(started));
    return started++;
  }
  void open(int w, uint32_t doc, uint32_t flags) override {
    log.push_back(who(w) + "open d" + std::to_string(doc) + " " + flags_of(flags));
  }
  void grant(int w, uint32_t doc, int first, int end, uint32_t flags) override {
    log.push_back(who(w) + "grant d" + std::to_string(doc) + " " + std::to_string(first) + "-" +
                  (end == INT_MAX ? "end" : std::to_string(end)) + " " + flags_of(flags));
  }
  void close(int w, uint32_t doc, uint32_t flags) override {
    log.push_back(who(w) + "close d" + std::to_string(doc) + " " + flags_of(flags));
  }
  void split(int w, uint32_t doc, uint32_t for_doc) override {
    log.push_back(who(w) + "split d" + std::to_string(doc) + " d" + std::to_string(for_doc));
  }
  // The lines noted since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

  int started = 0;
  int can_start = 64;
  std::vector<std::string> log;

 private:
  static std::string who(int w) { return "w" + std::to_string(w) + " "; }
};

using lines = std::vector<std::string>;

// How long an open takes (microseconds) that those joining its document
// come as forks of its opener, and one quick enough that they open it
// themselves.
constexpr uint32_t kSlowOpen = 40000;
constexpr uint32_t kQuickOpen = 2000;

scheduler::limits limits(int workers) {
  scheduler::limits l;
  l.most_workers = workers;
  l.most_held = 1000;
  l.most_handed_images = 10;
  l.small_document = 100;
  l.most_in_a_batch = 4;
  return l;
}

// The worker searches the pages [first, end) of the document, none failing.
void search(scheduler& s, int w, uint32_t doc, int first, int end, uint32_t micros = 1000) {
  for (int k = first; k < end; ++k) s.page_ended(w, doc, k, false, micros);
}

// Small documents go several to a worker, each opened, searched and closed
// in one exchange; while the walk goes on they wait to fill a batch, and a
// worker with a batch under way gets the next once no worker can be made.
// A short one needs no more than its open's answers.
TEST(SchedulerTest, SmallDocumentsGoSeveralToAWorkerInOneExchange) {
  fake_link link;
  scheduler s(link, limits(2));
  s.set_walking(true);
  for (int i = 0; i < 3; ++i) s.add_document(10);
  s.assign();
  EXPECT_EQ(link.take(), lines{}) << "not yet a batch";
  for (int i = 0; i < 5; ++i) s.add_document(10);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 x", "w0 open d2 ", "w0 grant d2 0-32 x",
                                "w0 open d3 ", "w0 grant d3 0-32 x", "w0 open d4 ", "w0 grant d4 0-32 xa", "start w1",
                                "w1 open d5 ", "w1 grant d5 0-32 x", "w1 open d6 ", "w1 grant d6 0-32 x", "w1 open d7 ",
                                "w1 grant d7 0-32 x", "w1 open d8 ", "w1 grant d8 0-32 xa"}));
  for (int i = 0; i < 3; ++i) s.add_document(10);
  s.assign();
  EXPECT_EQ(link.take(), lines{});
  s.set_walking(false);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"w0 open d9 ", "w0 grant d9 0-32 xa", "w1 open d10 ", "w1 grant d10 0-32 xa"}))
      << "the rest shared out, one batch behind each";
  // A document of three pages: opened, searched and closed, nothing asked.
  EXPECT_EQ(s.opened(0, 1, 3, kSlowOpen), scheduler::open_result::own);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(s.page_ended(0, 1, k, false, 10));
  const scheduler::close_result closed = s.closed(0, 1);
  EXPECT_EQ(closed.sequence_end, 3);
  EXPECT_TRUE(closed.last);
  // One that cannot be opened is not waited for; an empty one is closed.
  EXPECT_EQ(s.opened(0, 2, -1, kSlowOpen), scheduler::open_result::own);
  EXPECT_EQ(s.state_of(2), doc_state::closed);
  EXPECT_EQ(s.opened(0, 3, 0, kSlowOpen), scheduler::open_result::own);
  EXPECT_EQ(s.closed(0, 3).sequence_end, 0);
  EXPECT_EQ(link.take(), lines{});
  // One found long goes on as any other, those behind it waiting.
  EXPECT_EQ(s.opened(0, 4, 100, kSlowOpen), scheduler::open_result::own);
  search(s, 0, 4, 0, 32);
  EXPECT_EQ(link.take(), (lines{"w0 grant d4 32-64 a"}));
}

// Workers' numbers need not come in order (some are made ahead, helpers
// come between): one below those given is no worker to hand anything to.
TEST(SchedulerTest, ANumberNotGivenIsNoWorker) {
  fake_link link;
  link.started = 2;
  scheduler s(link, limits(2));
  for (int i = 0; i < 8; ++i) s.add_document(10);
  s.assign();
  const lines asked = link.take();
  ASSERT_FALSE(asked.empty());
  for (const std::string& line : asked) EXPECT_TRUE(line.rfind("w0 ", 0) != 0 && line.rfind("w1 ", 0) != 0) << line;
  EXPECT_EQ(s.state_of_worker(0), worker_state::dead);
  EXPECT_EQ(s.state_of_worker(2), worker_state::busy);
  EXPECT_EQ(s.state_of_worker(3), worker_state::busy);
}

// A long document is opened with its first pages and shared out in
// batches: a worker that must be made for it is a fork of one that has it
// open where the open was slow, several asked for at once, and opens it
// itself where the open was quick; an idle one opens it again. Only the
// opener's pages are in sequence; a worker out of sequence holds its next
// grant beside the one it searches, and the last grant closes it.
TEST(SchedulerTest, ALongDocumentIsSharedOut) {
  fake_link link;
  scheduler s(link, limits(3));
  const uint32_t d = s.add_document(1000);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa"}));
  EXPECT_EQ(s.opened(0, d, 400, kSlowOpen), scheduler::open_result::own);
  EXPECT_EQ(s.state_of(d), doc_state::open);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"w0 split d1 d1", "w0 split d1 d1"})) << "forks rather than new workers, at once";
  s.helper_came(0, 1, d, 1, 0);
  EXPECT_EQ(link.take(), (lines{"w1 grant d1 32-64 a", "w1 grant d1 64-96 a"}));
  EXPECT_FALSE(s.page_ended(1, d, 32, false, 200000)) << "a helper's pages are out of sequence";
  search(s, 1, d, 33, 64, 200000);
  EXPECT_EQ(link.take(), (lines{"w1 grant d1 96-128 a"})) << "one grant ahead again";
  EXPECT_TRUE(s.page_ended(0, d, 0, false, 200000));
  search(s, 0, d, 1, 31, 200000);
  EXPECT_EQ(link.take(), lines{}) << "in sequence: one grant at a time";
  search(s, 0, d, 31, 32, 200000);
  EXPECT_EQ(link.take(), (lines{"w0 grant d1 128-160 a", "w0 grant d1 160-192 a"}));
  s.helper_came(0, 2, d, 32, 0);
  EXPECT_EQ(link.take(), (lines{"w2 grant d1 192-224 a", "w2 grant d1 224-253 a"}));
  s.assign();
  EXPECT_EQ(link.take(), lines{}) << "no more workers than processors";
  // Opened quickly: new workers open it again, as many at once.
  fake_link quick;
  scheduler q(quick, limits(3));
  const uint32_t c = q.add_document(1000);
  q.assign();
  q.opened(0, c, 400, kQuickOpen);
  quick.take();
  q.assign();
  EXPECT_EQ(quick.take(), (lines{"start w1", "w1 open d1 q", "start w2", "w2 open d1 q"}));
  EXPECT_EQ(q.opened(2, c, 400, kQuickOpen), scheduler::open_result::other);
  EXPECT_EQ(quick.take(), (lines{"w2 grant d1 32-64 a", "w2 grant d1 64-96 a"}));
  // An idle worker opens it again, without putting out what its open says.
  fake_link other;
  scheduler t(other, limits(2));
  const uint32_t a = t.add_document(1000), b = t.add_document(10);
  t.assign();
  t.opened(1, b, 1, kSlowOpen);
  t.page_ended(1, b, 0, false, 10);
  t.closed(1, b);
  t.opened(0, a, 100, kSlowOpen);
  other.take();
  t.assign();
  EXPECT_EQ(other.take(), (lines{"w1 open d1 q"}));
  EXPECT_EQ(t.opened(1, a, 100, kSlowOpen), scheduler::open_result::other);
  search(t, 0, a, 0, 32);
  // The grants as they come, each searched: every page once, the last
  // grant closing the document.
  std::vector<int> granted(100, 0);
  for (int k = 0; k < 32; ++k) granted[size_t(k)] = 1;
  std::string last;
  for (lines next = other.take(); !next.empty(); next = other.take()) {
    for (const std::string& line : next) {
      if (line.find(" close ") != std::string::npos) continue;  // nothing left for it
      int w = -1, first = 0, end = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "w%d grant d1 %d-%d", &w, &first, &end), 3) << line;
      for (int k = first; k < end; ++k) ++granted[size_t(k)];
      search(t, w, a, first, end);
      last = line;
    }
  }
  EXPECT_EQ(granted, std::vector<int>(100, 1));
  EXPECT_NE(last.find("-100 xa"), std::string::npos) << last;
  EXPECT_EQ(t.state_of(a), doc_state::closing);
}

// A worker whose images near their bound holds no grant ahead: the images
// of the two in its hands would pass the bound by more than those of the
// grant under way.
TEST(SchedulerTest, AWorkerNearItsBoundOfImagesHoldsNoGrantAhead) {
  fake_link link;
  scheduler::limits l = limits(2);
  l.most_handed_images = 100;
  scheduler s(link, l);
  const uint32_t d = s.add_document(1000);
  s.assign();
  s.opened(0, d, 400, kSlowOpen);
  s.assign();
  link.take();
  s.helper_came(0, 1, d, 1, 0);
  EXPECT_EQ(link.take(), (lines{"w1 grant d1 32-64 a", "w1 grant d1 64-96 a"}));
  s.set_handed_images(1, 40);
  search(s, 1, d, 32, 64, 200000);
  EXPECT_EQ(link.take(), lines{}) << "near the bound: the grant in hand, none ahead";
  search(s, 1, d, 64, 96, 200000);
  EXPECT_EQ(link.take(), (lines{"w1 grant d1 96-128 a"}));
  s.set_handed_images(1, 0);
  search(s, 1, d, 96, 128, 200000);
  EXPECT_EQ(link.take(), (lines{"w1 grant d1 128-160 a", "w1 grant d1 160-192 a"})) << "far from it again";
}

// Once the walk has ended with nothing else to begin, a long document is
// opened again beside its first open, by a worker for each so many of its
// bytes: one whose open ends first waits for the first open's page count,
// then is handed pages, or closes it where that open failed, found another
// count, or left no page for it, or its opener died.
TEST(SchedulerTest, ALongDocumentIsOpenedBesideItsFirstOpen) {
  constexpr uint64_t kLong = 4 << 20;  // four others may open it beside
  struct {
    const char* name;
    int first_count;  // -1: the first open fails
    int beside_count;
    bool opener_dies;
    lines after;  // the first open's answer (or death) having come
  } cases[] = {
      {"long", 400, 400, false, {"w1 grant d1 32-64 a", "w1 grant d1 64-96 a"}},
      {"fails", -1, 400, false, {"w1 close d1 q"}},
      {"another count", 400, 399, false, {"w1 close d1 q"}},
      {"within its first grant", 20, 20, false, {"w1 close d1 q"}},
      {"its opener dies", 400, 400, true, {"w1 close d1 q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_link link;
    scheduler s(link, limits(3));
    const uint32_t d = s.add_document(kLong);
    s.assign();
    EXPECT_EQ(link.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d1 q",
                                  "start w2", "w2 open d1 q"}));
    EXPECT_EQ(s.opened(1, d, c.beside_count, kQuickOpen), scheduler::open_result::other);
    EXPECT_EQ(link.take(), lines{});
    EXPECT_EQ(s.state_of_worker(1), worker_state::holding);
    std::vector<uint32_t> closed;
    if (c.opener_dies)
      s.worker_died(0, &closed);
    else
      EXPECT_EQ(s.opened(0, d, c.first_count, kQuickOpen), scheduler::open_result::own);
    EXPECT_EQ(link.take(), c.after);
    // The other, whose open ends after the first's, closes it where the
    // first one's did not lead to pages.
    s.opened(2, d, c.beside_count, kQuickOpen);
    const bool searched = c.after.front().find("grant") != std::string::npos;
    EXPECT_EQ(link.take(),
              (searched ? lines{"w2 grant d1 96-128 a", "w2 grant d1 128-160 a"} : lines{"w2 close d1 q"}));
    if (searched) continue;
    s.closed(1, d);
    EXPECT_EQ(s.closed(2, d).last, c.first_count < 0 || c.opener_dies) << "nobody has it open now";
  }
  // While the walk goes on, and for a short file, the first open is waited for.
  fake_link walking;
  scheduler w(walking, limits(3));
  w.set_walking(true);
  w.add_document(kLong);
  w.assign();
  EXPECT_EQ(walking.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa"}));
  fake_link shorter;
  scheduler t(shorter, limits(3));
  t.add_document(1000);
  t.assign();
  EXPECT_EQ(shorter.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa"}));
  // A file of a megabyte and a half, whose open may be a long repair that
  // each open beside it does again: one, no more.
  fake_link middle;
  scheduler m(middle, limits(3));
  m.add_document(3 << 19);
  m.assign();
  EXPECT_EQ(middle.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d1 q"}));
}

// Once every page of a document is handed out, a worker with pages of it
// in hand is asked to close it after them, with no round trip between.
TEST(SchedulerTest, TheLastGrantHasTheOthersCloseBehindTheirPages) {
  fake_link link;
  scheduler s(link, limits(2));
  const uint32_t d = s.add_document(1000);
  s.assign();
  s.opened(0, d, 40, kQuickOpen);
  search(s, 0, d, 0, 2, 200000);
  s.assign();
  s.opened(1, d, 40, kQuickOpen);
  search(s, 1, d, 32, 34);
  EXPECT_EQ(link.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d1 q",
                                "w1 grant d1 32-34 a", "w1 grant d1 34-36 a", "w1 grant d1 36-38 a"}));
  search(s, 1, d, 34, 36);
  EXPECT_EQ(link.take(), (lines{"w1 grant d1 38-40 xa", "w0 close d1 q"}));
  search(s, 0, d, 2, 32);
  search(s, 1, d, 36, 40);
  EXPECT_EQ(link.take(), lines{}) << "nothing asked between the pages and the close";
  EXPECT_EQ(s.closed(0, d).sequence_end, 32);
  EXPECT_TRUE(s.closed(1, d).last);
}

// What is left of a long document is shared out in grants that shrink
// towards its end, but to no fewer pages than take a few milliseconds by
// those searched so far.
TEST(SchedulerTest, GrantsShrinkTowardsTheEndToWhatTakesAFewMilliseconds) {
  const struct {
    uint32_t micros;  // of each page
    const char* grant;
  } cases[] = {{1000, "w0 grant d1 32-41 a"}, {100, "w0 grant d1 32-52 a"}, {10, "w0 grant d1 32-64 a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.micros);
    fake_link link;
    scheduler s(link, limits(2));
    const uint32_t d = s.add_document(1000);
    s.assign();
    s.opened(0, d, 70, kSlowOpen);
    link.take();
    search(s, 0, d, 0, 32, c.micros);
    EXPECT_EQ(link.take(), lines{c.grant});
  }
}

// The first document not yet out is begun before all others; past what may
// wait to go out, a worker of a later document gets no more pages until
// the output has caught up, and one that holds too many images waits too;
// so do all but one of those on the first document, which get no grant
// ahead meanwhile.
TEST(SchedulerTest, BackPressureHoldsBackAllButTheFirstDocument) {
  fake_link link;
  scheduler s(link, limits(2));
  const uint32_t a = s.add_document(1000), b = s.add_document(1000);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d2 ",
                                "w1 grant d2 0-32 xa"}));
  s.opened(0, a, 1000, kSlowOpen);
  s.opened(1, b, 1000, kSlowOpen);
  s.set_held(5000);
  search(s, 1, b, 0, 32);
  EXPECT_EQ(link.take(), lines{}) << "b waits behind a";
  EXPECT_EQ(s.state_of_worker(1), worker_state::held_back);
  search(s, 0, a, 0, 32);
  EXPECT_EQ(link.take(), (lines{"w0 grant d1 32-64 a"})) << "a goes on";
  s.set_held(0);
  EXPECT_EQ(link.take(), (lines{"w1 grant d2 32-64 a"}));
  s.set_handed_images(1, 10);
  search(s, 1, b, 32, 64);
  EXPECT_EQ(link.take(), lines{}) << "too many images waiting to be named";
  s.set_handed_images(1, 2);
  EXPECT_EQ(link.take(), (lines{"w1 grant d2 64-96 a"}));
  // The first document searched again, nobody at work on it: the one held
  // back goes on, to finish its own and take it.
  s.set_held(5000);
  search(s, 1, b, 64, 96);
  EXPECT_EQ(s.state_of_worker(1), worker_state::held_back);
  search(s, 0, a, 32, 40);
  s.search_again(a, search_kind::in_order, 5, false);
  link.take();
  s.assign();
  EXPECT_EQ(link.take(), (lines{"w1 grant d2 96-128 a"}));
  // On the first document, one with work in hand goes on; the others wait
  // for the output as those of later documents do.
  fake_link first;
  scheduler t(first, limits(2));
  const uint32_t c = t.add_document(1000);
  t.assign();
  t.opened(0, c, 1000, kQuickOpen);
  t.assign();
  t.opened(1, c, 1000, kQuickOpen);
  EXPECT_EQ(first.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d1 q",
                                 "w1 grant d1 32-64 a", "w1 grant d1 64-96 a"}));
  t.set_held(5000);
  search(t, 1, c, 32, 64);
  EXPECT_EQ(first.take(), lines{});
  search(t, 1, c, 64, 96);
  EXPECT_EQ(t.state_of_worker(1), worker_state::held_back);
  search(t, 0, c, 0, 32);
  EXPECT_EQ(first.take(), (lines{"w0 grant d1 96-128 a", "w0 grant d1 128-160 a"}));
  t.set_held(0);
  EXPECT_EQ(first.take(), (lines{"w1 grant d1 160-192 a", "w1 grant d1 192-224 a"}));
}

// A worker's death is put on the page it had in hand, never on one it was
// not given: documents behind it in its batch wait again and go to another
// worker; one held back has nothing to report, nor has a worker that was
// opening another's document again.
TEST(SchedulerTest, ADeathFallsOnThePageInHand) {
  fake_link link;
  scheduler s(link, limits(2));
  s.set_walking(true);
  for (int i = 0; i < 8; ++i) s.add_document(10);
  s.assign();
  link.take();
  s.opened(0, 1, 40, kSlowOpen);
  search(s, 0, 1, 0, 5);
  std::vector<uint32_t> closed;
  death_report r = s.worker_died(0, &closed);
  EXPECT_EQ(r.doc, 1u);
  EXPECT_EQ(r.at, 5);
  EXPECT_TRUE(r.in_sequence);
  EXPECT_FALSE(r.exact) << "its answers came in batches";
  EXPECT_EQ(s.state_of(2), doc_state::waiting) << "not begun: as found";
  s.set_walking(false);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w2", "w2 open d2 ", "w2 grant d2 0-32 xa", "w1 open d3 ", "w1 grant d3 0-32 xa",
                                "w2 open d4 ", "w2 grant d4 0-32 xa"}));
  // Held back between two grants: no page in hand.
  fake_link other;
  scheduler t(other, limits(3));
  const uint32_t a = t.add_document(1000), b = t.add_document(1000);
  t.assign();
  t.opened(0, a, 1000, kSlowOpen);
  t.opened(1, b, 1000, kSlowOpen);
  t.set_held(5000);
  search(t, 1, b, 0, 32);
  ASSERT_EQ(t.state_of_worker(1), worker_state::held_back);
  r = t.worker_died(1, &closed);
  EXPECT_EQ(r.doc, 0u) << "it had no page";
  t.set_held(0);
  other.take();
  t.assign();
  EXPECT_EQ(other.take(), (lines{"w0 split d1 d1", "start w2", "w2 open d2 q"}))
      << "a document nobody has open any more is opened again";
  t.helper_came(0, 3, a, 5, 0);
  other.take();
  r = t.worker_died(3, &closed);
  EXPECT_EQ(r.doc, a);
  EXPECT_FALSE(r.in_sequence) << "a helper's pages";
}

// A document searched again resumes at the first page not yet out, opened
// without putting anything out and checked for its page count first; one
// searched again in order searches what is out without putting it out;
// where a worker still has it open, a fork of that worker searches it, in
// order when that worker was in sequence short of the page.
TEST(SchedulerTest, ASearchAgainResumesAtTheFirstPageNotOut) {
  fake_link link;
  scheduler s(link, limits(2));
  const uint32_t d = s.add_document(1000);
  s.assign();
  s.opened(0, d, 2415, kSlowOpen);
  link.take();
  std::vector<uint32_t> closed;
  s.worker_died(0, &closed);
  const uint32_t r = s.search_again(d, search_kind::resumed, 2313, true);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w1", "w1 open d2 qc"}));
  EXPECT_EQ(s.opened(1, r, 2415, kSlowOpen), scheduler::open_result::other);
  EXPECT_EQ(link.take(), (lines{"w1 grant d2 2313-2338 ca"})) << "not from page 1";
  // The file has changed since: what is left cannot be searched.
  s.worker_died(1, &closed);
  const uint32_t again = s.search_again(r, search_kind::resumed, 2320, true);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w2", "w2 open d3 qc"}));
  EXPECT_EQ(s.opened(2, again, 100, kSlowOpen), scheduler::open_result::changed);
  EXPECT_EQ(link.take(), (lines{"w2 close d3 q"}));
  // In order: what is out searched quietly first.
  fake_link other;
  scheduler t(other, limits(2));
  const uint32_t e = t.add_document(1000);
  t.assign();
  t.opened(0, e, 100, kSlowOpen);
  t.worker_died(0, &closed);
  const uint32_t o = t.search_again(e, search_kind::in_order, 40, true);
  t.assign();
  t.opened(1, o, 100, kSlowOpen);
  EXPECT_EQ(other.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d2 qc",
                                 "w1 grant d2 0-40 qca"}));
  search(t, 1, o, 0, 40);
  EXPECT_EQ(other.take(), (lines{"w1 grant d2 40-55 ca"}));
  // A fork of the one that has it open, in sequence short of the page.
  fake_link third;
  scheduler u(third, limits(3));
  const uint32_t f = u.add_document(1000);
  u.assign();
  u.opened(0, f, 100, kSlowOpen);
  search(u, 0, f, 0, 20);
  third.take();
  const uint32_t g = u.search_again(f, search_kind::in_order, 25, true);
  EXPECT_EQ(third.take(), (lines{"w0 split d1 d2"}));
  u.helper_came(0, 1, f, 20, 0);
  EXPECT_EQ(third.take(), (lines{"w1 grant d2 20-25 qca"}));
  EXPECT_TRUE(u.page_ended(1, g, 20, false, 10)) << "in sequence from its parent's pages";
}

// A document searched again after a death from outside is searched alone:
// nothing else is handed out until the pages the death may have fallen on
// have ended, though what is in hand goes on, and a worker held back closes
// its document to take it where no other can be had; the run has one
// worker fewer after the death. A worker whose document, found long, has
// the rest of its batch behind it is never held back: it takes nothing
// else while that document is open.
TEST(SchedulerTest, ADocumentSearchedAgainAfterADeathIsSearchedAlone) {
  fake_link link;
  scheduler s(link, limits(3));
  const uint32_t a = s.add_document(1000), b = s.add_document(1000);
  s.assign();
  s.opened(0, a, 100, kQuickOpen);
  s.opened(1, b, 100, kQuickOpen);
  search(s, 0, a, 0, 32);
  EXPECT_EQ(link.take(), (lines{"start w0", "w0 open d1 ", "w0 grant d1 0-32 xa", "start w1", "w1 open d2 ",
                                "w1 grant d2 0-32 xa", "w0 grant d1 32-43 a"}));
  search(s, 0, a, 32, 40);
  std::vector<uint32_t> closed;
  const death_report r = s.worker_died(0, &closed);
  EXPECT_EQ(r.at, 40);
  EXPECT_FALSE(r.exact);
  EXPECT_EQ(r.until, 43) << "what it had in hand";
  s.set_most_workers(2);
  const uint32_t again = s.search_again(a, search_kind::resumed, 40, true, r.until);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"start w2", "w2 open d3 qc"}));
  search(s, 1, b, 0, 32);
  EXPECT_EQ(link.take(), lines{}) << "b waits";
  s.opened(2, again, 100, kQuickOpen);
  search(s, 2, again, 40, 42);
  s.assign();
  EXPECT_EQ(link.take(), (lines{"w2 grant d3 40-55 ca"}));
  search(s, 2, again, 42, 43);
  EXPECT_EQ(link.take(), (lines{"w1 grant d2 32-49 a"})) << "alone no more";
  s.assign();
  EXPECT_EQ(link.take(), lines{}) << "no third worker after the death";
  // No worker to be had for it: one held back lets go of its document.
  fake_link other;
  scheduler t(other, limits(2));
  const uint32_t c = t.add_document(1000), d = t.add_document(1000);
  t.assign();
  t.opened(0, c, 100, kQuickOpen);
  t.opened(1, d, 100, kQuickOpen);
  t.worker_died(0, &closed);
  t.set_most_workers(1);
  const uint32_t c2 = t.search_again(c, search_kind::resumed, 0, true, 1);
  other.take();
  t.assign();
  EXPECT_EQ(other.take(), lines{});
  search(t, 1, d, 0, 32);
  t.assign();
  EXPECT_EQ(other.take(), (lines{"w1 close d2 q"}));
  t.closed(1, d);
  t.assign();
  EXPECT_EQ(other.take(), (lines{"w1 open d3 qc"}));
  t.opened(1, c2, 100, kQuickOpen);
  EXPECT_EQ(other.take(), (lines{"w1 grant d3 0-32 ca"}));
}

// Past what may wait to go out, a worker whose document, found long, has
// the rest of its batch behind it is not held back: while that document is
// open it takes nothing else.
TEST(SchedulerTest, AWorkerWithItsBatchBehindItsDocumentIsNotHeldBack) {
  fake_link link;
  scheduler s(link, limits(2));
  const uint32_t a = s.add_document(1000);
  for (int i = 0; i < 4; ++i) s.add_document(10);
  s.assign();
  s.opened(0, a, 1000, kQuickOpen);
  s.opened(1, 2, 100, kQuickOpen);
  link.take();
  s.set_held(5000);
  search(s, 1, 2, 0, 32);
  EXPECT_EQ(link.take(), (lines{"w1 grant d2 32-64 a"}));
  EXPECT_EQ(s.state_of_worker(1), worker_state::busy);
}

// Ten failing pages in a row searched in sequence skip the rest of the
// file, as in one run: its other pages are not handed out, and the worker,
// which skips them too, closes it.
TEST(SchedulerTest, TenFailingPagesInARowEndTheDocument) {
  fake_link link;
  scheduler s(link, limits(1));
  const uint32_t d = s.add_document(1000);
  s.assign();
  s.opened(0, d, 100, kSlowOpen);
  link.take();
  for (int k = 0; k < 3; ++k) s.page_ended(0, d, k, false, 10);
  for (int k = 3; k < 13; ++k) s.page_ended(0, d, k, true, 10);
  EXPECT_EQ(s.state_of(d), doc_state::closing);
  const scheduler::close_result c = s.closed(0, d);
  EXPECT_EQ(c.sequence_end, 13);
  EXPECT_TRUE(c.last);
  s.assign();
  EXPECT_EQ(link.take(), lines{}) << "the worker closed it at the skip";
  // Searched again in order, the pages that are out already fail for
  // nothing: ten of them failing in a row now (memory that ran out) skip
  // none of the pages after them. Those after the first not out count.
  fake_link other;
  scheduler t(other, limits(2));
  const uint32_t e = t.add_document(1000);
  t.assign();
  t.opened(0, e, 100, kSlowOpen);
  std::vector<uint32_t> closed;
  t.worker_died(0, &closed);
  const uint32_t r = t.search_again(e, search_kind::in_order, 40, false);
  t.assign();
  t.opened(1, r, 100, kSlowOpen);
  other.take();
  for (int k = 0; k < 40; ++k) t.page_ended(1, r, k, k >= 20, 10);
  EXPECT_EQ(t.state_of(r), doc_state::open);
  EXPECT_EQ(other.take(), (lines{"w1 grant d2 40-72 a"}));
  for (int k = 40; k < 50; ++k) t.page_ended(1, r, k, true, 10);
  EXPECT_EQ(t.state_of(r), doc_state::closing);
  EXPECT_EQ(t.closed(1, r).sequence_end, 50);
}

}  // namespace

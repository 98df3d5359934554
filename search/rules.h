// The rules of a search that every room of it keeps alike, on one
// processor or on many: when the rest of a file is skipped, how a document
// is searched again, what a worker's death says and when deaths end the
// run, and the words the rooms share for what a page came to.
//
// Invariants:
// - One counter of failing pages: ten failing pages in a row skip the rest
//   of a file, whoever counts them (the loop over pages, a worker, the
//   scheduler, the ordered output), and a page searched again with nothing
//   put out fails for nothing.
// - A document searched again keeps its place in the run's order; what of
//   it is out stays out, and what its first search put out that is not
//   out yet is dropped.
// - A death is put on the page the worker had in hand, or on none; one not
//   known to fall there (the worker had not answered for the pages before
//   it) is known to fall before the end of what it had in hand, and counts
//   toward the page on which the careful search again dies.
#pragma once

#include <climits>
#include <cstdint>
#include <map>

// The places among a document's pages of what its open and its close put
// out; the pages are indices from 0 between them.
constexpr int kOpenPhase = -1;
constexpr int kClosePhase = INT_MAX;

// What a search puts out, as a worker hands it over.
enum class piece_kind : uint8_t { text, rows, image };

// What a page's search came to, besides what it put out.
constexpr uint32_t PAGE_FAILED = 1;    // an engine error ended it
constexpr uint32_t PAGE_LIBRARY = 2;   // the libraries said something while it was searched
constexpr uint32_t PAGE_REPAIRED = 4;  // the file was repaired while it was searched
constexpr uint32_t PAGE_NO_SPACE = 8;  // an image was not written for want of space (a full disk, a quota)

// Failing pages in a row, as one run counts them.
class failing_pages {
 public:
  static constexpr int kMostInARow = 10;

  explicit failing_pages(int in_a_row = 0) : in_a_row_(in_a_row) {}
  // Counts the page (from 0) of a file of `count` pages, searched after
  // every page before it: whether the rest of the file is skipped after it.
  // A page searched again with nothing put out (`quiet`) is out already as
  // it came before: its failure now is none of one run's.
  bool skips_after(int page, int count, bool failed, bool quiet = false) {
    in_a_row_ = failed && !quiet ? in_a_row_ + 1 : 0;
    return in_a_row_ >= kMostInARow && page + 1 < count;
  }
  int in_a_row() const { return in_a_row_; }

 private:
  int in_a_row_;
};

// How a document is searched (again).
enum class search_kind : uint8_t {
  fresh,     // opened and searched from its first page, its open put out
  resumed,   // opened again and searched from a page on: its pages are out of sequence
  in_order,  // searched again from its first page, what comes before a page dropped
};

// How a worker's process ended, as a run on one processor would take it.
enum class death_kind : uint8_t {
  sent,   // a signal sent from outside (SIGKILL, SIGTERM, SIGHUP, SIGINT): the work goes on elsewhere
  crash,  // a crash signal, an engine error no try caught, any other end: one run would end there
};

death_kind kind_of_death(int status);

// What a worker had in hand when it died.
struct death_report {
  uint32_t doc = 0;          // 0: nothing that is put out
  int at = 0;                // its page, or the open or close phase
  bool exact = false;        // it answered after each page: it died on that page
  bool in_sequence = false;  // it had searched every page before it, as one run
  int until = INT_MAX;       // not exact: the page it fell on is before this (what it had in hand)
};

// The deaths a document's searches met, over every search of it: on each
// page (the open and close phases among them), and those not known to fall
// on theirs, which fell somewhere from `unplaced_from` to before
// `unplaced_until`.
class document_deaths {
 public:
  // Counts a death from outside: the deaths now put on its page, those not
  // placed yet among them once the careful search again places one there.
  int count(const death_report& death);
  // Whether the run ends at this death, as one run would (a crash on a
  // page searched in sequence), or as the same page has seen too many.
  static bool ends_the_run(death_kind kind, int deaths, const death_report& death);

 private:
  std::map<int, int> on_page_;
  int unplaced_ = 0;
  int unplaced_from_ = 0, unplaced_until_ = 0;
};

// The words the rooms of a search on every processor share: how a document
// is searched again, and what a worker's death says.
//
// Invariants:
// - A document searched again keeps its place in the run's order; what of
//   it is out stays out, and what its first search put out that is not
//   out yet is dropped.
// - A death is put on the page the worker had in hand, or on none; one not
//   known to fall there (the worker had not answered for the pages before
//   it) is known to fall before the end of what it had in hand.
#pragma once

#include <climits>
#include <cstdint>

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

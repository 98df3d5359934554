// A worker of a search on every processor: it takes the main process's
// requests in order and searches as a run on one processor does, in an SDK
// state of its own (a fork of the main process's), handing back what it
// puts out.
//
// Invariants:
// - As one run: a document is opened, its pages searched and closed by the
//   same steps as in a run on one processor, one document open at a time;
//   pages searched in order from the first ("in sequence") are searched
//   exactly as there, the rest of a document skipped after the same
//   failing pages in a row.
// - In sequence out: what it puts out leaves in the order put out, tagged
//   with its document and page, and a page's end after all of it.
// - An image is the main process's from the moment the answer naming it is
//   about to be written: the worker lets go of it then and never removes it
//   after (but once the main process is gone).
// - It answers before it waits for a request, so the main process never
//   waits for answers that sit here; and it answers after each page of a
//   careful request, so that its death falls on the page it had in hand.
#pragma once

#include <sys/types.h>

#include "search/run_state.h"

// Runs the worker on its socket until the main process closes it, then
// ends the process (under AddressSanitizer after the leak check).
[[noreturn]] void run_worker(int socket, search_run& options, pid_t main_process);

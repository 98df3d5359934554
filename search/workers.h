// A search spread over worker processes: documents side by side, and the
// pages of a long document side by side, with the output of a run on one
// processor, byte for byte and in its order.
//
// The workers are forks of the program made after the SDK has started, as
// many as there are processors (fewer where the descriptors or processes
// they need are not to be had): the first before the walk, the others as
// the scheduler asks, all of them together once many documents wait, each
// fork having this process's pages copied as it next writes them. The
// flow of a run, one way:
//   1. The walk (search/inputs.h) hands each file found to the run here,
//      which gives it a number and tells the scheduler and the ordered
//      output of it.
//   2. The scheduler (search/scheduler.h) decides who searches what and
//      asks, through its link, for requests (search/frames.h) that the
//      process pool (search/process_pool.h) writes to the workers' sockets.
//   3. Each worker (search/worker_loop.h) searches as a run on one
//      processor does, in an SDK state and a run state of its own
//      (search/run_state.h), and answers with what it put out.
//   4. The pool hands each answer on whole; the run here reads it and tells
//      the scheduler (what the worker has done) and the ordered output
//      (what it put out).
//   5. The ordered output (search/ordered_output.h) puts it out in the
//      run's order through search/messages.h, naming each image in its
//      place, and tells the scheduler back what it decided: a document
//      searched again, a document out, and what waits (back-pressure).
// The rules all of them keep alike (failing pages, deaths) are in
// search/rules.h, and every message in search/texts.h.
//
// Invariants:
// - As one run: what goes out (rows, messages, progress, images and their
//   names, the exit code) is what a run on one processor puts out.
// - A worker that dies by a signal from outside loses nothing: its work is
//   searched again, on from the first page not yet out; a crash ends the
//   run where one run would have ended.
// - An ended run ends at once: every worker with it, and no temporary of
//   its own or of theirs is left (but for SIGKILL of the main process).
#pragma once

#include <cstdint>
#include <optional>

#include "search/run_state.h"

// What tests change of the workers' ways.
struct workers_tuning {
  // Workers join a long document as forks of one that has it open where
  // its open took at least this long (microseconds), and open it
  // themselves where it took less (none: the scheduler's own bound); tests
  // want forks for any document.
  std::optional<uint32_t> forks_join_after;
  // The process that walks a folder ahead ends after so many findings, as
  // if killed (none: it walks it whole).
  std::optional<long> walk_ends_after;
};

// Searches the inputs argv[first] to argv[argc - 1] on the workers when
// the SDK counted more than one processor, and gives true; false, having
// done nothing, when it counted one or fewer than two workers can be had:
// the caller searches them itself, as one run on one processor does.
bool search_inputs_on_workers(int argc, char** argv, int first, search_run& options,
                              const workers_tuning& tuning = {});

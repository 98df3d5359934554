// A search spread over worker processes: documents side by side, and the
// pages of a long document side by side, with the output of a run on one
// processor, byte for byte and in its order.
//
// The workers are forks of the program made after the SDK has started, one
// for each processor it counted. Each searches as a run on one processor
// does, in an SDK state of its own (the SDK's state, the font tables and the
// built-in data are process-wide and unlocked, so threads could not share
// them), and hands what it puts out (rows, messages, progress, the hit
// images under names of their own) to the main process, which walks the
// inputs, gives out the work and puts everything out in the run's order,
// naming each image in its place.
//
// A long document is shared out in batches of pages, to forks of the worker
// that has it open (or, where none can be made, to workers that open it
// again). A page searched by a worker that has not searched every page
// before it in that document may come out otherwise than in one run (what
// the libraries say of an image read again, a page that fails, a file
// repaired on the way): such a page, and the rest of its document, is
// searched again in order by one worker, so that what goes out is always
// what one run puts out. Documents are begun largest first among those
// near what is out, so that a long one found late does not hold the end.
#pragma once

#include "search/options.h"

// Searches the inputs argv[first] to argv[argc - 1] on the workers when the
// SDK counted more than one processor, and gives true; false, having done
// nothing, when it counted one or no worker could be started: the caller
// searches them itself. A worker that dies ends the run as one run would at
// that point: by the same signal, or with exit code 1.
bool search_inputs_on_workers(int argc, char** argv, int first, search_options& options);

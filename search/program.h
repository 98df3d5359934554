// The run of the search program, from its options to the shut-down.
#pragma once

#include "search/workers.h"

// Gives the process exit code: 0 after a normal run; 1 when the SDK cannot
// start, the search string cannot be converted or a page could not be
// searched; 0, 99, 100 or 101 when the options end the run at once. Tests
// tune the workers.
int run_search(int argc, char** argv, const workers_tuning& tuning = {});

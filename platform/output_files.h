// What the program's output files need of the system: files written under a
// name of their own and renamed to their final name once whole, their
// removal when a signal ends the process, and standard streams that no file
// opened later can take the place of.
//
// The temporaries are held in a table that the signal handlers read without
// a lock. Only the thread that starts the run's work makes and releases
// them, and the threads of this layer block the handled signals, so the
// handlers only ever interrupt that thread: what they read is never freed
// under them. Other threads only look a name up, under a lock.
#pragma once

#include <signal.h>

#include <string>

namespace plat {

// Creates a new empty file in the folder of final_path, under a hidden name
// of its own (created exclusively, mode 0666 less the umask), and holds it
// until committed or discarded. Its path, or "" with errno set when it
// cannot be made.
std::string create_temporary(const std::string& final_path);

// Opens a file for writing from its start (read back too), made when it is
// missing, mode 0666 less the umask: a descriptor, or -1 with errno set. A
// temporary held here is opened only while it is still there, so that a
// thread still writing one that a signal's handler has removed never makes
// it again.
int open_for_writing(const std::string& path);

// Renames the held file to final_path, replacing what stood there, and lets
// it go. False with errno set when the rename fails; the temporary is then
// removed.
bool commit_temporary(const std::string& temporary, const std::string& final_path);

// Removes the held file, if it is still there, and lets it go.
void discard_temporary(const std::string& temporary);

// The number of temporaries held.
int temporaries_held();

// The signals that end the run, from the terminal or from a closed pipe:
// SIGINT, SIGTERM, SIGHUP and SIGPIPE. Handlers are installed for those the
// process does not ignore: each removes every temporary held, then the
// process ends by the same signal, as it would have without the handler.
void remove_temporaries_on_signals();

// Gives each of the standard descriptors 0, 1 and 2 that is closed a
// descriptor of /dev/null opened for reading only: no file opened later is
// given its number, so nothing meant for standard output can land in it,
// and a write there fails (EBADF) as it would on the closed descriptor.
void reserve_standard_descriptors();

// Blocks the handled signals in the calling thread, its mask before them
// into *old when given: a thread made meanwhile starts with them blocked,
// so that the handlers interrupt only the thread that holds temporaries.
void block_run_signals(sigset_t* old);

}  // namespace plat

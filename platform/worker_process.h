// Worker processes of a run: forks of the running program that end with it.
#pragma once

#include <sys/types.h>

namespace plat {

// Forks a worker: gives 0 in the worker, its pid here, or -1 with errno set.
// The worker gets SIGTERM when this process ends, however it ends (SIGKILL
// included), and ends at once when this one is gone before it could ask
// for that. Standard output and error are flushed first, so that nothing
// buffered here is written twice.
pid_t fork_worker();

// Makes this process the parent of the workers' own forks whose parent
// ends, so that it can wait for them and none is left unwaited for.
void adopt_orphaned_workers();

// Ends the workers, the last made first: SIGTERM to each, and waits for it,
// ending it by SIGKILL past a few seconds. Async-signal-safe. A worker need
// not be a child of this process (a worker's own fork, made after it): it
// is waited for until it is gone.
void end_workers(const pid_t* pids, int count);

// Waits for one worker to end: its status as waitpid gives it; for one that
// is no child of this process, once it is gone, the status of an end by
// SIGKILL (what it ended by is not known here).
int wait_worker(pid_t pid);

}  // namespace plat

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

// Ends the workers: SIGTERM to each, then waits for them all, and past a few
// seconds ends those still running by SIGKILL. Async-signal-safe.
void end_workers(const pid_t* pids, int count);

// Waits for one worker to end: its status as waitpid gives it.
int wait_worker(pid_t pid);

}  // namespace plat

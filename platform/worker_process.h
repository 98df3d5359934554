// Worker processes of a run: forks of the running program that end with it.
//
// Invariants:
// - Every process of the run but the main one is in the pid table from the
//   moment the main process learns of it until it has been waited for, and
//   only then: a signal that ends the run ends each of them and no other
//   process (a number waited for may already be another's).
// - A worker never outlives the main process: it gets SIGTERM when its
//   parent ends, however it ends (SIGKILL included), and ends at once when
//   the main process is gone before it could ask for that. A helper (a
//   worker's own fork) outlives its worker, whose files the main process
//   then waits for, but not the main process.
// - Ending the workers is one step for all of them: each is sent the
//   signal, then all are waited for together, within a bound.
#pragma once

#include <sys/types.h>

namespace plat {

// Forks a worker: gives 0 in the worker, its pid here, or -1 with errno set.
// Standard output and error are flushed first, so that nothing buffered
// here is written twice. The worker is the first the kernel takes when
// memory runs out (set_memory_kill_order), and so is a helper.
pid_t fork_worker();

// Forks a helper of this worker (itself a worker of `main`): 0 in the
// helper, its pid here, or -1 with errno set. The helper goes on when this
// worker ends, the main process's then, and ends with the main process.
pid_t fork_helper(pid_t main);

// How readily the kernel, out of memory (a memory limit of the run's, a
// container's), ends this worker rather than another process of the run:
// every worker goes before the main process, which holds the run's output
// (a worker loses nothing, its work is searched again); one that searches
// again a page on which a worker died goes after the other workers. Set as
// a worker or helper is forked; no privilege is needed to raise it, and a
// system that cannot leaves it as it was.
enum class memory_kill_order { first, after_other_workers };
void set_memory_kill_order(memory_kill_order order);

// Makes this process the parent of the workers' own forks whose parent
// ends, so that it can wait for them and none is left unwaited for.
void adopt_orphaned_workers();

// Closes every descriptor of the process but the standard ones and those
// named: a fresh worker keeps only its own.
void close_descriptors_except(const int* keep, int count);

// The pid table. note_worker gives false when it is full (the process is
// then not to be made, or is ended at once).
bool note_worker(pid_t pid);
void forget_worker(pid_t pid);
// The pids in the table, into pids (at most `most`): how many.
int noted_workers(pid_t* pids, int most);

// Ends every worker in the table at once: SIGTERM to each, then waits for
// all of them together, SIGKILL to those left after `grace_ms`, and waits
// a little more; then any child left (a helper not yet in the table, whose
// worker has gone) is killed and reaped. Under AddressSanitizer one that
// writes a sanitizer's report (hold_off_ending_for_report) is let finish it
// first, within a longer bound. Async-signal-safe; the table is left as it
// was.
void end_noted_workers(int grace_ms);

// Called as a sanitizer's report begins, and before a leak check: every
// signal but the crash signals waits, so that the report is written whole
// however the run ends its workers, and the process ends by itself.
void hold_off_ending_for_report();

// Whether the worker has ended, and how: true with its status as waitpid
// gives it once it has; false while it runs. A worker that is no child of
// this process (a helper whose worker still runs) is seen through /proc;
// one that is gone without a trace ended as by SIGKILL. A child is reaped.
bool worker_ended(pid_t pid, int* status);
// Waits for the worker to end, SIGKILL past `timeout_ms` (-1: no bound):
// its status.
int wait_worker(pid_t pid, int timeout_ms = -1);

// Whether the process is gone, or has ended and waits to be reaped.
// Async-signal-safe.
bool process_gone(pid_t pid);
// The same, or on its way out: its exit has begun, as when its death is
// what its children are told of. Async-signal-safe.
bool process_ending(pid_t pid);

// Reaps the children among the pids that have ended (helpers whose worker
// has gone: this process is their parent then), leaving the rest.
void reap_ended(const pid_t* pids, int count);

}  // namespace plat

// The band workers: threads made once, as the first tasks that find no idle
// worker are handed, each with its own clone of the engine context, and kept
// until the SDK ends. Render jobs hand them the bands of a page (the page
// loop, with page threading, whole pages; the canvas, the file to write) as
// tasks. Whoever hands tasks waits for them and meanwhile runs those no
// worker has taken yet, so a page never waits for work that nobody runs, and
// a machine with one processor gets no workers at all.
#pragma once

#include "engine/foundation/context.h"
#include "platform/threads.h"

struct qm_band_batch;

// A piece of work: run(ctx, arg) gives its status, ctx being the context of
// the thread that runs it (a worker's own clone, or the batch's).
struct qm_band_task {
  int (*run)(gf_context* ctx, void* arg);
  void* arg;
  int status;  // set when the task has run
  // Set while handed.
  qm_band_batch* batch;
  qm_band_task* next;
};

// Tasks handed together and waited for by the thread that handed them.
struct qm_band_batch {
  gf_context* ctx;  // the waiter's: it runs the batch's tasks it takes on it,
                    // and workers take its anti-aliasing values
  int pending = 0;  // handed and not yet run; under the pool's lock
  int failed = 0;   // ran with a status other than 0; under the pool's lock
};

struct qm_band_pool;

struct qm_band_slot {
  plat::thread* thread = nullptr;
  gf_context* ctx = nullptr;  // the worker's own clone
  qm_band_pool* pool = nullptr;
  plat::condition wake;  // a task was queued for it, or the pool stops
  bool idle = false;     // on the pool's idle stack
};

struct qm_band_pool {
  gf_context* parent = nullptr;  // what the workers' contexts are cloned from
  int capacity = 0;              // the most workers
  int started = 0;               // slots taken, from the first; one whose
                                 // thread could not start stays empty
  qm_band_slot* slots = nullptr;
  plat::mutex lock;
  plat::condition done;  // a task has run
  qm_band_task* head = nullptr;  // queued tasks, oldest first
  qm_band_task* tail = nullptr;
  // The idle workers, the one that went idle last on top: a task wakes it,
  // so that the fewest workers take turns, with their caches and stacks
  // warm.
  qm_band_slot** idle = nullptr;
  int idle_count = 0;
  bool stopping = false;
};

// A pool of at most count workers whose contexts are clones of parent; they
// start as tasks find none idle. Null when it cannot be allocated.
qm_band_pool* qm_new_band_pool(gf_context* parent, int count);
// Stops the workers once the queue is empty, waits for them and drops their
// contexts; what no worker took is run here, on its batch's context.
void qm_drop_band_pool(qm_band_pool* pool);

// Queues the task for the pool's workers; without a pool it runs here at
// once, on the batch's context.
void qm_hand_band_task(qm_band_pool* pool, qm_band_batch* batch, qm_band_task* task);
// Waits until at most `most` tasks of the batch are pending, running its
// queued tasks on this thread meanwhile; gives how many of its tasks have
// failed so far.
int qm_wait_band_batch(qm_band_pool* pool, qm_band_batch* batch, int most);

// Whether every task handed with the batch has run (without waiting).
bool qm_band_batch_done(qm_band_pool* pool, qm_band_batch* batch);

// The thread function of a worker; its argument is its slot.
unsigned qm_band_worker(void* slot);

// The SDK's workers, made on the first call: at most one for each logical
// processor but the one the caller draws on. Null with a single processor,
// or before the SDK starts (the caller then draws everything itself).
qm_band_pool* qm_sdk_band_pool();

#include "sdk/images/band_pool.h"

#include <new>

#include "engine/assembly.h"
#include "engine/render/aa.h"
#include "sdk/core/sdk.h"
#include "sdk/images/images_state.h"

namespace {

// Takes the first queued task of the batch (any batch's when batch is null)
// off the queue; null when there is none. Under the pool's lock.
qm_band_task* take(qm_band_pool* pool, const qm_band_batch* batch) {
  qm_band_task* prev = nullptr;
  for (qm_band_task* t = pool->head; t; prev = t, t = t->next) {
    if (batch && t->batch != batch) continue;
    (prev ? prev->next : pool->head) = t->next;
    if (pool->tail == t) pool->tail = prev;
    t->next = nullptr;
    return t;
  }
  return nullptr;
}

// Records a task's end. Under the pool's lock; the batch's owner may free the
// task and the batch as soon as the lock is left.
void finish(qm_band_pool* pool, qm_band_task* task, int status) {
  task->status = status;
  if (status != 0) task->batch->failed++;
  task->batch->pending--;
  pool->done.notify_all();
}

}  // namespace

unsigned qm_band_worker(void* arg) {
  auto* slot = static_cast<qm_band_slot*>(arg);
  qm_band_pool* pool = slot->pool;
  pool->lock.enter();
  for (;;) {
    qm_band_task* task = take(pool, nullptr);
    if (!task) {
      if (pool->stopping) break;
      if (!slot->idle) {
        slot->idle = true;
        pool->idle[pool->idle_count++] = slot;
      }
      slot->wake.wait(pool->lock);
      continue;
    }
    // The batch is not done before this task is, so its context stays.
    gf_copy_aa_context(slot->ctx, task->batch->ctx);
    pool->lock.leave();
    const int status = task->run(slot->ctx, task->arg);
    pool->lock.enter();
    finish(pool, task, status);
  }
  pool->lock.leave();
  return 0;
}

qm_band_pool* qm_new_band_pool(gf_context* parent, int count) {
  if (!parent || count < 1) return nullptr;
  auto* pool = new (std::nothrow) qm_band_pool;
  if (!pool) return nullptr;
  pool->slots = new (std::nothrow) qm_band_slot[size_t(count)];
  pool->idle = new (std::nothrow) qm_band_slot*[size_t(count)];
  if (!pool->slots || !pool->idle) {
    delete[] pool->slots;
    delete[] pool->idle;
    delete pool;
    return nullptr;
  }
  pool->parent = parent;
  pool->capacity = count;
  return pool;
}

void qm_drop_band_pool(qm_band_pool* pool) {
  if (!pool) return;
  pool->lock.enter();
  pool->stopping = true;
  for (int i = 0; i < pool->started; ++i) pool->slots[i].wake.notify_one();
  pool->lock.leave();
  for (int i = 0; i < pool->started; ++i) {
    delete pool->slots[i].thread;  // joins
    gf_drop_context(pool->slots[i].ctx);
  }
  while (qm_band_task* task = take(pool, nullptr)) finish(pool, task, task->run(task->batch->ctx, task->arg));
  delete[] pool->slots;
  delete[] pool->idle;
  delete pool;
}

namespace {

// Starts the worker of a slot taken for it. Its context is cloned outside
// the pool's lock, which no thread may hold while it takes an engine lock.
void start_worker(qm_band_pool* pool, qm_band_slot* s) {
  gf_context* ctx = gf_clone_context(pool->parent);
  plat::thread* thread = ctx ? new (std::nothrow) plat::thread(qm_band_worker, s) : nullptr;
  pool->lock.enter();
  s->pool = pool;
  s->ctx = ctx;
  s->thread = thread;
  pool->lock.leave();
  if (thread && thread->resume()) return;
  // Nothing runs on the slot: the tasks wait for another worker or for
  // their owner.
  pool->lock.enter();
  delete s->thread;
  s->thread = nullptr;
  pool->lock.leave();
}

}  // namespace

void qm_hand_band_task(qm_band_pool* pool, qm_band_batch* batch, qm_band_task* task) {
  task->batch = batch;
  task->next = nullptr;
  if (!pool) {
    task->status = task->run(batch->ctx, task->arg);
    if (task->status != 0) batch->failed++;
    return;
  }
  pool->lock.enter();
  (pool->tail ? pool->tail->next : pool->head) = task;
  pool->tail = task;
  batch->pending++;
  qm_band_slot* fresh = nullptr;
  if (pool->idle_count > 0) {
    qm_band_slot* worker = pool->idle[--pool->idle_count];
    worker->idle = false;
    worker->wake.notify_one();
  } else if (pool->started < pool->capacity && !pool->stopping) {
    fresh = &pool->slots[pool->started++];
  }
  pool->lock.leave();
  if (fresh) start_worker(pool, fresh);
}

int qm_wait_band_batch(qm_band_pool* pool, qm_band_batch* batch, int most) {
  if (!pool) return batch->failed;
  pool->lock.enter();
  while (batch->pending > most) {
    if (qm_band_task* task = take(pool, batch)) {
      pool->lock.leave();
      const int status = task->run(batch->ctx, task->arg);
      pool->lock.enter();
      finish(pool, task, status);
    } else {
      pool->done.wait(pool->lock);
    }
  }
  const int failed = batch->failed;
  pool->lock.leave();
  return failed;
}

bool qm_band_batch_done(qm_band_pool* pool, qm_band_batch* batch) {
  if (!pool) return true;
  pool->lock.enter();
  const bool done = batch->pending == 0;
  pool->lock.leave();
  return done;
}

qm_band_pool* qm_sdk_band_pool() {
  if (!qm_state.started || !qm_state.context || qm_state.processors < 2) return nullptr;
  if (!qm_images.band_pool) {
    qm_attach_images();
    qm_images.band_pool = qm_new_band_pool(qm_state.context, qm_state.processors - 1);
  }
  return qm_images.band_pool;
}

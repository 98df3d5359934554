/*
 * Checks how band tasks are shared between a pool's worker threads and the thread that waits for
 * them. Tasks are handed over one at a time under a batch, and waiting for the batch returns how
 * many of them failed. The test task records the thread, context and anti-aliasing it ran with,
 * and the tests read these records only after the wait or the pool's drop. The last test looks at
 * the SDK's own pool under a pretended number of processors.
 */
#include "sdk/images/band_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/assembly.h"
#include "engine/render/aa.h"
#include "platform/cpu.h"
#include "sdk/core/sdk.h"
#include "sdk/images/images_state.h"

namespace {

struct BandPoolTest : ::testing::Test {
  // EXPECT rather than ASSERT, which returns from the function and so cannot stand in a
  // constructor.
  BandPoolTest() { EXPECT_EQ(qm_api_init(), QM_OK); }
  ~BandPoolTest() override { qm_api_terminate(); }
  gf_context* ctx() { return qm_state.context; }
};

// What a task saw: the thread and the context it ran on, and that
// context's anti-aliasing bits.
struct seen {
  std::thread::id thread;
  gf_context* ctx = nullptr;
  // The value -1 stays until a task has run, so it cannot pass for a real setting.
  int bits = -1;
  int status = 0;
};

int note(gf_context* ctx, void* arg) {
  auto* s = static_cast<seen*>(arg);
  s->thread = std::this_thread::get_id();
  s->ctx = ctx;
  s->bits = ctx->aa->bits;
  // Makes a task last long enough for other threads to take a share; otherwise one thread could
  // finish them all.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return s->status;
}

TEST_F(BandPoolTest, TasksRunOnWorkersAndTheWaiterWithTheWaitersSettings) {
  qm_band_pool* pool = qm_new_band_pool(ctx(), 3);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->started, 0) << "workers start as tasks need them";
  gf_context* mine = gf_clone_context(ctx());
  // Differs from the workers' own level, so the 0 bits seen in each task must come from the
  // batch's context.
  gf_set_graphics_aa_level(mine->aa, 0);  // the workers' clones were made at 8
  qm_band_batch batch;
  batch.ctx = mine;
  std::vector<seen> s(24);
  // Sized once and not resized afterwards: the pool holds pointers to these elements until the
  // batch is done.
  std::vector<qm_band_task> tasks(s.size());
  s[5].status = -18;
  // Two tasks fail with different codes. The wait counts them and does not add up their values, so
  // it returns 2.
  s[17].status = -20;
  for (size_t i = 0; i < s.size(); ++i) {
    tasks[i].run = note;
    tasks[i].arg = &s[i];
    qm_hand_band_task(pool, &batch, &tasks[i]);
  }
  EXPECT_EQ(qm_wait_band_batch(pool, &batch, 0), 2) << "failed tasks";
  std::set<std::thread::id> threads;
  std::set<gf_context*> contexts;
  for (size_t i = 0; i < s.size(); ++i) {
    threads.insert(s[i].thread);
    contexts.insert(s[i].ctx);
    EXPECT_EQ(s[i].bits, 0) << "task " << i << " took the waiter's anti-aliasing";
    EXPECT_EQ(tasks[i].status, s[i].status);
  }
  EXPECT_GT(threads.size(), 1u) << "the work is shared";
  // At most three workers and the waiting thread.
  EXPECT_LE(threads.size(), 4u);
  EXPECT_LE(pool->started, 3);
  EXPECT_EQ(threads.size(), contexts.size()) << "each thread has a context of its own";
  EXPECT_EQ(contexts.count(ctx()), 0u) << "no task runs on the context the workers were cloned from";
  qm_drop_band_pool(pool);
  gf_drop_context(mine);
}

// A waiter never waits for work nobody runs: with every worker held by
// another batch, it runs its own tasks itself.
TEST_F(BandPoolTest, AWaiterRunsItsOwnTasksWhenTheWorkersAreBusy) {
  qm_band_pool* pool = qm_new_band_pool(ctx(), 2);
  ASSERT_NE(pool, nullptr);
  // Static, so that the lambda needs no capture and converts to the plain function pointer a task
  // holds.
  static std::atomic<bool> open{false};
  static std::atomic<int> holding{0};
  auto hold = [](gf_context*, void*) {
    holding++;
    while (!open) std::this_thread::yield();
    return 0;
  };
  qm_band_batch blocked;
  blocked.ctx = ctx();
  qm_band_task blockers[2] = {{hold, nullptr, 0, nullptr, nullptr}, {hold, nullptr, 0, nullptr, nullptr}};
  // Both blockers must be running before the second batch is handed over, or a free worker could
  // take its tasks.
  for (auto& t : blockers) qm_hand_band_task(pool, &blocked, &t);
  while (holding < 2) std::this_thread::yield();

  qm_band_batch batch;
  batch.ctx = ctx();
  std::vector<seen> s(3);
  std::vector<qm_band_task> tasks(3);
  for (size_t i = 0; i < s.size(); ++i) {
    tasks[i].run = note;
    tasks[i].arg = &s[i];
    qm_hand_band_task(pool, &batch, &tasks[i]);
  }
  EXPECT_FALSE(qm_band_batch_done(pool, &batch));
  EXPECT_EQ(qm_wait_band_batch(pool, &batch, 0), 0);
  for (const seen& x : s) EXPECT_EQ(x.thread, std::this_thread::get_id());
  EXPECT_TRUE(qm_band_batch_done(pool, &batch));
  EXPECT_FALSE(qm_band_batch_done(pool, &blocked));
  // Must come before the wait for the blocked batch, whose tasks spin until this is set.
  open = true;
  EXPECT_EQ(qm_wait_band_batch(pool, &blocked, 0), 0);
  qm_drop_band_pool(pool);
}

// Tasks still queued when the pool is dropped are run before the workers
// stop; without a pool a task runs at once where it is handed.
TEST_F(BandPoolTest, DroppingRunsWhatIsQueuedAndNoPoolRunsHere) {
  qm_band_pool* pool = qm_new_band_pool(ctx(), 1);
  ASSERT_NE(pool, nullptr);
  qm_band_batch batch;
  batch.ctx = ctx();
  std::vector<seen> s(6);
  std::vector<qm_band_task> tasks(6);
  for (size_t i = 0; i < s.size(); ++i) {
    tasks[i].run = note;
    tasks[i].arg = &s[i];
    qm_hand_band_task(pool, &batch, &tasks[i]);
  }
  // One worker needs at least 12 ms for six tasks of 2 ms, so some are normally still queued here.
  // A context in every record then shows that each task ran.
  qm_drop_band_pool(pool);
  for (const seen& x : s) EXPECT_NE(x.ctx, nullptr);

  qm_band_batch here;
  here.ctx = ctx();
  seen one;
  one.status = -18;
  qm_band_task task{note, &one, 0, nullptr, nullptr};
  qm_hand_band_task(nullptr, &here, &task);
  EXPECT_EQ(one.thread, std::this_thread::get_id());
  EXPECT_EQ(one.ctx, ctx());
  // The task ran when it was handed over; its failure is kept in the batch and still counted here.
  EXPECT_EQ(qm_wait_band_batch(nullptr, &here, 0), 1);
  EXPECT_TRUE(qm_band_batch_done(nullptr, &here));
}

// The SDK makes its workers once, one for each processor but the caller's,
// and none on a single processor.
TEST(SdkBandPoolTest, OneWorkerForEachProcessorButOneMadeOnce) {
  EXPECT_EQ(qm_sdk_band_pool(), nullptr) << "not started";
  for (int processors : {1, 4}) {
    static int count;
    count = processors;
    // One bit for each processor: a count of 4 gives 15, a count of 1 gives 1. Set before the SDK
    // starts, which is when the pool's size is decided.
    plat::set_processor_mask_provider([] { return std::vector<uint64_t>{(uint64_t{1} << count) - 1}; });
    ASSERT_EQ(qm_api_init(), QM_OK);
    qm_band_pool* pool = qm_sdk_band_pool();
    if (processors == 1) {
      EXPECT_EQ(pool, nullptr);
    } else {
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(pool->capacity, processors - 1);
      EXPECT_EQ(qm_sdk_band_pool(), pool);
    }
    qm_api_terminate();
    EXPECT_EQ(qm_images.band_pool, nullptr);
    // Takes the pretended count away again, so that it does not reach later tests in this process.
    plat::set_processor_mask_provider(nullptr);
  }
}

}  // namespace

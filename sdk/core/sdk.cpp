#include "sdk/core/sdk.h"

#include <cstdlib>

#include "engine/foundation/context.h"
#include "platform/locks.h"

qm_sdk_state qm_state;

namespace {
// The four critical sections behind the engine's lock ids.
plat::critical_section g_locks[GF_LOCK_MAX];
}  // namespace

void* qm_malloc_callback(void*, size_t size) { return std::malloc(size); }
void* qm_realloc_callback(void*, void* block, size_t size) { return std::realloc(block, size); }
void qm_free_callback(void*, void* block) {
  if (block) std::free(block);
}
void qm_lock_callback(void*, int id) { g_locks[id].enter(); }
void qm_unlock_callback(void*, int id) { g_locks[id].leave(); }

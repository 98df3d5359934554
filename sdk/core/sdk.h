// The SDK core: start and end, the engine's allocator and lock callbacks.
#pragma once

#include <cstddef>

void* qm_malloc_callback(void* user, size_t size);
void* qm_realloc_callback(void* user, void* block, size_t size);
void qm_free_callback(void* user, void* block);
void qm_lock_callback(void* user, int id);
void qm_unlock_callback(void* user, int id);

// The SDK core: start and end, the engine's allocator and lock callbacks.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_document;
struct gf_pixmap;
struct qm_page_image;

struct qm_page_image_list {
  int capacity;
  int count;
  qm_page_image** items;
};

// The SDK's single global state.
struct qm_sdk_state {
  int started;
  gf_context* context;  // its user pointer holds the SDK's context tree
  gf_document* document;
  int processors;  // at least 1
  qm_page_image_list page_images;
  gf_pixmap* canvas;
};

extern qm_sdk_state qm_state;

void* qm_malloc_callback(void* user, size_t size);
void* qm_realloc_callback(void* user, void* block, size_t size);
void qm_free_callback(void* user, void* block);
void qm_lock_callback(void* user, int id);
void qm_unlock_callback(void* user, int id);

// The SDK core: start and end, the engine's allocator and lock callbacks,
// documents and the numbered options.
//
// Every public function (prefix qm_api) checks first that the SDK is started
// and gives -2 when it is not; they give 0 or a negative status and never
// throw: engine errors are caught inside them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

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

// Status codes of the public functions.
enum {
  QM_OK = 0,
  QM_ALREADY_STARTED = -1,
  QM_NOT_STARTED = -2,
  QM_DOCUMENT_OPEN = -5,
  QM_OPEN_FAILED = -6,
  QM_PASSWORD = -8,
  QM_NO_DOCUMENT = -9,
  QM_FILE_NOT_CREATED = -10,   // an image file could not be created
  QM_EMPTY_RANGE = -13,        // the page range holds no page of the document
  QM_EMPTY_PAGE_LIST = -16,
  QM_DRAW_FAILED = -18,        // an image could not be drawn or written
  QM_NO_MEMORY = -20,
  QM_BAD_ARGUMENT = -22,
  QM_NO_WRITER = -23,          // no writer for the file name's extension
  QM_NO_SUCH_OPTION = -24,
  QM_NO_CANVAS = -25,          // no canvas, or no rendered page image
  QM_PAGE_NOT_LOADED = -27,
  QM_NOT_CONVERTED = -30,      // a page image could not be converted
  QM_COUNT_FAILED = -39,
  QM_REFUSED = -40,            // refused by the version filter
  QM_RENDER_JOB_FAILED = -65,
};

int qm_api_init();
void qm_api_terminate();
void qm_api_release();

// Registers the document handlers the SDK opens, PDF first and then image
// files, so that a name no handler claims opens as PDF; throws what the
// handler list throws.
void qm_register_document_handlers(gf_context* ctx);

int qm_count_processors();
int qm_popcount64(uint64_t mask);

// Stops the background render job; none is ever made in this program.
void qm_stop_background_job();

int qm_api_open_document(const char* path, const char* password1, const char* password2);
void qm_api_close_document();
int qm_api_count_pages();

// Option 31 takes a double; every other option that takes an argument, an int.
int qm_api_set_option(int option, ...);
int qm_set_option_va(int option, va_list args);

// The render job: one recorded page (a display list) drawn into a page image,
// either on the job's own thread or split into horizontal bands that worker
// threads draw at once, each on its own clone of the engine context; then
// the watermark's stamps and, for the bi-level colour modes, dithering.
//
// A band that fails, or whose thread cannot start and which then also fails
// on the job's own thread, fails the whole job: no page image is better than
// one with white stripes.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "platform/threads.h"

struct gf_colorspace;
struct gf_display_list;
struct gf_pixmap;

struct qm_render_job {
  int index;  // in the page list (and the page-image list)
  int page;   // 1-based
  gf_context* ctx;  // the parent context; the job works on a clone of it
  gf_matrix transform;  // page to pixels; e and f are set by the job
  gf_display_list* list;  // the job drops it when it ends normally
  gf_colorspace* colorspace;
  gf_rect bounds;  // page units
  int status;      // 0 ok
};

struct qm_band_job {
  int band;         // from 0, top first
  gf_context* ctx;  // the job's clone; the worker clones it again
  gf_pixmap* pixmap;
  const int* rect;  // x0, y0, x1, y1
  gf_display_list* list;
  gf_matrix transform;
  gf_rect bounds;
  int status;  // the band's result, set by the worker
};

struct qm_band_pool;

struct qm_band_slot {
  int busy;
  int running;
  plat::thread* thread;
  qm_band_pool* pool;
  int index;
  qm_band_job* job;
};

struct qm_band_pool {
  int count;
  qm_band_slot* slots;
  // The slot index the band was started in, or -1 when no thread could be
  // made (the slot stays free).
  int (*start)(qm_band_pool* pool, plat::thread_function function, qm_band_job* job);
  // Waits for every busy slot's thread and frees the slots: 0, or -1.
  int (*join)(qm_band_pool* pool);
  // Called by the worker as it ends; its status is what the thread returns.
  unsigned (*exit)(qm_band_pool* pool, int slot, int status);
};

// At most the largest count the platform can wait for.
enum { QM_MAX_BANDS = plat::kMaxWaitThreads };

// The job's status: 0; -20 no usable parent context or clone, no memory for
// the page image; -18 the page could not be drawn. Also a thread function
// (page threads), taking the job.
int qm_render_page_job(qm_render_job* job);
unsigned qm_render_page_job_thread(void* job);

// Draws the display list into the rows of rect (x0, y0, x1, y1, in pixmap
// coordinates; null: the whole pixmap): 0, or -18.
int qm_render_band(gf_context* ctx, gf_display_list* list, const gf_matrix* transform, const gf_rect* bounds,
                   gf_pixmap* pix, const int* rect);
// The thread function of a band worker; its argument is the pool slot.
unsigned qm_band_worker(void* slot);

qm_band_pool* qm_new_band_pool(int count);
void qm_drop_band_pool(qm_band_pool* pool);

// The bands of the rectangle: count (1 to 64) rectangles of 4 ints, the full
// width, height / count rows each (integer division), the last band also
// taking the remaining rows.
void qm_split_bands(int x0, int y0, int x1, int y1, int count, int* rects);

// Error diffusion to 0 and 255 of one 8-bit sample per pixel against the
// threshold, rows of width samples.
void qm_dither_to_bilevel(unsigned char* samples, int width, int height, int threshold);

// Faults that tests inject: a band whose thread cannot start, or whose
// drawing fails (band numbers from 0). Null restores normal running.
struct qm_band_faults {
  bool (*thread_fails)(int band);
  bool (*drawing_fails)(int band);
};
void qm_set_band_faults(const qm_band_faults* faults);

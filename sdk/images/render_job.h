// The render job: one recorded page (a display list) drawn into a page image,
// either whole on the job's own thread or split into horizontal bands that
// the job and the SDK's band workers draw, each band through its own device
// (band_pool.h); then the watermark's stamps and, for the bi-level colour
// modes, dithering.
//
// A band that fails, on a worker or on the job's own thread, fails the whole
// job: no page image is better than one with white stripes.
#pragma once

#include <cstddef>
#include <string>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/text/display_list.h"
#include "platform/threads.h"

struct gf_colorspace;
struct gf_display_list;
struct gf_pixmap;
struct qm_band_pool;
struct qm_page_image;

struct qm_render_job {
  int index;  // in the page list (and the page-image list)
  int page;   // 1-based
  gf_context* ctx;  // the parent context; the job works on a clone of it
  gf_matrix transform;  // page to pixels; e and f are set by the job
  gf_display_list* list;  // the job drops it when it ends normally
  gf_colorspace* colorspace;
  gf_rect bounds;  // page units
  int status;      // 0 ok
  qm_band_pool* workers;  // the SDK's band workers, or null: the job draws alone
  qm_page_image** image;  // where the page image goes; null: the SDK's
                          // page-image list, at the index
};

struct qm_band_job {
  int band;         // from 0, top first
  gf_pixmap* pixmap;
  const int* rect;  // x0, y0, x1, y1
  gf_display_list* list;
  gf_matrix transform;
  gf_rect bounds;  // what the band replays: the nodes that reach its rows
  int status;      // the band's result
};

// At most the largest count the platform can wait for.
enum { QM_MAX_BANDS = plat::kMaxWaitThreads };

// How a page's drawing is shared out: into bands, rows of the pixmap each
// drawn by a device clipped to them, and into tasks, each drawing a run of
// consecutive bands on one thread.
struct qm_band_plan {
  int bands;
  int tasks;
};
// The plan for a page holding what the census counts, with at most `cap`
// bands (the band count of the settings) and `threads` threads to draw on.
// A page whose drawing is worth less than a few milliseconds is one task,
// and so is a page of much text.
// The band edges change the pixels of the images, shadings, tiling patterns
// and Type3 glyphs they cut, so a page holding any is drawn as one band on
// one thread. That holds in every render the SDK makes (qm_api_render_pages,
// one page after the other or on page threads, and each hit image), whose
// band count is the processor count unless the caller sets another: a page
// comes out the same on any machine. Any other page is drawn in as many
// bands as tasks, since paths and text come out the same in any bands.
qm_band_plan qm_plan_bands(const gf_display_list_census& census, int cap, int threads);

// What the libraries said on one thread, kept to be told on another's
// context later, in its place: their messages, each with its line end, and
// how many more were left out after them past the cap.
struct qm_told {
  std::string text;
  size_t left_out = 0;
};
// Moves the context's library messages, those from byte `from` on and those
// left out but the first `left_out_from` (all of them from 0), behind those
// of *told.
void qm_take_told(gf_context* ctx, qm_told* told, size_t from = 0, size_t left_out_from = 0);
// Adds them behind the context's own, as they were said there.
void qm_give_told(gf_context* ctx, const qm_told& told);

// The job's status: 0; -20 no usable parent context or clone, no memory for
// the page image; -18 the page could not be drawn. It works on its own clone
// of the parent context, on whichever thread runs it (a page thread's task,
// too). What the libraries said while it drew goes to *told, or to the
// parent context without one.
int qm_render_page_job(qm_render_job* job, qm_told* told = nullptr);

// Draws the display list into the rows of rect (x0, y0, x1, y1, in pixmap
// coordinates; null: the whole pixmap): 0, or -18.
int qm_render_band(gf_context* ctx, gf_display_list* list, const gf_matrix* transform, const gf_rect* bounds,
                   gf_pixmap* pix, const int* rect);

// The bands of the rectangle: count (1 to 64) rectangles of 4 ints, the full
// width, height / count rows each (integer division), the last band also
// taking the remaining rows.
void qm_split_bands(int x0, int y0, int x1, int y1, int count, int* rects);

// Error diffusion to 0 and 255 of one 8-bit sample per pixel against the
// threshold, rows of width samples.
void qm_dither_to_bilevel(unsigned char* samples, int width, int height, int threshold);

// Faults that tests inject: a task that cannot be handed to the workers
// (task numbers from 0), a band whose drawing fails (band numbers from 0),
// and the least number of tasks a page is shared into (0: by its work).
// Null restores normal running.
struct qm_band_faults {
  bool (*thread_fails)(int task);
  bool (*drawing_fails)(int band);
  int tasks;
};
void qm_set_band_faults(const qm_band_faults* faults);

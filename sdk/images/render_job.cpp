#include "sdk/images/render_job.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/assembly.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/draw_device.h"
#include "engine/text/display_list.h"
#include "sdk/core/sdk.h"
#include "sdk/images/band_pool.h"
#include "sdk/images/images_state.h"
#include "sdk/images/render_pages.h"
#include "sdk/images/watermark.h"

namespace {

void drop_clone(gf_context*, gf_context* clone) { gf_drop_context(clone); }
using context_holder = gf_holder<gf_context, drop_clone>;
using device_holder = gf_holder<gf_device, gf_drop_device>;

const qm_band_faults* g_faults = nullptr;

bool thread_fails(int task) { return g_faults && g_faults->thread_fails && g_faults->thread_fails(task); }
bool drawing_fails(int band) { return g_faults && g_faults->drawing_fails && g_faults->drawing_fails(band); }

// A context the job or a worker may clone: one with the SDK's real locks,
// since clones on other threads share the store and caches.
bool can_clone(gf_context* ctx) { return ctx && ctx->locks.lock != gf_no_locks.lock; }

// The watermark's stamps on one side of the page (behind: -1, over: 1), in
// the colour modes that keep colour.
void draw_stamps(gf_context* ctx, const qm_render_job* job, gf_pixmap* pix, int side, int mode) {
  if (mode != 0 && mode != 1 && mode != 36) return;
  const qm_watermark_context* w = qm_tree(ctx)->watermark;
  if (!w || (side < 0 ? w->behind_count : w->over_count) <= 0) return;
  if ((w->image_placement < 0) == (side < 0) && w->image_placement != 0) qm_stamp_image(ctx, pix);
  if ((w->text_placement < 0) == (side < 0) && w->text_placement != 0)
    qm_stamp_text(ctx, &job->transform, pix, job->page);
}

// What drawing costs, roughly, in nanoseconds: per node, per pixel its box
// covers, per glyph and per image sample decoded.
constexpr double kNodeCost = 40000, kPixelCost = 1, kGlyphCost = 2000, kSampleCost = 4;
// The least drawing worth a thread of its own: threads drawing at once slow
// each other down (the glyph cache and the reference counts are shared under
// locks, and every band replays the text that crosses it), so only large
// pages gain.
constexpr double kTaskCost = 10e6;
// Past this many glyphs a page is drawn on one thread: every glyph drawn
// takes the locks of the shared glyph cache and reference counts, and
// threads drawing much text at once wait on them for longer than the
// sharing saves.
constexpr int64_t kMostSharedGlyphs = 2000;

// A run of consecutive bands, drawn on one thread.
struct band_run {
  qm_band_job* bands = nullptr;
  int first = 0, last = 0;
  gf_context* home = nullptr;  // the job's context
  // The library messages of a run drawn on a worker, which the job tells
  // as its own once every run has ended.
  qm_told told;
};

int draw_bands(gf_context* ctx, const band_run* run) {
  for (int i = run->first; i < run->last; ++i) {
    qm_band_job& b = run->bands[i];
    if (b.rect[1] == b.rect[3]) continue;  // no rows: nothing to draw
    b.status = drawing_fails(b.band) ? QM_DRAW_FAILED
                                     : qm_render_band(ctx, b.list, &b.transform, &b.bounds, b.pixmap, b.rect);
    if (b.status != QM_OK) return b.status;
  }
  return QM_OK;
}

int draw_band_run(gf_context* ctx, void* arg) {
  auto* run = static_cast<band_run*>(arg);
  const int status = draw_bands(ctx, run);
  // A worker's context keeps nothing from one run to the next.
  if (ctx != run->home) qm_take_told(ctx, &run->told);
  return status;
}

// The page drawn in the plan's bands, its tasks handed to the workers but
// for those the job draws itself. 0, or the first failing band's status;
// -20 when the arrays cannot be made (the caller then draws the page as one
// band).
int draw_in_bands(gf_context* ctx, qm_render_job* job, gf_pixmap* pix, qm_band_plan plan, bool* no_memory) {
  *no_memory = false;
  const int count = plan.bands;
  auto* bands = static_cast<qm_band_job*>(std::calloc(size_t(count), sizeof(qm_band_job)));
  auto* rects = static_cast<int*>(std::calloc(size_t(count) * 4, sizeof(int)));
  auto* runs = new (std::nothrow) band_run[size_t(plan.tasks)];
  auto* tasks = static_cast<qm_band_task*>(std::calloc(size_t(plan.tasks), sizeof(qm_band_task)));
  auto release = [&] {
    std::free(bands);
    std::free(rects);
    delete[] runs;
    std::free(tasks);
  };
  if (!bands || !rects || !runs || !tasks) {
    release();
    *no_memory = true;
    return QM_NO_MEMORY;
  }
  qm_split_bands(pix->x, pix->y, pix->x + pix->w, pix->y + pix->h, count, rects);
  gf_matrix to_page;
  const bool culls = gf_try_invert_matrix(&to_page, &job->transform) == 0;
  for (int i = 0; i < count; ++i) {
    qm_band_job& b = bands[i];
    b = {i, pix, rects + 4 * i, job->list, job->transform, job->bounds, QM_OK};
    if (culls) {
      // Each band replays only what may reach its rows: the band, a pixel
      // wider all round for anti-aliasing, in page units. What lies wholly
      // outside draws nothing in the band anyway.
      gf_rect area = {float(b.rect[0] - 1), float(b.rect[1] - 1), float(b.rect[2] + 1), float(b.rect[3] + 1)};
      gf_transform_rect(&area, &to_page);
      gf_intersect_rect(&area, &job->bounds);
      b.bounds = area;
    }
  }
  // The bands as evenly as they go into runs, one per task.
  qm_band_batch batch;
  batch.ctx = ctx;
  for (int t = 0; t < plan.tasks; ++t) {
    runs[t].bands = bands;
    runs[t].first = t * count / plan.tasks;
    runs[t].last = (t + 1) * count / plan.tasks;
    runs[t].home = ctx;
    tasks[t].run = draw_band_run;
    tasks[t].arg = &runs[t];
  }
  for (int t = 0; t < plan.tasks; ++t)
    if (plan.tasks > 1 && !thread_fails(t)) qm_hand_band_task(job->workers, &batch, &tasks[t]);
  for (int t = 0; t < plan.tasks; ++t)
    if (plan.tasks == 1 || thread_fails(t)) qm_hand_band_task(nullptr, &batch, &tasks[t]);
  qm_wait_band_batch(job->workers, &batch, 0);
  for (int t = 0; t < plan.tasks; ++t) qm_give_told(ctx, runs[t].told);
  int result = QM_OK;
  for (int i = 0; i < count && result == QM_OK; ++i) result = bands[i].status;
  release();
  return result;
}

// The drawing without bands: 0 or -18.
int draw_whole(gf_context* ctx, qm_render_job* job, gf_pixmap* pix) {
  const gf_irect clip = gf_pixmap_bbox(pix);
  device_holder dev;
  try {
    gf_try_scope guard(ctx);
    dev.reset(ctx, gf_new_draw_device_ex(ctx, &job->transform, pix, nullptr, &clip));
  } catch (const gf_error&) {
    return QM_DRAW_FAILED;
  }
  try {
    gf_try_scope guard(ctx);
    gf_replay_display_list(ctx, job->list, dev.get(), &gf_identity, &job->bounds);
    gf_close_device(ctx, dev.get());
  } catch (const gf_error&) {
    return QM_DRAW_FAILED;
  }
  return QM_OK;
}

// Moves of the content inside a fixed output size, by alignment mode: 0
// centres, 1 top left, 2 bottom left, 3 top right, 4 bottom right.
int64_t shift(int mode, int64_t room, bool horizontal) {
  if (mode == 0) return room / 2;
  if (mode > 4) return 0;
  bool far = horizontal ? (mode == 3 || mode == 4) : (mode == 2 || mode == 4);
  return far ? room : 0;
}

int fail(qm_render_job* job, int status) {
  job->status = status;
  return status;
}

}  // namespace

void qm_set_band_faults(const qm_band_faults* faults) { g_faults = faults; }

void qm_take_told(gf_context* ctx, qm_told* told, size_t from, size_t left_out_from) {
  size_t size = 0, left_out = 0;
  const char* text = gf_library_messages(ctx, &size, &left_out);
  if (size > from) {
    const auto lines = [&] { return size_t(std::count(text + from, text + size, '\n')); };
    // Behind messages left out, the later ones are left out too; so is
    // what finds no room.
    if (told->left_out > 0) {
      told->left_out += lines();
    } else {
      try {
        told->text.append(text + from, size - from);
      } catch (const std::bad_alloc&) {
        told->left_out += lines();
      }
    }
  }
  told->left_out += left_out > left_out_from ? left_out - left_out_from : 0;
  gf_forget_library_messages(ctx, from, left_out_from);
}

void qm_give_told(gf_context* ctx, const qm_told& told) {
  gf_add_library_messages(ctx, told.text.data(), told.text.size(), told.left_out);
}

qm_band_plan qm_plan_bands(const gf_display_list_census& census, int cap, int threads) {
  cap = std::clamp(cap, 1, int(QM_MAX_BANDS));
  const double cost = kNodeCost * census.nodes + kPixelCost * census.area + kGlyphCost * double(census.glyphs) +
                      kSampleCost * census.samples;
  // A page whose boxes come out as no number (a hostile matrix) is one task.
  const double share = cost / kTaskCost;
  int tasks = census.glyphs > kMostSharedGlyphs || !(share >= 1) ? 1 : int(std::min(share, double(std::max(threads, 1))));
  if (g_faults && g_faults->tasks > 0) tasks = g_faults->tasks;
  tasks = std::clamp(tasks, 1, cap);
  if (census.clip_dependent) return {1, 1};
  return {tasks, tasks};
}

void qm_split_bands(int x0, int y0, int x1, int y1, int count, int* rects) {
  const int rows = (y1 - y0) / count;
  for (int i = 0; i < count; ++i) {
    int* r = rects + 4 * i;
    r[0] = x0;
    r[1] = y0 + i * rows;
    r[2] = x1;
    r[3] = i + 1 == count ? y1 : y0 + (i + 1) * rows;
  }
}

void qm_dither_to_bilevel(unsigned char* samples, int width, int height, int threshold) {
  auto add = [](unsigned char* p, int v) { *p = static_cast<unsigned char>(std::clamp(*p + v, 0, 255)); };
  for (int y = 0; y < height; ++y) {
    unsigned char* row = samples + int64_t(y) * width;
    unsigned char* below = row + width;
    for (int x = 0; x < width; ++x) {
      int v = row[x];
      int n = v < threshold ? 0 : 255;
      int e = v - n;
      row[x] = static_cast<unsigned char>(n);
      if (x + 1 < width) add(row + x + 1, (7 * e + 8) >> 4);
      if (y + 1 < height) {
        if (x > 0) add(below + x - 1, (3 * e + 8) >> 4);
        add(below + x, (5 * e + 8) >> 4);
        if (x + 1 < width) add(below + x + 1, (e + 8) >> 4);
      }
    }
  }
}

int qm_render_band(gf_context* ctx, gf_display_list* list, const gf_matrix* transform, const gf_rect* bounds,
                   gf_pixmap* pix, const int* rect) {
  const gf_irect r = rect ? gf_irect{rect[0], rect[1], rect[2], rect[3]} : gf_pixmap_bbox(pix);
  gf_pixmap_holder view;
  device_holder dev;
  try {
    gf_try_scope guard(ctx);
    view.reset(ctx, gf_new_pixmap_from_pixmap(ctx, pix, &r));
    dev.reset(ctx, gf_new_draw_device_ex(ctx, transform, view.get(), ctx->aa, &r));
  } catch (const gf_error&) {
    return QM_DRAW_FAILED;
  }
  try {
    gf_try_scope guard(ctx);
    gf_replay_display_list(ctx, list, dev.get(), &gf_identity, bounds);
    gf_close_device(ctx, dev.get());
  } catch (const gf_error&) {
    return QM_DRAW_FAILED;
  }
  return QM_OK;
}

int qm_render_page_job(qm_render_job* job, qm_told* told) {
  if (!can_clone(job->ctx)) return fail(job, QM_NO_MEMORY);
  context_holder clone(nullptr, gf_clone_context(job->ctx));
  if (!clone) return fail(job, QM_NO_MEMORY);
  gf_context* ctx = clone.get();
  // Whatever the libraries said while the page was drawn is the caller's
  // to tell, however the job ends.
  struct hand_back_messages {
    gf_context* parent;
    qm_told* told;
    gf_context* from;
    ~hand_back_messages() {
      if (told)
        qm_take_told(from, told);
      else
        gf_move_library_messages(parent, from);
    }
  } hand_back{job->ctx, told, ctx};
  const qm_settinga* s = qm_settings(ctx);

  gf_rect box = job->bounds;
  gf_transform_rect(&box, &job->transform);
  gf_irect r;
  gf_round_rect(&r, &box);
  int64_t x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
  if (s->fixed_width) {
    job->transform.e = float(shift(s->fit_mode, s->fixed_width - (x1 - x0), true));
    x1 = x0 + s->fixed_width;
  }
  if (s->fixed_height) {
    job->transform.f = float(shift(s->fit_mode, s->fixed_height - (y1 - y0), false));
    y1 = y0 + s->fixed_height;
  }
  const int n = gf_colorspace_n(job->colorspace);
  const int64_t w = x1 - x0, h = y1 - y0;
  qm_page_image** slot = job->image ? job->image : &qm_images.page_images.items[job->index];
  unsigned char* samples = w >= 0 && h >= 0 && w <= QM_MAX_IMAGE_SIDE && h <= QM_MAX_IMAGE_SIDE
                               ? qm_alloc_page_image(ctx, slot, int(w), int(h), n, job->page)
                               : nullptr;
  if (!samples) return fail(job, QM_NO_MEMORY);
  gf_pixmap_holder pix;
  try {
    gf_try_scope guard(ctx);
    pix.reset(ctx, gf_new_pixmap_with_data(ctx, job->colorspace, int(w), int(h), nullptr, 0, int(w) * n, samples));
  } catch (const gf_error&) {
    return fail(job, QM_NO_MEMORY);
  }
  pix->x = int(x0);
  pix->y = int(y0);
  gf_clear_pixmap_with_value(ctx, pix.get(), 255);

  const int mode = s->color_mode;
  draw_stamps(ctx, job, pix.get(), -1, mode);
  int result = QM_OK;
  if (s->band_threading) {
    // A band count of 0 draws the page as one band.
    const int cap = std::clamp(s->band_threads, 1, int(QM_MAX_BANDS));
    const gf_rect area = {float(pix->x), float(pix->y), float(pix->x + pix->w), float(pix->y + pix->h)};
    // One band needs no census of the list.
    const qm_band_plan plan =
        cap == 1 ? qm_band_plan{1, 1}
                 : qm_plan_bands(gf_take_display_list_census(ctx, job->list, &job->transform, &area), cap,
                                 job->workers ? job->workers->capacity + 1 : 1);
    bool no_memory = false;
    result = draw_in_bands(ctx, job, pix.get(), plan, &no_memory);
    if (no_memory) result = qm_render_band(ctx, job->list, &job->transform, &job->bounds, pix.get(), nullptr);
  } else {
    result = draw_whole(ctx, job, pix.get());
  }
  if (result != QM_OK) {
    // A page drawn only in part is no page image.
    pix.reset();
    std::free((*slot)->samples);
    std::free(*slot);
    *slot = nullptr;
    return fail(job, result);
  }
  draw_stamps(ctx, job, pix.get(), 1, mode);
  if (mode == 2 || mode == 4 || mode == 5) qm_dither_to_bilevel(samples, int(w), int(h), s->dither);
  job->status = QM_OK;
  pix.reset();
  gf_drop_display_list(ctx, job->list);
  job->list = nullptr;
  return QM_OK;
}


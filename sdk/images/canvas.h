// The SDK's canvas and the hit image: an RGB pixmap cleared to white onto
// which the rendered page is laid at an opacity, frames are drawn, and which
// is saved by the writer that the file name's extension picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct gf_pixmap;

// 0; -2 not started; -22 width or height not above 0; -20 the pixmap could
// not be made (also when it would exceed the image size cap). A new canvas
// replaces the old one, which is gone even when the new one fails.
int qm_api_new_canvas(int width, int height);

// Lays the first rendered page image over the canvas at (0, 0) with the
// global alpha |opacity| x 255, truncated. 0 (also for opacity 0, or a page
// image of 2 or of 5 and more components, which draw nothing); -2 not
// started; -25 no page image; -20 allocation failed; -30 conversion failed.
int qm_api_draw_pages(float opacity);

// A frame of thickness min(|w|, |h|, |line_width|) inside the box at (x, y)
// of |w| x |h| pixels, in the colour's three bytes (black without one). 0
// (also for w, h or line width 0, which draw nothing); -2 not started; -25 no
// canvas, or a canvas without pixels. The frame is cut at the canvas's edges;
// coordinates far outside it are fine.
int qm_api_fill_rect(int x, int y, int w, int h, int line_width, const uint8_t* color);
// The same frame on any pixmap, setting only the pixels inside it.
void qm_fill_rect_clipped(gf_pixmap* pix, int x, int y, int w, int h, int thickness, const uint8_t* color);

// Saves the canvas: 0, or the writer's non-zero code (after a warning); -2
// not started; -25 no canvas or one without pixels; -22 no name, or a BMP
// variant other than 0 and 1; -23 an extension without a writer. Every save
// writes a file of its own beside the name and renames it to the name once
// it is whole (-10 when either cannot be done): the name never shows a file
// in part, and a save that fails leaves what stood there alone.
int qm_api_save_canvas(const char* name);

// Saves the canvas on a band worker while the caller goes on. 0 when the
// save has started; what qm_api_save_canvas gives before writing (-2, -25,
// -22, -23), nothing being saved; -20 no memory for the record; -64 while
// an earlier save is pending. The canvas goes with the save: the SDK has
// none until the next qm_api_new_canvas. The writers read a copy of the
// settings taken here. Without band workers (one processor, or band and
// page threading off) the canvas is written before this returns. The file
// takes its name when the save is finished.
int qm_api_start_canvas_save(const char* name);
// The pending save's result once it has ended: what qm_api_save_canvas would
// have given (after the same warning), 0 when no save is pending; with wait
// false, -64 while it is still running; -2 not started.
int qm_api_finish_canvas_save(bool wait);

// The hit image of a page, made on the band workers while the caller goes
// on: the page (1-based) of the open document is recorded here; a worker
// draws it (as qm_api_render_pages would), lays it over a white canvas of
// width x height at the opacity (qm_api_draw_pages), draws the frames, four
// ints each, x, y, w and h, in the line width and colour (qm_api_fill_rect),
// and writes the file (qm_api_save_canvas). 0 when it is under way;
// otherwise what a step here gives, and nothing is written: -2; -22 width or
// height not above 0, or as qm_api_save_canvas; -23; -20 too large or no
// memory; the statuses of qm_record_page. Several are under way at once, as
// many as the workers and a cap on their pixels allow: past that this waits
// for the oldest ones to end. Without band workers the image is made before
// this returns. The SDK's canvas and page images are left alone; closing
// the document hands what it frees on to when its images have drawn their
// pages.
int qm_api_start_hit_image(int page, int width, int height, float opacity, const int* frames, int frame_count,
                           int line_width, const uint8_t* color, const char* name);
// The result of the oldest hit image under way once it has ended: the status
// of the first step that failed (a render that failed gives -65, a writer's
// failure its code after the save's warning), 0 when none is under way; with
// wait false, -64 while it is still being made; -2 not started. Its file
// takes its name here, so that images of one name take effect in the order
// they were started; with keep false it is removed instead. What the
// libraries said while the image was made (their messages, each with its
// line end, in the order said, then a line telling how many more were left
// out past the cap, if any) goes to *told when given.
int qm_api_finish_hit_image(bool wait, std::string* told = nullptr, bool keep = true);
// Whether the oldest hit image under way has ended, so that finishing it
// waits for nothing.
bool qm_hit_image_ended();
// Waits until every hit image under way has drawn its page, after which
// it reads nothing of the document; their results are left to
// qm_api_finish_hit_image.
void qm_wait_hit_images();
// The number of hit images started so far in the run.
uint64_t qm_hit_images_started();
// Whether every hit image under way among those started after the first
// `from`, up to the first `to`, has drawn its page.
bool qm_hit_images_drawn(uint64_t from, uint64_t to);

// The bytes of pixels that the hit images under way may hold together;
// one image alone may be larger. Three letter pages at 72 dpi fit.
constexpr size_t QM_HIT_IMAGE_BYTES = size_t(9) << 19;

enum { QM_FORMAT_OTHER = 0, QM_FORMAT_PNG = 1, QM_FORMAT_TIFF = 2, QM_FORMAT_JPEG = 3, QM_FORMAT_SVG = 4, QM_FORMAT_BMP = 5 };
// By the text after the last "." of the name, without regard to ASCII case.
int qm_image_format_from_name(const char* name);

// The SDK's canvas and the hit image: an RGB pixmap cleared to white onto
// which the rendered page is laid at an opacity, frames are drawn, and which
// is saved by the writer that the file name's extension picks.
#pragma once

#include <cstdint>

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

// Saves the canvas: 0, or the writer's non-zero code (after a warning; the
// writers leave no file behind when they fail); -2 not started; -25 no canvas
// or one without pixels; -22 no name, or a BMP variant other than 0 and 1;
// -23 an extension without a writer.
int qm_api_save_canvas(const char* name);

// Saves the canvas on a band worker while the caller goes on. 0 when the
// save has started; what qm_api_save_canvas gives before writing (-2, -25,
// -22, -23), nothing being saved; -20 no memory for the record; -64 while
// an earlier save is pending. The canvas goes with the save: the SDK has
// none until the next qm_api_new_canvas. The writers read a copy of the
// settings taken here. Without band workers (one processor, or band and
// page threading off) the canvas is written before this returns.
int qm_api_start_canvas_save(const char* name);
// The pending save's result once it has ended: what qm_api_save_canvas would
// have given (after the same warning), 0 when no save is pending; with wait
// false, -64 while it is still running; -2 not started.
int qm_api_finish_canvas_save(bool wait);

enum { QM_FORMAT_OTHER = 0, QM_FORMAT_PNG = 1, QM_FORMAT_TIFF = 2, QM_FORMAT_JPEG = 3, QM_FORMAT_SVG = 4, QM_FORMAT_BMP = 5 };
// By the text after the last "." of the name, without regard to ASCII case.
int qm_image_format_from_name(const char* name);

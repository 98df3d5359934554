// Appearances of text markup (highlight, underline, strike-out), ink, note
// and free-text annotations. Each is drawn with ordinary device calls into a
// display list in device space, then replayed through the PDF-writing device
// into the Form XObject under the annotation's "AP" "N".
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct pdf_annot;
struct gf_display_list;
struct gf_colorspace;
struct gf_text;
struct gf_path;
struct pdf_default_appearance_info;

// type: PDF_ANNOT_HIGHLIGHT, PDF_ANNOT_UNDERLINE or PDF_ANNOT_STRIKE_OUT.
void pdf_update_text_markup_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot, int type);
void pdf_update_ink_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot);
void pdf_update_text_annot_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot);
void pdf_update_free_text_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot);

// Stores the list as the normal appearance; the bounds (device space) become
// the annotation's "Rect".
void pdf_set_annot_appearance_list(gf_context* ctx, pdf_document* doc, pdf_annot* annot, const gf_rect* bounds,
                                   gf_display_list* list);

// "QuadPoints" as a new array of points (free with gf_free), or null when it
// is absent or its length is not a multiple of 8; count is the point count.
gf_point* pdf_load_quad_points(gf_context* ctx, pdf_document* doc, pdf_object annot, int* count);
// DeviceGray, DeviceRGB or DeviceCMYK for a colour array of 1, 3 or 4
// numbers, with the values read; null (nothing read) for any other.
gf_colorspace* pdf_load_annot_color(gf_context* ctx, pdf_object array, float values[4]);

// One line of UTF-8 text in the DA font at (x, y), as a new text object.
gf_text* pdf_new_text_line(gf_context* ctx, const pdf_default_appearance_info* info, const char* utf8, float x,
                           float y);
void pdf_add_utf8_glyphs(gf_context* ctx, gf_text* text, const pdf_default_appearance_info* info, const char* utf8,
                         float x, float y);

// The note icon's two shapes, in a box of 400 units.
void pdf_note_square_path(gf_context* ctx, gf_path* path);
void pdf_note_bubble_path(gf_context* ctx, gf_path* path);

/*
 * Each updater turns annotation entries into device calls recorded in a display list, with the
 * page transform already applied. pdf_set_annot_appearance_list then replays that list through the
 * inverse transform into the form's content stream, and stores the bounds it is given as the new
 * Rect. Bounds must therefore be in device space, and both sides must see the same page transform.
 * Where an updater finds nothing it can draw from, it returns before the annotation is touched.
 * Holders and guards own the temporary objects, so an early return releases them too.
 */
#include "engine/content/annot_appearance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/field_appearance.h"
#include "engine/content/form.h"
#include "engine/content/pdf_font.h"
#include "engine/content/pdf_write_device.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

void drop_text(gf_context* ctx, gf_text* text) { gf_drop_text(ctx, text); }
void drop_path(gf_context* ctx, gf_path* path) { gf_drop_path(ctx, path); }
void drop_stroke(gf_context* ctx, gf_stroke_state* stroke) { gf_drop_stroke_state(ctx, stroke); }

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;
using device_holder = gf_holder<gf_device, gf_drop_device>;
using list_holder = gf_holder<gf_display_list, gf_drop_display_list>;
using path_holder = gf_holder<gf_path, drop_path>;
using stroke_holder = gf_holder<gf_stroke_state, drop_stroke>;
using text_holder = gf_holder<gf_text, drop_text>;

// Asked for separately by the updaters and by pdf_set_annot_appearance_list; the two results
// cancel out only while the page's own entries stay unchanged between the calls.
gf_matrix page_transform(gf_context* ctx, pdf_annot* annot) {
  gf_matrix ctm;
  pdf_page_transform(ctx, annot->page->obj, nullptr, &ctm);
  return ctm;
}

// Records into a new list; the list device is closed once body has drawn.
template <class F>
gf_display_list* record(gf_context* ctx, F body) {
  // The list is declared before the device, so the device that draws into it is destroyed first.
  list_holder list(ctx, gf_new_display_list(ctx, nullptr));
  device_holder dev(ctx, gf_new_list_device(ctx, list.get()));
  body(dev.get());
  gf_close_device(ctx, dev.get());
  // Ownership of the list passes to the caller, while the device is still dropped here.
  return list.release();
}

// The box starts at the first point rather than at zero, so the origin is not drawn into it. This
// needs n to be at least 1; its caller returns earlier when there are no points.
gf_rect point_bounds(const gf_point* p, int n) {
  gf_rect r = {p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < n; i++) {
    r.x0 = std::min(r.x0, p[i].x);
    r.y0 = std::min(r.y0, p[i].y);
    r.x1 = std::max(r.x1, p[i].x);
    r.y1 = std::max(r.y1, p[i].y);
  }
  return r;
}

}  // namespace

// The count is cleared first, so it is 0 whenever null comes back.
gf_point* pdf_load_quad_points(gf_context* ctx, pdf_document*, pdf_object annot, int* count) {
  *count = 0;
  pdf_object quad = pdf_dict_get(ctx, annot, PDF_NAME(QuadPoints));
  if (!pdf_is_array(ctx, quad)) return nullptr;
  const int n = pdf_array_length(ctx, quad);
  // One quad is four corners of two numbers. An array of 16 numbers gives 8 points, or two quads;
  // one of 12 is refused whole rather than read as a quad and a half.
  if (n == 0 || n % 8 != 0) return nullptr;
  auto* points = gf_malloc_array_of<gf_point>(ctx, size_t(n / 2));
  for (int i = 0; i < n / 2; i++)
    points[i] = {pdf_array_get_real(ctx, quad, 2 * i), pdf_array_get_real(ctx, quad, 2 * i + 1)};
  *count = n / 2;
  return points;
}

// The length of the array alone chooses the space. Entries of values past that length are left as
// the caller set them, which is why a caller gives them a start value.
gf_colorspace* pdf_load_annot_color(gf_context* ctx, pdf_object array, float values[4]) {
  if (!pdf_is_array(ctx, array)) return nullptr;
  const int n = pdf_array_length(ctx, array);
  gf_colorspace* cs = n == 1 ? gf_device_gray(ctx) : n == 3 ? gf_device_rgb(ctx) : n == 4 ? gf_device_cmyk(ctx) : nullptr;
  if (cs)
    for (int i = 0; i < n; i++) values[i] = pdf_array_get_real(ctx, array, i);
  return cs;
}

// Rewrites Rect first, then finds or makes the form, and last fills its stream. The list is only
// read, so the caller still owns it.
void pdf_set_annot_appearance_list(gf_context* ctx, pdf_document* doc, pdf_annot* annot, const gf_rect* bounds,
                                   gf_display_list* list) {
  // A page of a small UserUnit has a transform a float inverse takes for
  // singular; one of none (a unit of 0) places nothing, and no appearance
  // is made.
  gf_matrix ctm = page_transform(ctx, annot), inverse;
  // A nonzero result means there is no inverse. Returning here leaves Rect, AP and the
  // annotation's flags as they were.
  if (gf_try_invert_matrix(&inverse, &ctm)) return;
  gf_rect rect = *bounds;
  gf_transform_rect(&rect, &inverse);
  pdf_object obj = annot->obj;
  pdf_dict_put_drop(ctx, obj, PDF_NAME(Rect), pdf_new_rect_array(ctx, doc, rect));

  pdf_holder form;
  pdf_object n = pdf_dict_get_key_path(ctx, obj, {PDF_NAME(AP), PDF_NAME(N)});
  if (pdf_is_stream(ctx, n)) {
    // An existing stream is rewritten in place and keeps its object number, so another reference
    // to it shows the new drawing too.
    pdf_ensure_object_in_current_section(ctx, doc, pdf_to_num(ctx, n));
    form.reset(ctx, pdf_keep_object(ctx, n));
    pdf_dict_put_drop(ctx, form.get(), PDF_NAME(BBox), pdf_new_rect_array(ctx, doc, rect));
    // A viewer maps the form's BBox, through its Matrix, onto Rect. With BBox equal to Rect and an
    // identity Matrix that mapping changes nothing, so the content can be written in plain page
    // coordinates. A Matrix left from an older appearance would move or scale the new one.
    pdf_dict_put_drop(ctx, form.get(), PDF_NAME(Matrix), pdf_new_matrix_array(ctx, doc, gf_identity));
    // The writing device below is handed this dictionary, so the form needs one before the device
    // is made.
    if (!pdf_is_dict(ctx, pdf_dict_get(ctx, form.get(), PDF_NAME(Resources))))
      pdf_dict_put_drop(ctx, form.get(), PDF_NAME(Resources), pdf_new_dict(ctx, doc, 2));
  } else {
    form.reset(ctx, pdf_new_form_xobject(ctx, doc, rect, gf_identity));
    // The holder keeps its own reference for the steps below, so this put is not the dropping
    // variant used for the values above.
    pdf_dict_put_key_path(ctx, obj, form.get(), {PDF_NAME(AP), PDF_NAME(N)});
  }

  buffer_holder buf(ctx, gf_new_buffer(ctx, 1024));
  {
    // The inner scope closes and drops the device before the buffer is read, so output that is
    // finished only on closing still reaches the stream.
    device_holder dev(ctx, pdf_write_device(ctx, doc, &gf_identity, pdf_dict_get(ctx, form.get(), PDF_NAME(Resources)),
                                            buf.get()));
    // The inverse takes the recorded drawing back to page space. With a page transform that scales
    // by 2, a point at (100, 50) was recorded at (200, 100) and is written as (100, 50) again.
    gf_replay_display_list(ctx, list, dev.get(), &inverse, nullptr);
    gf_close_device(ctx, dev.get());
  }
  pdf_update_stream(ctx, doc, form.get(), buf.get(), 0);
  // The first flag reports a changed appearance; clearing the second keeps pdf_update_appearance
  // from drawing again on its account.
  annot->has_new_ap = 1;
  annot->needs_new_ap = 0;
}

void pdf_update_text_markup_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot, int type) {
  float color[3];
  float alpha = 1, a, b;
  if (type == PDF_ANNOT_HIGHLIGHT) {
    color[0] = 1, color[1] = 1, color[2] = 0;
    alpha = 0.5f, a = 1.0f, b = 0.5f;
  } else if (type == PDF_ANNOT_UNDERLINE) {
    color[0] = 0, color[1] = 0, color[2] = 1;
    a = 0.07f, b = 0.075f;
  } else {
    color[0] = 1, color[1] = 0, color[2] = 0;
    a = 0.07f, b = 0.375f;
  }
  pdf_object c = pdf_dict_get(ctx, annot->obj, PDF_NAME(C));
  if (pdf_is_array(ctx, c))
    for (int i = 0; i < 3; i++) color[i] = pdf_array_get_real(ctx, c, i);

  int count = 0;
  gf_point* points = pdf_load_quad_points(ctx, doc, annot->obj, &count);
  gf_block_guard held(ctx, points);
  // Without usable quads the annotation keeps the appearance and Rect it has.
  if (!points) return;
  const gf_matrix ctm = page_transform(ctx, annot);

  list_holder list(ctx, record(ctx, [&](gf_device* dev) {
    path_holder path;
    stroke_holder stroke;
    float width = 0;
    // Does nothing before the first path exists, so the loop can call it at each change of
    // thickness without a special first case.
    auto flush = [&] {
      if (path)
        gf_stroke_path(ctx, dev, path.get(), stroke.get(), &ctm, gf_device_rgb(ctx), color, alpha, nullptr);
    };
    for (int i = 0; i + 3 < count; i += 4) {
      const gf_point p0 = points[i], p1 = points[i + 1], p2 = points[i + 2];
      const float vx = p2.x - p0.x, vy = p2.y - p0.y;
      const float t = std::sqrt(vx * vx + vy * vy) * a;
      // A stroke has one line width, so quads of equal thickness share a path and a change starts
      // a new one. Highlight quads of heights 12, 12 and 10 give two strokes, the first with two
      // segments. Segments of one stroke are painted as a single shape, so overlaps within it do
      // not get darker at half opacity.
      if (!path || std::fabs(t - width) > 1e-5f) {
        flush();
        path.reset(ctx, gf_new_path(ctx));
        stroke.reset(ctx, gf_new_stroke_state(ctx));
        stroke->linewidth = t;
        width = t;
      }
      gf_moveto(ctx, path.get(), p0.x + b * vx, p0.y + b * vy);
      gf_lineto(ctx, path.get(), p1.x + b * vx, p1.y + b * vy);
    }
    // The loop flushes only when the thickness changes, so the last run is still waiting here.
    flush();
  }));

  // The corners are in page space, and the storing function expects device space.
  gf_rect bounds = point_bounds(points, count);
  gf_transform_rect(&bounds, &ctm);
  pdf_set_annot_appearance_list(ctx, doc, annot, &bounds, list.get());
}

// The bounds are gathered while the strokes are being recorded, so they are valid only after
// record has returned.
void pdf_update_ink_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot) {
  float w = pdf_annot_border_width(ctx, annot);
  if (w == 0) w = 1;
  const gf_matrix ctm = page_transform(ctx, annot);
  float color[4] = {0, 0, 0, 0};
  gf_colorspace* cs = pdf_load_annot_color(ctx, pdf_dict_get(ctx, annot->obj, PDF_NAME(C)), color);
  // Without a colour of its own the ink is black.
  if (!cs) cs = gf_device_gray(ctx);

  gf_rect bounds = {0, 0, 0, 0};
  bool any_point = false;
  list_holder list(ctx, record(ctx, [&](gf_device* dev) {
    path_holder path(ctx, gf_new_path(ctx));
    pdf_object ink = pdf_dict_get(ctx, annot->obj, PDF_NAME(InkList));
    const int strokes = pdf_is_array(ctx, ink) ? pdf_array_length(ctx, ink) : 0;
    for (int s = 0; s < strokes; s++) {
      pdf_object arc = pdf_array_get(ctx, ink, s);
      // Two numbers make a point, and an odd one at the end is dropped: 7 numbers give 3 points.
      // An entry that is not an array counts as empty and is passed over.
      const int n = pdf_is_array(ctx, arc) ? pdf_array_length(ctx, arc) / 2 : 0;
      if (n < 1) continue;
      gf_point prev = {0, 0};
      for (int i = 0; i < n; i++) {
        const gf_point p = {pdf_array_get_real(ctx, arc, 2 * i), pdf_array_get_real(ctx, arc, 2 * i + 1)};
        if (!any_point) {
          bounds = {p.x, p.y, p.x, p.y};
          any_point = true;
        } else {
          bounds.x0 = std::min(bounds.x0, p.x);
          bounds.y0 = std::min(bounds.y0, p.y);
          bounds.x1 = std::max(bounds.x1, p.x);
          bounds.y1 = std::max(bounds.y1, p.y);
        }
        // Each curve ends halfway to the next point and is pulled towards the previous one, which
        // rounds off the corners. For (0,0), (10,0), (10,10) the path runs straight to (5,0),
        // bends by (10,0) to (10,5), and the line after the loop takes it to (10,10).
        if (i == 0)
          gf_moveto(ctx, path.get(), p.x, p.y);
        else
          gf_curvetov(ctx, path.get(), prev.x, prev.y, (prev.x + p.x) / 2, (prev.y + p.y) / 2);
        prev = p;
      }
      // The curves stop at a midpoint, so this line reaches the last point. For a stroke of one
      // point it has no length, and the round caps set below turn it into a dot.
      gf_lineto(ctx, path.get(), prev.x, prev.y);
    }
    stroke_holder stroke(ctx, gf_new_stroke_state(ctx));
    stroke->linewidth = w;
    stroke->start_cap = stroke->end_cap = GF_LINECAP_ROUND;
    stroke->linejoin = GF_LINEJOIN_ROUND;
    gf_stroke_path(ctx, dev, path.get(), stroke.get(), &ctm, cs, color, 1, nullptr);
  }));

  // The curves stay within the box of their points, but the line reaches w / 2 beyond it, so the
  // box must grow or the BBox would clip the ink. A width of 3 adds 6 on each side where 1.5 is
  // covered. With no points the growth still gives the box some area.
  const float grow = any_point ? 2 * w : w;
  bounds = {bounds.x0 - grow, bounds.y0 - grow, bounds.x1 + grow, bounds.y1 + grow};
  gf_transform_rect(&bounds, &ctm);
  pdf_set_annot_appearance_list(ctx, doc, annot, &bounds, list.get());
}

// Runs from 20 to 380 on both axes with corners of 40, centred on (200, 200). The caller leaves
// room for the line width itself.
void pdf_note_square_path(gf_context* ctx, gf_path* path) {
  gf_moveto(ctx, path, 20, 60);
  gf_curveto(ctx, path, 20, 30, 30, 20, 60, 20);
  gf_lineto(ctx, path, 340, 20);
  gf_curveto(ctx, path, 370, 20, 380, 30, 380, 60);
  gf_lineto(ctx, path, 380, 340);
  gf_curveto(ctx, path, 380, 370, 370, 380, 340, 380);
  gf_lineto(ctx, path, 60, 380);
  gf_curveto(ctx, path, 30, 380, 20, 370, 20, 340);
  gf_closepath(ctx, path);
}

// The body starts and ends at the top, (199, 315.6); the two short curves that meet at (113, 83.4)
// form the pointed tail.
void pdf_note_bubble_path(gf_context* ctx, gf_path* path) {
  gf_moveto(ctx, path, 199, 315.6f);
  gf_curveto(ctx, path, 35.6f, 315.6f, 27, 160.8f, 130.2f, 131.77f);
  gf_curveto(ctx, path, 130.2f, 93.07f, 113, 83.4f, 113, 83.4f);
  gf_curveto(ctx, path, 138.8f, 73.72f, 173.2f, 83.4f, 190.4f, 122.1f);
  gf_curveto(ctx, path, 391.64f, 122.1f, 362.4f, 315.6f, 199, 315.6f);
  gf_closepath(ctx, path);
}

// Fits the fixed icon into the annotation's Rect, centred and with its proportions kept.
void pdf_update_text_annot_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot) {
  path_holder square(ctx, gf_new_path(ctx));
  pdf_note_square_path(ctx, square.get());
  path_holder bubble(ctx, gf_new_path(ctx));
  pdf_note_bubble_path(ctx, bubble.get());
  stroke_holder stroke(ctx, gf_new_stroke_state(ctx));
  stroke->linewidth = 15;
  stroke->linejoin = GF_LINEJOIN_ROUND;

  gf_rect icon;
  gf_bound_path(ctx, square.get(), nullptr, &gf_identity, &icon);
  // The path's bounds leave out the line, of which 7.5 lies outside; adding 15 gives a box from 5
  // to 395, 390 wide.
  icon = {icon.x0 - 15, icon.y0 - 15, icon.x1 + 15, icon.y1 + 15};
  const gf_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot->obj, PDF_NAME(Rect)));
  // The smaller ratio fits both ways. A Rect of 20 by 40 gives 20 / 390, so the icon fills the
  // width and has 10 free above and below.
  const float s = std::min((rect.x1 - rect.x0) / (icon.x1 - icon.x0), (rect.y1 - rect.y0) / (icon.y1 - icon.y0));
  const gf_matrix ctm = page_transform(ctx, annot);
  const gf_matrix to_origin = {1, 0, 0, 1, -(icon.x0 + icon.x1) / 2, -(icon.y0 + icon.y1) / 2};
  const gf_matrix scale = {s, 0, 0, s, (rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2};
  gf_matrix m;
  // The order matters: the icon's centre goes to the origin, is scaled there and moved to the
  // centre of Rect, and only then does the page transform apply.
  gf_concat(&m, &to_origin, &scale);
  gf_concat(&m, &m, &ctm);

  const float yellow[3] = {1, 1, 0}, white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
  gf_colorspace* rgb = gf_device_rgb(ctx);
  list_holder list(ctx, record(ctx, [&](gf_device* dev) {
    // Later calls paint over earlier ones, so the square must come before the bubble.
    gf_fill_path(ctx, dev, square.get(), 0, &m, rgb, yellow, 1, nullptr);
    gf_stroke_path(ctx, dev, square.get(), stroke.get(), &m, rgb, black, 1, nullptr);
    gf_fill_path(ctx, dev, bubble.get(), 0, &m, rgb, white, 1, nullptr);
    gf_stroke_path(ctx, dev, bubble.get(), stroke.get(), &m, rgb, black, 1, nullptr);
  }));

  // The old Rect is stored again rather than the icon's box; otherwise a Rect that is not square
  // would shrink to the icon.
  gf_rect bounds = rect;
  gf_transform_rect(&bounds, &ctm);
  pdf_set_annot_appearance_list(ctx, doc, annot, &bounds, list.get());
  // The new stream is selected afresh.
  pdf_drop_object(ctx, annot->ap);
  annot->ap = PDF_NULL;
}

// Places glyphs on one baseline from left to right; a line break in the text is encoded like other
// characters and starts no new line.
void pdf_add_utf8_glyphs(gf_context* ctx, gf_text* text, const pdf_default_appearance_info* info, const char* utf8,
                         float x, float y) {
  gf_font* font = info->font->font;
  const float size = float(info->size);
  gf_matrix trm = {size, 0, 0, size, x, y};
  for (const char* p = utf8; *p;) {
    int c;
    p += gf_utf8_decode(&c, p);
    const int gid = gf_encode_character(ctx, font, c);
    const float adv = gf_glyph_advance(ctx, font, gid, 0);
    gf_show_glyph(ctx, text, font, &trm, gid, c, 0, 0, GF_TEXT_LANGUAGE_DEFAULT, adv);
    // Advances are for a size of 1, so 0.5 at size 12 moves the next glyph by 6.
    trm.e += adv * size;
  }
}

gf_text* pdf_new_text_line(gf_context* ctx, const pdf_default_appearance_info* info, const char* utf8, float x,
                           float y) {
  text_holder text(ctx, gf_new_text(ctx));
  pdf_add_utf8_glyphs(ctx, text.get(), info, utf8, x, y);
  return text.release();
}

void pdf_update_free_text_appearance(gf_context* ctx, pdf_document* doc, pdf_annot* annot) {
  pdf_default_appearance_scope da(ctx);
  // Set before the DA string is read, as the values to start from: size 12 and a single colour
  // component.
  da.info.size = 12;
  da.info.color_count = 1;
  pdf_object da_text = pdf_dict_get(ctx, annot->obj, PDF_NAME(DA));
  const bool has_da = pdf_is_string(ctx, da_text);
  pdf_object resources = pdf_lookup_inherited_item(ctx, annot->page->obj, PDF_NAME(Resources));
  pdf_load_default_appearance_font(ctx, doc, resources, has_da ? pdf_string_bytes(ctx, da_text) : "",
                                   has_da ? pdf_string_length(ctx, da_text) : 0, &da.info);

  const int n = da.info.color_count;
  gf_colorspace* cs = n == 3 ? gf_device_rgb(ctx) : n == 4 ? gf_device_cmyk(ctx) : gf_device_gray(ctx);
  // Contents is a text string: UTF-16 with its mark, or PDFDocEncoding.
  char* contents = pdf_text_string_to_utf8(ctx, pdf_dict_get(ctx, annot->obj, PDF_NAME(Contents)));
  gf_block_guard contents_guard(ctx, contents);
  const gf_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot->obj, PDF_NAME(Rect)));
  const float size = float(da.info.size);
  // Descent is in thousandths of the size. A value of -200 at size 12 puts the baseline 2.4 above
  // the lower edge, so descenders rest on that edge.
  text_holder text(ctx, pdf_new_text_line(ctx, &da.info, contents, rect.x0,
                                          rect.y0 - size * da.info.font->descent / 1000));
  const gf_matrix ctm = page_transform(ctx, annot);
  list_holder list(ctx, record(ctx, [&](gf_device* dev) {
    gf_fill_text(ctx, dev, text.get(), &ctm, cs, da.info.color, 1, nullptr);
  }));
  // Rect is kept as it is and not fitted to the text; as the form's BBox it also clips a line that
  // is too long.
  gf_rect bounds = rect;
  gf_transform_rect(&bounds, &ctm);
  pdf_set_annot_appearance_list(ctx, doc, annot, &bounds, list.get());
}

/*
 * Draws a shade as a stream of Gouraud triangles. gf_paint_shade clips the box to the destination
 * and lets the mesh routine for the shade's type call prepare on vertices and process on
 * triangles; both callbacks find their state in one shade_painting through arg. Without a function
 * the triangles overwrite the destination directly. With one they write t and coverage into a
 * temporary, which colorize turns into premultiplied colour through the shade's table for a final
 * composite. The table must be ready before colorize runs, and the converter must outlive it.
 */
#include "engine/render/shade_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/foundation/saturate.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/separation.h"
#include "engine/image/shade.h"
#include "engine/render/mesh.h"
#include "engine/render/pixmap_paint.h"

namespace {

// Truncation toward zero that saturates (and takes NaN as 0): edge
// positions and values of huge or degenerate triangles stay defined.
int32_t sat_trunc(float v) { return gf_saturate_cast<int32_t>(v); }

int64_t sat_trunc64(float v) { return sat_trunc(v); }

// One triangle edge at the current row: its x and the 16.16 values.
struct gouraud_edge {
  float x, xstep;
  int64_t v[GF_MAX_COLORS + 1], vstep[GF_MAX_COLORS + 1];
};

// Starts the edge at row y rather than at a, so rows above the box need no stepping. With a at y
// 2, b at y 6 and row 3, u is 0.25 and x lies a quarter of the way along. a and b must differ in
// y, or inv is infinite.
void prepare_edge(gouraud_edge& e, const gf_vertex& a, const gf_vertex& b, int y, int n) {
  const float inv = 1.0f / (b.p.y - a.p.y);
  const float u = (static_cast<float>(y) - a.p.y) * inv;
  e.x = a.p.x + (b.p.x - a.p.x) * u;
  e.xstep = (b.p.x - a.p.x) * inv;
  for (int k = 0; k < n; k++) {
    e.v[k] = sat_trunc64((a.c[k] + (b.c[k] - a.c[k]) * u) * 65536.0f);
    e.vstep[k] = sat_trunc64((b.c[k] - a.c[k]) * 65536.0f * inv);
  }
}

void step_edge(gouraud_edge& e, int n) {
  e.x += e.xstep;
  for (int k = 0; k < n; k++) e.v[k] += e.vstep[k];
}

// Pixels from trunc(left x) up to trunc(right x) of row y are written, not
// blended: the values, then 255 as alpha.
void paint_gouraud_span(gf_pixmap* pix, int y, const gouraud_edge& ea, const gouraud_edge& eb, int n, int xmin,
                        int xmax) {
  int64_t left = sat_trunc(ea.x), right = sat_trunc(eb.x);
  // An empty span ends here, which also keeps the division by right - left below away from zero.
  if (left == right) return;
  const int64_t* lv = ea.v;
  const int64_t* rv = eb.v;
  // The caller passes the long edge first whichever side it is on; the values must swap along with
  // the positions.
  if (left > right) {
    std::swap(left, right);
    std::swap(lv, rv);
  }
  if (left >= xmax || right <= xmin) return;
  const int64_t x = std::max<int64_t>(xmin, left);
  const int64_t w = std::min<int64_t>(right, xmax) - x;
  // The slope comes from the whole span, not the clipped one, so clipping does not shift colours.
  // With left -4, right 6 and xmin 0, painting starts at x 0 with lv plus four steps.
  const float inv = 1.0f / static_cast<float>(right - left);
  int64_t val[GF_MAX_COLORS + 1], step[GF_MAX_COLORS + 1];
  for (int k = 0; k < n; k++) {
    step[k] = sat_trunc64(static_cast<float>(rv[k] - lv[k]) * inv);
    val[k] = step[k] * (x - left) + lv[k];
  }
  // Only x was clipped to the pixmap; row y is taken as given, so the box must already lie within
  // the pixmap's rows.
  unsigned char* p = pix->samples + (static_cast<int64_t>(y) - pix->y) * pix->stride + (x - pix->x) * pix->n;
  const int alpha = pix->alpha;
  for (int64_t i = 0; i < w; i++) {
    for (int k = 0; k < n; k++) {
      p[k] = static_cast<unsigned char>(val[k] >> 16);
      val[k] += step[k];
    }
    if (alpha) p[n] = 255;
    p += pix->n;
  }
}

// NaN would defeat the sorting by y and infinities would spoil the slopes, so such a triangle is
// dropped whole.
bool finite_point(const gf_vertex* v) { return std::isfinite(v->p.x) && std::isfinite(v->p.y); }

}  // namespace

// Sorts the vertices by y, then walks the rows between two edges: one from top to bottom for the
// full height, the other from top to mid and then from mid to bottom. n leaves out the alpha.
void gf_fill_gouraud_triangle(gf_pixmap* pix, const gf_vertex* p, const gf_vertex* q, const gf_vertex* r, int n,
                              const gf_irect* box) {
  if (!finite_point(p) || !finite_point(q) || !finite_point(r)) return;
  const gf_vertex *top, *mid, *bottom;
  if (r->p.y < std::min(p->p.y, q->p.y)) {
    top = r;
    bottom = p->p.y <= q->p.y ? q : p;
    mid = bottom == q ? p : q;
  } else {
    top = p->p.y <= q->p.y ? p : q;
    const gf_vertex* other = top == p ? q : p;
    if (r->p.y > other->p.y) {
      bottom = r;
      mid = other;
    } else {
      bottom = other;
      mid = r;
    }
  }
  const float by0 = static_cast<float>(box->y0), by1 = static_cast<float>(box->y1);
  if (top->p.y == bottom->p.y || bottom->p.y < by0 || top->p.y > by1) return;
  const int xmin = std::max(box->x0, pix->x);
  const int xmax = static_cast<int>(std::min<int64_t>(box->x1, static_cast<int64_t>(pix->x) + pix->w));
  // Rows run from ceil(top) up to but excluding ceil(bottom): for 2.3 to 5.0 these are 3 and 4.
  // Triangles that meet at a y therefore neither repeat nor skip a row there.
  int y = sat_trunc(std::ceil(std::max(by0, top->p.y)));
  const int ymid = sat_trunc(std::ceil(std::min(by1, mid->p.y)));
  const int yend = sat_trunc(std::ceil(std::min(by1, bottom->p.y)));

  gouraud_edge along, shorter;
  prepare_edge(along, *top, *bottom, y, n);
  // A row between top and mid proves that their y differ, so a flat edge never reaches
  // prepare_edge; the test for the lower part works likewise.
  if (y < ymid) {
    prepare_edge(shorter, *top, *mid, y, n);
    for (; y < ymid; y++) {
      paint_gouraud_span(pix, y, along, shorter, n, xmin, xmax);
      step_edge(along, n);
      step_edge(shorter, n);
    }
  }
  if (y < yend) {
    prepare_edge(shorter, *mid, *bottom, y, n);
    for (; y < yend; y++) {
      paint_gouraud_span(pix, y, along, shorter, n, xmin, xmax);
      step_edge(along, n);
      step_edge(shorter, n);
    }
  }
}

namespace {

// What the painter's mesh callbacks share.
struct shade_painting {
  gf_shade* shade;
  gf_pixmap* target;
  gf_irect box;
  int values;  // the target's components less alpha
  gf_color_converter cc;
};

float byte_scale(float v) { return std::clamp(v * 255.0f, 0.0f, 255.0f); }

// Sets the values of a vertex, not its position. With a function only t is stored, for a later
// lookup; otherwise the colour is converted here, so interpolation happens in the destination's
// space.
void prepare_vertex(gf_context* ctx, void* arg, gf_vertex* v, const float* input) {
  auto* sp = static_cast<shade_painting*>(arg);
  if (sp->shade->use_function) {
    v->c[0] = byte_scale(input[0]);
    return;
  }
  float out[GF_MAX_COLORS];
  sp->cc.convert(ctx, &sp->cc, out, input);
  const int cn = std::min(gf_colorspace_n(sp->target->colorspace), sp->values);
  int k = 0;
  for (; k < cn; k++) v->c[k] = byte_scale(out[k]);
  for (; k < sp->values; k++) v->c[k] = 0;
  if (sp->target->alpha) v->c[k] = 255;
}

void draw_triangle(gf_context*, void* arg, gf_vertex* a, gf_vertex* b, gf_vertex* c) {
  auto* sp = static_cast<shade_painting*>(arg);
  gf_fill_gouraud_triangle(sp->target, a, b, c, sp->values, &sp->box);
}

// The releases of a painting: the converter once made.
struct converter_scope {
  gf_context* ctx;
  gf_color_converter* cc;
  ~converter_scope() {
    if (cc) gf_fin_cached_color_converter(ctx, cc);
  }
};

// a * b / 255 rounded to nearest without a division: 200 and 128 give 25728, then 25828 >> 8,
// which is 100.
int mul255(int a, int b) {
  const int x = a * b + 128;
  return (x + (x >> 8)) >> 8;
}

int clamp_byte(float v) {
  const int32_t b = sat_trunc(v * 255.0f);
  return b < 0 ? 0 : b > 255 ? 255 : b;
}

// The interpolated t of the temporary turned into colours of dest's space,
// as a new pixmap over the temporary's area (premultiplied).
gf_pixmap* colorize(gf_context* ctx, gf_shade* shade, gf_colorspace* src, gf_pixmap* temp, gf_pixmap* dest,
                    gf_color_converter* cc, const gf_color_params* params) {
  const int sn = gf_colorspace_n(src);
  // Index of the alpha in a table row: it follows the colours of the shade's own space even when
  // src is another.
  const int table_alpha = gf_colorspace_n(shade->colorspace);
  // A space with more components than the shade's reads its table rows
  // padded: alpha 1 after the shade's values, then zeros.
  std::vector<float> padded;
  gf_shade wide;
  // Conversion reads sn floats from a row. With a stride of 2 and a four-component src, entries 2
  // and 3 would otherwise come from the following row.
  if (sn >= shade->function_stride) {
    const int stride = GF_MAX_COLORS + 1;
    padded.assign(size_t(GF_SHADE_TABLE) * stride, 0.0f);
    for (int i = 0; i < GF_SHADE_TABLE; i++)
      std::copy_n(gf_shade_function_row(shade, i), shade->function_stride, &padded[size_t(i) * stride]);
    // Only a local copy points at the padded rows, so the caller's shade keeps its table. Both are
    // declared outside this block because shade refers to them until the return.
    wide = *shade;
    wide.function = padded.data();
    wide.function_stride = stride;
    shade = &wide;
  }
  if (gf_colorspace_type(src) == GF_COLORSPACE_SEPARATION) {
    // Separation and DeviceN colours go by colorant name into the
    // destination's components and separations, or through their alternate;
    // the coverage is multiplied in first, as that conversion expects.
    gf_pixmap_holder tinted(ctx, gf_new_pixmap(ctx, src, temp->w, temp->h, nullptr, 1));
    tinted->x = temp->x;
    tinted->y = temp->y;
    for (int y = 0; y < temp->h; y++) {
      const unsigned char* t = temp->samples + y * temp->stride;
      unsigned char* d = tinted->samples + y * tinted->stride;
      for (int x = 0; x < temp->w; x++, t += 2, d += tinted->n) {
        // The stored byte is the row number itself, so the table needs a row for each value from 0
        // to 255.
        for (int k = 0; k < sn; k++) d[k] = static_cast<unsigned char>(clamp_byte(gf_shade_function_row(shade, t[0])[k]));
        d[sn] = t[1];
      }
    }
    gf_premultiply_pixmap(ctx, tinted.get());
    return gf_convert_pixmap_separations(ctx, tinted.get(), nullptr, dest->colorspace, dest->seps, params,
                                         nullptr);
  }
  const int dn = dest->n - dest->alpha;
  const int cn = std::min(gf_colorspace_n(dest->colorspace), dn);
  unsigned char table[GF_SHADE_TABLE][GF_MAX_COLORS + 1];
  for (int i = 0; i < GF_SHADE_TABLE; i++) {
    float out[GF_MAX_COLORS];
    cc->convert(ctx, cc, out, gf_shade_function_row(shade, i));
    int k = 0;
    for (; k < cn; k++) table[i][k] = static_cast<unsigned char>(clamp_byte(out[k]));
    for (; k < dn; k++) table[i][k] = 0;
    table[i][dn] = static_cast<unsigned char>(clamp_byte(gf_shade_function_row(shade, i)[table_alpha]));
  }
  // Made with an alpha even when dest has none, since coverage must reach the compositing step.
  // The caller takes over the result.
  gf_pixmap* out = gf_new_pixmap(ctx, dest->colorspace, temp->w, temp->h, dest->seps, 1);
  out->x = temp->x;
  out->y = temp->y;
  for (int y = 0; y < temp->h; y++) {
    const unsigned char* t = temp->samples + y * temp->stride;
    unsigned char* d = out->samples + y * out->stride;
    for (int x = 0; x < temp->w; x++, t += 2, d += out->n) {
      const unsigned char* e = table[t[0]];
      // Table alpha and coverage combine first, then scale the colour: colour 200 and alpha 255
      // under coverage 128 give an a of 128 and a stored 100. Coverage 0 yields zeros throughout.
      const int a = mul255(e[dn], t[1]);
      for (int k = 0; k < dn; k++) d[k] = static_cast<unsigned char>(mul255(e[k], a));
      d[dn] = static_cast<unsigned char>(a);
    }
  }
  return out;
}

}  // namespace

// Walks a grid of stored samples while keeping just two rows of vertices, so a row shared by two
// strips is transformed and prepared once. Without a grid nothing is painted.
void gf_mesh_type1(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  const auto& f = shade->u.f;
  if (!f.grid) return;
  gf_matrix m;
  gf_concat(&m, &f.matrix, local);
  const int n = painter->ncomp;
  const int xdivs = std::min<int>(f.xdivs, GF_SHADE_DIVS), ydivs = std::min<int>(f.ydivs, GF_SHADE_DIVS);
  gf_vertex rows[2][GF_SHADE_GRID];
  gf_vertex* above = rows[0];
  gf_vertex* below = rows[1];
  auto prepare_row = [&](gf_vertex* row, int i) {
    const float y = f.y0 + static_cast<float>(i) * (f.y1 - f.y0) / static_cast<float>(ydivs);
    for (int j = 0; j <= xdivs; j++) {
      const float x = f.x0 + static_cast<float>(j) * (f.x1 - f.x0) / static_cast<float>(xdivs);
      row[j].p = gf_transform_point({x, y}, m);
      // Grid rows are GF_SHADE_GRID samples apart even when xdivs is smaller, and each sample
      // holds n floats.
      painter->prepare(ctx, painter->arg, &row[j], &f.grid[(i * GF_SHADE_GRID + j) * n]);
    }
  };
  prepare_row(above, 0);
  for (int i = 0; i < ydivs; i++) {
    prepare_row(below, i + 1);
    for (int j = 0; j < xdivs; j++) {
      painter->process(ctx, painter->arg, &above[j], &above[j + 1], &below[j]);
      painter->process(ctx, painter->arg, &below[j], &below[j + 1], &above[j + 1]);
    }
    std::swap(above, below);
  }
}

void gf_mesh_type2(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  const auto& a = shade->u.a;
  const gf_point p0 = gf_transform_point({a.x0, a.y0}, *local);
  const gf_point p1 = gf_transform_point({a.x1, a.y1}, *local);
  // The lines of equal t run along the axis's normal, carried through the
  // linear part, and far beyond any page.
  const gf_point normal = gf_transform_vector({a.y0 - a.y1, a.x1 - a.x0}, *local);
  // Only the direction of the normal is kept, at a length of 32000. For an axis from (0, 0) to
  // (100, 0) under the identity, o is about (0, 32000).
  const float theta = std::atan2(normal.y, normal.x);
  const gf_point o = {32000.0f * std::cos(theta), 32000.0f * std::sin(theta)};
  auto vertex = [&](gf_vertex* v, gf_point p, float t) {
    v->p = p;
    painter->prepare(ctx, painter->arg, v, &t);
  };
  auto tri = [&](gf_vertex* x, gf_vertex* y, gf_vertex* z) { painter->process(ctx, painter->arg, x, y, z); };
  gf_vertex a0, b0, a1, b1, e0, e1;
  vertex(&a0, {p0.x + o.x, p0.y + o.y}, 0);
  vertex(&b0, {p0.x - o.x, p0.y - o.y}, 0);
  vertex(&a1, {p1.x + o.x, p1.y + o.y}, 1);
  vertex(&b1, {p1.x - o.x, p1.y - o.y}, 1);
  tri(&a0, &b0, &a1);
  tri(&a1, &b1, &b0);
  // The extension is 32000 axis lengths, not 32000 units: an axis of 100 reaches 3.2 million
  // further.
  const gf_point e = {32000.0f * (p1.x - p0.x), 32000.0f * (p1.y - p0.y)};
  // The far vertices repeat the t of the near edge, so the extension has one flat colour. e0 and
  // e1 are reused for the other end, so process must be done with a vertex when it returns.
  if (a.extend_start) {
    vertex(&e0, {p0.x + o.x - e.x, p0.y + o.y - e.y}, 0);
    vertex(&e1, {p0.x - o.x - e.x, p0.y - o.y - e.y}, 0);
    tri(&e0, &a0, &e1);
    tri(&e1, &b0, &a0);
  }
  if (a.extend_end) {
    vertex(&e0, {p1.x + o.x + e.x, p1.y + o.y + e.y}, 1);
    vertex(&e1, {p1.x - o.x + e.x, p1.y - o.y + e.y}, 1);
    tri(&e0, &a1, &e1);
    tri(&e1, &b1, &a1);
  }
}

// Joins circle a to circle b with quads of two triangles, in two mirrored halves that start at
// phi, the direction of b seen from a. With n = 3 a half advances from 0 to 60, 120 and 180
// degrees. Triangles overwrite earlier ones, so where they overlap the parts nearer phi + pi win.
void gf_mesh_radial_ring(gf_context* ctx, gf_mesh_processor* painter, const gf_matrix* local, int n,
                         gf_point a, float ra, float ta, gf_point b, float rb, float tb) {
  const float phi = std::atan2(b.y - a.y, b.x - a.x);
  auto vertex = [&](gf_vertex* v, gf_point c, float r, float theta, float t) {
    v->p = gf_transform_point({c.x + r * std::cos(theta), c.y + r * std::sin(theta)}, *local);
    painter->prepare(ctx, painter->arg, v, &t);
  };
  auto tri = [&](gf_vertex* x, gf_vertex* y, gf_vertex* z) { painter->process(ctx, painter->arg, x, y, z); };
  const float pi = 3.1415927f;
  for (int i = 1; i <= n; i++) {
    const float alpha = pi / static_cast<float>(n) * static_cast<float>(i - 1);
    const float beta = pi / static_cast<float>(n) * static_cast<float>(i);
    gf_vertex a1, b1, a2, b2;
    vertex(&a1, a, ra, phi + alpha, ta);
    vertex(&b1, b, rb, phi + alpha, tb);
    vertex(&a2, a, ra, phi + beta, ta);
    vertex(&b2, b, rb, phi + beta, tb);
    tri(&a1, &b1, &a2);
    tri(&a2, &b2, &b1);
    vertex(&a1, a, ra, phi - alpha, ta);
    vertex(&b1, b, rb, phi - alpha, tb);
    // The halves meet at phi + pi; in floats phi - pi lands elsewhere, by
    // up to a pixel on a huge extension circle, and leaves a seam.
    const float last = i == n ? phi + beta : phi - beta;
    vertex(&a2, a, ra, last, ta);
    vertex(&b2, b, rb, last, tb);
    tri(&a1, &b1, &a2);
    tri(&a2, &b2, &b1);
  }
}

void gf_mesh_type3(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  const auto& a = shade->u.a;
  const gf_point c0 = {a.x0, a.y0}, c1 = {a.x1, a.y1};
  const float r0 = a.r0, r1 = a.r1;
  // Segments by the circles' size on the device; a negative radius or a
  // degenerate matrix gives NaN, which counts as the fewest.
  const float det = std::fabs(local->a * local->d - local->b * local->c);
  // The segments of a half circle grow with the square root of the device radius: radius 50 at
  // scale 2 gives sqrt(100) * 4 = 40.
  const float q = std::trunc(std::sqrt(std::sqrt(det) * std::max(r0, r1)) * 4.0f);
  // Written as a negated comparison so that NaN also lands on 3; the cap bounds the work on huge
  // circles.
  const int n = !(q >= 3.0f) ? 3 : q > 1024.0f ? 1024 : static_cast<int>(q);
  // The order matters because pixels are overwritten: start extension, ring, end extension, so the
  // larger t wins where circles overlap.
  if (a.extend_start) {
    // If the circles shrink toward the start, l is where the radius reaches 0: r0 10 and r1 30
    // give -0.5, and 10 + 20 * -0.5 is 0. Otherwise the far circle lies 32000 axis lengths out.
    const float l = r0 < r1 ? r0 / (r0 - r1) : -32000.0f;
    gf_mesh_radial_ring(ctx, painter, local, n, {c0.x + (c1.x - c0.x) * l, c0.y + (c1.y - c0.y) * l},
                        r0 + (r1 - r0) * l, 0, c0, r0, 0);
  }
  gf_mesh_radial_ring(ctx, painter, local, n, c0, r0, 0, c1, r1, 1);
  if (a.extend_end) {
    // The mirror of the start case, measured from c1: r0 30 and r1 10 give -0.5 and again a radius
    // of 0.
    const float l = r0 > r1 ? r1 / (r1 - r0) : -32000.0f;
    gf_mesh_radial_ring(ctx, painter, local, n, c1, r1, 1, {c1.x + (c0.x - c1.x) * l, c1.y + (c0.y - c1.y) * l},
                        r1 + (r0 - r1) * l, 1);
  }
}

void gf_paint_shade(gf_context* ctx, gf_shade* shade, gf_colorspace* cs, const gf_matrix* ctm, gf_pixmap* dest,
                    const gf_color_params* params, const gf_irect* bbox, const gf_overprint* eop) {
  gf_matrix local;
  gf_concat(&local, &shade->matrix, ctm);
  gf_irect box = *bbox;
  const gf_irect bounds = gf_pixmap_bbox(dest);
  gf_intersect_irect(&box, &bounds);
  if (gf_is_empty_irect(box) || gf_is_infinite_irect(box)) return;
  gf_colorspace* src = cs ? cs : shade->colorspace;
  gf_prepare_shade_table(ctx, shade);

  shade_painting sp{};
  sp.shade = shade;
  sp.box = box;
  gf_pixmap_holder temp;
  if (shade->use_function) {
    // t in gray, coverage in alpha; the colours come afterwards.
    temp.reset(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), box.x1 - box.x0, box.y1 - box.y0, nullptr, 1));
    temp->x = box.x0;
    temp->y = box.y0;
    // Cleared so that pixels no triangle touches have coverage 0 and add nothing when composited.
    gf_clear_pixmap(ctx, temp.get());
    sp.target = temp.get();
  } else {
    // Triangles replace destination pixels outright on this path, and eop takes no part.
    sp.target = dest;
  }
  sp.values = sp.target->n - sp.target->alpha;
  // The converter aims at dest even when the target is the gray temporary: prepare_vertex then
  // leaves it alone and colorize uses it.
  gf_init_cached_color_converter(ctx, &sp.cc, dest->colorspace, src, params);
  converter_scope release{ctx, &sp.cc};

  gf_mesh_processor painter;
  painter.shade = shade;
  painter.prepare = prepare_vertex;
  painter.process = draw_triangle;
  painter.arg = &sp;
  painter.ncomp = shade->use_function ? 1 : gf_colorspace_n(shade->colorspace);
  switch (shade->type) {
    case 1: gf_mesh_type1(ctx, shade, &local, &painter); break;
    case 2: gf_mesh_type2(ctx, shade, &local, &painter); break;
    case 3: gf_mesh_type3(ctx, shade, &local, &painter); break;
    case 4: gf_mesh_type4(ctx, shade, &local, &painter); break;
    case 5: gf_mesh_type5(ctx, shade, &local, &painter); break;
    case 6: gf_mesh_type6(ctx, shade, &local, &painter); break;
    case 7: gf_mesh_type7(ctx, shade, &local, &painter); break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "SHD955:Unexpected mesh type");
  }
  if (!shade->use_function) return;
  gf_pixmap_holder colored(ctx, colorize(ctx, shade, src, temp.get(), dest, &sp.cc, params));
  gf_paint_pixmap_overprint(dest, colored.get(), eop);
}


/*
 * Decodes packed mesh shadings into triangles for a gf_mesh_processor. A mesh_reader loads the
 * whole mesh data once, then hands out points, already moved by the local matrix, and colour
 * inputs in stream order. The decoders check that a full record remains before they read it, since
 * the bit reader checks nothing itself. Free-form and lattice meshes prepare a vertex when it is
 * read and reuse it in later triangles; patches become a 4 x 4 control grid that is halved
 * repeatedly into small quads of two triangles. Data that stops inside a record ends the drawing.
 */
#include "engine/render/mesh.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/image/shade.h"

namespace {

using gf_buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// The mesh data read whole, as bits most significant first. Knowing how
// many remain lets a decoder stop before a record the data cannot complete
// (padding, truncation) instead of drawing it towards all-ones values.
struct mesh_bits {
  // Borrowed from the reader's data buffer, so it is valid only while that buffer lives.
  const unsigned char* data = nullptr;
  uint64_t size = 0;  // in bits
  uint64_t pos = 0;

  // Unsigned: if pos ever passed size, the result would wrap to a huge count and the callers'
  // checks would succeed.
  uint64_t left() const { return size - pos; }

  // n is 1..32; the caller has checked that n bits remain.
  uint32_t read(int n) {
    // Joins the bytes the n bits touch, at most five (7 + 32 = 39 bits), hence the 64-bit acc.
    // With pos = 13 and n = 6, byte is 1 and need is 5 + 6 = 11, so two bytes are joined, the
    // shift drops the 16 - 11 = 5 low bits and the mask clears the 5 bits consumed earlier.
    const uint64_t byte = pos >> 3;
    const int need = static_cast<int>(pos & 7) + n;
    uint64_t acc = 0;
    for (int i = 0; i < (need + 7) / 8; i++) acc = (acc << 8) | data[byte + i];
    acc >>= ((need + 7) / 8) * 8 - need;
    pos += static_cast<uint64_t>(n);
    return static_cast<uint32_t>(acc & ((uint64_t{1} << n) - 1));
  }
};

struct mesh_reader {
  gf_context* ctx;
  const gf_shade* shade;
  const gf_matrix* local;
  gf_mesh_processor* painter;
  mesh_bits bits;
  gf_buffer_holder data;
  int ncomp;
  uint64_t point_bits, color_bits;

  mesh_reader(gf_context* c, gf_shade* s, const gf_matrix* m, gf_mesh_processor* p)
      : ctx(c), shade(s), local(m), painter(p), ncomp(p->ncomp) {
    const auto& u = shade->u.m;
    // Record lengths are built from these two sizes: with 16-bit coordinates and three 8-bit
    // components they are 32 and 24 bits.
    point_bits = 2 * static_cast<uint64_t>(u.bits_per_coordinate);
    color_bits = static_cast<uint64_t>(ncomp) * static_cast<uint64_t>(u.bits_per_component);
    // Without mesh data the bit count stays 0, so the decoders find no record to read.
    if (!shade->mesh) return;
    gf_stream_holder stm(ctx, gf_open_compressed_buffer(ctx, shade->mesh, nullptr));
    const size_t hint = shade->mesh->buffer ? shade->mesh->buffer->len : 0;
    data.reset(ctx, gf_read_all(ctx, stm.get(), hint, nullptr));
    bits.data = data->data;
    bits.size = static_cast<uint64_t>(data->len) * 8;
  }

  uint64_t vertex_bits() const { return point_bits + color_bits; }

  gf_point read_point() {
    const auto& u = shade->u.m;
    const int b = u.bits_per_coordinate;
    // Raw 0 gives x0 and the largest raw value gives x1: with 8 bits and a range of 10..20, raw 51
    // becomes 51 * 10 / 255 + 10 = 12. The two reads are separate statements because x comes
    // before y in the data.
    const float scale = 1.0f / (std::pow(2.0f, static_cast<float>(b)) - 1.0f);
    const float vx = static_cast<float>(bits.read(b));
    const float vy = static_cast<float>(bits.read(b));
    gf_point p = {vx * (u.x1 - u.x0) * scale + u.x0, vy * (u.y1 - u.y0) * scale + u.y0};
    return gf_transform_point(p, *local);
  }

  void read_colors(float* c) {
    const auto& u = shade->u.m;
    const int b = u.bits_per_component;
    const float max = std::pow(2.0f, static_cast<float>(b)) - 1.0f;
    // A function's single input stays a fraction 0..1, with c0 and c1 not applied. This agrees
    // with color_bits only when the processor's ncomp is 1.
    if (shade->use_function) {
      c[0] = static_cast<float>(bits.read(b)) / max;
      return;
    }
    const float scale = 1.0f / max;
    for (int k = 0; k < ncomp; k++)
      c[k] = static_cast<float>(bits.read(b)) * (u.c1[k] - u.c0[k]) * scale + u.c0[k];
  }

  // Only the inputs that read_colors fills are defined in c, so prepare must not look beyond them.
  // The position is set before prepare runs.
  void read_vertex(gf_vertex* v) {
    float c[GF_MAX_COLORS];
    v->p = read_point();
    read_colors(c);
    painter->prepare(ctx, painter->arg, v, c);
  }

  // Callers pass the same vertices again for neighbouring triangles, so a process callback that
  // altered one would alter later triangles too.
  void draw(gf_vertex* a, gf_vertex* b, gf_vertex* c) { painter->process(ctx, painter->arg, a, b, c); }
};

struct tensor_patch {
  gf_point pole[4][4];  // [row][column]
  float color[4][GF_MAX_COLORS];  // at pole[0][0], [0][3], [3][3], [3][0]
};

// Halves a cubic Bezier curve at its midpoint by repeated averaging (de Casteljau). Both halves
// receive the same m, so they meet exactly. A stride of 1 walks along a row of poles and 4 walks
// down a column. For coordinates 0, 0, 8, 8 the halves are 0, 0, 2, 4 and 4, 6, 8, 8.
void split_curve(const gf_point* p, int stride, gf_point* q0, gf_point* q1, int out_stride) {
  auto mid = [](gf_point a, gf_point b) { return gf_point{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
  const gf_point p0 = p[0], p1 = p[stride], p2 = p[2 * stride], p3 = p[3 * stride];
  const gf_point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
  const gf_point ab = mid(a, b), bc = mid(b, c);
  const gf_point m = mid(ab, bc);
  q0[0] = p0;
  q0[out_stride] = a;
  q0[2 * out_stride] = ab;
  q0[3 * out_stride] = m;
  q1[0] = m;
  q1[out_stride] = bc;
  q1[2 * out_stride] = c;
  q1[3 * out_stride] = p3;
}

void average_colors(float* out, const float* a, const float* b, int n) {
  for (int k = 0; k < n; k++) out[k] = (a[k] + b[k]) * 0.5f;
}

void copy_colors(float* out, const float* a, int n) {
  for (int k = 0; k < n; k++) out[k] = a[k];
}

// Halves each row curve, giving pole columns 0..3 of both parts. The new corners lie midway on the
// edges 0-1 and 3-2, so left's corners 1 and 2 must get the same averages as right's corners 0 and
// 3, or the colours would jump at the seam.
void split_patch_columns(const tensor_patch& p, tensor_patch& left, tensor_patch& right, int n) {
  for (int r = 0; r < 4; r++) split_curve(&p.pole[r][0], 1, &left.pole[r][0], &right.pole[r][0], 1);
  copy_colors(left.color[0], p.color[0], n);
  average_colors(left.color[1], p.color[0], p.color[1], n);
  average_colors(left.color[2], p.color[2], p.color[3], n);
  copy_colors(left.color[3], p.color[3], n);
  average_colors(right.color[0], p.color[0], p.color[1], n);
  copy_colors(right.color[1], p.color[1], n);
  copy_colors(right.color[2], p.color[2], n);
  average_colors(right.color[3], p.color[2], p.color[3], n);
}

// The same for the column curves: the cut runs between the edges 0-3 and 1-2, so upper's corners 3
// and 2 share their averages with lower's corners 0 and 1.
void split_patch_rows(const tensor_patch& p, tensor_patch& upper, tensor_patch& lower, int n) {
  for (int c = 0; c < 4; c++) split_curve(&p.pole[0][c], 4, &upper.pole[0][c], &lower.pole[0][c], 4);
  copy_colors(upper.color[0], p.color[0], n);
  copy_colors(upper.color[1], p.color[1], n);
  average_colors(upper.color[2], p.color[1], p.color[2], n);
  average_colors(upper.color[3], p.color[0], p.color[3], n);
  average_colors(lower.color[0], p.color[0], p.color[3], n);
  average_colors(lower.color[1], p.color[1], p.color[2], n);
  copy_colors(lower.color[2], p.color[2], n);
  copy_colors(lower.color[3], p.color[3], n);
}

// Replaces the piece by its four corners and ignores the other poles. The two triangles share the
// diagonal v1-v3, so they cover the quad without overlapping when it is convex.
void draw_patch_quad(mesh_reader& rd, const tensor_patch& p) {
  gf_vertex v0, v1, v2, v3;
  v0.p = p.pole[0][0];
  v1.p = p.pole[0][3];
  v2.p = p.pole[3][3];
  v3.p = p.pole[3][0];
  gf_mesh_processor* mp = rd.painter;
  mp->prepare(rd.ctx, mp->arg, &v0, p.color[0]);
  mp->prepare(rd.ctx, mp->arg, &v1, p.color[1]);
  mp->prepare(rd.ctx, mp->arg, &v2, p.color[2]);
  mp->prepare(rd.ctx, mp->arg, &v3, p.color[3]);
  rd.draw(&v0, &v1, &v3);
  rd.draw(&v3, &v2, &v1);
}

// Cuts a strip into 2^depth pieces and draws them in row order. depth must be at least 1, because
// the recursion stops only at exactly 1.
void draw_patch_rows(mesh_reader& rd, const tensor_patch& p, int depth) {
  tensor_patch upper{}, lower{};
  split_patch_rows(p, upper, lower, rd.ncomp);
  if (depth == 1) {
    draw_patch_quad(rd, upper);
    draw_patch_quad(rd, lower);
  } else {
    draw_patch_rows(rd, upper, depth - 1);
    draw_patch_rows(rd, lower, depth - 1);
  }
}

// Cuts into 2^depth strips, each then cut into 2^row_depth pieces; depth has the same lower limit
// of 1.
void draw_patch_columns(mesh_reader& rd, const tensor_patch& p, int depth, int row_depth) {
  tensor_patch left{}, right{};
  split_patch_columns(p, left, right, rd.ncomp);
  if (depth == 1) {
    draw_patch_rows(rd, left, row_depth);
    draw_patch_rows(rd, right, row_depth);
  } else {
    draw_patch_columns(rd, left, depth - 1, row_depth);
    draw_patch_columns(rd, right, depth - 1, row_depth);
  }
}

// The control grid of 12 Coons or 16 tensor-product points.
void make_tensor_patch(tensor_patch& t, const gf_point* pts, int type) {
  // The first 12 points run round the border: along row 0, down column 3, back along row 3 and up
  // column 0. decode_patches relies on this order when it takes over a shared edge.
  auto& P = t.pole;
  P[0][0] = pts[0];
  P[0][1] = pts[1];
  P[0][2] = pts[2];
  P[0][3] = pts[3];
  P[1][3] = pts[4];
  P[2][3] = pts[5];
  P[3][3] = pts[6];
  P[3][2] = pts[7];
  P[3][1] = pts[8];
  P[3][0] = pts[9];
  P[2][0] = pts[10];
  P[1][0] = pts[11];
  if (type == 7) {
    P[1][1] = pts[12];
    P[1][2] = pts[13];
    P[2][2] = pts[14];
    P[2][1] = pts[15];
    return;
  }
  // The interior points of the tensor form of a Coons patch.
  auto interior = [](gf_point a, gf_point b1, gf_point b2, gf_point c1, gf_point c2, gf_point d1, gf_point d2,
                     gf_point e) {
    auto one = [](float a, float b1, float b2, float c1, float c2, float d1, float d2, float e) {
      // The weights add up to 9, so shifting the whole border shifts the interior point equally.
      // On an even grid with x equal to the column, pole[1][1] gets (6 * 1 - 2 * 3 + 3 * (1 + 3) -
      // 3) / 9 = 1.
      return (-4 * a + 6 * (b1 + b2) - 2 * (c1 + c2) + 3 * (d1 + d2) - e) / 9;
    };
    return gf_point{one(a.x, b1.x, b2.x, c1.x, c2.x, d1.x, d2.x, e.x), one(a.y, b1.y, b2.y, c1.y, c2.y, d1.y, d2.y, e.y)};
  };
  P[1][1] = interior(P[0][0], P[0][1], P[1][0], P[0][3], P[3][0], P[3][1], P[1][3], P[3][3]);
  P[1][2] = interior(P[0][3], P[0][2], P[1][3], P[0][0], P[3][3], P[3][2], P[1][0], P[3][0]);
  P[2][1] = interior(P[3][0], P[3][1], P[2][0], P[3][3], P[0][0], P[0][1], P[2][3], P[0][3]);
  P[2][2] = interior(P[3][3], P[3][2], P[2][3], P[3][0], P[0][3], P[0][2], P[2][0], P[0][0]);
}

// One split here and two levels below give 8 columns, and three row levels give 8 rows: 64 quads,
// or 128 triangles.
void draw_patch(mesh_reader& rd, const tensor_patch& p) {
  tensor_patch left{}, right{};
  split_patch_columns(p, left, right, rd.ncomp);
  draw_patch_columns(rd, left, 2, 3);
  draw_patch_columns(rd, right, 2, 3);
}

void decode_patches(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter,
                    int type) {
  mesh_reader rd(ctx, shade, local, painter);
  const int bpf = shade->u.m.bits_per_flag;
  const int npoints = type == 6 ? 12 : 16;
  struct patch_points {
    gf_point pts[16];
    float c[4][GF_MAX_COLORS];
  };
  patch_points sets[2] = {};
  patch_points* cur = &sets[0];
  patch_points* prev = &sets[1];
  bool have_prev = false;
  while (rd.bits.left() >= static_cast<uint64_t>(bpf)) {
    const uint32_t flag = rd.bits.read(bpf);
    // A nonzero flag means that the first 4 points and 2 colours come from the previous patch and
    // are absent from the data.
    const int first = flag == 0 ? 0 : 4;
    const int colors = flag == 0 ? 4 : 2;
    if (rd.bits.left() < (npoints - first) * rd.point_bits + colors * rd.color_bits) break;
    for (int i = first; i < npoints; i++) cur->pts[i] = rd.read_point();
    for (int i = 4 - colors; i < 4; i++) rd.read_colors(cur->c[i]);
    if (flag != 0) {
      // The edge shared with the previous patch: its first point and colour.
      static const int edge[3][2] = {{3, 1}, {6, 2}, {9, 3}};
      // The record has already been consumed, so skipping it leaves the reader at the next flag.
      // prev is kept, and a later patch may still continue from it.
      if (flag > 3 || !have_prev) continue;
      const int p0 = edge[flag - 1][0], c0 = edge[flag - 1][1];
      // Flag 3 takes points 9, 10, 11 and, through the remainder, 0, with colours 3 and 0.
      for (int i = 0; i < 4; i++) cur->pts[i] = prev->pts[(p0 + i) % 12];
      copy_colors(cur->c[0], prev->c[c0], rd.ncomp);
      copy_colors(cur->c[1], prev->c[(c0 + 1) % 4], rd.ncomp);
    }
    tensor_patch patch{};
    make_tensor_patch(patch, cur->pts, type);
    for (int i = 0; i < 4; i++) copy_colors(patch.color[i], cur->c[i], rd.ncomp);
    draw_patch(rd, patch);
    // Swapping keeps the drawn patch as prev without copying it; the old prev is overwritten by
    // the next record.
    std::swap(cur, prev);
    have_prev = true;
  }
}

}  // namespace

void gf_mesh_type4(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  mesh_reader rd(ctx, shade, local, painter);
  const uint64_t record = static_cast<uint64_t>(shade->u.m.bits_per_flag) + rd.vertex_bits();
  gf_vertex va, vb, vc, vd;
  // p, q, r hold the current triangle and s is the scratch vertex; only the pointers move.
  gf_vertex *p = &va, *q = &vb, *r = &vc, *s = &vd;
  // Flags 1 and 2 continue a triangle; before the first one is read they
  // would refer to vertices never read, and are dropped.
  bool have_triangle = false;
  while (rd.bits.left() >= record) {
    const uint32_t flag = rd.bits.read(shade->u.m.bits_per_flag);
    rd.read_vertex(s);
    switch (flag) {
      case 0:
        // The first vertex is already read, so two more records must follow.
        if (rd.bits.left() < 2 * record) return;
        std::swap(p, s);
        // The flags of the second and third vertices are read only to step over them.
        rd.bits.read(shade->u.m.bits_per_flag);
        rd.read_vertex(q);
        rd.bits.read(shade->u.m.bits_per_flag);
        rd.read_vertex(r);
        rd.draw(p, q, r);
        have_triangle = true;
        break;
      case 1:
        if (!have_triangle) break;
        rd.draw(q, r, s);
        // P = Q, Q = R, R = S; the old P is the next scratch vertex.
        std::swap(p, q);
        std::swap(q, r);
        std::swap(r, s);
        break;
      case 2:
        if (!have_triangle) break;
        rd.draw(p, r, s);
        // p stays as the pivot, the old R becomes Q, S becomes R, and the old Q is the next
        // scratch vertex.
        std::swap(q, r);
        std::swap(r, s);
        break;
      default:
        break;  // read and dropped
    }
  }
}

void gf_mesh_type5(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  mesh_reader rd(ctx, shade, local, painter);
  const int vpr = shade->u.m.vertices_per_row;
  if (vpr < 2) return;
  const uint64_t row_bits = static_cast<uint64_t>(vpr) * rd.vertex_bits();
  // Rows are allocated only when the data holds a whole one, so a huge
  // VerticesPerRow costs no more memory than the data could fill.
  if (rd.bits.left() < row_bits) return;
  auto* rows = gf_malloc_array_of<gf_vertex>(ctx, 2 * static_cast<size_t>(vpr));
  gf_block_guard guard(ctx, rows);
  gf_vertex* prev = rows;
  gf_vertex* cur = rows + vpr;
  for (int i = 0; i < vpr; i++) rd.read_vertex(&prev[i]);
  // Each further row forms a strip with the one before it, two triangles per cell: 3 vertices per
  // row give 4 triangles. A partial last row is ignored.
  while (rd.bits.left() >= row_bits) {
    for (int i = 0; i < vpr; i++) rd.read_vertex(&cur[i]);
    for (int i = 0; i < vpr - 1; i++) {
      rd.draw(&prev[i], &prev[i + 1], &cur[i]);
      rd.draw(&cur[i], &cur[i + 1], &prev[i + 1]);
    }
    std::swap(prev, cur);
  }
}

void gf_mesh_type6(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  decode_patches(ctx, shade, local, painter, 6);
}

void gf_mesh_type7(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter) {
  decode_patches(ctx, shade, local, painter, 7);
}

// Glyph painters over the run-length form of gf_glyph.
#include "engine/render/glyph_paint.h"

#include <cstdint>
#include <cstring>

#include "engine/foundation/geometry.h"
#include "engine/image/pixmap.h"
#include "engine/render/span_paint.h"
#include "engine/text/glyph_cache.h"

namespace {

inline int spread(int x) { return gf_spread(x); }
inline unsigned char lerp(int d, int c, int w) {
  return static_cast<unsigned char>(gf_lerp_byte(d, c, w));
}

// One run of a row, its extension byte consumed: kind 1 clear, 2 solid,
// 3 literal (its coverage bytes follow at p), and whether it ends the row.
struct glyph_run {
  int kind, len;
  bool last;
};

inline glyph_run next_run(const unsigned char*& p) {
  int prefix = 0;
  for (;;) {
    const int c = *p++;
    const int kind = c & 3;
    if (kind == 0)
      prefix = c >> 2;
    else if (kind == 1)
      return {1, prefix * 64 + (c >> 2) + 1, false};
    else
      return {kind, prefix * 32 + (c >> 3) + 1, (c & 4) != 0};
  }
}

// Walks the runs of every painted row and hands solid and literal stretches
// (already cut to the painted columns) to the pixel operations of Op.
template <class Op>
void walk_runs(const Op& op, unsigned char* dp, int64_t stride, const gf_glyph* glyph, int w,
               int h, int skip_x, int skip_y) {
  const unsigned char* data = glyph->data;
  const int n = op.bytes();
  for (int j = 0; j < h; j++, dp += stride) {
    int32_t offset;
    std::memcpy(&offset, data + 4 * int64_t(skip_y + j), sizeof offset);
    if (offset < 0) continue;
    const unsigned char* p = data + offset;
    unsigned char* d = dp;
    int left = w;

    // Columns before skip_x: runs are consumed, a run reaching past them
    // starts the painting part way.
    for (int skip = skip_x; skip > 0;) {
      const glyph_run r = next_run(p);
      if (r.len <= skip) {
        skip -= r.len;
        if (r.kind == 3) p += r.len;
        if (!r.last) continue;
        left = 0;
        break;
      }
      const int rest = r.len - skip < left ? r.len - skip : left;
      if (r.kind == 2)
        op.solid(d, rest);
      else if (r.kind == 3)
        op.literal(d, p + skip, rest);
      d += int64_t(rest) * n;
      left = r.last ? 0 : left - rest;
      if (r.kind == 3) p += r.len;
      break;
    }

    while (left > 0) {
      const glyph_run r = next_run(p);
      const int run = r.len < left ? r.len : left;
      if (r.kind == 2)
        op.solid(d, run);
      else if (r.kind == 3)
        op.literal(d, p, run);
      if (r.last) break;
      if (r.kind == 3) p += r.len;
      d += int64_t(run) * n;
      left -= run;
    }
  }
}

// K colour components (0: the count k is known only at run time), DA the
// destination's alpha byte.
template <int K, bool DA>
struct components {
  int k_run;
  int k() const { return K ? K : k_run; }
  int bytes() const { return k() + (DA ? 1 : 0); }
};

// Colour alpha 255: solid runs are plain stores of the colour.
template <int K, bool DA>
struct full_op : components<K, DA> {
  const unsigned char* color;
  void solid(unsigned char* d, int count) const {
    const int n = this->bytes();
    if (K) {
      // color holds K colour bytes and the alpha byte 255, so with DA one
      // fixed-size copy writes the whole pixel.
      for (int i = 0; i < count; i++, d += n) std::memcpy(d, color, size_t(K + (DA ? 1 : 0)));
    } else {
      for (int i = 0; i < count; i++, d += n) {
        std::memcpy(d, color, size_t(this->k()));
        if (DA) d[this->k()] = 255;
      }
    }
  }
  void literal(unsigned char* d, const unsigned char* m, int count) const {
    const int n = this->bytes(), k = this->k();
    for (int i = 0; i < count; i++, d += n) {
      const int w = spread(m[i]);
      for (int c = 0; c < k; c++) d[c] = lerp(d[c], color[c], w);
      if (DA) d[k] = lerp(d[k], 255, w);
    }
  }
};

// Colour alpha 1..254: every pixel blends by the colour's weight f, scaled
// by the coverage in literal runs.
template <int K, bool DA>
struct part_op : components<K, DA> {
  const unsigned char* color;
  int f;
  void blend(unsigned char* d, int w) const {
    const int k = this->k();
    for (int c = 0; c < k; c++) d[c] = lerp(d[c], color[c], w);
    if (DA) d[k] = lerp(d[k], 255, w);
  }
  void solid(unsigned char* d, int count) const {
    const int n = this->bytes();
    for (int i = 0; i < count; i++, d += n) blend(d, f);
  }
  void literal(unsigned char* d, const unsigned char* m, int count) const {
    const int n = this->bytes();
    for (int i = 0; i < count; i++, d += n) blend(d, (f * spread(m[i])) >> 8);
  }
};

// Into an alpha-only mask coverage only grows.
struct mask_op {
  int bytes() const { return 1; }
  void solid(unsigned char* d, int count) const { std::memset(d, 255, size_t(count)); }
  void literal(unsigned char* d, const unsigned char* m, int count) const {
    for (int i = 0; i < count; i++) {
      const int dst = d[i];
      d[i] = dst == 0 ? m[i]
                      : static_cast<unsigned char>((dst * 256 + spread(m[i]) * (255 - dst)) >> 8);
    }
  }
};

template <int K, bool DA>
void paint_k(const unsigned char* color, int k, unsigned char* dp, int64_t stride,
             const gf_glyph* glyph, int w, int h, int skip_x, int skip_y) {
  const int a = color[k];
  if (a == 255) {
    full_op<K, DA> op;
    op.k_run = k;
    op.color = color;
    walk_runs(op, dp, stride, glyph, w, h, skip_x, skip_y);
  } else {
    part_op<K, DA> op;
    op.k_run = k;
    op.color = color;
    op.f = spread(a);
    walk_runs(op, dp, stride, glyph, w, h, skip_x, skip_y);
  }
}

template <bool DA>
void paint_colored(const unsigned char* color, int k, unsigned char* dp, int64_t stride,
                   const gf_glyph* glyph, int w, int h, int skip_x, int skip_y) {
  switch (k) {
    case 1: return paint_k<1, DA>(color, k, dp, stride, glyph, w, h, skip_x, skip_y);
    case 3: return paint_k<3, DA>(color, k, dp, stride, glyph, w, h, skip_x, skip_y);
    case 4: return paint_k<4, DA>(color, k, dp, stride, glyph, w, h, skip_x, skip_y);
    default: return paint_k<0, DA>(color, k, dp, stride, glyph, w, h, skip_x, skip_y);
  }
}

}  // namespace

void gf_paint_glyph(const unsigned char* color, gf_pixmap* dst, unsigned char* dp,
                    const gf_glyph* glyph, int w, int h, int skip_x, int skip_y) {
  if (w <= 0 || h <= 0) return;
  if (!dst->colorspace) {
    walk_runs(mask_op{}, dp, dst->stride, glyph, w, h, skip_x, skip_y);
    return;
  }
  const int k = dst->n - dst->alpha;
  if (k <= 0 || color[k] == 0) return;
  if (dst->alpha)
    paint_colored<true>(color, k, dp, dst->stride, glyph, w, h, skip_x, skip_y);
  else
    paint_colored<false>(color, k, dp, dst->stride, glyph, w, h, skip_x, skip_y);
}

void gf_draw_glyph(const unsigned char* color, gf_pixmap* dest, const gf_glyph* glyph, int x, int y,
                   const gf_irect* scissor, const gf_overprint* eop) {
  gf_irect box = {glyph->x, glyph->y, glyph->x + glyph->w, glyph->y + glyph->h};
  gf_translate_irect(&box, x, y);
  gf_intersect_irect(&box, scissor);
  const gf_irect area = gf_pixmap_bbox(dest);
  gf_intersect_irect(&box, &area);
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return;
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  // Offsets from saturated boxes stay within int only when the glyph lies
  // near (x, y); compute them in 64 bits and refuse the rest.
  const int64_t skip_x = int64_t(box.x0) - glyph->x - x, skip_y = int64_t(box.y0) - glyph->y - y;
  if (skip_x < 0 || skip_y < 0 || skip_x + w > glyph->w || skip_y + h > glyph->h) return;
  unsigned char* dp =
      dest->samples + int64_t(box.y0 - dest->y) * dest->stride + int64_t(box.x0 - dest->x) * dest->n;

  const gf_pixmap* pix = glyph->pixmap;
  if (!pix) {
    gf_paint_glyph(color, dest, dp, glyph, w, h, int(skip_x), int(skip_y));
    return;
  }
  // The rows as coverage: the glyph's one component, or the alpha of a
  // coloured one.
  const int n = pix->n;
  const unsigned char* sp = pix->samples + skip_y * pix->stride + skip_x * n;
  gf_solid_mask_painter paint = nullptr;
  if (dest->colorspace) {
    paint = gf_pick_solid_mask_painter(dest->n, dest->alpha);
    if (!paint) return;
  }
  unsigned char coverage[256];
  const int chunk = n == 1 ? w : int(sizeof coverage);
  for (int j = 0; j < h; j++, dp += dest->stride, sp += pix->stride) {
    for (int done = 0; done < w;) {
      const int run = w - done < chunk ? w - done : chunk;
      const unsigned char* mp = sp + int64_t(done) * n;
      if (n != 1) {
        for (int i = 0; i < run; i++) coverage[i] = mp[int64_t(i) * n + n - 1];
        mp = coverage;
      }
      unsigned char* d = dp + int64_t(done) * dest->n;
      if (paint)
        paint(d, mp, dest->n, run, color, dest->alpha, eop);
      else
        gf_paint_alpha_span(d, dest->alpha, mp, 1, 0, run, 255, nullptr);
      done += run;
    }
  }
}

#include "engine/render/image_paint.h"

#include <cmath>
#include <cstdint>

#include "engine/image/pixmap.h"
#include "engine/render/image_rows.h"

namespace {

float floor_fit(float x) {
  float t = std::trunc(x);
  if (t - x > 0.001f) t -= 1;
  return t;
}

float ceil_fit(float x) {
  float t = std::trunc(x);
  if (x - t > 0.001f) t += 1;
  return t;
}

// The covered range offset .. offset + extent grows outward to whole pixels.
void fit_outward(float& offset, float& extent) {
  if (extent > 0) {
    const float o = floor_fit(offset);
    extent = ceil_fit((offset - o) + extent);
    offset = o;
  } else if (extent < 0) {
    const float o = ceil_fit(offset);
    extent = floor_fit((offset - o) + extent);
    offset = o;
  }
}

// Offset and extent are rounded, so that tiles laid side by side meet.
void fit_rounded(float& offset, float& extent) {
  const float o = std::trunc(offset + 0.5f);
  extent = std::trunc((offset - o) + extent + 0.5f);
  offset = o;
}

bool tiny(float v) { return std::fabs(v) < GF_FLOAT_EPSILON; }

// Whether v truncates to a signed 32-bit integer (false for NaN).
bool fits_int(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }

// A step the run never takes (one pixel, one row) may be left at 0 when it
// does not fit: the painters' results do not depend on it.
bool step_of(float v, bool used, int* out) {
  if (fits_int(v)) {
    *out = static_cast<int>(v);
    return true;
  }
  *out = 0;
  return !used;
}

// Whether a position stays within 32 bits, with the room the painters need
// for their tests, at every pixel of the run and after its last step.
bool run_fits(int64_t p, int64_t step_x, int64_t step_y, int64_t w, int64_t h) {
  constexpr int64_t lo = INT32_MIN + 65536LL, hi = INT32_MAX - 65536LL;
  for (int64_t x : {int64_t{0}, w})
    for (int64_t y : {int64_t{0}, h}) {
      const int64_t q = p + x * step_x + y * step_y;
      if (q < lo || q > hi) return false;
    }
  return true;
}

void clip_to(gf_irect& area, const gf_pixmap* pix) {
  if (area.x0 < pix->x) area.x0 = pix->x;
  if (area.y0 < pix->y) area.y0 = pix->y;
  if (area.x1 > static_cast<int64_t>(pix->x) + pix->w) area.x1 = pix->x + pix->w;
  if (area.y1 > static_cast<int64_t>(pix->y) + pix->h) area.y1 = pix->y + pix->h;
}

unsigned char* pixel_at(const gf_pixmap* pix, int x, int y) {
  return pix->samples + (static_cast<int64_t>(y) - pix->y) * pix->stride +
         (static_cast<int64_t>(x) - pix->x) * pix->n;
}

}  // namespace

void gf_gridfit_matrix(int as_tiled, gf_matrix* m) {
  if (tiny(m->b) && tiny(m->c)) {
    if (as_tiled) {
      fit_rounded(m->e, m->a);
      fit_rounded(m->f, m->d);
    } else {
      fit_outward(m->e, m->a);
      fit_outward(m->f, m->d);
    }
  } else if (tiny(m->a) && tiny(m->d)) {
    // A quarter turn: c spans the device x direction, b the y direction;
    // each extent takes the rounding of the offset of its own direction.
    if (as_tiled) {
      fit_rounded(m->e, m->c);
      fit_rounded(m->f, m->b);
    } else {
      fit_outward(m->f, m->b);
      fit_outward(m->e, m->c);
    }
  }
}

void gf_paint_image(gf_pixmap* dst, const gf_irect* scissor, gf_pixmap* shape, gf_pixmap* group_alpha,
                    const gf_pixmap* img, const gf_matrix* ctm, const unsigned char* color, int alpha,
                    int lerp_allowed, int as_tiled, const gf_overprint* eop) {
  if (alpha == 0) return;
  gf_matrix m = *ctm;
  gf_gridfit_matrix(as_tiled, &m);
  const int w = img->w;
  const int h = img->h;
  if (w <= 0 || h <= 0) return;

  const float dx = std::sqrt(m.b * m.b + m.a * m.a);
  const float dy = std::sqrt(m.d * m.d + m.c * m.c);
  bool lerp = lerp_allowed != 0;
  const bool upright = (tiny(m.b) && tiny(m.c)) || (tiny(m.a) && tiny(m.d));
  if (upright && dx <= static_cast<float>(w) && dy <= static_cast<float>(h)) lerp = false;
  if (!(img->flags & GF_PIXMAP_FLAG_INTERPOLATE) &&
      (dx > 2.0f * static_cast<float>(w) || dy > 2.0f * static_cast<float>(h)))
    lerp = false;
  // Bilinear limits of (size << 16) + 32768 do not fit 32 bits from 32768
  // samples on: such an image is sampled nearest, over the part whose
  // positions fit.
  if (w > 32767 || h > 32767) lerp = false;

  gf_rect r = {0, 0, 1, 1};
  gf_transform_rect(&r, &m);
  gf_irect area;
  gf_irect_from_rect(&area, &r);
  gf_intersect_irect(&area, scissor);
  // The destination bounds every write, whatever scissor the caller gives.
  clip_to(area, dst);
  if (shape) clip_to(area, shape);
  if (group_alpha) clip_to(area, group_alpha);
  if (area.x1 - area.x0 <= 0 || area.y1 - area.y0 <= 0) return;
  const int run = area.x1 - area.x0;
  const int rows = area.y1 - area.y0;

  const float sx = 1.0f / static_cast<float>(w);
  const float sy = 1.0f / static_cast<float>(h);
  m.a *= sx;
  m.b *= sx;
  m.c *= sy;
  m.d *= sy;
  // In doubles: a float inversion gives the matrix of an image far smaller
  // than a pixel back as its own inverse, which samples the image where it
  // is not. A matrix without an inverse covers no area.
  gf_matrix inv;
  if (gf_try_invert_matrix(&inv, &m)) return;
  const float pa = inv.a * 65536.0f, pb = inv.b * 65536.0f, pc = inv.c * 65536.0f;
  const float pd = inv.d * 65536.0f, pe = inv.e * 65536.0f, pf = inv.f * 65536.0f;
  const float x0 = static_cast<float>(area.x0);
  const float y0 = static_cast<float>(area.y0);
  const float uf = ((y0 * pc + x0 * pa) + pe) + (pc + pa) * 0.5f;
  const float vf = ((y0 * pd + x0 * pb) + pf) + (pd + pb) * 0.5f;

  // Thin, near-singular matrices and huge images give steps or positions
  // beyond 16.16: such an image is skipped rather than wrapped.
  int fa, fb, fc, fd;
  if (!fits_int(uf) || !fits_int(vf)) return;
  if (!step_of(pa, run > 1, &fa) || !step_of(pb, run > 1, &fb)) return;
  if (!step_of(pc, rows > 1, &fc) || !step_of(pd, rows > 1, &fd)) return;
  int64_t u = static_cast<int>(uf);
  int64_t v = static_cast<int>(vf);

  int sa = img->alpha;
  int sn = img->n - sa;
  if (color && sn == 0) {
    sn = 1;  // an alpha-only image with a colour: its bytes are mask values
    sa = 0;
  }
  const int da = dst->alpha;
  const int dn = dst->n - da;
  const bool gray = dn == 3 && img->n == sa + 1 && !color && !eop;
  // The painters never write more colours than the destination has.
  if (sn + sa > GF_MAX_AFFINE_SAMPLE || (!gray && !color && sn > dn)) return;

  gf_affine_painter painter;
  if (gray)
    painter = lerp ? gf_pick_affine_gray_painter_lerp(da, sa, alpha)
                   : gf_pick_affine_gray_painter_near(da, sa, fa, fb, alpha);
  else if (lerp)
    painter = color ? gf_pick_affine_color_painter_lerp(da, dn) : gf_pick_affine_painter_lerp(da, sa, dn, alpha);
  else
    painter = color ? gf_pick_affine_color_painter_near(da, dn)
                    : gf_pick_affine_painter_near(da, sa, fa, fb, dn, alpha);
  if (!painter) return;

  int sw = w, sh = h;
  if (lerp) {
    sw = (w << 16) + 32768;
    sh = (h << 16) + 32768;
    u -= 32768;
    v -= 32768;
  }
  if (!run_fits(u, fa, fc, run, rows) || !run_fits(v, fb, fd, run, rows)) return;

  unsigned char* dp = pixel_at(dst, area.x0, area.y0);
  unsigned char* hp = shape ? pixel_at(shape, area.x0, area.y0) : nullptr;
  unsigned char* gp = group_alpha ? pixel_at(group_alpha, area.x0, area.y0) : nullptr;
  int iu = static_cast<int>(u);
  int iv = static_cast<int>(v);
  for (int y = 0; y < rows; y++) {
    painter(dp, da, img->samples, sw, sh, img->stride, sa, iu, iv, fa, fb, run, dn, sn, alpha, color, hp, gp,
            eop);
    dp += dst->stride;
    if (hp) hp += shape->stride;
    if (gp) gp += group_alpha->stride;
    iu += fc;
    iv += fd;
  }
}

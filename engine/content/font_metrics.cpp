// Metric runs of a PDF font record and the measurements made on them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "engine/content/pdf_font.h"
#include "engine/text/font.h"
#include "engine/text/type3.h"

namespace {

// Runs grow whenever the next one would fill the array: by 16 at first,
// then by half again, so that a long width array is not copied over and over.
template <class Run>
void append_run(gf_context* ctx, Run*& runs, int& count, int& capacity, const Run& run) {
  // One slot always stays free. The capacity goes 0, 16, 32, 48, 72: the step is 16 until half the
  // capacity exceeds it.
  if (count + 1 >= capacity) {
    const int step = std::max(16, capacity / 2);
    if (capacity > INT_MAX - step)
      gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)",
               size_t(capacity) + size_t(step), sizeof(Run));
    runs = gf_realloc_array_of(ctx, runs, size_t(capacity) + size_t(step));
    // Raised only after the reallocation has succeeded, so a throw leaves the count, the capacity
    // and the array in agreement.
    capacity += step;
  }
  runs[count++] = run;
}

// Binary search of runs sorted by lo; null when no run holds the key.
template <class Run>
const Run* find_run(const Run* runs, int count, int key) {
  int l = 0, r = count - 1;
  while (l <= r) {
    int m = (l + r) >> 1;
    if (key < runs[m].lo)
      r = m - 1;
    else if (key > runs[m].hi)
      l = m + 1;
    else
      return &runs[m];
  }
  return nullptr;
}

// By lo, runs of one lo kept in the order they came, which decides the one
// a lookup meets; most come sorted already.
template <class Run>
void sort_runs(Run* runs, int count) {
  auto by_lo = [](const Run& a, const Run& b) { return a.lo < b.lo; };
  if (!std::is_sorted(runs, runs + count, by_lo)) std::stable_sort(runs, runs + count, by_lo);
}

}  // namespace

void pdf_add_horizontal_metric(gf_context* ctx, pdf_font_desc* font, int lo, int hi, int w) {
  append_run(ctx, font->hmetrics, font->hmetric_count, font->hmetric_capacity,
             pdf_hmtx{uint16_t(lo), uint16_t(hi), w});
  // A new run may break the one-key-per-place order, so the flag stays down until
  // pdf_end_horizontal_metrics has checked the runs again.
  font->hmetrics_by_place = false;
}

void pdf_add_vertical_metric(gf_context* ctx, pdf_font_desc* font, int lo, int hi, int x, int y,
                             int w) {
  append_run(ctx, font->vmetrics, font->vmetric_count, font->vmetric_capacity,
             pdf_vmtx{uint16_t(lo), uint16_t(hi), int16_t(x), int16_t(y), int16_t(w)});
}

// Both run kinds start with lo.
int pdf_compare_metric_runs(const void* a, const void* b) {
  return int(*static_cast<const uint16_t*>(a)) - int(*static_cast<const uint16_t*>(b));
}

// Call this once, after the last run is added: lookups search by bisection and need the sorted
// order, and a second call would add the array to font->size again.
void pdf_end_horizontal_metrics(gf_context*, pdf_font_desc* font) {
  if (font->hmetrics) sort_runs(font->hmetrics, font->hmetric_count);
  font->size += size_t(font->hmetric_capacity) * 8;
  const pdf_hmtx* runs = font->hmetrics;
  // True when each run holds a single key and the keys follow one another without a hole. Key k
  // then sits at index k - runs[0].lo: with runs for 32, 33 and 34, key 34 is at index 2.
  bool by_place = runs && font->hmetric_count > 0;
  for (int i = 0; by_place && i < font->hmetric_count; i++)
    by_place = runs[i].lo == runs[i].hi && runs[i].lo == runs[0].lo + i;
  font->hmetrics_by_place = by_place;
}

void pdf_end_vertical_metrics(gf_context*, pdf_font_desc* font) {
  if (font->vmetrics) sort_runs(font->vmetrics, font->vmetric_count);
  font->size += size_t(font->vmetric_capacity) * 10;
}

int pdf_search_horizontal_metric(const pdf_font_desc* font, int key) {
  const pdf_hmtx* run = find_run(font->hmetrics, font->hmetric_count, key);
  return run ? run->w : font->default_hmetric.w;
}

// Expects sorted runs. A reversed run, or one that reaches the next run's lo, gives false; a font
// without runs gives true.
bool pdf_horizontal_metrics_disjoint(const pdf_font_desc* font) {
  for (int i = 0; i < font->hmetric_count; i++) {
    const pdf_hmtx& r = font->hmetrics[i];
    if (r.lo > r.hi || (i + 1 < font->hmetric_count && r.hi >= font->hmetrics[i + 1].lo)) return false;
  }
  return true;
}

// The widest advance among keys lo to hi, for sorted, disjoint runs. The cursor *from only moves
// forward, so calls that share it must come with rising lo. The default width competes when some
// key has no run: with runs 10-20 and 30-40, asking for 15 to 35 sets next to 21, and the run at
// 30 reveals the gap.
int pdf_max_horizontal_metric(const pdf_font_desc* font, int lo, int hi, int* from) {
  const pdf_hmtx* const end = font->hmetrics + font->hmetric_count;
  const pdf_hmtx* r = font->hmetrics + std::min(*from, font->hmetric_count);
  while (r != end && r->hi < lo) ++r;
  *from = int(r - font->hmetrics);
  int best = INT_MIN;
  int next = lo;  // the first key not yet covered by a run
  bool gap = false;
  for (; r != end && r->lo <= hi; ++r) {
    if (r->lo > next) gap = true;
    best = std::max(best, r->w);
    next = r->hi + 1;
  }
  if (next <= hi) gap = true;
  return gap ? std::max(best, font->default_hmetric.w) : best;
}

pdf_vmtx pdf_lookup_vertical_metric(const pdf_font_desc* font, int cid) {
  if (const pdf_vmtx* run = find_run(font->vmetrics, font->vmetric_count, cid)) return *run;
  pdf_vmtx v = font->default_vmetric;
  // Without a run of its own, the glyph's x origin is half its horizontal advance: 500 for a width
  // of 1000.
  v.x = int16_t(pdf_lookup_horizontal_metric(font, cid) / 2);
  return v;
}

namespace {

// The glyph box of key k (a code or CID) in em units, as the measurements
// take it: the cached glyph box, or the font's box when the glyph has none.
gf_rect key_glyph_box(gf_context* ctx, pdf_font_desc* font, int k) {
  gf_font* f = font->font;
  // The key serves as the glyph index unless a FreeType font has a substitute CMap, which is tried
  // first, or a glyph table that covers the key.
  int gid = k;
  if (f && gf_is_ft_font(f)) {
    if (font->substitute_unicode_cmap) {
      int status = (k >= 0x2E0 && k <= 0x2E3) ? -2 : 0;
      gid = pdf_ft_glyph_for_char_vertical(
          font, pdf_lookup_cmap(font->substitute_unicode_cmap, uint32_t(k)), &status);
    } else if (font->glyph_table && k >= 0 && size_t(k) < font->glyph_table_len) {
      gid = font->glyph_table[k];
    }
  }
  gf_rect box = {0, 0, 0, 0};
  bool have = false;
  gf_rect* boxes = f && gid >= 0 && gid < f->glyph_count ? gf_font_glyph_boxes(ctx, f) : nullptr;
  if (boxes) {
    box = boxes[gid];
    // An infinite box marks a glyph not measured yet, which is bounded on demand. For a Type 3
    // glyph the result is read back from the cached array.
    if (gf_is_infinite_rect(box)) {
      if (gf_is_ft_font(f)) {
        box = gf_bound_ft_glyph(ctx, f, gid);
      } else if (f->t3lists) {
        gf_bound_type3_glyph(ctx, f, gid);
        box = boxes[gid];
      }
      // A glyph that still has no bounds counts as empty and so falls back to the font's box.
      if (gf_is_infinite_rect(box)) box = {0, 0, 0, 0};
    }
    have = !gf_is_empty_rect(box);
  }
  if (!have && f) box = f->bbox;
  return box;
}

// Adds key k's box at pen x to acc; gives the pen after it.
float measure_key(gf_context* ctx, pdf_font_desc* font, int k, float x, gf_rect* acc) {
  gf_rect box = key_glyph_box(ctx, font, k);
  box.x0 += x;
  box.x1 += x;
  // An empty box adds nothing to the bounds, but the pen still moves by the glyph's advance.
  if (!gf_is_empty_rect(box)) gf_union_rect(acc, &box);
  // Widths are per 1,000 of the em, so 556 moves the pen by 0.556 at size 1.
  return x + pdf_lookup_horizontal_metric(font, k) / 1000.0f;
}

}  // namespace

gf_rect pdf_measure_text(gf_context* ctx, pdf_font_desc* font, const unsigned char* bytes,
                         size_t len, gf_rect* out) {
  gf_rect acc = {0, 0, 0, 0};
  float x = 0;
  size_t i = 0;
  while (i < len) {
    int k = bytes[i];
    int n = 1;
    // With a Unicode CMap, the mapped value becomes the key and the code may span several bytes;
    // without one, each byte is its own key.
    if (font->unicode_cmap) n = pdf_decode_and_map_code(font->unicode_cmap, bytes + i, len - i, &k);
    x = measure_key(ctx, font, k, x, &acc);
    // A decoder result of zero or less still skips one byte, which keeps the loop from standing
    // still.
    i += n > 0 ? size_t(n) : 1;
  }
  if (out) *out = acc;
  return acc;
}

gf_rect pdf_measure_keys(gf_context* ctx, pdf_font_desc* font, const int* keys, size_t n,
                         gf_rect* out) {
  gf_rect acc = {0, 0, 0, 0};
  float x = 0;
  // Negative keys mark characters the font cannot show; they add neither a box nor an advance.
  for (size_t i = 0; i < n; i++)
    if (keys[i] >= 0) x = measure_key(ctx, font, keys[i], x, &acc);
  if (out) *out = acc;
  return acc;
}

// Stops before the first key that would pass the limit and returns the width so far. At size 10
// with two keys of width 500 and a limit of 8, the totals are 5 and then 10, so one key is
// consumed and 5 returned. Skipped negative keys count as consumed.
float pdf_fit_keys_width(gf_context*, pdf_font_desc* font, float size, const int* keys, size_t n,
                         float limit, size_t* consumed) {
  float total = 0;
  size_t i = 0;
  for (; i < n; i++) {
    if (keys[i] < 0) continue;
    float t = total + pdf_lookup_horizontal_metric(font, keys[i]) * size / 1000;
    if (t > limit) break;
    total = t;
  }
  if (consumed) *consumed = i;
  return total;
}

float pdf_width_of_m(gf_context*, pdf_font_desc* font, float size, float limit) {
  float w = pdf_lookup_horizontal_metric(font, 0x4D) * size / 1000;
  // Zero means that the M does not fit within the limit.
  return w > limit ? 0 : w;
}

float pdf_fit_text_width(gf_context*, pdf_font_desc* font, float size, const unsigned char* bytes,
                         size_t len, float limit, size_t* consumed) {
  float total = 0;
  size_t i = 0;
  while (i < len) {
    int value = 0;
    int n = font->unicode_cmap ? pdf_decode_and_map_code(font->unicode_cmap, bytes + i, len - i, &value)
                               : 1;
    // Widths are looked up here by the raw code, not by the mapped value: bytes 0x81 0x40 read as
    // one two-byte code give 0x8140. Any other length is taken as a single byte with code 0.
    int code;
    if (n == 1) {
      code = bytes[i];
    } else if (n == 2) {
      code = bytes[i] << 8 | bytes[i + 1];
    } else {
      code = 0;
      n = 1;
    }
    float t = total + pdf_lookup_horizontal_metric(font, code) * size / 1000;
    // When even the first character is too wide, nothing is consumed, so a caller that loops must
    // make its own progress.
    if (t > limit) break;
    total = t;
    i += size_t(n);
  }
  if (consumed) *consumed = i;
  return total;
}

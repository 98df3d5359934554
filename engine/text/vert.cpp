#include "engine/text/vert.h"

#include "engine/foundation/memory.h"

namespace {

// Bounded big-endian reads over the GSUB copy: a read outside it fails.
struct gsub_reader {
  const uint8_t* base;
  size_t len;

  bool u16(size_t off, uint32_t* v) const {
    if (off > len || len - off < 2) return false;
    *v = uint32_t(base[off]) << 8 | base[off + 1];
    return true;
  }
};

// A hostile table can name the same lookups from very many features; real
// fonts visit a handful. Past this many lookup visits the fill stops.
constexpr long kMaxLookupVisits = 1L << 20;

// Appends the subtables of one lookup when it is a single substitution;
// false when the table cannot take more entries.
bool record_lookup(gf_context* ctx, gf_vert_table* table, const gsub_reader& r,
                   size_t lookup_list, uint32_t index) {
  uint32_t lookup_count, offset, type, subtables;
  if (!r.u16(lookup_list, &lookup_count) || index >= lookup_count) return true;
  if (!r.u16(lookup_list + 2 + 2 * size_t(index), &offset)) return true;
  size_t lookup = lookup_list + offset;
  if (!r.u16(lookup, &type) || type != 1) return true;  // the extension type 7 too
  if (!r.u16(lookup + 4, &subtables)) return true;
  for (uint32_t k = 0; k < subtables; k++) {
    uint32_t sub;
    if (!r.u16(lookup + 6 + 2 * size_t(k), &sub)) break;
    if (lookup + sub >= r.len) continue;
    if (gf_vert_table_append(ctx, table, r.base + lookup + sub) < 0) return false;
  }
  return true;
}

// Whether a Coverage table lies inside the copy with its glyphs (format 1)
// or its ranges (format 2) in strictly ascending order.
bool coverage_sorted(const gsub_reader& r, size_t cov) {
  uint32_t format, count;
  if (!r.u16(cov, &format) || !r.u16(cov + 2, &count)) return false;
  long last = -1;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t lo = 0, hi = 0, start_index = 0;
    if (format == 1) {
      if (!r.u16(cov + 4 + 2 * size_t(i), &lo)) return false;
      hi = lo;
    } else if (format == 2) {
      size_t range = cov + 4 + 6 * size_t(i);
      if (!r.u16(range, &lo) || !r.u16(range + 2, &hi) || !r.u16(range + 4, &start_index) || hi < lo)
        return false;
    } else {
      return false;
    }
    if (long(lo) <= last) return false;
    last = long(hi);
  }
  return true;
}

// The same search as coverage_index over a coverage that coverage_sorted
// accepted.
long sorted_coverage_index(const gsub_reader& r, size_t cov, uint32_t gid) {
  uint32_t format = 0, count = 0;
  r.u16(cov, &format);
  r.u16(cov + 2, &count);
  const size_t stride = format == 1 ? 2 : 6;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    size_t at = cov + 4 + stride * size_t(mid);
    uint32_t start = 0, end = 0;
    r.u16(at, &start);
    end = start;
    if (format == 2) r.u16(at + 2, &end);
    if (gid < start) {
      hi = mid;
    } else if (gid > end) {
      lo = mid + 1;
    } else {
      if (format == 1) return long(mid);
      uint32_t start_index = 0;
      r.u16(at + 4, &start_index);
      return long(start_index) + long(gid - start);
    }
  }
  return -1;
}

// Index of the glyph in a Coverage table, or -1.
long coverage_index(const gsub_reader& r, size_t cov, uint32_t gid) {
  uint32_t format, count;
  if (!r.u16(cov, &format) || !r.u16(cov + 2, &count)) return -1;
  if (format == 1) {
    for (uint32_t i = 0; i < count; i++) {
      uint32_t g;
      if (!r.u16(cov + 4 + 2 * size_t(i), &g)) return -1;
      if (g == gid) return long(i);
    }
  } else if (format == 2) {
    for (uint32_t i = 0; i < count; i++) {
      size_t range = cov + 4 + 6 * size_t(i);
      uint32_t start, end, start_index;
      if (!r.u16(range, &start) || !r.u16(range + 2, &end) || !r.u16(range + 4, &start_index))
        return -1;
      if (start <= gid && gid <= end) return long(start_index) + long(gid - start);
    }
  }
  return -1;
}

}  // namespace

gf_vert_table* gf_new_vert_table(gf_context* ctx) {
  return static_cast<gf_vert_table*>(gf_calloc(ctx, 1, sizeof(gf_vert_table)));
}

int gf_vert_table_append(gf_context* ctx, gf_vert_table* table, const uint8_t* subtable) {
  if (table->count >= table->capacity) {
    // The capacity is 16 bits wide: growing past it would wrap and shrink
    // the array under the entries already recorded.
    int capacity = table->capacity + GF_VERT_TABLE_GROWTH;
    if (capacity > GF_VERT_TABLE_MAX) return -1;
    void* grown =
        gf_realloc_no_throw(ctx, table->entries, size_t(capacity) * sizeof(gf_vert_entry));
    if (!grown) return -1;
    table->entries = static_cast<gf_vert_entry*>(grown);
    table->capacity = uint16_t(capacity);
  }
  // Real fonts keep their coverages sorted; a lookup per mapped glyph then
  // need not walk the whole coverage.
  bool sorted = false;
  const gsub_reader r{table->gsub, table->gsub_len};
  uint32_t format, cov;
  if (table->gsub && subtable >= table->gsub && subtable < table->gsub + table->gsub_len) {
    size_t sub = size_t(subtable - table->gsub);
    sorted = r.u16(sub, &format) && r.u16(sub + 2, &cov) && coverage_sorted(r, sub + cov);
  }
  table->entries[table->count] = {GF_VERT_ENTRY_MARKER, subtable, sorted};
  return table->count++;
}

void gf_font_load_vert_lookups(gf_context* ctx, gf_vert_table* table, const uint8_t* gsub,
                               size_t gsub_len) {
  table->gsub = gsub;
  table->gsub_len = gsub ? gsub_len : 0;
  const gsub_reader r{gsub, table->gsub_len};
  uint32_t feature_list, lookup_list, features;
  if (!r.u16(6, &feature_list) || !r.u16(8, &lookup_list) || !r.u16(feature_list, &features))
    return;
  long visits = 0;
  for (uint32_t i = 0; i < features; i++) {
    size_t rec = feature_list + 2 + 6 * size_t(i);
    uint32_t tag_hi, tag_lo, offset, lookups;
    if (!r.u16(rec, &tag_hi) || !r.u16(rec + 2, &tag_lo) || !r.u16(rec + 4, &offset)) return;
    if (tag_hi != 0x7665 || tag_lo != 0x7274) continue;  // 'vert'
    size_t feature = feature_list + offset;
    if (!r.u16(feature + 2, &lookups)) continue;
    for (uint32_t j = 0; j < lookups; j++) {
      uint32_t index;
      if (!r.u16(feature + 4 + 2 * size_t(j), &index)) break;
      if (++visits > kMaxLookupVisits) return;
      if (!record_lookup(ctx, table, r, lookup_list, index)) return;
    }
  }
}

int gf_font_vert_glyph(const gf_vert_table* table, int gid) {
  if (!table) return -1;
  if (gid < 0 || gid > 0xFFFF) return -2;
  const gsub_reader r{table->gsub, table->gsub_len};
  for (int32_t i = 0; i < table->count; i++) {
    const uint8_t* p = table->entries[i].subtable;
    if (!table->gsub || p < table->gsub || p >= table->gsub + table->gsub_len) continue;
    size_t sub = size_t(p - table->gsub);
    uint32_t format, cov;
    if (!r.u16(sub, &format) || (format != 1 && format != 2) || !r.u16(sub + 2, &cov)) continue;
    long index = table->entries[i].sorted_coverage ? sorted_coverage_index(r, sub + cov, uint32_t(gid))
                                                   : coverage_index(r, sub + cov, uint32_t(gid));
    if (index < 0) continue;
    uint32_t v;
    if (format == 1) {
      if (!r.u16(sub + 4, &v)) continue;
      return int((uint32_t(gid) + v) & 0xFFFF);  // the delta is signed: modulo 65536
    }
    uint32_t count;
    if (!r.u16(sub + 4, &count) || uint32_t(index) >= count) continue;
    if (!r.u16(sub + 6 + 2 * size_t(index), &v)) continue;
    return int(v);
  }
  return -2;
}

void gf_drop_vert_table(gf_context* ctx, gf_vert_table* table) {
  if (!table) return;
  gf_free(ctx, table->entries);
  gf_free(ctx, table);
}

/*
 * Inverts a font's encoding so that text can be written with it: the ranges of the encoding CMap
 * and its base maps are walked, each CID is turned into a Unicode value, and one code per value is
 * kept in a sorted array. The array is built on the first request and stored in the font record,
 * where binary searches then find characters. It is a snapshot, so the font's CMaps must be
 * complete before that first request.
 */
#include "engine/content/font_encoder.h"

#include <algorithm>
#include <vector>

#include "engine/content/cmap.h"
#include "engine/content/pdf_font.h"
#include "engine/foundation/memory.h"

namespace {

// Codes of an encoding visited when the table is built; an embedded CMap may
// claim every 32-bit code in one range.
constexpr uint64_t kMaxCodes = 1u << 20;
constexpr int kMaxBaseDepth = 8;

struct builder {
  gf_context* ctx;
  pdf_font_desc* font;
  std::vector<pdf_unicode_code, gf_allocator<pdf_unicode_code>> out;
  // Shared by the whole chain of maps; once it reaches zero, the codes not yet visited get no
  // entry.
  uint64_t budget = kMaxCodes;

  // The Unicode CMap wins; the per-code table is asked only when the CMap has no mapping.
  int unicode_of(uint32_t cid) const {
    int u = -1;
    if (font->unicode_cmap) u = pdf_lookup_cmap(font->unicode_cmap, cid);
    if (u < 0 && font->code_unicode && cid < font->code_unicode_len) u = font->code_unicode[cid];
    return u;
  }

  void add(uint32_t code, uint32_t cid) {
    const pdf_cmap* enc = font->encoding_cmap;
    // A code shadowed by a nearer record of the chain reads another CID.
    if (pdf_lookup_cmap(enc, code) != int(cid)) return;
    int u = unicode_of(cid);
    // Unmapped CIDs, U+0000, values beyond 16 bits and the replacement character U+FFFD get no
    // entry.
    if (u <= 0 || u > 0xFFFF || u == 0xFFFD) return;
    out.push_back({uint32_t(u), cid, code, uint32_t(pdf_cmap_code_length(enc, code))});
  }

  template <class Range>
  void walk_ranges(const Range* ranges, int count) {
    for (int i = 0; i < count && budget; i++) {
      const Range& r = ranges[i];
      // The 64-bit counter lets a range that ends at 0xFFFFFFFF finish instead of wrapping to 0.
      for (uint64_t c = r.low; c <= r.high && budget; c++, budget--)
        add(uint32_t(c), uint32_t(r.value + (c - r.low)));
    }
  }

  void walk(const pdf_cmap* cmap, int depth) {
    // The depth limit also ends a chain of base maps that loops back on itself.
    if (!cmap || depth > kMaxBaseDepth) return;
    walk_ranges(cmap->short_ranges, cmap->short_count);
    walk_ranges(cmap->long_ranges, cmap->long_count);
    walk(cmap->base_cmap, depth + 1);
  }
};

// Within one Unicode value the shortest, then lowest code comes first, and std::unique below keeps
// just that first one.
bool before(const pdf_unicode_code& a, const pdf_unicode_code& b) {
  if (a.unicode != b.unicode) return a.unicode < b.unicode;
  if (a.len != b.len) return a.len < b.len;
  return a.code < b.code;
}

}  // namespace

int pdf_cmap_code_length(const pdf_cmap* cmap, uint32_t code) {
  int best = 0;
  for (int i = 0; cmap && i < cmap->space_count; i++) {
    const pdf_cmap_space& s = cmap->spaces[i];
    if (s.low <= code && code <= s.high && (best == 0 || s.n < best)) best = s.n;
  }
  if (best) return best;
  // Outside every code space the value decides: 0x41 takes one byte, 0x8140 two.
  return code < 0x100 ? 1 : code < 0x10000 ? 2 : code < 0x1000000 ? 3 : 4;
}

const pdf_unicode_encoder* pdf_font_unicode_encoder(gf_context* ctx, pdf_font_desc* font) {
  if (font->unicode_encoder) return font->unicode_encoder;
  builder b{ctx, font, std::vector<pdf_unicode_code, gf_allocator<pdf_unicode_code>>(gf_allocator<pdf_unicode_code>(ctx))};
  b.walk(font->encoding_cmap, 0);
  std::sort(b.out.begin(), b.out.end(), before);
  auto last = std::unique(b.out.begin(), b.out.end(),
                          [](const pdf_unicode_code& a, const pdf_unicode_code& c) { return a.unicode == c.unicode; });
  b.out.erase(last, b.out.end());

  auto* enc = gf_malloc_struct<pdf_unicode_encoder>(ctx);
  enc->count = b.out.size();
  if (enc->count) {
    // The font does not own the record yet, so a failed allocation has to free it here.
    try {
      gf_try_scope guard(ctx);
      enc->entries = gf_malloc_array_of<pdf_unicode_code>(ctx, enc->count);
    } catch (const gf_error&) {
      gf_free(ctx, enc);
      gf_rethrow(ctx);
    }
    std::copy(b.out.begin(), b.out.end(), enc->entries);
  }
  // An empty table is stored too, so a font without usable codes is not walked again.
  font->unicode_encoder = enc;
  font->size += sizeof *enc + enc->count * sizeof(pdf_unicode_code);
  return enc;
}

void pdf_drop_unicode_encoder(gf_context* ctx, pdf_unicode_encoder* encoder) {
  if (!encoder) return;
  gf_free(ctx, encoder->entries);
  gf_free(ctx, encoder);
}

const pdf_unicode_code* pdf_encode_unicode(const pdf_unicode_encoder* encoder, uint32_t unicode) {
  if (!encoder || !encoder->count) return nullptr;
  const pdf_unicode_code* first = encoder->entries;
  const pdf_unicode_code* end = first + encoder->count;
  const pdf_unicode_code* at =
      std::lower_bound(first, end, unicode, [](const pdf_unicode_code& e, uint32_t u) { return e.unicode < u; });
  return at != end && at->unicode == unicode ? at : nullptr;
}

// The PDF font record: creation and release, the store that keeps one record
// per font dictionary, the dispatch on the font's subtype, the fallback font
// and the per-glyph width table of the font program.
#include "engine/content/pdf_font.h"

#include "engine/content/font_encoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/pdf/object.h"
#include "engine/pdf/store_keys.h"
#include "engine/text/font.h"
#include "engine/text/vert.h"

#include FT_OPENTYPE_VALIDATE_H


namespace {

// ---------------------------------------------------------------------------
// The fallback font's key: one object that hashes alike and equals only
// itself.

const char fallback_key_object = 0;

int fallback_make_hash(gf_context*, gf_store_hash* hash, void* key) {
  hash->u.pi.ptr = key;
  hash->u.pi.i = 0;
  return 1;
}
void* fallback_keep(gf_context*, void* key) { return key; }
void fallback_drop(gf_context*, void*) {}
int fallback_cmp(gf_context*, void* a, void* b) { return a != b; }
void fallback_format(gf_context*, char* buf, size_t size, void*) {
  if (size) {
    std::strncpy(buf, "(hail mary font)", size - 1);
    buf[size - 1] = 0;
  }
}
const gf_store_key_ops fallback_key_type = {fallback_make_hash, fallback_keep, fallback_drop,
                                            fallback_cmp,       fallback_format, nullptr};

void* fallback_key() { return const_cast<char*>(&fallback_key_object); }

// Stores the record under the key; an equal entry already there keeps its
// own value and ours stays with the caller.
void store_font(gf_context* ctx, void* key, pdf_font_desc* font, const gf_store_key_ops* type) {
  void* existing = gf_store_item(ctx, key, font, font->size, type);
  if (existing) gf_drop_storable(ctx, static_cast<gf_storable*>(existing));
}

qm_list_holder* fontmap_list(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree ? tree->list_holder : nullptr;
}

// ---------------------------------------------------------------------------
// Glyph-width table.

// Largest width of the runs that hold each key, for run sets too long to
// walk key by key: a segment tree over the 16-bit keys.
class key_width_tree {
 public:
  static constexpr int N = 65536;
  explicit key_width_tree(gf_context* ctx)
      : ctx_(ctx), t_(gf_malloc_array_of<int>(ctx, 2 * size_t(N))) {
    std::fill_n(t_, 2 * N, INT_MIN);
  }
  ~key_width_tree() { gf_free(ctx_, t_); }
  key_width_tree(const key_width_tree&) = delete;
  key_width_tree& operator=(const key_width_tree&) = delete;

  void raise(int lo, int hi, int w) {
    for (int l = lo + N, r = hi + 1 + N; l < r; l >>= 1, r >>= 1) {
      if (l & 1) t_[l] = std::max(t_[l], w), l++;
      if (r & 1) --r, t_[r] = std::max(t_[r], w);
    }
  }
  // After every raise: the leaves hold the widths (INT_MIN for no run).
  const int* settle() {
    for (int i = 1; i < N; i++) {
      t_[2 * i] = std::max(t_[2 * i], t_[i]);
      t_[2 * i + 1] = std::max(t_[2 * i + 1], t_[i]);
    }
    return t_ + N;
  }

 private:
  gf_context* ctx_;
  int* t_;
};

// The CIDs an encoding CMap gives (with its base CMaps), as sorted disjoint
// runs within the 16-bit CIDs that metrics can key. Merging first bounds the
// work by the CIDs, however many and however wide the CMap's ranges are.
struct encoded_run {
  uint32_t lo, hi;
};

// Base CMaps chained deeper than this are taken as a loop.
constexpr int kMaxBaseCMaps = 32;

// Sorts runs by their 16-bit low CIDs, a byte at a time: the built-in CMaps
// give tens of thousands of ranges in code order, which a comparison sort
// takes many times longer over.
void sort_by_low(gf_context* ctx, std::vector<encoded_run, gf_allocator<encoded_run>>& runs) {
  std::vector<encoded_run, gf_allocator<encoded_run>> spare(runs.size(), encoded_run{}, gf_allocator<encoded_run>(ctx));
  for (int shift = 0; shift < 16; shift += 8) {
    size_t start[257] = {};
    for (const encoded_run& r : runs) start[((r.lo >> shift) & 0xFF) + 1]++;
    for (int b = 0; b < 256; b++) start[b + 1] += start[b];
    for (const encoded_run& r : runs) spare[start[(r.lo >> shift) & 0xFF]++] = r;
    runs.swap(spare);
  }
}

std::vector<encoded_run, gf_allocator<encoded_run>> encoded_cid_runs(gf_context* ctx, const pdf_cmap* cmap) {
  std::vector<encoded_run, gf_allocator<encoded_run>> runs{gf_allocator<encoded_run>(ctx)};
  auto add = [&](uint32_t low, uint32_t high, uint32_t value) {
    if (value > 0xFFFF || high < low) return;
    uint64_t last = uint64_t(value) + (high - low);
    runs.push_back({value, uint32_t(std::min<uint64_t>(last, 0xFFFF))});
  };
  int depth = 0;
  for (; cmap && depth < kMaxBaseCMaps; cmap = cmap->base_cmap, depth++) {
    for (int i = 0; i < cmap->short_count; i++)
      add(cmap->short_ranges[i].low, cmap->short_ranges[i].high, cmap->short_ranges[i].value);
    for (int i = 0; i < cmap->long_count; i++)
      add(cmap->long_ranges[i].low, cmap->long_ranges[i].high, cmap->long_ranges[i].value);
  }
  sort_by_low(ctx, runs);
  size_t out = 0;
  for (const encoded_run& r : runs) {
    if (out > 0 && r.lo <= runs[out - 1].hi + 1)
      runs[out - 1].hi = std::max(runs[out - 1].hi, r.hi);
    else
      runs[out++] = r;
  }
  runs.resize(out);
  return runs;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record.

pdf_font_desc* pdf_create_font_desc(gf_context* ctx) {
  auto* font = gf_malloc_struct<pdf_font_desc>(ctx);
  font->refs = 1;
  font->drop = pdf_free_font_desc;
  font->size = sizeof(pdf_font_desc);
  font->ascent = 800;
  font->descent = -200;
  font->cap_height = 800;
  font->x_height = 500;
  font->default_hmetric = {0, 0xFFFF, 1000};
  font->default_vmetric = {0, 0xFFFF, 0, 880, -1000};
  font->fontmap_index = -1;
  return font;
}

void pdf_free_font_desc(gf_context* ctx, gf_storable* storable) {
  auto* font = reinterpret_cast<pdf_font_desc*>(storable);
  // The GSUB copy came from the face's memory and goes back there.
  if (font->vert_table && font->vert_table->gsub && font->font && font->font->face) {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(font->font->face);
    FT_OpenType_Free(font->font->face, font->vert_table->gsub);
  }
  gf_drop_font(ctx, font->font);
  pdf_drop_cmap(ctx, font->encoding_cmap);
  pdf_drop_cmap(ctx, font->substitute_unicode_cmap);
  pdf_drop_cmap(ctx, font->unicode_cmap);
  pdf_drop_cmap(ctx, font->name_letters_cmap);
  gf_free(ctx, font->glyph_table);
  gf_free(ctx, font->code_unicode);
  gf_free(ctx, font->hmetrics);
  gf_free(ctx, font->vmetrics);
  gf_drop_vert_table(ctx, font->vert_table);
  pdf_drop_unicode_encoder(ctx, font->unicode_encoder);
  gf_free(ctx, font);
}

pdf_font_desc* pdf_keep_font_desc(gf_context* ctx, pdf_font_desc* font) {
  return static_cast<pdf_font_desc*>(gf_keep_storable(ctx, reinterpret_cast<gf_storable*>(font)));
}

void pdf_drop_font_desc(gf_context* ctx, pdf_font_desc* font) {
  gf_drop_storable(ctx, reinterpret_cast<gf_storable*>(font));
}

// ---------------------------------------------------------------------------
// Loading.

pdf_font_desc* pdf_load_font(gf_context* ctx, pdf_document* doc, pdf_object resources,
                             pdf_object dict, int depth) {
  if (void* found = gf_find_item(ctx, pdf_free_font_desc, dict, &pdf_object_store_key_type))
    return static_cast<pdf_font_desc*>(found);

  pdf_object subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
  pdf_object descendants = pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts));
  pdf_object charprocs = pdf_dict_get(ctx, dict, PDF_NAME(CharProcs));
  qm_list_holder* list = fontmap_list(ctx);
  if (list) list->index = -1;

  bool type3 = false;
  pdf_font_desc_holder font;
  if (pdf_name_equal(ctx, subtype, PDF_NAME(Type0))) {
    font.reset(ctx, pdf_load_type0_font(ctx, doc, dict));
  } else if (pdf_name_equal(ctx, subtype, PDF_NAME(Type1)) ||
             pdf_name_equal(ctx, subtype, PDF_NAME(MMType1)) ||
             pdf_name_equal(ctx, subtype, PDF_NAME(TrueType))) {
    font.reset(ctx, pdf_load_simple_font_dict(ctx, doc, dict));
  } else if (pdf_name_equal(ctx, subtype, PDF_NAME(Type3))) {
    font.reset(ctx, pdf_load_type3_font(ctx, doc, resources, dict));
    type3 = true;
  } else if (charprocs) {
    gf_warn(ctx, "unknown font format, guessing type3.");
    font.reset(ctx, pdf_load_type3_font(ctx, doc, resources, dict));
    type3 = true;
  } else if (descendants) {
    gf_warn(ctx, "unknown font format, guessing type0.");
    font.reset(ctx, pdf_load_type0_font(ctx, doc, dict));
  } else {
    gf_warn(ctx, "unknown font format, guessing type1 or truetype.");
    font.reset(ctx, pdf_load_simple_font_dict(ctx, doc, dict));
  }

  if (font->font && (font->font->flags & GF_FONT_SUBSTITUTE) && font->writing_mode != 0) {
    pdf_load_font_vert_table(ctx, font.get());
    if (font->vert_table) font->font->flags |= GF_FONT_HAS_VERT;
  }

  pdf_build_glyph_width_table(ctx, font.get());
  if (list) font->fontmap_index = list->index;
  store_font(ctx, dict, font.get(), &pdf_object_store_key_type);
  if (type3) pdf_prepare_type3_glyphs(ctx, font.get(), depth);
  return font.release();
}

pdf_font_desc* pdf_load_fallback_font(gf_context* ctx, pdf_document* doc) {
  if (void* found = gf_find_item(ctx, pdf_free_font_desc, fallback_key(), &fallback_key_type))
    return static_cast<pdf_font_desc*>(found);
  pdf_font_desc_holder font(ctx, pdf_load_simple_font(ctx, doc, PDF_NULL, "Helvetica"));
  store_font(ctx, fallback_key(), font.get(), &fallback_key_type);
  return font.release();
}

namespace {

// What a CID reaches: its glyph plus 1 (0 for none) in the low 31 bits, and
// in the top bit whether the glyph is the face's own for the CID's Unicode
// value.
using cid_reach_entry = uint32_t;
constexpr cid_reach_entry kOwnGlyph = 0x80000000u;
inline int reached_glyph(cid_reach_entry e) { return int(e & ~kOwnGlyph) - 1; }
inline cid_reach_entry reach_entry(int gid, bool own) { return cid_reach_entry(gid + 1) | (own ? kOwnGlyph : 0); }

void drop_kept_block(gf_context* ctx, void* block) { gf_free(ctx, block); }

// The key of what is kept with a substitute face's bytes for its record:
// the CMap given (the encoding, or the collection's Unicode CMap), the face
// and what decides the glyphs.
// The face is open: a substitute's glyphs come through its charmap.
void reach_key(const pdf_font_desc* font, const pdf_cmap* cmap, const char* tag, unsigned char key[GF_FONT_MEMO_KEY_SIZE]) {
  FT_Face face = font->font->face;
  struct {
    const pdf_cmap* cmap;
    uint64_t length;
    int32_t face_index, charmap, writing_mode, flags;
    char tag[8];
  } fields = {cmap, face->stream ? face->stream->size : 0, int32_t(face->face_index),
              face->charmap ? FT_Get_Charmap_Index(face->charmap) : -1, font->writing_mode,
              (font->vert_table ? 1 : 0) | (font->cjk_substitute ? 2 : 0) |
                  ((font->font->flags & GF_FONT_SUBSTITUTE) ? 4 : 0),
              {}};
  std::strncpy(fields.tag, tag, sizeof fields.tag - 1);
  static_assert(sizeof fields <= GF_FONT_MEMO_KEY_SIZE);
  std::memset(key, 0, GF_FONT_MEMO_KEY_SIZE);
  std::memcpy(key, &fields, sizeof fields);
}

const unsigned char* lasting_face_bytes(const pdf_font_desc* font) {
  FT_Face face = font->font->face;
  return face->stream ? face->stream->base : nullptr;
}

// The CIDs an encoding gives: kept with the face's bytes for a built-in
// encoding, else the caller's.
struct encoded_runs {
  size_t count;
  bool kept;
  encoded_run* runs() { return reinterpret_cast<encoded_run*>(this + 1); }
};

void drop_encoded_runs(gf_context* ctx, encoded_runs* runs) { gf_free(ctx, runs); }

encoded_runs* encoding_runs(gf_context* ctx, const pdf_font_desc* font) {
  const unsigned char* bytes = lasting_face_bytes(font);
  unsigned char key[GF_FONT_MEMO_KEY_SIZE];
  reach_key(font, font->encoding_cmap, "runs", key);
  const bool lasting = bytes && font->encoding_cmap->refs < 0;
  if (lasting)
    if (void* found = gf_find_font_memo(ctx, bytes, key)) return static_cast<encoded_runs*>(found);
  std::vector<encoded_run, gf_allocator<encoded_run>> runs = encoded_cid_runs(ctx, font->encoding_cmap);
  const size_t size = sizeof(encoded_runs) + runs.size() * sizeof(encoded_run);
  auto* kept = static_cast<encoded_runs*>(gf_malloc(ctx, size));
  // Marked as kept before it is kept: a font on another thread may find it
  // the moment it is, and must not take it for its own.
  *kept = {runs.size(), lasting};
  std::copy(runs.begin(), runs.end(), kept->runs());
  if (lasting && !gf_keep_font_memo(ctx, bytes, key, kept, size, drop_kept_block)) kept->kept = false;
  return kept;
}

// The largest CID a CMap and its bases map, plus 1, within the 16-bit CIDs:
// every CID from there on has no Unicode value.
uint32_t mapped_cid_end(const pdf_cmap* cmap) {
  uint32_t end = 0;
  for (int depth = 0; cmap && depth < kMaxBaseCMaps; cmap = cmap->base_cmap, depth++) {
    for (int i = 0; i < cmap->short_count; i++) end = std::max<uint32_t>(end, cmap->short_ranges[i].high + 1u);
    for (int i = 0; i < cmap->long_count; i++)
      end = std::max<uint32_t>(end, std::min<uint32_t>(cmap->long_ranges[i].high, 0xFFFF) + 1u);
    for (int i = 0; i < cmap->multi_count; i++)
      end = std::max<uint32_t>(end, std::min<uint32_t>(cmap->multi_entries[i].code, 0xFFFF) + 1u);
  }
  return end;
}

// What each CID of a collection reaches in a substitute face, worked out
// when first asked for: kept with a face over lasting bytes for a built-in
// Unicode CMap, so that every encoding of the collection shares it. A slot
// holds the entry plus 1; 0 until worked out.
struct collection_reach {
  uint32_t count;  // CIDs held: those below mapped_cid_end
  uint32_t* slots() { return reinterpret_cast<uint32_t*>(this + 1); }
};

// The entries of a substitute record's CIDs, from the kept ones where there
// are, else worked out each time.
class reach_source {
 public:
  reach_source(gf_context* ctx, pdf_font_desc* font, int glyph_limit)
      : font_(font),
        unicode_(font->substitute_unicode_cmap),
        glyph_limit_(glyph_limit),
        unmapped_(reach_entry(within(0), false)) {
    const unsigned char* bytes = lasting_face_bytes(font);
    if (!bytes) return;
    charmap_memo_ = pdf_charmap_memo(ctx, font);
    if (unicode_->refs >= 0) return;
    unsigned char key[GF_FONT_MEMO_KEY_SIZE];
    reach_key(font, unicode_, "reach", key);
    if ((kept_ = static_cast<collection_reach*>(gf_find_font_memo(ctx, bytes, key)))) return;
    const uint32_t count = mapped_cid_end(unicode_);
    const size_t size = sizeof(collection_reach) + size_t(count) * sizeof(uint32_t);
    if (!gf_font_memo_fits(ctx, bytes, size)) return;
    auto* made = static_cast<collection_reach*>(gf_calloc(ctx, 1, size));
    made->count = count;
    if (gf_keep_font_memo(ctx, bytes, key, made, size, drop_kept_block))
      kept_ = made;
    else
      gf_free(ctx, made);
  }

  // The entry of the CID; *next is the first CID after it whose entry may
  // differ.
  cid_reach_entry at(uint32_t cid, uint32_t* next) {
    if (!kept_) return work_out(cid, next);
    if (cid >= kept_->count) {
      *next = UINT32_MAX;
      return unmapped_;
    }
    std::atomic_ref<uint32_t> slot(kept_->slots()[cid]);
    if (const uint32_t held = slot.load(std::memory_order_relaxed)) {
      *next = cid + 1;
      return held - 1;
    }
    const cid_reach_entry e = work_out(cid, next);
    // Fonts on other threads may work out the same slots: they write the
    // same values.
    for (uint32_t c = cid, end = std::min(*next, kept_->count); c < end; c++)
      std::atomic_ref<uint32_t>(kept_->slots()[c]).store(e + 1, std::memory_order_relaxed);
    return e;
  }

 private:
  int within(int gid) const { return gid >= 0 && gid < glyph_limit_ ? gid : -1; }

  // CIDs the collection does not map all reach the same glyph (none of the
  // face's own): a stretch of them is settled at once.
  // The CIDs come rising: with disjoint ranges the Unicode CMap is walked.
  cid_reach_entry work_out(uint32_t cid, uint32_t* next) {
    *next = cid + 1;
    if (can_skip_ < 0) {
      can_skip_ = pdf_cmap_ranges_disjoint(unicode_) ? 1 : 0;
      if (can_skip_) walk_.emplace(unicode_);
    }
    const int u = walk_ ? walk_->lookup(cid) : pdf_lookup_cmap(unicode_, cid);
    if (u < 0) {
      if (can_skip_) *next = std::max(*next, pdf_cmap_next_ranged_code(unicode_, cid));
      return unmapped_;
    }
    int plain = 0;
    const int gid = within(pdf_substitute_glyph_for_unicode(font_, u, &plain, charmap_memo_));
    return reach_entry(gid, gid > 0 && plain == gid);
  }

  pdf_font_desc* font_;
  const pdf_cmap* unicode_;
  int glyph_limit_;
  int can_skip_ = -1;  // whether unmapped CIDs can be skipped; -1 until asked
  std::optional<pdf_cmap_walk> walk_;
  cid_reach_entry unmapped_;  // what pdf_font_glyph_for_cid gives a CID without Unicode
  collection_reach* kept_ = nullptr;
  const uint16_t* charmap_memo_ = nullptr;
};

}  // namespace

// The metric keys are CIDs already (simple and Type3 fonts: codes, which
// their one-byte identity encoding makes CIDs), so they go straight to the
// glyphs; keys that reach no glyph of the program get no entry.
//
// A substitute reached through a collection's Unicode values gives one glyph
// to several CIDs (a full-width kana and its half-width form, a proportional
// digit and its half-width one), and those CIDs need not share a width. There
// the CIDs that the encoding can give decide, each with its metric (the
// default one included): a CID the text cannot show must not change the
// width of a glyph that it does show.
void pdf_build_glyph_width_table(gf_context* ctx, pdf_font_desc* font) {
  gf_font* f = font->font;
  if (!f) return;
  const bool outlines = gf_is_ft_font(f);
  // A substitute reaches its glyphs through its face's charmap, which must
  // be open; other fonts need no face here.
  FT_Face face = outlines && font->substitute_unicode_cmap ? gf_font_face(ctx, f) : nullptr;
  const int glyph_limit = outlines ? f->glyph_count : 256;
  auto glyph_of = [&](int cid) {
    int gid = outlines ? pdf_font_glyph_for_cid(font, cid) : cid;
    return gid >= 0 && gid < glyph_limit ? gid : -1;
  };

  int count = 0;
  int16_t* table = nullptr;
  auto raise = [](int16_t& entry, int w) {
    if (entry < w) entry = int16_t(std::clamp(w, -32768, 32767));
  };
  auto set = [&](int gid, int w) { raise(table[gid], w); };

  if (face && font->substitute_unicode_cmap && font->encoding_cmap) {
    // A glyph that is the face's own for a CID's Unicode value takes that
    // CID's width before CIDs that reach it only as a stand-in (a space of
    // another width, the missing glyph): the half-width space of one
    // encoding must not widen the space of another.
    encoded_runs* encoded = encoding_runs(ctx, font);
    gf_holder<encoded_runs, drop_encoded_runs> owned(ctx, encoded->kept ? nullptr : encoded);
    reach_source reach(ctx, font, glyph_limit);
    std::vector<int16_t, gf_allocator<int16_t>> stand_in(size_t(glyph_limit), int16_t(-1), gf_allocator<int16_t>(ctx));
    table = gf_malloc_array_of<int16_t>(ctx, size_t(glyph_limit));
    std::fill_n(table, glyph_limit, int16_t(-1));
    // Consecutive CIDs that reach alike raise their glyph by their widest,
    // taken over the stretch when the metric runs are disjoint; the CIDs
    // rise, and the search for their runs goes on from the last one found.
    const bool by_stretch = pdf_horizontal_metrics_disjoint(font);
    int from = 0;
    auto settle = [&](uint32_t lo, uint32_t hi, cid_reach_entry e) {
      const int gid = reached_glyph(e);
      if (gid < 0) return;
      count = std::max(count, gid + 1);
      int16_t& entry = (e & kOwnGlyph) ? table[gid] : stand_in[size_t(gid)];
      if (by_stretch)
        raise(entry, pdf_max_horizontal_metric(font, int(lo), int(hi), &from));
      else
        for (uint32_t cid = lo; cid <= hi; cid++) raise(entry, pdf_lookup_horizontal_metric(font, int(cid)));
    };
    const encoded_run* runs = encoded->runs();
    for (size_t k = 0; k < encoded->count; k++) {
      uint32_t lo = runs[k].lo, hi = 0;
      cid_reach_entry held = 0;
      for (uint32_t cid = runs[k].lo; cid <= runs[k].hi;) {
        uint32_t next;
        const cid_reach_entry e = reach.at(cid, &next);
        const uint32_t last = std::min<uint32_t>(next - 1, runs[k].hi);
        if (cid == runs[k].lo) {
          held = e;
        } else if (e != held) {
          settle(lo, hi, held);
          lo = cid;
          held = e;
        }
        hi = last;
        cid = last + 1;
      }
      settle(lo, hi, held);
    }
    for (int g = 0; g < count; g++)
      if (table[g] == -1) table[g] = stand_in[size_t(g)];
    if (count < glyph_limit) table = gf_realloc_array_of<int16_t>(ctx, table, size_t(count));
  } else {
    // Keys past the glyph table and the glyphs reach none, their glyph
    // being the key itself, unless a substitute's CMap maps them.
    int key_end = key_width_tree::N;
    if (!outlines || !font->substitute_unicode_cmap) {
      const size_t mapped = outlines && font->glyph_table ? font->glyph_table_len : 0;
      key_end = int(std::min<size_t>(key_end, std::max<size_t>(size_t(glyph_limit), mapped)));
    }
    auto last_key = [&](const pdf_hmtx& run) { return std::min(int(run.hi), key_end - 1); };

    // Widths by key, walked directly when the runs are short.
    size_t keys = 0;
    for (int i = 0; i < font->hmetric_count; i++)
      keys += size_t(std::max(0, last_key(font->hmetrics[i]) - font->hmetrics[i].lo + 1));

    // Each key's glyph is found once: the table has room for every glyph
    // and is cut to the ones reached.
    table = gf_malloc_array_of<int16_t>(ctx, size_t(glyph_limit));
    std::fill_n(table, glyph_limit, int16_t(-1));
    auto reach = [&](int key, int w) {
      int gid = glyph_of(key);
      if (gid < 0) return;
      set(gid, w);
      count = std::max(count, gid + 1);
    };
    if (keys <= 2 * size_t(key_width_tree::N)) {
      for (int i = 0; i < font->hmetric_count; i++)
        for (int k = font->hmetrics[i].lo, last = last_key(font->hmetrics[i]); k <= last; k++)
          reach(k, font->hmetrics[i].w);
    } else {
      key_width_tree tree(ctx);
      for (int i = 0; i < font->hmetric_count; i++)
        if (font->hmetrics[i].lo <= last_key(font->hmetrics[i]))
          tree.raise(font->hmetrics[i].lo, last_key(font->hmetrics[i]), font->hmetrics[i].w);
      const int* width = tree.settle();
      for (int k = 0; k < key_end; k++)
        if (width[k] != INT_MIN) reach(k, width[k]);
    }
    if (count < glyph_limit) table = gf_realloc_array_of<int16_t>(ctx, table, size_t(count));
  }

  int16_t dw = int16_t(std::clamp(font->default_hmetric.w, -32768, 32767));
  for (int i = 0; i < count; i++)
    if (table[i] == -1) table[i] = dw;
  gf_free(ctx, f->width_table);
  f->width_table = table;
  f->width_count = count;
  f->width_default = dw;
  font->size += size_t(count) * sizeof(int16_t);
}

// CMaps: character codes to CIDs (a font's encoding) and CIDs or codes to
// Unicode (ToUnicode data).
//
// A CMap is built by adding ranges to a splay tree, which cuts overlapping
// ranges and merges continuing ones, and is then flattened into sorted arrays
// that lookups binary-search. The built-in CMaps are static records packed at
// build time; their arrays live in read-only data and they are never counted
// or freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/object.h"

enum {
  PDF_CMAP_NAME_SIZE = 32,
  PDF_CMAP_MAX_SPACES = 39,
  PDF_CMAP_MAX_MANY = 8,      // values of one one-to-many mapping
  PDF_CMAP_NODE_NONE = 0x40000000,
};

// A range maps code c, low <= c <= high, to value + c - low.
struct pdf_cmap_range16 {
  uint16_t low, high, value;
};
struct pdf_cmap_range32 {
  uint32_t low, high, value;
};
// A one-to-many mapping: values[offset] is the count, the values follow.
struct pdf_cmap_multi {
  uint32_t code, offset;
};
struct pdf_cmap_space {
  int n;  // code length in bytes
  uint32_t low, high;
};
// Node of the building tree. For a one-to-many node, value is the offset of
// its values and low == high.
struct pdf_cmap_node {
  uint32_t low, high, value;
  uint32_t left, right;
  uint32_t parent_many;  // parent in bits 0..30, one-to-many flag in bit 31
};

// What a record's own ranges give the codes below 256 (codes of one byte,
// the CIDs of small subsets): looked up there before the ranges are
// searched, with the same result.
struct pdf_cmap_low_codes {
  uint32_t found[8];  // bit c: code c lies in a range
  int value[256];
};

// Counted CMaps are storables: the head matches the store's (count, drop),
// and the drop callback, pdf_cmap_storable_drop, frees the record.
struct gf_storable;
struct pdf_cmap {
  int refs;  // -1 for built-in records
  void (*drop)(gf_context* ctx, gf_storable* cmap);
  char name[PDF_CMAP_NAME_SIZE];
  char base_cmap_name[PDF_CMAP_NAME_SIZE];
  pdf_cmap* base_cmap;
  int writing_mode;
  int space_count;
  pdf_cmap_space spaces[PDF_CMAP_MAX_SPACES + 1];
  int short_count, short_capacity;
  pdf_cmap_range16* short_ranges;
  int long_count, long_capacity;
  pdf_cmap_range32* long_ranges;
  int multi_count, multi_capacity;
  pdf_cmap_multi* multi_entries;
  int value_count, value_capacity;
  int* values;
  int node_count, node_capacity;
  uint32_t root;
  pdf_cmap_node* nodes;
  pdf_cmap_low_codes* low_codes;  // made with the sorted ranges when they reach below 256; none in built-in records
};

pdf_cmap* pdf_create_cmap(gf_context* ctx);
void pdf_free_cmap(gf_context* ctx, pdf_cmap* cmap);
void pdf_cmap_storable_drop(gf_context* ctx, gf_storable* cmap);
pdf_cmap* pdf_keep_cmap(gf_context* ctx, pdf_cmap* cmap);
void pdf_drop_cmap(gf_context* ctx, pdf_cmap* cmap);
using pdf_cmap_holder = gf_holder<pdf_cmap, pdf_drop_cmap>;

// Bytes held by a counted CMap and its base chain (0 for built-in records).
size_t pdf_cmap_size(gf_context* ctx, pdf_cmap* cmap);

void pdf_add_cmap_range(gf_context* ctx, pdf_cmap* cmap, uint32_t low, uint32_t high, uint32_t value,
                        int check_overlap, int many);
void pdf_add_cmap_one_to_many(gf_context* ctx, pdf_cmap* cmap, uint32_t code, const int* values, int count);
void pdf_sort_cmap(gf_context* ctx, pdf_cmap* cmap);
void pdf_set_usecmap(gf_context* ctx, pdf_cmap* cmap, pdf_cmap* base);

// What the record's own table of low codes gives the code: false when the
// code is not below 256, the record has no table or its ranges do not hold
// the code (its one-to-many entries and its base may still).
inline bool pdf_cmap_low_code(const pdf_cmap* cmap, uint32_t code, int* out) {
  if (code >= 256 || !cmap || !cmap->low_codes || !(cmap->low_codes->found[code >> 5] >> (code & 31) & 1))
    return false;
  *out = cmap->low_codes->value[code];
  return true;
}

// pdf_lookup_cmap and pdf_lookup_cmap_full past the record's low codes.
int pdf_search_cmap(const pdf_cmap* cmap, uint32_t code);
int pdf_search_cmap_full(const pdf_cmap* cmap, uint32_t code, int* out);

// The CID (or Unicode value) of a code, or -1. Inline for a low code of the
// record itself: every glyph shown looks one or two up.
inline int pdf_lookup_cmap(const pdf_cmap* cmap, uint32_t code) {
  int value;
  return pdf_cmap_low_code(cmap, code, &value) ? value : pdf_search_cmap(cmap, code);
}
// Whether the ranges of the CMap and of each base are sorted and disjoint,
// as a finished CMap's are; only then can pdf_cmap_next_ranged_code skip.
bool pdf_cmap_ranges_disjoint(const pdf_cmap* cmap);
// For a CMap whose ranges are disjoint: the first code at or after `code`
// that a range of the CMap or of a base holds (UINT32_MAX when none does).
// pdf_lookup_cmap gives -1 for every code before it.
uint32_t pdf_cmap_next_ranged_code(const pdf_cmap* cmap, uint32_t code);
// What pdf_lookup_cmap gives for codes looked up in rising order in a CMap
// whose ranges are disjoint: each range table is walked on from where the
// last code was found instead of searched anew. A falling code starts the
// walk again.
class pdf_cmap_walk {
 public:
  explicit pdf_cmap_walk(const pdf_cmap* cmap);
  int lookup(uint32_t code);

 private:
  static constexpr int kLevels = 32;  // base CMaps deeper are looked up plainly
  const pdf_cmap* cmap_;
  struct level {
    const pdf_cmap* cmap;
    int next_short, next_long;  // the first range that may hold the code
  };
  level levels_[kLevels];
  int count_ = 0;
  bool plain_ = false;
  uint32_t last_ = 0;
};

// Copies up to PDF_CMAP_MAX_MANY values of the code's mapping into out and
// gives the number of values the mapping has (0 none).
inline int pdf_lookup_cmap_full(const pdf_cmap* cmap, uint32_t code, int* out) {
  return pdf_cmap_low_code(cmap, code, out) ? 1 : pdf_search_cmap_full(cmap, code, out);
}

// The built-in records, sorted by name (generated at build time).
extern pdf_cmap pdf_builtin_cmaps[];
extern const int pdf_builtin_cmap_count;

// The packed tables behind the built-in records: one read-only range of the
// program image, whose pages the caller may give back to the system.
const void* pdf_builtin_cmap_bytes(size_t* size);

pdf_cmap* pdf_builtin_cmap_by_name(const char* name);
pdf_cmap* pdf_load_builtin_cmap(gf_context* ctx, const char* name);
pdf_cmap* pdf_new_identity_cmap(gf_context* ctx);

// A CMap stream of a document: parsed, with the stream dictionary's WMode
// and UseCMap (a built-in name, or another CMap stream) applied.
pdf_cmap* pdf_load_embedded_cmap(gf_context* ctx, pdf_document* doc, pdf_object ref);

// CID-to-Unicode CMap from a code-to-CID CMap and a code-to-Unicode CMap.
pdf_cmap* pdf_compose_cmaps(gf_context* ctx, pdf_cmap* encoding, pdf_cmap* to_unicode);

// Finds the code whose 16-bit mapping gives the value at the start of the
// bytes (len of them); gives the bytes consumed.
int pdf_decode_and_map_code(const pdf_cmap* cmap, const unsigned char* bytes, size_t len, int* out);

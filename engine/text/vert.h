// Vertical-writing substitution: the single substitutions that a font's
// OpenType GSUB table lists under the 'vert' feature.
//
// The PDF font loader gets a validated copy of the face's GSUB table from
// FreeType and has the subtables of the 'vert' features recorded here; its
// character-to-glyph mapping then asks for the vertical form of each glyph it
// maps in vertical writing mode.
//
// Every read of the GSUB copy is checked against the table's length, so a
// table that the validator let through with offsets or counts pointing
// outside it covers nothing rather than reading past it. The entry array is
// sized by a 16-bit capacity; appends beyond it are refused and the fill
// stops, which also bounds the work a hostile table can cause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

enum : uint16_t { GF_VERT_ENTRY_MARKER = 0xFFFF };
enum { GF_VERT_TABLE_GROWTH = 10, GF_VERT_TABLE_MAX = 65530 };

struct gf_vert_entry {
  uint16_t marker;            // always GF_VERT_ENTRY_MARKER
  const uint8_t* subtable;    // a single-substitution subtable inside the GSUB copy
  // Set when the subtable's coverage lies wholly inside the copy in strictly
  // ascending order, so that a binary search finds what the walk finds.
  bool sorted_coverage = false;
};

struct gf_vert_table {
  uint16_t capacity;  // entries allocated; 0 before the first entry
  int32_t count;      // entries used
  gf_vert_entry* entries;
  // The validated GSUB copy the entries point into. Owned by the PDF font
  // record, which frees it through the face's FreeType memory before it
  // drops this table.
  const uint8_t* gsub;
  size_t gsub_len;
};

// A zeroed table from the context allocator.
gf_vert_table* gf_new_vert_table(gf_context* ctx);

// Records, in order, the subtables of the single-substitution lookups that
// the 'vert' features name, and keeps the GSUB copy (bytes and length) in
// the table. The fill keeps its state in the table only.
void gf_font_load_vert_lookups(gf_context* ctx, gf_vert_table* table, const uint8_t* gsub,
                               size_t gsub_len);

// Appends one entry; gives its index, or -1 when memory for it cannot be had
// or the capacity is exhausted (the table then stays as it was).
int gf_vert_table_append(gf_context* ctx, gf_vert_table* table, const uint8_t* subtable);

// The vertical substitute of a glyph (0 or more); -1 without a table, -2 when
// no recorded subtable covers the glyph.
int gf_font_vert_glyph(const gf_vert_table* table, int gid);

// Frees the entries and the record (not the GSUB copy); nothing for none.
void gf_drop_vert_table(gf_context* ctx, gf_vert_table* table);

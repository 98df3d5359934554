// Where cross-reference entries live: each section's entries by object
// number in blocks that never move once made, and the index of the section
// that last gave each number, in pages made where some section holds
// entries. Blocks and pages are made while tables are read, repaired or
// changed, never by a lookup, so a number no section lists costs nothing;
// a block once made neither moves nor goes until its section is freed.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

struct gf_buffer;

// Where an entry says its object is; the letters are a classic table's.
enum pdf_xref_type : char {
  PDF_XREF_UNSET = 0,          // this section says nothing of the number
  PDF_XREF_FREE = 'f',         // no object (ofs: the next free number)
  PDF_XREF_IN_FILE = 'n',      // at file offset ofs, or made in memory (ofs 0)
  PDF_XREF_IN_STREAM = 'o',    // inside object stream ofs, gen its place there
};

// One object number in one section. The section owns the entry and what it
// holds: obj and stm_buf are one reference each, the entry's, released when
// the entry is freed or given another object or data, and a caller that
// keeps either past its next call into the document takes a reference of
// its own (trimming the cache, a repair or a change may release them).
//
// The entry itself never moves while its section lives, so a pointer to it
// stays good until the document is dropped, across one repair, which keeps
// the sections it replaces aside (the document's saved sections) until the
// next repair or the drop. A lookup (pdf_get_xref_entry) writes no entry a
// section lists; the object cache fills obj and stm_ofs and may make an
// entry free or repair the file (xref.h).
struct pdf_xref_entry {
  pdf_xref_type type;
  uint8_t mark;  // bit 0: set by pdf_mark_cached_objects
  uint16_t gen;  // for an object in a stream its place there
  int32_t num;
  int64_t ofs;      // see pdf_xref_type
  int64_t stm_ofs;  // file offset of the stream data, 0 without; set when the object is parsed
  gf_buffer* stm_buf;  // replacement stream data, normally null
  pdf_object obj;      // the cached object, null until parsed
};

enum {
  PDF_XREF_BLOCK_BITS = 6,  // 64 entries a block
  PDF_XREF_GROUP_BITS = 8,  // 256 blocks a group
  PDF_XREF_PAGE_BITS = 10,  // 1024 index slots a page
};

struct pdf_xref_block {
  uint64_t listed;  // bit k: entry k lies in one of the section's runs
  pdf_xref_entry entry[1 << PDF_XREF_BLOCK_BITS];
};

// The entries of one section: group[g][b] holds the numbers from
// (g << 8 | b) << 6 on; a group or block that no run reaches is null.
struct pdf_xref_blocks {
  int groups;
  pdf_xref_block*** group;
};

// The listed entry of num, or null.
inline pdf_xref_entry* pdf_xref_blocks_find(const pdf_xref_blocks* t, int num) {
  const unsigned g = static_cast<unsigned>(num) >> (PDF_XREF_BLOCK_BITS + PDF_XREF_GROUP_BITS);
  if (g >= static_cast<unsigned>(t->groups) || !t->group[g]) return nullptr;
  pdf_xref_block* b = t->group[g][(num >> PDF_XREF_BLOCK_BITS) & ((1 << PDF_XREF_GROUP_BITS) - 1)];
  const int k = num & ((1 << PDF_XREF_BLOCK_BITS) - 1);
  return b && ((b->listed >> k) & 1) ? &b->entry[k] : nullptr;
}

// Lists the numbers start .. start + count - 1 (0 <= start, count), making
// the blocks they need; entries listed anew are clear. On failure the
// numbers listed so far stay listed.
void pdf_xref_blocks_list(gf_context* ctx, pdf_xref_blocks* t, int start, int count);

// The first listed number at or above from, or -1.
int pdf_xref_blocks_next(const pdf_xref_blocks* t, int from);

// Calls f(number, entry) for every listed entry, in rising numbers.
template <class F>
void pdf_xref_blocks_each(const pdf_xref_blocks* t, F f) {
  for (int g = 0; g < t->groups; g++) {
    pdf_xref_block** group = t->group[g];
    if (!group) continue;
    for (int b = 0; b < (1 << PDF_XREF_GROUP_BITS); b++) {
      pdf_xref_block* block = group[b];
      if (!block) continue;
      const int first = (g << PDF_XREF_GROUP_BITS | b) << PDF_XREF_BLOCK_BITS;
      for (uint64_t bits = block->listed; bits; bits &= bits - 1) {
        const int k = __builtin_ctzll(bits);
        f(first + k, &block->entry[k]);
      }
    }
  }
}

// Frees the blocks; what the entries hold is the caller's to release first.
void pdf_xref_blocks_free(gf_context* ctx, pdf_xref_blocks* t);

// For each number, the section in which its current entry was last found:
// rebuilt from the sections after they are read or repaired, and written
// by lookups as they find entries (xref.h).
struct pdf_xref_index {
  int pages;  // the directory covers the numbers below pages << PDF_XREF_PAGE_BITS
  int32_t** page;
};

// The slot of num, or null where no page was made (no section lists it).
inline int32_t* pdf_xref_index_slot(const pdf_xref_index* x, int num) {
  const unsigned p = static_cast<unsigned>(num) >> PDF_XREF_PAGE_BITS;
  if (p >= static_cast<unsigned>(x->pages) || !x->page[p]) return nullptr;
  return &x->page[p][num & ((1 << PDF_XREF_PAGE_BITS) - 1)];
}

// Makes the pages of the numbers start .. start + count - 1 (slots 0).
void pdf_xref_index_cover(gf_context* ctx, pdf_xref_index* x, int start, int count);
// Calls f(slot) for every slot of every page made.
template <class F>
void pdf_xref_index_each(const pdf_xref_index* x, F f) {
  for (int p = 0; p < x->pages; p++)
    if (int32_t* page = x->page[p])
      for (int k = 0; k < (1 << PDF_XREF_PAGE_BITS); k++) f(&page[k]);
}
void pdf_xref_index_free(gf_context* ctx, pdf_xref_index* x);

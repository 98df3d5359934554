// Where cross-reference entries live: each section's entries by object
// number in blocks that never move once made, and the index of the section
// that last gave each number, in pages made where some section holds
// entries. Blocks and pages are made while tables are read, repaired or
// changed, never by a lookup, so an entry a reader holds stays where it is
// until the document is dropped, and a number no section lists costs
// nothing.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

struct gf_buffer;

// One object number in one section.
struct pdf_xref_entry {
  char type;     // 0 unset, 'f' free, 'n' in the file, 'o' in an object stream
  uint8_t mark;  // bit 0: set by pdf_mark_cached_objects
  uint16_t gen;  // for 'o' the index inside the object stream
  int32_t num;
  int64_t ofs;      // 'n' file offset, 'o' object-stream number, 'f' next free
  int64_t stm_ofs;  // offset of the stream data, 0 without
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

// For each number, the section in which its current entry was last found.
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

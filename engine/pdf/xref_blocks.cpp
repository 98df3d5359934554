// Blocks of cross-reference entries and pages of the index: directories
// that grow, over parts that are made once and never move.
#include "engine/pdf/xref_blocks.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/memory.h"

namespace {

constexpr int kBlock = 1 << PDF_XREF_BLOCK_BITS;
constexpr int kGroupBlocks = 1 << PDF_XREF_GROUP_BITS;
// A number splits into three parts: the high bits pick the group, the middle ones the block in it
// and the low ones the entry.
constexpr int kGroupBits = PDF_XREF_BLOCK_BITS + PDF_XREF_GROUP_BITS;
constexpr int kPage = 1 << PDF_XREF_PAGE_BITS;

// Grows a directory of pointers to hold n slots, the new ones null.
template <class T>
void grow_directory(gf_context* ctx, T**& dir, int& slots, int n) {
  if (n <= slots) return;
  // Only the array of pointers may move; the parts they point to stay put, so entry pointers
  // remain good.
  dir = gf_realloc_array_of(ctx, dir, static_cast<size_t>(n));
  std::memset(dir + slots, 0, sizeof(T*) * static_cast<size_t>(n - slots));
  slots = n;
}

// Makes the group and the block of num when they are missing, so a sparse table pays only for the
// blocks it touches.
pdf_xref_block* block_of(gf_context* ctx, pdf_xref_blocks* t, int num) {
  const int g = num >> kGroupBits;
  grow_directory(ctx, t->group, t->groups, g + 1);
  if (!t->group[g]) t->group[g] = static_cast<pdf_xref_block**>(gf_calloc(ctx, kGroupBlocks, sizeof(pdf_xref_block*)));
  pdf_xref_block*& b = t->group[g][(num >> PDF_XREF_BLOCK_BITS) & (kGroupBlocks - 1)];
  if (!b) b = gf_malloc_struct<pdf_xref_block>(ctx);
  return b;
}

}  // namespace

void pdf_xref_blocks_list(gf_context* ctx, pdf_xref_blocks* t, int start, int count) {
  const int end = start + count;
  for (int n = start; n < end;) {
    pdf_xref_block* b = block_of(ctx, t, n);
    const int k = n & (kBlock - 1);
    // Where the run ends within this block. Start 3 with count 4 gives k 3 and stop 7, so the mask
    // is 0x78, bits 3 to 6.
    const int stop = std::min(end - (n - k), kBlock);
    // Bits k .. stop - 1.
    const uint64_t high = stop == kBlock ? ~uint64_t{0} : (uint64_t{1} << stop) - 1;
    const uint64_t mask = high & ~((uint64_t{1} << k) - 1);
    // A block is made cleared and an entry is written only once listed, so
    // entries listed anew are clear.
    b->listed |= mask;
    n += stop - k;
  }
}

int pdf_xref_blocks_next(const pdf_xref_blocks* t, int from) {
  if (from < 0) from = 0;
  for (int g = from >> kGroupBits; g < t->groups; g++) {
    pdf_xref_block** group = t->group[g];
    if (!group) continue;
    // Only the group that holds from is entered midway; later ones are searched from their first
    // block.
    const int first_block = g == from >> kGroupBits ? (from >> PDF_XREF_BLOCK_BITS) & (kGroupBlocks - 1) : 0;
    for (int b = first_block; b < kGroupBlocks; b++) {
      const pdf_xref_block* block = group[b];
      if (!block) continue;
      const int base = (g << PDF_XREF_GROUP_BITS | b) << PDF_XREF_BLOCK_BITS;
      uint64_t bits = block->listed;
      // True only for the block that holds from: clears the bits of lower numbers, so that the
      // lowest bit left is the answer.
      if (base < from) bits &= ~uint64_t{0} << (from - base);
      if (bits) return base + __builtin_ctzll(bits);
    }
  }
  return -1;
}

// Frees only the memory: what the entries refer to must be dropped before, as
// pdf_free_xref_sections does.
void pdf_xref_blocks_free(gf_context* ctx, pdf_xref_blocks* t) {
  for (int g = 0; g < t->groups; g++) {
    if (!t->group[g]) continue;
    for (int b = 0; b < kGroupBlocks; b++) gf_free(ctx, t->group[g][b]);
    gf_free(ctx, t->group[g]);
  }
  gf_free(ctx, t->group);
  t->group = nullptr;
  t->groups = 0;
}

// New pages are zeroed, and a slot of 0 makes a lookup begin at the first section. Pages that
// exist keep their slots.
void pdf_xref_index_cover(gf_context* ctx, pdf_xref_index* x, int start, int count) {
  if (count <= 0) return;
  const int last = (start + count - 1) >> PDF_XREF_PAGE_BITS;
  grow_directory(ctx, x->page, x->pages, last + 1);
  for (int p = start >> PDF_XREF_PAGE_BITS; p <= last; p++)
    if (!x->page[p]) x->page[p] = static_cast<int32_t*>(gf_calloc(ctx, kPage, sizeof(int32_t)));
}

void pdf_xref_index_free(gf_context* ctx, pdf_xref_index* x) {
  for (int p = 0; p < x->pages; p++) gf_free(ctx, x->page[p]);
  gf_free(ctx, x->page);
  // Left empty rather than dangling, so the index can be covered anew.
  x->page = nullptr;
  x->pages = 0;
}

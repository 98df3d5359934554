/*
 * Builds, searches, chains and composes maps from character codes to values. New ranges enter a
 * splay tree whose nodes link by array index; pdf_sort_cmap then flattens it into sorted arrays of
 * 16-bit ranges, 32-bit ranges and one-to-many entries. Lookups read only those arrays, so added
 * ranges can't be found until the map is sorted. A code missing from a record is looked for in its
 * base, so a record's own entries win. pdf_compose_cmaps walks whole ranges of one chain to build
 * a new map, again through the tree and a final sort.
 */
#include "engine/content/cmap.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/string_util.h"
#include "engine/text/font.h"

namespace {

constexpr uint32_t NONE = PDF_CMAP_NODE_NONE;
// The top bit of parent_many is the one-to-many flag and the other 31 bits are the parent index.
// NONE must keep that bit clear, or parent_of couldn't give it back.
constexpr uint32_t MANY_BIT = 0x80000000u;
constexpr int FIRST_NODES = 256;
constexpr int FIRST_VALUES = 256;

uint32_t parent_of(const pdf_cmap_node& n) { return n.parent_many & ~MANY_BIT; }
bool is_many(const pdf_cmap_node& n) { return (n.parent_many & MANY_BIT) != 0; }
void set_parent(pdf_cmap_node& n, uint32_t p) { n.parent_many = (n.parent_many & MANY_BIT) | p; }

// Replaces the subtree at u by the one at v in u's parent.
void transplant(pdf_cmap* cmap, uint32_t u, uint32_t v) {
  // Changes only the link from the parent and the parent of v. Node u keeps its own links, which
  // remove_node still reads afterwards.
  pdf_cmap_node* nodes = cmap->nodes;
  uint32_t p = parent_of(nodes[u]);
  if (p == NONE) cmap->root = v;
  else if (nodes[p].left == u) nodes[p].left = v;
  else nodes[p].right = v;
  if (v != NONE) set_parent(nodes[v], p);
}

// Unlinks node z (its slot stays unused until flattening) and gives the node
// that took its place, or NONE.
uint32_t remove_node(pdf_cmap* cmap, uint32_t z) {
  pdf_cmap_node* nodes = cmap->nodes;
  if (nodes[z].left == NONE) {
    uint32_t r = nodes[z].right;
    transplant(cmap, z, r);
    return r;
  }
  if (nodes[z].right == NONE) {
    uint32_t r = nodes[z].left;
    transplant(cmap, z, r);
    return r;
  }
  // With two children, the smallest node of the right subtree takes the place of z, which keeps
  // the code order. It has no left child, so its left link is free for z's left subtree.
  uint32_t s = nodes[z].right;
  while (nodes[s].left != NONE) s = nodes[s].left;
  // When s isn't the direct child of z, its right subtree must first fill its old place, and s
  // then takes over the right subtree of z.
  if (parent_of(nodes[s]) != z) {
    transplant(cmap, s, nodes[s].right);
    nodes[s].right = nodes[z].right;
    set_parent(nodes[nodes[s].right], s);
  }
  transplant(cmap, z, s);
  nodes[s].left = nodes[z].left;
  set_parent(nodes[nodes[s].left], s);
  return s;
}

// Lifts x above its parent.
void rotate(pdf_cmap* cmap, uint32_t x) {
  pdf_cmap_node* nodes = cmap->nodes;
  // x must have a parent. The subtree b, whose codes lie between x and p, changes sides so that
  // the order holds.
  uint32_t p = parent_of(nodes[x]);
  uint32_t g = parent_of(nodes[p]);
  if (nodes[p].left == x) {
    uint32_t b = nodes[x].right;
    nodes[p].left = b;
    if (b != NONE) set_parent(nodes[b], p);
    nodes[x].right = p;
  } else {
    uint32_t b = nodes[x].left;
    nodes[p].right = b;
    if (b != NONE) set_parent(nodes[b], p);
    nodes[x].left = p;
  }
  set_parent(nodes[p], x);
  set_parent(nodes[x], g);
  if (g == NONE) cmap->root = x;
  else if (nodes[g].left == p) nodes[g].left = x;
  else nodes[g].right = x;
}

// Moves x to the root by rotations, which keeps recently used places near the top and long chains
// from lasting.
void splay(pdf_cmap* cmap, uint32_t x) {
  pdf_cmap_node* nodes = cmap->nodes;
  for (;;) {
    uint32_t p = parent_of(nodes[x]);
    if (p == NONE) break;
    uint32_t g = parent_of(nodes[p]);
    if (g == NONE) {
      rotate(cmap, x);
    } else if ((nodes[g].left == p) == (nodes[p].left == x)) {
      rotate(cmap, p);
      rotate(cmap, x);
    } else {
      rotate(cmap, x);
      rotate(cmap, x);
    }
  }
  cmap->root = x;
}

uint32_t first_in_order(const pdf_cmap_node* nodes, uint32_t n) {
  if (n == NONE) return NONE;
  while (nodes[n].left != NONE) n = nodes[n].left;
  return n;
}

// In-order successor through the parent links: splay trees can be deep, so
// the walks never recurse.
uint32_t next_in_order(const pdf_cmap_node* nodes, uint32_t n) {
  if (nodes[n].right != NONE) return first_in_order(nodes, nodes[n].right);
  uint32_t p = parent_of(nodes[n]);
  // Climbs out of right subtrees. The first ancestor reached from its left side is the next in
  // order; NONE means n was the last.
  while (p != NONE && nodes[p].right == n) {
    n = p;
    p = parent_of(nodes[p]);
  }
  return p;
}

uint32_t add_node(gf_context* ctx, pdf_cmap* cmap, uint32_t low, uint32_t high, uint32_t value, uint32_t parent,
                  int many) {
  if (cmap->node_count == cmap->node_capacity) {
    // Stops the doubling while the indexes are still below NONE.
    if (cmap->node_capacity >= int(NONE / 2)) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "too many ranges in cmap %s", cmap->name);
    int capacity = cmap->node_capacity ? cmap->node_capacity * 2 : FIRST_NODES;
    // May move the array, so node pointers taken before a call to add_node can't be used after it.
    cmap->nodes = gf_realloc_array_of(ctx, cmap->nodes, size_t(capacity));
    cmap->node_capacity = capacity;
  }
  uint32_t idx = uint32_t(cmap->node_count++);
  cmap->nodes[idx] = {low, high, value, NONE, NONE, parent | (many ? MANY_BIT : 0)};
  if (parent == NONE) cmap->root = idx;
  else if (high < cmap->nodes[parent].low) cmap->nodes[parent].left = idx;
  else cmap->nodes[parent].right = idx;
  return idx;
}

// Binary search that needs ranges sorted by code and disjoint; both limits are inclusive. Gives
// null when no range holds the code.
template <class Range>
const Range* find_range(const Range* ranges, int count, uint32_t code) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (code < ranges[mid].low) hi = mid - 1;
    else if (code > ranges[mid].high) lo = mid + 1;
    else return &ranges[mid];
  }
  return nullptr;
}

const pdf_cmap_multi* find_multi(const pdf_cmap* cmap, uint32_t code) {
  int lo = 0, hi = cmap->multi_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (code < cmap->multi_entries[mid].code) hi = mid - 1;
    else if (code > cmap->multi_entries[mid].code) lo = mid + 1;
    else return &cmap->multi_entries[mid];
  }
  return nullptr;
}

// Looks the code up in one record's ranges by searching them.
bool search_ranges(const pdf_cmap* cmap, uint32_t code, int* out) {
  if (code <= 0xFFFF) {
    if (const pdf_cmap_range16* r = find_range(cmap->short_ranges, cmap->short_count, code)) {
      *out = int(r->value + (code - r->low));
      return true;
    }
  }
  // Low codes can be here too: a range is stored as 32-bit when its value alone exceeds 0xFFFF, as
  // with code 0x41 mapped to 0x1F600.
  if (const pdf_cmap_range32* r = find_range(cmap->long_ranges, cmap->long_count, code)) {
    *out = int(r->value + (code - r->low));
    return true;
  }
  return false;
}

// Looks the code up in one record's ranges.
inline bool lookup_ranges(const pdf_cmap* cmap, uint32_t code, int* out) {
  if (code < 256 && cmap->low_codes) {
    // One bit for each code: 65 is bit 1 of word 2. A clear bit is a final miss for this record's
    // ranges, so no search follows.
    if (!(cmap->low_codes->found[code >> 5] >> (code & 31) & 1)) return false;
    *out = cmap->low_codes->value[code];
    return true;
  }
  return search_ranges(cmap, code, out);
}

template <class Range>
bool disjoint(const Range* ranges, int count) {
  for (int i = 0; i < count; i++)
    if (ranges[i].low > ranges[i].high || (i + 1 < count && ranges[i].high >= ranges[i + 1].low)) return false;
  return true;
}

// Enters the codes below 256 of sorted disjoint ranges, which the search
// finds in the one range that holds each.
template <class Range>
void enter_low_codes(const Range* ranges, int count, pdf_cmap_low_codes* low) {
  for (int i = 0; i < count && ranges[i].low < 256; i++)
    for (uint32_t code = ranges[i].low; code <= ranges[i].high && code < 256; code++) {
      low->value[code] = int(ranges[i].value + (code - ranges[i].low));
      low->found[code >> 5] |= 1u << (code & 31);
    }
}

// The low codes' table of a record whose ranges reach below 256, else none.
pdf_cmap_low_codes* new_low_codes(gf_context* ctx, const pdf_cmap* cmap) {
  // Looks only at the first range of each array, which is enough because they are sorted.
  const bool reaches = (cmap->short_count > 0 && cmap->short_ranges[0].low < 256) ||
                       (cmap->long_count > 0 && cmap->long_ranges[0].low < 256);
  if (!reaches) return nullptr;
  auto* low = gf_malloc_struct<pdf_cmap_low_codes>(ctx);
  if (disjoint(cmap->short_ranges, cmap->short_count) && disjoint(cmap->long_ranges, cmap->long_count)) {
    // The 16-bit ranges are searched first: theirs go in last.
    enter_low_codes(cmap->long_ranges, cmap->long_count, low);
    enter_low_codes(cmap->short_ranges, cmap->short_count, low);
  } else {
    // Overlapping ranges are entered by searching for each code, so the table gives exactly what
    // the binary search gives.
    for (uint32_t code = 0; code < 256; ++code)
      if (search_ranges(cmap, code, &low->value[code])) low->found[code >> 5] |= 1u << (code & 31);
  }
  return low;
}

}  // namespace

pdf_cmap* pdf_create_cmap(gf_context* ctx) {
  pdf_cmap* cmap = gf_malloc_struct<pdf_cmap>(ctx);
  cmap->refs = 1;
  cmap->drop = pdf_cmap_storable_drop;
  // Index 0 is a real node, so an empty tree needs NONE as its root.
  cmap->root = NONE;
  return cmap;
}

// Also gives up this record's reference to its base, which may free the chain below it.
void pdf_free_cmap(gf_context* ctx, pdf_cmap* cmap) {
  pdf_drop_cmap(ctx, cmap->base_cmap);
  gf_free(ctx, cmap->short_ranges);
  gf_free(ctx, cmap->long_ranges);
  gf_free(ctx, cmap->multi_entries);
  gf_free(ctx, cmap->values);
  gf_free(ctx, cmap->nodes);
  gf_free(ctx, cmap->low_codes);
  gf_free(ctx, cmap);
}

void pdf_cmap_storable_drop(gf_context* ctx, gf_storable* cmap) {
  pdf_free_cmap(ctx, reinterpret_cast<pdf_cmap*>(cmap));
}

pdf_cmap* pdf_keep_cmap(gf_context* ctx, pdf_cmap* cmap) { return cmap ? gf_keep(ctx, cmap) : nullptr; }

void pdf_drop_cmap(gf_context* ctx, pdf_cmap* cmap) {
  if (cmap && gf_drop_reference(ctx, cmap)) cmap->drop(ctx, reinterpret_cast<gf_storable*>(cmap));
}

// Adds up the chain from this record on and stops at the first one with a negative reference
// count, leaving out that one and its bases.
size_t pdf_cmap_size(gf_context*, pdf_cmap* cmap) {
  size_t size = 0;
  for (; cmap && cmap->refs >= 0; cmap = cmap->base_cmap)
    size += size_t(cmap->short_capacity) * sizeof(pdf_cmap_range16) +
            size_t(cmap->long_capacity) * sizeof(pdf_cmap_range32) +
            size_t(cmap->multi_capacity) * sizeof(pdf_cmap_multi) +
            (cmap->low_codes ? sizeof(pdf_cmap_low_codes) : 0);
  return size;
}

// Maps low..high to consecutive values from value on. With check_overlap the new range wins: older
// ranges are removed, trimmed or split around it during the descent. Without it the caller must
// know that nothing overlaps.
void pdf_add_cmap_range(gf_context* ctx, pdf_cmap* cmap, uint32_t low, uint32_t high, uint32_t value,
                        int check_overlap, int many) {
  if (low > high) {
    gf_warn(ctx, "range limits out of range in cmap %s", cmap->name);
    return;
  }
  uint32_t lt, gt, parent;
restart:
  lt = gt = parent = NONE;
  for (uint32_t cur = cmap->root; cur != NONE;) {
    pdf_cmap_node* n = &cmap->nodes[cur];
    if (check_overlap) {
      // The old range starts inside the new one, and its part beyond high is kept. Old 10..20 to
      // 100 and new 5..12 leave 13..20 to 103. The value must change first, as it needs the old
      // low. high + 1 can't wrap here because n->high is greater.
      if (low <= n->low && n->low <= high) {
        if (n->high <= high) {
          // Wholly covered: the descent goes on from the node that took its place.
          cur = remove_node(cmap, cur);
          continue;
        }
        n->value += high + 1 - n->low;
        n->low = high + 1;
      } else if (n->low < low && low <= n->high) {
        if (n->high > high) {
          // The new range splits this one; its tail goes in again. Nothing
          // else can overlap, and the insertion splayed the tree, so the
          // descent starts over.
          uint32_t tail_high = n->high;
          // Old 10..20 to 100 split by new 13..15 keeps 10..12 and puts 16..20 back with value
          // 106.
          uint32_t tail_value = n->value + (high + 1 - n->low);
          int tail_many = is_many(*n);
          n->high = low - 1;
          // The tail needs no overlap check, since the old range held its codes alone. Adding it
          // may move the node array, so n is invalid afterwards.
          pdf_add_cmap_range(ctx, cmap, high + 1, tail_high, tail_value, 0, tail_many);
          goto restart;
        }
        n->high = low - 1;
      }
    }
    // When the descent ends, lt is the nearest range above the new one, gt the nearest below, and
    // parent the node it would hang from.
    parent = cur;
    if (high < n->low) {
      lt = cur;
      cur = n->left;
    } else {
      gt = cur;
      cur = n->right;
    }
  }

  if (!many) {
    pdf_cmap_node* nodes = cmap->nodes;
    // Two touching ranges can be one if value minus low is equal: 10..19 to 100 and 20..29 to 110
    // both give 90. One-to-many nodes are left out, as their value is a position in the values
    // array.
    uint32_t offset = value - low;
    auto continues = [&](uint32_t i) { return i != NONE && !is_many(nodes[i]) && nodes[i].value - nodes[i].low == offset; };
    bool after_lt = high != 0xFFFFFFFF && continues(lt) && nodes[lt].low == high + 1;
    // A range that only widens a neighbour still splays the deepest node it
    // passed (lt or gt), as an insertion does: without that, a deep chain
    // left by codes added in order is walked whole by every later code.
    if (low != 0 && continues(gt) && nodes[gt].high == low - 1) {
      nodes[gt].high = high;
      // The new range closes the gap between both neighbours, so gt takes over the codes of lt as
      // well.
      if (after_lt) {
        nodes[gt].high = nodes[lt].high;
        remove_node(cmap, lt);
      }
      // If the deepest node was lt, it has just been removed, so gt is lifted in its place.
      splay(cmap, after_lt && parent == lt ? gt : parent);
      return;
    }
    if (after_lt) {
      nodes[lt].low = low;
      nodes[lt].value = value;
      splay(cmap, parent);
      return;
    }
  }
  splay(cmap, add_node(ctx, cmap, low, high, value, parent, many));
}

// Stores the count followed by the values, and the node keeps the offset of the count. With
// value_count at 10, three values fill slots 10 to 13 and the next entry starts at 14. Any earlier
// mapping of the code is replaced. A negative count is ignored.
void pdf_add_cmap_one_to_many(gf_context* ctx, pdf_cmap* cmap, uint32_t code, const int* values, int count) {
  if (count < 0) return;
  if (cmap->value_count + count + 1 > cmap->value_capacity) {
    size_t need = size_t(cmap->value_count) + size_t(count) + 1;
    size_t capacity = cmap->value_capacity ? size_t(cmap->value_capacity) : FIRST_VALUES;
    while (capacity < need) capacity *= 2;
    if (capacity > 0x7FFFFFFF) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "too many ranges in cmap %s", cmap->name);
    cmap->values = gf_realloc_array_of(ctx, cmap->values, capacity);
    cmap->value_capacity = int(capacity);
  }
  uint32_t offset = uint32_t(cmap->value_count);
  cmap->values[offset] = count;
  std::memcpy(cmap->values + offset + 1, values, size_t(count) * sizeof(int));
  cmap->value_count += count + 1;
  pdf_add_cmap_range(ctx, cmap, code, code, offset, 1, 1);
}

// Counts each kind in one pass over the tree and fills exactly sized arrays in a second, in code
// order as the binary searches need. Ranges added after a sort start a new tree, and the next sort
// replaces the arrays with that tree's content alone.
void pdf_sort_cmap(gf_context* ctx, pdf_cmap* cmap) {
  if (!cmap->nodes) return;
  const pdf_cmap_node* nodes = cmap->nodes;
  int n_short = 0, n_long = 0, n_multi = 0;
  for (uint32_t i = first_in_order(nodes, cmap->root); i != NONE; i = next_in_order(nodes, i)) {
    const pdf_cmap_node& n = nodes[i];
    if (is_many(n)) ++n_multi;
    else if (n.low > 0xFFFF || n.high > 0xFFFF || n.value > 0xFFFF) ++n_long;
    else ++n_short;
  }
  // All three arrays are allocated before the map is touched, so a failure here leaves it as it
  // was.
  gf_block_guard s(ctx, gf_malloc_array(ctx, size_t(n_short), sizeof(pdf_cmap_range16)));
  gf_block_guard l(ctx, gf_malloc_array(ctx, size_t(n_long), sizeof(pdf_cmap_range32)));
  gf_block_guard m(ctx, gf_malloc_array(ctx, size_t(n_multi), sizeof(pdf_cmap_multi)));
  // This table describes the old ranges, so it must go before they are replaced.
  gf_free(ctx, cmap->low_codes);
  cmap->low_codes = nullptr;
  auto* sp = static_cast<pdf_cmap_range16*>(s.get());
  auto* lp = static_cast<pdf_cmap_range32*>(l.get());
  auto* mp = static_cast<pdf_cmap_multi*>(m.get());
  for (uint32_t i = first_in_order(nodes, cmap->root); i != NONE; i = next_in_order(nodes, i)) {
    const pdf_cmap_node& n = nodes[i];
    if (is_many(n)) *mp++ = {n.low, n.value};
    else if (n.low > 0xFFFF || n.high > 0xFFFF || n.value > 0xFFFF) *lp++ = {n.low, n.high, n.value};
    else *sp++ = {uint16_t(n.low), uint16_t(n.high), uint16_t(n.value)};
  }
  gf_free(ctx, cmap->short_ranges);
  gf_free(ctx, cmap->long_ranges);
  gf_free(ctx, cmap->multi_entries);
  cmap->short_ranges = static_cast<pdf_cmap_range16*>(s.release());
  cmap->long_ranges = static_cast<pdf_cmap_range32*>(l.release());
  cmap->multi_entries = static_cast<pdf_cmap_multi*>(m.release());
  cmap->short_count = cmap->short_capacity = n_short;
  cmap->long_count = cmap->long_capacity = n_long;
  cmap->multi_count = cmap->multi_capacity = n_multi;
  // Must follow the swap because it reads the new arrays. If it throws, low_codes is still null
  // and lookups use the binary search.
  cmap->low_codes = new_low_codes(ctx, cmap);
  gf_free(ctx, cmap->nodes);
  cmap->nodes = nullptr;
  cmap->node_count = cmap->node_capacity = 0;
  cmap->root = NONE;
}

void pdf_set_usecmap(gf_context* ctx, pdf_cmap* cmap, pdf_cmap* base) {
  pdf_cmap* old = cmap->base_cmap;
  // Takes the new reference before dropping the old one, so setting the same base again can't free
  // it.
  cmap->base_cmap = pdf_keep_cmap(ctx, base);
  pdf_drop_cmap(ctx, old);
  // Code spaces are inherited only when the map has none of its own.
  if (cmap->space_count == 0 && base) {
    cmap->space_count = base->space_count;
    std::memcpy(cmap->spaces, base->spaces, sizeof cmap->spaces);
  }
}

// Gives the value from the first record in the chain whose ranges hold the code, or -1.
// One-to-many entries are passed over; pdf_search_cmap_full reads those.
int pdf_search_cmap(const pdf_cmap* cmap, uint32_t code) {
  int value;
  for (; cmap; cmap = cmap->base_cmap)
    if (lookup_ranges(cmap, code, &value)) return value;
  return -1;
}

namespace {

// The first code at or after `code` inside one of the sorted disjoint ranges.
template <class Range>
uint32_t next_in_ranges(const Range* ranges, int count, uint32_t code) {
  // Finds the first range that ends at or after the code. With 10..19 and 30..39, code 15 gives
  // 15, code 20 gives 30 and code 40 gives UINT32_MAX.
  const Range* r = std::lower_bound(ranges, ranges + count, code,
                                    [](const Range& range, uint32_t c) { return range.high < c; });
  if (r == ranges + count) return UINT32_MAX;
  return std::max<uint32_t>(code, r->low);
}

}  // namespace

pdf_cmap_walk::pdf_cmap_walk(const pdf_cmap* cmap) : cmap_(cmap) {
  for (; cmap; cmap = cmap->base_cmap) {
    // A chain longer than the fixed level array makes each lookup go through the ordinary search.
    if (count_ == kLevels) {
      plain_ = true;
      return;
    }
    levels_[count_++] = {cmap, 0, 0};
  }
}

// Keeps a cursor in each range array, so a run of rising codes passes each range once instead of
// searching again. A smaller code than the last one sends the cursors back to the start. Skipping
// ranges this way relies on sorted, disjoint arrays.
int pdf_cmap_walk::lookup(uint32_t code) {
  if (plain_) return pdf_lookup_cmap(cmap_, code);
  if (code < last_)
    for (int i = 0; i < count_; i++) levels_[i].next_short = levels_[i].next_long = 0;
  last_ = code;
  for (int i = 0; i < count_; i++) {
    level& l = levels_[i];
    if (code <= 0xFFFF) {
      const pdf_cmap_range16* r = l.cmap->short_ranges;
      while (l.next_short < l.cmap->short_count && r[l.next_short].high < code) l.next_short++;
      if (l.next_short < l.cmap->short_count && r[l.next_short].low <= code)
        return int(r[l.next_short].value + (code - r[l.next_short].low));
    }
    const pdf_cmap_range32* r = l.cmap->long_ranges;
    while (l.next_long < l.cmap->long_count && r[l.next_long].high < code) l.next_long++;
    if (l.next_long < l.cmap->long_count && r[l.next_long].low <= code)
      return int(r[l.next_long].value + (code - r[l.next_long].low));
  }
  return -1;
}

bool pdf_cmap_ranges_disjoint(const pdf_cmap* cmap) {
  for (; cmap; cmap = cmap->base_cmap)
    if (!disjoint(cmap->short_ranges, cmap->short_count) || !disjoint(cmap->long_ranges, cmap->long_count))
      return false;
  return true;
}

// Takes the smallest candidate over the whole chain, so a caller can skip codes that no range
// covers. UINT32_MAX means none was found; one-to-many entries aren't considered.
uint32_t pdf_cmap_next_ranged_code(const pdf_cmap* cmap, uint32_t code) {
  uint32_t next = UINT32_MAX;
  for (; cmap; cmap = cmap->base_cmap) {
    if (code <= 0xFFFF) next = std::min(next, next_in_ranges(cmap->short_ranges, cmap->short_count, code));
    next = std::min(next, next_in_ranges(cmap->long_ranges, cmap->long_count, code));
  }
  return next;
}

// Tries a record's ranges, then its one-to-many entries, then its base. The result is the stored
// count, which can exceed the number of values copied, so callers must not read more than
// PDF_CMAP_MAX_MANY. A miss gives 0.
int pdf_search_cmap_full(const pdf_cmap* cmap, uint32_t code, int* out) {
  for (; cmap; cmap = cmap->base_cmap) {
    if (lookup_ranges(cmap, code, out)) return 1;
    if (const pdf_cmap_multi* m = find_multi(cmap, code)) {
      const int* v = cmap->values + m->offset;
      int count = v[0];
      // The caller's buffer holds PDF_CMAP_MAX_MANY values.
      std::memcpy(out, v + 1, size_t(count < PDF_CMAP_MAX_MANY ? count : PDF_CMAP_MAX_MANY) * sizeof(int));
      return count;
    }
  }
  return 0;
}

extern "C" {
extern pdf_cmap_range16 pdf_cmap_packed_short[];  // the first of the packed tables
extern const unsigned char pdf_cmap_packed_end[];  // just past the last
}

// The size is the distance between two symbols, which holds only while the packed tables lie
// together in that order.
const void* pdf_builtin_cmap_bytes(size_t* size) {
  const auto* begin = reinterpret_cast<const unsigned char*>(pdf_cmap_packed_short);
  *size = size_t(pdf_cmap_packed_end - begin);
  return begin;
}

// Needs pdf_builtin_cmaps sorted in strcmp order. It gives the shared record itself and adds no
// reference.
pdf_cmap* pdf_builtin_cmap_by_name(const char* name) {
  int lo = 0, hi = pdf_builtin_cmap_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(name, pdf_builtin_cmaps[mid].name);
    if (c < 0) hi = mid - 1;
    else if (c > 0) lo = mid + 1;
    else return &pdf_builtin_cmaps[mid];
  }
  return nullptr;
}

pdf_cmap* pdf_load_builtin_cmap(gf_context* ctx, const char* name) {
  pdf_cmap* cmap = pdf_builtin_cmap_by_name(name);
  if (!cmap) gf_throw(ctx, GF_ERROR_GENERIC, "CMap305: no builtin cmap file: %s", name);
  gf_note_kept_bytes_use(ctx);  // its tables are read in place
  if (cmap->base_cmap_name[0] && !cmap->base_cmap) {
    pdf_cmap* base = pdf_builtin_cmap_by_name(cmap->base_cmap_name);
    if (!base) gf_throw(ctx, GF_ERROR_GENERIC, "CMap312: no builtin cmap file: %s", cmap->base_cmap_name);
    // The base is loaded before it is linked, so that it has already inherited its own code spaces
    // when pdf_set_usecmap copies them. Once linked, later loads skip this step.
    pdf_load_builtin_cmap(ctx, base->name);
    pdf_set_usecmap(ctx, cmap, base);
  }
  return cmap;
}

// Covers one-byte codes only: 0 to 255, each mapped to itself.
pdf_cmap* pdf_new_identity_cmap(gf_context* ctx) {
  pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
  gf_strlcpy(cmap->name, "Identity-H", sizeof cmap->name);
  cmap->space_count = 1;
  cmap->spaces[0] = {1, 0x00, 0xFF};
  pdf_add_cmap_range(ctx, cmap.get(), 0, 0xFF, 0, 0, 0);
  pdf_sort_cmap(ctx, cmap.get());
  return cmap.release();
}

// Gives the number of bytes used, which is at least 1 for non-empty input, so a caller's loop
// moves on. *out stays 0 when nothing matches.
int pdf_decode_and_map_code(const pdf_cmap* cmap, const unsigned char* bytes, size_t len, int* out) {
  *out = 0;
  if (len == 0) return 0;
  int n = 1;
  uint32_t c = 0;
  bool found = false;
  // Tries longer codes only while no code space has matched, so the shortest match wins. Without a
  // match the first byte alone is used.
  for (int k = 1; k <= 4 && size_t(k) <= len && !found; ++k) {
    c = c << 8 | bytes[k - 1];
    for (int i = 0; i < cmap->space_count; ++i) {
      const pdf_cmap_space& s = cmap->spaces[i];
      if (s.n == k && s.low <= c && c <= s.high) {
        n = k;
        found = true;
        break;
      }
    }
  }
  if (n > 2) return 1;
  int v = n == 1 ? bytes[0] : bytes[0] << 8 | bytes[1];
  for (int i = 0; i < cmap->short_count; ++i) {
    const pdf_cmap_range16& r = cmap->short_ranges[i];
    // Reads the ranges from value to code: for 0x20..0x7E with value 1, the input 0x22 gives 0x20
    // + 33 = 0x41.
    if (r.value <= v && v <= r.value + (r.high - r.low)) {
      *out = r.low + (v - r.value);
      return n;
    }
  }
  return 1;
}

namespace {

// The mapping of a CMap chain over a run of codes, visited in code order with
// the precedence the lookups give: a record's 16-bit ranges, its 32-bit
// ranges, its one-to-many entries, then its base. Work grows with the number
// of ranges met, never with the number of codes they cover.
template <class Sink>
class chain_walk {
 public:
  explicit chain_walk(Sink& sink) : sink_(sink) {}

  // Reports the mappings of codes a to b, both included, from this layer down. Layers without
  // entries are skipped first, and codes that the end of the chain leaves unmapped are not
  // reported.
  void run(const pdf_cmap* cmap, int layer, uint64_t a, uint64_t b) {
    for (;;) {
      if (!cmap) return;
      if (count(cmap, layer)) break;
      if (++layer == 3) {
        cmap = cmap->base_cmap;
        layer = 0;
      }
    }
    // The first code not yet handled. It is 64 bits wide so that stepping past 0xFFFFFFFF doesn't
    // wrap to 0.
    uint64_t pos = a;
    int n = count(cmap, layer);
    for (int i = first_ending_at_or_after(cmap, layer, a); i < n; ++i) {
      uint64_t low = low_of(cmap, layer, i), high = high_of(cmap, layer, i);
      if (low > b) break;
      uint64_t s0 = low > a ? low : a, s1 = high < b ? high : b;
      // Codes this layer lacks go to the layers below before its own range is reported. For 0..20
      // with one range 5..9, the order is 0..4 below, 5..9 here, then 10..20 below.
      if (s0 > pos) gap(cmap, layer, pos, s0 - 1);
      if (layer == 2) {
        const pdf_cmap_multi& m = cmap->multi_entries[i];
        sink_.many(m.code, cmap->values + m.offset);
      } else {
        uint32_t value = layer == 0 ? cmap->short_ranges[i].value : cmap->long_ranges[i].value;
        // The value is moved to the clipped start: for 10..19 to 100 entered at 15, it is 105.
        sink_.plain(uint32_t(s0), uint32_t(s1), uint32_t(value + (s0 - low)));
      }
      pos = s1 + 1;
    }
    if (pos <= b) gap(cmap, layer, pos, b);
  }

 private:
  // Hands the codes to the next layer, or to the first layer of the base after the last one.
  // Recursion depth thus follows the length of the chain and not the number of ranges.
  void gap(const pdf_cmap* cmap, int layer, uint64_t a, uint64_t b) {
    if (layer == 2) run(cmap->base_cmap, 0, a, b);
    else run(cmap, layer + 1, a, b);
  }
  static int count(const pdf_cmap* c, int layer) {
    return layer == 0 ? c->short_count : layer == 1 ? c->long_count : c->multi_count;
  }
  static uint64_t low_of(const pdf_cmap* c, int layer, int i) {
    return layer == 0 ? c->short_ranges[i].low : layer == 1 ? c->long_ranges[i].low : c->multi_entries[i].code;
  }
  static uint64_t high_of(const pdf_cmap* c, int layer, int i) {
    return layer == 0 ? c->short_ranges[i].high : layer == 1 ? c->long_ranges[i].high : c->multi_entries[i].code;
  }
  static int first_ending_at_or_after(const pdf_cmap* c, int layer, uint64_t a) {
    int lo = 0, hi = count(c, layer);
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (high_of(c, layer, mid) < a) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // Held by reference, so pdf_compose_cmaps can change the sink's low and value between runs of
  // the same walk.
  Sink& sink_;
};

bool surrogate_pair(int hi, int lo) { return hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF; }

// Adds what the to-Unicode chain gives for the codes of one encoding range
// to the CID-to-Unicode CMap.
struct compose_sink {
  gf_context* ctx;
  pdf_cmap* out;
  uint32_t low, value;  // the encoding range: code c gives CID value + c - low

  uint32_t cid(uint32_t code) const { return value + (code - low); }

  void plain(uint32_t c0, uint32_t c1, uint32_t u) {
    uint32_t d0 = cid(c0), span = c1 - c0;
    if (span > 0xFFFFFFFF - d0) {
      // The CIDs wrap past 2^32 - 1: two ranges.
      uint32_t first = 0xFFFFFFFF - d0;
      pdf_add_cmap_range(ctx, out, d0, 0xFFFFFFFF, u, 1, 0);
      pdf_add_cmap_range(ctx, out, 0, span - first - 1, u + first + 1, 1, 0);
    } else {
      // Added with the overlap check because several codes may give the same CID; the one added
      // later wins.
      pdf_add_cmap_range(ctx, out, d0, d0 + span, u, 1, 0);
    }
  }

  void many(uint32_t code, const int* v) {
    int n = v[0];
    uint32_t d = cid(code);
    if (n == 1) {
      pdf_add_cmap_range(ctx, out, d, d, uint32_t(v[1]), 1, 0);
    } else if (n == 2 && surrogate_pair(v[1], v[2])) {
      // Joins the pair into one code point: D83D DE00 gives 0x1F600.
      pdf_add_cmap_range(ctx, out, d, d, uint32_t((v[1] - 0xD800) * 0x400 + (v[2] - 0xDC00) + 0x10000), 1, 0);
    } else if (n >= 2 && n <= PDF_CMAP_MAX_MANY) {
      pdf_add_cmap_one_to_many(ctx, out, d, v + 1, n);
    } else if (n > PDF_CMAP_MAX_MANY) {
      gf_warn(ctx, "ignoring one to many mapping in cmap %s", out->name);
    }
  }
};

}  // namespace

// Builds the map from the encoding's values to what to_unicode gives for the same codes. The
// encoding's base is composed separately and linked as the base of the result, so the encoding's
// own ranges still take precedence. Only its 16-bit and 32-bit ranges are read, so it must be
// sorted beforehand.
pdf_cmap* pdf_compose_cmaps(gf_context* ctx, pdf_cmap* encoding, pdf_cmap* to_unicode) {
  pdf_cmap_holder out(ctx, pdf_create_cmap(ctx));
  if (encoding->base_cmap) {
    pdf_cmap_holder base(ctx, pdf_compose_cmaps(ctx, encoding->base_cmap, to_unicode));
    // The result takes its own reference, so the holder can let go of the base.
    pdf_set_usecmap(ctx, out.get(), base.get());
  }
  compose_sink sink{ctx, out.get(), 0, 0};
  chain_walk<compose_sink> walk(sink);
  for (int i = 0; i < encoding->short_count; ++i) {
    const pdf_cmap_range16& r = encoding->short_ranges[i];
    sink.low = r.low;
    sink.value = r.value;
    walk.run(to_unicode, 0, r.low, r.high);
  }
  for (int i = 0; i < encoding->long_count; ++i) {
    const pdf_cmap_range32& r = encoding->long_ranges[i];
    sink.low = r.low;
    sink.value = r.value;
    walk.run(to_unicode, 0, r.low, r.high);
  }
  // Until this flattening the composed ranges exist only in the tree, where lookups can't see
  // them.
  pdf_sort_cmap(ctx, out.get());
  return out.release();
}

/*
 * Creates, searches, empties and releases two tables that hang from the tree given by qm_tree:
 * font substitutions and cached font bytes. Both creators return the table already in the slot
 * without raising its refs, and give null when there is no tree. The two name lookups share one
 * template and differ only in the predicates they pass for aliases. The drop functions unhook the
 * table first and free its contents only if they get a pointer back.
 */
#include "engine/text/fontmap.h"

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/text/font.h"

namespace {

int second_callback(gf_context*) { return 0; }

qm_fontmap_context* table_of(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree ? tree->fontmap : nullptr;
}

// The first entry with this name, then the entry its alias rule leads to;
// `follows` says whether an entry's alias is taken, `found` whether an entry
// that does not follow counts as found.
template <class Follows, class Found>
int lookup(gf_context* ctx, const char* name, qm_fontmap_entry* out, Follows follows, Found found) {
  qm_fontmap_context* table = table_of(ctx);
  if (!table || table->count <= 0 || !name) return -1;
  for (int i = 0; i < table->count; ++i) {
    const qm_fontmap_entry& e = table->entries[i];
    if (std::strcmp(e.name, name) != 0) continue;
    int index = i;
    // Only one alias step is taken: if entry 2 has alias 5 and entry 5 has alias 7, the result is
    // 5. Both callers' follows predicates require alias >= 0, so the index needs only the upper
    // check below.
    if (follows(e)) {
      index = e.alias;
    } else if (!found(e)) {
      return -1;
    }
    if (index >= table->count) return -1;
    // Written only on success; a miss leaves the caller's record as it was.
    if (out) *out = table->entries[index];
    return index;
  }
  return -1;
}

}  // namespace

int qm_fontmap_message(gf_context*, int, const char*, va_list) { return 0; }

qm_fontmap_context* qm_new_fontmap_context(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  if (!tree) return nullptr;
  if (tree->fontmap) return tree->fontmap;
  // count and entries are not set here; the lookups and the drop rely on them starting at zero.
  qm_fontmap_context* table = gf_malloc_struct<qm_fontmap_context>(ctx);
  table->refs = 1;
  table->message = qm_fontmap_message;
  table->second = second_callback;
  tree->fontmap = table;
  return table;
}

void qm_drop_fontmap_context(gf_context* ctx) {
  qm_fontmap_context* table = qm_unhook_sub_context(ctx, &qm_context::fontmap);
  if (!table) return;
  for (int i = 0; i < table->count; ++i) {
    gf_drop_font(ctx, table->entries[i].font);
    gf_free(ctx, table->entries[i].data);
  }
  gf_free(ctx, table->entries);
  gf_free(ctx, table);
}

int qm_lookup_fontmap(gf_context* ctx, const char* name, qm_fontmap_entry* out) {
  return lookup(
      ctx, name, out,
      [](const qm_fontmap_entry& e) { return e.alias >= 0 && (e.flags & QM_FONTMAP_FOLLOW_ALIAS); },
      [](const qm_fontmap_entry&) { return true; });
}

// With alias 3, a flagged entry yields itself here and entry 3 in qm_lookup_fontmap; without the
// flag the two results swap.
int qm_lookup_fontmap_alt(gf_context* ctx, const char* name, qm_fontmap_entry* out) {
  return lookup(
      ctx, name, out,
      [](const qm_fontmap_entry& e) { return e.alias >= 0 && !(e.flags & QM_FONTMAP_FOLLOW_ALIAS); },
      [](const qm_fontmap_entry& e) { return (e.flags & QM_FONTMAP_FOLLOW_ALIAS) != 0; });
}

qm_fontdata_context* qm_new_fontdata_context(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  if (!tree) return nullptr;
  if (tree->fontdata) return tree->fontdata;
  auto* cache = static_cast<qm_fontdata_context*>(gf_malloc_no_throw(ctx, sizeof(qm_fontdata_context)));
  if (!cache) {
    gf_warn(ctx, "qm_new_fontdata_context: メモリーエラー");
    return nullptr;
  }
  // The tree's slot is set only after both allocations succeed, so a failure here leaves it empty
  // and a later call can try again.
  auto* entries = static_cast<qm_fontdata_entry*>(
      gf_malloc_array_no_throw(ctx, QM_FONTDATA_GROWTH, sizeof(qm_fontdata_entry)));
  if (!entries) {
    gf_free(ctx, cache);
    gf_warn(ctx, "qm_new_fontdata_context(1): メモリーエラー");
    return nullptr;
  }
  std::memset(entries, 0, QM_FONTDATA_GROWTH * sizeof(qm_fontdata_entry));
  *cache = qm_fontdata_context{1, 0, QM_FONTDATA_GROWTH, entries};
  tree->fontdata = cache;
  return cache;
}

void qm_drop_fontdata_context(gf_context* ctx) {
  qm_fontdata_context* cache = qm_unhook_sub_context(ctx, &qm_context::fontdata);
  if (!cache) return;
  for (int i = 0; i < cache->count; ++i)
    if (!cache->entries[i].borrowed) gf_free(ctx, cache->entries[i].data);
  gf_free(ctx, cache->entries);
  gf_free(ctx, cache);
}

void qm_clear_fontdata_context(gf_context* ctx) {
  std::vector<void*> blocks;
  qm_clear_fontdata_context_into(ctx, &blocks);
  for (void* b : blocks) gf_free(ctx, b);
}

void qm_clear_fontdata_context_into(gf_context* ctx, std::vector<void*>* blocks) {
  qm_context* tree = qm_tree(ctx);
  qm_fontdata_context* cache = tree ? tree->fontdata : nullptr;
  if (!cache) return;
  for (int i = 0; i < cache->count; ++i) {
    // Owned blocks are collected before data is cleared, since the pointer in the entry is about
    // to be lost.
    if (!cache->entries[i].borrowed && cache->entries[i].data) blocks->push_back(cache->entries[i].data);
    cache->entries[i].data = nullptr;
    cache->entries[i].size = 0;
    cache->entries[i].borrowed = 0;
  }
  cache->count = 0;
}

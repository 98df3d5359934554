#include "engine/foundation/hash.h"

#include <cstring>

#include "engine/foundation/memory.h"

namespace {

unsigned hash_key(const unsigned char* key, int len) {
  unsigned h = 0;
  for (int i = 0; i < len; i++) {
    h += key[i];
    h *= 1025;
    h ^= h >> 6;
  }
  h *= 9;
  h ^= h >> 11;
  h *= 32769;
  return h;
}

int home_slot(const gf_hash_table* t, const void* key) {
  return static_cast<int>(hash_key(static_cast<const unsigned char*>(key), t->keylen) %
                          static_cast<unsigned>(t->size));
}

bool same_key(const gf_hash_table* t, const gf_hash_entry& e, const void* key) {
  return std::memcmp(e.key, key, t->keylen) == 0;
}

// Slot index of the key, or -1. Probes at most every slot once.
int find_slot(const gf_hash_table* t, const void* key) {
  int pos = home_slot(t, key);
  for (int n = 0; n < t->size; n++) {
    const gf_hash_entry& e = t->ents[pos];
    if (!e.val) return -1;
    if (same_key(t, e, key)) return pos;
    pos = pos + 1 == t->size ? 0 : pos + 1;
  }
  return -1;
}

}  // namespace

gf_hash_table* gf_new_hash_table(gf_context* ctx, int initial_size, int keylen, int lock,
                                 void (*drop_val)(gf_context*, void*)) {
  if (keylen < 1) keylen = 1;
  if (keylen > GF_HASH_MAX_KEY) keylen = GF_HASH_MAX_KEY;
  // A table of no slots could hold nothing and home every key at a division by zero.
  if (initial_size == 0) initial_size = 1;
  gf_hash_table* t = gf_malloc_struct<gf_hash_table>(ctx);
  t->keylen = keylen;
  t->size = initial_size;
  t->load = 0;
  t->lock = lock;
  t->drop_val = drop_val;
  try {
    gf_try_scope guard(ctx);
    // A negative size converts to a huge count, which the array allocator refuses.
    t->ents = static_cast<gf_hash_entry*>(
        gf_malloc_array(ctx, static_cast<size_t>(static_cast<ptrdiff_t>(initial_size)), sizeof(gf_hash_entry)));
  } catch (const gf_error&) {
    gf_free(ctx, t);
    gf_rethrow(ctx);
  }
  std::memset(t->ents, 0, sizeof(gf_hash_entry) * initial_size);
  return t;
}

void gf_drop_hash_table(gf_context* ctx, gf_hash_table* table) {
  if (!table) return;
  if (table->drop_val)
    for (int i = 0; i < table->size; i++)
      if (table->ents[i].val) table->drop_val(ctx, table->ents[i].val);
  gf_free(ctx, table->ents);
  gf_free(ctx, table);
}

void* gf_hash_find(gf_context*, gf_hash_table* table, const void* key) {
  const int pos = find_slot(table, key);
  return pos < 0 ? nullptr : table->ents[pos].val;
}

void* gf_hash_insert_slot(gf_context* ctx, gf_hash_table* table, const void* key, void* val) {
  // Only a caller that bypassed the growth of gf_hash_insert can fill the
  // table; probing a full table would never end, so it grows after all.
  if (table->load >= table->size) gf_hash_resize(ctx, table, table->size * 2);
  int pos = home_slot(table, key);
  for (;;) {
    gf_hash_entry& e = table->ents[pos];
    if (!e.val) {
      std::memcpy(e.key, key, table->keylen);
      e.val = val;
      table->load++;
      return nullptr;
    }
    if (same_key(table, e, key)) {
      gf_warn(ctx, e.val == val ? "assert: overwrite hash slot with same value"
                                : "assert: overwrite hash slot with different value!");
      return e.val;
    }
    pos = pos + 1 == table->size ? 0 : pos + 1;
  }
}

void* gf_hash_insert(gf_context* ctx, gf_hash_table* table, const void* key, void* val) {
  if (table->load > table->size * 8 / 10) gf_hash_resize(ctx, table, table->size * 2);
  return gf_hash_insert_slot(ctx, table, key, val);
}

void gf_hash_resize(gf_context* ctx, gf_hash_table* table, int new_size) {
  if (new_size < table->load * 8 / 10) {
    gf_warn(ctx, "assert: resize hash too small");
    return;
  }
  gf_hash_entry* ents;
  if (table->lock >= 0) {
    // Allocating may scavenge the store, which needs this very lock.
    gf_unlock(ctx, table->lock);
    ents = static_cast<gf_hash_entry*>(gf_malloc_array_no_throw(ctx, new_size, sizeof(gf_hash_entry)));
    gf_lock(ctx, table->lock);
    if (table->size >= new_size) {
      // Another thread grew the table meanwhile.
      gf_free(ctx, ents);
      return;
    }
  } else {
    ents = static_cast<gf_hash_entry*>(gf_malloc_array_no_throw(ctx, new_size, sizeof(gf_hash_entry)));
  }
  if (!ents) gf_throw(ctx, GF_ERROR_GENERIC, "HASH177:リサイズ失敗; メモリ不足");
  std::memset(ents, 0, sizeof(gf_hash_entry) * new_size);
  gf_hash_entry* old = table->ents;
  const int old_size = table->size;
  table->ents = ents;
  table->size = new_size;
  table->load = 0;
  for (int i = 0; i < old_size; i++)
    if (old[i].val) gf_hash_insert_slot(ctx, table, old[i].key, old[i].val);
  gf_free(ctx, old);
}

void gf_hash_remove_slot(gf_hash_table* table, int slot) {
  gf_hash_entry* ents = table->ents;
  const int size = table->size;
  ents[slot].val = nullptr;
  int hole = slot;
  // Backward shift: pull later entries of the probe run into the hole when
  // that keeps them reachable from their home slot.
  for (int j = hole + 1 == size ? 0 : hole + 1; ents[j].val; j = j + 1 == size ? 0 : j + 1) {
    const int home = home_slot(table, ents[j].key);
    const bool reachable = hole < j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (reachable) {
      ents[hole] = ents[j];
      ents[j].val = nullptr;
      hole = j;
    }
  }
  table->load--;
}

void gf_hash_remove(gf_context* ctx, gf_hash_table* table, const void* key) {
  const int pos = find_slot(table, key);
  if (pos < 0) {
    gf_warn(ctx, "assert: remove non-existent hash entry");
    return;
  }
  gf_hash_remove_slot(table, pos);
}

/*
 * Caches values as entries that sit in a recency list and, when their key can be hashed, in a hash
 * index too. An entry comes in through gf_store_item, which makes room first, then indexes it,
 * then links it and counts its size. Every way out, be it eviction, reaping, filtering or removal,
 * goes through take_out under lock 0 and then free_victims after the lock is released. Reference
 * counts decide what may go: eviction looks for values with a count of one, reaping for keys whose
 * objects have no holders but keys. Evicting returns with lock 0 held again, reaping returns with
 * it released, so callers must unlock or not accordingly.
 */
#include "engine/foundation/store.h"

#include <cstring>

#include "engine/foundation/hash.h"
#include "engine/foundation/memory.h"

namespace {

// The tail has a null prev and still counts as linked; a self-link alone marks an entry outside
// the list.
bool linked(const gf_store_entry* e) { return e->prev != e; }

void link_most_recent(gf_store* s, gf_store_entry* e) {
  e->next = nullptr;
  e->prev = s->head;
  if (s->head)
    s->head->next = e;
  else
    s->tail = e;
  s->head = e;
}

// A null neighbour means the entry is at that end, so the store's own end pointer moves instead.
void unlink(gf_store* s, gf_store_entry* e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    s->tail = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    s->head = e->prev;
  e->prev = e->next = e;
}

// The hash key of a value type and key, or false when the key type cannot hash it.
bool make_hash(gf_context* ctx, gf_store_hash* hash, gf_store_drop_fn drop, void* key,
               const gf_store_key_ops* type) {
  // Callers take false as the sign to leave the index alone and walk the list with cmp_key.
  if (!type->make_hash_key) return false;
  // Clears padding and unused union bytes too, so a key shorter than the union carries no stack
  // leftovers into the index.
  std::memset(hash, 0, sizeof *hash);
  hash->drop = drop;
  return type->make_hash_key(ctx, hash, key) != 0;
}

// Rebuilds the hash from the entry, including the value's drop callback, so e->val must still be
// set here.
void remove_hash(gf_context* ctx, gf_store* s, gf_store_entry* e) {
  gf_store_hash hash;
  if (make_hash(ctx, &hash, e->val->drop, e->key, e->type)) gf_hash_remove(ctx, s->hash, &hash);
}

// Drops one count of a value with lock 0 held; true when the value is now
// to be freed (after the lock is released).
bool drop_ref_locked(gf_storable* v) { return v->refs > 0 && --v->refs == 0; }

// A count of zero or less is left as it is by both helpers, so such a value is never counted up,
// nor freed by a drop.
void keep_ref_locked(gf_storable* v) {
  if (v->refs > 0) v->refs++;
}

// Entries taken out under lock 0, to be freed once it is released, in the
// order they were taken.
struct victims {
  // The chain runs through the entries' own next links, so gathering victims needs no allocation,
  // even while memory is short.
  gf_store_entry* first = nullptr;
  gf_store_entry* last = nullptr;
};

// Takes an entry out of the list, the index and the size with lock 0 held.
// Its value is left set only when the store's reference was the last one.
void take_out(gf_context* ctx, gf_store* s, gf_store_entry* e, victims* out) {
  s->size -= e->size;
  unlink(s, e);
  remove_hash(ctx, s, e);
  // A null value tells free_victims that somebody else still holds it and that the drop callback
  // must not run.
  if (!drop_ref_locked(e->val)) e->val = nullptr;
  // unlink left next pointing at the entry itself, which would make free_victims go round forever.
  e->next = nullptr;
  if (out->last)
    out->last->next = e;
  else
    out->first = e;
  out->last = e;
}

// Frees what take_out gathered, with lock 0 released.
void free_victims(gf_context* ctx, const victims& out) {
  for (gf_store_entry* next = out.first; next;) {
    gf_store_entry* e = next;
    next = e->next;
    if (e->val) e->val->drop(ctx, e->val);
    e->type->drop_key(ctx, e->key);
    gf_free(ctx, e);
  }
}

// Takes out every entry the predicate accepts; lock 0 is held on entry and
// released before the drops.
template <class Pred>
void reap_matching(gf_context* ctx, Pred pred) {
  gf_store* s = ctx->store;
  victims gone;
  for (gf_store_entry *e = s->tail, *next; e; e = next) {
    // Read before take_out reuses e->next for the victims chain.
    next = e->next;
    if (pred(e)) take_out(ctx, s, e, &gone);
  }
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  free_victims(ctx, gone);
}

gf_store_entry* lookup(gf_context* ctx, gf_store* s, const gf_store_hash* hash, gf_store_drop_fn drop,
                       void* key, const gf_store_key_ops* type) {
  // A hashed key is looked for in the index alone; the list walk below serves the other key types
  // and starts at the most recent entry.
  if (hash) return static_cast<gf_store_entry*>(gf_hash_find(ctx, s->hash, hash));
  for (gf_store_entry* e = s->head; e; e = e->prev)
    if (e->type == type && e->val->drop == drop && type->cmp_key(ctx, e->key, key) == 0) return e;
  return nullptr;
}

bool over_limit(const gf_store* s, size_t extra) {
  // Subtracting avoids overflow in size + extra. With max 100 and size 90, an extra of 10 fits and
  // 11 does not.
  return s->max && (s->size > s->max || extra > s->max - s->size);
}

// A duplicate met while storing: the stored entry wins and is given back.
void* give_existing(gf_context* ctx, gf_store* s, gf_store_entry* existing, gf_store_entry* unused,
                    void* key, const gf_store_key_ops* type) {
  // Entered with lock 0 held and left with it released. The new entry was never linked or counted
  // in the size, so freeing it and dropping the store's key reference undoes everything.
  gf_store_touch_item(s, existing);
  // Taken before the unlock, after which another thread may evict the entry; the value then lives
  // on through this reference.
  keep_ref_locked(existing->val);
  void* v = existing->val;
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  gf_free(ctx, unused);
  type->drop_key(ctx, key);
  return v;
}

}  // namespace

void gf_new_store_context(gf_context* ctx, size_t limit) {
  gf_store* s = gf_malloc_struct<gf_store>(ctx);
  s->refs = 1;
  s->max = limit;
  try {
    gf_try_scope guard(ctx);
    s->hash = gf_new_hash_table(ctx, 4096, sizeof(gf_store_hash), GF_LOCK_ALLOCATION, nullptr);
  } catch (const gf_error&) {
    // ctx->store is not set yet, so a failed start leaves no half-built store on the context.
    gf_free(ctx, s);
    gf_rethrow(ctx);
  }
  ctx->store = s;
}

gf_store* gf_keep_store_context(gf_context* ctx) { return gf_keep(ctx, ctx->store); }

void gf_drop_store_context(gf_context* ctx) {
  gf_store* s = ctx->store;
  if (s && gf_drop_reference(ctx, s)) {
    // Emptying works through ctx->store and removes each hashed entry from the index, so it comes
    // before the index is dropped and the pointer cleared.
    gf_empty_store(ctx);
    gf_drop_hash_table(ctx, s->hash);
    gf_free(ctx, s);
  }
  ctx->store = nullptr;
}

void gf_store_touch_item(gf_store* s, gf_store_entry* e) {
  if (s->head == e) return;
  if (linked(e)) unlink(s, e);
  link_most_recent(s, e);
}

void* gf_store_item(gf_context* ctx, void* key, void* value, size_t size, const gf_store_key_ops* type) {
  gf_store* s = ctx->store;
  if (!s) return nullptr;
  gf_storable* val = static_cast<gf_storable*>(value);
  auto* e = static_cast<gf_store_entry*>(gf_malloc_no_throw(ctx, sizeof(gf_store_entry)));
  if (!e) return nullptr;
  gf_store_hash hash;
  const bool hashed = make_hash(ctx, &hash, val->drop, key, type);
  // From here the key is the store's own reference, and each exit that does not store the entry
  // has to drop it.
  key = type->keep_key(ctx, key);
  e->key = key;
  e->val = val;
  e->size = size;
  e->prev = e->next = e;
  e->type = type;

  gf_lock(ctx, GF_LOCK_ALLOCATION);
  if (hashed)
    if (auto* existing = static_cast<gf_store_entry*>(gf_hash_find(ctx, s->hash, &hash)))
      return give_existing(ctx, s, existing, e, key, type);
  keep_ref_locked(val);
  // Make room before the entry becomes visible: the reap and the evictions
  // release lock 0, and nobody must meet a half-stored entry meanwhile.
  if (over_limit(s, size)) {
    size_t evicted;
    do {
      // The reap clears the flag and returns unlocked, hence the lock call after it. What it frees
      // may already be enough, so the limit is tested again before evicting.
      if (s->needs_reaping) {
        gf_store_reap(ctx);
        gf_lock(ctx, GF_LOCK_ALLOCATION);
      }
      if (!over_limit(s, size)) break;
      const size_t excess = s->size + size - s->max;  // over_limit rules out overflow here
      // With max 100, size 90 and a new item of 30, at least 20 bytes must go. If too little can
      // be evicted the result is 0, the loop ends and the item is stored over the limit. The limit
      // is tested again after an eviction because other threads may have stored meanwhile.
      evicted = gf_store_evict_bytes(ctx, size > SIZE_MAX - s->size ? SIZE_MAX : excess);
    } while (evicted && over_limit(s, size));
  }
  if (hashed) {
    gf_store_entry* existing = nullptr;
    try {
      gf_try_scope guard(ctx);
      // May grow the index, which releases lock 0 while it allocates.
      existing = static_cast<gf_store_entry*>(gf_hash_insert(ctx, s->hash, &hash, e));
    } catch (const gf_error&) {
      // The index could not take the entry. The value simply stays uncached, and the caller sees
      // the same null as for a stored one.
      drop_ref_locked(val);  // the caller still holds its own
      gf_unlock(ctx, GF_LOCK_ALLOCATION);
      gf_free(ctx, e);
      type->drop_key(ctx, key);
      return nullptr;
    }
    if (existing) {
      // Another thread stored an equal key while the lock was released.
      drop_ref_locked(val);
      return give_existing(ctx, s, existing, e, key, type);
    }
  }
  // The size is added only now, so the failure and duplicate exits above have nothing to subtract.
  s->size += size;
  link_most_recent(s, e);
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  return nullptr;
}

void* gf_find_item(gf_context* ctx, gf_store_drop_fn drop, void* key, const gf_store_key_ops* type) {
  gf_store* s = ctx->store;
  if (!s || !key) return nullptr;
  gf_store_hash hash;
  const bool hashed = make_hash(ctx, &hash, drop, key, type);
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  gf_store_entry* e = lookup(ctx, s, hashed ? &hash : nullptr, drop, key, type);
  if (!e) return nullptr;
  gf_store_touch_item(s, e);
  // The reference is taken while the guard still holds lock 0, so no eviction can free the value
  // before the caller has it.
  keep_ref_locked(e->val);
  return e->val;
}

void gf_remove_item(gf_context* ctx, gf_store_drop_fn drop, void* key, const gf_store_key_ops* type) {
  gf_store* s = ctx->store;
  if (!s || !key) return;
  gf_store_hash hash;
  const bool hashed = make_hash(ctx, &hash, drop, key, type);
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  victims gone;
  // Removal gives up the store's reference only; a value held elsewhere stays alive without its
  // entry.
  if (gf_store_entry* e = lookup(ctx, s, hashed ? &hash : nullptr, drop, key, type))
    take_out(ctx, s, e, &gone);
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  free_victims(ctx, gone);
}

void gf_store_evict_entry(gf_context* ctx, gf_store_entry* e) {
  victims gone;
  // The list may change while the lock is released, so callers start again from an end of the list
  // and keep no neighbour pointers.
  take_out(ctx, ctx->store, e, &gone);
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  free_victims(ctx, gone);
  gf_lock(ctx, GF_LOCK_ALLOCATION);
}

size_t gf_store_evict_bytes(gf_context* ctx, size_t n) {
  gf_store* s = ctx->store;
  // Only values that the store alone holds can go; go only when enough can.
  size_t can = 0;
  // Counts first, to avoid losing cached values for nothing. For n = 100, evictable sizes 40 and
  // 30 give 70, so nothing goes; 40, 30 and 50 all go and 120 is returned.
  for (gf_store_entry* e = s->tail; e && can < n; e = e->next)
    if (e->val->refs == 1) can += e->size;
  if (can < n) return 0;
  size_t freed = 0;
  victims gone;
  for (gf_store_entry *e = s->tail, *next; e && freed < n; e = next) {
    next = e->next;
    if (e->val->refs != 1) continue;
    freed += e->size;
    take_out(ctx, s, e, &gone);
  }
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  free_victims(ctx, gone);
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  return freed;
}

int gf_store_scavenge(gf_context* ctx, size_t size, int* phase) {
  gf_store* s = ctx->store;
  if (!s) return 0;
  size_t target;
  do {
    // The target falls with each phase. With a 256 MiB limit, phase 0 aims at 256 MiB, phase 1 at
    // 240, phase 15 at 16 and phase 16 at 0. Without a limit, phase 0 aims at about 15/16 of the
    // present size and phase 15 at 0.
    const int p = *phase;
    if (p < 16)
      target = s->max ? static_cast<size_t>(16 - p) * (s->max / 16) : (s->size / (16 - p)) * (15 - p);
    else
      target = 0;
    ++*phase;
    // With 200 MiB stored, a 10 MiB request and a 256 MiB limit, phases 0 to 2 have room and are
    // passed over; phase 3 aims at 208 MiB, so 2 MiB is wanted.
    size_t wanted;
    if (size > SIZE_MAX - s->size)
      wanted = SIZE_MAX - target;  // free all that can go
    else if (s->size + size <= target)
      continue;
    else
      wanted = s->size + size - target;

    // Evicting releases lock 0, so the walk restarts after each eviction.
    size_t freed = 0;
    // Kept apart from freed because an entry stored with size 0 still gives back memory. One
    // eviction is enough to report success, and the next call goes on from the advanced phase.
    bool any = false;
    while (freed < wanted) {
      gf_store_entry* e = s->tail;
      while (e && e->val->refs != 1) e = e->next;
      if (!e) break;
      // Read before the eviction frees the entry.
      freed += e->size;
      any = true;
      gf_store_evict_entry(ctx, e);
    }
    if (any) return 1;
  } while (target > 0);
  return 0;
}

void gf_store_reap(gf_context* ctx) {
  gf_store* s = ctx->store;
  // Cleared before the lock is released, so a request raised by a drop callback during this reap
  // is not lost.
  s->needs_reaping = 0;
  reap_matching(ctx, [&](gf_store_entry* e) { return e->type->needs_reap && e->type->needs_reap(ctx, e->key); });
}

void gf_filter_store(gf_context* ctx, int (*test)(gf_context*, void*, void*), void* arg,
                     const gf_store_key_ops* type) {
  if (!ctx->store) return;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  // The test runs with lock 0 held, once for each entry of the given key type.
  reap_matching(ctx, [&](gf_store_entry* e) { return e->type == type && test(ctx, arg, e->key); });
}

void gf_empty_store(gf_context* ctx) {
  gf_store* s = ctx->store;
  if (!s) return;
  // Each eviction retakes lock 0, so the guard finds it held at the end; the head is read afresh
  // every round.
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  while (s->head) gf_store_evict_entry(ctx, s->head);
}

void* gf_keep_storable(gf_context* ctx, const gf_storable* value) {
  auto* v = const_cast<gf_storable*>(value);
  if (!v) return nullptr;
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  keep_ref_locked(v);
  return v;
}

void gf_drop_storable(gf_context* ctx, const gf_storable* value) {
  auto* v = const_cast<gf_storable*>(value);
  if (!v) return;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  // Decided under the lock, so just one thread sees the count reach zero and runs the callback.
  const bool last = drop_ref_locked(v);
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  if (last) v->drop(ctx, v);
}

void* gf_keep_key_storable(gf_context* ctx, const gf_key_storable* value) {
  return gf_keep_storable(ctx, value ? &value->storable : nullptr);
}

void gf_drop_key_storable(gf_context* ctx, const gf_key_storable* value) {
  auto* v = const_cast<gf_key_storable*>(value);
  if (!v) return;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  if (v->storable.refs < 1) {
    gf_unlock(ctx, GF_LOCK_ALLOCATION);
    return;
  }
  if (--v->storable.refs == 0) {
    gf_unlock(ctx, GF_LOCK_ALLOCATION);
    v->storable.drop(ctx, &v->storable);
    return;
  }
  gf_store* s = ctx->store;
  // An object with one user and two store keys has refs 3 and key_refs 2; when the user drops it,
  // both are 2 and its entries can be reaped. Without key holds key_refs is 0, which a live count
  // never equals.
  if (s && v->storable.refs == v->key_refs) {
    // Only store keys hold it now: their entries can go.
    if (s->defer_reap_count > 0) {
      s->needs_reaping = 1;
    } else {
      gf_store_reap(ctx);  // releases lock 0
      return;
    }
  }
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
}

void* gf_keep_key_storable_key(gf_context* ctx, const gf_key_storable* value) {
  auto* v = const_cast<gf_key_storable*>(value);
  if (!v) return nullptr;
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  if (v->storable.refs > 0) {
    v->storable.refs++;
    v->key_refs++;
  }
  return v;
}

void gf_drop_key_storable_key(gf_context* ctx, const gf_key_storable* value) {
  auto* v = const_cast<gf_key_storable*>(value);
  if (!v) return;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  bool last = false;
  if (v->storable.refs > 0) {
    // Both counts fall together, so the number of outside holders stays the same and no reap is
    // called for.
    if (v->key_refs > 0) v->key_refs--;
    last = --v->storable.refs == 0;
  }
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  if (last) v->storable.drop(ctx, &v->storable);
}

void gf_defer_reap_start(gf_context* ctx) {
  if (!ctx->store) return;
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  ctx->store->defer_reap_count++;
}

void gf_defer_reap_end(gf_context* ctx) {
  gf_store* s = ctx->store;
  if (!s) return;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  // Deferrals nest: only the end that brings the count to zero reaps, and an end without a start
  // changes nothing.
  if (s->defer_reap_count > 0 && --s->defer_reap_count == 0 && s->needs_reaping) {
    gf_store_reap(ctx);  // releases lock 0
    return;
  }
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
}

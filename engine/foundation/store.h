// The resource store: the context's cache of decoded and derived objects,
// shared by all clones of a context under lock 0.
//
// Each stored value is held by one store reference under a typed key. Entries
// are kept in least-recently-used order; those that nobody else holds are
// evicted when the store grows past its limit (256 MiB for the engine
// context) or when an allocation fails (scavenging), and entries whose keys
// refer to objects that only store keys still keep alive are reaped.
//
// Every operation runs under lock 0 and releases it around drop callbacks
// (and while the index grows), so a drop callback may use the allocator and
// the store. Storing never throws for lack of memory.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

// Head of every value the store can hold. The drop callback frees the value
// when its count reaches zero and also serves as the value's type.
struct gf_storable;
using gf_store_drop_fn = void (*)(gf_context* ctx, gf_storable* value);
struct gf_storable {
  int refs;
  gf_store_drop_fn drop;
};

// A storable that store keys can also hold; key_refs counts those holds.
struct gf_key_storable {
  gf_storable storable;
  short key_refs;
};

// The 48-byte hash key of an entry: the value's type, then what the key
// type's make_hash_key writes (zeroed before it is called).
struct gf_store_hash {
  gf_store_drop_fn drop;
  union {
    struct {
      const void* ptr;
      int i;
    } pi;  // an object and a number (PDF objects: document and object number)
    struct {
      const void* ptr;
      int i;
      gf_irect r;
    } pir;  // an object, a number and a rectangle (images)
    struct {
      int id;
      float m[4];
      const void* ptr;
    } im;  // an id, a 2x2 matrix and an object (tiles)
    struct {
      unsigned char src_md5[16];
      unsigned char dst_md5[16];
      unsigned short flags;
    } link;  // two digests and flags (colour links)
    unsigned char bytes[40];
  } u;
};
static_assert(sizeof(gf_store_hash) == 48, "the store's hash keys are 48 bytes");

// A key type. cmp_key gives 0 when the two keys are equal (like strcmp); the
// store calls it only for keys that make_hash_key cannot hash.
struct gf_store_key_ops {
  // 1 when the key can be hashed, after filling everything after hash->drop.
  int (*make_hash_key)(gf_context* ctx, gf_store_hash* hash, void* key);
  void* (*keep_key)(gf_context* ctx, void* key);
  void (*drop_key)(gf_context* ctx, void* key);
  int (*cmp_key)(gf_context* ctx, void* a, void* b);
  void (*format_key)(gf_context* ctx, char* buf, size_t size, void* key);
  // 1 when the key refers only to objects that the store alone keeps alive.
  // May be null.
  int (*needs_reap)(gf_context* ctx, void* key);
};

// Store entry; prev leads towards the least recently used end. An entry that
// is not linked points to itself in both links.
struct gf_store_entry {
  void* key;
  gf_storable* val;
  size_t size;
  gf_store_entry* prev;
  gf_store_entry* next;
  const gf_store_key_ops* type;
};

struct gf_hash_table;
struct gf_store {
  int refs;
  gf_store_entry* head;  // most recently used
  gf_store_entry* tail;  // least recently used
  gf_hash_table* hash;
  size_t max;  // 0: no limit
  size_t size;
  int defer_reap_count;
  int needs_reaping;
};

enum { GF_STORE_DEFAULT_LIMIT = 256 << 20 };

void gf_new_store_context(gf_context* ctx, size_t limit);
gf_store* gf_keep_store_context(gf_context* ctx);
void gf_drop_store_context(gf_context* ctx);

// Stores the value (the store takes its own reference). Gives null when
// stored (or when it could not be), or, when an equal key is already
// stored, that entry's value with a new reference; the given value is then
// not stored.
void* gf_store_item(gf_context* ctx, void* key, void* value, size_t size, const gf_store_key_ops* type);
// The value of that type stored under the key, with a new reference, or null.
void* gf_find_item(gf_context* ctx, gf_store_drop_fn drop, void* key, const gf_store_key_ops* type);
void gf_remove_item(gf_context* ctx, gf_store_drop_fn drop, void* key, const gf_store_key_ops* type);
// Evicts every entry.
void gf_empty_store(gf_context* ctx);
// Removes every entry of the key type whose key the test accepts (gives 1
// for); used to drop what a closing document's objects keyed.
void gf_filter_store(gf_context* ctx, int (*test)(gf_context* ctx, void* arg, void* key), void* arg,
                     const gf_store_key_ops* type);
// Frees memory for the allocator, which calls it with lock 0 held; phase
// carries the progress across calls. 1 when anything was freed.
int gf_store_scavenge(gf_context* ctx, size_t size, int* phase);

// Reference counting of storables: keep raises a positive count under
// lock 0; the drop that reaches zero runs the drop callback. Null is ignored.
void* gf_keep_storable(gf_context* ctx, const gf_storable* value);
void gf_drop_storable(gf_context* ctx, const gf_storable* value);
void* gf_keep_key_storable(gf_context* ctx, const gf_key_storable* value);
// A drop that leaves only store keys holding the object reaps the store (or,
// while reaping is deferred, marks a reap pending).
void gf_drop_key_storable(gf_context* ctx, const gf_key_storable* value);
// The reference a store key holds: counted in both refs and key_refs.
void* gf_keep_key_storable_key(gf_context* ctx, const gf_key_storable* value);
void gf_drop_key_storable_key(gf_context* ctx, const gf_key_storable* value);

// Postpones reaping around many drops in a row; the end reaps once when a
// reap was asked for meanwhile.
void gf_defer_reap_start(gf_context* ctx);
void gf_defer_reap_end(gf_context* ctx);

// Internal steps, called with lock 0 held. Reaping releases lock 0 at its
// end; evicting releases and retakes it.
void gf_store_reap(gf_context* ctx);
void gf_store_evict_entry(gf_context* ctx, gf_store_entry* entry);
size_t gf_store_evict_bytes(gf_context* ctx, size_t n);
void gf_store_touch_item(gf_store* store, gf_store_entry* entry);

// Open-addressing hash table of fixed-length binary keys (up to 48 bytes)
// mapping to pointers. A slot is empty when its value is null, so null can
// never be stored.
//
// A table made with lock 0 (GF_LOCK_ALLOCATION) is only used with that lock
// held; it releases the lock itself while a resize allocates, so another
// thread may grow the table meanwhile. lock -1: the table is not locked.
#pragma once

#include "engine/foundation/context.h"

enum { GF_HASH_MAX_KEY = 48 };

struct gf_hash_entry {
  unsigned char key[GF_HASH_MAX_KEY];
  void* val;
};

struct gf_hash_table {
  int keylen;
  int size;
  int load;
  int lock;
  void (*drop_val)(gf_context* ctx, void* val);
  gf_hash_entry* ents;
};

gf_hash_table* gf_new_hash_table(gf_context* ctx, int initial_size, int keylen, int lock,
                                 void (*drop_val)(gf_context* ctx, void* val));
// Drops every value through drop_val (when given), then the table.
void gf_drop_hash_table(gf_context* ctx, gf_hash_table* table);

void* gf_hash_find(gf_context* ctx, gf_hash_table* table, const void* key);
// Grows the table past 80 % load, then inserts. Gives null when inserted, or
// the value already stored under an equal key, which stays.
void* gf_hash_insert(gf_context* ctx, gf_hash_table* table, const void* key, void* val);
// The same without growing.
void* gf_hash_insert_slot(gf_context* ctx, gf_hash_table* table, const void* key, void* val);
void gf_hash_resize(gf_context* ctx, gf_hash_table* table, int new_size);
void gf_hash_remove(gf_context* ctx, gf_hash_table* table, const void* key);
void gf_hash_remove_slot(gf_hash_table* table, int slot);

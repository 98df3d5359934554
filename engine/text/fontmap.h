// The font substitution table and the font-data cache of the SDK's context
// tree.
//
// The substitution table maps PDF font names to fonts the SDK provides; the
// PDF font-descriptor reader and the SDK's system-font loaders consult it.
// Nothing in this program fills it, so every lookup misses.
//
// The font-data cache keeps the bytes of installed fonts that the SDK has
// read, so that a font is read once per document; it is emptied when a
// document closes.
//
// Both live with the fonts, below the PDF and content layers that read them,
// because the table holds font references it drops with itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/context.h"

struct gf_font;

enum { QM_FONTMAP_NAME_SIZE = 128, QM_FONTMAP_PATH_SIZE = 4096 };

// Flag bit 3 of an entry: follow its alias.
enum { QM_FONTMAP_FOLLOW_ALIAS = 8 };

// One substitution entry; a lookup copies the whole record.
struct qm_fontmap_entry {
  char name[QM_FONTMAP_NAME_SIZE];       // PDF font name, compared byte for byte
  char face[QM_FONTMAP_NAME_SIZE];       // installed face name
  char path[QM_FONTMAP_PATH_SIZE];       // font file path
  int weight;
  int italic;
  int flags;         // bit 0: do not prefer the document's family; bit 3 above
  int alias;         // index of the entry to use instead, or negative
  int synth_weight;  // above 400 asks for synthetic bold
  int synth_italic;  // 1 asks for synthetic italic
  gf_font* font;     // owned reference, released with the table
  void* data;        // owned block of the engine's allocator
  size_t data_size;
};

struct qm_fontmap_context {
  int refs;
  int count;
  qm_fontmap_entry* entries;
  int (*message)(gf_context* ctx, int level, const char* fmt, va_list args);
  int (*second)(gf_context* ctx);
  char default_font[QM_FONTMAP_NAME_SIZE];
};

// Kinds of font-data entries: by font request ('f') or by file path ('p').
enum { QM_FONTDATA_BY_REQUEST = 'f', QM_FONTDATA_BY_PATH = 'p' };
enum { QM_FONTDATA_KEY_SIZE = 4096, QM_FONTDATA_GROWTH = 5 };

struct qm_fontdata_entry {
  uint8_t kind;
  size_t key_size;
  unsigned char key[QM_FONTDATA_KEY_SIZE];
  unsigned char* data;  // engine allocator, unless borrowed
  size_t size;
  int borrowed;  // the data belongs to someone else and outlives the entry
};

struct qm_fontdata_context {
  int refs;
  int count;
  int capacity;
  qm_fontdata_entry* entries;
};

// The table, with count 1 and its two callbacks, in the tree's slot (the
// existing one when the slot is filled). Throws "M133:領域確保失敗(%zu x %zu)"
// when it cannot be allocated.
qm_fontmap_context* qm_new_fontmap_context(gf_context* ctx);
void qm_drop_fontmap_context(gf_context* ctx);

// Index of the entry for a name (following its alias when its flag says so),
// copied into `out` when given; -1 when the table is missing or has no such
// name.
int qm_lookup_fontmap(gf_context* ctx, const char* name, qm_fontmap_entry* out);
// The same with the opposite alias rule: an entry without the flag follows
// its alias, and one without the flag and without alias is not found.
int qm_lookup_fontmap_alt(gf_context* ctx, const char* name, qm_fontmap_entry* out);

int qm_fontmap_message(gf_context* ctx, int level, const char* fmt, va_list args);

qm_fontdata_context* qm_new_fontdata_context(gf_context* ctx);
void qm_drop_fontdata_context(gf_context* ctx);
// Frees every entry's data (borrowed data stays with its owner) and sets
// the count to 0; the capacity stays.
void qm_clear_fontdata_context(gf_context* ctx);
// The same, but the data the cache owns is added to `blocks` for the caller
// to free with gf_free, once nothing draws from it.
void qm_clear_fontdata_context_into(gf_context* ctx, std::vector<void*>* blocks);

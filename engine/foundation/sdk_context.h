// The records of the SDK's context tree, hung on the engine context's user
// pointer, and its render settings record. They are declared here, below
// every layer, because the engine reads them (passwords, access flags, page
// box, usage, option 28, stroke rules, threading flags) while the SDK builds
// and drops the tree (sdk/core/context_tree.h).
//
// Engine code reads the tree through the user pointer without testing it, so
// `qm_new_context` either builds the whole tree or leaves none: when any part
// cannot be made it drops what was built, clears the user pointer and gives
// null, and the SDK's start then fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"

struct gf_document;
struct qm_fontdata_context;
struct qm_font_files;
struct qm_fontmap_context;
struct qm_report_context;
struct qm_watermark_context;

// A block of the runtime heap, freed with the holder when `owned` is set.
struct qm_data_holder {
  int refs;
  void* owned;
  void* block;
};

// Two blocks of the engine's allocator; the SDK's document close frees the
// first one.
struct qm_font_data_context {
  int refs;
  void* block1;
  void* block2;
};

// The PDF font loader sets `index` to -1 before each font and copies it into
// the font descriptor afterwards. Not reference counted.
struct qm_list_holder {
  void* list;
  int index;
};

struct qm_text_buffer_context {
  int refs;
  int length;
  size_t capacity;
  char* data;
};

// Colour management: no reader in this program.
struct qm_cms_context {
  int refs;
  void* blocks[5];
};

// Nothing creates a background job; the slot stays empty.
struct qm_background_job {
  int refs;
};

enum { QM_PASSWORD_SIZE = 2048 };

// Access flags written by the document openers.
enum {
  QM_ACCESS_OPEN = 1,   // the document is open and may be read
  QM_ACCESS_OWNER = 2,  // owner password accepted
  QM_ACCESS_USER = 4,   // user password accepted
};

using qm_accept_fn = int (*)(gf_context* ctx, gf_document* doc);

struct qm_settinga {
  int refs;  // not consulted: the tree frees the record directly
  int color_mode;
  int tiff_compression;
  int bmp_variant;
  int flag;
  int jpeg_quality;
  int x_resolution;
  int y_resolution;
  int fixed_width;
  int fixed_height;
  int fit_mode;
  int target_pixel_width;
  int target_pixel_height;
  int rotation;  // bits 0..9 absolute, 10..19 relative: 1 | angle << 1 each
  int second_x_resolution;
  int second_y_resolution;
  int output_mode;
  char password1[QM_PASSWORD_SIZE];
  char password2[QM_PASSWORD_SIZE];
  char password3[QM_PASSWORD_SIZE];
  uint8_t access;
  void (*clear_passwords)(gf_context* ctx);
  void (*set_password1)(gf_context* ctx, const char* text);
  void (*set_password2)(gf_context* ctx, const char* text);
  void (*set_password3)(gf_context* ctx, const char* text);
  int (*has_password3)(gf_context* ctx);
  int usage;  // 1 Print, 2 Export, anything else View
  uint8_t dither;
  uint8_t threshold;
  int page_box;  // 0 MediaBox .. 4 ArtBox, 5 MediaBox clipped by CropBox
  int pixel_size_mode;
  int cleared[2];
  int ones[2];
  int unencodable;
  float float_table[10];
  float float_extra;
  int band_threading;
  int band_threads;
  int page_threading;
  int page_threads;
  int page_count;   // -1 when not counted
  int permissions;  // Encrypt P with its two low bits cleared, -1 without
  int cjk_font;
  void (*on_close)(gf_context* ctx);
  qm_accept_fn accept;
  void (*select_accept)(gf_context* ctx, int n);
  int widget_font_size_switch;
  float widget_font_size;
  float stroke_value;
  int stroke_rule;
  int progress_flags;
  // Renderer hooks; nothing in this program sets them.
  void (*progress)(void* arg, int done, int total);
  void* progress_arg;
  void (*image_hook)(void* arg);
  void* image_hook_arg;
  void (*image_mask_hook)(void* arg);
  void* image_mask_hook_arg;
  void (*tile_hook)(void* arg);
  void* tile_hook_arg;
  int hook_flags;
};

struct qm_context {
  int refs;
  qm_fontdata_context* fontdata;
  qm_fontmap_context* fontmap;
  qm_data_holder* data_holder;
  qm_settinga* settings;
  qm_font_data_context* font_data;
  qm_list_holder* list_holder;
  qm_watermark_context* watermark;
  qm_text_buffer_context* text_buffer;
  qm_cms_context* cms;
  qm_background_job* job;
  qm_report_context* report;
  qm_font_files* font_files;  // installed-font files kept across documents within a cap (the SDK's)
  size_t kept_pages_floor;    // resident file bytes just after the kept font pages were last given back
};

// The tree on a context's user pointer, or null.
inline qm_context* qm_tree(gf_context* ctx) {
  return ctx ? static_cast<qm_context*>(ctx->user) : nullptr;
}
// The settings record of a context whose tree is built (engine code relies on
// the tree being there, see above).
inline qm_settinga* qm_settings(gf_context* ctx) { return qm_tree(ctx)->settings; }

// Shared by the sub-context constructors: null without tree, the existing
// record when the slot is filled, else a zeroed record with count 1 in the
// slot, or null after the warning when it cannot be allocated.
template <class T>
T* qm_new_sub_context(gf_context* ctx, T* qm_context::*slot, const char* warning) {
  qm_context* tree = qm_tree(ctx);
  if (!tree) return nullptr;
  if (tree->*slot) return tree->*slot;
  T* record = static_cast<T*>(gf_malloc_no_throw(ctx, sizeof(T)));
  if (!record) {
    gf_warn(ctx, "%s", warning);
    return nullptr;
  }
  std::memset(static_cast<void*>(record), 0, sizeof(T));
  record->refs = 1;
  tree->*slot = record;
  return record;
}

// Shared by the sub-context drops: drops the slot's reference and, when that
// was the last one, clears the slot and gives the record for the caller to
// release and free; otherwise null.
template <class T>
T* qm_unhook_sub_context(gf_context* ctx, T* qm_context::*slot) {
  qm_context* tree = qm_tree(ctx);
  if (!tree || !(tree->*slot)) return nullptr;
  T* record = tree->*slot;
  if (!gf_drop_reference(ctx, record)) return nullptr;
  tree->*slot = nullptr;
  return record;
}

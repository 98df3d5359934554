// The engine context: allocator, locks, error stack, last warning and the
// shared sub-contexts every engine operation reaches through its first
// argument.
//
// Errors are C++ exceptions (`gf_error`) carrying a code and a message of at
// most 255 bytes. The context's error stack still exists: it counts the active
// tries (at most 255; one more is refused with "exception stack overflow!"),
// and it records the code and message of the last error for `gf_caught` and
// `gf_rethrow`. A throw with no try active writes the report log and ends the
// process with status 1.
//
// A catching function writes
//
//     try {
//       gf_try_scope guard(ctx);
//       ...body...
//     } catch (const gf_error& e) {
//       ...catch branch: e.code(), e.what(), or gf_rethrow(ctx)...
//     }
//
// What must run however the try ends is written as ordinary code or a
// destructor after the body.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>

struct gf_context;
struct gf_irect;

enum gf_error_code {
  GF_ERROR_NONE = 0,
  GF_ERROR_OUT_OF_MEMORY = 1,
  GF_ERROR_GENERIC = 2,
  GF_ERROR_SYNTAX = 3,
  GF_ERROR_TRY_LATER = 4,
  GF_ERROR_ABORT = 5,
};

enum gf_lock_id {
  GF_LOCK_ALLOCATION = 0,
  GF_LOCK_FONT_ENGINE = 1,
  GF_LOCK_GLYPH_CACHE = 2,
  GF_LOCK_COLOR_LINKS = 3,
  GF_LOCK_MAX = 4,
};

struct gf_alloc_context {
  void* user;
  void* (*malloc)(void* user, size_t size);
  void* (*realloc)(void* user, void* block, size_t size);
  void (*free)(void* user, void* block);
  // Nonzero when the callbacks may run on several threads at once (the C
  // library's heap): a first attempt and every free then go without lock 0,
  // which stays held for scavenging the store.
  int concurrent;
};

struct gf_locks_context {
  void* user;
  void (*lock)(void* user, int id);
  void (*unlock)(void* user, int id);
};

// The try stack holds 256 slots; with the top starting one before
// the first slot, at most 255 tries are active and the last slot only serves
// a refused try.
enum { GF_TRY_SLOTS = 256, GF_MAX_TRY_DEPTH = GF_TRY_SLOTS - 1 };
enum { GF_ERROR_MESSAGE_SIZE = 256 };
// What a context keeps of library messages until they are told; a hostile
// file can make a library warn without end.
enum { GF_LIBRARY_MESSAGES_SIZE = 64 * 1024 };

struct gf_error_context {
  int depth;  // active tries: the top slot is depth - 1
  int code;   // code of the last error recorded
  char message[GF_ERROR_MESSAGE_SIZE];
  // Allocations the allocator finally refused (memory.h), and the size of
  // the last one.
  unsigned memory_refusals;
  size_t memory_refused_size;
};

struct gf_warning_record {
  char text[GF_ERROR_MESSAGE_SIZE];
  int count;
  // The messages that libraries would have printed themselves, in order,
  // each with its line end; from the context's allocator, at most
  // GF_LIBRARY_MESSAGES_SIZE bytes.
  char* library;
  size_t library_size;
  size_t library_capacity;
  // How many were said after them and left out past the cap.
  size_t library_left_out;
};

struct gf_style_context {
  int refs;
  char* user_css;
  int use_document_css;
};

struct gf_tuning_context {
  int refs;
  void (*image_decode)(void* arg, int w, int h, int l2factor, gf_irect* subarea);
  void* image_decode_arg;
  int (*image_scale)(void* arg, int dst_w, int dst_h, int src_w, int src_h);
  void* image_scale_arg;
};

struct gf_document_handler;
enum { GF_MAX_DOCUMENT_HANDLERS = 10 };
struct gf_document_handler_context {
  int refs;
  int count;
  const gf_document_handler* handler[GF_MAX_DOCUMENT_HANDLERS];
};

struct gf_random_state {
  uint16_t state[3];       // 48-bit state, least significant word first
  uint16_t multiplier[3];  // 0x5DEECE66D, least significant word first
  uint16_t addend;
};

struct gf_font_context;
struct gf_colorspace_context;
struct gf_aa_context;
struct gf_store;
struct gf_glyph_cache;
struct gf_output_context;
struct gf_text;

struct gf_context {
  void* user;  // the SDK's context tree (qm_context)
  const gf_alloc_context* alloc;
  gf_locks_context locks;
  gf_error_context* error;
  gf_warning_record* warning;
  gf_font_context* font;
  gf_colorspace_context* colorspace;
  void* cmm_instance;
  gf_aa_context* aa;
  gf_style_context* style;
  gf_store* store;
  gf_glyph_cache* glyph_cache;
  gf_tuning_context* tuning;
  gf_document_handler_context* handlers;
  gf_output_context* output;
  gf_random_state random;
  // An emptied text object kept from one run of contents for the next
  // (engine/text/text_spare.h); this context's own, never a clone's.
  gf_text* spare_text;
};

// The exception every engine throw raises.
class gf_error : public std::exception {
 public:
  gf_error(int code, const char* message) noexcept;
  int code() const noexcept { return code_; }
  const char* what() const noexcept override { return message_; }

 private:
  int code_;
  char message_[GF_ERROR_MESSAGE_SIZE];
};

// A context is made, cloned and dropped by the engine's assembly
// (engine/assembly.h), which alone sees the sub-contexts of every layer.

// The built-in allocator record (over the runtime heap), which a context
// uses unless it is given one, and the lock record that does nothing.
extern const gf_alloc_context gf_builtin_allocator;
extern const gf_locks_context gf_no_locks;

inline void gf_lock(gf_context* ctx, int id) { ctx->locks.lock(ctx->locks.user, id); }
inline void gf_unlock(gf_context* ctx, int id) { ctx->locks.unlock(ctx->locks.user, id); }

// Holds one of the engine's locks for a scope.
class gf_lock_guard {
 public:
  gf_lock_guard(gf_context* ctx, int id) : ctx_(ctx), id_(id) { gf_lock(ctx_, id_); }
  ~gf_lock_guard() { gf_unlock(ctx_, id_); }
  gf_lock_guard(const gf_lock_guard&) = delete;
  gf_lock_guard& operator=(const gf_lock_guard&) = delete;

 private:
  gf_context* ctx_;
  int id_;
};

// Enters a try for its lifetime. When 255 tries are already active the entry
// is refused: the error record gets code 2 and "exception stack overflow!" and
// the constructor throws that error (without writing the report log), so the
// body is skipped and the catch branch runs.
class gf_try_scope {
 public:
  explicit gf_try_scope(gf_context* ctx);
  ~gf_try_scope();
  gf_try_scope(const gf_try_scope&) = delete;
  gf_try_scope& operator=(const gf_try_scope&) = delete;

 private:
  gf_context* ctx_;
};

// A try entered by hand, for callers that manage the depth themselves:
// gives 1 and enters, or records the overflow error and gives 0.
int gf_push_try(gf_context* ctx);
void gf_pop_try(gf_context* ctx);
int gf_push_failed_try(gf_context* ctx, int code, const char* fmt, ...);

// Number of tries active on this context. Recursive walks bounded by the
// try limit compare their depth against GF_MAX_TRY_DEPTH.
inline int gf_try_depth(gf_context* ctx) { return ctx->error->depth; }

[[noreturn]] void gf_throw(gf_context* ctx, int code, const char* fmt, ...);
[[noreturn]] void gf_vthrow(gf_context* ctx, int code, const char* fmt, va_list args);
// Passes the error last recorded on to the enclosing try (or ends the process
// when none is active).
[[noreturn]] void gf_rethrow(gf_context* ctx);
// Same, for a caught exception whose code and message should be recorded
// first (an exception caught from a callee on another context, say).
[[noreturn]] void gf_rethrow_error(gf_context* ctx, const gf_error& e);

// The code and message of the last error recorded on this context.
int gf_caught(gf_context* ctx);
const char* gf_caught_message(gf_context* ctx);

void gf_warn(gf_context* ctx, const char* fmt, ...);
void gf_vwarn(gf_context* ctx, const char* fmt, va_list args);

// The last warning and how often it repeated (empty text and 0 when none).
const char* gf_last_warning(gf_context* ctx, int* count);
void gf_clear_warning(gf_context* ctx);

// A message that a library the engine calls would print on standard error
// itself (libjpeg's warnings, say), or one the engine prints the same way.
// It becomes the context's warning and is kept, with its line end, in order
// behind the context's earlier ones, so that the program tells it in its
// place among its own messages, whichever thread the library ran on. Once
// GF_LIBRARY_MESSAGES_SIZE bytes are kept, it and every later one are only
// counted as left out (and remain warnings), so that the note of those
// left out tells of the last ones said. Never throws.
void gf_library_message(gf_context* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The library messages kept (not null; "" when none), and their length;
// *left_out, when given, how many more were left out after them.
const char* gf_library_messages(gf_context* ctx, size_t* size, size_t* left_out = nullptr);
// Forgets those from byte `from` of them on (all of them from 0) and those
// left out but the first `left_out_from`: what was added since a length
// and count read before.
void gf_forget_library_messages(gf_context* ctx, size_t from, size_t left_out_from = 0);
// Adds the messages of the text (each ending with its line end) behind
// those kept, as gf_library_message would each, then `left_out` more left
// out after them.
void gf_add_library_messages(gf_context* ctx, const char* text, size_t size, size_t left_out = 0);
// Moves every library message of `from`, and the count of those it left
// out, behind those of `to`.
void gf_move_library_messages(gf_context* to, gf_context* from);
// The line told once behind the messages kept when `left_out` more were
// left out (the program tells them page by page), in `out`: "N more
// messages of this page left out\n"; "" for none. Gives its length.
enum { GF_LEFT_OUT_NOTE_SIZE = 64 };
size_t gf_format_left_out(char (&out)[GF_LEFT_OUT_NOTE_SIZE], size_t left_out);

void gf_drop_style_context(gf_context* ctx);
void gf_seed_random(gf_context* ctx);

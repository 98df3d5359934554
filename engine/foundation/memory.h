// Memory allocation through the context's allocator and reference counting.
//
// A failed allocation asks the resource store to give memory back and tries
// again until it succeeds or the store has nothing more to free. The throwing
// variants then throw code 1 with a coded message naming the sizes; the no-throw
// variants give null.
//
// Every shared record starts with a signed count; a count of zero or less
// marks a static record that is never freed. Counts change under lock 0.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "engine/foundation/context.h"

void* gf_malloc_no_throw(gf_context* ctx, size_t size);
void* gf_realloc_no_throw(gf_context* ctx, void* block, size_t size);
void* gf_malloc(gf_context* ctx, size_t size);
void* gf_malloc_array(gf_context* ctx, size_t n, size_t size);
void* gf_malloc_array_no_throw(gf_context* ctx, size_t n, size_t size);
void* gf_calloc(gf_context* ctx, size_t n, size_t size);
void* gf_realloc_array(gf_context* ctx, void* block, size_t n, size_t size);
void gf_free(gf_context* ctx, void* block);
char* gf_strdup(gf_context* ctx, const char* s);

// Typed shorthands.
template <class T>
T* gf_malloc_struct(gf_context* ctx) {
  return static_cast<T*>(gf_calloc(ctx, 1, sizeof(T)));
}
template <class T>
T* gf_malloc_array_of(gf_context* ctx, size_t n) {
  return static_cast<T*>(gf_malloc_array(ctx, n, sizeof(T)));
}
template <class T>
T* gf_realloc_array_of(gf_context* ctx, T* block, size_t n) {
  return static_cast<T*>(gf_realloc_array(ctx, block, n, sizeof(T)));
}

// Memory that ran out. Every allocation that the allocator finally refuses
// (the store having given back what it could) is counted on the context,
// also where the error it raises is absorbed on the way: a content stream
// that stops, a drawing left out, a font that falls back. Work that must not
// pass for complete then is watched: memory that ran out fails it as such,
// never taken for damaged data.
unsigned gf_memory_refusals(gf_context* ctx);
// For libraries with heaps of their own, which tell of memory they could
// not get (size 0 when they do not say how much).
void gf_note_memory_refused(gf_context* ctx, size_t size);
// The out-of-memory error (code 1) of the last refusal.
[[noreturn]] void gf_throw_memory_refused(gf_context* ctx);

class gf_memory_watch {
 public:
  explicit gf_memory_watch(gf_context* ctx) : ctx_(ctx), refusals_(gf_memory_refusals(ctx)) {}
  bool ran_out() const { return gf_memory_refusals(ctx_) != refusals_; }
  // Throws the out-of-memory error when an allocation was refused since the
  // watch began.
  void check() const {
    if (ran_out()) gf_throw_memory_refused(ctx_);
  }

 private:
  gf_context* ctx_;
  unsigned refusals_;
};

// Drops one reference of a record whose first field is an int count. Gives 1
// exactly when this drop took the count to zero; the caller then frees.
int gf_drop_reference(gf_context* ctx, void* record);
// Adds a reference to a record whose first field is an int count, when the
// count is positive; gives the record back.
void* gf_keep_reference(gf_context* ctx, void* record);

// The same for records whose count is 16 bits (PDF objects).
int gf_drop_reference16(gf_context* ctx, short* count);
void gf_keep_reference16(gf_context* ctx, short* count);

template <class T>
T* gf_keep(gf_context* ctx, T* record) {
  return static_cast<T*>(gf_keep_reference(ctx, record));
}

// Holds one reference of a shared engine record and drops it on scope exit,
// so an exception never leaks it. Drop is the record type's drop function.
template <class T, void (*Drop)(gf_context*, T*)>
class gf_holder {
 public:
  gf_holder() = default;
  gf_holder(gf_context* ctx, T* p) noexcept : ctx_(ctx), p_(p) {}
  ~gf_holder() { reset(); }
  gf_holder(gf_holder&& o) noexcept : ctx_(o.ctx_), p_(o.release()) {}
  gf_holder& operator=(gf_holder&& o) noexcept {
    if (this != &o) {
      reset();
      ctx_ = o.ctx_;
      p_ = o.release();
    }
    return *this;
  }
  gf_holder(const gf_holder&) = delete;
  gf_holder& operator=(const gf_holder&) = delete;

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up ownership without dropping.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) noexcept {
    T* old = std::exchange(p_, p);
    if (old) Drop(ctx_, old);
  }
  void reset(gf_context* ctx, T* p) noexcept {
    reset();
    ctx_ = ctx;
    p_ = p;
  }

 private:
  gf_context* ctx_ = nullptr;
  T* p_ = nullptr;
};

// Frees a gf_malloc'ed block on scope exit.
class gf_block_guard {
 public:
  gf_block_guard(gf_context* ctx, void* p) noexcept : ctx_(ctx), p_(p) {}
  ~gf_block_guard() { gf_free(ctx_, p_); }
  gf_block_guard(const gf_block_guard&) = delete;
  gf_block_guard& operator=(const gf_block_guard&) = delete;
  void* release() noexcept { return std::exchange(p_, nullptr); }
  void* get() const noexcept { return p_; }

 private:
  gf_context* ctx_;
  void* p_;
};

// Standard-container allocator over the context's allocator: a container in
// the engine takes memory the store can be scavenged for, and a final failure
// throws the engine's out-of-memory error rather than std::bad_alloc.
template <class T>
class gf_allocator {
 public:
  using value_type = T;
  explicit gf_allocator(gf_context* ctx) noexcept : ctx_(ctx) {}
  template <class U>
  gf_allocator(const gf_allocator<U>& o) noexcept : ctx_(o.context()) {}
  T* allocate(size_t n) { return static_cast<T*>(gf_malloc_array(ctx_, n, sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { gf_free(ctx_, p); }
  gf_context* context() const noexcept { return ctx_; }
  template <class U>
  bool operator==(const gf_allocator<U>& o) const noexcept {
    return ctx_ == o.context();
  }

 private:
  gf_context* ctx_;
};

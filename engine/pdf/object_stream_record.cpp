// The record is an open-addressing table of the streams read, by number,
// at most half full; a stream forgotten is taken out by moving back the
// ones that followed it, so that no slot is ever marked deleted.
#include "engine/pdf/object_stream_record.h"

#include <algorithm>

#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"

namespace {

unsigned home_of(int num, int capacity) {
  return (static_cast<uint32_t>(num) * 0x9E3779B1u) & static_cast<uint32_t>(capacity - 1);
}

// Lets go of the data and the pairs: the stream gives nothing more.
void empty_stream(gf_context* ctx, pdf_object_stream* s) {
  gf_drop_stream(ctx, s->data);
  s->data = nullptr;
  s->bytes = nullptr;
  s->length = 0;
  gf_free(ctx, s->pairs);
  s->pairs = nullptr;
  gf_free(ctx, s->by_num);
  s->by_num = nullptr;
  s->count = s->broken = s->verified = s->unsettled = 0;
}

void free_stream(gf_context* ctx, pdf_object_stream* s) {
  empty_stream(ctx, s);
  gf_free(ctx, s);
}

// The slot of num: the one holding it, or the empty one where it would go.
unsigned slot_of(const pdf_document* doc, int num) {
  const unsigned mask = static_cast<unsigned>(doc->object_streams_capacity - 1);
  unsigned k = home_of(num, doc->object_streams_capacity);
  while (doc->object_streams[k] && doc->object_streams[k]->num != num) k = (k + 1) & mask;
  return k;
}

void grow(gf_context* ctx, pdf_document* doc) {
  const int capacity = doc->object_streams_capacity ? 2 * doc->object_streams_capacity : 16;
  auto** slots = static_cast<pdf_object_stream**>(gf_calloc(ctx, static_cast<size_t>(capacity), sizeof(void*)));
  pdf_object_stream** old = doc->object_streams;
  const int old_capacity = doc->object_streams_capacity;
  doc->object_streams = slots;
  doc->object_streams_capacity = capacity;
  for (int i = 0; i < old_capacity; i++)
    if (old[i]) slots[slot_of(doc, old[i]->num)] = old[i];
  gf_free(ctx, old);
}

// Most headers list their numbers in rising order, or in a few rising runs
// (a writer that adds its catalog last, or writes one kind of object after
// another): the runs are merged pairwise, in time linear in the keys for
// each halving of the runs. Keys in more runs than that are sorted whole.
constexpr int kMergedRuns = 32;

void sort_keys(gf_context* ctx, uint64_t* keys, int count) {
  int starts[kMergedRuns + 1];
  int runs = 0;
  for (int i = 0; i < count; i++) {
    if (i > 0 && keys[i] >= keys[i - 1]) continue;
    if (runs == kMergedRuns) {
      std::sort(keys, keys + count);
      return;
    }
    starts[runs++] = i;
  }
  if (runs <= 1) return;
  starts[runs] = count;
  auto* room = gf_malloc_array_of<uint64_t>(ctx, static_cast<size_t>(count));
  gf_block_guard held(ctx, room);
  uint64_t* from = keys;
  uint64_t* to = room;
  while (runs > 1) {
    int merged = 0;
    for (int r = 0; r < runs; r += 2) {
      const int begin = starts[r], middle = starts[std::min(r + 1, runs)], end = starts[std::min(r + 2, runs)];
      std::merge(from + begin, from + middle, from + middle, from + end, to + begin);
      starts[merged++] = begin;
    }
    starts[merged] = count;
    runs = merged;
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + count, keys);
}

}  // namespace

pdf_object_stream* pdf_find_object_stream(const pdf_document* doc, int num) {
  if (!doc->object_streams_count) return nullptr;
  return doc->object_streams[slot_of(doc, num)];
}

pdf_object_stream* pdf_note_object_stream(gf_context* ctx, pdf_document* doc, int num, gf_stream* data,
                                          pdf_object_stream_pair* pairs, int count) {
  pdf_object_stream* s;
  uint64_t* by_num = nullptr;
  try {
    gf_try_scope guard(ctx);
    if (2 * (doc->object_streams_count + 1) > doc->object_streams_capacity) grow(ctx, doc);
    by_num = gf_malloc_array_of<uint64_t>(ctx, static_cast<size_t>(std::max(count, 1)));
    for (int i = 0; i < count; i++) by_num[i] = static_cast<uint64_t>(pairs[i].num) << 32 | static_cast<uint32_t>(i);
    sort_keys(ctx, by_num, count);
    s = gf_malloc_struct<pdf_object_stream>(ctx);
  } catch (const gf_error& e) {
    gf_drop_stream(ctx, data);
    gf_free(ctx, pairs);
    gf_free(ctx, by_num);
    gf_rethrow_error(ctx, e);
  }
  s->num = num;
  s->data = data;
  s->count = count;
  s->pairs = pairs;
  s->by_num = by_num;
  s->broken = count;
  for (int i = 0; i < count; i++) s->unsettled += i == 0 || by_num[i] >> 32 != by_num[i - 1] >> 32;
  pdf_object_stream*& slot = doc->object_streams[slot_of(doc, num)];
  if (slot) {
    free_stream(ctx, slot);
  } else {
    doc->object_streams_count++;
  }
  slot = s;
  if (!data || !s->unsettled) pdf_settle_object_stream_numbers(ctx, s, s->unsettled);
  return s;
}

int pdf_object_stream_first(const pdf_object_stream* s, int n) {
  // Most streams hold a run of numbers without gaps: the place the number
  // would have in such a run is tried first.
  if (s->count > 0) {
    const int64_t k = int64_t{n} - static_cast<int64_t>(s->by_num[0] >> 32);
    if (k >= 0 && k < s->count && s->by_num[k] >> 32 == static_cast<uint64_t>(n) &&
        (k == 0 || s->by_num[k - 1] >> 32 != static_cast<uint64_t>(n)))
      return static_cast<int>(k);
  }
  const uint64_t* begin = s->by_num;
  const uint64_t* end = begin + s->count;
  const uint64_t* p = std::lower_bound(begin, end, static_cast<uint64_t>(n) << 32);
  return p != end && *p >> 32 == static_cast<uint64_t>(n) ? static_cast<int>(p - begin) : -1;
}

void pdf_settle_object_stream_numbers(gf_context* ctx, pdf_object_stream* s, int n) {
  s->unsettled -= n;
  if (s->unsettled <= 0) empty_stream(ctx, s);
}

void pdf_forget_object_stream(gf_context* ctx, pdf_document* doc, int num) {
  if (!doc->object_streams_count) return;
  const unsigned mask = static_cast<unsigned>(doc->object_streams_capacity - 1);
  unsigned hole = slot_of(doc, num);
  if (!doc->object_streams[hole]) return;
  free_stream(ctx, doc->object_streams[hole]);
  doc->object_streams[hole] = nullptr;
  doc->object_streams_count--;
  // The streams after the hole that could sit in it move back into it.
  for (unsigned k = (hole + 1) & mask; doc->object_streams[k]; k = (k + 1) & mask) {
    const unsigned home = home_of(doc->object_streams[k]->num, doc->object_streams_capacity);
    // Outside the cyclic range (hole, k], its home lies at or before the hole.
    if (((k - home) & mask) >= ((k - hole) & mask)) {
      doc->object_streams[hole] = doc->object_streams[k];
      doc->object_streams[k] = nullptr;
      hole = k;
    }
  }
}

void pdf_forget_object_streams(gf_context* ctx, pdf_document* doc) {
  for (int i = 0; i < doc->object_streams_capacity; i++)
    if (doc->object_streams[i]) free_stream(ctx, doc->object_streams[i]);
  gf_free(ctx, doc->object_streams);
  doc->object_streams = nullptr;
  doc->object_streams_capacity = doc->object_streams_count = 0;
}

// What the object cache keeps of the object streams it has read. A stream's
// header (its table of numbers and offsets) is read once, with the decoded
// data, and each object is parsed from that data on its first lookup, so
// that objects nobody asks for cost nothing. A stream whose header or data
// could not be read is kept as one that gives nothing, so that a damaged
// stream is inflated once, not once for each object it lacks; so is one
// whose objects have all been given, its data let go.
//
// A stream leaves the record when the cache lets go of an object it gave,
// and all leave it when a repair indexes the objects anew. Lookups write the
// record as they write the cache, on the one thread that reads the
// document: band workers replay recorded pages and look nothing up.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"

struct gf_stream;
struct pdf_document;

// One object of the stream's header: its number and where it starts in the
// decoded data (First plus its offset, as the header gives it).
struct pdf_object_stream_pair {
  int num;
  int64_t pos;
};

struct pdf_object_stream {
  int num;
  // The decoded data, one reference; null when the stream gives nothing
  // (more).
  gf_stream* data;
  // The bytes of the decoded data, good while data is held; null when the
  // reader has not given them.
  const unsigned char* bytes;
  size_t length;
  // The pairs in the header's order (their places), and the places by
  // number, one number's in the header's order: each the number above 32
  // bits and the place below them.
  int count;
  pdf_object_stream_pair* pairs;
  uint64_t* by_num;
  // Reading the objects in the header's order, as the whole stream is read,
  // stops at the first that cannot be parsed: objects from its place on
  // are not given. broken is that place (count while none is known), and
  // the places before verified are known to parse.
  int broken;
  int verified;
  // Numbers still to be given; the data goes when none is left.
  int unsettled;
};

// The stream's record, or null when it has not been read.
pdf_object_stream* pdf_find_object_stream(const pdf_document* doc, int num);
// Records stream num over the data (its reference is taken) and the pairs
// (a gf_malloc'ed block, taken too), in the header's order; every number
// they hold is still to be given. Without data the stream gives nothing.
// On failure both are released.
pdf_object_stream* pdf_note_object_stream(gf_context* ctx, pdf_document* doc, int num, gf_stream* data,
                                          pdf_object_stream_pair* pairs, int count);
// Where n's places begin in by_num, or -1 when the header does not list n.
int pdf_object_stream_first(const pdf_object_stream* s, int n);
inline int pdf_object_stream_num_at(const pdf_object_stream* s, int k) { return static_cast<int>(s->by_num[k] >> 32); }
inline int pdf_object_stream_place_at(const pdf_object_stream* s, int k) {
  return static_cast<int>(s->by_num[k] & 0xFFFFFFFFu);
}
// n numbers settled, given or placed elsewhere by the tables: when none is
// left, the data and the pairs go.
void pdf_settle_object_stream_numbers(gf_context* ctx, pdf_object_stream* s, int n);
void pdf_forget_object_stream(gf_context* ctx, pdf_document* doc, int num);
// Empties the record and frees its memory.
void pdf_forget_object_streams(gf_context* ctx, pdf_document* doc);

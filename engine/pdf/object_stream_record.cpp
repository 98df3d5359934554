// The record is one bit per object number, grown to hold the highest stream
// number noted: object numbers are bounded.
#include "engine/pdf/object_stream_record.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/pdf/document.h"

namespace {

constexpr int kBits = 64;

}  // namespace

bool pdf_object_stream_was_read(const pdf_document* doc, int num) {
  if (num < 0 || num / kBits >= doc->read_object_streams_words) return false;
  return (doc->read_object_streams[num / kBits] >> (num % kBits)) & 1;
}

void pdf_note_object_stream_read(gf_context* ctx, pdf_document* doc, int num) {
  if (num < 0) return;
  const int word = num / kBits;
  if (word >= doc->read_object_streams_words) {
    // Doubled, so that streams noted in rising numbers cost no more than
    // the record's final size.
    const int words = std::max(word + 1, 2 * doc->read_object_streams_words);
    doc->read_object_streams = gf_realloc_array_of(ctx, doc->read_object_streams, size_t(words));
    std::memset(doc->read_object_streams + doc->read_object_streams_words, 0,
                sizeof(uint64_t) * size_t(words - doc->read_object_streams_words));
    doc->read_object_streams_words = words;
  }
  doc->read_object_streams[word] |= uint64_t(1) << (num % kBits);
}

void pdf_forget_object_stream(pdf_document* doc, int num) {
  if (num < 0 || num / kBits >= doc->read_object_streams_words) return;
  doc->read_object_streams[num / kBits] &= ~(uint64_t(1) << (num % kBits));
}

void pdf_forget_object_streams(gf_context* ctx, pdf_document* doc) {
  gf_free(ctx, doc->read_object_streams);
  doc->read_object_streams = nullptr;
  doc->read_object_streams_words = 0;
}

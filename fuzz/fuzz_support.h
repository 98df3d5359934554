// What every fuzz target shares: the SDK started once per process, a run
// that catches engine errors the way the SDK's public functions do (so only
// real faults end the process), and PDF files built around fuzzed parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/context.h"
#include "engine/foundation/stream.h"

struct gf_stream;
struct pdf_document;

namespace fuzz {

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// The SDK's context, started on first use and kept for the whole process.
gf_context* context();

// Empties the resource store.
void empty_store();

// Runs body inside a try; an engine error ends the input as handled, and the
// store is emptied so that one input's cached objects cannot hide another's.
template <class F>
void run(F body) {
  gf_context* ctx = context();
  try {
    gf_try_scope guard(ctx);
    body(ctx);
  } catch (const gf_error&) {
  }
  empty_store();
}

// A stream over the bytes, which must outlive it (the caller drops it).
gf_stream* open_bytes(gf_context* ctx, const uint8_t* data, size_t size);
gf_stream* open_bytes(gf_context* ctx, std::string_view bytes);

// A PDF document over the bytes, opened as files are.
pdf_document* open_pdf(gf_context* ctx, std::string_view bytes);

// Writes the bytes to this process's own scratch file and gives its name,
// for the paths that open documents by name.
const std::string& write_scratch(const uint8_t* data, size_t size, const char* extension);

// A PDF of one page of w x h points: object 1 the catalog, 2 the page tree,
// 3 the page with `resources` as its Resources dictionary, 4 its contents,
// then `objects` numbered from 5. Each object is its whole text between
// "obj" and "endobj"; a stream is given by its dictionary entries and data.
struct object {
  object(std::string whole) : text(std::move(whole)) {}
  object(std::string entries, std::string_view data) : text(std::move(entries)), stream(data), is_stream(true) {}
  std::string text;    // a whole object, or a stream's dictionary entries
  std::string stream;  // with is_stream: the stream's data
  bool is_stream = false;
};
std::string one_page_pdf(std::string_view contents, int w, int h, std::string_view resources,
                         const std::vector<object>& objects = {});

// Splits the input at the first occurrence of sep: the part before it and
// the rest (everything, and an empty head, without sep).
std::pair<std::string_view, std::string_view> split(const uint8_t* data, size_t size, std::string_view sep);

}  // namespace fuzz

struct pdf_page;

namespace fuzz {

// The page's text through the structured-text device, contents and
// annotations, as the search reads it.
void extract_text(gf_context* ctx, pdf_document* doc, int index);

// The page drawn through the draw device into RGB at dpi, as long as the
// pixmap stays within the page images' cap.
void draw_page(gf_context* ctx, pdf_document* doc, int index, int dpi);

}  // namespace fuzz

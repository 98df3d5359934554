// A fixture for the tests of PDF file reading: a context with the SDK's tree
// (whose settings the opener reads and writes), documents opened from bytes
// and released at the end, the last warning, and an allocator that refuses
// any single block above a limit, so a test can show that hostile input
// claims no large allocation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"
#include "engine/pdf/xref.h"
#include "sdk/core/context_tree.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_object_support.h"

namespace pdf_test {

struct PdfReadTest : ObjectTest {
  static inline size_t max_block = SIZE_MAX;
  std::vector<pdf_document*> docs;

  static void* limited_malloc(void* user, size_t size) {
    return size > max_block ? nullptr : CountingAllocator::malloc_cb(user, size);
  }
  static void* limited_realloc(void* user, void* block, size_t size) {
    return size > max_block ? nullptr : CountingAllocator::realloc_cb(user, block, size);
  }

  PdfReadTest() {
    max_block = SIZE_MAX;
    alloc.malloc = limited_malloc;
    alloc.realloc = limited_realloc;
    qm_new_context(ctx);
  }
  ~PdfReadTest() override {
    for (pdf_document* d : docs) pdf_release_document(ctx, d);
    qm_drop_context(ctx);
    max_block = SIZE_MAX;
  }

  // Opened as the document handler opens files; released by the fixture.
  pdf_document* open(const std::string& bytes) {
    pdf_document* d = open_document(ctx, bytes);
    docs.push_back(d);
    return d;
  }
  // Created over the bytes but not read, for calling the readers one by one.
  pdf_document* create(const std::string& bytes) {
    gf_stream_holder stm(ctx, open_bytes(ctx, bytes, false));
    pdf_document* d = pdf_create_document(ctx, stm.get());
    docs.push_back(d);
    return d;
  }
  // The object numbered num, resolved as a reference to it would be.
  pdf_object object(pdf_document* d, int num) {
    pdf_holder ref(ctx, pdf_new_reference(ctx, d, num, 0));
    return pdf_resolve_indirect(ctx, ref.get());
  }
  std::string warning() { return gf_last_warning(ctx, nullptr); }
  void clear_warning() { gf_warn(ctx, "-"); }
};

}  // namespace pdf_test

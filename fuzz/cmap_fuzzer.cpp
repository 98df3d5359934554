// The CMap parser over an embedded CMap's text; the CMap it makes then
// decodes the input's own bytes and maps a run of codes, so that broken
// ranges are used, not only built.
#include "engine/content/cmap.h"
#include "engine/content/cmap_parse.h"
#include "engine/foundation/stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run([&](gf_context* ctx) {
    gf_stream_holder stm(ctx, fuzz::open_bytes(ctx, data, size));
    pdf_cmap_holder cmap(ctx, pdf_parse_cmap(ctx, stm.get()));
    int out[256];
    for (size_t at = 0; at < size && at < 4096;) {
      int used = pdf_decode_and_map_code(cmap.get(), data + at, size - at, out);
      at += used > 0 ? size_t(used) : 1;
    }
    for (uint32_t code = 0; code < 512; ++code) pdf_lookup_cmap_full(cmap.get(), code, out);
  });
  return 0;
}

// Rendering one page at 72 dpi through the SDK, as the search program draws
// the page image of a page with hits: the input is the file.
#include "sdk/core/sdk.h"
#include "sdk/images/render_pages.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::context();
  const std::string& path = fuzz::write_scratch(data, size, ".pdf");
  if (qm_api_open_document(path.c_str(), "", "") != QM_OK) return 0;
  qm_api_set_option(QM_OPTION_RESOLUTION, 72);
  qm_api_render_pages(1, 1);
  qm_api_close_document();
  fuzz::empty_store();
  return 0;
}

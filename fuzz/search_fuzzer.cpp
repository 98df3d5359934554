// A whole search of one page, as the search program runs it: the input is
// the file, opened through the SDK, its first page searched for a word and
// the hits written as rows.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/sdk_context.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/inputs.h"
#include "search/options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static search_options o = [] {
    search_options o;
    o.search = "e";
    o.search_utf16 = u"e";
    o.csv.fd = ::open("/dev/null", O_WRONLY);
    o.csv.path = "/dev/null";
    if (o.csv.fd < 0) std::abort();
    return o;
  }();
  fuzz::context();
  const std::string& path = fuzz::write_scratch(data, size, ".pdf");
  if (qm_api_open_document(path.c_str(), "", "") != QM_OK) return 0;
  int count = qm_settings(qm_state.context)->page_count;
  if (count < 0) count = qm_api_count_pages();
  search_pages(path, u"fuzz.pdf", std::clamp(count, 0, 1), o, write_page_hits);
  qm_api_close_document();
  fuzz::empty_store();
  return 0;
}

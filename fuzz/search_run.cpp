/*
 * Takes one file through open, page count, search and close on the SDK's global state, running
 * each callback only while the document is open.
 */
#include "fuzz/search_run.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

#include "engine/foundation/sdk_context.h"
#include "fuzz/fuzz_support.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/inputs.h"
#include "search/run_state.h"

namespace fuzz {

void search_file(const std::string& path, int max_pages, const std::function<void()>& opened,
                 const std::function<void()>& searched) {
  // Built on the first call and reused by later ones, so /dev/null is opened once per process.
  static search_run o = [] {
    search_options given;
    given.search = "e";
    given.search_utf16 = u"e";
    search_run o(given);
    o.csv.fd = ::open("/dev/null", O_WRONLY);
    o.csv.path = "/dev/null";
    if (o.csv.fd < 0) std::abort();
    return o;
  }();
  context();
  if (qm_api_open_document(path.c_str(), "", "") != QM_OK) return;
  if (opened) opened();
  // A negative stored count makes the SDK count the pages; the clamp below turns 7 pages with
  // max_pages 2 into 2.
  int count = qm_settings(qm_state.context)->page_count;
  if (count < 0) count = qm_api_count_pages();
  search_pages(path, u"fuzz.pdf", std::clamp(count, 0, max_pages), o, write_page_hits);
  if (searched) searched();
  qm_api_close_document();
  empty_store();
}

}  // namespace fuzz

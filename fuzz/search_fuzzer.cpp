// A whole search of one page, as the search program runs it: the input is
// the file, opened through the SDK, its first page searched for a word and
// the hits written as rows.
#include "fuzz/fuzz_support.h"
#include "fuzz/search_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::context();
  fuzz::search_file(fuzz::write_scratch(data, size, ".pdf"), 1);
  return 0;
}

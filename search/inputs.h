// The inputs of a run: the check of each input, the folder walk and the
// per-file loop.
#pragma once

#include <string>
#include <vector>

#include "platform/dirwalk.h"
#include "search/run_state.h"

// Searches one file: 0 after it was searched, 2 when it could not be named
// or opened.
int search_file(const std::u16string& path, search_run& options);

// A file to be searched as the walk, or the check of an input, saw it.
struct found_file {
  uint64_t size = 0;  // bytes; 0 when not seen
  plat::file_id id;   // which file it was
};

// Takes the files to be searched, in the run's order.
class file_visitor {
 public:
  virtual void visit(const std::u16string& path, const found_file& found, search_run& options) = 0;
  // Whether a folder's walk runs ahead in a process of its own, for a
  // visitor with work of its own between two files; `*ends_after` >= 0
  // (tests) has that process end after so many findings, as if killed.
  virtual bool walks_ahead(long* ends_after) {
    (void)ends_after;
    return false;
  }

 protected:
  ~file_visitor() = default;
};

// Checks one command-line input and searches it as a folder or a file; each
// file goes to `visit` (when none is given, search_file searches it).
void search_input(const char* argument, search_run& options, file_visitor* visit = nullptr);

// The steps of search_file: opens the file through the SDK, telling what
// its open says, and gives its page count, or -1 (*ansi_path unset when the
// path could not be named) when it was not opened.
int open_for_search(const std::u16string& path, search_run& options, std::string* ansi_path);
// Closes the SDK's document, telling what the close says.
void close_after_search(search_run& options);

// Walks a folder for its "*.pdf" files (case-insensitive), with its
// subfolders when -s was given, depth first in the order the folder gives
// its entries; links are never followed. Each file goes to `visit`, but for
// the file that the CSV is being written to.
void search_folder(const std::u16string& folder, search_run& options, file_visitor* visit = nullptr);

// Whether the file at the path exists and is one that the run would read:
// one of the inputs, or a file that the walk of a folder input would
// search (the same file under any name: compared by device and inode).
bool run_would_read(const std::string& path, const std::vector<const char*>& inputs,
                    const search_options& options);

// The per-page step of the per-file loop.
using page_step = int (*)(const std::string& ansi_path, const std::u16string& path, int page_index,
                          search_run& options);

// Runs the step for every page from `first` on with progress. A page whose
// step throws an engine error is reported on standard error and sets the
// exit code to 1; after failing pages in a row (search/rules.h; `failing`
// of them before `first`) the rest of the file is skipped.
void search_pages(const std::string& ansi_path, const std::u16string& path, int count,
                  search_run& options, page_step step, int first = 0, int failing = 0);

// How far the search of a file is out already, for a search that goes on
// from there: its page count, the first page not out, the failing pages in
// a row before it, and whether its pages are all out (those skipped after
// failing pages too), what its close says not yet.
struct search_resumption {
  int count = 0;
  int next = 0;
  int failing = 0;
  bool pages_out = false;
};
// Searches the rest of a file whose open and first pages are out, as one
// run goes on: the file is opened again and the pages before the first not
// out are searched again with nothing put out, so that what the rest says
// is what one run would say after them. 0 once done; 2, nothing put out,
// when the file no longer opens as it did.
int search_rest_of_file(const std::u16string& path, search_run& options, const search_resumption& resumption);

// One page of the loop: its progress text (with -v, behind `label`), then
// the step; false when the step threw an engine error, which was reported.
bool search_one_page(const std::string& label, const std::string& ansi_path, const std::u16string& path,
                     int page_index, search_run& options, page_step step);

// The progress label of a path: the whole path when it has fewer than 50
// characters, else its last 49, cut further to fit 49 bytes.
std::string progress_label(const std::u16string& path);


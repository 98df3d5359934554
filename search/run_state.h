// A run's state: what changes as the run goes (the CSV's destination and
// the rows not yet written, the images under way and what waits behind
// them, where its output goes in place of the files, its exit code), beside
// the options it was given, which do not change. A worker of a search on
// every processor begins one of its own from the same options.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dirwalk.h"
#include "search/options.h"

// Whole rows of the CSV, and where each ends in the text: a quoted name may
// hold a line feed, so a line's end need not be a row's.
struct csv_text {
  std::string text;
  std::vector<size_t> ends;
};

// What the run puts out, in its order: text for standard error, or rows
// for the CSV.
struct output_piece {
  bool csv = false;
  csv_text text;  // a message has no row ends
};

// A hit image that the band workers are still making, and what the run has
// put out since, held behind it (search/messages.h).
struct pending_hit_image {
  std::string file;  // the document, user's character set
  int page = 0;
  std::string name;
  uint64_t rows = 0;  // where its page's rows end among those put out (csv_output::put)
  std::vector<output_piece> held;
};

// The CSV's destination: standard output, or the file that -O and -o name.
// Rows go out whole, so that what stands in the file when the run is ended
// ends at a row's end. What is not a file (a pipe, a terminal) takes them in
// writes of whole rows of at most PIPE_BUF bytes, which a pipe takes whole
// or not at all, a longer row in a write of its own.
struct csv_output {
  int fd = 1;
  std::string path;     // empty: standard output
  bool file = false;    // a regular file
  plat::file_id id;     // which, when it is one
  csv_text pending;     // whole rows not yet written
  uint64_t put = 0;     // bytes of rows put out so far, held ones too
  uint64_t bytes = 0;   // of them, those written whole
  bool failed = false;  // a write failed: the run ends
};

// Takes what a run puts out in place of its files (a worker of the run
// hands it to the main process, search/workers.h): text for standard error,
// and rows for the CSV, in the order put out.
class output_recorder {
 public:
  virtual void text(const std::string& text) = 0;
  virtual void rows(const csv_text& rows) = 0;

 protected:
  ~output_recorder() = default;
};

// Makes room on a disk that a write of the CSV found full, where others
// may have taken it (the workers, with images written ahead of the
// output): true when it removed something, so that the write is tried
// again.
class room_maker {
 public:
  virtual bool make_room() = 0;

 protected:
  ~room_maker() = default;
};

struct search_run {
  explicit search_run(const search_options& options) : options(options) {}

  search_options options;
  csv_output csv;
  // 1 once a page could not be searched, so that the run is not reported
  // as a success.
  int exit_code = 0;
  std::deque<pending_hit_image> images;  // oldest first
  output_recorder* recorder = nullptr;   // none: the files themselves
  // Takes what is told in place of telling it now: the main process of the
  // workers, while it walks the inputs, tells it in its place among theirs.
  output_recorder* told_elsewhere = nullptr;
  room_maker* room = nullptr;          // none: a full disk fails the CSV at once
  uint64_t library_messages_told = 0;  // times the libraries' messages were told
  bool stopped = false;                // the run ends early: a worker of it ended it
};

// What a run puts out, in order: its messages on standard error and its CSV
// rows. Hit images are made by the band workers while the next pages are
// searched; what the libraries say while one is made, and its failure,
// must still come where they would with each image made before going on.
// So what the run puts out while images are under way is held behind the
// newest of them (rows only when the CSV is standard output, which may be
// the terminal that standard error is), and put out once the images before
// it have ended, each after what was said while it was made. An image takes
// its name only once its page's rows are written, so that no image stands
// without its rows.
#pragma once

#include <string>

#include "search/run_state.h"

// Prints the text (in the user's character set: search/texts.h) on
// standard error, or holds it behind a hit image still being written.
void tell_text(search_run& options, const std::string& text);
// Tells what the libraries said on the SDK's context since this was last
// called (converted to the user's character set).
void tell_library_messages(search_run& options);

// Puts out rows of the CSV (or its header), in the user's character set.
void put_rows(search_run& options, csv_text rows);
// The same, `rows` left empty, with its room where it was copied from.
void take_rows(search_run& options, csv_text& rows);
// Writes the rows put out so far that are not yet written. A write that
// fails is told on standard error, once, with the CSV's name and the
// system's reason; the run's exit code becomes 1 and the run ends (nothing
// more is written to the CSV, a CSV in a file, standard output sent to one
// too, is cut back to the end of the last row written whole, and the images
// whose rows are lost are not kept).
void flush_rows(search_run& options);
// Flushes the rows and closes a CSV file, telling a failure as a write's.
void close_rows(search_run& options);
// Whether the run must end because its output failed.
inline bool output_failed(const search_run& options) { return options.csv.failed || options.stopped; }

// Takes note of the hit image of that page that is now under way, its
// page's rows put out last.
void expect_hit_image(search_run& options, const std::string& ansi_path, int page_number,
                      const std::string& name);
// Tells what the images under way came to, oldest first, each with what was
// held behind it: waiting for all of them with `wait`, else only for those
// that have ended before the first still being made.
void settle_hit_image(search_run& options, bool wait);
// The message of a hit image that could not be made; the run's exit code
// becomes 1.
void tell_image_failure(search_run& options, const std::string& ansi_path, int page_number,
                        const std::string& name);

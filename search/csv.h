// CSV rows of the hits and the names of the hit images.
//
// Every CSV line ends in CR LF. Texts in double quotes have any double quote
// inside them doubled, so no file name or search string can break a row.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/geometry.h"
#include "search/run_state.h"

// The header line for the column flags (written when flag 1 is set).
std::string csv_header(int columns);

// The rows of one page's hits (page_number from 1), in the user's
// character set.
csv_text csv_rows(const search_options& options, const std::string& ansi_path, int page_number,
                  const std::vector<gf_rect>& hits);

// The hit image's name: output folder, "/", the document's folder with
// every "/" turned into "_" and every "." into "-", its name without
// extension, "-", the page number and the image extension. Without an output
// folder the image goes into the current folder. Empty when the name does
// not fit a path or cannot be converted.
std::string hit_image_name(const search_options& options, const std::u16string& path, int page_number);

// The per-page step: searches the page (0-based), writes its rows and, with
// -m, its hit image; an image that cannot be made is reported on standard
// error and makes the run's exit code 1. Gives the number of hits.
int write_page_hits(const std::string& ansi_path, const std::u16string& path, int page_index,
                    search_run& options);

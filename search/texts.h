// Every message of the search, in one table: its words (UTF-8 here) in the
// user's character set with its arguments, which are in that set already.
// A message that two rooms put out is written here once; the README's table
// of messages lists the same.
#pragma once

#include <string>

// The message (UTF-8 in the source, arguments in the user's character set)
// in the user's character set.
std::string format_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace texts {

// Before the search: the command line, the CSV file, the SDK.
std::string no_search_string_or_input();               // on standard output, before the help
std::string unknown_format(const char* format);        // -F; on standard output, before the help
std::string csv_is_an_input(const std::string& path);  // the CSV goes to standard output
std::string csv_not_created(const std::string& path);  // the CSV goes to standard output
std::string sdk_not_started();
std::string bad_search_string();

// The inputs and the walk.
std::string bad_input_name(const std::string& argument);
std::string wildcard_in_name(const std::string& path);  // no line end
std::string input_not_searchable(const std::string& path);  // no line end
std::string bad_found_name(const std::string& path);

// A file and its pages.
std::string not_decrypted();
std::string not_parsed();
std::string page_not_searched(const std::string& file, int page_number, const std::string& reason);
std::string rest_skipped(const std::string& file);
std::string image_not_made(const std::string& file, int page_number, const std::string& image);

// The CSV's write.
std::string csv_not_written(const std::string& path, const std::string& reason);
std::string standard_output_not_written(const std::string& reason);

// The progress of -v: the page (from 0) behind the file's label, the line
// taken again by the next page's.
std::string progress(const std::string& label, int page_index);

// On several processors: a worker's death where one run would have died
// (on a page: page_not_searched), and a file to be searched again that is
// no longer the one searched.
std::string file_not_searched(const std::string& file, const std::string& reason);
std::string file_not_searched_again(const std::string& file);

}  // namespace texts

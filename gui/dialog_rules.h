// The main dialog's rules that do not depend on the toolkit: which button is
// the default, when images can be made, and what the input becomes when the
// user switches between file and folder mode.
#pragma once

#include <string>

namespace orvane {

// Control ids of the main dialog that the rules name.
inline constexpr int kIdClose = 2;
inline constexpr int kIdSearch = 1003;

// A search can start once an input and a search string are given.
bool search_possible(const std::string& input, const std::string& search_string);

// The default button for the answer of search_possible (or, while the search
// string is edited, of "an input is given").
int default_button(bool answer, const std::string& search_string);

// The create-image box is usable only with an output folder of 2 characters or more.
bool create_image_allowed(const std::string& output_folder);

// Switching to file mode: a folder input becomes its first PDF file (names
// ending in ".pdf" in any case, the first by name), or empty when it has
// none; any other input stays.
std::string input_for_file_mode(const std::string& input);

// Switching to folder mode: an input that is not a folder loses its last
// component.
std::string input_for_folder_mode(const std::string& input);

}  // namespace orvane

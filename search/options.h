// The search program's options record, its option scanner and usage text.
#pragma once

#include <string>

// CSV column flags.
enum {
  CSV_HEADER = 1,
  CSV_FOLDER = 2,
  CSV_FILE = 4,
  CSV_PAGE = 8,
  CSV_SEARCH = 16,
};

// What the command line asks for: fixed once the run begins (a run's
// state is search/run_state.h's).
struct search_options {
  std::string password;  // user's character set
  bool subfolders = false;
  std::string search;  // as typed, user's character set
  std::u16string search_utf16;
  std::string output_folder;
  std::string csv_name;
  std::string image_extension = ".tiff";
  int frame_width = 1;
  int frame_color = 0xFF0000;
  int image = 0;
  float opacity = 9;
  int csv_columns = CSV_HEADER | CSV_FOLDER | CSV_FILE | CSV_PAGE | CSV_SEARCH;
  int progress = 0;
};

// The scanner's state: the next argument to look at (0 is taken as 1), the
// letters still pending in the current argument, the last option's argument.
struct option_scanner {
  int option_index = 0;
  const char* pending = "";
  const char* option_argument = nullptr;
};

// The next option letter; '?' for a letter that is no option and ':' for a
// missing argument (both after a message on standard error), -1 at the end
// of the options.
int parse_option(option_scanner& scanner, int argc, char** argv);

// The usage text in the user's character set.
std::string usage_text();

// Applies the options to the record. Gives -1 to go on, or the exit code
// with which the run ends at once (0 help, 99 bad -F value, 100 bad option),
// having printed what goes with it.
int apply_options(option_scanner& scanner, int argc, char** argv, search_options& options);

// The opacity as the image takes it: below 2 gives 0.2, from 10 on 1.0, else
// a tenth.
float convert_opacity(float value);


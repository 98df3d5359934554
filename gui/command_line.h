// The command line of the search program, built from what the main dialog
// holds. The program runs with an argument vector, never through a shell; the
// one-line form is still built, since its length is what the dialog limits.
#pragma once

#include <string>
#include <vector>

namespace orvane {

inline constexpr const char* kSearchProgram = "Zodara.rov";
inline constexpr size_t kMaxCommandLine = 3200;

// Everything a search needs from the main dialog (UTF-8 text).
struct search_inputs {
  std::string program_folder;
  std::string input;
  std::string search_string;
  std::string output_folder;
  std::string csv_name;
  bool close_window = false;  // "検索後にコマンドプロンプトを閉じる"
  bool subfolders = false;
  bool create_image_enabled = false;
  bool create_image_checked = false;
  int image_format = -1;      // 0 PNG, 1 JPEG, 2 TIFF, anything else none
  bool header = false, field_folder = false, field_file = false, field_sstring = false;
  bool progress = false;
  std::string password;
  int opacity = 10;
  unsigned frame_width = 1;
  unsigned frame_colour = 0xFF0000;  // 0xRRGGBB
};

enum class search_refusal { none, no_input, no_search_string, too_long };

struct search_command {
  search_refusal refusal = search_refusal::none;
  std::string csv_name;        // the CSV name as the dialog shows it afterwards
  bool csv_name_grew = false;  // ".csv" was appended
  std::vector<std::string> argv;  // the search program and its arguments
  bool close_window = false;      // the terminal closes when the program ends
  std::string line;               // the one-line form whose length is limited
};

search_command build_search_command(const search_inputs& in);

// The message shown for a refusal (empty for none).
std::string refusal_message(search_refusal r);

// The message shown when the program cannot be started.
inline constexpr const char* kRunFailed = "コマンドの実行失敗";

// The usage text of the search program, in a terminal that stays open.
std::vector<std::string> help_command(const std::string& program_folder);

}  // namespace orvane

// What Orvane keeps in its profile between runs, with the defaults and the
// ranges each reader holds its values to. The document password is never kept.
#pragma once

#include <optional>
#include <string>

#include "platform/profile.h"

namespace orvane {

inline constexpr const char* kCompanyKey = "Norvicta";
inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kCsvSettings = "Settings\\CSV";
inline constexpr const char* kPlacement = "Settings\\WindowPlacement";

// Window-position value names of the four dialogs.
inline constexpr const char* kMainWindowPos = "SearchWindowPos";
inline constexpr const char* kAlphaDlgPos = "AlphaDlgPos";
inline constexpr const char* kPswdDlgPos = "PswdDlgPos";
inline constexpr const char* kRectangleDlgPos = "RectangleDlgPos";

// 0x00BBGGRR <-> 0xRRGGBB: the lowest and third byte exchanged.
unsigned swap_red_blue(unsigned colour);

// Length in UTF-16 units, the measure of every length rule of the dialogs.
size_t text_length(const std::string& utf8);

// The main dialog's values as its set-up applies them.
struct main_settings {
  bool folder_mode = false;
  bool last_subfolder = false;
  std::string input_name;
  std::string output_folder;
  int opacity = 10;                 // 2 to 10
  unsigned frame_width = 1;         // 1 to 100
  unsigned frame_colour = 0xFF0000; // 0xRRGGBB
  std::string csv_file;
  bool header = false, field_folder = false, field_file = false, field_sstring = false;
  bool progress = false;
  bool create_image = false;
  int image_format = 0;  // list index; outside 0..2 selects nothing
  bool close_prompt = false;
};

main_settings load_main_settings(const plat::profile& p);

// The main dialog's state when it closes.
struct main_close_state {
  std::string input;
  bool file_mode = false;    // radio "ファイル" set
  bool folder_mode = false;  // radio "フォルダー" set
  bool remembered_subfolder = false;
  bool subfolder_checked = false;
  std::string output_folder;
  std::string csv_file;
  bool header = false, field_folder = false, field_file = false, field_sstring = false;
  bool progress = false;
  bool create_image = false;
  int image_format = -1;
  bool close_prompt = false;
};

void save_main_settings(plat::profile& p, const main_close_state& s);

// The frame dialog's start values: width within 1 to 100, colour as the
// colour button holds it (0x00BBGGRR, at most 0xFFFFFF).
unsigned frame_dialog_width(const plat::profile& p);
unsigned frame_dialog_colour_ref(const plat::profile& p);
void store_frame_settings(plat::profile& p, int width, unsigned colour_ref);

// The opacity dialog's start value, within 2 to 10.
int opacity_dialog_value(const plat::profile& p);
void store_opacity(plat::profile& p, int value);

struct screen_point {
  int x = 0, y = 0;
};

// Where a dialog of the given size goes: the saved left and top, when the
// value is exactly 8 bytes and the whole window stays inside the work area
// (given by its right and bottom edges); otherwise nothing.
std::optional<screen_point> saved_position(const plat::profile& p, const char* name,
                                           int work_right, int work_bottom,
                                           int window_width, int window_height);
void save_position(plat::profile& p, const char* name, screen_point at);

// A numeric field of an option dialog: its value when the text is a whole
// number within [low, high]; otherwise the message to show.
struct ranged_int {
  std::optional<int> value;
  std::string message;
};
ranged_int parse_ranged_int(const std::string& text, int low, int high);

}  // namespace orvane

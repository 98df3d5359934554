/*
 * Moves the dialogs' values between memory and the profile, and checks numbers typed into option
 * fields. Loading and saving share key names, so a key changed on one side must change on the
 * other. Width, colour and opacity are stored as given and limited only when read, so a value
 * edited by hand still comes out in range. The profile holds colours as 0x00BBGGRR, while
 * main_settings carries 0xRRGGBB.
 */
#include "gui/settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvane {

// Its own inverse: 0x112233 becomes 0x332211 and back again, with the top byte left alone.
unsigned swap_red_blue(unsigned colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// Counts lead bytes only: a three-byte kana adds 1, a four-byte emoji 2. The input is not checked
// for being valid UTF-8.
size_t text_length(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;            // four-byte sequences are surrogate pairs
  }
  return n;
}

main_settings load_main_settings(const plat::profile& p) {
  main_settings s;
  s.last_subfolder = p.get_int(kSettings, "LastSubfolder", 0) != 0;
  // Only a stored 1 means folder mode; a missing value reads as 99 and so gives file mode.
  s.folder_mode = p.get_int(kSettings, "FileOrFolder", 99) == 1;
  s.input_name = p.get_string(kSettings, "InputName");
  s.output_folder = p.get_string(kSettings, "OutputFolderName");

  int alpha = p.get_int(kSettings, "AlphaValue", 10);
  s.opacity = alpha > 10 ? 10 : alpha < 2 ? 2 : alpha;

  // The cast comes before the limits, so a stored -1 turns into a huge unsigned number and ends at
  // 100.
  unsigned width = static_cast<unsigned>(p.get_int(kSettings, "WidthValue", 1));
  if (width == 0) width = 1;
  if (width > 100) width = 100;
  s.frame_width = width;

  unsigned colour = static_cast<unsigned>(p.get_int(kSettings, "ColorRefValue", 255));
  if (colour > 0xFFFFFF) colour = 0xFFFFFF;
  // Swapped after the limit: the default 255 is 0x0000FF in stored order and becomes 0xFF0000,
  // red.
  s.frame_colour = swap_red_blue(colour);

  s.csv_file = p.get_string(kCsvSettings, "OutputFile");
  s.header = p.get_int(kCsvSettings, "Header", 0) != 0;
  s.field_folder = p.get_int(kCsvSettings, "FieldFolder", 0) != 0;
  s.field_file = p.get_int(kCsvSettings, "FieldFile", 0) != 0;
  s.field_sstring = p.get_int(kCsvSettings, "FieldSString", 0) != 0;

  s.progress = p.get_int(kSettings, "Progress", 0) != 0;
  s.create_image = p.get_int(kSettings, "CreateImage", 0) != 0;
  s.image_format = p.get_int(kSettings, "ImageFormat", 0);
  s.close_prompt = p.get_int(kSettings, "CloseCommandPrompt", 0) != 0;
  return s;
}

void save_main_settings(plat::profile& p, const main_close_state& s) {
  // An input shorter than two units, or no mode chosen, resets the three input values instead of
  // storing them.
  if (text_length(s.input) >= 2 && (s.file_mode || s.folder_mode)) {
    if (s.file_mode) {
      // In file mode the remembered subfolder choice is kept, not the checkbox state.
      p.write_int(kSettings, "LastSubfolder", s.remembered_subfolder ? 1 : 0);
      p.write_int(kSettings, "FileOrFolder", 0);
    } else {
      p.write_int(kSettings, "LastSubfolder", s.subfolder_checked ? 1 : 0);
      p.write_int(kSettings, "FileOrFolder", 1);
    }
    p.write_string(kSettings, "InputName", s.input);
  } else {
    p.write_int(kSettings, "FileOrFolder", 0);
    p.write_string(kSettings, "InputName", "");
    p.write_int(kSettings, "LastSubfolder", 0);
  }
  // An empty folder or CSV name leaves the earlier stored one in place.
  if (!s.output_folder.empty()) p.write_string(kSettings, "OutputFolderName", s.output_folder);
  if (!s.csv_file.empty()) p.write_string(kCsvSettings, "OutputFile", s.csv_file);
  p.write_int(kCsvSettings, "Header", s.header ? 1 : 0);
  p.write_int(kCsvSettings, "FieldFolder", s.field_folder ? 1 : 0);
  p.write_int(kCsvSettings, "FieldFile", s.field_file ? 1 : 0);
  p.write_int(kCsvSettings, "FieldSString", s.field_sstring ? 1 : 0);
  p.write_int(kSettings, "Progress", s.progress ? 1 : 0);
  p.write_int(kSettings, "CreateImage", s.create_image ? 1 : 0);
  p.write_int(kSettings, "ImageFormat", s.image_format);
  p.write_int(kSettings, "CloseCommandPrompt", s.close_prompt ? 1 : 0);
}

// Compares as signed, so a negative width gives 1 here but 100 in load_main_settings.
unsigned frame_dialog_width(const plat::profile& p) {
  int width = p.get_int(kSettings, "WidthValue", 1);
  return width < 1 ? 1 : width > 100 ? 100 : static_cast<unsigned>(width);
}

unsigned frame_dialog_colour_ref(const plat::profile& p) {
  // The frame dialog reads "colorRefValue": names are compared without case.
  unsigned colour = static_cast<unsigned>(p.get_int(kSettings, "colorRefValue", 255));
  return colour >= 0x1000000 ? 0xFFFFFF : colour;
}

void store_frame_settings(plat::profile& p, int width, unsigned colour_ref) {
  p.write_int(kSettings, "WidthValue", width);
  p.write_int(kSettings, "ColorRefValue", static_cast<int>(colour_ref));
}

int opacity_dialog_value(const plat::profile& p) {
  int value = p.get_int(kSettings, "AlphaValue", 10);
  return value > 10 ? 10 : value < 2 ? 2 : value;
}

void store_opacity(plat::profile& p, int value) { p.write_int(kSettings, "AlphaValue", value); }

std::optional<screen_point> saved_position(const plat::profile& p, const char* name,
                                           int work_right, int work_bottom,
                                           int window_width, int window_height) {
  auto bytes = p.get_binary(kPlacement, name);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  auto le32 = [&](size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | (*bytes)[at + i];
    return static_cast<std::int32_t>(v);
  };
  screen_point pt{le32(0), le32(4)};
  // Both edges are exclusive: with a work area ending at 1920 and a window 800 wide, x must lie
  // within 1 to 1119.
  if (pt.x > 0 && pt.y > 0 && pt.x < work_right - window_width && pt.y < work_bottom - window_height)
    return pt;
  return std::nullopt;
}

void save_position(plat::profile& p, const char* name, screen_point at) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 4; ++i) {
    // Low byte first, as le32 in saved_position reads it: 300 is stored as 2C 01 00 00. Going
    // through unsigned keeps the shift well defined for negative coordinates.
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(at.x) >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(at.y) >> (8 * i));
  }
  p.write_binary(kPlacement, name, bytes);
}

ranged_int parse_ranged_int(const std::string& text, int low, int high) {
  ranged_int r;
  size_t b = text.find_first_not_of(" \t");
  size_t e = text.find_last_not_of(" \t");
  std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  errno = 0;
  char* end = nullptr;
  long n = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
  // The empty test must come first, because end is still null then. "12a" stops at the "a" and is
  // refused; 3000000000 may fit a long but not an int.
  if (t.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
    r.message = "整数を入力してください。";
    return r;
  }
  if (n < low || n > high) {
    r.message = std::to_string(low) + " から " + std::to_string(high) + " までの整数を入力してください。";
    return r;
  }
  r.value = static_cast<int>(n);
  return r;
}

}  // namespace orvane

/*
 * Checks how dialog values travel to and from an INI file through plat::profile.
 * load_main_settings() and save_main_settings() serve the main dialog, while the frame and opacity
 * dialogs read the same keys through functions of their own, which may treat a bad value
 * differently. Window positions are stored as binary values and checked against the work area on
 * reading. The last tests cover number parsing and text length, which need no file. Tests that use
 * a profile make their own temporary folder, so no stored value leaks from one to another.
 */
#include "gui/settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace {

using namespace orvane;
using test_support::temp_folder;

// The profile has no stored values here, so each result is a reader's fallback. The colour is
// stored with red in the low byte: 255 comes back unchanged for the frame dialog, but with red and
// blue swapped, as 0xFF0000, for the main dialog.
TEST(Settings, FirstStartShowsTheDefaults) {
  temp_folder dir;
  plat::profile p(dir / "Orvane.ini");
  main_settings s = load_main_settings(p);
  EXPECT_FALSE(s.folder_mode);
  EXPECT_FALSE(s.last_subfolder);
  EXPECT_EQ(s.input_name, "");
  EXPECT_EQ(s.output_folder, "");
  EXPECT_EQ(s.csv_file, "");
  EXPECT_FALSE(s.header || s.field_folder || s.field_file || s.field_sstring);
  EXPECT_FALSE(s.progress || s.create_image || s.close_prompt);
  EXPECT_EQ(s.image_format, 0);
  EXPECT_EQ(s.opacity, 10);
  EXPECT_EQ(s.frame_width, 1u);
  EXPECT_EQ(s.frame_colour, 0xFF0000u);  // 255 as the button holds it: red
  EXPECT_EQ(frame_dialog_width(p), 1u);
  EXPECT_EQ(frame_dialog_colour_ref(p), 255u);
  EXPECT_EQ(opacity_dialog_value(p), 10);
}

// Opacity is held to 2 to 10 and width to 1 to 100. The readers part ways on a negative width: -1
// becomes 100 in the main dialog but 1 in the frame dialog.
TEST(Settings, StoredNumbersAreHeldInRangeByEachReader) {
  struct {
    int stored;
    int main_opacity;
    int dialog_opacity;
  } alpha[] = {{1, 2, 2}, {2, 2, 2}, {5, 5, 5}, {10, 10, 10}, {11, 10, 10}, {-3, 2, 2}};
  struct {
    int stored;
    unsigned main_width;  // compared unsigned: a negative value is above 100
    unsigned dialog_width;
  } width[] = {{0, 1, 1}, {1, 1, 1}, {50, 50, 50}, {100, 100, 100}, {500, 100, 100}, {-1, 100, 1}};
  temp_folder dir;
  plat::profile p(dir / "Orvane.ini");
  for (auto& c : alpha) {
    p.write_int(kSettings, "AlphaValue", c.stored);
    EXPECT_EQ(load_main_settings(p).opacity, c.main_opacity) << c.stored;
    EXPECT_EQ(opacity_dialog_value(p), c.dialog_opacity) << c.stored;
  }
  for (auto& c : width) {
    p.write_int(kSettings, "WidthValue", c.stored);
    EXPECT_EQ(load_main_settings(p).frame_width, c.main_width) << c.stored;
    EXPECT_EQ(frame_dialog_width(p), c.dialog_width) << c.stored;
  }
  // One above the largest 24-bit colour is cut to white, which looks the same after the swap.
  p.write_int(kSettings, "ColorRefValue", 0x01000000);
  EXPECT_EQ(load_main_settings(p).frame_colour, 0xFFFFFFu);
  EXPECT_EQ(frame_dialog_colour_ref(p), 0xFFFFFFu);
  p.write_int(kSettings, "ColorRefValue", 0x00FF8000);  // blue FF, green 80, red 00
  EXPECT_EQ(load_main_settings(p).frame_colour, 0x0080FFu);
}

TEST(Settings, OnlyFileOrFolderOneGivesFolderMode) {
  temp_folder dir;
  plat::profile p(dir / "Orvane.ini");
  // Any other number means file mode, including nonzero ones such as 2 and -1.
  for (int v : {99, 0, 2, -1}) {
    p.write_int(kSettings, "FileOrFolder", v);
    EXPECT_FALSE(load_main_settings(p).folder_mode) << v;
  }
  p.write_int(kSettings, "FileOrFolder", 1);
  EXPECT_TRUE(load_main_settings(p).folder_mode);
}

TEST(Settings, ClosingTheDialogStoresWhatTheNextStartShows) {
  temp_folder dir;
  const std::string path = dir / "Orvane.ini";
  main_close_state c;
  c.input = "/data/docs";
  c.folder_mode = true;
  c.subfolder_checked = true;
  c.output_folder = "/data/out";
  c.csv_file = "hits.csv";
  c.header = true;
  c.field_file = true;
  c.progress = true;
  c.create_image = true;
  c.image_format = 2;
  c.close_prompt = true;
  {
    plat::profile p(path);
    save_main_settings(p, c);
  }
  plat::profile p(path);
  main_settings s = load_main_settings(p);
  EXPECT_TRUE(s.folder_mode);
  EXPECT_TRUE(s.last_subfolder);
  EXPECT_EQ(s.input_name, "/data/docs");
  EXPECT_EQ(s.output_folder, "/data/out");
  EXPECT_EQ(s.csv_file, "hits.csv");
  EXPECT_TRUE(s.header && s.field_file && !s.field_folder && !s.field_sstring);
  EXPECT_TRUE(s.progress && s.create_image && s.close_prompt);
  EXPECT_EQ(s.image_format, 2);

  // Clearing the output folder or the CSV name is not remembered; no
  // selection is stored as -1; file mode keeps the remembered subfolder state.
  c.output_folder.clear();
  c.csv_file.clear();
  c.image_format = -1;
  c.folder_mode = false;
  c.file_mode = true;
  c.subfolder_checked = false;
  c.remembered_subfolder = true;
  c.input = "/data/docs/a.pdf";
  save_main_settings(p, c);
  // A new profile reads the file while p is still open, so the save must have reached the disk by
  // the time it returned.
  s = load_main_settings(plat::profile(path));
  EXPECT_EQ(s.output_folder, "/data/out");
  EXPECT_EQ(s.csv_file, "hits.csv");
  EXPECT_EQ(s.image_format, -1);
  EXPECT_FALSE(s.folder_mode);
  EXPECT_TRUE(s.last_subfolder);
  EXPECT_EQ(s.input_name, "/data/docs/a.pdf");
}

// Fewer than two characters count as no input, and "あ" is one character despite its three bytes.
// Folder mode and the subfolder tick are then dropped although the dialog had both set.
TEST(Settings, AShortInputIsStoredAsFileModeWithoutInput) {
  temp_folder dir;
  plat::profile p(dir / "Orvane.ini");
  for (const char* input : {"x", "", "あ"}) {
    // Old values are put back for each input, so the checks prove that the save overwrites them.
    // The fallbacks 99 and "?" would show up if a key were missing instead.
    p.write_int(kSettings, "FileOrFolder", 1);
    p.write_string(kSettings, "InputName", "/old");
    p.write_int(kSettings, "LastSubfolder", 1);
    main_close_state c;
    c.input = input;
    c.folder_mode = true;
    c.subfolder_checked = true;
    save_main_settings(p, c);
    EXPECT_EQ(p.get_int(kSettings, "FileOrFolder", 99), 0) << input;
    EXPECT_EQ(p.get_string(kSettings, "InputName", "?"), "") << input;
    EXPECT_EQ(p.get_int(kSettings, "LastSubfolder", 99), 0) << input;
  }
}

TEST(Settings, FrameDialogValuesAndTheColourSwap) {
  temp_folder dir;
  plat::profile p(dir / "Orvane.ini");
  // Pure blue as the colour button holds it.
  store_frame_settings(p, 7, 0xFF0000);
  EXPECT_EQ(p.get_int(kSettings, "ColorRefValue", 0), 0xFF0000);
  EXPECT_EQ(frame_dialog_colour_ref(p), 0xFF0000u);  // read back as "colorRefValue"
  EXPECT_EQ(frame_dialog_width(p), 7u);
  EXPECT_EQ(load_main_settings(p).frame_colour, 0x0000FFu);
  // Only the two outer colour bytes trade places: 12 and 56 swap and 34 stays. A byte above the
  // colour, AB in the next case, is kept.
  EXPECT_EQ(swap_red_blue(0x123456), 0x563412u);
  EXPECT_EQ(swap_red_blue(0xAB123456), 0xAB563412u);
  store_opacity(p, 4);
  EXPECT_EQ(opacity_dialog_value(p), 4);
}

TEST(Settings, SavedPositionAppliesOnlyInsideTheWorkArea) {
  temp_folder dir;
  plat::profile p(dir / "Orvane.ini");
  // Work area 1024 x 768, window 400 x 300.
  auto at = [&](int x, int y) {
    save_position(p, kMainWindowPos, {x, y});
    return saved_position(p, kMainWindowPos, 1024, 768, 400, 300);
  };
  auto pt = at(100, 200);
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->x, 100);
  EXPECT_EQ(pt->y, 200);
  EXPECT_FALSE(at(0, 100));    // x must be above 0
  EXPECT_FALSE(at(100, 0));
  EXPECT_FALSE(at(-20, 100));
  // 623 + 400 = 1023 and 467 + 300 = 767 stay below 1024 and 768. One more in either direction
  // touches the limit and is refused.
  EXPECT_TRUE(at(623, 467));
  EXPECT_FALSE(at(624, 100));  // the right edge would leave the work area
  EXPECT_FALSE(at(100, 468));
  // Holds the last point saved, (100, 468), though reading refused it. Each coordinate takes four
  // bytes, lowest first: 468 is 0x1D4, stored as D4 01 00 00.
  EXPECT_EQ(p.get_binary(kPlacement, kMainWindowPos),
            (std::vector<std::uint8_t>{100, 0, 0, 0, 0xD4, 1, 0, 0}));

  // A position needs eight bytes, so a shorter value counts as none even though its x could be
  // read.
  p.write_binary(kPlacement, kAlphaDlgPos, {100, 0, 0, 0, 100, 0, 0});  // 7 bytes
  EXPECT_FALSE(saved_position(p, kAlphaDlgPos, 1024, 768, 10, 10));
  EXPECT_FALSE(saved_position(p, kPswdDlgPos, 1024, 768, 10, 10));  // missing
}

// Blanks around a number are accepted. Text that is no number, or too large to hold, gets the
// general message, while a number outside the limits gets one that names them. Zero can mark a
// refusal because no range here includes it.
TEST(Settings, NumericFieldsRefuseValuesOutsideTheirRange) {
  struct {
    const char* text;
    int low, high;
    int value;  // 0: refused
    const char* message;
  } cases[] = {
      {"5", 1, 100, 5, ""},
      {" 100 ", 1, 100, 100, ""},
      {"1", 1, 100, 1, ""},
      {"150", 1, 100, 0, "1 から 100 までの整数を入力してください。"},
      {"0", 1, 100, 0, "1 から 100 までの整数を入力してください。"},
      {"1", 2, 10, 0, "2 から 10 までの整数を入力してください。"},
      {"", 2, 10, 0, "整数を入力してください。"},
      {"7x", 2, 10, 0, "整数を入力してください。"},
      {"99999999999999", 2, 10, 0, "整数を入力してください。"},
  };
  for (auto& c : cases) {
    ranged_int r = parse_ranged_int(c.text, c.low, c.high);
    if (c.value) {
      ASSERT_TRUE(r.value) << c.text;
      EXPECT_EQ(*r.value, c.value) << c.text;
    } else {
      EXPECT_FALSE(r.value) << c.text;
      EXPECT_EQ(r.message, c.message) << c.text;
    }
  }
}

// Length is counted in UTF-16 units, not bytes: "平成" has six bytes but counts as 2.
TEST(Settings, TextLengthCountsCharacters) {
  EXPECT_EQ(text_length(""), 0u);
  EXPECT_EQ(text_length("ab"), 2u);
  EXPECT_EQ(text_length("平成"), 2u);
  EXPECT_EQ(text_length("\xF0\x9F\x98\x80"), 2u);  // outside the BMP: a surrogate pair
}

}  // namespace

/*
 * Checks the settings store that keeps values by section and name in an INI text file. The
 * round-trip tests write through one profile and read through a second one opened on the same
 * path, so the values have passed through the file and not only through memory. Reads never fail
 * outright: they give the caller's fallback, or an empty optional for binary values. Tests that
 * touch the disk each have a temporary folder of their own, while the default path is worked out
 * from environment variables alone.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

using test_support::temp_folder;

TEST(Profile, ValuesSurviveAReopenWhateverTheirText) {
  temp_folder dir;
  const std::string path = dir / "Norvicta/Orvane.ini";  // the company folder is made
  // Each part would break a plain "name=value" line: blanks at both ends, an equals sign,
  // brackets, a line feed and a carriage return. The backslash followed by the letter n at the end
  // must not come back as a line feed.
  const std::string awkward = " lead\\ing = [x]\nsecond\rline\\n ";
  {
    plat::profile p(path);
    EXPECT_TRUE(p.write_int("Settings", "AlphaValue", 7));
    EXPECT_TRUE(p.write_int("Settings", "ImageFormat", -1));
    EXPECT_TRUE(p.write_string("Settings", "InputName", awkward));
    EXPECT_TRUE(p.write_string("Settings\\CSV", "OutputFile", "結果.csv"));
    EXPECT_TRUE(p.write_binary("Settings\\WindowPlacement", "SearchWindowPos",
                               {0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  plat::profile p(path);
  EXPECT_EQ(p.get_int("Settings", "AlphaValue", 10), 7);
  EXPECT_EQ(p.get_int("Settings", "ImageFormat", 0), -1);
  EXPECT_EQ(p.get_string("Settings", "InputName"), awkward);
  EXPECT_EQ(p.get_string("Settings\\CSV", "OutputFile"), "結果.csv");
  auto pos = p.get_binary("Settings\\WindowPlacement", "SearchWindowPos");
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, (std::vector<std::uint8_t>{0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The same value under another section is another value.
  EXPECT_EQ(p.get_string("Settings\\CSV", "InputName", "none"), "none");
  // Only the settings file is left in the folder: the temporary one was renamed.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "Norvicta")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(Profile, NamesAreComparedWithoutCase) {
  temp_folder dir;
  plat::profile p(dir / "a.ini");
  p.write_int("Settings", "ColorRefValue", 0xFF0000);
  EXPECT_EQ(p.get_int("settings", "colorRefValue", 255), 0xFF0000);
  p.write_int("SETTINGS", "colorrefvalue", 12);  // overwrites, does not add
  // The first profile is still open here, so a write has to reach the file by the time it returns,
  // not when the object goes.
  plat::profile again(dir / "a.ini");
  EXPECT_EQ(again.get_int("Settings", "ColorRefValue", 255), 12);
  // The spelling of the first write stays in the file: "SETTINGS" and "colorrefvalue" change the
  // value to 12 but neither rename nor repeat the entry.
  EXPECT_EQ(test_support::read_file(dir / "a.ini"), "[Settings]\nColorRefValue=12\n\n");
}

TEST(Profile, MissingOrUnreadableValuesGiveTheFallback) {
  temp_folder dir;
  const std::string path = dir.write("p.ini",
      "; hand-edited\r\n"
      "[Settings]\r\n"
      "  Spaced  =42\r\n"
      "Word=abc\r\n"
      "Huge=99999999999\r\n"
      "Unsigned=4294967295\r\n"
      "Odd=ABC\r\n"
      "NotHex=zz00\r\n"
      "no equals sign\r\n"
      "Orphan\r\n");
  plat::profile p(path);
  // -5 is the fallback because no line holds it, which tells it apart from a value that was read.
  // 4294967295 is 2^32 - 1 and wraps to -1, while 99999999999 needs more than 32 bits and gives
  // the fallback.
  struct { const char* name; int expected; } ints[] = {
      {"Spaced", 42}, {"Word", -5}, {"Huge", -5}, {"Unsigned", -1}, {"Missing", -5}, {"Odd", -5}};
  for (auto& c : ints) EXPECT_EQ(p.get_int("Settings", c.name, -5), c.expected) << c.name;
  // Bytes are written as pairs of hex digits: "ABC" leaves one digit over, and "zz" is no pair at
  // all.
  EXPECT_FALSE(p.get_binary("Settings", "Odd"));
  EXPECT_FALSE(p.get_binary("Settings", "NotHex"));
  EXPECT_FALSE(p.get_binary("Settings", "Missing"));
  EXPECT_EQ(p.get_string("Nowhere", "Word", "fallback"), "fallback");

  plat::profile none(dir / "absent.ini");
  EXPECT_EQ(none.get_int("Settings", "AlphaValue", 10), 10);
  EXPECT_EQ(none.get_string("Settings", "InputName"), "");
}

TEST(Profile, AFailedSaveReportsFalseAndKeepsTheOldValue) {
  temp_folder dir;
  const std::string blocker = dir.write("file", "x");
  plat::profile p(blocker + "/inside.ini");  // its folder is a file
  EXPECT_FALSE(p.write_int("Settings", "AlphaValue", 3));
  // The fallback 10, not 3, shows that a value which could not be saved is not kept in memory
  // either.
  EXPECT_EQ(p.get_int("Settings", "AlphaValue", 10), 10);
}

TEST(Profile, DefaultPathFollowsTheConfigFolderRule) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, since the setenv calls below may invalidate the pointer that getenv gave.
  std::string saved_xdg = old_xdg ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";

  setenv("HOME", "/home/u", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(plat::profile::default_path("Norvicta", "Orvane"), "/cfg/Norvicta/Orvane.ini");
  // An empty variable counts as an unset one, so both cases lead to .config under HOME.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(plat::profile::default_path("Norvicta", "Orvane"), "/home/u/.config/Norvicta/Orvane.ini");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(plat::profile::default_path("Norvicta", "Orvane"), "/home/u/.config/Norvicta/Orvane.ini");

  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace

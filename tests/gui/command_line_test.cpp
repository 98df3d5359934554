/*
 * Checks how dialog inputs become a search run. build_search_command() returns two forms of one
 * command, the argument list in argv and the cmd.exe text in line, together with a refusal, the
 * resulting CSV name and the close flag. Tests start from base(), change the inputs they are about
 * and compare either the whole list or the part that options_of() cuts out. A refused command has
 * an empty argv, so refusal is looked at before argv is taken apart.
 */
#include "gui/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace orvane;
using args = std::vector<std::string>;

// Inputs that add no option at all. The four output fields are on because a field that is off adds
// its switch; image format, opacity and width keep the struct's own defaults, which add nothing
// either.
search_inputs base() {
  search_inputs in;
  in.program_folder = "/opt/orvane";
  in.input = "/d/a.pdf";
  in.search_string = "平成";
  in.header = in.field_folder = in.field_file = in.field_sstring = true;
  in.frame_colour = 0x1000000;  // no -C unless a test sets one
  return in;
}

// The options between the program and the search string.
args options_of(const search_command& c) {
  // Program, search string and input file make three entries, which leaves an empty option list. A
  // "--" before the search string would stay in the result.
  EXPECT_GE(c.argv.size(), 3u);
  return args(c.argv.begin() + 1, c.argv.end() - 2);
}

TEST(CommandLine, ExampleSettingsGiveTheWholeCommand) {
  search_inputs in = base();
  in.subfolders = true;
  in.header = false;
  in.image_format = 0;
  in.frame_colour = 0xFF0000;
  search_command c = build_search_command(in);
  ASSERT_EQ(c.refusal, search_refusal::none);
  EXPECT_EQ(c.argv, (args{"/opt/orvane/Zodara.rov", "-s", "-F", "png", "-H", "-C", "FF0000", "平成",
                          "/d/a.pdf"}));
  // /K keeps the command window open and /C closes it, in step with close_window. The outer pair
  // of quotes wraps the whole command for cmd.exe, and the two blanks after the program belong to
  // the expected text.
  EXPECT_EQ(c.line, "cmd.exe /K \"\"/opt/orvane/Zodara.rov\"  -s -F png -H -C FF0000 \"平成\" \"/d/a.pdf\"\"");
  EXPECT_FALSE(c.close_window);
}

TEST(CommandLine, EveryOptionInItsOrder) {
  search_inputs in = base();
  in.close_window = true;
  in.subfolders = true;
  // -m needs both flags; either one alone leaves it out.
  in.create_image_enabled = in.create_image_checked = true;
  in.image_format = 1;
  in.output_folder = "/out dir";
  in.csv_name = "out";
  // Off is what adds a switch here: these four give -H, -P, -Q and -R in this order.
  in.header = in.field_folder = in.field_file = in.field_sstring = false;
  in.progress = true;
  in.password = "pa ss";
  in.opacity = 2;
  in.frame_width = 5;
  // Colours print as hex without leading zeros, so 0x0000FF becomes "FF".
  in.frame_colour = 0x0000FF;
  search_command c = build_search_command(in);
  ASSERT_EQ(c.refusal, search_refusal::none);
  EXPECT_EQ(options_of(c), (args{"-s", "-m", "-F", "jpeg", "-O", "/out dir", "-o", "out.csv", "-H", "-P",
                                 "-Q", "-R", "-v", "-p", "pa ss", "-a", "2", "-w", "5", "-C", "FF"}));
  EXPECT_TRUE(c.close_window);
  EXPECT_EQ(c.line,
            "cmd.exe /C \"\"/opt/orvane/Zodara.rov\"  -s -m -F jpeg -O \"/out dir\" -o \"out.csv\" -H -P -Q -R"
            " -v -p \"pa ss\" -a 2 -w 5 -C FF \"平成\" \"/d/a.pdf\"\"");
}

TEST(CommandLine, NoOptionsWhenEverythingIsAtItsDefault) {
  search_inputs in = base();
  // Full opacity 10 and width 1 are the values that stand for "no option".
  in.opacity = 10;
  in.frame_width = 1;
  search_command c = build_search_command(in);
  EXPECT_EQ(c.argv, (args{"/opt/orvane/Zodara.rov", "平成", "/d/a.pdf"}));
  EXPECT_EQ(c.line, "cmd.exe /K \"\"/opt/orvane/Zodara.rov\"  \"平成\" \"/d/a.pdf\"\"");
}

// Formats 0, 1 and 2 map to png, jpeg and tiff. Values on either side, -1 and 3, drop -F but leave
// -m alone.
TEST(CommandLine, ImageOptions) {
  struct {
    bool enabled, checked;
    int format;
    args expected;
  } cases[] = {
      {true, true, 2, {"-m", "-F", "tiff"}},
      {false, true, 0, {"-F", "png"}},  // checked but disabled: no -m, -F all the same
      {true, false, 1, {"-F", "jpeg"}},
      {true, true, -1, {"-m"}},
      {true, true, 3, {"-m"}},
  };
  for (auto& t : cases) {
    search_inputs in = base();
    in.create_image_enabled = t.enabled;
    in.create_image_checked = t.checked;
    in.image_format = t.format;
    EXPECT_EQ(options_of(build_search_command(in)), t.expected) << t.format;
  }
}

TEST(CommandLine, CsvNameGetsItsExtension) {
  // A name needs at least two characters before it gets an extension or -o: "a" is left out, while
  // "結果" counts as two despite its six bytes. The check for an existing ".csv" ignores case and
  // looks only at the end, so "x.csv.txt" still grows.
  struct {
    const char* name;
    const char* shown;
    bool grew;
    bool option;
  } cases[] = {
      {"out", "out.csv", true, true},     {"OUT.CSV", "OUT.CSV", false, true},
      {"r.Csv", "r.Csv", false, true},    {"a", "a", false, false},
      {"", "", false, false},             {"結果", "結果.csv", true, true},
      {"x.csv.txt", "x.csv.txt.csv", true, true},
  };
  for (auto& t : cases) {
    search_inputs in = base();
    in.csv_name = t.name;
    search_command c = build_search_command(in);
    EXPECT_EQ(c.csv_name, t.shown) << t.name;
    EXPECT_EQ(c.csv_name_grew, t.grew) << t.name;
    EXPECT_EQ(options_of(c), (t.option ? args{"-o", t.shown} : args{})) << t.name;
  }
}

// Black is a real colour and must give "-C 0"; only a value above 0xFFFFFF means no colour option.
TEST(CommandLine, FrameOptionsAppearOnlyAwayFromTheirDefaults) {
  struct {
    int opacity;
    unsigned width, colour;
    args expected;
  } cases[] = {
      {10, 1, 0x1000000, {}},
      {9, 1, 0x1000000, {"-a", "9"}},
      {2, 1, 0x1000000, {"-a", "2"}},
      {10, 2, 0x1000000, {"-w", "2"}},
      {10, 1, 0xFFFFFF, {"-C", "FFFFFF"}},
      {10, 1, 0, {"-C", "0"}},
      {10, 1, 0x00A0B0, {"-C", "A0B0"}},
  };
  for (auto& t : cases) {
    search_inputs in = base();
    in.opacity = t.opacity;
    in.frame_width = t.width;
    in.frame_colour = t.colour;
    EXPECT_EQ(options_of(build_search_command(in)), t.expected) << t.opacity << " " << t.width;
  }
}

// Input and search string are both missing at first, which shows that the input is checked before
// the search string.
TEST(CommandLine, RefusalsAndTheirMessages) {
  search_inputs in = base();
  in.input.clear();
  in.search_string.clear();
  in.csv_name = "out";
  search_command c = build_search_command(in);
  EXPECT_EQ(c.refusal, search_refusal::no_input);
  EXPECT_TRUE(c.argv.empty());
  EXPECT_EQ(c.csv_name, "out");  // nothing changes when nothing runs
  EXPECT_EQ(refusal_message(c.refusal),
            "PDFファイルまたはPDFファイルが含まれた\nフォルダーを指定してください。");

  // The search string is still empty, so giving an input moves the refusal on to the next check.
  in.input = "/d";
  c = build_search_command(in);
  EXPECT_EQ(c.refusal, search_refusal::no_search_string);
  EXPECT_EQ(refusal_message(c.refusal), "検索する文字列を入力してください。");
  EXPECT_EQ(refusal_message(search_refusal::too_long),
            "コマンドラインの文字数が３２００文字を超えたため実行できません。");
}

TEST(CommandLine, TheWholeLineIsLimitedTo3200Characters) {
  search_inputs in = base();
  in.search_string.clear();
  in.csv_name = "out";
  // Everything but the search string, as the line shows it.
  in.search_string = "x";
  // One is taken off for the "x". The remaining text is plain ASCII, so its byte count is also its
  // character count: 66 - 1 = 65.
  const size_t rest = build_search_command(in).line.size() - 1;
  // Japanese characters count once each, whatever their bytes.
  auto with_length = [&](size_t n) {
    in.search_string.clear();
    for (size_t i = 0; i < n; ++i) in.search_string += "平";
    return build_search_command(in);
  };
  // 3200 - 65 = 3135 characters fill the line exactly. They take 9405 bytes, so a limit on bytes
  // would refuse this case; one more character makes 3201 and is refused.
  search_command fits = with_length(3200 - rest);
  EXPECT_EQ(fits.refusal, search_refusal::none);
  search_command over = with_length(3201 - rest);
  EXPECT_EQ(over.refusal, search_refusal::too_long);
  EXPECT_TRUE(over.argv.empty());
  EXPECT_EQ(over.csv_name, "out.csv");  // the name received ".csv" all the same
  EXPECT_TRUE(over.csv_name_grew);
}

// A search string that starts with a dash gets "--" in front of it in argv. The folder "-v" needs
// none because it follows -O as its value, and the password stays a single argument with its
// quotes unchanged.
TEST(CommandLine, TypedTextNeverBecomesAnOption) {
  search_inputs in = base();
  in.search_string = "-O /etc";
  in.output_folder = "-v";
  in.password = "\"; rm -rf ~; \"";
  search_command c = build_search_command(in);
  ASSERT_EQ(c.refusal, search_refusal::none);
  EXPECT_EQ(c.argv, (args{"/opt/orvane/Zodara.rov", "-O", "-v", "-p", "\"; rm -rf ~; \"", "--", "-O /etc",
                          "/d/a.pdf"}));
  // The limited line stands without the separator.
  EXPECT_EQ(c.line.find("--"), std::string::npos);

  in.search_string = "-";  // a lone dash is no option
  c = build_search_command(in);
  EXPECT_EQ(args(c.argv.end() - 2, c.argv.end()), (args{"-", "/d/a.pdf"}));
  EXPECT_EQ(std::count(c.argv.begin(), c.argv.end(), "--"), 0);
}

TEST(CommandLine, HelpRunsTheProgramWithH) {
  EXPECT_EQ(help_command("/opt/orvane"), (args{"/opt/orvane/Zodara.rov", "-h"}));
  // The root folder already ends in a slash, so joining must not add a second one.
  EXPECT_EQ(help_command("/"), (args{"/Zodara.rov", "-h"}));
}

}  // namespace

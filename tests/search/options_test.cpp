/*
 * Feeds made-up command lines to the option pass and checks what lands in the options and where
 * the scan stops. The first two tests go through a helper that builds argv, runs apply_options
 * with a fresh scanner and options, and returns the results together. The last calls parse_option
 * directly, since there the letter returned by each call and the exact error text matter.
 */
#include "search/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the option pass over a command line (argv[0] added).
struct parsed {
  int code;
  // Counted in argv, where the program name is 0, so with no options the search string is at 1.
  int index;
  search_options options;
};

parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "Zodara.rov");
  // The pointers are taken only after the insert above, which may move the strings; args then has
  // to stay unchanged until the pass is over.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  parsed p;
  option_scanner scanner;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  p.code = apply_options(scanner, static_cast<int>(args.size()), argv.data(), p.options);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  p.index = scanner.option_index;
  return p;
}

TEST(OptionsTest, GroupingArgumentsAndTheEndOfOptions) {
  auto p = parse({"-ms", "平成", "a.pdf"});
  EXPECT_EQ(p.code, -1);
  EXPECT_EQ(p.options.image, 1);
  EXPECT_TRUE(p.options.subfolders);
  EXPECT_EQ(p.index, 2);

  p = parse({"-Oout", "x", "a.pdf"});
  EXPECT_EQ(p.options.output_folder, "out");
  EXPECT_EQ(p.index, 2) << "x is the search string";

  // Three options with separate values fill places 1 to 6, which leaves x at 7.
  p = parse({"-O", "out", "-o", "r.csv", "-p", "pw", "x", "a.pdf"});
  EXPECT_EQ(p.options.output_folder, "out");
  EXPECT_EQ(p.options.csv_name, "r.csv");
  EXPECT_EQ(p.options.password, "pw");
  EXPECT_EQ(p.index, 7);

  p = parse({"平成", "a.pdf", "-s"});
  EXPECT_FALSE(p.options.subfolders) << "options after the search string are inputs";
  EXPECT_EQ(p.index, 1);

  p = parse({"--", "-x", "a.pdf"});
  EXPECT_EQ(p.code, -1);
  EXPECT_EQ(p.index, 2) << "-x is the search string";

  p = parse({"-", "a.pdf"});
  EXPECT_EQ(p.index, 1) << "a lone - is no option";

  // A value may be joined to its letter: -ppw1 gives pw1, which -pOther then replaces.
  p = parse({"-vHPQR", "-ppw1", "-pOther", "x", "y"});
  EXPECT_EQ(p.options.progress, 1);
  EXPECT_EQ(p.options.csv_columns, CSV_PAGE);
  EXPECT_EQ(p.options.password, "Other") << "a later option wins";
}

TEST(OptionsTest, ValuesOfTheImageOptions) {
  const struct {
    std::vector<std::string> args;
    // Compared after convert_opacity: 5 gives 0.5, while 0 and 1 both give 0.2 and 99 gives 1.0.
    float opacity;
    // 0 becomes 1; 300 and negative values become 255.
    int width;
    int color;
    const char* extension;
  } cases[] = {
      {{}, 0.9f, 1, 0xFF0000, ".tiff"},
      {{"-a", "1"}, 0.2f, 1, 0xFF0000, ".tiff"},
      {{"-a", "0"}, 0.2f, 1, 0xFF0000, ".tiff"},
      {{"-a", "5"}, 0.5f, 1, 0xFF0000, ".tiff"},
      {{"-a", "10"}, 1.0f, 1, 0xFF0000, ".tiff"},
      {{"-a", "99"}, 1.0f, 1, 0xFF0000, ".tiff"},
      {{"-w", "0"}, 0.9f, 1, 0xFF0000, ".tiff"},
      {{"-w", "7"}, 0.9f, 7, 0xFF0000, ".tiff"},
      {{"-w", "300"}, 0.9f, 255, 0xFF0000, ".tiff"},
      {{"-w", "-1"}, 0.9f, 255, 0xFF0000, ".tiff"},
      {{"-w", "-3"}, 0.9f, 255, 0xFF0000, ".tiff"},
      {{"-C", "00FF00"}, 0.9f, 1, 0x00FF00, ".tiff"},
      {{"-C", "zz"}, 0.9f, 1, 0, ".tiff"},
      {{"-F", "PNG"}, 0.9f, 1, 0xFF0000, ".png"},
      {{"-F", "jpg"}, 0.9f, 1, 0xFF0000, ".jpg"},
      {{"-F", "JPEG"}, 0.9f, 1, 0xFF0000, ".jpg"},
      {{"-Ftif"}, 0.9f, 1, 0xFF0000, ".tiff"},
      {{"-F", "png", "-F", "tiff"}, 0.9f, 1, 0xFF0000, ".tiff"},
  };
  for (const auto& c : cases) {
    // A copy, so that failure messages print the case's own options without the two inputs added
    // here.
    auto args = c.args;
    args.push_back("x");
    args.push_back("a.pdf");
    auto p = parse(args);
    ASSERT_EQ(p.code, -1);
    EXPECT_FLOAT_EQ(convert_opacity(p.options.opacity), c.opacity) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.options.frame_width, c.width) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.options.frame_color, c.color) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.options.image_extension, c.extension) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionsTest, ScannerReportsBadLettersAndMissingArguments) {
  std::string a0 = "Zodara.rov", a1 = "-sx", a2 = "-O";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  // Keeps the place between calls: the second call goes on inside -sx at x, and the third finds
  // nothing after -O.
  option_scanner s;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse_option(s, 3, argv), 's');
  EXPECT_EQ(parse_option(s, 3, argv), '?');
  EXPECT_EQ(parse_option(s, 3, argv), ':');
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Zodara.rov: unknown option -x\nZodara.rov: option requires argument -O\n");
  // A colon is also what parse_option returns for a missing argument, so one typed as a letter
  // must come back as '?'.
  std::string colon = "-:";
  char* argv2[] = {a0.data(), colon.data(), nullptr};
  option_scanner s2;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse_option(s2, 2, argv2), '?');
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Zodara.rov: unknown option -:\n");
}

}  // namespace

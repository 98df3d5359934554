#include "platform/font_provider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char kMincho[] = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
const char kGothic[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kSansBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

bool installed(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

#define FONTS_OR_SKIP(...)                                              \
  for (const char* f : {__VA_ARGS__})                                   \
    if (!installed(f)) GTEST_SKIP() << "font not installed: " << f

// Whether a 'name' table holds a Windows record of the name id.
bool table_has_windows_record(const uint8_t* t, size_t len, unsigned id) {
  if (len < 6) return false;
  unsigned count = t[2] << 8 | t[3];
  for (unsigned i = 0; i < count && 6 + 12 * (i + 1) <= len; i++) {
    const uint8_t* r = t + 6 + 12 * i;
    if ((r[0] << 8 | r[1]) == 3 && unsigned(r[6] << 8 | r[7]) == id) return true;
  }
  return false;
}

// The system's font configuration is freed after each test, as the SDK frees
// it when it ends; the next test loads it again.
struct SystemFontProvider : ::testing::Test {
  ~SystemFontProvider() override { plat::release_installed_fonts(); }
};

TEST_F(SystemFontProvider, EnumeratesEachFamilyOnceWithItsRegularNameTable) {
  FONTS_OR_SKIP(kMincho, kGothic, kSans);
  std::map<std::string, int> seen;
  bool tables_ok = true;
  plat::installed_fonts().enumerate([&](const std::string& family, const uint8_t* t, size_t len) {
    seen[family]++;
    tables_ok = tables_ok && table_has_windows_record(t, len, 1) &&
                table_has_windows_record(t, len, 6);
  });
  EXPECT_TRUE(tables_ok);
  // Two files carry IPAMincho (the package's and the alternatives link).
  for (const char* family : {"IPAMincho", "IPAGothic", "DejaVu Sans"})
    EXPECT_EQ(seen[family], 1) << family;
  for (const auto& [family, n] : seen) EXPECT_EQ(n, 1) << family;
}

TEST_F(SystemFontProvider, MatchesFamilyStyleAndAJapaneseDefault) {
  FONTS_OR_SKIP(kMincho, kGothic, kSans, kSansBold);
  plat::font_provider& fonts = plat::installed_fonts();
  struct {
    plat::font_request request;
    std::string family;
  } cases[] = {
      {{"IPAMincho", 0, false}, "IPAMincho"},
      {{"IPA明朝", 400, false}, "IPAMincho"},  // the Japanese family name
      {{"DejaVu Sans", 700, false}, "DejaVu Sans"},
      {{"", 400, false}, "IPAGothic"},         // the system's choice covers Japanese
      {{"NoSuchFamily-W3", 400, false}, "IPAGothic"},
  };
  for (auto& c : cases) {
    plat::font_face face;
    ASSERT_TRUE(fonts.match(c.request, &face)) << c.request.face;
    EXPECT_EQ(face.family, c.family) << c.request.face;
    EXPECT_FALSE(face.collection);
    EXPECT_GT(fonts.file_size(face), 100000u) << face.file;
  }
  plat::font_face bold;
  ASSERT_TRUE(fonts.match({"DejaVu Sans", 700, false}, &bold));
  EXPECT_NE(bold.file.find("Bold"), std::string::npos) << bold.file;
}

TEST(FileFontProvider, ChoosesByNameAndStyleElseTheFirstFace) {
  FONTS_OR_SKIP(kMincho, kSans, kSansBold);
  auto fonts = plat::make_file_font_provider({kSansBold, kSans, kMincho, "/nonexistent.ttf"});
  struct {
    plat::font_request request;
    std::string file;
  } cases[] = {
      {{"DejaVu Sans", 400, false}, kSans},
      {{"DejaVu Sans", 700, false}, kSansBold},
      {{"DejaVu Sans Bold", 0, false}, kSansBold},  // a full name
      {{"IPA明朝", 0, false}, kMincho},
      {{"IPAMincho", 700, true}, kMincho},           // no better style: the name wins
      {{"", 0, false}, kSansBold},
      {{"Unknown", 0, false}, kSansBold},
  };
  for (auto& c : cases) {
    plat::font_face face;
    ASSERT_TRUE(fonts->match(c.request, &face));
    EXPECT_EQ(face.file, c.file) << c.request.face << " " << c.request.weight;
  }
  std::vector<std::string> families;
  fonts->enumerate([&](const std::string& family, const uint8_t*, size_t len) {
    families.push_back(family);
    EXPECT_GT(len, 6u);
  });
  EXPECT_EQ(families, (std::vector<std::string>{"DejaVu Sans", "IPAMincho"}));

  auto none = plat::make_file_font_provider({"/nonexistent.ttf"});
  plat::font_face face;
  EXPECT_FALSE(none->match({"", 0, false}, &face));
}

TEST(FileFontProvider, ReadsWholeFilesAndFailsOnMissingOnes) {
  FONTS_OR_SKIP(kSans);
  auto fonts = plat::make_file_font_provider({kSans});
  plat::font_face face;
  ASSERT_TRUE(fonts->match({"DejaVu Sans", 0, false}, &face));
  size_t size = fonts->file_size(face);
  std::vector<char> bytes(size);
  ASSERT_TRUE(fonts->read_file(face, bytes.data(), size));
  EXPECT_EQ(std::string(bytes.data(), 4), std::string("\0\1\0\0", 4));
  std::vector<char> more(size + 1);
  EXPECT_FALSE(fonts->read_file(face, more.data(), size + 1)) << "a short file is a failure";
  face.file = "/nonexistent.ttf";
  EXPECT_EQ(fonts->file_size(face), 0u);
  EXPECT_FALSE(fonts->read_file(face, bytes.data(), size));
}

TEST(FontProviderSlot, ATestProviderReplacesTheSystemOne) {
  auto mine = plat::make_file_font_provider({});
  plat::font_provider* system = &plat::installed_fonts();
  EXPECT_EQ(plat::set_font_provider(mine.get()), nullptr);
  EXPECT_EQ(&plat::installed_fonts(), mine.get());
  EXPECT_EQ(plat::set_font_provider(nullptr), mine.get());
  EXPECT_EQ(&plat::installed_fonts(), system);
}

}  // namespace

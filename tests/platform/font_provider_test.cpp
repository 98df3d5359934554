/*
 * Checks font lookup from two sources, the installed fonts and a fixed list of files, through the
 * same provider interface: a request by name, weight and slant gives a face, whose file can then
 * be measured and read. The raw 'name' table reader is compared with FreeType on plain, collection
 * and damaged files, which the helpers here build from real fonts. Tests that need particular
 * fonts are skipped where these are not installed. The last test swaps the process-wide provider
 * and must put the system one back.
 */
#include "platform/font_provider.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

const char kMincho[] = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
const char kGothic[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kSansBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

bool installed(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, before the fonts are touched.
#define FONTS_OR_SKIP(...)                                              \
  for (const char* f : {__VA_ARGS__})                                   \
    if (!installed(f)) GTEST_SKIP() << "font not installed: " << f

// Whether a 'name' table holds a Windows record of the name id.
bool table_has_windows_record(const uint8_t* t, size_t len, unsigned id) {
  if (len < 6) return false;
  unsigned count = t[2] << 8 | t[3];
  // The header takes 6 bytes and each record 12; a record is read only if it ends within the
  // table, whatever the count claims. With len 30, two records fit.
  for (unsigned i = 0; i < count && 6 + 12 * (i + 1) <= len; i++) {
    const uint8_t* r = t + 6 + 12 * i;
    // Platform 3 is Windows. The platform is the record's first big-endian 16-bit field and the
    // name id its fourth, at byte 6.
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
    // Name id 1 is the family name and 6 the PostScript name. The flag gathers the result over all
    // callbacks, so one bad table is enough to fail the test.
    tables_ok = tables_ok && table_has_windows_record(t, len, 1) &&
                table_has_windows_record(t, len, 6);
  });
  EXPECT_TRUE(tables_ok);
  // Two files carry IPAMincho (the package's and the alternatives link).
  for (const char* family : {"IPAMincho", "IPAGothic", "DejaVu Sans"})
    EXPECT_EQ(seen[family], 1) << family;
  // This covers the families not named above, whatever else the machine has installed.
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
  // Regular and bold share the family name, so only the file shows that the weight was honoured.
  EXPECT_NE(bold.file.find("Bold"), std::string::npos) << bold.file;
}

TEST(FileFontProvider, ChoosesByNameAndStyleElseTheFirstFace) {
  FONTS_OR_SKIP(kMincho, kSans, kSansBold);
  // The order matters: the bold file comes first so that the fallback to the first face can be
  // told from a match on the regular style. The missing file must be passed over without spoiling
  // the rest.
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
  // Both DejaVu files belong to one family, which is reported once, and families come in the order
  // of the file list.
  EXPECT_EQ(families, (std::vector<std::string>{"DejaVu Sans", "IPAMincho"}));

  auto none = plat::make_file_font_provider({"/nonexistent.ttf"});
  plat::font_face face;
  EXPECT_FALSE(none->match({"", 0, false}, &face));
}

std::vector<uint8_t> file_bytes_of(const std::string& path) {
  const std::string bytes = test_support::read_file(path);
  return {bytes.begin(), bytes.end()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Font files store their numbers big-endian, so these two go byte by byte and do not depend on the
// machine's byte order.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The 'name' table FreeType gives for a face, empty when it opens none.
std::vector<uint8_t> freetype_name_table(const std::string& file, int index) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return {};
  std::vector<uint8_t> table;
  FT_Face face;
  // FreeType calls return 0 on success, hence the negations.
  if (!FT_New_Face(lib, file.c_str(), index, &face)) {
    FT_ULong len = 0;
    // With a null buffer and a length of 0, the call only stores the table's size in len; the
    // second call then fetches the bytes.
    if (!FT_Load_Sfnt_Table(face, TTAG_name, 0, nullptr, &len) && len) {
      table.resize(len);
      if (FT_Load_Sfnt_Table(face, TTAG_name, 0, table.data(), &len)) table.clear();
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return table;
}

// The faces' fonts one after another behind a collection header, their
// table offsets moved to where they now stand.
std::vector<uint8_t> collection_of(const std::vector<std::vector<uint8_t>>& fonts) {
  // The header is 12 bytes, then one 4-byte offset per font. For two fonts that makes 20 bytes, so
  // the first font starts at 20.
  std::vector<uint8_t> out(12 + 4 * fonts.size());
  std::memcpy(out.data(), "ttcf", 4);
  put32(out.data() + 4, 0x00010000);
  put32(out.data() + 8, uint32_t(fonts.size()));
  for (size_t i = 0; i < fonts.size(); i++) {
    while (out.size() % 4) out.push_back(0);
    // The position is kept as an index, not a pointer, because the insert below may move the
    // vector's storage.
    const uint32_t at = uint32_t(out.size());
    put32(out.data() + 12 + 4 * i, at);
    out.insert(out.end(), fonts[i].begin(), fonts[i].end());
    const size_t tables = size_t(out[at + 4] << 8 | out[at + 5]);
    for (size_t t = 0; t < tables; t++) {
      // A font has a 12-byte header with its table count at byte 4, then 16-byte table records
      // with the offset at byte 8. Those offsets count from the start of the whole file, so a
      // table at 300 in a font placed at 20 must now say 320.
      uint8_t* offset = out.data() + at + 12 + 16 * t + 8;
      put32(offset, get32(offset) + at);
    }
  }
  return out;
}

TEST(FaceNameTable, IsTheTableFreeTypeFindsInFilesAndCollections) {
  FONTS_OR_SKIP(kMincho, kSans);
  const test_support::temp_folder tmp;
  const std::string& dir = tmp.path();
  const std::vector<uint8_t> sans = file_bytes_of(kSans), mincho = file_bytes_of(kMincho);
  const std::string ttc = dir + "/pair.ttc", cut = dir + "/cut.ttf", astray = dir + "/astray.ttf";
  write_file(ttc, collection_of({sans, mincho}));
  // 40 bytes hold the 12-byte header, one full table record and 12 bytes of the next, so the table
  // directory itself is cut short.
  write_file(cut, std::vector<uint8_t>(sans.begin(), sans.begin() + 40));
  // The 'name' record made to point past the end of the file.
  std::vector<uint8_t> moved = sans;
  for (size_t t = 0, n = size_t(moved[4] << 8 | moved[5]); t < n; t++)
    if (std::memcmp(moved.data() + 12 + 16 * t, "name", 4) == 0)
      put32(moved.data() + 12 + 16 * t + 8, uint32_t(moved.size()));
  write_file(astray, moved);

  struct {
    std::string file;
    int index;
    bool has_table;
  } cases[] = {
      {kSans, 0, true}, {kMincho, 0, true}, {kSans, 1, false},   // no second face
      {ttc, 0, true},   {ttc, 1, true},     {ttc, 2, false},
      {cut, 0, false},  {astray, 0, false}, {dir + "/none.ttf", 0, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> table = plat::face_name_table(c.file, c.index);
    // Checked apart from the comparison with FreeType, since two empty tables would also compare
    // equal.
    EXPECT_EQ(!table.empty(), c.has_table) << c.file << " " << c.index;
    EXPECT_EQ(table, freetype_name_table(c.file, c.index)) << c.file << " " << c.index;
  }
  // Ties index 1 to the second font put in: its table must be the one from the separate Mincho
  // file.
  EXPECT_EQ(plat::face_name_table(ttc, 1), freetype_name_table(kMincho, 0));
}

TEST(FileFontProvider, ReadsWholeFilesAndFailsOnMissingOnes) {
  FONTS_OR_SKIP(kSans);
  auto fonts = plat::make_file_font_provider({kSans});
  plat::font_face face;
  ASSERT_TRUE(fonts->match({"DejaVu Sans", 0, false}, &face));
  size_t size = fonts->file_size(face);
  std::vector<char> bytes(size);
  ASSERT_TRUE(fonts->read_file(face, bytes.data(), size));
  // The length is given because the signature begins with a zero byte, which would end a plain C
  // string at once.
  EXPECT_EQ(std::string(bytes.data(), 4), std::string("\0\1\0\0", 4));
  std::vector<char> more(size + 1);
  // The buffer really has size + 1 bytes, so the failure comes from the file's length alone.
  EXPECT_FALSE(fonts->read_file(face, more.data(), size + 1)) << "a short file is a failure";
  face.file = "/nonexistent.ttf";
  EXPECT_EQ(fonts->file_size(face), 0u);
  EXPECT_FALSE(fonts->read_file(face, bytes.data(), size));
}

TEST(FontProviderSlot, ATestProviderReplacesTheSystemOne) {
  auto mine = plat::make_file_font_provider({});
  plat::font_provider* system = &plat::installed_fonts();
  // Setting a provider returns the one set before, and null stands for the system's own. The slot
  // takes a bare pointer while mine keeps ownership, so it must be reset before mine is destroyed.
  EXPECT_EQ(plat::set_font_provider(mine.get()), nullptr);
  EXPECT_EQ(&plat::installed_fonts(), mine.get());
  EXPECT_EQ(plat::set_font_provider(nullptr), mine.get());
  EXPECT_EQ(&plat::installed_fonts(), system);
}

}  // namespace

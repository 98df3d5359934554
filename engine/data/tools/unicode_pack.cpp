// Packs the Unicode character records at build time from the Unicode
// Character Database, keeping only the code points assigned by Unicode 10.0.
//
//   unicode_pack UCD_DIR OUT_CPP
//
// Reads UnicodeData.txt, DerivedAge.txt, Scripts.txt, EastAsianWidth.txt and
// LineBreak.txt. Each code point gets a 6-byte record (general category,
// canonical combining class, bidirectional class, East Asian width, script,
// line-break class); records are shared and reached through three tables:
// a byte per 256 code points, a 16-bit entry per 8 code points within each
// 256 (blocks of 32 entries), and a 16-bit record number per code point
// (blocks of 8). Record 0 is for code points not assigned by 10.0.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "unicode_pack: %s\n", what.c_str());
  std::exit(1);
}

constexpr int kCodePoints = 0x110000;

// Numbering of the values; must match engine/text/unicode_records.h.
const std::vector<std::string> kCategories = {
    "Cc", "Cf", "Cn", "Co", "Cs", "Ll", "Lm", "Lo", "Lt", "Lu", "Mc", "Me", "Mn", "Nd", "Nl",
    "No", "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "Sc", "Sk", "Sm", "So", "Zl", "Zp", "Zs"};
const std::vector<std::string> kBidi = {"L",  "LRE", "LRO", "R",  "AL", "RLE", "RLO", "PDF",
                                        "EN", "ES",  "ET",  "AN", "CS", "NSM", "BN",  "B",
                                        "S",  "WS",  "ON",  "LRI", "RLI", "FSI", "PDI"};
const std::vector<std::string> kWidths = {"N", "A", "F", "H", "Na", "W"};
const std::vector<std::string> kLineBreaks = {
    "XX", "AI", "AL", "B2", "BA", "BB", "BK", "CB", "CJ", "CL", "CM", "CP", "CR", "EB",
    "EM", "EX", "GL", "H2", "H3", "HL", "HY", "ID", "IN", "IS", "JL", "JT", "JV", "LF",
    "NL", "NS", "NU", "OP", "PO", "PR", "QU", "RI", "SA", "SG", "SP", "SY", "WJ", "ZW",
    "ZWJ", "AK", "AP", "AS", "VF", "VI"};
// Scripts in a fixed order for the first numbers (the font fallback names
// some of them); the others follow in the order of their first code point.
const std::vector<std::string> kFirstScripts = {
    "Common",   "Latin",    "Greek",     "Cyrillic",  "Armenian", "Hebrew",   "Arabic",
    "Syriac",   "Thaana",   "Devanagari", "Bengali",  "Gurmukhi", "Gujarati", "Oriya",
    "Tamil",    "Telugu",   "Kannada",   "Malayalam", "Sinhala",  "Thai",     "Lao",
    "Tibetan",  "Myanmar",  "Georgian",  "Hangul",    "Ethiopic", "Cherokee",
    "Canadian_Aboriginal", "Ogham", "Runic", "Khmer",  "Mongolian", "Hiragana", "Katakana",
    "Bopomofo", "Han",      "Yi",        "Old_Italic", "Gothic",  "Deseret",  "Inherited",
    "Tagalog",  "Hanunoo",  "Buhid",     "Tagbanwa"};

using Record = std::array<unsigned char, 6>;

int index_of(const std::vector<std::string>& names, const std::string& name, const char* what) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int(i);
  fail(std::string("unknown ") + what + " " + name);
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Calls f(first, last, value) for each "X..Y ; value" line of a UCD file.
template <class F>
void read_ranges(const std::string& path, F f) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string range = trim(line.substr(0, semi));
    std::string value = trim(line.substr(semi + 1));
    size_t dots = range.find("..");
    long first = std::strtol(range.c_str(), nullptr, 16);
    long last = dots == std::string::npos ? first : std::strtol(range.c_str() + dots + 2, nullptr, 16);
    if (first < 0 || last >= kCodePoints || first > last) fail("bad range in " + path);
    f(int(first), int(last), value);
  }
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t semi = line.find(';', start);
    fields.push_back(line.substr(start, semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: unicode_pack UCD_DIR OUT_CPP");
  std::string dir = argv[1];

  // Assigned by 10.0.
  std::vector<bool> assigned(kCodePoints, false);
  read_ranges(dir + "/DerivedAge.txt", [&](int a, int b, const std::string& v) {
    int major = std::atoi(v.c_str());
    if (major <= 10)
      for (int c = a; c <= b; ++c) assigned[c] = true;
  });

  Record none = {(unsigned char)index_of(kCategories, "Cn", "category"), 0,
                 (unsigned char)index_of(kBidi, "ON", "bidi class"),
                 (unsigned char)index_of(kWidths, "N", "width"), 0, 0};
  std::vector<Record> records(kCodePoints, none);
  std::vector<bool> listed(kCodePoints, false);

  std::ifstream data(dir + "/UnicodeData.txt");
  if (!data) fail("cannot read UnicodeData.txt");
  std::string line;
  int range_start = -1;
  while (std::getline(data, line)) {
    std::vector<std::string> f = split(line);
    if (f.size() < 5) continue;
    int c = int(std::strtol(f[0].c_str(), nullptr, 16));
    Record r = none;
    r[0] = (unsigned char)index_of(kCategories, f[2], "category");
    r[1] = (unsigned char)std::atoi(f[3].c_str());
    r[2] = (unsigned char)index_of(kBidi, f[4], "bidi class");
    int first = c;
    if (f[1].find(", First>") != std::string::npos) {
      range_start = c;
      continue;
    }
    if (f[1].find(", Last>") != std::string::npos) first = range_start;
    for (int k = first; k <= c; ++k) {
      records[k] = r;
      listed[k] = true;
    }
  }

  std::vector<std::string> scripts = kFirstScripts;
  read_ranges(dir + "/Scripts.txt", [&](int a, int b, const std::string& v) {
    int number = -1;
    for (size_t i = 0; i < scripts.size(); ++i)
      if (scripts[i] == v) number = int(i);
    if (number < 0) {
      bool any = false;
      for (int c = a; c <= b && !any; ++c) any = assigned[c];
      if (!any) return;
      number = int(scripts.size());
      scripts.push_back(v);
    }
    for (int c = a; c <= b; ++c) records[c][4] = (unsigned char)number;
  });
  // Code points that no script lists are Unknown, numbered last.
  std::vector<bool> has_script(kCodePoints, false);
  read_ranges(dir + "/Scripts.txt", [&](int a, int b, const std::string&) {
    for (int c = a; c <= b; ++c) has_script[c] = true;
  });
  const unsigned char unknown_script = (unsigned char)scripts.size();
  if (scripts.size() > 255) fail("too many scripts");
  read_ranges(dir + "/EastAsianWidth.txt", [&](int a, int b, const std::string& v) {
    for (int c = a; c <= b; ++c) records[c][3] = (unsigned char)index_of(kWidths, v, "width");
  });
  read_ranges(dir + "/LineBreak.txt", [&](int a, int b, const std::string& v) {
    for (int c = a; c <= b; ++c) records[c][5] = (unsigned char)index_of(kLineBreaks, v, "line break");
  });

  // Number the distinct records; code points outside 10.0 take record 0.
  std::map<Record, int> numbers;
  std::vector<Record> table;
  Record zero = none;
  zero[4] = unknown_script;
  table.push_back(zero);
  numbers[zero] = 0;
  std::vector<int> number_of(kCodePoints, 0);
  for (int c = 0; c < kCodePoints; ++c) {
    if (!assigned[c] || !listed[c]) continue;
    Record r = records[c];
    if (!has_script[c]) r[4] = unknown_script;
    auto it = numbers.find(r);
    if (it == numbers.end()) {
      it = numbers.emplace(r, int(table.size())).first;
      table.push_back(r);
    }
    number_of[c] = it->second;
  }
  if (table.size() > 65535) fail("too many records");

  // Third level: blocks of 8 record numbers; second: blocks of 32 third-level
  // block numbers; first: one second-level block number per 256 code points.
  std::map<std::vector<int>, int> third_blocks, second_blocks;
  std::vector<int> third, second, first;
  for (int page = 0; page < kCodePoints / 256; ++page) {
    std::vector<int> sblock;
    for (int j = 0; j < 32; ++j) {
      std::vector<int> block(number_of.begin() + page * 256 + j * 8,
                             number_of.begin() + page * 256 + j * 8 + 8);
      auto it = third_blocks.find(block);
      if (it == third_blocks.end()) {
        it = third_blocks.emplace(block, int(third.size() / 8)).first;
        third.insert(third.end(), block.begin(), block.end());
      }
      sblock.push_back(it->second);
    }
    auto it = second_blocks.find(sblock);
    if (it == second_blocks.end()) {
      it = second_blocks.emplace(sblock, int(second.size() / 32)).first;
      second.insert(second.end(), sblock.begin(), sblock.end());
    }
    first.push_back(it->second);
  }
  if (second_blocks.size() > 256 || third_blocks.size() > 65535) fail("tables too large");

  FILE* out = std::fopen(argv[2], "w");
  if (!out) fail(std::string("cannot write ") + argv[2]);
  std::fprintf(out, "// Generated by unicode_pack from the Unicode Character Database.\n");
  std::fprintf(out, "#include \"engine/text/unicode_records.h\"\n\n");
  std::fprintf(out, "const int gf_unicode_script_count = %d;\n", int(scripts.size()) + 1);
  std::fprintf(out, "const gf_unicode_record gf_unicode_record_table[%zu] = {\n", table.size());
  for (const Record& r : table)
    std::fprintf(out, "{%d,%d,%d,%d,%d,%d},\n", r[0], r[1], r[2], r[3], r[4], r[5]);
  std::fprintf(out, "};\n\nconst unsigned char gf_unicode_index1[%zu] = {\n", first.size());
  for (size_t i = 0; i < first.size(); ++i) std::fprintf(out, "%d,%s", first[i], i % 32 == 31 ? "\n" : "");
  std::fprintf(out, "};\n\nconst unsigned short gf_unicode_index2[%zu] = {\n", second.size());
  for (size_t i = 0; i < second.size(); ++i) std::fprintf(out, "%d,%s", second[i], i % 32 == 31 ? "\n" : "");
  std::fprintf(out, "};\n\nconst unsigned short gf_unicode_index3[%zu] = {\n", third.size());
  for (size_t i = 0; i < third.size(); ++i) std::fprintf(out, "%d,%s", third[i], i % 32 == 31 ? "\n" : "");
  std::fprintf(out, "};\n");
  if (std::fclose(out) != 0) fail("write failed");
  return 0;
}

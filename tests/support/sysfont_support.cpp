/*
 * Builds font data in memory, big-endian as font files are, and serves it through a provider that
 * counts its calls. The provider passes enumeration and matching to the system provider when one
 * is set, and otherwise uses its own families and faces.
 */
#include "tests/support/sysfont_support.h"

#include <sys/stat.h>

#include <cstring>
#include <iterator>

#include "tests/support/test_support.h"

namespace sysfont_support {

bool installed(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

std::vector<uint8_t> name_table(const std::vector<name_record>& records) {
  std::vector<uint8_t> t;
  // Writes the low 16 bits, high byte first.
  auto put = [&t](unsigned v) {
    t.push_back(uint8_t(v >> 8));
    t.push_back(uint8_t(v));
  };
  put(0);
  put(unsigned(records.size()));
  // The strings start after the 6-byte header and 12 bytes for each record: two records put them
  // at 30.
  put(unsigned(6 + 12 * records.size()));
  unsigned offset = 0;
  for (const name_record& r : records) {
    put(r.platform);
    put(r.encoding);
    put(r.language);
    put(r.id);
    // Lengths and offsets count bytes, two for each UTF-16 unit, and offsets start from the string
    // area. Texts of 3 and 5 units get offsets 0 and 6.
    put(unsigned(2 * r.text.size()));
    put(offset);
    offset += unsigned(2 * r.text.size());
  }
  for (const name_record& r : records)
    for (char16_t c : r.text) put(c);
  return t;
}

namespace {

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}
void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) d[at + i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

// Each file must be a readable single font, as its header is used unchecked. With two files the
// header takes 20 bytes, so the first font lands at 20 and its table offset 300 becomes 320.
std::vector<uint8_t> make_collection(const std::vector<std::string>& files) {
  std::vector<uint8_t> out(12 + 4 * files.size());
  std::memcpy(out.data(), "ttcf", 4);
  put32(out, 4, 0x00010000);
  put32(out, 8, uint32_t(files.size()));
  for (size_t i = 0; i < files.size(); i++) {
    std::string text = test_support::read_file(files[i]);
    std::vector<uint8_t> font(text.begin(), text.end());
    // Each font is appended whole; its table offsets move by where it lands.
    uint32_t base = uint32_t(out.size());
    put32(out, 12 + 4 * i, base);
    unsigned tables = unsigned(font[4]) << 8 | font[5];
    // Table records are 16 bytes each after a 12-byte header, with the offset 8 bytes into the
    // record.
    for (unsigned t = 0; t < tables; t++) put32(font, 12 + 16 * t + 8, be32(font, 12 + 16 * t + 8) + base);
    out.insert(out.end(), font.begin(), font.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

void test_font_provider::enumerate(const family_fn& f) {
  enumerations++;
  if (system) return system->enumerate(f);
  for (const family& fam : families) f(fam.name, fam.table.data(), fam.table.size());
}

bool test_font_provider::match(const plat::font_request& request, plat::font_face* out) {
  matches++;
  if (system) return system->match(request, out);
  return faces && faces->match(request, out);
}

bool test_font_provider::read_file(const plat::font_face& face, void* dst, size_t size) {
  // Refused reads are counted too. The qualified call reaches the base class; an unqualified one
  // would call this override again.
  reads++;
  return !fail_reads && font_provider::read_file(face, dst, size);
}

bool test_font_provider::hold_file(const plat::font_face& face, size_t size, plat::file_bytes* out) {
  reads++;
  return !fail_reads && font_provider::hold_file(face, size, out);
}

}  // namespace sysfont_support

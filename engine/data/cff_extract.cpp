// Build-time tool: copies the 'CFF ' table of an OpenType font file into a
// file of its own, so the engine can carry the bare CFF program.
//
//   cff_extract input.otf output.cff
//
// Exits non-zero (and leaves no output) when the input is not an OpenType
// file with a well-formed 'CFF ' table.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t be32(const std::vector<unsigned char>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

uint16_t be16(const std::vector<unsigned char>& d, size_t at) {
  return uint16_t(d[at] << 8 | d[at + 1]);
}

int fail(const char* input, const char* why) {
  std::fprintf(stderr, "cff_extract: %s: %s\n", input, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cff_extract input.otf output.cff\n");
    return 2;
  }
  const char* input = argv[1];
  std::ifstream in(input, std::ios::binary);
  if (!in) return fail(input, "cannot open");
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 12 || be32(d, 0) != 0x4F54544F)  // 'OTTO'
    return fail(input, "not an OpenType CFF font");
  size_t tables = be16(d, 4);
  if (12 + tables * 16 > d.size()) return fail(input, "truncated table directory");
  for (size_t i = 0; i < tables; i++) {
    size_t rec = 12 + i * 16;
    if (be32(d, rec) != 0x43464620) continue;  // 'CFF '
    size_t offset = be32(d, rec + 8), length = be32(d, rec + 12);
    if (offset > d.size() || length > d.size() - offset || length < 4)
      return fail(input, "'CFF ' table out of bounds");
    // A bare CFF program starts with major version 1 and its header size.
    if (d[offset] != 1 || d[offset + 2] < 4) return fail(input, "'CFF ' table has no CFF header");
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(d.data() + offset), std::streamsize(length));
    out.close();
    if (!out) {
      std::remove(argv[2]);
      return fail(input, "cannot write output");
    }
    return 0;
  }
  return fail(input, "no 'CFF ' table");
}

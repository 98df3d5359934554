// The Type 1 reader against FreeType: a program the reader reads must open
// as a face that gives everything the reading says (type1_compare.h); any
// difference ends the run. The input's first byte chooses its form: with
// bit 0 set, the bytes after "eexec" and its end of line are the private
// part in the clear, encrypted here before both read it, so that mutations
// reach the keys and entries; else the input is the program as it stands.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/type1_compare.h"

namespace {

std::vector<unsigned char> program_of(const uint8_t* data, size_t size) {
  std::vector<unsigned char> p(data + 1, data + size);
  if (!(data[0] & 1)) return p;
  static const char kWord[] = "eexec";
  auto at = std::search(p.begin(), p.end(), kWord, kWord + 5);
  if (at == p.end()) return p;
  size_t i = size_t(at - p.begin()) + 5;
  if (i < p.size() && p[i] == '\r') i++;
  if (i < p.size() && p[i] == '\n') i++;
  uint32_t r = 55665;
  for (; i < p.size(); i++) {
    const uint8_t c = uint8_t(p[i] ^ (r >> 8));
    r = (c + r) * 52845u + 22719u;
    p[i] = c;
  }
  return p;
}

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) std::abort();
    return l;
  }();
  return lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<unsigned char> program = program_of(data, size);
  fuzz::run([&](gf_context* ctx) {
    gf_type1_info* info = gf_read_type1(ctx, program.data(), program.size());
    if (!info) return;
    gf_holder<gf_type1_info, gf_drop_type1> guard(ctx, info);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library(), program.data(), FT_Long(program.size()), 0, &face) != 0) {
      std::fprintf(stderr, "the reader read a program FreeType does not open\n");
      std::abort();
    }
    const std::string d = type1_compare::differences(face, info);
    FT_Done_Face(face);
    if (!d.empty()) {
      std::fprintf(stderr, "the reading differs from the face: %s\n", d.c_str());
      std::abort();
    }
  });
  return 0;
}

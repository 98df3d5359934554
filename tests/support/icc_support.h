// Reading ICC profiles back in tests, and a small colour-management engine
// of the tests' own that the engine hook can be given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct gf_cmm_engine;

namespace icc_support {

uint32_t be32(const unsigned char* p);
uint16_t be16(const unsigned char* p);
// An s15Fixed16 number.
double s15(const unsigned char* p);

struct tag {
  uint32_t offset, size;
};

// A profile's header fields and tag table, as written; ok is false when the
// bytes are too short for what the table claims.
struct profile {
  bool ok = false;
  uint32_t size = 0, version = 0;
  std::string device_class, color_space, pcs, magic, platform;
  double illuminant[3] = {};
  std::vector<std::string> order;  // tag signatures in table order
  std::map<std::string, tag> tags;
  const unsigned char* data = nullptr;

  const unsigned char* at(const std::string& sig) const { return data + tags.at(sig).offset; }
  // The three numbers of an XYZ tag.
  void xyz(const std::string& sig, double out[3]) const;
  // The gamma of a one-entry curve tag; 0 when the curve is a table.
  double gamma(const std::string& sig) const;
};

profile parse(const unsigned char* data, size_t size);

// The test engine: reads a profile's colour space (GRAY, RGB, CMYK, Lab)
// and its gray or red curve's gamma, and converts between spaces through
// linear light with simple formulas. Counts what it is asked to do.
struct engine_counts {
  int instances = 0, profiles = 0, links = 0, links_freed = 0, colors = 0, pixmaps = 0;
  int last_byte_depth = 0, last_src_extras = 0, last_dst_extras = 0;
  // Profiles of this version are refused (left without a handle); 0: none.
  uint32_t refuse_version = 0;
};

const gf_cmm_engine* test_engine();
engine_counts& counts();

}  // namespace icc_support

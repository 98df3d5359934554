/*
 * Reads the header and tag table of an ICC profile from raw bytes, and supplies a small colour
 * engine as a table of callbacks. The two parts meet in init_profile, which parses a profile and
 * keeps its colour space and gamma behind the handle. init_link copies two such records into a
 * link, and both transform callbacks convert through that link. All callbacks share one global set
 * of counters, which keeps its values from one test to the next unless a test resets it.
 */
#include "tests/support/icc_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/image/colorspace.h"
#include "engine/image/icc_link.h"
#include "engine/image/pixmap.h"

namespace icc_support {

// Big-endian. The casts come before the shifts because a top byte of 0x80 or more would not fit a
// signed int once shifted by 24.
uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
// The cast to int32_t gives the sign: 00 01 00 00 is 1.0 and FF FF 80 00 is -0.5.
double s15(const unsigned char* p) { return int32_t(be32(p)) / 65536.0; }

namespace {
// The four bytes have no terminator, so the length is given. Padding spaces stay, which is why
// "RGB " is compared with its space.
std::string sig_at(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p), 4); }
}  // namespace

// The result points into data, which must outlive it. On failure ok stays false, but whatever was
// read up to then is kept.
profile parse(const unsigned char* data, size_t size) {
  profile p;
  p.data = data;
  // 132 bytes are the 128-byte header and the 4-byte tag count.
  if (size < 132) return p;
  p.size = be32(data);
  p.version = be32(data + 8);
  p.device_class = sig_at(data + 12);
  p.color_space = sig_at(data + 16);
  p.pcs = sig_at(data + 20);
  p.magic = sig_at(data + 36);
  p.platform = sig_at(data + 40);
  for (int i = 0; i < 3; ++i) p.illuminant[i] = s15(data + 68 + 4 * i);
  const uint32_t count = be32(data + 128);
  // A table entry takes 12 bytes. Dividing the room left, rather than multiplying count, cannot
  // overflow: 156 bytes allow (156 - 132) / 12 = 2 entries.
  if (count > (size - 132) / 12) return p;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* t = data + 132 + 12 * i;
    const tag entry{be32(t + 4), be32(t + 8)};
    // The offset is tested first so that size - entry.offset cannot wrap; adding offset and size
    // in 32 bits could.
    if (entry.offset > size || entry.size > size - entry.offset) return p;
    p.order.push_back(sig_at(t));
    // If a signature occurs twice, order lists both and tags keeps the later one.
    p.tags[sig_at(t)] = entry;
  }
  p.ok = true;
  return p;
}

void profile::xyz(const std::string& sig, double out[3]) const {
  // The numbers start after the tag's 8 leading bytes, at 8, 12 and 16. A signature the profile
  // lacks makes at() throw.
  for (int i = 0; i < 3; ++i) out[i] = s15(at(sig) + 8 + 4 * i);
}

double profile::gamma(const std::string& sig) const {
  const unsigned char* c = at(sig);
  // With one entry the value is 8.8 fixed point: 02 33 is 563 / 256, about 2.2. Any other count, 0
  // included, gives 0.
  return be32(c + 8) == 1 ? be16(c + 12) / 256.0 : 0;
}

namespace {

engine_counts g_counts;

enum space_kind { GRAY, RGB, CMYK, LAB };

struct test_profile {
  space_kind kind;
  double gamma;
};

// Holds copies of both profiles, so a link stays usable after their handles are freed.
struct test_link {
  test_profile src, dst;
  int copy_spots;
};

void* new_instance(gf_context*) {
  ++g_counts.instances;
  // The int carries no data; it only gives each instance a pointer of its own to delete later.
  return new int(0);
}

void drop_instance(gf_context*, void* instance) {
  --g_counts.instances;
  delete static_cast<int*>(instance);
}

// A refusal is silent: it returns without setting the handle or counting, and init_link throws
// when it meets such a profile.
void init_profile(gf_context*, void*, gf_icc_profile* prof) {
  const profile p = parse(prof->buffer->data, prof->buffer->len);
  if (!p.ok || p.magic != "acsp") return;
  if (g_counts.refuse_version && p.version == g_counts.refuse_version) return;
  test_profile t{GRAY, 1};
  int n = 0;
  if (p.color_space == "GRAY") t.kind = GRAY, n = 1;
  else if (p.color_space == "RGB ") t.kind = RGB, n = 3;
  else if (p.color_space == "CMYK") t.kind = CMYK, n = 4;
  else if (p.color_space == "Lab ") t.kind = LAB, n = 3;
  else return;
  // CMYK and Lab look for rTRC too, but transform never uses their gamma.
  const char* curve = t.kind == GRAY ? "kTRC" : "rTRC";
  // A curve given as a table reads as 0 here, and the gamma then stays 1.
  if (p.tags.count(curve) && p.gamma(curve) > 0) t.gamma = p.gamma(curve);
  ++g_counts.profiles;
  prof->n = n;
  prof->handle = new test_profile(t);
}

void fin_profile(gf_context*, void*, gf_icc_profile* prof) {
  delete static_cast<test_profile*>(prof->handle);
  prof->handle = nullptr;
}

void init_link(gf_context* ctx, void*, gf_icc_link* link, gf_icc_profile* dst, int dst_extras,
               gf_icc_profile* src, int src_extras, gf_icc_profile*, const gf_color_params*, int,
               int byte_depth, int copy_spots) {
  // Thrown before anything is counted, so links counts only links that were made.
  if (!dst->handle || !src->handle) gf_throw(ctx, GF_ERROR_GENERIC, "test engine: unread profile");
  ++g_counts.links;
  g_counts.last_byte_depth = byte_depth;
  g_counts.last_src_extras = src_extras;
  g_counts.last_dst_extras = dst_extras;
  link->handle = new test_link{*static_cast<test_profile*>(src->handle),
                               *static_cast<test_profile*>(dst->handle), copy_spots};
}

void fin_link(gf_context*, void*, gf_icc_link* link) {
  ++g_counts.links_freed;
  delete static_cast<test_link*>(link->handle);
  link->handle = nullptr;
}

int count_of(space_kind k) { return k == GRAY ? 1 : k == CMYK ? 4 : 3; }

// Through linear RGB; gray and RGB values carry their curve's gamma.
void transform(const test_link& l, const double* in, double* out) {
  // Components run from 0 to 1 on both sides.
  double rgb[3];
  switch (l.src.kind) {
    case GRAY: rgb[0] = rgb[1] = rgb[2] = std::pow(in[0], l.src.gamma); break;
    case RGB:
      for (int i = 0; i < 3; ++i) rgb[i] = std::pow(in[i], l.src.gamma);
      break;
    case CMYK:
      // Each ink is darkened by black: c = 0.2 with k = 0.5 gives 0.8 * 0.5 = 0.4.
      for (int i = 0; i < 3; ++i) rgb[i] = (1 - in[i]) * (1 - in[3]);
      break;
    // Only the lightness is used, so Lab input comes out neutral.
    case LAB: rgb[0] = rgb[1] = rgb[2] = in[0]; break;
  }
  const double inv = 1 / l.dst.gamma;
  switch (l.dst.kind) {
    // The weights add up to 1, so equal components keep their value: 0.25 with a gamma of 2 gives
    // 0.5.
    case GRAY: out[0] = std::pow(0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2], inv); break;
    case RGB:
      for (int i = 0; i < 3; ++i) out[i] = std::pow(rgb[i], inv);
      break;
    case CMYK:
      for (int i = 0; i < 3; ++i) out[i] = 1 - rgb[i];
      // Black is never produced: (0, 0, 0, 0.5) comes back as (0.5, 0.5, 0.5, 0).
      out[3] = 0;
      break;
    case LAB:
      out[0] = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
      out[1] = out[2] = 0.5;
      break;
  }
}

void transform_color(gf_context*, void*, gf_icc_link* link, uint16_t* out, const uint16_t* in) {
  ++g_counts.colors;
  const auto& l = *static_cast<test_link*>(link->handle);
  double v[4], r[4];
  for (int i = 0; i < count_of(l.src.kind); ++i) v[i] = in[i] / 65535.0;
  transform(l, v, r);
  // Clamped before narrowing, since a value above 1 would wrap round in 16 bits.
  for (int i = 0; i < count_of(l.dst.kind); ++i)
    out[i] = uint16_t(std::lround(std::clamp(r[i], 0.0, 1.0) * 65535));
}

void transform_pixmap(gf_context*, void*, gf_icc_link* link, gf_pixmap* dst, gf_pixmap* src) {
  ++g_counts.pixmaps;
  const auto& l = *static_cast<test_link*>(link->handle);
  const int sn = count_of(l.src.kind), dn = count_of(l.dst.kind);
  // The loop follows the size of dst, so src must be at least as wide and high.
  for (int y = 0; y < dst->h; ++y)
    for (int x = 0; x < dst->w; ++x) {
      const unsigned char* s = src->samples + y * src->stride + x * src->n;
      unsigned char* d = dst->samples + y * dst->stride + x * dst->n;
      double v[4], r[4];
      for (int i = 0; i < sn; ++i) v[i] = s[i] / 255.0;
      transform(l, v, r);
      for (int i = 0; i < dn; ++i) d[i] = (unsigned char)std::lround(std::clamp(r[i], 0.0, 1.0) * 255);
      // Spots lie straight after the colour components, and only as many as both pixmaps have are
      // copied. Without copy_spots those bytes of dst are left as they were.
      if (l.copy_spots)
        for (int i = 0; i < std::min(src->s, dst->s); ++i) d[dn + i] = s[sn + i];
      // Alpha is the last byte of a pixel; a source without it counts as opaque.
      if (dst->alpha) d[dst->n - 1] = src->alpha ? s[src->n - 1] : 255;
    }
}

// Filled by position, so the order must match the members of gf_cmm_engine.
const gf_cmm_engine g_engine = {new_instance, drop_instance, transform_pixmap, transform_color,
                                init_link,    fin_link,      init_profile,     fin_profile};

}  // namespace

const gf_cmm_engine* test_engine() { return &g_engine; }
// A reference, so that a test can reset the counters or set refuse_version.
engine_counts& counts() { return g_counts; }

}  // namespace icc_support

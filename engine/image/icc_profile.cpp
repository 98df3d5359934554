// ICC profiles written by the engine.
#include "engine/image/icc_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"

// Serializes small ICC profiles into memory, either from calibration data (white and black points,
// matrix, gamma) or as built-in gray, RGB, Lab and CMYK profiles computed from formulas. Both
// paths describe a profile as an array of tags, let layout set the sizes and offsets, allocate
// that many bytes, then have write_profile emit header, tag table and data in the same order. The
// writer checks no bounds, so the sizes computed first must match the bytes written later. Colours
// are relative to the D50 white below. The built-ins are made once, on first request, and kept.
const float gf_icc_d50[3] = {0.9642f, 1.0f, 0.8249f};

namespace {

// Packs four letters so that u32 writes them in reading order: "desc" gives 0x64657363. The
// parameter takes exactly four characters plus the NUL, so shorter names carry a trailing space,
// as in "XYZ ".
constexpr uint32_t sig(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// The fixed-point numbers of a profile. Values beyond a field's range are
// clamped to it (and NaN, like a negative, is 0 here: every value written
// is a non-negative colour or gamma).
uint32_t s15_fixed16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 32768) return 0x7FFFFFFF;
  // The fraction is truncated, not rounded: 0.9642 * 65536 = 63189.8 gives 0xF6D5, the first value
  // of k_d50_fixed, so the header and a D50 'wtpt' agree.
  double whole = std::floor(v);
  return uint32_t(whole) << 16 | uint32_t((v - whole) * 65536);
}

// Eight whole bits and eight fraction bits, truncated: a gamma of 2.2 is 563.2 and is written as
// 563.
uint16_t u8_fixed8(double v) {
  if (!(v > 0)) return 0;
  if (v >= 256) return 0xFFFF;
  return uint16_t(v * 256);
}

// The D50 illuminant as the header and 'wtpt' write it.
const uint32_t k_d50_fixed[3] = {0x0000F6D5, 0x00010000, 0x0000D32C};

// Appends big-endian fields to a block whose size was computed beforehand.
class icc_writer {
 public:
  // The block is borrowed and must hold everything written; pos_ counts from its first byte.
  explicit icc_writer(unsigned char* p) : p_(p) {}
  void u8(unsigned v) { p_[pos_++] = (unsigned char)v; }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void zeros(size_t n) {
    std::memset(p_ + pos_, 0, n);
    pos_ += n;
  }
  void text(const char* s, size_t n) {
    std::memcpy(p_ + pos_, s, n);
    pos_ += n;
  }
  void pad4() { zeros((4 - pos_ % 4) % 4); }
  size_t pos() const { return pos_; }

 private:
  unsigned char* p_;
  size_t pos_ = 0;
};

// A lut16 transform: tables of 16-bit values, linear input and output
// curves, the identity matrix.
struct lut16 {
  int in = 0, out = 0, grid = 0;
  std::vector<uint16_t> clut;  // grid^in points of out values, first input slowest
};

// The 52 fixed bytes are signature and reserved word (8), the counts (4), the matrix (36) and the
// two curve lengths (4). With 3 inputs, 3 outputs and a grid of 2 the sum is 52 + 12 + 48 + 12 =
// 124. It must change together with the LUT16 case of write_tag.
size_t lut16_size(const lut16& l) {
  size_t points = 1;
  for (int i = 0; i < l.in; ++i) points *= size_t(l.grid);
  return 52 + size_t(l.in) * 2 * 2 + points * size_t(l.out) * 2 + size_t(l.out) * 2 * 2;
}

// One tag of a profile; tags that name an earlier one share its data.
struct icc_tag {
  uint32_t signature;
  // The kind decides which field below is read: text for DESC and TEXT, otherwise the one matching
  // its name. The pointers are borrowed and must stay valid until write_profile returns.
  enum kind_t { DESC, TEXT, XYZ, GAMMA, CURVE, LUT16 } kind;
  const char* text = nullptr;
  double xyz[3] = {};
  double gamma = 0;
  const std::vector<uint16_t>* curve = nullptr;
  const lut16* lut = nullptr;
  // Index of the earlier tag whose data this one reuses, or -1 when it has its own.
  int shares = -1;
  // Set by layout; write_profile and write_tag rely on them.
  uint32_t offset = 0, size = 0;
};

// Sizes include padding to a multiple of four, which keeps each offset aligned, since the data
// starts at 132 + 12 * count. A 22-character description takes 12 + 22 + 79 = 113 bytes, rounded
// up to 116.
uint32_t tag_size(const icc_tag& t) {
  switch (t.kind) {
    case icc_tag::DESC: return uint32_t(12 + std::strlen(t.text) + 79 + 3) & ~3u;
    case icc_tag::TEXT: return uint32_t(8 + std::strlen(t.text) + 1 + 3) & ~3u;
    case icc_tag::XYZ: return 20;
    case icc_tag::GAMMA: return 16;
    case icc_tag::CURVE: return uint32_t(12 + t.curve->size() * 2 + 3) & ~3u;
    case icc_tag::LUT16: return uint32_t(lut16_size(*t.lut) + 3) & ~3u;
  }
  return 0;
}

void write_tag(icc_writer& w, const icc_tag& t) {
  const size_t start = w.pos();
  switch (t.kind) {
    case icc_tag::DESC: {
      size_t len = std::strlen(t.text);
      w.u32(sig("desc"));
      w.zeros(4);
      w.u32(uint32_t(len + 1));
      w.text(t.text, len);
      w.zeros(79);  // the NUL, empty Unicode and ScriptCode parts
      break;
    }
    case icc_tag::TEXT:
      w.u32(sig("text"));
      w.zeros(4);
      w.text(t.text, std::strlen(t.text) + 1);
      break;
    case icc_tag::XYZ:
      w.u32(sig("XYZ "));
      w.zeros(4);
      for (double v : t.xyz) w.u32(s15_fixed16(v));
      break;
    case icc_tag::GAMMA:
      w.u32(sig("curv"));
      w.zeros(4);
      // A curve with a single entry holds a gamma exponent instead of a table of samples.
      w.u32(1);
      w.u16(u8_fixed8(t.gamma));
      w.zeros(2);
      break;
    case icc_tag::CURVE:
      w.u32(sig("curv"));
      w.zeros(4);
      w.u32(uint32_t(t.curve->size()));
      for (uint16_t v : *t.curve) w.u16(v);
      break;
    case icc_tag::LUT16: {
      const lut16& l = *t.lut;
      w.u32(sig("mft2"));
      w.zeros(4);
      w.u8(unsigned(l.in));
      w.u8(unsigned(l.out));
      w.u8(unsigned(l.grid));
      w.u8(0);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w.u32(r == c ? 0x00010000 : 0);
      w.u16(2);  // linear input and output curves of two entries
      w.u16(2);
      for (int i = 0; i < l.in; ++i) {
        w.u16(0);
        w.u16(0xFFFF);
      }
      for (uint16_t v : l.clut) w.u16(v);
      for (int i = 0; i < l.out; ++i) {
        w.u16(0);
        w.u16(0xFFFF);
      }
      break;
    }
  }
  // Fills up to the padded size. The subtraction is unsigned, so a case that wrote more than
  // tag_size counted would wrap to a huge fill.
  w.zeros(t.size - (w.pos() - start));
}

struct icc_header {
  uint32_t version, device_class, color_space, pcs;
};

// Lays the tags out (the first data right after the tag table, each next
// one after the previous) and gives the profile's size.
size_t layout(icc_tag* tags, int count) {
  // The header takes 128 bytes, the tag count 4 and each table entry 12.
  size_t at = 132 + 12 * size_t(count);
  for (int i = 0; i < count; ++i) {
    icc_tag& t = tags[i];
    // The owner must come earlier in the array, because its offset and size are copied here and
    // have to be final already. Sharing adds nothing to the total.
    if (t.shares >= 0) {
      t.offset = tags[t.shares].offset;
      t.size = tags[t.shares].size;
      continue;
    }
    t.size = tag_size(t);
    t.offset = uint32_t(at);
    at += t.size;
  }
  return at;
}

void write_profile(unsigned char* out, size_t size, const icc_header& h, const icc_tag* tags,
                   int count) {
  icc_writer w(out);
  w.u32(uint32_t(size));
  w.zeros(4);  // preferred engine
  w.u32(h.version);
  w.u32(h.device_class);
  w.u32(h.color_space);
  w.u32(h.pcs);
  w.zeros(12);  // date and time
  w.u32(sig("acsp"));
  w.u32(sig("APPL"));
  w.zeros(24);  // flags, manufacturer, model, attributes, rendering intent
  for (uint32_t v : k_d50_fixed) w.u32(v);
  w.zeros(48);  // creator, profile identifier, reserved
  w.u32(uint32_t(count));
  for (int i = 0; i < count; ++i) {
    w.u32(tags[i].signature);
    w.u32(tags[i].offset);
    w.u32(tags[i].size);
  }
  // The offsets are not used for seeking: data lands in the right place because this loop takes
  // the tags in layout's order, skips the same shared ones and leaves no gaps.
  for (int i = 0; i < count; ++i)
    if (tags[i].shares < 0) write_tag(w, tags[i]);
}

// Row-major a times b; out must not overlap either input, since it is written while they are still
// being read.
void mat_mul(const double a[9], const double b[9], double out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

void mat_apply(const double m[9], const double v[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}

// CAT02 from the white point to D50, in double.
void adaptation(const double wp[3], double out[9]) {
  static const double m[9] = {0.7328, 0.4296, -0.1624, -0.7036, 1.6975,
                              0.0061, 0.0030, 0.0136,  0.9834};
  static const double inv[9] = {1.0961, -0.2789, 0.1827, 0.4544, 0.4735,
                                0.0721, -0.0096, -0.0057, 1.0153};
  const double d50[3] = {gf_icc_d50[0], gf_icc_d50[1], gf_icc_d50[2]};
  double cone_w[3], cone_d[3];
  mat_apply(m, wp, cone_w);
  mat_apply(m, d50, cone_d);
  double diag[9] = {};
  // Each cone response is scaled by its ratio to D50's. A response that is zero or negative is
  // left unscaled, which avoids dividing by zero. For a D50 white every ratio is 1 and the result
  // is the identity, up to the rounding of the two tables.
  for (int i = 0; i < 3; ++i) diag[i * 4] = cone_w[i] > 0 ? cone_d[i] / cone_w[i] : 1;
  double dm[9];
  mat_mul(diag, m, dm);
  mat_mul(inv, dm, out);
}

void adapt_non_negative(const double a[9], const double v[3], double out[3]) {
  mat_apply(a, v, out);
  for (int i = 0; i < 3; ++i) out[i] = std::max(out[i], 0.0);
}

const char k_cal_description[] = "Calibrated colour data";
const char k_copyright[] = "Public domain calibration data.";
// These lengths fix the two tags at 116 and 40 bytes; another length could move the offsets that
// follow.
static_assert(sizeof k_cal_description - 1 == 22 && sizeof k_copyright - 1 == 31,
              "the calibrated profile's texts fill their fields exactly");

}  // namespace

void gf_icc_adaptation_matrix(const float wp[3], float out[9]) {
  const double w[3] = {wp[0], wp[1], wp[2]};
  double a[9];
  adaptation(w, a);
  for (int i = 0; i < 9; ++i) out[i] = float(a[i]);
}

// Three components give an RGB profile; any other count gives a gray one that uses only the first
// gamma. The caller receives the new buffer.
gf_buffer* gf_new_icc_profile_from_cal(gf_context* ctx, const gf_cal_data* cal) {
  const bool rgb = cal->n == 3;
  const int count = rgb ? 10 : 5;
  auto* tags = static_cast<icc_tag*>(gf_malloc(ctx, sizeof(icc_tag) * size_t(count)));
  gf_block_guard tags_guard(ctx, tags);

  const double wp[3] = {cal->wp[0], cal->wp[1], cal->wp[2]};
  double a[9];
  adaptation(wp, a);
  int t = 0;
  auto add = [&](uint32_t signature, icc_tag::kind_t kind) -> icc_tag& {
    // The block is raw memory, so each tag is constructed in place. This sets the defaults, above
    // all shares = -1; a stray 0 there would make the tag reuse the first one's data.
    icc_tag* tag = new (&tags[t++]) icc_tag{};
    tag->signature = signature;
    tag->kind = kind;
    return *tag;
  };
  add(sig("desc"), icc_tag::DESC).text = k_cal_description;
  add(sig("cprt"), icc_tag::TEXT).text = k_copyright;
  if (rgb) {
    const uint32_t colourants[3] = {sig("rXYZ"), sig("gXYZ"), sig("bXYZ")};
    for (int c = 0; c < 3; ++c) {
      // Each run of three matrix values is one colourant's XYZ, unlike k_srgb_to_xyz, where the
      // colourants are columns.
      const double row[3] = {cal->matrix[c * 3], cal->matrix[c * 3 + 1], cal->matrix[c * 3 + 2]};
      adapt_non_negative(a, row, add(colourants[c], icc_tag::XYZ).xyz);
    }
  }
  icc_tag& white = add(sig("wtpt"), icc_tag::XYZ);
  // White is D50 itself, not the calibration's own white point, because the colourants and the
  // black point have been adapted to D50.
  for (int i = 0; i < 3; ++i) white.xyz[i] = gf_icc_d50[i];
  const double bp[3] = {cal->bp[0], cal->bp[1], cal->bp[2]};
  adapt_non_negative(a, bp, add(sig("bkpt"), icc_tag::XYZ).xyz);
  if (rgb) {
    const uint32_t curves[3] = {sig("rTRC"), sig("gTRC"), sig("bTRC")};
    for (int c = 0; c < 3; ++c) add(curves[c], icc_tag::GAMMA).gamma = cal->gamma[c];
  } else {
    add(sig("kTRC"), icc_tag::GAMMA).gamma = cal->gamma[0];
  }

  const size_t size = layout(tags, count);
  gf_buffer* buf = gf_new_buffer(ctx, size);
  write_profile(buf->data, size, {0x02200000, sig("scnr"), rgb ? sig("RGB ") : sig("GRAY"), sig("XYZ ")},
                tags, count);
  // write_profile fills the data directly, so the length has to be set by hand.
  buf->len = size;
  return buf;
}

// The built-in profiles.

namespace {

double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double v) {
  // Lab grid points outside the sRGB gamut give values below 0 or above 1; they are cut to the
  // nearest limit.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// sRGB's primaries (columns red, green, blue) and white.
const double k_srgb_to_xyz[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152,
                                 0.0722, 0.0193, 0.1192, 0.9505};
// The rows of the matrix above sum to these values, so linear (1, 1, 1) is this white and
// adaptation carries it to D50. Change the two together.
const double k_d65[3] = {0.9505, 1.0, 1.089};

uint16_t unit16(double v) { return uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

// Lab in the 16-bit encoding of version 2 profiles.
void encode_lab(const double lab[3], uint16_t out[3]) {
  // L 100 becomes 65280, not 65535, and a neutral a or b of 0 becomes 32768. The upper limit
  // 255.99609375 * 256 is exactly 65535, so the cast cannot overflow.
  out[0] = uint16_t(std::lround(std::clamp(lab[0], 0.0, 100.0) * 652.8));
  out[1] = uint16_t(std::lround(std::clamp(lab[1] + 128, 0.0, 255.99609375) * 256));
  out[2] = uint16_t(std::lround(std::clamp(lab[2] + 128, 0.0, 255.99609375) * 256));
}

void decode_lab(const uint16_t in[3], double lab[3]) {
  lab[0] = in[0] / 652.8;
  lab[1] = in[1] / 256.0 - 128;
  lab[2] = in[2] / 256.0 - 128;
}

double lab_f(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }
// Tests the cube against lab_f's threshold, so both functions switch between cube and straight
// line at the same point and undo each other.
double lab_f_inv(double t) { return t * t * t > 216.0 / 24389 ? t * t * t : (116 * t - 16) * 27 / 24389; }

void xyz_to_lab(const double xyz[3], double lab[3]) {
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = lab_f(xyz[i] / gf_icc_d50[i]);
  lab[0] = 116 * f[1] - 16;
  lab[1] = 500 * (f[0] - f[1]);
  lab[2] = 200 * (f[1] - f[2]);
}

void lab_to_xyz(const double lab[3], double xyz[3]) {
  double fy = (lab[0] + 16) / 116;
  const double f[3] = {fy + lab[1] / 500, fy, fy - lab[2] / 200};
  for (int i = 0; i < 3; ++i) xyz[i] = lab_f_inv(f[i]) * gf_icc_d50[i];
}

// Divides the cofactors by the determinant. When that is exactly zero, out is left unwritten.
bool invert3(const double m[9], double out[9]) {
  double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det == 0) return false;
  out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return true;
}

struct builtin_profiles {
  std::vector<unsigned char> gray, rgb, lab, cmyk;

  builtin_profiles() {
    double adapt[9], d50_rgb[9];
    adaptation(k_d65, adapt);
    mat_mul(adapt, k_srgb_to_xyz, d50_rgb);  // linear sRGB to D50 XYZ

    std::vector<uint16_t> trc(1024);
    for (size_t i = 0; i < trc.size(); ++i) trc[i] = unit16(srgb_to_linear(i / 1023.0));

    icc_tag white{sig("wtpt"), icc_tag::XYZ};
    for (int i = 0; i < 3; ++i) white.xyz[i] = gf_icc_d50[i];
    // Its xyz keeps the default zeros, so black is (0, 0, 0).
    const icc_tag black{sig("bkpt"), icc_tag::XYZ};
    const icc_tag copyright{sig("cprt"), icc_tag::TEXT, k_copyright};

    {
      icc_tag tags[] = {{sig("desc"), icc_tag::DESC, "Gray display profile"}, copyright, white, black,
                        {sig("kTRC"), icc_tag::CURVE}};
      // The index must follow the tag's position in the list above; the same holds for the
      // numbered tags of the other profiles.
      tags[4].curve = &trc;
      build(gray, {0x02100000, sig("mntr"), sig("GRAY"), sig("XYZ ")}, tags, 5);
    }
    {
      icc_tag tags[] = {{sig("desc"), icc_tag::DESC, "RGB display profile"}, copyright, white, black,
                        {sig("rXYZ"), icc_tag::XYZ}, {sig("gXYZ"), icc_tag::XYZ},
                        {sig("bXYZ"), icc_tag::XYZ}, {sig("rTRC"), icc_tag::CURVE},
                        {sig("gTRC"), icc_tag::CURVE}, {sig("bTRC"), icc_tag::CURVE}};
      // Turns columns into tags: red takes elements 0, 3 and 6 of d50_rgb.
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) tags[4 + c].xyz[r] = d50_rgb[r * 3 + c];
      tags[7].curve = &trc;
      tags[8].shares = tags[9].shares = 7;  // one curve serves the three channels
      build(rgb, {0x02100000, sig("mntr"), sig("RGB "), sig("XYZ ")}, tags, 10);
    }
    {
      lut16 identity{3, 3, 2, {}};
      // The eight corners of the cube, each mapped to itself, with the first channel in the
      // highest bit: i = 5 (binary 101) gives 0xFFFF, 0, 0xFFFF. Interpolating between them
      // returns the input, so one table serves both directions.
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) identity.clut.push_back((i >> (2 - k)) & 1 ? 0xFFFF : 0);
      icc_tag tags[] = {copyright, {sig("desc"), icc_tag::DESC, "Lab colour space profile"}, white,
                        {sig("A2B0"), icc_tag::LUT16}, {sig("B2A0"), icc_tag::LUT16}};
      tags[3].lut = tags[4].lut = &identity;
      build(lab, {0x02100000, sig("spac"), sig("Lab "), sig("Lab ")}, tags, 5);
    }
    {
      // The engine's own CMYK colours, printed: CMYK through the fixed
      // formula to sRGB to Lab, and Lab back through sRGB to the fixed
      // undercolour removal.
      lut16 to_lab{4, 3, 9, {}};
      // The index is read as four base-9 digits, first ink slowest, as the table's order requires:
      // i = 729 is (1/8, 0, 0, 0) and i = 6560 is full ink in all four.
      for (int i = 0; i < 9 * 9 * 9 * 9; ++i) {
        const float cmyk[4] = {(i / 729) / 8.0f, (i / 81 % 9) / 8.0f, (i / 9 % 9) / 8.0f, (i % 9) / 8.0f};
        float srgb[3];
        gf_cmyk_to_rgb(nullptr, nullptr, cmyk, srgb);
        const double lin[3] = {srgb_to_linear(srgb[0]), srgb_to_linear(srgb[1]), srgb_to_linear(srgb[2])};
        double xyz[3], lab[3];
        uint16_t enc[3];
        mat_apply(d50_rgb, lin, xyz);
        xyz_to_lab(xyz, lab);
        encode_lab(lab, enc);
        to_lab.clut.insert(to_lab.clut.end(), enc, enc + 3);
      }
      lut16 from_lab{3, 4, 17, {}};
      double xyz_to_rgb[9];
      // The result is not tested, because d50_rgb comes from constants that give an invertible
      // matrix.
      invert3(d50_rgb, xyz_to_rgb);
      // Three base-17 digits, L slowest. Steps of 4096 put node 8 at 32768, which decodes to an a
      // or b of exactly 0, so neutrals fall on grid points; node 16 would be 65536 and is cut to
      // 65535.
      for (int i = 0; i < 17 * 17 * 17; ++i) {
        const uint16_t enc[3] = {uint16_t(std::min(65535, (i / 289) * 4096)),
                                 uint16_t(std::min(65535, (i / 17 % 17) * 4096)),
                                 uint16_t(std::min(65535, (i % 17) * 4096))};
        double lab[3], xyz[3], lin[3];
        decode_lab(enc, lab);
        lab_to_xyz(lab, xyz);
        mat_apply(xyz_to_rgb, xyz, lin);
        const float srgb[3] = {float(linear_to_srgb(lin[0])), float(linear_to_srgb(lin[1])),
                               float(linear_to_srgb(lin[2]))};
        float cmyk[4];
        gf_rgb_to_cmyk(nullptr, nullptr, srgb, cmyk);
        for (float v : cmyk) from_lab.clut.push_back(unit16(v));
      }
      icc_tag tags[] = {{sig("desc"), icc_tag::DESC, "CMYK output profile"}, copyright, white,
                        {sig("A2B0"), icc_tag::LUT16}, {sig("A2B1"), icc_tag::LUT16},
                        {sig("A2B2"), icc_tag::LUT16}, {sig("B2A0"), icc_tag::LUT16},
                        {sig("B2A1"), icc_tag::LUT16}, {sig("B2A2"), icc_tag::LUT16}};
      tags[3].lut = &to_lab;
      tags[6].lut = &from_lab;
      tags[4].shares = tags[5].shares = 3;  // every intent prints alike
      tags[7].shares = tags[8].shares = 6;
      build(cmyk, {0x02100000, sig("prtr"), sig("CMYK"), sig("Lab ")}, tags, 9);
    }
  }

  static void build(std::vector<unsigned char>& out, const icc_header& h, icc_tag* tags, int count) {
    // layout has to run first: it gives the size to allocate and fills in the offsets that
    // write_profile puts in the table.
    out.resize(layout(tags, count));
    write_profile(out.data(), out.size(), h, tags, count);
  }
};

}  // namespace

// The bytes belong to the static object, so callers must not free them. An unknown or null name
// gives null and a size of 0. Names match exactly, and "DeviceBGR" gets the same profile as
// "DeviceRGB".
const unsigned char* gf_builtin_icc_profile(const char* name, size_t* size) {
  // Built by the first call, whatever its name argument; the language makes concurrent first calls
  // wait until construction is done.
  static const builtin_profiles profiles;
  const std::vector<unsigned char>* p = nullptr;
  if (name && !std::strcmp(name, "DeviceGray")) p = &profiles.gray;
  else if (name && (!std::strcmp(name, "DeviceRGB") || !std::strcmp(name, "DeviceBGR")))
    p = &profiles.rgb;
  else if (name && !std::strcmp(name, "DeviceCMYK")) p = &profiles.cmyk;
  else if (name && !std::strcmp(name, "Lab")) p = &profiles.lab;
  *size = p ? p->size() : 0;
  return p ? p->data() : nullptr;
}

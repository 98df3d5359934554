// PNM and PAM. Every raster is checked against the data's end before a
// pixmap is made for it.
#include "engine/image/pnm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"

namespace {

// Decodes one image, or merely counts the images, in a buffer of PNM and PAM images laid end to
// end. gf_load_pnm reads each two-byte magic and hands the shared pnm_cursor and the caller's
// gf_pnm_info to read_plain, read_binary or read_pam. Those parse the header, check it, compare
// the raster with the bytes left and only then make a pixmap. When measuring they make none, but
// still move the cursor past the raster, because the next magic is read from where it stops. Bad
// input ends in gf_throw.
struct pnm_cursor {
  const unsigned char* p;
  const unsigned char* end;
  size_t left() const { return static_cast<size_t>(end - p); }
};

bool is_ws(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Stops on the line end without taking it; whitespace_after consumes it in its loop and
// short_whitespace_after as its single line end.
void skip_comment(pnm_cursor* c) {
  while (c->p < c->end && *c->p != '\n' && *c->p != '\r') c->p++;
}

// At least one whitespace character or a comment, then all of them.
void whitespace_after(gf_context* ctx, pnm_cursor* c) {
  if (c->p >= c->end) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM83:Could't parse whitespace");
  if (!is_ws(*c->p) && *c->p != '#') gf_throw(ctx, GF_ERROR_GENERIC, "LPNM103:空白無し");
  // Comments and whitespace may alternate any number of times, so the cursor ends on the first
  // byte of the next token or at the end of the data.
  while (c->p < c->end) {
    if (is_ws(*c->p))
      c->p++;
    else if (*c->p == '#')
      skip_comment(c);
    else
      break;
  }
}

// Before a binary raster: spaces, tabs, one comment and a single line end.
void short_whitespace_after(gf_context* ctx, pnm_cursor* c) {
  if (c->p >= c->end) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM83:Could't parse whitespace");
  if (!is_ws(*c->p) && *c->p != '#') gf_throw(ctx, GF_ERROR_GENERIC, "LPNM89:空白またはコンマ無し");
  while (c->p < c->end && (*c->p == ' ' || *c->p == '\t')) c->p++;
  if (c->p < c->end && *c->p == '#') skip_comment(c);
  // Takes CR, LF or CR LF, but not a second line end: in "255\n\n" the second newline is already
  // the first sample.
  if (c->p < c->end && *c->p == '\r') c->p++;
  if (c->p < c->end && *c->p == '\n') c->p++;
}

// An unsigned decimal number, saturating far above any valid value.
int number(gf_context* ctx, pnm_cursor* c) {
  if (c->p >= c->end) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM146:Could't parse number");
  if (*c->p < '0' || *c->p > '9') gf_throw(ctx, GF_ERROR_GENERIC, "LPNM149:番号フィールド無し");
  int64_t v = 0;
  while (c->p < c->end && *c->p >= '0' && *c->p <= '9') {
    // Clamping at each digit keeps v * 10 within 64 bits however long the number is: 9999999999
    // becomes 2147483647, which the later range and size checks then judge.
    v = std::min<int64_t>(v * 10 + (*c->p - '0'), INT32_MAX);
    c->p++;
  }
  return static_cast<int>(v);
}

// Gives the smallest bit count that can hold maxval: 1 gives 1, 255 gives 8, 256 gives 9. The
// limit of 31 keeps the shift within int when number has saturated.
int bits_for(int maxval) {
  int bits = 0;
  while (bits < 31 && (1 << bits) <= maxval) bits++;
  return bits;
}

// 4,294,967,295 / width / components / (bits / 8 + 1) at least the height.
bool size_ok(const gf_pnm_info* info, int components) {
  // Dividing step by step avoids a product that could overflow. Width and components must be at
  // least 1 here, so callers check them first. For RGB at bitdepth 8 the last divisor is 8 / 8 + 1
  // = 2.
  return UINT32_MAX / static_cast<uint32_t>(info->width) / static_cast<uint32_t>(components) /
             static_cast<uint32_t>(info->bitdepth / 8 + 1) >=
         static_cast<uint32_t>(info->height);
}

// Maps 0..maxval onto 0..255, rounding down: 7 of 15 gives 7 * 255 / 15 = 119. Samples above
// maxval count as maxval, so the result fits a byte. maxval must not be 0.
unsigned char scaled(unsigned int v, int maxval) {
  if (v > static_cast<unsigned>(maxval)) v = maxval;
  return static_cast<unsigned char>(uint64_t{v} * 255 / maxval);
}

// The pixmap for the record; a size the data cannot hold was refused first.
gf_pixmap* new_pixmap(gf_context* ctx, const gf_pnm_info* info, int alpha) {
  return gf_new_pixmap(ctx, info->cs, info->width, info->height, nullptr, alpha);
}

void check_cap(gf_context* ctx, const gf_pnm_info* info, int n, const char* message) {
  // The product is formed in 64 bits. Height is an int widened into it, so it must already be
  // known to be positive.
  if (!gf_image_size_fits_data(uint64_t{static_cast<uint32_t>(info->width)} * info->height * n, UINT64_MAX, 1))
    gf_throw(ctx, GF_ERROR_GENERIC, "%s", message);
}

// Reads P1 to P3, whose samples are decimal text. The length of such a raster is known only after
// parsing it, so measuring walks through every sample too and merely stores nothing.
gf_pixmap* read_plain(gf_context* ctx, gf_pnm_info* info, pnm_cursor* c, int magic, bool measuring) {
  const int comps = magic == '3' ? 3 : 1;
  info->cs = comps == 3 ? gf_device_rgb(ctx) : gf_device_gray(ctx);
  info->width = number(ctx, c);
  whitespace_after(ctx, c);
  info->height = number(ctx, c);
  if (magic == '1') {
    short_whitespace_after(ctx, c);
    // A bitmap header has no maximum field; 1 lets the shared checks below run unchanged.
    info->maxval = 1;
  } else {
    whitespace_after(ctx, c);
    info->maxval = number(ctx, c);
    whitespace_after(ctx, c);
  }
  info->bitdepth = bits_for(info->maxval);
  // Has to come before any sample is scaled, since scaled divides by maxval.
  if (info->maxval < 1 || info->maxval > 65535) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM264:Maximum sample value of out range");
  if (info->height < 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM270:画像高さ不正");
  if (info->width < 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM273:画像幅不正");
  // Relies on the width check above, because size_ok divides by the width.
  if (!size_ok(info, comps)) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM276:画像過大");
  // With 10 bytes left, the test below lets a count of 6 through and refuses 7.
  const uint64_t count = uint64_t{static_cast<uint32_t>(info->width)} * info->height * comps;
  // Every sample takes a digit and a whitespace character: a count the data
  // cannot hold ends there without a pixmap sized for it.
  if (count > c->left() / 2 + 1) {
    c->p = c->end;
    gf_throw(ctx, GF_ERROR_GENERIC, "LPNM146:Could't parse number");
  }
  // Owns the pixmap while samples are parsed, as number and whitespace_after can still throw
  // halfway. It stays empty when measuring.
  gf_pixmap_holder pix;
  if (!measuring) {
    check_cap(ctx, info, comps, "LPNM276:画像過大");
    pix.reset(ctx, new_pixmap(ctx, info, 0));
  }
  // Samples are written in one unbroken run, which relies on the pixmap's rows having no padding
  // between them.
  unsigned char* d = pix ? pix->samples : nullptr;
  for (uint64_t i = 0; i < count; i++) {
    const int v = number(ctx, c);
    // After the last sample this also takes the gap in front of a following image, leaving the
    // cursor on its magic.
    whitespace_after(ctx, c);
    if (!d) continue;
    // In a bitmap 1 means black, so the value is inverted; in the other plain forms larger values
    // are lighter.
    if (magic == '1')
      *d++ = v ? 0 : 255;
    else
      *d++ = scaled(static_cast<unsigned>(v), info->maxval);
  }
  return pix.release();
}

// Reads P4 to P6. Here the raster length follows from the header, so measuring can skip it in one
// step.
gf_pixmap* read_binary(gf_context* ctx, gf_pnm_info* info, pnm_cursor* c, int magic, bool measuring) {
  const int comps = magic == '6' ? 3 : 1;
  info->cs = comps == 3 ? gf_device_rgb(ctx) : gf_device_gray(ctx);
  info->width = number(ctx, c);
  whitespace_after(ctx, c);
  info->height = number(ctx, c);
  if (magic == '4') {
    info->maxval = 1;
    short_whitespace_after(ctx, c);
  } else {
    whitespace_after(ctx, c);
    info->maxval = number(ctx, c);
    short_whitespace_after(ctx, c);
  }
  info->bitdepth = bits_for(info->maxval);
  if (info->maxval < 1 || info->maxval > 65535) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM382:Maximum sample value of out range");
  if (info->height < 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM388:画像高さ不正");
  if (info->width < 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM391:画像幅不正");
  if (!size_ok(info, comps)) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM394:画像過大");
  const uint64_t w = static_cast<uint32_t>(info->width), h = static_cast<uint32_t>(info->height);
  const bool wide = info->maxval > 255;
  // Bytes per source row. Bitmap rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
  // An RGB row of 10 pixels with maxval 65535 takes 10 * 3 * 2 = 60.
  const uint64_t row = magic == '4' ? (w + 7) / 8 : w * comps * (wide ? 2 : 1);
  // Guards both the cursor step and all the reads through s below.
  if (row * h > c->left()) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM412:truncated image");
  const unsigned char* s = c->p;
  c->p += row * h;
  if (measuring) return nullptr;
  check_cap(ctx, info, comps, "LPNM394:画像過大");
  gf_pixmap_holder pix(ctx, new_pixmap(ctx, info, 0));
  for (uint64_t y = 0; y < h; y++, s += row) {
    unsigned char* d = pix->samples + y * pix->stride;
    if (magic == '4') {
      // The leftmost pixel is the highest bit: x = 10 is read from byte 1 with a shift of 5. A set
      // bit is black.
      for (uint64_t x = 0; x < w; x++) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    } else if (info->maxval == 255) {
      // At maxval 255 the file's row already has the pixmap's layout, one byte per component and
      // no alpha.
      std::memcpy(d, s, static_cast<size_t>(row));
    } else {
      // Two-byte samples have the high byte first: bytes 1 and 0 give 256, which at maxval 1023
      // scales to 63.
      for (uint64_t k = 0; k < w * comps; k++)
        d[k] = scaled(wide ? (s[2 * k] << 8 | s[2 * k + 1]) : s[k], info->maxval);
    }
  }
  return pix.release();
}

struct pam_type {
  const char* name;
  int type;
};
// token_is compares whole tokens, so RGB cannot match RGB_ALPHA and the order of the entries is
// free.
const pam_type kTupleTypes[] = {
    {"BLACKANDWHITE", GF_PAM_BW}, {"BLACKANDWHITE_ALPHA", GF_PAM_BWA}, {"GRAYSCALE", GF_PAM_GRAY},
    {"GRAYSCALE_ALPHA", GF_PAM_GRAYA}, {"RGB", GF_PAM_RGB}, {"RGB_ALPHA", GF_PAM_RGBA},
    {"CMYK", GF_PAM_CMYK}, {"CMYK_ALPHA", GF_PAM_CMYKA},
};

// The token up to the next whitespace within the data.
size_t token_length(const pnm_cursor* c) {
  size_t n = 0;
  while (c->p + n < c->end && !is_ws(c->p[n])) n++;
  return n;
}

// n must come from token_length at the same cursor position: the token has no terminating zero,
// and n is what keeps memcmp inside the data.
bool token_is(const pnm_cursor* c, size_t n, const char* name) {
  return std::strlen(name) == n && std::memcmp(c->p, name, n) == 0;
}

// Header fields may come in any order up to ENDHDR, and a repeated one overwrites the earlier
// value. A missing field keeps the 0 set by gf_load_pnm, which the checks after the loop refuse,
// except for the tuple type, which is then guessed.
gf_pixmap* read_pam(gf_context* ctx, gf_pnm_info* info, pnm_cursor* c, bool measuring) {
  for (;;) {
    if (c->p >= c->end) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM215:Could't parse header token");
    const size_t n = token_length(c);
    if (token_is(c, n, "ENDHDR")) {
      c->p += n;
      // The raster starts after this line: its first bytes may well be
      // whitespace values.
      short_whitespace_after(ctx, c);
      break;
    }
    int* field = token_is(c, n, "WIDTH")    ? &info->width
                 : token_is(c, n, "HEIGHT") ? &info->height
                 : token_is(c, n, "DEPTH")  ? &info->depth
                 : token_is(c, n, "MAXVAL") ? &info->maxval
                                            : nullptr;
    if (field) {
      c->p += n;
      whitespace_after(ctx, c);
      *field = number(ctx, c);
      whitespace_after(ctx, c);
    } else if (token_is(c, n, "TUPLTYPE")) {
      c->p += n;
      whitespace_after(ctx, c);
      if (c->p >= c->end) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM180:Could't parse tuple type");
      const size_t m = token_length(c);
      // -1 lies outside the enum, so an unlisted name throws instead of passing for GF_PAM_UNKNOWN
      // and being guessed from the depth.
      info->tupletype = -1;
      for (const pam_type& t : kTupleTypes)
        if (token_is(c, m, t.name)) info->tupletype = t.type;
      if (info->tupletype < 0) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM195:unknown tuple type");
      c->p += m;
      whitespace_after(ctx, c);
    } else {
      gf_throw(ctx, GF_ERROR_GENERIC, "LPNM230:Unknown header token");
    }
  }
  int type = info->tupletype;
  if (type == GF_PAM_UNKNOWN) {
    // The guess uses depth and, for one or two samples, maxval. Four samples are taken as CMYK, so
    // RGB with alpha has to be named by TUPLTYPE.
    switch (info->depth) {
      case 1: type = info->maxval == 1 ? GF_PAM_BW : GF_PAM_GRAY; break;
      case 2: type = info->maxval == 1 ? GF_PAM_BWA : GF_PAM_GRAYA; break;
      case 3: type = GF_PAM_RGB; break;
      case 4: type = GF_PAM_CMYK; break;
      case 5: type = GF_PAM_CMYKA; break;
      default: gf_throw(ctx, GF_ERROR_GENERIC, "LPNM524:Could't guess tuple type based on depth");
    }
  }
  // The stated type yields to maxval: BLACKANDWHITE with maxval 255 is read as gray, and GRAYSCALE
  // with maxval 1 as black and white, which makes the packed form possible for it.
  if (type == GF_PAM_BW && info->maxval > 1) type = GF_PAM_GRAY;
  else if (type == GF_PAM_GRAY && info->maxval == 1) type = GF_PAM_BW;
  else if (type == GF_PAM_BWA && info->maxval > 1) type = GF_PAM_GRAYA;
  else if (type == GF_PAM_GRAYA && info->maxval == 1) type = GF_PAM_BWA;
  info->tupletype = type;
  int comps = 0, lo = 1;
  switch (type) {
    case GF_PAM_BW: case GF_PAM_BWA: info->cs = gf_device_gray(ctx); comps = 1; lo = 1; break;
    case GF_PAM_GRAY: case GF_PAM_GRAYA: info->cs = gf_device_gray(ctx); comps = 1; lo = 2; break;
    case GF_PAM_RGB: case GF_PAM_RGBA: info->cs = gf_device_rgb(ctx); comps = 3; break;
    case GF_PAM_CMYK: case GF_PAM_CMYKA: info->cs = gf_device_cmyk(ctx); comps = 4; break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "LPNM567:Unsupported tuple type");
  }
  info->alpha = type == GF_PAM_BWA || type == GF_PAM_GRAYA || type == GF_PAM_RGBA || type == GF_PAM_CMYKA;
  const bool bw = type == GF_PAM_BW || type == GF_PAM_BWA;
  // The loops below step by depth and write into a pixmap made for comps plus alpha, so the two
  // must agree. It also rules out a depth of 0 before size_ok divides by it.
  if (info->depth != comps + info->alpha) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM572:Depth out of tuple type range");
  const int hi = bw ? 1 : 65535;
  if (info->maxval < lo || info->maxval > hi) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM575:Maxval out of range");
  info->bitdepth = bits_for(info->maxval);
  if (info->height < 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM581:画像高さ不正");
  if (info->width < 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM584:画像幅不正");
  if (!size_ok(info, info->depth)) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM587:画像サイズ過大");

  const uint64_t w = static_cast<uint32_t>(info->width), h = static_cast<uint32_t>(info->height);
  const uint64_t depth = static_cast<uint32_t>(info->depth);
  const bool wide = info->maxval > 255;
  const uint64_t full = h * w * depth * (wide ? 2 : 1);
  bool packed = false;
  uint64_t raster = full;
  // Black and white rasters may hold a byte or a bit per sample, and only the length tells which.
  // For 16 x 4 with one sample, full is 64 and eighth is 8: with 64 bytes left it is read as
  // bytes, with fewer, or with a new magic at offset 8, as bits.
  if (bw) {
    // A packed raster holds a bit per sample; another image may follow it.
    const uint64_t eighth = h * w * depth / 8;
    uint64_t len = c->left();
    if (eighth + 1 < c->left() && c->p[eighth] == 'P' && c->p[eighth + 1] >= '0' && c->p[eighth + 1] <= '7')
      len = eighth;
    if (len < full) {
      if (len < eighth) gf_throw(ctx, GF_ERROR_GENERIC, measuring ? "LPNM609:truncated packed image" : "LPNM652:truncated packed image");
      packed = true;
      // Packed rows are padded to whole bytes, so the size can exceed eighth and is checked again:
      // 10 x 4 takes 4 * 2 = 8 bytes, while eighth is 5.
      raster = h * ((w * depth + 7) / 8);
      if (raster > c->left())
        gf_throw(ctx, GF_ERROR_GENERIC, measuring ? "LPNM609:truncated packed image" : "LPNM652:truncated packed image");
    }
  }
  if (raster > c->left()) gf_throw(ctx, GF_ERROR_GENERIC, measuring ? "LPNM612:truncated image" : "LPNM655:truncated image");
  const unsigned char* s = c->p;
  c->p += raster;
  if (measuring) return nullptr;
  check_cap(ctx, info, comps + info->alpha, "LPNM587:画像サイズ過大");
  gf_pixmap_holder pix(ctx, new_pixmap(ctx, info, info->alpha));
  const uint64_t samples_per_row = w * depth;
  const uint64_t row_bytes = packed ? (samples_per_row + 7) / 8 : samples_per_row * (wide ? 2 : 1);
  for (uint64_t y = 0; y < h; y++, s += row_bytes) {
    unsigned char* d = pix->samples + y * pix->stride;
    for (uint64_t k = 0; k < samples_per_row; k++) {
      // Alpha is the last sample of each pixel.
      const bool is_alpha = info->alpha && k % depth == depth - 1;
      if (packed) {
        const int bit = (s[k >> 3] >> (7 - (k & 7))) & 1;
        // A set bit is black; an alpha bit is opacity.
        d[k] = is_alpha ? (bit ? 255 : 0) : (bit ? 0 : 255);
      } else if (bw) {
        // In the byte form a nonzero sample is white, the opposite of a set bit in the packed
        // form.
        d[k] = s[k] ? 255 : 0;
      } else if (info->maxval == 255) {
        d[k] = s[k];
      } else {
        d[k] = scaled(wide ? (s[2 * k] << 8 | s[2 * k + 1]) : s[k], info->maxval);
      }
    }
  }
  // Runs after all rows are stored, because a pixel's alpha comes behind its colours in the
  // raster.
  if (info->alpha) gf_premultiply_pixmap(ctx, pix.get());
  return pix.release();
}

}  // namespace

gf_pixmap* gf_load_pnm(gf_context* ctx, gf_pnm_info* info, const unsigned char* data, size_t length, int counting,
                       int subimage) {
  pnm_cursor c{data, data + length};
  std::memset(info, 0, sizeof *info);
  gf_pixmap_holder pix;
  int count = 0;
  while (c.p < c.end) {
    if (!counting && subimage < 0) break;
    // Images ahead of the wanted one are only measured. For subimage 2, images 0 and 1 are
    // skipped, the third is decoded when the counter reaches 0, and the loop stops at -1 without
    // looking at later ones.
    const bool measuring = counting || subimage > 0;
    if (c.left() < 2) gf_throw(ctx, GF_ERROR_GENERIC, "LPNM131:Could't parse magic number");
    if (c.p[0] != 'P' || c.p[1] < '1' || c.p[1] > '7') gf_throw(ctx, GF_ERROR_GENERIC, "LPNM134:シグネチャー無し");
    const int magic = c.p[1];
    c.p += 2;
    whitespace_after(ctx, &c);
    // Clears the previous image's header, so that its fields cannot stand in for ones missing from
    // this image.
    std::memset(info, 0, sizeof *info);
    gf_pixmap* got;
    if (magic <= '3')
      got = read_plain(ctx, info, &c, magic, measuring);
    else if (magic <= '6')
      got = read_binary(ctx, info, &c, magic, measuring);
    else
      got = read_pam(ctx, info, &c, measuring);
    if (got) pix.reset(ctx, got);
    count++;
    subimage--;
  }
  // Set after the loop, since each image clears the record. Without counting it is the number of
  // images parsed, 3 for subimage 2.
  info->subimages = count;
  // The counter is still 0 or more only if the data ended before the wanted image; empty data ends
  // here too.
  if (!counting && subimage >= 0) gf_throw(ctx, GF_ERROR_GENERIC, "PNM画像 subimage count out of range");
  return counting ? nullptr : pix.release();
}

gf_pixmap* gf_load_pnm_subimage(gf_context* ctx, const unsigned char* data, size_t length, int subimage) {
  gf_pnm_info info;
  return gf_load_pnm(ctx, &info, data, length, 0, subimage);
}

// JPEG 2000 through OpenJPEG. OpenJPEG calls the stream and message
// callbacks from inside its own frames: they never throw.
#include "engine/image/jpx.h"

#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"

namespace {

// Decoded component data is kept as 32-bit integers before it is packed:
// images whose samples would pass this are refused before decoding.
constexpr uint64_t kMaxComponentBytes = uint64_t{1} << 31;

// The callbacks keep pos at or below size, so size - pos does not wrap. The data is borrowed from
// the caller.
struct jpx_memory_block {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

OPJ_SIZE_T read_block(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<jpx_memory_block*>(user);
  // OpenJPEG takes -1 as the end of the stream; 0 would not say so. Shorter reads are fine: with 2
  // bytes left, a request for 4 returns 2 and the next one -1.
  if (b->pos >= b->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t len = std::min(static_cast<size_t>(n), b->size - b->pos);
  std::memcpy(buffer, b->data + b->pos, len);
  b->pos += len;
  return len;
}

// OpenJPEG adds what this returns to its own offset: the count skipped.
OPJ_OFF_T skip_block(OPJ_OFF_T n, void* user) {
  auto* b = static_cast<jpx_memory_block*>(user);
  if (n < 0) return -1;
  // Skipping stops at the end of the data, and the shortened count is returned.
  const size_t len = std::min(static_cast<size_t>(n), b->size - b->pos);
  b->pos += len;
  return static_cast<OPJ_OFF_T>(len);
}

OPJ_BOOL seek_block(OPJ_OFF_T position, void* user) {
  auto* b = static_cast<jpx_memory_block*>(user);
  // The sign is tested before the cast to unsigned. A position equal to the size is allowed; the
  // next read then reports the end.
  if (position < 0 || static_cast<uint64_t>(position) > b->size) return OPJ_FALSE;
  b->pos = static_cast<size_t>(position);
  return OPJ_TRUE;
}

// What OpenJPEG said while it decoded. It takes its memory from the C
// library's heap and fails alike for a broken image and for memory it could
// not get: its texts ("Not enough memory ...", "Memory allocation failure
// ...") and errno tell the two apart.
struct jpx_messages {
  gf_context* ctx;
  // Once set it stays set for the whole decode. A warning can set it too, but it counts only when
  // a call fails.
  bool memory = false;
};

void report(void* user, const char* fmt, const char* msg) {
  auto* said = static_cast<jpx_messages*>(user);
  // Noted before the try block, so the finding survives even if the warning below throws. Both
  // spellings are searched because strstr heeds case.
  if (std::strstr(msg, "memory") || std::strstr(msg, "Memory")) said->memory = true;
  try {
    // OpenJPEG's texts end with a line feed.
    char text[256];
    // Longer texts are cut to 255 characters to leave room for the terminator.
    size_t len = std::min(std::strlen(msg), sizeof text - 1);
    std::memcpy(text, msg, len);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
    text[len] = 0;
    // fmt is one of the two constants below; the library's text goes in as an argument, so percent
    // signs in it are not interpreted.
    gf_warn(said->ctx, fmt, text);
  } catch (...) {
  }
}

void report_error(const char* msg, void* user) { report(user, "openjpeg error: %s", msg); }
void report_warning(const char* msg, void* user) { report(user, "openjpeg warning: %s", msg); }

// A call of OpenJPEG's failed: memory that ran out is said as such, not
// taken for a broken image.
[[noreturn]] void opj_failed(const jpx_messages& said, const char* message) {
  // errno is meaningful here only because jpx_decode sets it to 0 before the first OpenJPEG call.
  if (said.memory || errno == ENOMEM) {
    gf_note_memory_refused(said.ctx, 0);
    gf_throw_memory_refused(said.ctx);
  }
  gf_throw(said.ctx, GF_ERROR_GENERIC, "%s", message);
}

// OpenJPEG objects released on every path.
struct opj_objects {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  // Called early by jpx_decode and again by the destructor; the pointers are cleared so that the
  // second call does nothing.
  void close_codec() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    stream = nullptr;
    codec = nullptr;
  }
  ~opj_objects() {
    close_codec();
    if (image) opj_image_destroy(image);
  }
};

struct jpx_info {
  int w, h;
  gf_colorspace* cs;  // counted
  int xres, yres;
};

// Number of halvings of full that give part (rounded either way), or -1.
int halvings(uint32_t full, uint32_t part) {
  // For full 101 and one halving, both 50 and 51 are accepted. A part of 30 is refused: one
  // halving gives at least 50, two give at most 26. The sizes only shrink as s grows, so the
  // search ends once hi is below part.
  for (int s = 0; s < 31; s++) {
    const uint64_t hi = (static_cast<uint64_t>(full) + (uint64_t{1} << s) - 1) >> s;
    const uint64_t lo = full >> s;
    if (part >= lo && part <= hi) return s;
    if (hi < part) return -1;
  }
  return -1;
}

// Decodes the whole image even when only_info is set, since the colour space and size are taken
// from the decoded components. It then returns null and leaves a counted colour space in info,
// which the caller must drop or pass on.
gf_pixmap* jpx_decode(gf_context* ctx, jpx_info* info, const unsigned char* data, size_t length,
                      gf_colorspace* defcs, bool only_info) {
  // The format test below reads two bytes.
  if (length < 2) gf_throw(ctx, GF_ERROR_GENERIC, "LX689:データ不足");
  // Before the objects: the codec's handlers point at it until it is
  // destroyed.
  jpx_messages said{ctx};
  opj_objects o;
  errno = 0;
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // With an indexed colour space from the caller, the file's own palette must not be applied: the
  // samples have to stay indices.
  if (gf_colorspace_type(defcs) == GF_COLORSPACE_INDEXED) params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  // FF 4F is the marker that opens a bare codestream; other data is taken as a JP2 container.
  const bool codestream = data[0] == 0xFF && data[1] == 0x4F;
  o.codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!o.codec) opj_failed(said, "LX709:デコード失敗");
  opj_set_error_handler(o.codec, report_error, &said);
  opj_set_warning_handler(o.codec, report_warning, &said);
  opj_set_info_handler(o.codec, nullptr, nullptr);
  if (!opj_setup_decoder(o.codec, &params)) opj_failed(said, "LX709:デコード失敗");

  jpx_memory_block block = {data, length, 0};
  o.stream = opj_stream_create(1 << 20, OPJ_TRUE);
  if (!o.stream) opj_failed(said, "LX709:デコード失敗");
  opj_stream_set_read_function(o.stream, read_block);
  opj_stream_set_skip_function(o.stream, skip_block);
  opj_stream_set_seek_function(o.stream, seek_block);
  // No release function is given, because the block and its data do not belong to the stream.
  opj_stream_set_user_data(o.stream, &block, nullptr);
  opj_stream_set_user_data_length(o.stream, length);

  if (!opj_read_header(o.stream, o.codec, &o.image)) opj_failed(said, "LX729:ヘッダ読み取れない");
  // Uses the sizes from the header, before opj_decode allocates the samples. Three components of
  // 10000 x 10000 need 1.2 GB and pass; three of 15000 x 15000 need 2.7 GB and are refused.
  uint64_t component_bytes = 0;
  for (uint32_t k = 0; k < o.image->numcomps; k++)
    component_bytes += static_cast<uint64_t>(o.image->comps[k].w) * o.image->comps[k].h * 4;
  if (component_bytes > kMaxComponentBytes) gf_throw(ctx, GF_ERROR_GENERIC, "LX733:画像サイズ過大");
  if (!opj_decode(o.codec, o.stream, o.image)) opj_failed(said, "LX738:デコード失敗");
  // Frees the codec's memory before the pixmap is allocated; the decoded image is independent of
  // it.
  o.close_codec();
  if (!o.image) gf_throw(ctx, GF_ERROR_GENERIC, "LX747:デコード失敗");

  const opj_image_t* img = o.image;
  int c = 0, a = 0;
  // Alpha components are counted apart, so an RGB image with alpha has c = 3 and is matched
  // against three-component colour spaces.
  for (uint32_t k = 0; k < img->numcomps; k++) (img->comps[k].alpha ? a : c)++;
  if (img->numcomps == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LX786:コンポーネント数不正");
  const uint32_t depth = img->comps[0].prec;
  const bool sgnd = img->comps[0].sgnd != 0;

  gf_colorspace* cs = nullptr;
  // The caller's colour space wins only when its component count fits; otherwise the count alone
  // picks a device space. cs is still a borrowed pointer here.
  if (defcs && gf_colorspace_n(defcs) == c) {
    cs = defcs;
  } else {
    if (defcs) gf_warn(ctx, "jpx file and dict colorspace do not match");
    if (c == 1)
      cs = gf_device_gray(ctx);
    else if (c == 3)
      cs = gf_device_rgb(ctx);
    else if (c == 4)
      cs = gf_device_cmyk(ctx);
    else
      gf_throw(ctx, GF_ERROR_GENERIC, "LX786:コンポーネント数不正");
  }

  // The image is as large as its largest component; smaller ones are stretched to it while
  // packing.
  uint32_t w = 0, h = 0;
  for (uint32_t k = 0; k < img->numcomps; k++) {
    w = std::max(w, img->comps[k].w);
    h = std::max(h, img->comps[k].h);
  }
  // Starts at 1 because component 0 supplies depth and is tested after the loop. A depth of 1 to
  // 31 keeps the shifts below valid.
  for (uint32_t k = 1; k < img->numcomps; k++) {
    if (!img->comps[k].data) gf_throw(ctx, GF_ERROR_GENERIC, "LX803:コンポーネント不足");
    if (img->comps[k].prec != depth) gf_throw(ctx, GF_ERROR_GENERIC, "LX809:コンポーネント精度違い");
  }
  if (!img->comps[0].data || depth < 1 || depth > 31) gf_throw(ctx, GF_ERROR_GENERIC, "LX803:コンポーネント不足");
  for (uint32_t k = 0; k < img->numcomps; k++)
    if (img->comps[k].w == 0 || img->comps[k].h == 0 || halvings(w, img->comps[k].w) < 0 ||
        halvings(h, img->comps[k].h) < 0)
      gf_throw(ctx, GF_ERROR_GENERIC, "LX821:コンポーネントの寸法違い");
  if (w > INT_MAX || h > INT_MAX) gf_throw(ctx, GF_ERROR_GENERIC, "LX733:画像サイズ過大");

  info->w = static_cast<int>(w);
  info->h = static_cast<int>(h);
  // From here info owns a reference, so a later throw leaves it to the caller to drop, as
  // gf_load_jpx does.
  info->cs = gf_keep_colorspace(ctx, cs);
  // A fixed value; no resolution is taken from the file.
  info->xres = info->yres = 72;
  if (only_info) return nullptr;

  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, cs, info->w, info->h, nullptr, a > 0));
  // Colour components first, then the first alpha component.
  const opj_image_comp_t* comp[GF_MAX_COLORS + 1];
  // ci counts the slots filled in comp. The colour loop stops at GF_MAX_COLORS, which leaves the
  // last slot for alpha.
  int ci = 0;
  for (uint32_t k = 0; k < img->numcomps && ci < c && ci < GF_MAX_COLORS; k++)
    if (!img->comps[k].alpha) comp[ci++] = &img->comps[k];
  for (uint32_t k = 0; k < img->numcomps && a > 0; k++)
    if (img->comps[k].alpha) {
      comp[ci++] = &img->comps[k];
      break;
    }
  int shift_x[GF_MAX_COLORS + 1], shift_y[GF_MAX_COLORS + 1];
  for (int k = 0; k < ci; k++) {
    // Cannot be -1: the same sizes passed the check above.
    shift_x[k] = halvings(w, comp[k]->w);
    shift_y[k] = halvings(h, comp[k]->h);
  }
  const int n = pix->n;
  // Moves signed samples into the unsigned range: at depth 8 the offset is 128, so -128 becomes 0
  // and 127 becomes 255.
  const int64_t offset = sgnd ? int64_t{1} << (depth - 1) : 0;
  for (uint32_t y = 0; y < h; y++) {
    unsigned char* d = pix->samples + static_cast<int64_t>(y) * pix->stride;
    for (uint32_t x = 0; x < w; x++, d += n) {
      for (int k = 0; k < ci && k < n; k++) {
        const opj_image_comp_t* cp = comp[k];
        // Repeats a subsampled value over its 2^shift pixels. The limit matters when a component's
        // size was rounded down: for width 101 and component width 50, x = 100 gives 50, one past
        // the last column, and is held at 49.
        const uint32_t cx = std::min(x >> shift_x[k], cp->w - 1);
        const uint32_t cy = std::min(y >> shift_y[k], cp->h - 1);
        // Widened to 64 bits before the offset and the shifts, so neither overflows. Deeper
        // samples lose their low bits: 4095 at depth 12 becomes 255.
        int64_t v = cp->data[static_cast<size_t>(cy) * cp->w + cx] + offset;
        if (depth < 8)
          v <<= 8 - depth;
        else if (depth > 8)
          v >>= depth - 8;
        d[k] = static_cast<unsigned char>(v);
      }
    }
  }
  if (img->color_space == OPJ_CLRSPC_SYCC && c == 3 && a == 0) gf_convert_sycc_to_rgb(pix.get());
  // Comes last because the colours are packed as the file stores them and the multiplication needs
  // each pixel's alpha in place.
  if (a > 0) gf_premultiply_pixmap(ctx, pix.get());
  return pix.release();
}

}  // namespace

// Works in place on the first three bytes of each pixel and steps by n, so the pixmap needs at
// least three components; further bytes stay untouched.
void gf_convert_sycc_to_rgb(gf_pixmap* pix) {
  const int n = pix->n;
  auto clamp = [](double v) {
    // Drops the fraction, then limits the range: Y = 255 with cr = 127 gives 433.05 and ends as
    // 255.
    const int i = static_cast<int>(v);
    return static_cast<unsigned char>(i < 0 ? 0 : i > 255 ? 255 : i);
  };
  for (int y = 0; y < pix->h; y++) {
    unsigned char* d = pix->samples + static_cast<int64_t>(y) * pix->stride;
    for (int x = 0; x < pix->w; x++, d += n) {
      // The three values are read before the first is overwritten, as each result depends on the
      // old ones. Chroma of 128 is neutral and leaves a grey of Y.
      const double Y = d[0], cb = d[1] - 128.0, cr = d[2] - 128.0;
      d[0] = clamp(Y + 1.402 * cr);
      d[1] = clamp(Y - 0.34413 * cb - 0.71414 * cr);
      d[2] = clamp(Y + 1.772 * cb);
    }
  }
}

gf_pixmap* gf_load_jpx(gf_context* ctx, const unsigned char* data, size_t length, gf_colorspace* defcs) {
  // Zeroed, so cs is null until jpx_decode stores its reference.
  jpx_info info{};
  try {
    gf_try_scope guard(ctx);
    gf_pixmap* pix = jpx_decode(ctx, &info, data, length, defcs, false);
    // The caller receives just the pixmap, so the reference in info is given back here, and
    // likewise on the error path.
    gf_drop_colorspace(ctx, info.cs);
    return pix;
  } catch (const gf_error& e) {
    gf_drop_colorspace(ctx, info.cs);
    gf_rethrow_error(ctx, e);
  }
}

void gf_load_jpx_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres, int* yres,
                      gf_colorspace** cs) {
  jpx_info info{};
  // With no colour space given, the component count decides. No catch block is needed: in this
  // mode nothing throws after the reference is taken, and it passes to the caller through *cs.
  jpx_decode(ctx, &info, data, length, nullptr, true);
  *w = info.w;
  *h = info.h;
  *xres = info.xres;
  *yres = info.yres;
  *cs = info.cs;
}

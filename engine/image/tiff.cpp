// TIFF files: the IFD chain, the tags this reader uses, strips and tiles
// through the engine's decoding filters, and the post-processing that turns
// the samples into what the unpacker takes.
//
// Sizes that header values ask for are bounded by what the data could
// produce: tag arrays by the bytes that hold them, the image and tile
// buffers by the data and their coding's largest expansion.
#include "engine/image/tiff.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"
#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/unpack.h"

namespace {

// Tag numbers that read_tag acts on; an entry with another tag falls to its default case and is
// ignored.
enum {
  TAG_NEW_SUBFILE_TYPE = 254,
  TAG_IMAGE_WIDTH = 256,
  TAG_IMAGE_LENGTH = 257,
  TAG_BITS_PER_SAMPLE = 258,
  TAG_COMPRESSION = 259,
  TAG_PHOTOMETRIC = 262,
  TAG_FILL_ORDER = 266,
  TAG_STRIP_OFFSETS = 273,
  TAG_SAMPLES_PER_PIXEL = 277,
  TAG_ROWS_PER_STRIP = 278,
  TAG_STRIP_BYTE_COUNTS = 279,
  TAG_X_RESOLUTION = 282,
  TAG_Y_RESOLUTION = 283,
  TAG_PLANAR_CONFIG = 284,
  TAG_T4_OPTIONS = 292,
  TAG_T6_OPTIONS = 293,
  TAG_RESOLUTION_UNIT = 296,
  TAG_PREDICTOR = 317,
  TAG_COLOR_MAP = 320,
  TAG_TILE_WIDTH = 322,
  TAG_TILE_LENGTH = 323,
  TAG_TILE_OFFSETS = 324,
  TAG_TILE_BYTE_COUNTS = 325,
  TAG_EXTRA_SAMPLES = 338,
  TAG_JPEG_TABLES = 347,
  TAG_YCBCR_SUBSAMPLING = 530,
  TAG_ICC_PROFILE = 34675,
};

// The value types that read_value decodes. An entry of another type reads as 0, although type_size
// still knows the width of some of them so that their values are located correctly.
enum { TYPE_BYTE = 1, TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_RATIONAL = 5 };

// The values of one array tag. A null v means that the tag was not given; read_array allocates
// room for at least one value, so a tag with no usable values still has a non-null v and n = 0. n
// may be smaller than the count in the file, so it must be checked before v is indexed.
struct tiff_array {
  uint32_t* v = nullptr;
  uint32_t n = 0;
};

// The state of one call on one TIFF. The input between bp and ep is borrowed and must outlive the
// reader, while the arrays, profile, samples and data are owned and freed by the destructor.
// read_ifd fills in the raw tag values, check_and_derive corrects them and adds the strides and
// colour space, and the decoding steps then rely on those corrected values.
struct tiff_reader {
  gf_context* ctx;
  const unsigned char* bp;
  // Read position, kept within bp and ep: seek clamps it and byte stops at the end. Subtractions
  // such as length() - tell() depend on this to not wrap around.
  const unsigned char* rp;
  const unsigned char* ep;
  bool big;
  uint32_t ifd_offset;
  uint32_t rowsperstrip;
  tiff_array stripoffsets, stripbytecounts;
  uint32_t tilelength, tilewidth;
  tiff_array tileoffsets, tilebytecounts;
  tiff_array colormap;
  uint32_t subfiletype, photometric, compression, imagewidth, imagelength, samplesperpixel, bitspersample;
  uint32_t planar, extrasamples, xresolution, yresolution, resolutionunit, fillorder, g3opts, g4opts, predictor;
  uint32_t ycbcrsubsamp[2];
  // Position of the shared JPEG tables within the input; they are not copied, only wrapped in a
  // stream when a segment is decoded.
  uint32_t jpegtables_offset, jpegtables_len;
  unsigned char* profile;
  uint32_t profilesize;
  gf_colorspace* colorspace;  // standard space, not counted
  // The whole image, stride bytes per row. expand_palette replaces this buffer and changes stride,
  // samplesperpixel and bitspersample with it, so the four must be kept in step.
  unsigned char* samples;
  // Holds one decoded tile at a time and is reused for the next; strips do not need it.
  unsigned char* data;
  // Bytes per row of a tile and of the image, each row rounded up to a whole byte.
  uint64_t tile_stride, stride;

  // Zeroes every field at once, so that 0 or null stands for a tag that was not seen. ctx has to
  // be set after the memset, which would otherwise wipe it.
  explicit tiff_reader(gf_context* c) { std::memset(static_cast<void*>(this), 0, sizeof *this), ctx = c; }
  ~tiff_reader() {
    gf_free(ctx, stripoffsets.v);
    gf_free(ctx, stripbytecounts.v);
    gf_free(ctx, tileoffsets.v);
    gf_free(ctx, tilebytecounts.v);
    gf_free(ctx, colormap.v);
    gf_free(ctx, profile);
    gf_free(ctx, samples);
    gf_free(ctx, data);
  }
  tiff_reader(const tiff_reader&) = delete;
  tiff_reader& operator=(const tiff_reader&) = delete;

  size_t length() const { return static_cast<size_t>(ep - bp); }
  // An offset past the end lands on ep instead of failing, and later reads then give 0xFF bytes.
  void seek(uint64_t offset) { rp = bp + std::min<uint64_t>(offset, length()); }
  uint64_t tell() const { return static_cast<uint64_t>(rp - bp); }
  // Past the end reads give 0xFF.
  unsigned int byte() { return rp < ep ? *rp++ : 0xFF; }
  // The two bytes are read in file order first and combined afterwards. Bytes 01 02 give 0x0102 =
  // 258 in a big-endian file and 0x0201 = 513 in a little-endian one.
  uint32_t short16() {
    const unsigned a = byte(), b = byte();
    return big ? (a << 8 | b) : (b << 8 | a);
  }
  // Built from two short16 calls, so both the halves and the bytes within them follow the file's
  // order.
  uint32_t long32() {
    const uint32_t a = short16(), b = short16();
    return big ? (a << 16 | b) : (b << 16 | a);
  }
};

// Bytes that one value of a type takes in the file (whether it stands in
// the entry or at an offset); the types this reader does not read count 1.
unsigned type_size(uint32_t type) {
  switch (type) {
    case TYPE_SHORT:
    case 8: return 2;
    case TYPE_LONG:
    case 9:
    case 11: return 4;
    case TYPE_RATIONAL:
    case 10:
    case 12: return 8;
    default: return 1;
  }
}

// Reads one value and moves past it, so repeated calls walk through an array. A rational is cut to
// a whole number (72/1 gives 72, 5/2 gives 2), and a zero denominator gives UINT32_MAX instead of
// dividing. A type that is not decoded gives 0 and does not move the position.
uint32_t read_value(tiff_reader* tr, uint32_t type) {
  switch (type) {
    case TYPE_BYTE: return tr->byte();
    case TYPE_SHORT: return tr->short16();
    case TYPE_LONG: return tr->long32();
    case TYPE_RATIONAL: {
      const uint32_t num = tr->long32(), den = tr->long32();
      return den ? num / den : UINT32_MAX;
    }
    default: return 0;
  }
}

// The entry's values into an array; the count is cut to the values that lie
// within the data, so a count from the header never sizes it alone.
void read_array(tiff_reader* tr, tiff_array* a, uint32_t type, uint32_t count, const char* repeated) {
  // A second entry with the same tag is refused; accepting it would overwrite the pointer and leak
  // the first array.
  if (a->v) gf_throw(tr->ctx, GF_ERROR_GENERIC, "%s", repeated);
  const unsigned size = type_size(type);
  // Whole values that fit between the read position and the end. With 100 bytes left, a SHORT
  // array that claims 1000 values is cut to 50.
  const uint64_t room = (tr->length() - tr->tell()) / size;
  a->n = static_cast<uint32_t>(std::min<uint64_t>(count, room));
  // At least one element is requested, so that a null result means failure and an empty array
  // still counts as present.
  a->v = static_cast<uint32_t*>(gf_malloc_array_no_throw(tr->ctx, std::max<uint32_t>(a->n, 1), sizeof(uint32_t)));
  if (!a->v) gf_throw(tr->ctx, GF_ERROR_OUT_OF_MEMORY, "M89:領域確保失敗(%u x %zu)", a->n, sizeof(uint32_t));
  for (uint32_t i = 0; i < a->n; i++) a->v[i] = read_value(tr, type);
}

// Reads one 12-byte entry: tag (2 bytes), type (2), count (4), then 4 bytes that hold either the
// values themselves or the offset where they stand. Scalar tags take just the first value, so bits
// per sample of 8, 8, 8 become 8 for all samples.
void read_tag(tiff_reader* tr, uint64_t entry) {
  tr->seek(entry);
  const uint32_t tag = tr->short16(), type = tr->short16(), count = tr->long32();
  // The product is formed in 64 bits, as a large 32-bit count times 8 would wrap and look small
  // enough to stand in the entry.
  const uint64_t bytes = uint64_t{type_size(type)} * count;
  // Values of up to 4 bytes stand in the entry: two SHORTs do, while three take 6 bytes and are
  // reached through the offset.
  if (bytes > 4) tr->seek(tr->long32());
  const uint64_t value_at = tr->tell();
  switch (tag) {
    case TAG_NEW_SUBFILE_TYPE: tr->subfiletype = read_value(tr, type); break;
    case TAG_IMAGE_WIDTH: tr->imagewidth = read_value(tr, type); break;
    case TAG_IMAGE_LENGTH: tr->imagelength = read_value(tr, type); break;
    case TAG_BITS_PER_SAMPLE: tr->bitspersample = read_value(tr, type); break;
    case TAG_COMPRESSION: tr->compression = read_value(tr, type); break;
    case TAG_PHOTOMETRIC: tr->photometric = read_value(tr, type); break;
    case TAG_FILL_ORDER: tr->fillorder = read_value(tr, type); break;
    case TAG_SAMPLES_PER_PIXEL: tr->samplesperpixel = read_value(tr, type); break;
    case TAG_ROWS_PER_STRIP: tr->rowsperstrip = read_value(tr, type); break;
    case TAG_X_RESOLUTION: tr->xresolution = read_value(tr, type); break;
    case TAG_Y_RESOLUTION: tr->yresolution = read_value(tr, type); break;
    case TAG_PLANAR_CONFIG: tr->planar = read_value(tr, type); break;
    case TAG_T4_OPTIONS: tr->g3opts = read_value(tr, type); break;
    case TAG_T6_OPTIONS: tr->g4opts = read_value(tr, type); break;
    case TAG_RESOLUTION_UNIT: tr->resolutionunit = read_value(tr, type); break;
    case TAG_PREDICTOR: tr->predictor = read_value(tr, type); break;
    case TAG_TILE_WIDTH: tr->tilewidth = read_value(tr, type); break;
    case TAG_TILE_LENGTH: tr->tilelength = read_value(tr, type); break;
    // Later code uses this as a flag: any non-zero first value means that the last sample of a
    // pixel is an extra one, treated as alpha.
    case TAG_EXTRA_SAMPLES: tr->extrasamples = read_value(tr, type); break;
    case TAG_YCBCR_SUBSAMPLING:
      tr->ycbcrsubsamp[0] = read_value(tr, type);
      tr->ycbcrsubsamp[1] = read_value(tr, type);
      break;
    case TAG_JPEG_TABLES:
      tr->jpegtables_offset = static_cast<uint32_t>(value_at);
      // The length is cut to the bytes that remain after value_at, so that opening the tables
      // later stays within the input. value_at cannot exceed the length because seek clamps.
      tr->jpegtables_len = static_cast<uint32_t>(std::min<uint64_t>(count, tr->length() - value_at));
      break;
    case TAG_STRIP_OFFSETS: read_array(tr, &tr->stripoffsets, type, count, "LDTIF913:行オフセットタグ不正"); break;
    case TAG_STRIP_BYTE_COUNTS: read_array(tr, &tr->stripbytecounts, type, count, "LDTIF922:行バイト数タグ不正"); break;
    case TAG_COLOR_MAP: read_array(tr, &tr->colormap, type, count, "LDTIF922:不正なカラーマップタグ"); break;
    case TAG_TILE_OFFSETS: read_array(tr, &tr->tileoffsets, type, count, "LDTIF948:タイルオフセットタグ不正"); break;
    case TAG_TILE_BYTE_COUNTS: read_array(tr, &tr->tilebytecounts, type, count, "LDTIF957:タイル数タグ不正"); break;
    case TAG_ICC_PROFILE: {
      if (tr->profile) gf_throw(tr->ctx, GF_ERROR_GENERIC, "LDTIF897:ICCタグ不正");
      // Copies no more than the data holds from value_at on, whatever the entry's count says.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, tr->length() - value_at));
      tr->profile = static_cast<unsigned char*>(gf_malloc(tr->ctx, std::max<uint32_t>(n, 1)));
      std::memcpy(tr->profile, tr->bp + value_at, n);
      tr->profilesize = n;
      break;
    }
    default: break;
  }
}

// Checks the 8-byte header: byte-order mark, the number 42 and the offset of the first IFD. The
// length test comes first because the mark is read directly through d.
void read_header(tiff_reader* tr) {
  const unsigned char* d = tr->bp;
  if (tr->length() < 8 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')))
    gf_throw(tr->ctx, GF_ERROR_GENERIC, "LDTIF1030:TIFF?(不正マジックナンバー)");
  // Must be set before the first short16, since the 42 and everything after it are read in this
  // byte order.
  tr->big = d[0] == 'M';
  tr->seek(2);
  if (tr->short16() != 42) gf_throw(tr->ctx, GF_ERROR_GENERIC, "LDTIF1036:TIFF?(不正バージョン)");
  tr->ifd_offset = tr->long32();
}

// The IFD at offset checked with the messages given; gives its entry count.
uint32_t check_ifd(tiff_reader* tr, uint32_t offset, const char* bad_offset, const char* bad_count) {
  // offset is passed as the argument of the caller's message, so bad_offset needs exactly one %u;
  // bad_count below likewise takes the entry count.
  if (offset >= tr->length()) gf_throw(tr->ctx, GF_ERROR_GENERIC, bad_offset, offset);
  tr->seek(offset);
  const uint32_t count = tr->short16();
  // An IFD is a 2-byte count, 12 bytes per entry and a 4-byte link. With 10 entries at offset 8,
  // the data must be at least 8 + 2 + 120 + 4 = 134 bytes long. The sum is in 64 bits so that an
  // offset near 4 GB cannot wrap.
  if (uint64_t{offset} + 2 + uint64_t{count} * 12 + 4 > tr->length())
    gf_throw(tr->ctx, GF_ERROR_GENERIC, bad_count, count);
  return count;
}

// Skips the entries and reads the link behind them; 0 marks the end of the chain. The IFD is
// checked again on each call, so a link can be followed without checking it first.
uint32_t next_ifd(tiff_reader* tr, uint32_t offset) {
  const uint32_t count = check_ifd(tr, offset, "LDTIF1049:IFDオフセット不正(%u)", "LDTIF1056:IFD要素数不正(%u)");
  tr->seek(uint64_t{offset} + 2 + uint64_t{count} * 12);
  return tr->long32();
}

// Follows subimage links from the first IFD (0 is the first image) and reads the entries of the
// one it reaches. A chain that loops back still ends, because the number of steps is fixed by
// subimage.
void read_ifd(tiff_reader* tr, int subimage) {
  uint32_t offset = tr->ifd_offset;
  for (int i = 0; i < subimage; i++) {
    offset = next_ifd(tr, offset);
    if (offset == 0) gf_throw(tr->ctx, GF_ERROR_GENERIC, "LDTIF1075:サブ画像範囲外(%d)", subimage);
  }
  const uint32_t count = check_ifd(tr, offset, "LDTIF1082:IFDオフセット不正(%u)", "LDTIF1098:IFD要素数不正(%u)");
  // Values for tags that the IFD leaves out. They must be set before the entries are read, which
  // then overwrite them.
  tr->bitspersample = 1;
  tr->compression = 1;
  tr->samplesperpixel = 1;
  tr->planar = 1;
  tr->resolutionunit = 2;
  tr->fillorder = 1;
  tr->predictor = 1;
  tr->ycbcrsubsamp[0] = tr->ycbcrsubsamp[1] = 2;
  // Each entry is addressed by its index, because read_tag may leave the read position at values
  // far away from the IFD.
  for (uint32_t i = 0; i < count; i++) read_tag(tr, uint64_t{offset} + 2 + uint64_t{i} * 12);
}

// Division rounded up, as for the number of strips: 100 rows at 64 per strip give (100 + 63) / 64
// = 2. b must not be 0.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The largest expansion of a coding: bytes of image per byte of data.
uint64_t coding_ratio(const tiff_reader* tr) {
  // Used to bound buffer sizes against the input length before anything is allocated. It reads
  // tr->stride, so check_and_derive must have run.
  switch (tr->compression) {
    case 1: return 1;
    case 2:
    case 3:
    // One byte can then stand for 8 rows, hence stride * 8. Rows of 1000 bytes give a ratio of
    // 8000, and the floor of 4096 applies up to rows of 512 bytes.
    case 4: return std::max<uint64_t>(4096, tr->stride * 8);  // a row can take one bit
    case 32773: return 128;
    case 32809: return 32;
    default: return 4096;
  }
}

// Byte counts made for uncompressed data that gives none, one per offset
// that stands, so the count never outgrows the data either.
void make_counts(tiff_reader* tr, tiff_array* counts, uint64_t wanted, uint32_t offsets, uint64_t each) {
  // The smaller of the strips or tiles needed and the offsets present. If offsets are missing, the
  // decoder's own count check reports it. Callers must make sure that counts->v is null, as it is
  // overwritten here.
  counts->n = static_cast<uint32_t>(std::min<uint64_t>(wanted, offsets));
  counts->v = gf_malloc_array_of<uint32_t>(tr->ctx, std::max<uint32_t>(counts->n, 1));
  for (uint32_t i = 0; i < counts->n; i++) counts->v[i] = static_cast<uint32_t>(std::min<uint64_t>(each, UINT32_MAX));
}

// Turns the raw tags into values that the decoders can use without further checks, or throws. The
// order matters: zero sizes are rejected before they are used as divisors, strides come after the
// tile sides are settled, and missing byte counts are made last, from the final strides and rows
// per strip.
void check_and_derive(tiff_reader* tr) {
  gf_context* ctx = tr->ctx;
  if (tr->imagelength == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1155:高さ０以下");
  if (tr->imagewidth == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1158:幅０以下");
  if (UINT32_MAX / tr->imagewidth / (tr->samplesperpixel + 2) / (tr->bitspersample / 8 + 1) < tr->imagelength ||
      tr->imagewidth > INT_MAX || tr->imagelength > INT_MAX)
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1162:画像過大");
  // No samples, or samples wider than any sample unpacks, make no image.
  if (tr->planar != 1 || tr->samplesperpixel == 0 || tr->bitspersample == 0 || tr->bitspersample > 32)
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1166:不正画像データ");
  if (tr->photometric == 6) {
    if (tr->samplesperpixel != 3) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF1171:ピクセル毎のサンプル数不正");
    if (tr->bitspersample != 8) gf_throw(ctx, GF_ERROR_GENERIC, "unsupported bits per sample when subsampling");
    // The JPEG decoder turns YCbCr into RGB itself; raw subsampled blocks are
    // not read.
    if (tr->compression != 6 && tr->compression != 7)
      gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF1174:サンプル毎のビット数不正");
  }
  // A tile side of 0 means no tiles, rows per strip of 0 all rows.
  if (tr->tilewidth == 0 || tr->tilelength == 0) tr->tilewidth = tr->tilelength = 0;
  if (tr->rowsperstrip == 0) tr->rowsperstrip = tr->imagelength;

  // Bits per row rounded up to bytes: 10 pixels of one 1-bit sample give (10 + 7) / 8 = 2 bytes.
  // The first factor is widened so that the whole product is computed in 64 bits.
  tr->stride = (uint64_t{tr->samplesperpixel} * tr->bitspersample * tr->imagewidth + 7) / 8;
  tr->tile_stride = (uint64_t{tr->samplesperpixel} * tr->bitspersample * tr->tilewidth + 7) / 8;

  // The space that the samples will be in after decoding and post_process, not always the one in
  // the file: 0 is inverted there to match 1, palette indices (3) become RGB, and YCbCr (6) comes
  // out of the JPEG decoder as RGB.
  switch (tr->photometric) {
    case 0:
    case 1: tr->colorspace = gf_device_gray(ctx); break;
    case 2:
    case 3:
    case 6: tr->colorspace = gf_device_rgb(ctx); break;
    case 5: tr->colorspace = gf_device_cmyk(ctx); break;
    case 8:
    case 9: tr->colorspace = gf_device_lab(ctx); break;
    case 32844:
    case 32845:
      tr->colorspace = tr->photometric == 32844 ? gf_device_gray(ctx) : gf_device_rgb(ctx);
      tr->bitspersample = 8;
      tr->stride /= 2;
      break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF1247:Photometric(%d)", static_cast<int>(tr->photometric));
  }
  // The unpacker takes at least the space's components from every pixel (a
  // palette image takes its three from the colour map).
  if (tr->photometric != 3 && tr->samplesperpixel < static_cast<uint32_t>(gf_colorspace_n(tr->colorspace)))
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1166:不正画像データ");

  // Unit 3 is the centimetre, so the value is scaled by 2.54 to dots per inch: 118 per cm gives
  // 118 * 254 / 100 = 299. Unit 2 is already inches, and any other unit says nothing about size,
  // so 96 is used.
  if (tr->resolutionunit == 3) {
    tr->xresolution = static_cast<uint32_t>(uint64_t{tr->xresolution} * 254 / 100);
    tr->yresolution = static_cast<uint32_t>(uint64_t{tr->yresolution} * 254 / 100);
  } else if (tr->resolutionunit != 2) {
    tr->xresolution = tr->yresolution = 96;
  }
  if (tr->xresolution == 0 || tr->yresolution == 0) tr->xresolution = tr->yresolution = 96;
  // Files may give a huge value to say that the image is one strip. Clipping it makes the strip
  // count 1 and keeps stride * rowsperstrip to the size of the image.
  if (tr->rowsperstrip > tr->imagelength) tr->rowsperstrip = tr->imagelength;

  const bool tiled = tr->tilewidth && tr->tilelength;
  // A byte count can be worked out from the dimensions only when the data is uncompressed. For
  // other codings missing counts stay null, and decode_samples then refuses the image.
  if (tr->compression == 1) {
    if (!tiled && !tr->stripbytecounts.v)
      make_counts(tr, &tr->stripbytecounts, ceil_div(tr->imagelength, tr->rowsperstrip), tr->stripoffsets.n,
                  tr->stride * tr->rowsperstrip);
    if (tiled && !tr->tilebytecounts.v)
      make_counts(tr, &tr->tilebytecounts,
                  ceil_div(tr->imagewidth, tr->tilewidth) * ceil_div(tr->imagelength, tr->tilelength),
                  std::max(tr->tileoffsets.n, tr->stripoffsets.n), tr->tile_stride * tr->tilelength);
  }
  // Some tiled files store offsets or counts under the strip tags; these are moved over when the
  // tile tag is missing. The swap leaves null in the strip array, so each buffer keeps a single
  // owner. This is also why the tile count above takes the larger of the two offset counts.
  if (tiled) {
    if (!tr->tileoffsets.v) std::swap(tr->tileoffsets, tr->stripoffsets);
    if (!tr->tilebytecounts.v) std::swap(tr->tilebytecounts, tr->stripbytecounts);
  }
}

// Swaps the halves of the byte, then the pairs of bits, then neighbouring bits: 0x01 becomes 0x10,
// then 0x40, then 0x80.
unsigned char reverse_bits(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Decodes one strip or tile of wlen bytes at offset into out; gives the
// count decoded.
size_t decode_segment(tiff_reader* tr, uint32_t offset, uint32_t len, unsigned char* out, size_t wanted) {
  // Fewer bytes than wanted may come back when the data ends early, and the caller decides what
  // that means: decode_tiles throws, decode_strips keeps what it has.
  gf_context* ctx = tr->ctx;
  if (uint64_t{offset} + len > tr->length()) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF315:行データ過多");
  const unsigned char* src = tr->bp + offset;
  // Fill order 2 stores the first pixel in the lowest bit, so every byte is mirrored before
  // decoding. This is done in a copy because the input is const. The guard is declared before the
  // streams, so it is destroyed after them and the copy outlives the stream that reads it.
  gf_block_guard reversed(ctx, tr->fillorder == 2 ? gf_malloc(ctx, std::max<uint32_t>(len, 1)) : nullptr);
  if (reversed.get()) {
    auto* copy = static_cast<unsigned char*>(reversed.get());
    for (uint32_t i = 0; i < len; i++) copy[i] = reverse_bits(src[i]);
    src = copy;
  }
  if (tr->compression == 1) {
    // No more than the segment holds is read and no more than wanted is written, whichever is
    // smaller.
    const size_t n = std::min<size_t>(wanted, len);
    std::memcpy(out, src, n);
    return n;
  }
  // Holders are destroyed in reverse order, so the decoder in stm goes before the raw and tables
  // streams it was opened on.
  gf_stream_holder raw(ctx, gf_open_memory(ctx, src, len));
  gf_stream_holder tables;
  gf_stream_holder stm;
  const int width = static_cast<int>(tr->imagewidth);
  const int rows = static_cast<int>(tr->imagelength);
  switch (tr->compression) {
    case 2: stm.reset(ctx, gf_open_fax_decode(ctx, raw.get(), 0, 0, 1, width, rows, 0, 1)); break;
    // Bit 0 of the T4 options marks two-dimensional Group 3 coding, which the third argument
    // passes on.
    case 3: stm.reset(ctx, gf_open_fax_decode(ctx, raw.get(), tr->g3opts & 1 ? 1 : 0, 0, 0, width, rows, 0, 1)); break;
    case 4: stm.reset(ctx, gf_open_fax_decode(ctx, raw.get(), -1, 0, 0, width, rows, 0, 1)); break;
    case 5:
      // Tells two LZW bit orders apart by the clear code, 256 in 9 bits, that a stream starts
      // with. Packed lowest bit first it gives the bytes 0x00 and then one with bit 0 set; packed
      // highest bit first it gives 0x80, so the test fails and the usual order is used. The length
      // test keeps src[1] within the segment.
      if (len >= 2 && src[0] == 0 && (src[1] & 1))
        stm.reset(ctx, gf_open_lzw_decode(ctx, raw.get(), 0, 9, 1, 1));
      else
        stm.reset(ctx, gf_open_lzw_decode(ctx, raw.get(), 1, 9, 0, 0));
      break;
    case 6:
    case 7:
      if (tr->compression == 6) gf_warn(ctx, "deprecated JPEG in TIFF compression not fully supported");
      // tables stays empty when the file has no shared tables, and the decoder then gets a null
      // pointer for them.
      if (tr->jpegtables_len)
        tables.reset(ctx, gf_open_memory(ctx, tr->bp + tr->jpegtables_offset, tr->jpegtables_len));
      // Photometric 2 and 3 hold RGB values or palette indices rather than YCbCr, so they pass 0
      // where other images pass -1.
      stm.reset(ctx, gf_open_dct_decode(ctx, raw.get(), tr->photometric == 2 || tr->photometric == 3 ? 0 : -1, 0,
                                        tables.get()));
      break;
    case 8:
    case 32946: stm.reset(ctx, gf_open_flate_decode(ctx, raw.get())); break;
    case 32773: stm.reset(ctx, gf_open_runlength_decode(ctx, raw.get())); break;
    case 32809:
      // This coding yields 4-bit samples, so another declared width would not match the stride the
      // output is laid out with.
      if (tr->bitspersample != 4) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF399:ピクセルビット過多");
      stm.reset(ctx, gf_open_thunder_decode(ctx, raw.get(), width));
      break;
    case 34676:
      if (tr->photometric == 32845)
        stm.reset(ctx, gf_open_sgilog32_decode(ctx, raw.get(), width));
      else
        stm.reset(ctx, gf_open_sgilog16_decode(ctx, raw.get(), width));
      break;
    case 34677: stm.reset(ctx, gf_open_sgilog24_decode(ctx, raw.get(), width)); break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF404:圧縮形式不明(%d)", static_cast<int>(tr->compression));
  }
  return gf_read(ctx, stm.get(), out, wanted);
}

// Copies bits bits from src (from bit 0) to dst from bit dst_bit, most
// significant bit first.
void copy_bits(unsigned char* dst, uint64_t dst_bit, const unsigned char* src, uint64_t bits) {
  // When the target starts on a byte, whole bytes are copied at once and only the remainder goes
  // through the bit loop: of 20 bits, 16 are copied as 2 bytes and 4 are left.
  if (dst_bit % 8 == 0) {
    std::memcpy(dst + dst_bit / 8, src, static_cast<size_t>(bits / 8));
    if (bits % 8 == 0) return;
    const uint64_t done = bits / 8 * 8;
    dst_bit += done;
    src += done / 8;
    bits -= done;
  }
  // Changes just the target bits and leaves the rest of each byte alone. Neighbouring tiles can
  // share a byte, for example when 1-bit tiles are 10 pixels wide and the second starts at bit 10.
  for (uint64_t i = 0; i < bits; i++) {
    const int bit = (src[i / 8] >> (7 - i % 8)) & 1;
    const uint64_t d = dst_bit + i;
    unsigned char& b = dst[d / 8];
    const int shift = 7 - static_cast<int>(d % 8);
    b = static_cast<unsigned char>((b & ~(1 << shift)) | bit << shift);
  }
}

// Decodes the tiles in file order, left to right and then down, each into the same buffer, and
// copies the part that lies inside the image into samples.
void decode_tiles(tiff_reader* tr) {
  gf_context* ctx = tr->ctx;
  const uint64_t across = ceil_div(tr->imagewidth, tr->tilewidth), down = ceil_div(tr->imagelength, tr->tilelength);
  // Both arrays may be shorter than the file claimed, so this check is what allows indexing them
  // with t below.
  if (tr->tileoffsets.n < across * down || tr->tilebytecounts.n < across * down)
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF597:メタデータ不正");
  const uint64_t tile_size = tr->tile_stride * tr->tilelength;
  // Every tile decodes whole, so tiles far larger than the image would decode
  // far more than it holds: the tiles together are bounded like the image.
  if (!gf_image_size_fits_data(tile_size, tr->length(), coding_ratio(tr)) ||
      !gf_image_size_fits_data(tile_size * across * down, tr->length(), coding_ratio(tr)))
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1162:画像過大");
  tr->data = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, static_cast<size_t>(std::max<uint64_t>(tile_size, 1))));
  if (!tr->data) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", static_cast<size_t>(tile_size));
  const uint64_t pixel_bits = uint64_t{tr->samplesperpixel} * tr->bitspersample;
  uint64_t t = 0;
  for (uint64_t ty = 0; ty < down; ty++)
    for (uint64_t tx = 0; tx < across; tx++, t++) {
      const uint32_t offset = tr->tileoffsets.v[t], count = tr->tilebytecounts.v[t];
      if (offset >= tr->length()) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF649:タイルオフセット不正(%u)", offset);
      // The subtraction cannot wrap because the line above has rejected offsets at or past the
      // end.
      if (count > tr->length() - offset) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF652:タイルバイト数不正(%u)", count);
      if (decode_segment(tr, offset, count, tr->data, static_cast<size_t>(tile_size)) != tile_size)
        gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF656:タイルサイズ不正");
      const uint64_t x0 = tx * tr->tilewidth, y0 = ty * tr->tilelength;
      // Tiles at the right and bottom edges are stored in full size, but only the part within the
      // image is copied. With a width of 100 and tiles of 64, the second tile starts at 64 and
      // gives min(64, 36) = 36 columns.
      const uint64_t cols = std::min<uint64_t>(tr->tilewidth, tr->imagewidth - x0);
      const uint64_t rows = std::min<uint64_t>(tr->tilelength, tr->imagelength - y0);
      for (uint64_t y = 0; y < rows; y++)
        copy_bits(tr->samples + (y0 + y) * tr->stride, x0 * pixel_bits, tr->data + y * tr->tile_stride,
                  cols * pixel_bits);
    }
}

// Strips span whole rows, so each is decoded straight into its place in samples without a buffer
// in between.
void decode_strips(tiff_reader* tr) {
  gf_context* ctx = tr->ctx;
  const uint64_t strips = ceil_div(tr->imagelength, tr->rowsperstrip);
  if (tr->stripoffsets.n < strips || tr->stripbytecounts.n < strips)
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF676:メタデータ不正");
  for (uint64_t s = 0; s < strips; s++) {
    const uint32_t offset = tr->stripoffsets.v[s], count = tr->stripbytecounts.v[s];
    if (offset >= tr->length()) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF727:行数オフセット不正(%u)", offset);
    if (count > tr->length() - offset) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF730:行バイト数不正(%u)", count);
    const uint64_t y0 = s * tr->rowsperstrip;
    // The last strip may have fewer rows: 100 rows at 64 per strip give 64 and then 36.
    const uint64_t rows = std::min<uint64_t>(tr->rowsperstrip, tr->imagelength - y0);
    const size_t wanted = static_cast<size_t>(rows * tr->stride);
    // A short strip ends the decoding with a warning instead of an error. The rows not reached
    // keep the fill value from decode_samples, and the image is still returned.
    if (decode_segment(tr, offset, count, tr->samples + y0 * tr->stride, wanted) < wanted) {
      gf_warn(ctx, "premature end of data in decoded strip");
      return;
    }
  }
}

// Samples of any width from 1 to 32 bits; whole-byte samples follow the
// file's byte order, narrower ones are packed most significant bit first.
struct sample_access {
  int bits;
  bool big;
  uint32_t get(const unsigned char* row, uint64_t k) const {
    if (bits == 8) return row[k];
    if (bits % 8 == 0) {
      const unsigned char* p = row + k * (bits / 8);
      uint32_t v = 0;
      // Bytes 12 34 (hex) give 0x1234 when big is set and 0x3412 when it is not.
      for (int i = 0; i < bits / 8; i++) v |= uint32_t{p[i]} << (big ? 8 * (bits / 8 - 1 - i) : 8 * i);
      return v;
    }
    // A packed sample of up to 32 bits starting at any bit of a byte lies
    // within the 5 bytes from there: read at once, only the bytes it covers.
    const uint64_t bit = k * bits;
    // For 12-bit samples, k = 1 starts at bit 12: p is byte 1, lead is 4 and n = (4 + 12 + 7) / 8
    // = 2. The two bytes form a 16-bit w, the shift is 16 - 4 - 12 = 0, and the mask keeps the low
    // 12 bits.
    const unsigned char* p = row + bit / 8;
    const int lead = static_cast<int>(bit % 8), n = (lead + bits + 7) / 8;
    uint64_t w = 0;
    for (int i = 0; i < n; i++) w = w << 8 | p[i];
    return static_cast<uint32_t>((w >> (8 * n - lead - bits)) & ((uint64_t{1} << bits) - 1));
  }
  // The counterpart of get, with the same layout. Bits of v above the sample's width are dropped.
  void set(unsigned char* row, uint64_t k, uint32_t v) const {
    if (bits == 8) {
      row[k] = static_cast<unsigned char>(v);
      return;
    }
    if (bits % 8 == 0) {
      unsigned char* p = row + k * (bits / 8);
      for (int i = 0; i < bits / 8; i++) p[i] = static_cast<unsigned char>(v >> (big ? 8 * (bits / 8 - 1 - i) : 8 * i));
      return;
    }
    const uint64_t bit = k * bits;
    unsigned char* p = row + bit / 8;
    const int lead = static_cast<int>(bit % 8), n = (lead + bits + 7) / 8;
    uint64_t w = 0;
    for (int i = 0; i < n; i++) w = w << 8 | p[i];
    const int shift = 8 * n - lead - bits;
    // Covers only this sample's bits within the bytes loaded, so the neighbouring samples that
    // share those bytes are written back unchanged.
    const uint64_t mask = ((uint64_t{1} << bits) - 1) << shift;
    w = (w & ~mask) | ((uint64_t{v} << shift) & mask);
    // Stores from the last byte to the first, as the lowest byte of w belongs to the last one.
    for (int i = n - 1; i >= 0; i--, w >>= 8) p[i] = static_cast<unsigned char>(w);
  }
};

// Horizontal differencing undone in place: each sample adds the same sample
// of the pixel before it, whatever the number of samples per pixel.
void undo_predictor(tiff_reader* tr) {
  const sample_access a{static_cast<int>(tr->bitspersample), tr->big};
  const uint64_t spp = tr->samplesperpixel;
  const uint64_t per_row = spp * tr->imagewidth;
  // Keeps sums within the sample's width, so 16-bit 0xFFFF + 2 becomes 1. 32 bits are handled
  // apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = tr->bitspersample == 32 ? UINT32_MAX : (1u << tr->bitspersample) - 1;
  for (uint64_t y = 0; y < tr->imagelength; y++) {
    unsigned char* row = tr->samples + y * tr->stride;
    if (tr->bitspersample == 8) {
      // Must run left to right, since the pixel before has to be restored already. The RGB row 10
      // 20 30, 5 5 5 becomes 10 20 30, 15 25 35. The first pixel is stored as it is, so k starts
      // at spp, and sums wrap at 256.
      for (uint64_t k = spp; k < per_row; k++) row[k] = static_cast<unsigned char>(row[k] + row[k - spp]);
      continue;
    }
    for (uint64_t k = spp; k < per_row; k++) a.set(row, k, (a.get(row, k) + a.get(row, k - spp)) & mask);
  }
}

// Replaces palette indices by 8-bit RGB in a new buffer. A pixel may have a second sample, which
// is carried along as a fourth byte.
void expand_palette(tiff_reader* tr) {
  gf_context* ctx = tr->ctx;
  const uint32_t spp = tr->samplesperpixel, bits = tr->bitspersample;
  if (spp != 1 && spp != 2) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF252なデータ数不正[RGBPal]");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF252:ビット数不正[RGBPal]");
  const uint64_t entries = uint64_t{1} << bits;
  // The map holds all reds, then all greens, then all blues, each with one entry per possible
  // index; 8-bit indices need 3 * 256 = 768. As an index cannot exceed its bit width, this check
  // covers the lookups below.
  if (tr->colormap.n < 3 * entries) gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF260:カラーマップ不足");
  const uint64_t w = tr->imagewidth, h = tr->imagelength;
  const uint64_t stride = w * (spp + 2);
  // Tests by division, so that the test itself cannot overflow, that the expanded image stays
  // below 4 GB.
  if (UINT32_MAX / w / (spp + 2) < h || !gf_image_size_fits_data(stride * h, UINT64_MAX, 1))
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF264:画像過大");
  auto* out = static_cast<unsigned char*>(gf_malloc_array(ctx, static_cast<size_t>(h), static_cast<size_t>(stride)));
  const sample_access a{static_cast<int>(bits), tr->big};
  const uint32_t* map = tr->colormap.v;
  for (uint64_t y = 0; y < h; y++) {
    const unsigned char* s = tr->samples + y * tr->stride;
    unsigned char* d = out + y * stride;
    for (uint64_t x = 0; x < w; x++) {
      // With 4-bit samples and index 5, red, green and blue come from map entries 5, 16 + 5 = 21
      // and 32 + 5 = 37. The map's values are 16 bits wide, and dividing by 256 keeps the high
      // byte.
      const uint32_t idx = a.get(s, x * spp);
      *d++ = static_cast<unsigned char>(map[idx] / 256);
      *d++ = static_cast<unsigned char>(map[entries + idx] / 256);
      *d++ = static_cast<unsigned char>(map[2 * entries + idx] / 256);
      if (spp == 2) {
        // A 16-bit second sample keeps its high byte.
        const uint32_t v = a.get(s, x * spp + 1);
        *d++ = static_cast<unsigned char>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
      }
    }
  }
  // The old buffer can go only now, after the last row is read from it. The fields below are
  // updated along with the pointer so that later steps see 8-bit samples and the new row length.
  gf_free(ctx, tr->samples);
  tr->samples = out;
  tr->samplesperpixel = spp + 2;
  tr->bitspersample = 8;
  tr->stride = stride;
}

// The order of the steps matters. Differences are undone before the palette lookup, since they
// apply to indices; inversion uses the file's byte order and so precedes the byte swap; the Lab
// step follows the swap because it expects the high byte first.
void post_process(tiff_reader* tr) {
  if (tr->predictor == 2 && (tr->compression == 5 || tr->compression == 8 || tr->compression == 32946))
    undo_predictor(tr);
  if (tr->photometric == 3) {
    // A palette image without a colour map has nothing to show.
    if (!tr->colormap.v) gf_throw(tr->ctx, GF_ERROR_GENERIC, "LDTIFF260:カラーマップ不足");
    expand_palette(tr);
  }
  // Taken only after expand_palette, which changes the samples per pixel and their width.
  const uint64_t spp = tr->samplesperpixel;
  const uint64_t per_row = spp * tr->imagewidth;
  const int bits = static_cast<int>(tr->bitspersample);
  // Photometric 0 stores white as 0, while the gray space chosen for it has 0 as black.
  if (tr->photometric == 0) {
    const sample_access a{bits, tr->big};
    const uint32_t mask = bits == 32 ? UINT32_MAX : (1u << bits) - 1;
    // Every sample but the last of each pixel (the extra one) is inverted:
    // the whole row is, and the last samples are put back, one per pixel
    // however many samples a pixel has.
    for (uint64_t y = 0; y < tr->imagelength; y++) {
      unsigned char* row = tr->samples + y * tr->stride;
      for (uint64_t i = 0; i < tr->stride; i++) row[i] = static_cast<unsigned char>(~row[i]);
      if (!tr->extrasamples) continue;
      // Inverting a second time restores the extra sample; the mask limits the result to the
      // sample's width.
      for (uint64_t k = spp - 1; k < per_row; k += spp) a.set(row, k, ~a.get(row, k) & mask);
    }
  }
  // The unpacker takes whole-byte samples most significant byte first.
  if (!tr->big && (bits == 16 || bits == 32)) {
    const int size = bits / 8;
    for (uint64_t y = 0; y < tr->imagelength; y++) {
      unsigned char* row = tr->samples + y * tr->stride;
      for (uint64_t k = 0; k < per_row; k++) std::reverse(row + k * size, row + (k + 1) * size);
    }
  }
  // Here the second and third samples are signed, and subtracting 128 modulo 256 turns them into
  // offset values: -128 (0x80) becomes 0, 0 becomes 128 and 127 becomes 255.
  if (tr->photometric == 8 && spp >= 3) {
    for (uint64_t y = 0; y < tr->imagelength; y++) {
      unsigned char* row = tr->samples + y * tr->stride;
      for (uint64_t x = 0; x < tr->imagewidth; x++) {
        if (bits == 8) {
          row[x * spp + 1] = static_cast<unsigned char>(row[x * spp + 1] - 128);
          row[x * spp + 2] = static_cast<unsigned char>(row[x * spp + 2] - 128);
        } else if (bits == 16 && spp == 3) {
          // Pixels are 6 bytes here, with the second and third samples at bytes 2 and 4. Changing
          // just the high byte by 128 equals shifting the 16-bit value by 0x8000, which is why the
          // high byte must already come first.
          row[x * 6 + 2] = static_cast<unsigned char>(row[x * 6 + 2] - 128);
          row[x * 6 + 4] = static_cast<unsigned char>(row[x * 6 + 4] - 128);
        }
      }
    }
  }
}

// Allocates the image, fills it from tiles or strips and runs post_process once on the result.
// open_reader must have succeeded first, as the sizes come from its checks.
void decode_samples(tiff_reader* tr) {
  gf_context* ctx = tr->ctx;
  const uint64_t bytes = tr->stride * tr->imagelength;
  // Checked before the allocation, so that a small file with huge dimensions is refused without
  // reserving the memory.
  if (!gf_image_size_fits_data(bytes, tr->length(), coding_ratio(tr)))
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1162:画像過大");
  tr->samples = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, static_cast<size_t>(std::max<uint64_t>(bytes, 1))));
  if (!tr->samples) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", static_cast<size_t>(bytes));
  // Gives defined contents to rows that a truncated file never fills.
  std::memset(tr->samples, 0x55, static_cast<size_t>(bytes));
  // Tiles are preferred when their sizes, offsets and counts are all there; otherwise strips are
  // tried, and an image with neither is an error.
  if (tr->tilewidth && tr->tilelength && tr->tileoffsets.v && tr->tilebytecounts.v)
    decode_tiles(tr);
  else if (tr->rowsperstrip && tr->stripoffsets.v && tr->stripbytecounts.v)
    decode_strips(tr);
  else
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIF1333:画像データ不正");
  post_process(tr);
}

// The steps depend on each other: the header gives the byte order and the first IFD, the IFD gives
// the tags, and the derived values need all of them.
void open_reader(tiff_reader* tr, const unsigned char* data, size_t length, int subimage) {
  tr->bp = tr->rp = data;
  tr->ep = data + length;
  read_header(tr);
  read_ifd(tr, subimage);
  check_and_derive(tr);
}

}  // namespace

// Decodes one image of the file, counted from 0, into a new pixmap that the caller owns. The
// reader and its buffers live just for this call.
gf_pixmap* gf_load_tiff(gf_context* ctx, const unsigned char* data, size_t length, int subimage) {
  tiff_reader tr(ctx);
  open_reader(&tr, data, length, subimage);
  decode_samples(&tr);
  const int cn = gf_colorspace_n(tr.colorspace);
  // Alpha is assumed when the file declares an extra sample, and also when it does not but RGB has
  // 4 samples or CMYK has 5. The type test is needed because Lab has 3 components as well.
  const int alpha = tr.extrasamples || (cn == 3 && gf_colorspace_type(tr.colorspace) == GF_COLORSPACE_RGB &&
                                        tr.samplesperpixel == 4) ||
                    (gf_colorspace_type(tr.colorspace) == GF_COLORSPACE_CMYK && tr.samplesperpixel == 5);
  // The pixmap can be larger than the packed samples, for example for 1-bit images, so its size is
  // checked separately, with one component added for alpha.
  if (!gf_image_size_fits_data(uint64_t{tr.imagewidth} * tr.imagelength * (cn + 1), UINT64_MAX, 1))
    gf_throw(ctx, GF_ERROR_GENERIC, "LDTIFF1162:画像過大");
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, tr.colorspace, static_cast<int>(tr.imagewidth),
                                          static_cast<int>(tr.imagelength), nullptr, alpha));
  // A resolution can be as large as UINT32_MAX, as for a zero denominator, and would turn negative
  // in an int without the limit.
  pix->xres = static_cast<int>(std::min<uint32_t>(tr.xresolution, INT_MAX));
  pix->yres = static_cast<int>(std::min<uint32_t>(tr.yresolution, INT_MAX));
  gf_unpack_tile(ctx, pix.get(), tr.samples, static_cast<int>(tr.samplesperpixel), static_cast<int>(tr.bitspersample),
                 static_cast<size_t>(tr.stride), 0);
  // Runs after unpacking, on the finished pixmap, and only for a declared extra sample; alpha that
  // was inferred from the sample count is left as it is.
  if (tr.extrasamples) gf_premultiply_pixmap(ctx, pix.get());
  return pix.release();
}

// Reports the first image's properties without decoding its samples. The outputs are written only
// after the tags have passed the same checks as for loading, and the caller receives its own
// reference to the colour space.
void gf_load_tiff_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres,
                       int* yres, gf_colorspace** cs) {
  tiff_reader tr(ctx);
  open_reader(&tr, data, length, 0);
  *w = static_cast<int>(tr.imagewidth);
  *h = static_cast<int>(tr.imagelength);
  *xres = static_cast<int>(std::min<uint32_t>(tr.xresolution, INT_MAX));
  *yres = static_cast<int>(std::min<uint32_t>(tr.yresolution, INT_MAX));
  *cs = gf_keep_colorspace(ctx, tr.extrasamples ? gf_device_rgb(ctx) : tr.colorspace);
}

// Reads only the header and the links between IFDs, so images that could not be decoded are
// counted too. A link to a damaged IFD throws.
int gf_count_tiff_subimages(gf_context* ctx, const unsigned char* data, size_t length) {
  tiff_reader tr(ctx);
  tr.bp = tr.rp = data;
  tr.ep = data + length;
  read_header(&tr);
  // Brent's cycle finding: the walk ends at the end of the chain, or once it
  // meets an IFD it passed, so a looping chain counts its IFDs once.
  const uint32_t first = tr.ifd_offset;
  int steps = 0;
  uint32_t tortoise = first, hare = first;
  uint64_t power = 1, lam = 0;
  for (;;) {
    const uint32_t next = next_ifd(&tr, hare);
    steps++;
    // The chain ends without a loop, and steps already includes the IFD whose link was 0, so a
    // file with one image gives 1.
    if (next == 0) return steps;
    hare = next;
    lam++;
    if (hare == tortoise) break;
    // The tortoise jumps to the hare after 1, 2, 4, ... steps. Once it stands inside a loop and
    // power is at least the loop's length, the hare comes round to it, and lam is then that
    // length.
    if (lam == power) {
      tortoise = hare;
      power *= 2;
      lam = 0;
    }
  }
  // With b ahead by one loop length, both meet at the first IFD of the loop, and mu counts those
  // before it. For A, B, C with C linking back to B, lam is 2, b starts at C, one step brings both
  // to B, and the result is 1 + 2 = 3.
  uint32_t a = first, b = first;
  for (uint64_t i = 0; i < lam; i++) b = next_ifd(&tr, b);
  uint64_t mu = 0;
  while (a != b) {
    a = next_ifd(&tr, a);
    b = next_ifd(&tr, b);
    mu++;
  }
  return static_cast<int>(std::min<uint64_t>(mu + lam, INT_MAX));
}

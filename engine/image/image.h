// Image objects and the image cache.
//
// A gf_image is held in its stored form and decoded to a pixmap on demand,
// at the resolution a drawing needs: a pixmap image wraps a decoded pixmap,
// a compressed image holds a gf_compressed_buffer and decodes it when asked.
// gf_get_pixmap_from_image picks a power-of-two subsampling from the size of
// the drawing, serves a fitting pixmap from the resource store, or decodes
// and keeps the result there unless the SDK renders on band or page threads.
//
// Images are key storables: keep with gf_keep_image, release with
// gf_drop_image. An image is immutable after construction, apart from the
// frame height of a JPEG whose header gives none, which the first decode
// writes into its data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/store.h"

struct gf_buffer;
struct gf_colorspace;
struct gf_compressed_buffer;
struct gf_pixmap;
struct gf_stream;

enum {
  GF_IMAGE_FLAG_IMAGEMASK = 0x01,    // a stencil: samples are inverted on decode
  GF_IMAGE_FLAG_INTERPOLATE = 0x02,
  GF_IMAGE_FLAG_USE_COLORKEY = 0x04,
  GF_IMAGE_FLAG_USE_DECODE = 0x08,   // the decode array differs from the default
  GF_IMAGE_FLAG_INVERT_CMYK_JPEG = 0x10,
  GF_IMAGE_FLAG_DECODED = 0x20,      // wraps a decoded pixmap
  GF_IMAGE_FLAG_SCALABLE = 0x40,
};

enum { GF_IMAGE_MAX_COMPONENTS = 32 };

struct gf_image;
using gf_image_drop_kind_fn = void (*)(gf_context* ctx, gf_image* image);
// A new pixmap of the image. subarea (in image pixels, may be null) may be
// changed to the area really decoded; w and h are the size the drawing
// wants; *l2factor is the subsampling asked for, lowered by what the kind's
// decoder did itself.
using gf_image_get_pixmap_fn = gf_pixmap* (*)(gf_context* ctx, gf_image* image, gf_irect* subarea, int w, int h,
                                              int* l2factor);
using gf_image_get_size_fn = size_t (*)(gf_context* ctx, gf_image* image);

struct gf_image {
  gf_key_storable key_storable;
  int w, h;
  uint8_t n;
  uint8_t bpc;
  uint32_t flags;
  gf_image* mask;  // counted; soft mask or mask image
  int xres, yres;
  gf_colorspace* colorspace;  // counted; null for an image mask
  gf_image_drop_kind_fn drop_kind;
  gf_image_get_pixmap_fn get_pixmap;
  gf_image_get_size_fn get_size;
  // Colour-key ranges (low, high per component); with a mask, the first n
  // entries hold the matte colour instead (0..255).
  int colorkey[2 * GF_IMAGE_MAX_COMPONENTS];
  float decode[2 * GF_IMAGE_MAX_COMPONENTS];
};

// A zeroed record of record_size bytes with count 1; keeps the colour space
// and the mask. decode and colorkey (may be null) hold 2 n values.
gf_image* gf_new_image_record(gf_context* ctx, int w, int h, int bpc, gf_colorspace* colorspace, int xres, int yres,
                              int interpolate, int imagemask, const float* decode, const int* colorkey,
                              gf_image* mask, size_t record_size, gf_image_get_pixmap_fn get_pixmap,
                              gf_image_get_size_fn get_size, gf_image_drop_kind_fn drop_kind);
// An image over a decoded pixmap (kept).
gf_image* gf_new_image_from_pixmap(gf_context* ctx, gf_pixmap* pixmap, gf_image* mask);
// Takes over the buffer, also when it throws.
gf_image* gf_new_image_from_compressed_buffer(gf_context* ctx, int w, int h, int bpc, gf_colorspace* colorspace,
                                              int xres, int yres, int interpolate, int imagemask,
                                              const float* decode, const int* colorkey,
                                              gf_compressed_buffer* buffer, gf_image* mask);
// An image file held in a buffer (kept) or read from a file.
gf_image* gf_new_image_from_buffer(gf_context* ctx, gf_buffer* buffer);
gf_image* gf_new_image_from_file(gf_context* ctx, const char* path);

// Whether a reader may allocate `bytes` that a file's header values ask
// for: never beyond the cap of decoded images, and beyond a modest size only
// when `data_length` bytes of data could produce that much at `ratio` bytes
// per byte. So a file of a few bytes never asks for gigabytes; the readers
// throw their own size errors when it does not fit.
bool gf_image_size_fits_data(uint64_t bytes, uint64_t data_length, uint64_t ratio);

// The compression type of an image file from its first 8 bytes; 0 when
// unknown.
int gf_recognize_image_format(const unsigned char bytes[8]);

gf_image* gf_keep_image(gf_context* ctx, gf_image* image);
void gf_drop_image(gf_context* ctx, gf_image* image);
// The storable drop of every image.
void gf_destroy_image(gf_context* ctx, gf_storable* image);
// Bytes the image occupies, for the store's accounting.
size_t gf_image_size(gf_context* ctx, gf_image* image);

// The compressed data of a compressed image (null for other kinds), and its
// pixmap slot, which inline-image loading fills with what it decoded while
// reading the data (the image takes over the reference).
gf_compressed_buffer* gf_compressed_image_buffer(gf_context* ctx, gf_image* image);
void gf_set_compressed_image_tile(gf_context* ctx, gf_image* image, gf_pixmap* tile);

// A new reference to a pixmap of the image for a drawing through ctm (the
// image's unit square to device space; may be null), or null for a null
// image. subarea (image pixels; only with ctm) limits the decoding, and ctm
// is then changed to map the unit square onto the decoded part. out_w and
// out_h (may be null) receive the size the drawing wants.
gf_pixmap* gf_get_pixmap_from_image(gf_context* ctx, gf_image* image, const gf_irect* subarea, gf_matrix* ctm,
                                    int* out_w, int* out_h);

// Decodes the image's samples from an opened decoding stream that has
// already subsampled by 2^l2factor. subarea (may be null) is aligned first.
gf_pixmap* gf_decode_image_stream(gf_context* ctx, gf_stream* stm, gf_image* image, gf_irect* subarea, int indexed,
                                  int l2factor);

// Widens a subarea to whole bytes of packed samples at the subsampling, and
// to the subsampling's rows.
void gf_align_image_subarea(const gf_image* image, gf_irect* rect, int l2factor);

// The default decode-area rule of the context's tuning record: an area of
// 90 % of the image or more becomes the whole image, and edges near the
// image's edges move onto them.
void gf_default_image_decode(void* arg, int w, int h, int l2factor, gf_irect* subarea);

// The store key of decoded pixmaps.
struct gf_decoded_image_key {
  int refs;
  gf_image* image;  // counted, also in its key_refs
  int l2factor;
  gf_irect rect;
};
extern const gf_store_key_ops gf_image_key_ops;

// The image document handler and its documents and pages.
#include "engine/image/image_document.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/stream.h"
#include "engine/image/device_hooks.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/pnm.h"
#include "engine/image/tiff.h"

namespace {

using subimage_loader = gf_pixmap* (*)(gf_context* ctx, const unsigned char* data, size_t length, int index);

// The callbacks get a gf_document pointer and cast it to this type, so super has to stay the first
// member.
struct gf_image_document {
  gf_document super;
  gf_buffer* buffer;
  const char* format;
  int page_count;
  // Null for files with a single image; doc_load_page then builds the image from the whole buffer
  // instead.
  subimage_loader load_subimage;
};

// The callbacks cast gf_page to this type, so super comes first here too. The page owns one
// reference to image, which page_drop gives back.
struct gf_image_page {
  gf_page super;
  gf_image* image;
};

const char* const kExtensions[] = {"bmp", "gif", "hdp", "j2k", "jfif", "jfif-tbnl", "jp2", "jpe", "jpeg", "jpg",
                                   "jpx", "jxr", "pam", "pbm", "pgm", "png", "pnm", "ppm", "tif", "tiff", "wdp",
                                   nullptr};
const char* const kMimeTypes[] = {"image/bmp", "image/gif", "image/jp2", "image/jpeg", "image/jpx", "image/jxr",
                                  "image/pjpeg", "image/png", "image/tiff", "image/vnd.ms-photo",
                                  "image/x-portable-anymap", "image/x-portable-arbitrarymap",
                                  "image/x-portable-bitmap", "image/x-portable-greymap", "image/x-portable-pixmap",
                                  "image/x-tiff", nullptr};

// The whole file. A file's own length sizes the buffer and tells the
// compression-bomb guard what to expect, so a large scan is not refused.
gf_buffer* read_whole(gf_context* ctx, gf_stream* stream) {
  // Without seeking the length cannot be found out beforehand, so this path passes none.
  if (!stream->seek) return gf_read_all(ctx, stream, 1024, nullptr);
  // The length counts from the current position, not from the start of the stream, and the
  // position is put back before reading.
  const int64_t start = gf_tell(ctx, stream);
  gf_seek(ctx, stream, 0, 2);
  const int64_t end = gf_tell(ctx, stream);
  gf_seek(ctx, stream, start, 0);
  // An end before the start counts as empty; the plain subtraction would turn into a huge unsigned
  // value.
  const uint64_t length = end > start ? static_cast<uint64_t>(end - start) : 0;
  // The cap makes the cast to size_t lossless where size_t has 32 bits. The guard gets the
  // uncapped length.
  return gf_read_all_sized(ctx, stream, static_cast<size_t>(std::min<uint64_t>(length, SIZE_MAX - 1)), length, nullptr);
}

// Runs before the file is read and again once it has loaded. The access bit is or-ed in, so the
// other bits stay, and nothing is recorded without a settings record.
void mark_opened(gf_context* ctx, gf_image_document* doc) {
  doc->super.kind = GF_DOCUMENT_IMAGE;
  if (qm_context* tree = qm_tree(ctx); tree && tree->settings) tree->settings->access |= QM_ACCESS_OPEN;
}

// The page size in points: images without a usable resolution are 72 dpi;
// one far outside 72..4800 is brought in, keeping the aspect.
void normalised_resolution(const gf_image* image, int* xres, int* yres) {
  int x = image->xres, y = image->yres;
  // One negative value discredits both. A single zero, by contrast, takes the value of the other
  // axis, so 0 x 300 becomes 300 x 300. After these lines both values are at least 1, which the
  // divisions below rely on.
  if (x < 0 || y < 0) x = y = 72;
  if (x == 0) x = y;
  if (x == 0) x = y = 72;
  if (y == 0) y = x;
  if (x < 72 || y < 72 || x > 4800 || y > 4800) {
    if (x == y) {
      x = y = 72;
    } else if (x < y) {
      // The smaller value becomes 72 and the larger keeps its ratio to it: 50 x 100 gives 72 x
      // 144. The product is taken in 64 bits because a large resolution times 72 would overflow an
      // int.
      y = static_cast<int>(static_cast<int64_t>(y) * 72 / x);
      x = 72;
    } else {
      x = static_cast<int>(static_cast<int64_t>(x) * 72 / y);
      y = 72;
    }
  }
  *xres = x;
  *yres = y;
}

// Pixels times 72 over the resolution: 600 pixels at 300 dpi make 144 points. page_bound and
// page_run both take the size from here, which is what makes the image fill the page exactly.
void page_size(const gf_image* image, float* w, float* h) {
  int xres, yres;
  normalised_resolution(image, &xres, &yres);
  *w = static_cast<float>(image->w) * 72 / static_cast<float>(xres);
  *h = static_cast<float>(image->h) * 72 / static_cast<float>(yres);
}

gf_rect* page_bound(gf_context*, gf_page* page, gf_rect* out) {
  float w, h;
  page_size(reinterpret_cast<gf_image_page*>(page)->image, &w, &h);
  *out = {0, 0, w, h};
  return out;
}

void page_run(gf_context* ctx, gf_page* page, gf_device* dev, const gf_matrix* ctm, gf_cookie*) {
  gf_image* image = reinterpret_cast<gf_image_page*>(page)->image;
  float w, h;
  page_size(image, &w, &h);
  gf_matrix m = *ctm;
  // An image is drawn as the unit square, so the matrix is scaled by the page size first: a and b
  // carry the x axis, c and d the y axis. The translation stays as it is because the square's
  // origin is the page's origin.
  m.a *= w;
  m.b *= w;
  m.c *= h;
  m.d *= h;
  // The hook is optional; without it the page draws nothing.
  if (gf_devices.fill_image) gf_devices.fill_image(ctx, dev, image, &m, 1.0f, nullptr);
}

void page_drop(gf_context* ctx, gf_page* page) { gf_drop_image(ctx, reinterpret_cast<gf_image_page*>(page)->image); }

// Pages may outlive this reference: an image made from the buffer keeps the buffer itself.
void doc_drop(gf_context* ctx, gf_document* doc) {
  gf_drop_buffer(ctx, reinterpret_cast<gf_image_document*>(doc)->buffer);
}

int doc_count_pages(gf_context*, gf_document* doc) { return reinterpret_cast<gf_image_document*>(doc)->page_count; }

gf_page* doc_load_page(gf_context* ctx, gf_document* d, int number) {
  auto* doc = reinterpret_cast<gf_image_document*>(d);
  // A page number out of range gives null, not an exception.
  if (number < 0 || number >= doc->page_count) return nullptr;
  gf_holder<gf_image, gf_drop_image> image;
  if (doc->load_subimage) {
    // TIFF and PNM pages are decoded here, anew at each load. The image keeps the pixmap, so the
    // holder may drop its own reference at the end of the block.
    gf_pixmap_holder pix(ctx, doc->load_subimage(ctx, doc->buffer->data, doc->buffer->len, number));
    image.reset(ctx, gf_new_image_from_pixmap(ctx, pix.get(), nullptr));
  } else {
    image.reset(ctx, gf_new_image_from_buffer(ctx, doc->buffer));
  }
  auto* page = gf_malloc_struct<gf_image_page>(ctx);
  page->super.refs = 1;
  page->super.drop_page = page_drop;
  page->super.bound_page = page_bound;
  page->super.run_page_contents = page_run;
  // Ownership moves to the page only now; if an earlier step throws, the holder still drops the
  // image.
  page->image = image.release();
  return &page->super;
}

// Knows the key "format" alone and answers -1 to others. The result is the full length without the
// terminator, even when the text was cut: "TIFF" with size 3 stores "TI" and returns 4. A null buf
// or a size of 0 just asks for the length.
int doc_lookup_metadata(gf_context*, gf_document* d, const char* key, char* buf, int size) {
  if (std::strcmp(key, "format") != 0) return -1;
  const char* format = reinterpret_cast<gf_image_document*>(d)->format;
  const int len = static_cast<int>(std::strlen(format));
  if (buf && size > 0) {
    const int n = len < size - 1 ? len : size - 1;
    std::memcpy(buf, format, static_cast<size_t>(n));
    buf[n] = 0;
  }
  return len;
}

}  // namespace

const gf_document_handler gf_image_doc_handler = {nullptr, nullptr, gf_open_image_document, kExtensions,
                                                  kMimeTypes};

gf_document* gf_open_image_document(gf_context* ctx, gf_stream* stream) {
  auto* doc = gf_malloc_struct<gf_image_document>(ctx);
  doc->super.refs = 1;
  // The callbacks are set before anything can fail in the try block, since the catch block
  // releases the half-built document through them.
  doc->super.drop_document = doc_drop;
  doc->super.count_pages = doc_count_pages;
  doc->super.load_page = doc_load_page;
  doc->super.lookup_metadata = doc_lookup_metadata;
  doc->format = "Image";
  mark_opened(ctx, doc);
  try {
    gf_try_scope guard(ctx);
    doc->buffer = read_whole(ctx, stream);
    const unsigned char* data = doc->buffer->data;
    const size_t len = doc->buffer->len;
    // The recogniser reads 8 bytes, so shorter data is not shown to it.
    const int type = len < 8 ? GF_IMAGE_UNKNOWN : gf_recognize_image_format(data);
    if (type == GF_IMAGE_TIFF) {
      doc->page_count = gf_count_tiff_subimages(ctx, data, len);
      doc->load_subimage = gf_load_tiff;
      doc->format = "TIFF";
    } else if (type == GF_IMAGE_PNM) {
      gf_pnm_info info;
      // Called for info.subimages, which becomes the page count.
      gf_load_pnm(ctx, &info, data, len, 1, -1);
      doc->page_count = info.subimages;
      doc->load_subimage = gf_load_pnm_subimage;
      doc->format = "PNM";
    } else {
      // Unknown and very short files land here as well. Their data is not examined while opening,
      // so a broken file shows up only when doc_load_page builds the image.
      doc->page_count = 1;
    }
  } catch (const gf_error&) {
    gf_drop_document(ctx, &doc->super);
    gf_rethrow(ctx);
  }
  mark_opened(ctx, doc);
  return &doc->super;
}

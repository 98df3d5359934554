/*
 * Builds images from PDF image dictionaries, for stored objects as well as for images written
 * inline in a content stream. JPEG 2000 data is decoded to a pixmap at once; other data stays
 * compressed inside the image, next to its size, depth, colour space, decode ranges and mask.
 * Inline data has no stream object, so a trial decode runs over the content stream, copying the
 * encoded bytes into the image's buffer and finding where they end. Masks go through the same
 * loader with is_mask set, which keeps the recursion one level deep. Image objects loaded by
 * pdf_load_image are shared through the store.
 */
#include "engine/content/pdf_image.h"

#include <climits>
#include <cstring>
#include <utility>

#include "engine/content/pdf_colorspace.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/stream.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/jpx.h"
#include "engine/image/pixmap.h"
#include "engine/image/unpack.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/store_keys.h"

namespace {

using image_holder = gf_holder<gf_image, gf_drop_image>;
using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// A key under its full name, else under the inline-image abbreviation.
pdf_object get2(gf_context* ctx, pdf_object dict, pdf_object full, pdf_object abbr) {
  pdf_object v = pdf_dict_get(ctx, dict, full);
  return v ? v : pdf_dict_get(ctx, dict, abbr);
}

bool is_true(gf_context* ctx, pdf_object obj) { return pdf_resolve_indirect(ctx, obj) == PDF_TRUE; }

// ---------------------------------------------------------------------------
// Inline-image data: read through its filters from the content stream, the
// bytes before the last image compression kept in the image's compressed
// buffer, from which the devices decode it.

// Copies every byte read through it into a buffer.
struct leech_state {
  gf_stream* chain;  // one reference
  gf_buffer* buffer; // one reference
  int64_t start;     // content-stream position of the data
  // Borrowed, unlike the two above: close_leech does not drop it, and next_leech just asks its
  // position.
  gf_stream* content;
};

// Data that outgrows what its encoded bytes could plausibly give is cut off,
// as whole-stream reads cut off compression bombs.
constexpr size_t kBombSize = 100u << 20;
constexpr int64_t kBombRatio = 200;

// Pulls up to max bytes from the chain, appends them to the buffer and points the stream's window
// at that copy. As a stream's fill function it returns the first byte and steps past it, or GF_EOF
// when the chain is dry.
int next_leech(gf_context* ctx, gf_stream* stm, size_t max) {
  auto* st = static_cast<leech_state*>(stm->state);
  size_t n = gf_stream_fill(ctx, st->chain, max);
  if (n == 0) return GF_EOF;
  if (max && n > max) n = max;
  size_t have = st->buffer->len;
  int64_t read = gf_tell(ctx, st->content) - st->start;
  // Both limits must be passed: 104857601 bytes gathered from 524288 bytes of content throw, but
  // from 524289 they do not. The floor of 1 keeps the ratio usable when no content has been
  // consumed yet.
  if (have + n > kBombSize && static_cast<int64_t>(have + n) > kBombRatio * (read > 0 ? read : 1))
    gf_throw(ctx, GF_ERROR_GENERIC, "STRD84: compression bomb detected");
  gf_append_data(ctx, st->buffer, st->chain->rp, n);
  st->chain->rp += n;
  // Appending may move the buffer's data, so the window is rebuilt from the offset taken
  // beforehand, not from an earlier pointer.
  stm->rp = st->buffer->data + have;
  stm->wp = stm->rp + n;
  stm->pos += static_cast<int64_t>(n);
  return *stm->rp++;
}

void close_leech(gf_context* ctx, void* state) {
  auto* st = static_cast<leech_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_drop_buffer(ctx, st->buffer);
  gf_free(ctx, st);
}

// Here length counts decoded bytes; how many encoded bytes that takes is unknown until the decoder
// has run. The image must already exist, since the buffer and the compression params are reached
// through it.
void load_inline_data(gf_context* ctx, pdf_document* doc, pdf_object dict, int length,
                      gf_stream* content, gf_image* image) {
  gf_compressed_buffer* cb = gf_compressed_image_buffer(ctx, image);
  gf_stream_holder chain(ctx, pdf_open_inline_stream(ctx, doc, dict, length, content, &cb->params));
  auto* st = gf_malloc_struct<leech_state>(ctx);
  // The leech gets its own references, because chain and the image's buffer are both used again
  // after decoding.
  st->chain = gf_keep_stream(ctx, chain.get());
  st->buffer = gf_keep_buffer(ctx, cb->buffer);
  st->start = gf_tell(ctx, content);
  st->content = content;
  gf_stream_holder leech(ctx, gf_new_stream(ctx, st, next_leech, close_leech));
  // The params must have been through pdf_open_inline_stream first, as they select the decoder
  // opened here.
  gf_stream_holder decoded(ctx, gf_open_image_decode_stream(ctx, leech.get(), &cb->params, nullptr));
  // Reading as far as the samples go leaves the content stream after the
  // data; the samples themselves are decoded when a device asks for them.
  unsigned char scratch[4096];
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    // Never asks for more than the samples still due: 10000 bytes go as requests of 4096, 4096 and
    // 1808. Data that ends early just stops the loop, without an error.
    size_t got = gf_read(ctx, decoded.get(), scratch, left < sizeof scratch ? left : sizeof scratch);
    if (got == 0) break;
    left -= got;
  }
  // Decoders take input in large pieces and hand back what they did not
  // use; so does the leech, to the content stream, whose window still holds
  // those bytes. The data then ends where the decoder stopped.
  decoded.reset();
  // Counted after the decoder is released, as closing it can move the leech's read position back.
  // With 5000 bytes copied and 300 unread, the buffer shrinks to 4700 and the chain steps back
  // 300.
  size_t unread = static_cast<size_t>(leech->wp - leech->rp);
  // Keeps the unsigned subtraction from the buffer length from wrapping.
  if (unread > cb->buffer->len) unread = cb->buffer->len;
  chain->rp -= unread;
  cb->buffer->len -= unread;
  // Empties the leech's window, since those bytes now belong to the chain again.
  leech->rp = leech->wp;
}

// An empty compressed buffer for inline data to fill.
gf_compressed_buffer* new_inline_buffer(gf_context* ctx) {
  auto* cb = gf_malloc_struct<gf_compressed_buffer>(ctx);
  try {
    gf_try_scope guard(ctx);
    cb->params.type = GF_IMAGE_RAW;
    cb->buffer = gf_new_buffer(ctx, 1024);
  } catch (const gf_error& e) {
    // No holder owns the struct yet, so it has to be freed by hand before the error travels on.
    gf_free(ctx, cb);
    gf_rethrow_error(ctx, e);
  }
  return cb;
}

// ---------------------------------------------------------------------------
// JPEG 2000.

gf_image* load_jpx(gf_context* ctx, pdf_document* doc, pdf_object dict, int is_mask) {
  buffer_holder buf(ctx, pdf_load_stream(ctx, dict));
  gf_colorspace_holder cs;
  pdf_object cs_obj = pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace));
  // PDF lets JPEG 2000 images omit ColorSpace, as the data can describe its own; cs then stays
  // null.
  if (cs_obj) cs.reset(ctx, pdf_load_colorspace(ctx, cs_obj));
  gf_pixmap_holder pix(ctx, gf_load_jpx(ctx, buf->data, buf->len, cs.get()));

  image_holder mask;
  pdf_object smask = pdf_dict_get(ctx, dict, PDF_NAME(SMask));
  if (!smask) smask = pdf_dict_get(ctx, dict, PDF_NAME(Mask));
  if (pdf_is_dict(ctx, smask)) {
    if (is_mask)
      gf_warn(ctx, "Ignoring recursive JPX soft mask");
    else
      mask.reset(ctx, pdf_load_image_from_stream(ctx, doc, PDF_NULL, smask, nullptr, 1));
  }

  pdf_object decode = get2(ctx, dict, PDF_NAME(Decode), PDF_NAME(D));
  // For an Indexed space, Decode speaks of palette indices rather than colour values, so it is not
  // applied to the pixmap.
  if (decode && gf_colorspace_type(cs.get()) != GF_COLORSPACE_INDEXED) {
    float d[2 * GF_MAX_COLORS] = {};
    // Decode has a pair for each colour component and none for alpha: RGB with alpha has n of 4,
    // giving 3 components and 6 numbers.
    int n = pix->n - pix->alpha;
    for (int i = 0; i < 2 * n && i < 2 * GF_MAX_COLORS; i++) d[i] = pdf_array_get_real(ctx, decode, i);
    gf_decode_tile(pix.get(), d);
  }
  return gf_new_image_from_pixmap(ctx, pix.get(), mask.get());
}

}  // namespace

// Accepts a single filter name or an array with JPXDecode at any position; no filter gives 0. The
// abbreviated key is not tried, because PDF does not allow JPXDecode in inline images.
int pdf_is_jpx_image(gf_context* ctx, pdf_object dict) {
  pdf_object filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  if (pdf_resolve_indirect(ctx, filter) == PDF_NAME(JPXDecode)) return 1;
  int n = pdf_is_array(ctx, filter) ? pdf_array_length(ctx, filter) : 0;
  for (int i = 0; i < n; i++)
    if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, filter, i)) == PDF_NAME(JPXDecode)) return 1;
  return 0;
}

gf_image* pdf_load_jpx_image(gf_context* ctx, pdf_document* doc, pdf_object dict, int is_mask) {
  image_holder image(ctx, load_jpx(ctx, doc, dict, is_mask));
  if (!is_mask) return image.release();
  // A soft mask's samples are its coverage: one alpha channel.
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr, nullptr, nullptr));
  // n includes alpha, so grey with alpha counts 2 and is converted as well.
  if (pix->n != 1) {
    gf_pixmap_holder gray(ctx, gf_convert_pixmap(ctx, pix.get(), gf_device_gray(ctx), nullptr, nullptr,
                                                 &gf_default_color_params, 0));
    pix = std::move(gray);
  }
  gf_pixmap_holder alpha(ctx, gf_alpha_from_gray(ctx, pix.get()));
  return gf_new_image_from_pixmap(ctx, alpha.get(), image->mask);
}

// A non-null inline_stm marks an inline image and is left positioned after the data. The resources
// serve to look up named colour spaces. The caller owns the returned image; on an error the
// holders release what was built so far.
gf_image* pdf_load_image_from_stream(gf_context* ctx, pdf_document* doc, pdf_object resources,
                                     pdf_object dict, gf_stream* inline_stm, int is_mask) {
  if (pdf_is_jpx_image(ctx, dict)) return pdf_load_jpx_image(ctx, doc, dict, is_mask);

  int w = pdf_to_int(ctx, get2(ctx, dict, PDF_NAME(Width), PDF_NAME(W)));
  int h = pdf_to_int(ctx, get2(ctx, dict, PDF_NAME(Height), PDF_NAME(H)));
  int bpc = pdf_to_int(ctx, get2(ctx, dict, PDF_NAME(BitsPerComponent), PDF_NAME(BPC)));
  if (bpc == 0) bpc = 8;
  int imagemask = is_true(ctx, get2(ctx, dict, PDF_NAME(ImageMask), PDF_NAME(IM)));
  int interpolate = is_true(ctx, get2(ctx, dict, PDF_NAME(Interpolate), PDF_NAME(I)));
  // A stencil mask has one bit per sample by definition, whatever the dictionary says.
  if (imagemask) bpc = 1;

  // These limits keep the later arithmetic in range: the shift by bpc fits an int, and the inline
  // length is computed in 64 bits from bounded sides.
  if (w < 1) gf_throw(ctx, GF_ERROR_GENERIC, "IMG74:幅が０");
  if (h < 1) gf_throw(ctx, GF_ERROR_GENERIC, "IMG77:高さが０");
  if (bpc < 1) gf_throw(ctx, GF_ERROR_GENERIC, "IMG80:深度が０");
  if (bpc > 16) gf_throw(ctx, GF_ERROR_GENERIC, "IMG85:深度が過大: %d", bpc);
  if (w > 65536) gf_throw(ctx, GF_ERROR_GENERIC, "IMG86:幅過大");
  if (h > 65536) gf_throw(ctx, GF_ERROR_GENERIC, "IMG89:高さが過大");

  gf_colorspace_holder cs;
  pdf_object cs_obj = get2(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(CS));
  // Stencil and soft masks carry one channel, so their ColorSpace is ignored and n falls to 1
  // below.
  if (cs_obj && !imagemask && !is_mask) {
    if (pdf_is_name(ctx, cs_obj)) {
      pdf_object named = pdf_dict_get_by_string(
          ctx, pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace)), pdf_to_name(ctx, cs_obj));
      // A resource entry of that name wins; otherwise the name itself goes to the colour space
      // loader.
      if (named) cs_obj = named;
    }
    cs.reset(ctx, pdf_load_colorspace(ctx, cs_obj));
  }
  const int n = cs ? gf_colorspace_n(cs.get()) : 1;
  const int indexed = gf_colorspace_type(cs.get()) == GF_COLORSPACE_INDEXED;

  float decode[2 * GF_IMAGE_MAX_COMPONENTS] = {};
  pdf_object decode_obj = get2(ctx, dict, PDF_NAME(Decode), PDF_NAME(D));
  if (decode_obj) {
    for (int i = 0; i < 2 * n; i++) decode[i] = pdf_array_get_real(ctx, decode_obj, i);
  } else if (gf_colorspace_type(cs.get()) == GF_COLORSPACE_LAB) {
    const float lab[6] = {0, 100, -128, 127, -128, 127};
    std::memcpy(decode, lab, sizeof lab);
  } else {
    // Indexed samples must decode to themselves, so at 4 bits the range is 0 to 15. Other spaces
    // get 0 to 1 for each component; the lower ends are already zero.
    float top = indexed ? static_cast<float>((1 << bpc) - 1) : 1.0f;
    for (int i = 0; i < n; i++) decode[2 * i + 1] = top;
  }

  image_holder mask;
  // Serves two purposes: 2n range limits for a colour-key mask, or n matte values when a soft mask
  // has a Matte.
  int colorkey[2 * GF_IMAGE_MAX_COMPONENTS] = {};
  bool use_colorkey = false;
  pdf_object smask = pdf_dict_get(ctx, dict, PDF_NAME(SMask));
  // Noted before Mask is tried, because Matte has a meaning just for an SMask.
  const bool from_smask = smask != PDF_NULL;
  if (!smask) smask = pdf_dict_get(ctx, dict, PDF_NAME(Mask));
  if (pdf_is_dict(ctx, smask)) {
    if (inline_stm) {
      gf_warn(ctx, "Ignoring invalid inline image soft mask");
    } else if (is_mask) {
      gf_warn(ctx, "Ignoring recursive image soft mask");
    } else {
      mask.reset(ctx, pdf_load_image_from_stream(ctx, doc, resources, smask, nullptr, 1));
      // A matte colour undoes the premultiplication against it; the image
      // layer reads it from the first n colour-key entries.
      pdf_object matte = pdf_dict_get(ctx, smask, PDF_NAME(Matte));
      if (from_smask && pdf_is_array(ctx, matte)) {
        use_colorkey = true;
        for (int i = 0; i < n; i++)
          colorkey[i] = gf_saturate_cast<int>(pdf_array_get_real(ctx, matte, i) * 255);
      }
    }
  } else if (pdf_is_array(ctx, smask)) {
    use_colorkey = true;
    // Colour-key masking takes a minimum and a maximum per component, so RGB needs six integers.
    // One non-integer turns the key off, yet the image still loads.
    for (int i = 0; i < 2 * n; i++) {
      pdf_object v = pdf_array_get(ctx, smask, i);
      if (!pdf_is_int(ctx, v)) {
        gf_warn(ctx, "invalid value in color key mask");
        use_colorkey = false;
      }
      colorkey[i] = pdf_array_get_int(ctx, smask, i);
    }
  }

  image_holder image;
  const int* key = use_colorkey ? colorkey : nullptr;
  if (!inline_stm) {
    // A direct dictionary has no object number, so 0 is passed. The image takes over cb; nothing
    // here releases it.
    gf_compressed_buffer* cb =
        pdf_load_compressed_stream(ctx, doc, pdf_is_indirect(ctx, dict) ? pdf_to_num(ctx, dict) : 0);
    image.reset(ctx, gf_new_image_from_compressed_buffer(ctx, w, h, bpc, cs.get(), 96, 96, interpolate,
                                                         imagemask, decode, key, cb, mask.get()));
  } else {
    // Rows are padded to whole bytes: 10 one-bit samples give (10 + 7) / 8 = 2 bytes, so 5 rows
    // take 10.
    int64_t length = (static_cast<int64_t>(n) * bpc * w + 7) / 8 * h;
    // The data must be addressable by the stream layer's 32-bit lengths.
    if (length > INT_MAX)
      gf_throw(ctx, GF_ERROR_GENERIC, "inline image too large (%d x %d)", w, h);
    // Created around an empty buffer first, because load_inline_data fills that buffer through the
    // image.
    image.reset(ctx, gf_new_image_from_compressed_buffer(ctx, w, h, bpc, cs.get(), 96, 96, interpolate,
                                                         imagemask, decode, key, new_inline_buffer(ctx),
                                                         mask.get()));
    load_inline_data(ctx, doc, dict, static_cast<int>(length), inline_stm, image.get());
  }
  // PDF expresses inverted CMYK samples through Decode, so the image layer's own inversion is
  // switched off.
  image->flags &= ~GF_IMAGE_FLAG_INVERT_CMYK_JPEG;
  return image.release();
}

// The object itself is the store key, so repeated uses share one image. Named colour spaces are
// not looked up in resources on this path.
gf_image* pdf_load_image(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  if (auto* found = static_cast<gf_image*>(
          gf_find_item(ctx, gf_destroy_image, obj, &pdf_object_store_key_type)))
    return found;
  image_holder image(ctx, pdf_load_image_from_stream(ctx, doc, PDF_NULL, obj, nullptr, 0));
  // A non-null result means the key already has an image; that one is returned and the holder
  // drops the new one.
  if (auto* existing = static_cast<gf_image*>(gf_store_item(
          ctx, obj, image.get(), gf_image_size(ctx, image.get()), &pdf_object_store_key_type)))
    return existing;
  return image.release();
}

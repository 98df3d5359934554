// PDF objects as resource-store keys, and the font-resource digest table.
#include "engine/pdf/store_keys.h"

#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/crypt.h"
#include "engine/foundation/hash.h"
#include "engine/foundation/string_util.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/text/standard_fonts.h"

namespace {

pdf_object as_object(void* key) { return static_cast<pdf_object>(key); }

// The heap test comes first because kind may be read only from a heap object. Kinds outside these
// three give false, which sends pdf_object_store_key_needs_reap to its test for a null document.
bool has_document(pdf_object obj) {
  if (!pdf_is_heap_object(obj)) return false;
  return obj->kind == PDF_KIND_ARRAY || obj->kind == PDF_KIND_DICT || obj->kind == PDF_KIND_INDIRECT;
}

// Release callback of the font-resource table: the table owns a reference to each value it holds.
void drop_table_value(gf_context* ctx, void* value) { pdf_drop_object_store_key(ctx, value); }

// The built-in standard fonts never change, and each document whose
// annotations draw text digests one of them whole: the last few digests of
// their programs are kept for the run.
struct standard_font_digests {
  struct entry {
    int a, b;
    const unsigned char* data;
    size_t len;
    unsigned char digest[16];
  };
  entry entries[4];
  int used, next;

  // True when the buffer's bytes lie wholly inside the built-in font data. The length is compared
  // before size - len is formed, so the unsigned subtraction cannot wrap. With size 1000 and len
  // 200, offsets 0 to 800 pass.
  static bool holds(const gf_buffer* buffer) {
    size_t size;
    const unsigned char* base = gf_standard_font_bytes(&size);
    return buffer && buffer->data >= base && buffer->len <= size && size_t(buffer->data - base) <= size - buffer->len;
  }

  // Address and length stand in for the contents, which holds only for the unchanging built-in
  // data; the caller checks holds() before calling.
  const entry* find(int a, int b, const gf_buffer* buffer) const {
    for (int i = 0; i < used; i++)
      if (entries[i].a == a && entries[i].b == b && entries[i].data == buffer->data && entries[i].len == buffer->len)
        return &entries[i];
    return nullptr;
  }

  void add(int a, int b, const gf_buffer* buffer, const unsigned char digest[16]) {
    entry& e = entries[next];
    // Slots are filled in a ring: the fifth digest overwrites slot 0, the oldest, while used stays
    // at 4.
    next = (next + 1) % 4;
    if (used < 4) used++;
    e = {a, b, buffer->data, buffer->len, {}};
    std::memcpy(e.digest, digest, 16);
  }
};
// Each thread has its own table, so no lock is needed. Static storage starts zeroed, so used and
// next begin at 0.
thread_local standard_font_digests standard_digests;

}  // namespace

const gf_store_key_ops pdf_object_store_key_type = {
    pdf_make_object_store_key,     pdf_keep_object_store_key,   pdf_drop_object_store_key,
    pdf_compare_object_store_keys, pdf_format_object_store_key, nullptr,
};

int pdf_make_object_store_key(gf_context* ctx, gf_store_hash* hash, void* key) {
  pdf_object obj = as_object(key);
  // A direct object has no number to hash by: hash is left untouched and 0 returned.
  if (!pdf_is_indirect(ctx, obj)) return 0;
  hash->u.pi.ptr = pdf_object_document(ctx, obj);
  hash->u.pi.i = pdf_to_num(ctx, obj);
  return 1;
}

void* pdf_keep_object_store_key(gf_context* ctx, void* key) { return pdf_keep_object(ctx, as_object(key)); }

void pdf_drop_object_store_key(gf_context* ctx, void* key) { pdf_drop_object(ctx, as_object(key)); }

int pdf_compare_object_store_keys(gf_context* ctx, void* a, void* b) {
  pdf_object x = as_object(a), y = as_object(b);
  // The same number in two documents names two different objects.
  if (pdf_is_indirect(ctx, x) && pdf_is_indirect(ctx, y) &&
      pdf_object_document(ctx, x) != pdf_object_document(ctx, y))
    return 1;
  return pdf_compare_objects(ctx, x, y);
}

void pdf_format_object_store_key(gf_context* ctx, char* buf, size_t size, void* key) {
  pdf_object obj = as_object(key);
  // A direct object formats as an empty string; with size 0 there is no room even for the
  // terminator.
  if (pdf_is_indirect(ctx, obj))
    gf_snprintf(buf, size, "(%d 0 R)", pdf_to_num(ctx, obj));
  else if (size)
    buf[0] = 0;
}

int pdf_object_store_key_needs_reap(gf_context* ctx, void* doc, void* key) {
  pdf_object obj = as_object(key);
  if (has_document(obj)) return pdf_object_document(ctx, obj) == doc;
  return doc == nullptr;
}

void pdf_image_digest(gf_context* ctx, gf_image* image, unsigned char digest[16]) {
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr));
  gf_md5 md5;
  gf_md5_init(&md5);
  // Without a pixmap the digest is the MD5 of empty input.
  if (pix) {
    // Widened before multiplying, so the product is not computed in int. With w 10, n 3 and stride
    // 32, each row hashes 30 bytes and skips 2.
    const size_t row = static_cast<size_t>(pix->w) * pix->n;
    const unsigned char* p = pix->samples;
    for (int y = 0; y < pix->h; y++, p += pix->stride) gf_md5_update(&md5, p, row);
  }
  gf_md5_final(&md5, digest);
}

pdf_object pdf_find_font_resource(gf_context* ctx, pdf_document* doc, int a, int b, gf_buffer* buffer,
                                  unsigned char digest[16]) {
  if (!doc->font_resources) doc->font_resources = gf_new_hash_table(ctx, 4096, 16, -1, drop_table_value);
  const bool standard = standard_font_digests::holds(buffer);
  if (const auto* kept = standard ? standard_digests.find(a, b, buffer) : nullptr) {
    std::memcpy(digest, kept->digest, 16);
  } else {
    gf_md5 md5;
    gf_md5_init(&md5);
    // a and b go in ahead of the data, so the same font bytes under another pair get another
    // entry. A null buffer is digested by the pair alone.
    gf_md5_update(&md5, reinterpret_cast<const unsigned char*>(&a), sizeof a);
    gf_md5_update(&md5, reinterpret_cast<const unsigned char*>(&b), sizeof b);
    if (buffer) gf_md5_update(&md5, buffer->data, buffer->len);
    gf_md5_final(&md5, digest);
    if (standard) standard_digests.add(a, b, buffer, digest);
  }
  pdf_object found = as_object(gf_hash_find(ctx, doc->font_resources, digest));
  // A miss comes back as null, with digest already filled by either branch above.
  return pdf_is_heap_object(found) ? pdf_keep_object(ctx, found) : found;
}

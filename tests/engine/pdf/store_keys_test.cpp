// PDF objects as resource-store keys: hashing by document and number,
// comparison of keys that cannot be hashed, the removal of a closing
// document's entries, and the font-resource digests.
#include "engine/pdf/store_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/hash.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/store.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/pdf/xref.h"
#include "engine/text/standard_fonts.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

// A storable that counts how often it was dropped to zero.
struct Cached {
  gf_storable storable;
  static inline int freed = 0;
  static void drop(gf_context* ctx, gf_storable* s) {
    freed++;
    // The storable is the first member, so its address is also that of the whole block that make
    // allocated.
    gf_free(ctx, s);
  }
  static gf_storable* make(gf_context* ctx) {
    auto* c = gf_malloc_struct<Cached>(ctx);
    // The count of 1 is the maker's reference, which store() gives up once the value is in the
    // store.
    c->storable = {1, drop};
    return &c->storable;
  }
};

struct StoreKeyTest : PdfReadTest {
  // The counter is static and would otherwise carry over from one test to the next in the same
  // process.
  StoreKeyTest() { Cached::freed = 0; }
  // Object 2 is an array, so it can serve as a key both by reference and as the resolved object.
  // The tests that call this release the document themselves, because its closing is part of what
  // they check.
  pdf_document* doc() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.object(2, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]");
    b.startxref(b.xref_table("/Root 1 0 R"));
    return pdf_test::open_document(ctx, b.str());
  }
  // A document of nothing but its catalog.
  pdf_document* catalog_only() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.startxref(b.xref_table("/Root 1 0 R"));
    return open(b.str());
  }
  // Puts a fresh value under the key and drops the maker's reference. From then on the store alone
  // keeps the value alive, so its removal raises freed by one.
  void store(pdf_object key) {
    gf_storable* v = Cached::make(ctx);
    EXPECT_EQ(gf_store_item(ctx, key, v, 100, &pdf_object_store_key_type), nullptr);
    gf_drop_storable(ctx, v);
  }
  // A hit carries a reference of its own, dropped here so that the value can still reach zero when
  // the store lets go of it. After the drop only the pointer is compared with null; the value is
  // not read.
  bool found(pdf_object key) {
    void* v = gf_find_item(ctx, Cached::drop, key, &pdf_object_store_key_type);
    gf_drop_storable(ctx, static_cast<gf_storable*>(v));
    return v != nullptr;
  }
};

// Both documents are built from the same bytes and both keys are object 2, so only the document
// can tell them apart.
TEST_F(StoreKeyTest, ReferencesHashByDocumentAndNumber) {
  pdf_document* a = doc();
  pdf_document* b = doc();
  pdf_holder ra(ctx, pdf_new_reference(ctx, a, 2, 0)), rb(ctx, pdf_new_reference(ctx, b, 2, 0));
  // The hashes start zeroed, so members the key maker does not write compare equal in memcmp.
  gf_store_hash ha{}, hb{};
  EXPECT_EQ(pdf_make_object_store_key(ctx, &ha, ra.get()), 1);
  EXPECT_EQ(pdf_make_object_store_key(ctx, &hb, rb.get()), 1);
  EXPECT_NE(std::memcmp(&ha, &hb, sizeof ha), 0);
  EXPECT_NE(pdf_compare_object_store_keys(ctx, ra.get(), rb.get()), 0);
  pdf_holder again(ctx, pdf_new_reference(ctx, a, 2, 5));  // the generation is not hashed
  gf_store_hash hc{};
  pdf_make_object_store_key(ctx, &hc, again.get());
  EXPECT_EQ(std::memcmp(&ha, &hc, sizeof ha), 0);

  store(ra.get());
  EXPECT_TRUE(found(ra.get()));
  EXPECT_FALSE(found(rb.get()));
  char text[32];
  pdf_format_object_store_key(ctx, text, sizeof text, ra.get());
  EXPECT_STREQ(text, "(2 0 R)");
  gf_empty_store(ctx);
  pdf_release_document(ctx, a);
  pdf_release_document(ctx, b);
}

TEST_F(StoreKeyTest, NamesAndNumbersAreFoundByComparison) {
  pdf_holder name(ctx, pdf_new_name(ctx, "CustomSpace"));
  pdf_holder same(ctx, pdf_new_name(ctx, "CustomSpace"));
  pdf_holder number(ctx, pdf_new_int(ctx, 7));
  gf_store_hash h{};
  // A result of 0 says that no hash was made. The lookup with same, a second object made from the
  // same text, therefore has to succeed by comparing keys.
  EXPECT_EQ(pdf_make_object_store_key(ctx, &h, name.get()), 0);
  EXPECT_EQ(pdf_make_object_store_key(ctx, &h, number.get()), 0);
  store(name.get());
  EXPECT_TRUE(found(same.get()));
  EXPECT_FALSE(found(number.get()));
  gf_empty_store(ctx);
}

TEST_F(StoreKeyTest, DroppingADocumentRemovesExactlyItsEntries) {
  pdf_document* a = doc();
  pdf_document* b = doc();
  pdf_holder ra(ctx, pdf_new_reference(ctx, a, 2, 0)), rb(ctx, pdf_new_reference(ctx, b, 2, 0));
  pdf_holder free_name(ctx, pdf_new_name(ctx, "Loose"));
  // The holder drops what it holds, so it needs a kept reference to the resolved array. This key
  // belongs to document a without being a reference to one of its objects.
  pdf_holder array_of_a(ctx, pdf_keep_object(ctx, pdf_resolve_indirect(ctx, ra.get())));
  store(ra.get());
  store(rb.get());
  store(free_name.get());
  store(array_of_a.get());

  // The name belongs to no document: it stays when a closes and is reaped when the document asked
  // about is null.
  EXPECT_EQ(pdf_object_store_key_needs_reap(ctx, a, ra.get()), 1);
  EXPECT_EQ(pdf_object_store_key_needs_reap(ctx, a, free_name.get()), 0);
  EXPECT_EQ(pdf_object_store_key_needs_reap(ctx, nullptr, free_name.get()), 1);

  // The test gives up its own references to objects of a before a is released; the store's keys
  // for them are then left for the release to remove.
  ra.reset();
  array_of_a.reset();
  pdf_release_document(ctx, a);
  // The two are the values under the reference into a and under its array. The other two keys must
  // still be found after the release.
  EXPECT_EQ(Cached::freed, 2);
  EXPECT_TRUE(found(rb.get()));
  EXPECT_TRUE(found(free_name.get()));
  gf_empty_store(ctx);
  pdf_release_document(ctx, b);
}

// The built-in fonts' digests are kept between documents: asked in any
// order, each must be the digest of its own bytes and kind.
TEST_F(StoreKeyTest, StandardFontDigestsAreThoseOfTheirBytes) {
  pdf_document* d = catalog_only();
  // Returns the digest alone; a font that the search finds is dropped by the holder.
  auto digest_of = [&](gf_buffer* buf, int kind) {
    unsigned char digest[16];
    pdf_holder found(ctx, pdf_find_font_resource(ctx, d, kind, 0, buf, digest));
    return std::string(reinterpret_cast<const char*>(digest), 16);
  };
  // The second round asks again for digests that the first may have left behind, and mixing both
  // kinds within a round shows one kind being served the digest of the other.
  for (int round = 0; round < 2; round++) {
    for (const char* name : {"Helvetica", "Times-Roman", "Courier", "Symbol", "ZapfDingbats"}) {
      for (int kind : {1, 2}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(kind) + " round " + std::to_string(round));
        int len = 0;
        const unsigned char* data = gf_lookup_standard_font_data(name, &len);
        ASSERT_NE(data, nullptr);
        gf_buffer* built_in = gf_new_buffer_from_shared_data(ctx, data, size_t(len));
        // The copy has the same bytes at another address, so a digest remembered for the built-in
        // data is compared with one made for a buffer that is not that data.
        gf_buffer* copy = gf_new_buffer_from_copied_data(ctx, data, size_t(len));
        EXPECT_EQ(digest_of(built_in, kind), digest_of(copy, kind));
        gf_drop_buffer(ctx, built_in);
        gf_drop_buffer(ctx, copy);
      }
    }
  }
}

TEST_F(StoreKeyTest, FontDigestsTellSimpleFromCidAndFindTheInsertedFont) {
  pdf_document* d = catalog_only();
  const unsigned char bytes[] = "font program";
  // sizeof counts the terminating zero, so the font program is 13 bytes long.
  gf_buffer* buf = gf_new_buffer_from_copied_data(ctx, bytes, sizeof bytes);
  unsigned char simple[16], cid[16], none[16];
  EXPECT_EQ(pdf_find_font_resource(ctx, d, 1, 0, buf, simple), PDF_NULL);
  EXPECT_EQ(pdf_find_font_resource(ctx, d, 2, 0, buf, cid), PDF_NULL);
  // A null buffer still gives a digest, which must differ from that of a font program of the same
  // kind.
  EXPECT_EQ(pdf_find_font_resource(ctx, d, 1, 0, nullptr, none), PDF_NULL);
  EXPECT_NE(std::memcmp(simple, cid, 16), 0);
  EXPECT_NE(std::memcmp(simple, none, 16), 0);

  // The caller inserts a new font under the digest; the table owns that
  // reference and gives a new one to each later finder.
  pdf_object font = pdf_new_reference(ctx, d, 9, 0);
  gf_hash_insert(ctx, d->font_resources, simple, font);
  unsigned char again[16];
  pdf_holder hit(ctx, pdf_find_font_resource(ctx, d, 1, 0, buf, again));
  EXPECT_EQ(hit.get(), font);
  EXPECT_EQ(std::memcmp(simple, again, 16), 0);
  gf_drop_buffer(ctx, buf);
}

TEST_F(StoreKeyTest, ImageDigestsHashSamplesNotRowPadding) {
  // 2 x 2 gray images; the padding bytes of each 4-byte row differ.
  unsigned char a[] = {1, 2, 0xAA, 0xAA, 3, 4, 0xAA, 0xAA};
  unsigned char b[] = {1, 2, 0x55, 0x00, 3, 4, 0x11, 0x22};
  unsigned char c[] = {1, 2, 0xAA, 0xAA, 3, 5, 0xAA, 0xAA};
  // Each row is 4 bytes for 2 one-byte samples, so bytes 2, 3, 6 and 7 are padding. Arrays a and b
  // differ there alone and must agree, while c has 5 for 4 in its last sample and must not.
  auto digest_of = [&](unsigned char* samples) {
    gf_pixmap_holder pix(ctx, gf_new_pixmap_with_data(ctx, gf_device_gray(ctx), 2, 2, nullptr, 0, 4, samples));
    gf_image* image = gf_new_image_from_pixmap(ctx, pix.get(), nullptr);
    // A digest is 16 bytes, so the string is given that size before it is written into.
    std::string d(16, '\0');
    pdf_image_digest(ctx, image, reinterpret_cast<unsigned char*>(d.data()));
    gf_drop_image(ctx, image);
    return d;
  };
  EXPECT_EQ(digest_of(a), digest_of(b));
  EXPECT_NE(digest_of(a), digest_of(c));
}

}  // namespace

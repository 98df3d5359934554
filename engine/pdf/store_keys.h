// PDF objects as resource-store keys, and the digests through which written
// images and fonts reuse a resource the document already holds.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"
#include "engine/foundation/store.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct gf_buffer;
struct gf_image;

// Things loaded from a PDF object are stored under that object. References
// hash by document and object number; other objects are found by comparison.
extern const gf_store_key_ops pdf_object_store_key_type;

int pdf_make_object_store_key(gf_context* ctx, gf_store_hash* hash, void* key);
void* pdf_keep_object_store_key(gf_context* ctx, void* key);
void pdf_drop_object_store_key(gf_context* ctx, void* key);
int pdf_compare_object_store_keys(gf_context* ctx, void* a, void* b);
void pdf_format_object_store_key(gf_context* ctx, char* buf, size_t size, void* key);
// The gf_filter_store test of a closing document: arrays, dictionaries and
// references that belong to doc; any other key only when doc is null.
int pdf_object_store_key_needs_reap(gf_context* ctx, void* doc, void* key);

// MD5 of the image decoded at its full size, row by row, without the bytes
// that pad a row to its stride: equal samples give equal digests whatever
// their dictionaries say.
void pdf_image_digest(gf_context* ctx, gf_image* image, unsigned char digest[16]);

// The font-resource table's entry for the digest of (a, b, the buffer's
// bytes): a new reference to the object found, or null. The digest is written
// to the caller, who inserts a new font under it.
pdf_object pdf_find_font_resource(gf_context* ctx, pdf_document* doc, int a, int b, gf_buffer* buffer,
                                  unsigned char digest[16]);

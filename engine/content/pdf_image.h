// Image XObjects and inline images as gf_image objects: size, depth, masks,
// colour space, Decode array and colour key are read and checked here, the
// samples stay compressed for the devices to decode on demand. JPEG 2000
// images are decoded when they are loaded.
#pragma once

#include "engine/foundation/context.h"
#include "engine/image/image.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct gf_stream;

// A new reference to the image of an image XObject, from the resource store
// when it holds one, else loaded and stored under obj.
gf_image* pdf_load_image(gf_context* ctx, pdf_document* doc, pdf_object obj);

// The image of an image dictionary. resources (may be null) resolve a colour
// space given by name; inline is the content stream at the first data byte
// of an inline image (null for an XObject); is_mask is set while the image
// is the soft or stencil mask of another. Nothing is stored.
gf_image* pdf_load_image_from_stream(gf_context* ctx, pdf_document* doc, pdf_object resources,
                                     pdf_object dict, gf_stream* inline_stm, int is_mask);

int pdf_is_jpx_image(gf_context* ctx, pdf_object dict);
gf_image* pdf_load_jpx_image(gf_context* ctx, pdf_document* doc, pdf_object dict, int is_mask);

// Image files opened as documents: one page per sub-image of a TIFF or PNM
// file, one page for the other formats. A page draws its image so that it
// fills the page, whose size in points follows from the image's resolution.
#pragma once

#include "engine/foundation/document.h"

struct gf_stream;

extern const gf_document_handler gf_image_doc_handler;

// Reads the whole stream; marks the document opened in the SDK's settings.
gf_document* gf_open_image_document(gf_context* ctx, gf_stream* stream);

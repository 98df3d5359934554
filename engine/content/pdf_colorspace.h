// Colour spaces from PDF objects (names, arrays and ICC profile streams),
// cached in the resource store under their object, and a document's output
// intent.
//
// No colour-management engine is installed: an ICCBased space is its
// Alternate or the device space of its component count, CalGray, CalRGB and
// CalCMYK are the device spaces, and an output intent never yields a space.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/document.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

// A new reference to the space obj describes: the stored one, or a new one
// that is stored under obj.
gf_colorspace* pdf_load_colorspace(gf_context* ctx, pdf_object obj);
// The same without the store.
gf_colorspace* pdf_parse_colorspace(gf_context* ctx, pdf_object obj);
// An ICCBased profile stream: its Alternate (when allowed and loadable) or
// the device space of its N.
gf_colorspace* pdf_load_icc_colorspace(gf_context* ctx, pdf_object stream, int allow_alternate);

// 1 for a Separation or DeviceN space made by this loader (its colour
// starts at full tint).
int pdf_is_tint_colorspace(const gf_colorspace* cs);
// The alternate space of such a space (borrowed).
gf_colorspace* pdf_tint_alternate(const gf_colorspace* cs);

// The colour space of the first output intent's DestOutputProfile as a new
// reference, or null; a profile that cannot be read warns.
gf_colorspace* pdf_load_output_intent(gf_context* ctx, pdf_document* doc);
// The document's output-intent operation: the space cached in the document
// record (borrowed), loaded on first use.
gf_colorspace* pdf_document_output_intent(gf_context* ctx, gf_document* doc);

// Shading and tiling-pattern loading. Both are loaded once per PDF object
// and kept in the resource store under it. A shade samples its colour
// functions at load time (see engine/image/shade.h); a tiling pattern keeps
// its cell's content stream and resources for the run processor to run.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/store.h"
#include "engine/image/shade.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct pdf_pattern {
  gf_storable storable;
  int ismask;  // PaintType 2: the cell paints in the colour it is used with
  float xstep;
  float ystep;
  gf_matrix matrix;
  gf_rect bbox;
  pdf_document* document;  // not counted
  pdf_object resources;    // one reference; may be null
  pdf_object contents;     // the pattern object itself, one reference
  int id;                  // object number, 0 for a direct object
};

// A new reference to the shade of a shading dictionary or stream, or of a
// shading pattern (whose Matrix the shade takes).
gf_shade* pdf_load_shading(gf_context* ctx, pdf_document* doc, pdf_object obj);

// A new reference to the tiling pattern of obj. The record is in the store
// before its entries are read, so content that names the pattern again
// finds this record.
pdf_pattern* pdf_load_pattern(gf_context* ctx, pdf_document* doc, pdf_object obj);
pdf_pattern* pdf_keep_pattern(gf_context* ctx, pdf_pattern* pattern);
void pdf_release_pattern(gf_context* ctx, pdf_pattern* pattern);
// The pattern record's storable drop callback, which is also the store's
// value type of patterns: releases the resources and contents and frees.
void pdf_drop_pattern(gf_context* ctx, gf_storable* pattern);

using pdf_pattern_holder = gf_holder<pdf_pattern, pdf_release_pattern>;

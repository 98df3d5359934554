// PDF pages: loading a page behind the generic page interface, the page
// transform from PDF user space to device space (origin at the top left of
// the chosen page box, y growing downwards, user unit and rotation applied),
// the page bounds, and the default colour spaces of a page or a form.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/document.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/object.h"

struct pdf_document;
struct pdf_annot;
struct gf_default_colorspaces;

// Page flags: a try-later error stopped the transparency and overprint scan
// (contents incomplete), or the loading of links and annotations.
enum { PDF_PAGE_INCOMPLETE_CONTENTS = 1, PDF_PAGE_INCOMPLETE_ANNOTS = 2 };

struct pdf_page {
  gf_page super;
  pdf_document* doc;  // one reference
  pdf_object obj;     // the page object as the page tree gives it; one reference
  int number;         // from 0, as loaded
  int transparency;
  int overprint;
  int incomplete;
  // The links, read when first asked for (pdf_load_links): each resolves
  // its destination, which a document with many links and named
  // destinations pays for on every page, and searching pages needs none.
  gf_link* links;
  bool links_loaded;
  pdf_annot* annots;
  pdf_annot** annot_tailp;  // the last next field of the chain, for appending
};

// The page numbered from 0, with one reference. Errors of the page lookup go
// on; a try-later error while the annotations or the transparency scan load
// only marks the page incomplete.
pdf_page* pdf_load_page(gf_context* ctx, pdf_document* doc, int number);
// The same for the document's load-page slot.
gf_page* pdf_load_page_imp(gf_context* ctx, gf_document* doc, int number);
// An empty page of the document.
pdf_page* pdf_new_page(gf_context* ctx, pdf_document* doc);
pdf_page* pdf_keep_page(gf_context* ctx, pdf_page* page);
void pdf_drop_page(gf_context* ctx, pdf_page* page);
// The page's links, read on the first call (the load-links slot): a new
// reference for the caller. A link that cannot be read is left out; a
// try-later error goes on, and the next call tries again.
gf_link* pdf_load_links(gf_context* ctx, pdf_page* page);

// The drop slot: releases the links, the annotations, the page object and
// the document.
void pdf_drop_page_imp(gf_context* ctx, gf_page* page);

// The transform of a page object, and its bounds in user space when asked.
void pdf_page_transform(gf_context* ctx, pdf_object page_obj, gf_rect* bounds, gf_matrix* ctm);
// The bound slot: the bounds carried through the transform.
gf_rect* pdf_bound_page(gf_context* ctx, gf_page* page, gf_rect* r);

// The page's default colour spaces, one reference for the caller.
gf_default_colorspaces* pdf_load_default_colorspaces(gf_context* ctx, pdf_document* doc,
                                                     pdf_page* page);
// For a form: a changed copy when its resources have a ColorSpace
// dictionary, else the record with a new reference (null stays null).
gf_default_colorspaces* pdf_update_default_colorspaces(gf_context* ctx,
                                                       gf_default_colorspaces* d,
                                                       pdf_object resources);

using pdf_page_holder = gf_holder<pdf_page, pdf_drop_page>;

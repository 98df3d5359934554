// Link annotations and destinations.
//
// Every link target becomes one URI text: an internal destination "#page"
// or "#page,x,y" (1-based page, a point in the page's own coordinates), a
// link to another file "file://name" with "#page=N" or "#name", a URI action
// its URI (made absolute with the document's base URI). URI texts are new
// allocations the caller frees with gf_free.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/object.h"

struct pdf_document;
struct gf_link;

// A destination is followed through at most this many named lookups and D
// entries.
enum { PDF_MAX_DEST_DEPTH = 10 };

// The links of one page (0-based number, base transform), in the order of
// the Annots array. An entry that fails is skipped; a try-later error ends
// the building with that error.
gf_link* pdf_load_link_annotations(gf_context* ctx, pdf_document* doc, pdf_object annots, int page_number,
                                   const gf_matrix& page_ctm);
// One link annotation as a link, or null.
gf_link* pdf_load_link(gf_context* ctx, pdf_document* doc, pdf_object annot, int page_number,
                       const gf_matrix& page_ctm);

// The explicit destination (array, or indirect object) dest stands for, or
// null; depth counts the steps already taken.
pdf_object pdf_resolve_dest(gf_context* ctx, pdf_document* doc, pdf_object dest, int depth);
// URI text of a destination, or null (with a warning when it leads nowhere).
char* pdf_resolve_link_destination(gf_context* ctx, pdf_document* doc, pdf_object dest);
// "file://" URI text of a link's file entry (a name or a file dictionary)
// with the destination dest
// (null for none), or null.
char* pdf_parse_file_spec(gf_context* ctx, pdf_object file_spec, pdf_object dest);
// URI text of an action met on the 0-based page (-1 when not on a page), or
// null.
char* pdf_parse_link_action(gf_context* ctx, pdf_document* doc, pdf_object action, int page_number);

// 1 when the URI begins with lower-case letters (possibly none) and a colon:
// a target outside the document.
int pdf_is_external_link(const char* uri);

// The 0-based page an internal URI names (-1, with a warning, when it is not
// one) and, when x and y are given and the URI names a point, that point
// through the page's base transform.
int pdf_resolve_link(gf_context* ctx, pdf_document* doc, const char* uri, float* x, float* y);

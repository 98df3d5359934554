// The page tree: the page count, page objects by number, page numbers by
// object, the document's page map, attributes inherited from ancestor nodes,
// and whether resources use blending or overprint.
//
// Every walk guards against cycles with the objects' mark flag and clears
// each mark it set when it ends, also with an error.
#pragma once

#include "engine/foundation/context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

// The Count of the catalog's Pages node; 0 when missing.
int pdf_count_pages(gf_context* ctx, pdf_document* doc);
// The same for the document's count-pages slot, which throws when the
// catalog or its page tree cannot be found (a download cut before its last
// objects): such a file cannot be searched, where an empty page tree has
// no pages.
int pdf_count_tree_pages(gf_context* ctx, pdf_document* doc);

// Fills the document's page map (page index and object number of every page,
// sorted by object number) unless it exists.
void pdf_load_page_map(gf_context* ctx, pdf_document* doc);
// Drops what the last page lookup kept of its walk.
void pdf_forget_page_walk(gf_context* ctx, pdf_document* doc);

// The page object of a 0-based index as its parent's Kids hold it (borrowed);
// parent and pos, when given, receive the parent node and the page's place
// in its Kids.
pdf_object pdf_lookup_page_object(gf_context* ctx, pdf_document* doc, int index, pdf_object* parent = nullptr,
                                  int* pos = nullptr);
// The 0-based index of a page object, counted through its Parent chain.
int pdf_lookup_page_number(gf_context* ctx, pdf_document* doc, pdf_object page);
// The key's value in the node or its nearest ancestor (borrowed, not
// resolved); null when none has it.
pdf_object pdf_lookup_inherited_item(gf_context* ctx, pdf_object node, pdf_object key);

// Memoised in the resources object; a cycle counts as not using it.
int pdf_resources_use_blending(gf_context* ctx, pdf_object resources);
int pdf_resources_use_overprint(gf_context* ctx, pdf_object resources);
int pdf_extgstate_uses_blending(gf_context* ctx, pdf_object gstate);
int pdf_pattern_uses_blending(gf_context* ctx, pdf_object pattern);
int pdf_xobject_uses_blending(gf_context* ctx, pdf_object xobject);
int pdf_extgstate_uses_overprint(gf_context* ctx, pdf_object gstate);
int pdf_pattern_uses_overprint(gf_context* ctx, pdf_object pattern);

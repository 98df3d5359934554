// The document outline (bookmarks) as a tree of shared nodes.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

struct pdf_document;

struct gf_outline {
  int32_t refs;
  char* title;  // UTF-8, or null
  char* uri;    // the target in the link URI forms, or null
  int32_t page;  // 0-based page of an internal target, else -1
  float x, y;    // the target point through the page's base transform, else 0
  gf_outline* next;
  gf_outline* down;
  int32_t is_open;  // 1 when the item's Count is above 0
};

// The outline tree, or null when the document has none.
gf_outline* pdf_load_outline(gf_context* ctx, pdf_document* doc);
// The node chain of the item first and its Next siblings, with their
// children. A loop in a Next chain ends it at the first item met again; a
// First that leads back into an enclosing chain gives no children.
gf_outline* pdf_load_outline_items(gf_context* ctx, pdf_document* doc, pdf_object first);

// Drops one reference of each node along the next chain, up to the first
// node still referenced elsewhere; a freed node drops its down tree.
void gf_drop_outline(gf_context* ctx, gf_outline* outline);

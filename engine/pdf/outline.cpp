/*
 * Builds the bookmark tree from the catalog's Outlines entry and frees it again. pdf_load_outline
 * holds the document's page map while the items are read; pdf_load_outline_items walks each Next
 * chain in a loop and calls itself for a First, and fill_node gives every node its title and
 * target. A node belongs to its chain before it is filled, so a failure at any level releases what
 * that level has built and passes the error up.
 */
#include "engine/pdf/outline.h"

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/link.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/xref.h"

namespace {

// The node starts zeroed, so it can be dropped at any stage of filling: strings not yet set are
// null.
gf_outline* new_node(gf_context* ctx) {
  auto* node = static_cast<gf_outline*>(gf_malloc_no_throw(ctx, sizeof(gf_outline)));
  if (!node) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", size_t{1}, sizeof(gf_outline));
  std::memset(node, 0, sizeof *node);
  node->refs = 1;
  node->page = -1;
  return node;
}

// Dest takes precedence, and A is read only without it. An external target keeps page at -1.
void fill_node(gf_context* ctx, pdf_document* doc, gf_outline* node, pdf_object item) {
  if (pdf_object title = pdf_dict_get(ctx, item, PDF_NAME(Title))) node->title = pdf_text_string_to_utf8(ctx, title);
  if (pdf_object dest = pdf_dict_get(ctx, item, PDF_NAME(Dest)))
    node->uri = pdf_resolve_link_destination(ctx, doc, dest);
  else if (pdf_object action = pdf_dict_get(ctx, item, PDF_NAME(A)))
    node->uri = pdf_parse_link_action(ctx, doc, action, -1);
  if (node->uri && !pdf_is_external_link(node->uri))
    node->page = pdf_resolve_link(ctx, doc, node->uri, &node->x, &node->y);
}

}  // namespace

gf_outline* pdf_load_outline_items(gf_context* ctx, pdf_document* doc, pdf_object first) {
  gf_outline* head = nullptr;
  gf_outline** tail = &head;
  // Exactly the items this chain marked are unmarked. An item met again
  // that an enclosing chain marked keeps its mark, so a First leading back
  // up can never restart that chain.
  pdf_mark_scope marks(ctx);
  try {
    // One try per level: Firsts nested without end stop at the try limit.
    gf_try_scope guard(ctx);
    for (pdf_object item = first; item; item = pdf_dict_get(ctx, item, PDF_NAME(Next))) {
      // A broken or repeated item ends the chain but keeps the nodes already built.
      if (!pdf_is_dict(ctx, item) || !marks.mark(item)) break;
      gf_outline* node = new_node(ctx);
      *tail = node;
      tail = &node->next;
      fill_node(ctx, doc, node, item);
      if (pdf_object kids = pdf_dict_get(ctx, item, PDF_NAME(First))) {
        node->down = pdf_load_outline_items(ctx, doc, kids);
        // Only an item with children can be open; a Count of zero or below leaves it closed.
        node->is_open = pdf_to_int(ctx, pdf_dict_get(ctx, item, PDF_NAME(Count))) > 0;
      }
    }
  } catch (const gf_error& e) {
    gf_drop_outline(ctx, head);
    gf_rethrow_error(ctx, e);
  }
  return head;
}

gf_outline* pdf_load_outline(gf_context* ctx, pdf_document* doc) {
  pdf_load_page_map(ctx, doc);
  // Run on success and on failure alike; clearing the pointer and count leaves no reference to the
  // freed map.
  auto release_map = [&] {
    gf_free(ctx, doc->page_map);
    doc->page_map = nullptr;
    doc->page_map_count = 0;
  };
  gf_outline* outline = nullptr;
  try {
    gf_try_scope guard(ctx);
    pdf_object first = pdf_dict_get_key_path(ctx, pdf_document_trailer(ctx, doc),
                                             {PDF_NAME(Root), PDF_NAME(Outlines), PDF_NAME(First)});
    if (first) outline = pdf_load_outline_items(ctx, doc, first);
  } catch (const gf_error& e) {
    release_map();
    gf_rethrow_error(ctx, e);
  }
  release_map();
  return outline;
}

void gf_drop_outline(gf_context* ctx, gf_outline* outline) {
  while (outline) {
    // Read before the node can be freed. Siblings are handled by the loop, so only the depth of
    // the tree uses stack.
    gf_outline* next = outline->next;
    // A node still held elsewhere keeps its siblings reachable, so the rest of the chain must
    // stay.
    if (!gf_drop_reference(ctx, outline)) return;
    gf_drop_outline(ctx, outline->down);
    gf_free(ctx, outline->title);
    gf_free(ctx, outline->uri);
    gf_free(ctx, outline);
    outline = next;
  }
}

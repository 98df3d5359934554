/*
 * Finds the value of a key in a name tree, and with it the destination behind a name or string.
 * The catalog's Dests dictionary is asked first, otherwise the tree; there the kids of a node are
 * halved by their Limits, one kid is entered, and the descent ends with a search of a Names array.
 * The key is resolved before the search, so comparing resolves just the stored keys. Values come
 * back borrowed.
 */
#include "engine/pdf/name_tree.h"

#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/xref.h"

namespace {

int compare_keys(gf_context* ctx, pdf_object key, pdf_object other) {
  return pdf_compare_objects(ctx, key, pdf_resolve_indirect(ctx, other));
}

pdf_object lookup_in_names(gf_context* ctx, pdf_object names, pdf_object key) {
  // Keys and values alternate, so pair i sits at 2i and 2i + 1; an odd last entry belongs to no
  // pair and is ignored.
  int pairs = pdf_array_length(ctx, names) / 2;
  int low = 0, high = pairs - 1;
  while (low <= high) {
    int middle = (low + high) >> 1;
    int c = compare_keys(ctx, key, pdf_array_get(ctx, names, 2 * middle));
    if (c < 0)
      high = middle - 1;
    else if (c > 0)
      low = middle + 1;
    else
      return pdf_array_get(ctx, names, 2 * middle + 1);
  }
  // Unsorted leaves are common enough to be worth a scan.
  for (int i = 0; i < pairs; i++)
    if (compare_keys(ctx, key, pdf_array_get(ctx, names, 2 * i)) == 0) return pdf_array_get(ctx, names, 2 * i + 1);
  return PDF_NULL;
}

}  // namespace

pdf_object pdf_lookup_name_tree_node(gf_context* ctx, pdf_object node, pdf_object key) {
  key = pdf_resolve_indirect(ctx, key);
  pdf_object kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  pdf_object names = pdf_dict_get(ctx, node, PDF_NAME(Names));

  if (pdf_is_array(ctx, kids)) {
    // With Limits a-f, g-m and n-z the key "h" is neither below g nor above m, so the middle kid
    // is entered.
    int low = 0, high = pdf_array_length(ctx, kids) - 1;
    while (low <= high) {
      int middle = (low + high) >> 1;
      pdf_object kid = pdf_array_get(ctx, kids, middle);
      pdf_object limits = pdf_dict_get(ctx, kid, PDF_NAME(Limits));
      int n = pdf_is_array(ctx, limits) ? pdf_array_length(ctx, limits) : 0;
      pdf_object first = n > 0 ? pdf_array_get(ctx, limits, 0) : PDF_NULL;
      pdf_object last = n > 1 ? pdf_array_get(ctx, limits, 1) : PDF_NULL;
      // A missing limit compares as greater, so a kid without Limits is
      // never entered.
      if (first && compare_keys(ctx, key, first) < 0) {
        high = middle - 1;
      } else if (!first || !last || compare_keys(ctx, key, last) > 0) {
        low = middle + 1;
      } else {
        // The mark stays on node while its kid is searched. Finding it already set means the kids
        // have led back here, and only the node's own Names are left to try.
        pdf_mark_scope mark(ctx, node);
        if (mark.already_marked()) break;
        // Every level holds a try, so an absurdly deep tree ends at the try
        // limit rather than exhausting the stack.
        gf_try_scope guard(ctx);
        return pdf_lookup_name_tree_node(ctx, kid, key);
      }
    }
  }

  if (pdf_is_array(ctx, names)) return lookup_in_names(ctx, names, key);
  return PDF_NULL;
}

pdf_object pdf_lookup_name_tree(gf_context* ctx, pdf_document* doc, pdf_object key) {
  pdf_object root = pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root));
  pdf_object dests = pdf_dict_get(ctx, root, PDF_NAME(Dests));
  pdf_object names = pdf_dict_get(ctx, root, PDF_NAME(Names));
  key = pdf_resolve_indirect(ctx, key);

  // A Dests dictionary decides alone: the tree is not asked when the key is missing from it.
  if (dests) {
    if (pdf_is_name(ctx, key)) return pdf_dict_get(ctx, dests, key);
    if (pdf_is_string(ctx, key)) return pdf_dict_get_by_string(ctx, dests, pdf_string_bytes(ctx, key));
    return pdf_dict_get_by_string(ctx, dests, "");
  }
  if (names) return pdf_lookup_name_tree_node(ctx, pdf_dict_get(ctx, names, PDF_NAME(Dests)), key);
  return PDF_NULL;
}

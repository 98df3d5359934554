// The page tree: counting, lookups both ways, the page map, inherited
// attributes and the blending and overprint tests of resources.
#include "engine/pdf/page_tree.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/xref.h"

namespace {

// Finds pages in the document's page tree by index and by object, builds the map of all pages, and
// tests resources for blending and overprint. Lookups by index go down from the root and use each
// subtree's Count to skip it whole; lookups by object climb the Parent chain and add up what lies
// in front. The last walk down is kept in the document, so reading pages in order does not start
// at the root each time. The resource tests call each other through patterns and forms, and store
// each finished answer in the resources object. An object without a number of its own counts as 0
// here.
int object_number(gf_context* ctx, pdf_object obj) { return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0; }

bool has_type(gf_context* ctx, pdf_object obj, pdf_object type) {
  return pdf_name_equal(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), type) != 0;
}

pdf_object page_tree_root(gf_context* ctx, pdf_document* doc) {
  return pdf_dict_get_key_path(ctx, pdf_document_trailer(ctx, doc), {PDF_NAME(Root), PDF_NAME(Pages)});
}

int clamp_to_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The page map fills as pages are met, so a Count that lies costs only what
// the tree really holds.
struct page_map_builder {
  pdf_document* doc;
  int count;  // the pages the map may hold
  int filled = 0;
  int capacity = 0;

  // The callers check next against count before each call, so there is always room below the limit
  // when the array grows. With a count of 100 the capacity goes 16, 32, 64, 100. Both the pointer
  // and the number of entries are kept in the document, where pdf_load_page_map frees them after
  // an error.
  void add(gf_context* ctx, int index, int object) {
    if (filled == capacity) {
      int n = static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(16, int64_t{capacity} * 2)));
      doc->page_map = gf_realloc_array_of(ctx, doc->page_map, static_cast<size_t>(n));
      capacity = n;
    }
    doc->page_map[filled++] = {index, object};
    doc->page_map_count = filled;
  }

  // Each level is a try of its own, as the walk clears its mark in one, so
  // the try limit bounds the depth of a deep tree.
  int load_node(gf_context* ctx, pdf_object node, int next) {
    if (has_type(ctx, node, PDF_NAME(Pages))) {
      pdf_object kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      int n = pdf_array_length(ctx, kids);
      // As many kids as pages means one page for each kid, so the kids are entered by their object
      // numbers without a look at their types. Nothing is descended into, so this branch needs no
      // mark.
      if (n == pdf_to_int(ctx, pdf_dict_get(ctx, node, PDF_NAME(Count)))) {
        for (int i = 0; i < n; i++) {
          // More pages than the root's Count promised: the map is given up, not cut short.
          if (next >= count) gf_throw(ctx, GF_ERROR_GENERIC, "PG42:kids過多");
          add(ctx, next++, object_number(ctx, pdf_array_get(ctx, kids, i)));
        }
        return next;
      }
      try {
        gf_try_scope guard(ctx);
        // The mark lasts while the kids are walked, so a node met again below itself is a cycle,
        // while its release afterwards leaves the node free for other walks.
        pdf_mark_scope mark(ctx, node);
        if (mark.already_marked()) gf_throw(ctx, GF_ERROR_GENERIC, "PG54:page繰り返し");
        for (int i = 0; i < n; i++) next = load_node(ctx, pdf_array_get(ctx, kids, i), next);
      } catch (const gf_error&) {
        gf_rethrow(ctx);
      }
      return next;
    }
    if (has_type(ctx, node, PDF_NAME(Page))) {
      if (next >= count) gf_throw(ctx, GF_ERROR_GENERIC, "PG68:kids過多");
      add(ctx, next, object_number(ctx, node));
      return next + 1;
    }
    // Stricter than classify_kid: a node whose Type is neither Pages nor Page ends the whole map.
    gf_throw(ctx, GF_ERROR_GENERIC, "PG76:pageオブジェクトではない");
  }
};

enum class kid_kind { page, subtree };

kid_kind classify_kid(gf_context* ctx, pdf_object kid) {
  // Something that is no dictionary still takes up one index, so the pages after it keep their
  // numbers.
  if (!pdf_is_dict(ctx, kid)) {
    gf_warn(ctx, "non-page object in page tree (%s)", "");
    return kid_kind::page;
  }
  if (pdf_object type = pdf_dict_get(ctx, kid, PDF_NAME(Type))) {
    if (pdf_name_equal(ctx, type, PDF_NAME(Pages))) return kid_kind::subtree;
    if (!pdf_name_equal(ctx, type, PDF_NAME(Page)))
      gf_warn(ctx, "non-page object in page tree (%s)", pdf_to_name(ctx, type));
    return kid_kind::page;
  }
  // Without a Type the shape decides: Kids and no MediaBox make a subtree, and everything else is
  // a page, with a warning when both keys are missing.
  bool has_kids = pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != PDF_NULL;
  bool has_box = pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)) != PDF_NULL;
  if (has_kids && !has_box) return kid_kind::subtree;
  if (!has_kids && !has_box) gf_warn(ctx, "non-page object in page tree (%s)", "");
  return kid_kind::page;
}

using node_path = std::vector<pdf_object, gf_allocator<pdf_object>>;

// Keeps the walk that found a page for the next lookup; without room for it
// the next lookup walks from the root.
void remember_walk(gf_context* ctx, pdf_document* doc, const node_path& path, int kid, int index, int64_t first,
                   int64_t end) {
  pdf_object* kept = nullptr;
  try {
    gf_try_scope guard(ctx);
    // The only step that may fail comes before the kept walk is touched. A failure costs the next
    // lookup some speed, not this one its result.
    kept = gf_malloc_array_of<pdf_object>(ctx, path.size());
  } catch (const gf_error&) {
    pdf_forget_page_walk(ctx, doc);
    return;
  }
  // New references are taken before the old walk is dropped: after a resumed walk both paths hold
  // the same nodes, which must not lose their last reference in between.
  for (size_t i = 0; i < path.size(); i++) kept[i] = pdf_keep_object(ctx, path[i]);
  pdf_forget_page_walk(ctx, doc);
  doc->page_walk_path = kept;
  doc->page_walk_length = static_cast<int>(path.size());
  doc->page_walk_kid = kid;
  doc->page_walk_index = index;
  doc->page_walk_first = first;
  doc->page_walk_end = end;
  // A repair may change the objects, so a walk kept before one is not resumed after it.
  doc->page_walk_repaired = doc->repair_attempted;
}

// Walks down from the root, skipping whole subtrees by their Count. A later
// index inside the node that held the last page found goes on from that
// page: the nodes above chose that node for every index of its range, and
// the kids before the page were counted then. The kept nodes are marked
// again, so a cycle back into them ends as it would from the root.
pdf_object find_page_in_tree(gf_context* ctx, pdf_document* doc, pdf_object root, int index, pdf_object* parent,
                             int* pos) {
  pdf_mark_scope marks(ctx);
  node_path path{gf_allocator<pdf_object>(ctx)};
  pdf_object node = root;
  int start = 0;
  int64_t remaining = index;
  int64_t first = 0, end = INT64_MAX;  // the indices the node holds
  bool resumed = false;
  // Resuming needs the same root, no repair since, and an index after the last page but still
  // inside its node. An earlier or equal index starts at the root, as only the kids behind the
  // kept one can be counted on from here.
  if (doc->page_walk_length > 0 && doc->page_walk_path[0] == root && doc->page_walk_repaired == doc->repair_attempted &&
      index > doc->page_walk_index && index < doc->page_walk_end) {
    resumed = true;
    // A kept node that cannot be marked again ends the resumption. The marks set so far are
    // cleared, or the walk from the root would take its own nodes for a cycle.
    for (int i = 0; i < doc->page_walk_length && resumed; i++) resumed = marks.mark(doc->page_walk_path[i]);
    if (resumed) {
      path.assign(doc->page_walk_path, doc->page_walk_path + doc->page_walk_length);
      node = path.back();
      start = doc->page_walk_kid + 1;
      // Counted from the kid after the last page. If page 10 was kid 2 of a node holding 8 to 11,
      // a lookup of 11 starts at kid 3 with 0 pages to skip.
      remaining = index - doc->page_walk_index - 1;
      first = doc->page_walk_first;
      end = doc->page_walk_end;
    } else {
      marks.clear();
    }
  }
  for (;;) {
    pdf_object kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int n = pdf_array_length(ctx, kids);
    // A resumed node is already marked and in the path; marking it again would look like a cycle.
    if (!resumed) {
      if (n == 0) gf_throw(ctx, GF_ERROR_GENERIC, "PG139:不正ページツリー");
      if (!marks.mark(node)) gf_throw(ctx, GF_ERROR_GENERIC, "PG157:page繰り返し");
      path.push_back(node);
    }
    resumed = false;
    pdf_object next = PDF_NULL;
    int64_t next_count = 0;
    for (int i = start; i < n && !next; i++) {
      pdf_object kid = pdf_array_get(ctx, kids, i);
      if (classify_kid(ctx, kid) == kid_kind::subtree) {
        int count = pdf_to_int(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Count)));
        // The page lies in this subtree when fewer pages remain than it holds. Otherwise its Count
        // is taken off and none of its nodes are read.
        if (remaining < count) {
          next = kid;
          next_count = count;
        } else {
          remaining -= count;
        }
      } else if (remaining == 0) {
        // Written only when the page is found, so a failed lookup leaves the caller's variables as
        // they were.
        if (parent) *parent = node;
        if (pos) *pos = i;
        remember_walk(ctx, doc, path, i, index, first, end);
        return kid;
      } else {
        remaining--;
      }
    }
    // No kid reached the index: it is past the end, or a Count promised more pages than its node
    // has.
    if (!next) return PDF_NULL;
    // With index 11 and subtrees of 8 and 4 pages, 3 remain on entering the second, so it holds
    // the indices from 8 up to but not including 12.
    first = index - remaining;
    end = first + next_count;
    node = next;
    start = 0;
  }
}

int64_t count_pages_before_kid(gf_context* ctx, pdf_object node, int needle) {
  pdf_object kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  int n = pdf_array_length(ctx, kids);
  int64_t sum = 0;
  for (int i = 0; i < n; i++) {
    pdf_object kid = pdf_array_get(ctx, kids, i);
    // Kids are matched by object number, so the page or node must be an indirect object for its
    // own entry to be recognised.
    if (object_number(ctx, kid) == needle) return sum;
    if (has_type(ctx, kid, PDF_NAME(Pages))) {
      pdf_object count = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Count)));
      // A Count that is no integer, or is negative, would shift each page number after it, so the
      // lookup fails instead of returning a wrong one.
      if (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) < 0)
        gf_throw(ctx, GF_ERROR_GENERIC, "PG258:ページを計数不可");
      sum += pdf_to_int(ctx, count);
    } else {
      sum++;
    }
  }
  gf_throw(ctx, GF_ERROR_GENERIC, "PG265:kidが親kids array無し");
}

// The shape both resource tests share: memo, cycle guard, then the three
// resource kinds in order. Each level is a try of its own (the mark is
// cleared in it), so the try limit bounds the depth of nested forms.
template <class Extgstate, class Pattern, class Xobject>
int resources_use(gf_context* ctx, pdf_object res, int memo_bit, Extgstate extgstate, Pattern pattern,
                  Xobject xobject) {
  if (!res) return 0;
  int memo;
  // Forms often share resources, and the memo lets each dictionary be scanned once for each of the
  // two questions.
  if (pdf_object_memo(ctx, res, memo_bit, &memo)) return memo;
  int answer = 0;
  try {
    gf_try_scope guard(ctx);
    pdf_mark_scope mark(ctx, res);
    // Returns before the memo is stored: the outer call on this same dictionary is still scanning
    // and will record the answer itself.
    if (mark.already_marked()) return 0;
    auto any_value = [&](pdf_object key, auto test) {
      pdf_object dict = pdf_dict_get(ctx, res, key);
      int n = pdf_dict_length(ctx, dict);
      for (int i = 0; i < n; i++)
        if (test(ctx, pdf_dict_value_at(ctx, dict, i))) return true;
      return false;
    };
    // The first hit ends the scan, so the later kinds are not read once the answer is yes.
    answer = any_value(PDF_NAME(ExtGState), extgstate) || any_value(PDF_NAME(Pattern), pattern) ||
             any_value(PDF_NAME(XObject), xobject);
  } catch (const gf_error&) {
    // An error passes on before the memo is set, so a scan cut short, for example by a try-later
    // error, runs again next time.
    gf_rethrow(ctx);
  }
  pdf_set_object_memo(ctx, res, memo_bit, answer);
  return answer;
}

}  // namespace

int pdf_count_pages(gf_context* ctx, pdf_document* doc) {
  // Nothing is counted here: this is the number the file states, and the tree may hold more or
  // fewer pages.
  return pdf_to_int(ctx, pdf_dict_get_path(ctx, pdf_document_trailer(ctx, doc), "Root/Pages/Count"));
}

int pdf_count_tree_pages(gf_context* ctx, pdf_document* doc) {
  pdf_object root = pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root));
  if (!pdf_is_dict(ctx, root)) gf_throw(ctx, GF_ERROR_GENERIC, "PG243:カタログ無し");
  if (!pdf_is_dict(ctx, pdf_dict_get(ctx, root, PDF_NAME(Pages))))
    gf_throw(ctx, GF_ERROR_GENERIC, "PG245:ページツリー無し");
  return pdf_count_pages(ctx, doc);
}

void pdf_load_page_map(gf_context* ctx, pdf_document* doc) {
  if (doc->page_map) return;
  int count = pdf_count_pages(ctx, doc);
  // A negative Count would turn into a huge array size, so it is refused with the error of an
  // array too large to allocate.
  if (count < 0)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M89:配列領域サイズオーバーフロー(%zu x %zu)", static_cast<size_t>(count),
             sizeof(pdf_page_map_entry));
  doc->page_map_count = 0;
  page_map_builder builder{doc, count};
  try {
    gf_try_scope guard(ctx);
    builder.load_node(ctx, page_tree_root(ctx, doc), 0);
  } catch (const gf_error&) {
    // The partial map is removed, as its mere presence would make the next call take it for
    // complete.
    gf_free(ctx, doc->page_map);
    doc->page_map = nullptr;
    doc->page_map_count = 0;
    gf_rethrow(ctx);
  }
  // Entries with equal object numbers, such as several direct pages with 0, end up in no fixed
  // order.
  std::sort(doc->page_map, doc->page_map + doc->page_map_count,
            [](const pdf_page_map_entry& a, const pdf_page_map_entry& b) { return a.object < b.object; });
}

void pdf_forget_page_walk(gf_context* ctx, pdf_document* doc) {
  for (int i = 0; i < doc->page_walk_length; i++) pdf_drop_object(ctx, doc->page_walk_path[i]);
  gf_free(ctx, doc->page_walk_path);
  doc->page_walk_path = nullptr;
  doc->page_walk_length = 0;
}

pdf_object pdf_lookup_page_object(gf_context* ctx, pdf_document* doc, int index, pdf_object* parent, int* pos) {
  pdf_object root = page_tree_root(ctx, doc);
  if (!root) gf_throw(ctx, GF_ERROR_GENERIC, "PG227:ページツリー無し");
  pdf_object page = find_page_in_tree(ctx, doc, root, index, parent, pos);
  if (!page) gf_throw(ctx, GF_ERROR_GENERIC, "PG232:ページ(%d)無し", index);
  return page;
}

// Each level adds the pages in front of the node just left. A page with 2 siblings before it, in a
// node that follows a subtree of 8 pages, gets 2 + 8 = 10. The climb ends at the first node whose
// Parent is no dictionary.
int pdf_lookup_page_number(gf_context* ctx, pdf_document*, pdf_object page) {
  if (!has_type(ctx, page, PDF_NAME(Page))) gf_throw(ctx, GF_ERROR_GENERIC, "PG277:不正page object");
  int needle = object_number(ctx, page);
  int64_t total = 0;
  pdf_mark_scope marks(ctx);
  for (pdf_object node = pdf_dict_get(ctx, page, PDF_NAME(Parent)); pdf_is_dict(ctx, node);
       node = pdf_dict_get(ctx, node, PDF_NAME(Parent))) {
    if (!marks.mark(node)) gf_throw(ctx, GF_ERROR_GENERIC, "PG287:ページ繰り返し(親)");
    // Capped at each level, so the sum cannot overflow however large the stated Counts are.
    total = std::min<int64_t>(total + count_pages_before_kid(ctx, node, needle), INT_MAX);
    needle = object_number(ctx, node);
  }
  return clamp_to_int(total);
}

pdf_object pdf_lookup_inherited_item(gf_context* ctx, pdf_object node, pdf_object key) {
  pdf_mark_scope marks(ctx);
  while (node) {
    // The value is tested before the mark, so a cycle among the parents throws only when no node
    // on it has the key.
    if (pdf_object value = pdf_dict_get(ctx, node, key)) return value;
    if (!marks.mark(node)) gf_throw(ctx, GF_ERROR_GENERIC, "PG389:ページ繰り返し(親)");
    node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
  }
  return PDF_NULL;
}

int pdf_extgstate_uses_blending(gf_context* ctx, pdf_object gstate) {
  pdf_object bm = pdf_dict_get(ctx, gstate, PDF_NAME(BM));
  // A BM of any form other than the name Normal counts as blending.
  return bm && !pdf_name_equal(ctx, bm, PDF_NAME(Normal));
}

int pdf_pattern_uses_blending(gf_context* ctx, pdf_object pattern) {
  // Tiling patterns bring their own Resources and shading patterns an ExtGState, so both places
  // are tested.
  return pdf_resources_use_blending(ctx, pdf_dict_get(ctx, pattern, PDF_NAME(Resources))) ||
         pdf_extgstate_uses_blending(ctx, pdf_dict_get(ctx, pattern, PDF_NAME(ExtGState)));
}

int pdf_xobject_uses_blending(gf_context* ctx, pdf_object xobject) {
  // A transparency group is enough by itself; the form's resources are scanned only without one.
  return pdf_name_equal(ctx, pdf_dict_get_key_path(ctx, xobject, {PDF_NAME(Group), PDF_NAME(S)}),
                        PDF_NAME(Transparency)) ||
         pdf_resources_use_blending(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)));
}

int pdf_extgstate_uses_overprint(gf_context* ctx, pdf_object gstate) {
  // Compared by identity with the one PDF_TRUE object, so a reference has to be resolved first.
  return pdf_resolve_indirect(ctx, pdf_dict_get(ctx, gstate, PDF_NAME(OP))) == PDF_TRUE;
}

int pdf_pattern_uses_overprint(gf_context* ctx, pdf_object pattern) {
  return pdf_resources_use_overprint(ctx, pdf_dict_get(ctx, pattern, PDF_NAME(Resources))) ||
         pdf_extgstate_uses_overprint(ctx, pdf_dict_get(ctx, pattern, PDF_NAME(ExtGState)));
}

int pdf_resources_use_blending(gf_context* ctx, pdf_object resources) {
  // Blending and overprint have a memo bit each, so both answers can be kept in the same resources
  // object.
  return resources_use(ctx, resources, PDF_FLAG_MEMO_BLENDING, pdf_extgstate_uses_blending,
                       pdf_pattern_uses_blending, pdf_xobject_uses_blending);
}

int pdf_resources_use_overprint(gf_context* ctx, pdf_object resources) {
  return resources_use(ctx, resources, PDF_FLAG_MEMO_OVERPRINT, pdf_extgstate_uses_overprint,
                       pdf_pattern_uses_overprint, [](gf_context* c, pdf_object xobject) {
                         // A form's group plays no part in overprint, so only its nested resources
                         // are scanned.
                         return pdf_resources_use_overprint(c, pdf_dict_get(c, xobject, PDF_NAME(Resources)));
                       });
}

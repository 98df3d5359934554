/*
 * Turns the link annotations, actions and destinations of a PDF into URI texts, and an internal
 * URI back into a page and a point. Loading goes from the Annots array to one annotation, then
 * through its destination or action, and the resulting text is wrapped in a link. A destination is
 * followed to its explicit form before page and position are read from it. Pages are 0-based in
 * the code and 1-based in the texts: writers add one, pdf_resolve_link takes it off again.
 */
#include "engine/pdf/link.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/document.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/name_tree.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/xref.h"

namespace {

enum { URI_TEXT_SIZE = 256 };

// atoi without its undefined overflow: the leading decimal number, clamped.
int leading_int(const char* s) {
  // strtol stops at LONG_MAX or LONG_MIN on overflow, so 99999999999 ends as 2147483647 after the
  // clamp; a text without a number gives 0.
  long v = std::strtol(s, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// The page map holds (page, object number) sorted by number.
int page_from_map(pdf_document* doc, int num) {
  const pdf_page_map_entry* map = doc->page_map;
  int low = 0, high = doc->page_map_count - 1;
  while (low <= high) {
    int middle = (low + high) >> 1;
    if (num < map[middle].object)
      high = middle - 1;
    else if (num > map[middle].object)
      low = middle + 1;
    else
      return map[middle].page;
  }
  return -1;
}

int page_of_object(gf_context* ctx, pdf_document* doc, pdf_object page) {
  try {
    gf_try_scope guard(ctx);
    if (doc->page_map) return page_from_map(doc, pdf_to_num(ctx, page));
    return pdf_lookup_page_number(ctx, doc, page);
  } catch (const gf_error& e) {
    // Try-later has to reach the caller: as -1 it would pass for a target that has no page.
    if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
    return -1;
  }
}

char* page_uri(gf_context* ctx, int page) { return gf_asprintf(ctx, "#%d", page + 1); }

// PrevPage and NextPage are relative to page_number and stop at the ends: with 5 pages, NextPage
// on page 4 gives "#5" again. Without a current page (page_number below 0) both give null.
char* named_action(gf_context* ctx, pdf_document* doc, pdf_object action, int page_number) {
  pdf_object n = pdf_dict_get(ctx, action, PDF_NAME(N));
  int page = -1;
  if (pdf_name_equal(ctx, n, PDF_NAME(FirstPage))) {
    page = 0;
  } else if (pdf_name_equal(ctx, n, PDF_NAME(LastPage))) {
    page = pdf_count_pages(ctx, doc) - 1;
  } else if (pdf_name_equal(ctx, n, PDF_NAME(PrevPage))) {
    if (page_number >= 0) page = std::max(page_number - 1, 0);
  } else if (pdf_name_equal(ctx, n, PDF_NAME(NextPage))) {
    if (page_number >= 0) page = std::min(page_number + 1, pdf_count_pages(ctx, doc) - 1);
  }
  // A document without pages has no page to name.
  return page >= 0 ? page_uri(ctx, page) : nullptr;
}

char* uri_action(gf_context* ctx, pdf_document* doc, pdf_object action) {
  const char* uri = pdf_dict_get_string_bytes(ctx, action, PDF_NAME(URI));
  if (pdf_is_external_link(uri)) return gf_strdup(ctx, uri);
  pdf_object root = pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root));
  pdf_object base_obj = pdf_dict_get_by_string(ctx, pdf_dict_get(ctx, root, PDF_NAME(URI)), "Base");
  const char* base = pdf_is_string(ctx, base_obj) ? pdf_string_bytes(ctx, base_obj) : "file://";
  size_t nb = std::strlen(base), nu = std::strlen(uri);
  char* text = static_cast<char*>(gf_malloc(ctx, nb + nu + 1));
  std::memcpy(text, base, nb);
  std::memcpy(text + nb, uri, nu + 1);
  return text;
}

}  // namespace

// The scan stops at the first character that is no lower-case letter: "mailto:x" stops at the
// colon and gives 1, "page.html" at the dot and gives 0.
int pdf_is_external_link(const char* uri) {
  while (*uri >= 'a' && *uri <= 'z') uri++;
  return *uri == ':';
}

pdf_object pdf_resolve_dest(gf_context* ctx, pdf_document* doc, pdf_object dest, int depth) {
  // The count ends chains that lead back to themselves, such as a name that stands for itself. An
  // array reached after ten steps is still returned; one more name or D entry gives null.
  while (depth <= PDF_MAX_DEST_DEPTH) {
    depth++;
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))
      return pdf_resolve_dest(ctx, doc, pdf_lookup_name_tree(ctx, doc, dest), depth);
    if (pdf_is_array(ctx, dest)) return dest;
    if (!pdf_is_dict(ctx, dest)) return pdf_is_indirect(ctx, dest) ? dest : PDF_NULL;
    dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  }
  return PDF_NULL;
}

char* pdf_resolve_link_destination(gf_context* ctx, pdf_document* doc, pdf_object dest) {
  pdf_object d = pdf_resolve_dest(ctx, doc, dest, 0);
  if (!d) {
    gf_warn(ctx, "undefined link destination");
    return nullptr;
  }
  pdf_object first = pdf_array_get(ctx, d, 0);
  int page = pdf_is_int(ctx, first) ? pdf_to_int(ctx, first) : page_of_object(ctx, doc, first);

  // The meaning of the later entries depends on the fit name. XYZ has left and top at 2 and 3;
  // FitR has left, bottom, right and top at 2 to 5, so its upper left corner is 2 and 5. The
  // others give one edge or none, and a coordinate not given stays 0.
  pdf_object fit = pdf_array_get(ctx, d, 1);
  int x = 0, y = 0;
  if (pdf_name_equal(ctx, fit, PDF_NAME(XYZ))) {
    x = pdf_array_get_int(ctx, d, 2);
    y = pdf_array_get_int(ctx, d, 3);
  } else if (pdf_name_equal(ctx, fit, PDF_NAME(FitR))) {
    x = pdf_array_get_int(ctx, d, 2);
    y = pdf_array_get_int(ctx, d, 5);
  } else if (pdf_name_equal(ctx, fit, PDF_NAME(FitH)) || pdf_name_equal(ctx, fit, PDF_NAME(FitBH))) {
    y = pdf_array_get_int(ctx, d, 2);
  } else if (pdf_name_equal(ctx, fit, PDF_NAME(FitV)) || pdf_name_equal(ctx, fit, PDF_NAME(FitBV))) {
    x = pdf_array_get_int(ctx, d, 2);
  }
  if (page < 0) return nullptr;

  char text[URI_TEXT_SIZE];
  // For page 2 with XYZ 72 700 the text is "#3,72,700". The point 0,0 is written like no point at
  // all, as "#3".
  if (x != 0 || y != 0)
    gf_snprintf(text, sizeof text, "#%d,%d,%d", page + 1, x, y);
  else
    gf_snprintf(text, sizeof text, "#%d", page + 1);
  return gf_strdup(ctx, text);
}

char* pdf_parse_file_spec(gf_context* ctx, pdf_object file_spec, pdf_object dest) {
  pdf_object filename = PDF_NULL;
  if (pdf_is_string(ctx, file_spec)) {
    filename = file_spec;
  } else if (pdf_is_dict(ctx, file_spec)) {
    filename = pdf_dict_get(ctx, file_spec, PDF_NAME(DOS));
    if (!filename) filename = pdf_dict_get(ctx, file_spec, PDF_NAME(UF));
    if (!filename) filename = pdf_dict_get(ctx, file_spec, PDF_NAME(F));
  }
  if (!pdf_is_string(ctx, filename)) {
    gf_warn(ctx, "cannot parse file specification");
    return nullptr;
  }

  char* path = pdf_text_string_to_utf8(ctx, filename);
  gf_block_guard path_guard(ctx, path);
  // A plain string has no FS entry and so counts as a path; only a dictionary whose FS is URL
  // keeps its slashes.
  if (!pdf_name_equal(ctx, pdf_dict_get(ctx, file_spec, PDF_NAME(FS)), PDF_NAME(URL))) {
    // A PDF path "/c/dir/file" names the drive letter c.
    unsigned char letter = static_cast<unsigned char>(path[0] ? path[1] : 0);
    // The rewrite keeps the length and works in place: "/c/dir/file" becomes "c:/dir/file", and
    // the loop below turns the slashes. Or-ing 0x20 folds upper case to lower; path[2] is read
    // only after a letter in path[1].
    if (path[0] == '/' && ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z') && path[2] == '/') {
      path[0] = path[1];
      path[1] = ':';
    }
    for (char* p = path; *p; p++)
      if (*p == '/') *p = '\\';
  }

  // Stays empty for a null destination. An array holds a 0-based page number, so [4 /Fit] gives
  // "#page=5"; names and strings are passed on unresolved, as they belong to the other file.
  char frag[URI_TEXT_SIZE] = "";
  if (pdf_is_array(ctx, dest))
    gf_snprintf(frag, sizeof frag, "#page=%d", pdf_array_get_int(ctx, dest, 0) + 1);
  else if (pdf_is_name(ctx, dest))
    gf_snprintf(frag, sizeof frag, "#%s", pdf_to_name(ctx, dest));
  else if (pdf_is_string(ctx, dest))
    gf_snprintf(frag, sizeof frag, "#%s", pdf_string_bytes(ctx, dest));

  size_t np = std::strlen(path), nf = std::strlen(frag), size = np + nf + 8;
  char* uri = static_cast<char*>(gf_malloc_no_throw(ctx, size));
  if (!uri) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", size);
  std::memcpy(uri, "file://", 7);
  std::memcpy(uri + 7, path, np);
  std::memcpy(uri + 7 + np, frag, nf + 1);
  return uri;
}

// The S entry selects the handling. Only GoTo resolves its D entry in this document, page_number
// matters to Named alone, and a type not listed gives null.
char* pdf_parse_link_action(gf_context* ctx, pdf_document* doc, pdf_object action, int page_number) {
  if (!action) return nullptr;
  pdf_object s = pdf_dict_get(ctx, action, PDF_NAME(S));
  if (pdf_name_equal(ctx, s, PDF_NAME(GoTo)))
    return pdf_resolve_link_destination(ctx, doc, pdf_dict_get(ctx, action, PDF_NAME(D)));
  if (pdf_name_equal(ctx, s, PDF_NAME(URI))) return uri_action(ctx, doc, action);
  if (pdf_name_equal(ctx, s, PDF_NAME(Launch)))
    return pdf_parse_file_spec(ctx, pdf_dict_get(ctx, action, PDF_NAME(F)), PDF_NULL);
  if (pdf_name_equal(ctx, s, PDF_NAME(GoToR)))
    return pdf_parse_file_spec(ctx, pdf_dict_get(ctx, action, PDF_NAME(F)), pdf_dict_get(ctx, action, PDF_NAME(D)));
  if (pdf_name_equal(ctx, s, PDF_NAME(Named))) return named_action(ctx, doc, action, page_number);
  return nullptr;
}

gf_link* pdf_load_link(gf_context* ctx, pdf_document* doc, pdf_object annot, int page_number,
                       const gf_matrix& page_ctm) {
  if (!pdf_name_equal(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) return nullptr;
  pdf_object rect_obj = pdf_dict_get(ctx, annot, PDF_NAME(Rect));
  if (!rect_obj) return nullptr;
  gf_rect rect = pdf_to_rect(ctx, rect_obj);
  gf_transform_rect(&rect, &page_ctm);

  char* uri = nullptr;
  // Dest wins over A, and A over the additional actions, where mouse-up (U) is tried before
  // mouse-down (D).
  if (pdf_object dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest))) {
    uri = pdf_resolve_link_destination(ctx, doc, dest);
  } else if (pdf_object action = pdf_dict_get(ctx, annot, PDF_NAME(A))) {
    uri = pdf_parse_link_action(ctx, doc, action, page_number);
  } else {
    pdf_object aa = pdf_dict_get(ctx, annot, PDF_NAME(AA));
    pdf_object up = pdf_dict_get(ctx, aa, PDF_NAME(U));
    uri = pdf_parse_link_action(ctx, doc, up ? up : pdf_dict_get(ctx, aa, PDF_NAME(D)), page_number);
  }
  if (!uri) return nullptr;
  gf_block_guard uri_guard(ctx, uri);
  return gf_new_link(ctx, rect, &doc->super, uri);
}

gf_link* pdf_load_link_annotations(gf_context* ctx, pdf_document* doc, pdf_object annots, int page_number,
                                   const gf_matrix& page_ctm) {
  gf_link* head = nullptr;
  // tail is the pointer to fill next, first head and then the last link's next, so appending keeps
  // the order and needs no special first case.
  gf_link** tail = &head;
  int n = pdf_array_length(ctx, annots);
  for (int i = 0; i < n; i++) {
    gf_link* link = nullptr;
    try {
      gf_try_scope guard(ctx);
      link = pdf_load_link(ctx, doc, pdf_array_get(ctx, annots, i), page_number, page_ctm);
    } catch (const gf_error& e) {
      if (e.code() == GF_ERROR_TRY_LATER) {
        // The partial list never reaches the caller when the error goes on, so it is dropped here.
        gf_drop_link(ctx, head);
        gf_rethrow_error(ctx, e);
      }
    }
    if (link) {
      *tail = link;
      tail = &link->next;
    }
  }
  return head;
}

int pdf_resolve_link(gf_context* ctx, pdf_document* doc, const char* uri, float* x, float* y) {
  if (!uri || uri[0] != '#') {
    gf_warn(ctx, "unknown link uri '%s'", uri ? uri : "");
    return -1;
  }
  // "#12,30,40" gives 12 here, then 30 after the first comma and 40 after the last. A fragment
  // that does not begin with a number gives 0 and so returns -1.
  int page = leading_int(uri + 1);
  const char* first_comma = std::strchr(uri, ',');
  // Without a point x and y are left as they were, and no page object is looked up.
  if ((!x && !y) || !first_comma) return page - 1;

  int px = leading_int(first_comma + 1);
  int py = leading_int(std::strrchr(uri, ',') + 1);
  pdf_object page_obj = pdf_lookup_page_object(ctx, doc, page - 1);
  gf_matrix ctm;
  pdf_page_transform(ctx, page_obj, nullptr, &ctm);
  // With a = 1, d = -1, f = 792 and the rest 0, the point 72,700 goes to 72,92.
  if (x) *x = ctm.a * px + ctm.c * py + ctm.e;
  if (y) *y = ctm.b * px + ctm.d * py + ctm.f;
  return page - 1;
}

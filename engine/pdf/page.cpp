// PDF pages: loading, transform, bounds and default colour spaces.
#include "engine/pdf/page.h"

#include <algorithm>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/content_hooks.h"
#include "engine/pdf/document.h"
#include "engine/pdf/link.h"
#include "engine/pdf/page_tree.h"

namespace {

// Turns a page object of the page tree into a page and works out where it lies on the device. The
// settings choose a page box, and one transform then flips, turns and shifts it to the origin; the
// bounds and the links share that transform. Loading attaches the annotations before it scans for
// blending and overprint, because the scan reads their appearances as well as the page's
// resources, while links wait until they are asked for. The slots set in a new page cast between
// gf_page and pdf_page, which relies on super staying the first field.
bool empty_box(const gf_rect& r) { return r.x0 == r.x1 || r.y0 == r.y1; }

// The lookup climbs the Parent chain, so a box set on a Pages node serves the pages below it that
// have none of their own.
gf_rect inherited_box(gf_context* ctx, pdf_object page, pdf_object key) {
  return pdf_to_rect(ctx, pdf_lookup_inherited_item(ctx, page, key));
}

gf_rect media_box(gf_context* ctx, pdf_object page) {
  gf_rect r = inherited_box(ctx, page, PDF_NAME(MediaBox));
  return empty_box(r) ? gf_rect{0, 0, 612, 792} : r;
}

gf_rect crop_box(gf_context* ctx, pdf_object page) {
  gf_rect r = inherited_box(ctx, page, PDF_NAME(CropBox));
  return empty_box(r) ? media_box(ctx, page) : r;
}

// The page box the settings ask for: 0 MediaBox, 1 CropBox, 2 BleedBox,
// 3 TrimBox, 4 ArtBox, 5 the MediaBox clipped by the CropBox.
gf_rect page_box(gf_context* ctx, pdf_object page) {
  qm_context* tree = qm_tree(ctx);
  // Without a tree or settings the choice is 0, and a number outside 1 to 5 also ends at the
  // MediaBox through the default case.
  int which = tree && tree->settings ? tree->settings->page_box : 0;
  switch (which) {
    case 1:
      return crop_box(ctx, page);
    case 2:
    case 3:
    case 4: {
      pdf_object key = which == 2 ? PDF_NAME(BleedBox) : which == 3 ? PDF_NAME(TrimBox) : PDF_NAME(ArtBox);
      gf_rect r = inherited_box(ctx, page, key);
      // These three fall back to the CropBox first and reach the MediaBox only through it.
      return empty_box(r) ? crop_box(ctx, page) : r;
    }
    case 5: {
      gf_rect r = media_box(ctx, page);
      // Read without the fallback of crop_box, as an absent CropBox here means that nothing is
      // clipped.
      gf_rect crop = inherited_box(ctx, page, PDF_NAME(CropBox));
      if (!empty_box(crop)) gf_intersect_rect(&r, &crop);
      return r;
    }
    default:
      return media_box(ctx, page);
  }
}

// Rotate as a quarter turn: negative values count back from 360, values of
// 360 and more wrap, and the rest rounds to the nearest quarter.
int quarter_turn(int r) {
  // -90 gives 360 - 90 = 270. The 64-bit negation keeps the lowest int from overflowing, and -360
  // gives 360, which the next line wraps to 0.
  if (r < 0) r = 360 - (-(int64_t)r % 360);
  if (r >= 360) r %= 360;
  // Halves round up: 44 gives 0 and 45 gives 90. From 315 on the result is 360, the same turn as
  // 0.
  int q = (r + 45) / 90 * 90;
  return q == 360 ? 0 : q;
}

void drop_page_slot(gf_context* ctx, gf_page* page) { pdf_drop_page_imp(ctx, page); }

gf_link* load_links_slot(gf_context* ctx, gf_page* page) {
  return pdf_load_links(ctx, reinterpret_cast<pdf_page*>(page));
}

gf_annot* first_annot_slot(gf_context* ctx, gf_page* page) {
  return reinterpret_cast<gf_annot*>(pdf_first_annot(ctx, reinterpret_cast<pdf_page*>(page)));
}

// The page's resources, and those of each annotation's current appearance,
// tested with one of the page tree's resource tests.
int page_uses(gf_context* ctx, pdf_page* page, pdf_object resources,
              int (*test)(gf_context*, pdf_object)) {
  // The page's own resources come first, so a hit there spares the walk over the annotations. The
  // annotations must already be attached to the page.
  if (test(ctx, resources)) return 1;
  for (pdf_annot* a = page->annots; a; a = a->next)
    if (a->ap && test(ctx, pdf_dict_get(ctx, a->ap, PDF_NAME(Resources)))) return 1;
  return 0;
}

}  // namespace

void pdf_page_transform(gf_context* ctx, pdf_object page, gf_rect* bounds_out, gf_matrix* ctm) {
  pdf_object unit = pdf_dict_get(ctx, page, PDF_NAME(UserUnit));
  float u = pdf_is_real(ctx, unit) ? pdf_to_real(ctx, unit) : 1;

  gf_rect box = page_box(ctx, page);
  // A box may name its corners in either order. Unsorted, a reversed box would show a negative
  // width and be replaced by the unit square below.
  gf_rect bounds = {std::min(box.x0, box.x1), std::min(box.y0, box.y1), std::max(box.x0, box.x1),
                    std::max(box.y0, box.y1)};
  // Less than one unit in either direction is no usable page, so callers get at least a 1 by 1
  // box.
  if (bounds.x1 - bounds.x0 < 1 || bounds.y1 - bounds.y0 < 1) bounds = {0, 0, 1, 1};
  if (bounds_out) *bounds_out = bounds;

  int q = quarter_turn(pdf_to_int(ctx, pdf_lookup_inherited_item(ctx, page, PDF_NAME(Rotate))));
  *ctm = {u, 0, 0, -u, 0, 0};
  // The turn applies in user space, before the scale and flip, so the clockwise Rotate goes in
  // negated.
  gf_pre_rotate(ctm, float(-q));
  gf_rect r = bounds;
  // The turned and flipped box shows how far the page lies from the origin. For 612 by 792 with no
  // turn and a unit of 1, y runs from -792 to 0, so f becomes 792 and the page's top edge lands on
  // y = 0.
  gf_transform_rect(&r, ctm);
  ctm->e -= r.x0;
  ctm->f -= r.y0;
}

gf_rect* pdf_bound_page(gf_context* ctx, gf_page* gpage, gf_rect* r) {
  auto* page = reinterpret_cast<pdf_page*>(gpage);
  gf_matrix ctm;
  // r first receives the user-space bounds and is then transformed in place, so it must not be
  // null.
  pdf_page_transform(ctx, page->obj, r, &ctm);
  return gf_transform_rect(r, &ctm);
}

pdf_page* pdf_new_page(gf_context* ctx, pdf_document* doc) {
  auto* page = gf_malloc_struct<pdf_page>(ctx);
  page->super.refs = 1;
  page->super.drop_page = drop_page_slot;
  page->super.bound_page = pdf_bound_page;
  page->super.run_page_contents = pdf_content.run_page;
  page->super.load_links = load_links_slot;
  page->super.first_annot = first_annot_slot;
  page->doc = pdf_keep_document(ctx, doc);
  // With no annotations yet, the tail is the head field itself, so the first append needs no
  // special case.
  page->annot_tailp = &page->annots;
  return page;
}

pdf_page* pdf_keep_page(gf_context* ctx, pdf_page* page) { return gf_keep(ctx, page); }

void pdf_drop_page(gf_context* ctx, pdf_page* page) {
  if (page) gf_drop_page(ctx, &page->super);
}

void pdf_drop_page_imp(gf_context* ctx, gf_page* gpage) {
  auto* page = reinterpret_cast<pdf_page*>(gpage);
  // The document goes last, so the page's reference holds it while the links, annotations and page
  // object are let go.
  gf_drop_link(ctx, page->links);
  pdf_drop_annotations(ctx, page->annots);
  pdf_drop_object(ctx, page->obj);
  pdf_release_document(ctx, page->doc);
}

pdf_page* pdf_load_page(gf_context* ctx, pdf_document* doc, int number) {
  // Looked up before the page is made, so a bad number throws with nothing allocated. The object
  // is borrowed, hence the new reference taken for the page below.
  pdf_object obj = pdf_lookup_page_object(ctx, doc, number, nullptr, nullptr);
  pdf_page_holder page(ctx, pdf_new_page(ctx, doc));
  page->obj = pdf_keep_object(ctx, obj);
  page->number = number;

  // Annotations and the scan have a try each: a try-later error in the first still lets the second
  // run. Any other error goes on, and the holder drops the half-loaded page.
  try {
    gf_try_scope guard(ctx);
    pdf_object annots = pdf_dict_get(ctx, obj, PDF_NAME(Annots));
    if (annots) pdf_load_annotations(ctx, page.get(), annots);
  } catch (const gf_error& e) {
    if (e.code() != GF_ERROR_TRY_LATER) gf_rethrow(ctx);
    page->incomplete |= PDF_PAGE_INCOMPLETE_ANNOTS;
  }

  try {
    gf_try_scope guard(ctx);
    pdf_object resources = pdf_lookup_inherited_item(ctx, obj, PDF_NAME(Resources));
    // A transparency group on the page itself settles the question without a scan of the
    // resources.
    pdf_object group_s = pdf_dict_get_key_path(ctx, obj, {PDF_NAME(Group), PDF_NAME(S)});
    if (pdf_name_equal(ctx, group_s, PDF_NAME(Transparency)))
      page->transparency = 1;
    else
      page->transparency = page_uses(ctx, page.get(), resources, pdf_resources_use_blending);
    page->overprint = page_uses(ctx, page.get(), resources, pdf_resources_use_overprint);
  } catch (const gf_error& e) {
    if (e.code() != GF_ERROR_TRY_LATER) gf_rethrow(ctx);
    page->incomplete |= PDF_PAGE_INCOMPLETE_CONTENTS;
  }
  return page.release();
}

gf_link* pdf_load_links(gf_context* ctx, pdf_page* page) {
  if (!page->links_loaded) {
    pdf_object annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    if (annots) {
      gf_matrix ctm;
      pdf_page_transform(ctx, page->obj, nullptr, &ctm);
      page->links = pdf_load_link_annotations(ctx, page->doc, annots, page->number, ctm);
    }
    // Set only after the load succeeded, so an error leaves the flag clear for the next call. A
    // page without Annots is marked too and is not looked at again.
    page->links_loaded = true;
  }
  return gf_keep_link(ctx, page->links);
}

gf_page* pdf_load_page_imp(gf_context* ctx, gf_document* doc, int number) {
  return &pdf_load_page(ctx, reinterpret_cast<pdf_document*>(doc), number)->super;
}

// Default colour spaces. Reading DefaultGray, DefaultRGB and DefaultCMYK
// needs the content layer's colour-space loader, and the output intent its
// profile loader; until they exist a page keeps the device defaults and the
// output intent the document has cached, if any.
gf_default_colorspaces* pdf_load_default_colorspaces(gf_context* ctx, pdf_document* doc,
                                                     pdf_page*) {
  gf_default_colorspaces_holder d(ctx, gf_new_default_colorspaces(ctx));
  if (doc->output_intent) gf_set_default_output_intent(ctx, d.get(), doc->output_intent);
  return d.release();
}

gf_default_colorspaces* pdf_update_default_colorspaces(gf_context* ctx,
                                                       gf_default_colorspaces* d,
                                                       pdf_object resources) {
  if (d && pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace)))
    return gf_clone_default_colorspaces(ctx, d);
  return gf_keep_default_colorspaces(ctx, d);
}

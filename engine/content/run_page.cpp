#include <cstring>

#include "engine/content/run_processor.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/xref.h"
#include "engine/text/device.h"

namespace {

// Type3 glyphs drawing Type3 text: deeper than this is a loop.
constexpr int kMaxType3Nesting = 10;

// Runs body with the processor, closes it on success and frees it on every
// path; an error goes on after the release.
template <class F>
void run_with(gf_context* ctx, pdf_processor* proc, F body) {
  try {
    gf_try_scope guard(ctx);
    body();
    if (proc->close) {
      proc->close(ctx, proc);
      proc->close = nullptr;
    }
  } catch (const gf_error& e) {
    pdf_free_run_processor(ctx, proc);
    gf_rethrow_error(ctx, e);
  }
  pdf_free_run_processor(ctx, proc);
}

}  // namespace

void pdf_run_type3_glyph(gf_context* ctx, void* doc, pdf_object resources, gf_buffer* contents,
                         gf_device* dev, const gf_matrix* ctm, void* gstate, int nested,
                         void* shared) {
  if (nested > kMaxType3Nesting) gf_throw(ctx, GF_ERROR_GENERIC, "RUN372:Type3 glyphsネスト過多");
  pdf_processor* proc =
      pdf_new_run_processor(ctx, dev, ctm, "View", static_cast<const pdf_run_gstate*>(gstate),
                            nested + 1, static_cast<gf_default_colorspaces*>(shared));
  run_with(ctx, proc, [&] {
    pdf_process_glyph(ctx, proc, static_cast<pdf_document*>(doc), resources, contents);
  });
}

namespace {

const char* settings_usage(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  int usage = tree && tree->settings ? tree->settings->usage : 0;
  return usage == 1 ? "Print" : usage == 2 ? "Export" : "View";
}

// Marks the document's cached objects for devices that ask not to keep
// what the run loaded, and drops the unmarked ones afterwards.
struct cache_scope {
  gf_context* ctx;
  pdf_document* doc;
  bool active;
  cache_scope(gf_context* c, pdf_document* d, gf_device* dev)
      : ctx(c), doc(d), active(dev && (dev->hints & GF_NO_CACHE) && d) {
    if (active) pdf_mark_cached_objects(ctx, doc);
  }
  ~cache_scope() {
    if (!active) return;
    try {
      gf_try_scope guard(ctx);
      pdf_clear_unmarked_cached_objects(ctx, doc);
    } catch (const gf_error&) {
    }
  }
};

// The colour space of a page group: the page's Group CS; the output intent
// when the page has no Group entry.
gf_colorspace* page_group_colorspace(gf_context* ctx, pdf_object page_obj,
                                     gf_default_colorspaces* default_cs) {
  pdf_object group = pdf_is_dict(ctx, page_obj) ? pdf_dict_get(ctx, page_obj, PDF_NAME(Group))
                                                 : PDF_NULL;
  if (!group) return gf_keep_colorspace(ctx, gf_default_output_intent(ctx, default_cs));
  if (!pdf_is_dict(ctx, group) || !pdf_dict_get(ctx, group, PDF_NAME(CS))) return nullptr;
  // Colour-space objects cannot be loaded yet: the group has none.
  return nullptr;
}

// What page and annotation runs start with: the page's default colour spaces
// (given to the device and returned with one reference), the page box and
// the page transform followed by the caller's.
gf_default_colorspaces* begin_page_run(gf_context* ctx, pdf_document* doc, pdf_page* page,
                                       gf_device* dev, const gf_matrix* transform, gf_rect* box,
                                       gf_matrix* local) {
  gf_default_colorspaces_holder default_cs(ctx, pdf_load_default_colorspaces(ctx, doc, page));
  if (default_cs && dev->set_default_colorspaces)
    gf_set_default_colorspaces(ctx, dev, default_cs.get());
  gf_matrix base;
  pdf_page_transform(ctx, page->obj, box, &base);
  gf_concat(local, &base, transform);
  return default_cs.release();
}

}  // namespace

void pdf_run_page_contents_for_usage(gf_context* ctx, pdf_document* doc, pdf_page* page,
                                     gf_device* dev, const gf_matrix* transform,
                                     const char* usage) {
  gf_rect box;
  gf_matrix local;
  gf_default_colorspaces_holder default_cs(
      ctx, begin_page_run(ctx, doc, page, dev, transform, &box, &local));
  pdf_object resources = pdf_lookup_inherited_item(ctx, page->obj, PDF_NAME(Resources));
  pdf_object contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));

  if (page->transparency) {
    gf_colorspace_holder cs(ctx, page_group_colorspace(ctx, page->obj, default_cs.get()));
    gf_rect area = box;
    gf_transform_rect(&area, &local);
    gf_begin_group(ctx, dev, &area, cs.get(), 1, 0, 0, 1);
  }
  pdf_processor* proc =
      pdf_new_run_processor(ctx, dev, &local, usage, nullptr, 0, default_cs.get());
  run_with(ctx, proc, [&] { pdf_process_contents(ctx, proc, doc, resources, contents); });
  if (page->transparency) gf_end_group(ctx, dev);
}

void pdf_run_annot_for_usage(gf_context* ctx, pdf_document* doc, pdf_page* page,
                             pdf_annot* annot, gf_device* dev, const gf_matrix* transform,
                             const char* usage) {
  gf_rect box;
  gf_matrix local;
  gf_default_colorspaces_holder default_cs(
      ctx, begin_page_run(ctx, doc, page, dev, transform, &box, &local));
  pdf_processor* proc =
      pdf_new_run_processor(ctx, dev, &local, usage, nullptr, 0, default_cs.get());
  run_with(ctx, proc, [&] { pdf_process_annot(ctx, proc, doc, page, annot); });
}

void pdf_run_page_with_usage(gf_context* ctx, gf_page* gpage, gf_device* dev,
                             const gf_matrix* transform, gf_cookie*) {
  auto* page = reinterpret_cast<pdf_page*>(gpage);
  {
    cache_scope cache(ctx, page->doc, dev);
    pdf_run_page_contents_for_usage(ctx, page->doc, page, dev, transform, settings_usage(ctx));
  }
  if (page->incomplete & PDF_PAGE_INCOMPLETE_CONTENTS)
    gf_throw(ctx, GF_ERROR_TRY_LATER, "RUN262:画像化失敗");
}

void pdf_run_annot_with_usage(gf_context* ctx, gf_annot* gannot, gf_device* dev,
                              const gf_matrix* transform, gf_cookie*) {
  auto* annot = reinterpret_cast<pdf_annot*>(gannot);
  pdf_page* page = annot->page;
  {
    cache_scope cache(ctx, page->doc, dev);
    pdf_run_annot_for_usage(ctx, page->doc, page, annot, dev, transform, settings_usage(ctx));
  }
  if (page->incomplete & PDF_PAGE_INCOMPLETE_ANNOTS)
    gf_throw(ctx, GF_ERROR_TRY_LATER, "RUN302:画像化失敗");
}

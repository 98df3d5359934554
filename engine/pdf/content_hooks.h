// What the PDF layer needs of the content layer above it: the runners that
// every page and annotation carries, and appearance synthesis as a page
// loads. The engine's assembly (engine/assembly.h) fills the record before
// the first context is made.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/document.h"

struct pdf_annot;

struct pdf_content_hooks {
  // The run-contents slot of every PDF page and the run slot of every PDF
  // annotation.
  void (*run_page)(gf_context* ctx, gf_page* page, gf_device* dev, const gf_matrix* transform,
                   gf_cookie* cookie);
  void (*run_annot)(gf_context* ctx, gf_annot* annot, gf_device* dev, const gf_matrix* transform,
                    gf_cookie* cookie);
  // Brings an annotation's appearance up to date as its page loads:
  // synthesises one where needed, then selects the stream to show.
  void (*update_annot_appearance)(gf_context* ctx, pdf_annot* annot);
};

extern pdf_content_hooks pdf_content;

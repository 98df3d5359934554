// Appearance synthesis at page load: whether an annotation needs a new
// appearance, the synthesiser of its type (field values, markup, ink, notes,
// free text, push buttons), and the stream it then shows. What is made stays
// in the open document in memory; nothing is saved.
#pragma once

#include "engine/foundation/context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct pdf_annot;

enum pdf_annot_border {
  PDF_BORDER_SOLID = 0,
  PDF_BORDER_DASHED = 1,
  PDF_BORDER_BEVELED = 2,
  PDF_BORDER_INSET = 3,
  PDF_BORDER_UNDERLINE = 4,
};

// Synthesises when needed, then selects the current appearance.
void pdf_update_annot_appearance(gf_context* ctx, pdf_annot* annot);
// The synthesis step alone.
void pdf_update_appearance(gf_context* ctx, pdf_annot* annot);
void pdf_update_pushbutton_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot);
// From "BS" "S".
int pdf_annot_border_style(gf_context* ctx, pdf_object annot);

// Annotation objects and annotation types, and the form-field attributes
// that the content layer reads.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/document.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/object.h"

struct pdf_document;
struct pdf_page;

enum pdf_annot_type {
  PDF_ANNOT_TEXT, PDF_ANNOT_LINK, PDF_ANNOT_FREE_TEXT, PDF_ANNOT_LINE, PDF_ANNOT_SQUARE,
  PDF_ANNOT_CIRCLE, PDF_ANNOT_POLYGON, PDF_ANNOT_POLY_LINE, PDF_ANNOT_HIGHLIGHT,
  PDF_ANNOT_UNDERLINE, PDF_ANNOT_SQUIGGLY, PDF_ANNOT_STRIKE_OUT, PDF_ANNOT_STAMP,
  PDF_ANNOT_CARET, PDF_ANNOT_INK, PDF_ANNOT_POPUP, PDF_ANNOT_FILE_ATTACHMENT, PDF_ANNOT_SOUND,
  PDF_ANNOT_MOVIE, PDF_ANNOT_WIDGET, PDF_ANNOT_SCREEN, PDF_ANNOT_PRINTER_MARK,
  PDF_ANNOT_TRAP_NET, PDF_ANNOT_WATERMARK, PDF_ANNOT_3D,
  PDF_ANNOT_UNKNOWN = -1,
};

enum pdf_field_kind {
  PDF_FIELD_PUSHBUTTON, PDF_FIELD_CHECKBOX, PDF_FIELD_RADIOBUTTON, PDF_FIELD_TEXT,
  PDF_FIELD_LISTBOX, PDF_FIELD_COMBOBOX, PDF_FIELD_SIGNATURE,
  PDF_FIELD_UNKNOWN = -1,
};

// An annotation of a page, behind the generic annotation header.
struct pdf_annot {
  gf_annot super;
  pdf_page* page;    // not kept
  pdf_object obj;    // as the page's Annots holds it; one reference
  pdf_object ap;     // the current appearance stream, or null; one reference
  int needs_new_ap;
  int has_new_ap;
  pdf_annot* next;
};

pdf_annot* pdf_new_annot(gf_context* ctx, pdf_page* page, pdf_object obj);
// Builds the page's chain from its Annots: every entry but links, pop-ups
// and missing ones, in order, each with its current appearance.
void pdf_load_annotations(gf_context* ctx, pdf_page* page, pdf_object annots);
// Drops one reference of each annotation of the chain.
void pdf_drop_annotations(gf_context* ctx, pdf_annot* first);
void pdf_drop_annot_imp(gf_context* ctx, gf_annot* annot);
pdf_annot* pdf_first_annot(gf_context* ctx, pdf_page* page);
pdf_annot* pdf_next_annot(gf_context* ctx, pdf_annot* annot);
// The Rect carried through the page transform.
gf_rect* pdf_bound_annot(gf_context* ctx, pdf_annot* annot, gf_rect* r);
gf_matrix* pdf_annotation_transform(gf_context* ctx, pdf_annot* annot, gf_matrix* m);
int pdf_annot_type(gf_context* ctx, pdf_annot* annot);
float pdf_annot_border_width(gf_context* ctx, pdf_annot* annot);

// The type of a Subtype name, by exact comparison; -1 for any other.
int pdf_annot_type_from_name(const char* name);
// The same for an annotation dictionary; -1 when Subtype is missing or no name.
int pdf_annot_obj_type(gf_context* ctx, pdf_object annot_obj);
// BS/W when it is a number, else 1.
float pdf_annot_obj_border_width(gf_context* ctx, pdf_object annot_obj);
// The matrix that maps the appearance stream's BBox (carried through its
// Matrix) onto the annotation's Rect; a zero-sized box side scales by 0.
gf_matrix pdf_appearance_transform(gf_context* ctx, pdf_object annot_obj, pdf_object ap);

// The key of the field, else of its nearest Parent that has it, else of the
// document's AcroForm dictionary; null when none has it. A Parent chain that
// loops ends where it comes round.
pdf_object pdf_get_inheritable_field_value(gf_context* ctx, pdf_document* doc, pdf_object field,
                                           pdf_object key);
int pdf_field_kind(gf_context* ctx, pdf_document* doc, pdf_object field);
// A field value (a string, or a reference to a stream) as new UTF-16 text in
// big-endian byte order, ending in a zero unit; null for anything else. The
// byte-order marks FE FF and FF FE are read; other bytes give one unit each.
// Free with gf_free.
uint16_t* pdf_load_field_text_utf16be(gf_context* ctx, pdf_object value);

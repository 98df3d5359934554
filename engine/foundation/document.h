// The generic document and page interface and the handler table.
//
// A document handler recognises a file by its name's extension (or a MIME
// type) and opens it. Documents, pages, annotations and links are shared
// records whose first field is their count; documents, pages and annotations
// carry their operations as callback slots that the format fills in, and an
// empty slot means the operation is unavailable.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_stream;
struct gf_device;
struct gf_cookie;
struct gf_outline;
struct gf_colorspace;
struct gf_separations;
struct gf_document;
struct gf_page;
struct gf_annot;
struct gf_link;

struct gf_document_handler {
  int (*recognize)(gf_context* ctx, const char* name);  // a score, 0 none
  gf_document* (*open)(gf_context* ctx, const char* path);
  gf_document* (*open_with_stream)(gf_context* ctx, gf_stream* stream);
  const char* const* extensions;  // end with a null entry
  const char* const* mimetypes;   // end with a null entry
};

enum gf_document_kind {
  GF_DOCUMENT_PDF = 1,
  GF_DOCUMENT_IMAGE = 2,
};

struct gf_document {
  int refs;
  // Releases what the document holds; gf_drop_document frees the record.
  void (*drop_document)(gf_context* ctx, gf_document* doc);
  int (*needs_password)(gf_context* ctx, gf_document* doc);
  int (*authenticate_password)(gf_context* ctx, gf_document* doc, const char* password);
  int (*has_permission)(gf_context* ctx, gf_document* doc, int permission);
  gf_outline* (*load_outline)(gf_context* ctx, gf_document* doc);
  // For reflowable formats; no handler of this program fills it.
  void (*layout)(gf_context* ctx, gf_document* doc, float w, float h, float em);
  void* unused_slots[2];
  int (*resolve_link)(gf_context* ctx, gf_document* doc, const char* uri, float* x, float* y);
  int (*count_pages)(gf_context* ctx, gf_document* doc);
  gf_page* (*load_page)(gf_context* ctx, gf_document* doc, int number);
  int (*lookup_metadata)(gf_context* ctx, gf_document* doc, const char* key, char* buf, int size);
  gf_colorspace* (*output_intent)(gf_context* ctx, gf_document* doc);
  int did_layout;
  int kind;  // gf_document_kind, set by the format's constructor
};

struct gf_page {
  int refs;
  void (*drop_page)(gf_context* ctx, gf_page* page);
  gf_rect* (*bound_page)(gf_context* ctx, gf_page* page, gf_rect* r);
  void (*run_page_contents)(gf_context* ctx, gf_page* page, gf_device* dev, const gf_matrix* transform,
                            gf_cookie* cookie);
  gf_link* (*load_links)(gf_context* ctx, gf_page* page);
  gf_annot* (*first_annot)(gf_context* ctx, gf_page* page);
  void* (*page_presentation)(gf_context* ctx, gf_page* page, float* duration);
  void* unused_slots[2];
  gf_separations* (*separations)(gf_context* ctx, gf_page* page);
  int (*overprint)(gf_context* ctx, gf_page* page);
};

struct gf_annot {
  int refs;
  void (*drop_annot)(gf_context* ctx, gf_annot* annot);
  gf_rect* (*bound_annot)(gf_context* ctx, gf_annot* annot, gf_rect* r);
  void (*run_annot)(gf_context* ctx, gf_annot* annot, gf_device* dev, const gf_matrix* transform,
                    gf_cookie* cookie);
  gf_annot* (*next_annot)(gf_context* ctx, gf_annot* annot);
};

struct gf_link {
  int refs;
  gf_link* next;
  gf_rect rect;
  gf_document* doc;  // not kept
  char* uri;         // owned
};

// Adds one handler unless the list holds it; without a list, or with a full
// one, it throws. The SDK registers the handlers it opens, PDF first.
void gf_register_document_handler(gf_context* ctx, const gf_document_handler* handler);

// The handler that claims a file name (by the text after its last ".") or a
// MIME type, or null. Throws when no handler is registered.
const gf_document_handler* gf_recognize_document(gf_context* ctx, const char* name);
// Opens with the claiming handler, or with the first one registered (PDF)
// when none claims the name.
gf_document* gf_open_document(gf_context* ctx, const char* path);

// Drops one reference; the last calls the record's drop slot and frees it.
// Documents and annotations go the same way, their headers being alike.
void gf_drop_page(gf_context* ctx, gf_page* page);
void gf_drop_document(gf_context* ctx, gf_document* doc);
void gf_drop_annot(gf_context* ctx, gf_annot* annot);
gf_document* gf_keep_document(gf_context* ctx, gf_document* doc);
gf_page* gf_keep_page(gf_context* ctx, gf_page* page);

// 0 for a null document; lays a reflowable document out once first.
int gf_count_pages(gf_context* ctx, gf_document* doc);
// Page number from 0. Null when the document cannot load pages.
gf_page* gf_load_page(gf_context* ctx, gf_document* doc, int number);
// The page's rectangle; empty when the page cannot tell.
gf_rect gf_bound_page(gf_context* ctx, gf_page* page);
// The annotations of a page, borrowed from it; null at the end.
gf_annot* gf_first_annot(gf_context* ctx, gf_page* page);
gf_annot* gf_next_annot(gf_context* ctx, gf_annot* annot);

// Run through the device with the identity transform and no cookie. An
// abort ends the run silently; any other error reaches the caller.
void gf_run_page_contents(gf_context* ctx, gf_page* page, gf_device* dev);
void gf_run_annotation(gf_context* ctx, gf_annot* annot, gf_device* dev);

gf_link* gf_new_link(gf_context* ctx, const gf_rect& rect, gf_document* doc, const char* uri);
gf_link* gf_keep_link(gf_context* ctx, gf_link* link);
// Drops the chain up to the first link that is still referenced elsewhere.
void gf_drop_link(gf_context* ctx, gf_link* link);

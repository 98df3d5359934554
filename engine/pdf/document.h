// The PDF document record: one per open file, with its file stream, its
// cross-reference, the lexer buffer every parse of the document uses, and the
// tables the other PDF modules hang on it.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/document.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/object.h"
#include "engine/pdf/xref_blocks.h"

struct gf_stream;
struct gf_font;
struct gf_colorspace;
struct gf_hash_table;
struct pdf_crypt;
struct pdf_ocg_descriptor;
struct pdf_xref_section;
struct pdf_object_stream;

// One page of the page map: the page's index and its object number.
struct pdf_page_map_entry {
  int page;
  int object;
};

struct pdf_document {
  // The generic header, with the PDF operations in its slots; its count is
  // the document's reference count.
  gf_document super;

  gf_stream* file;  // one reference
  int version;      // tenths: 17 for 1.7
  int64_t startxref;
  int64_t file_size;

  pdf_crypt* crypt;  // null for unencrypted files (and the identity case)
  pdf_ocg_descriptor* ocg;
  gf_colorspace* output_intent;

  // Cross-reference (xref.h). Section 0 is the newest; xref_index gives,
  // for numbers below xref_length that a section lists, the section in
  // which the number's entry was last found.
  int xref_length;
  int num_xref_sections;
  int saved_num_xref_sections;
  int num_incremental_sections;
  int xref_base;
  pdf_xref_section* xref_sections;
  pdf_xref_section* saved_xref_sections;
  pdf_xref_index xref_index;
  // What a lookup of a number that no section lists gives, written anew by
  // each such lookup (pdf_get_xref_entry).
  pdf_xref_entry xref_absent;
  int has_xref_streams;
  // The object streams the cache has read, by number: an open-addressing
  // table at most half full (object_stream_record.h).
  pdf_object_stream** object_streams;
  int object_streams_capacity;
  int object_streams_count;

  // Page map, sorted by object number; filled by the page tree.
  int page_map_count;
  pdf_page_map_entry* page_map;

  // The walk that found the last page looked up (page_tree.cpp): the nodes
  // from the root to the one holding the page (one reference each), the
  // page's place among that node's kids, its index, and the indices that
  // node holds. Pages are looked up in order, and a page tree of a single
  // node with thousands of kids would otherwise be walked from its first kid
  // for each of them.
  pdf_object* page_walk_path;
  int page_walk_length;
  int page_walk_kid;
  int page_walk_index;
  int64_t page_walk_first;
  int64_t page_walk_end;
  int page_walk_repaired;  // repair_attempted when it was made

  int repair_attempted;
  int reading_progressively;  // always 0: no stream of this system is progressive

  pdf_lexbuf_large lexbuf;

  int type3_count;
  int type3_capacity;
  gf_font** type3_fonts;

  gf_hash_table* image_resources;
  gf_hash_table* font_resources;

  // The widget being held down, whose "D" appearance is then shown: its
  // object number, and bit 0 of the flags when it is pressed. Nothing in
  // this program holds one down; both stay 0.
  int held_widget;
  int held_widget_flags;

  // The references and names the parser made: one record for each number
  // and generation and each text, shared wherever the file repeats it (see
  // parser.cpp). One reference each; open addressing, a power of 2 slots.
  int shared_count;
  int shared_capacity;
  pdf_object* shared;

  // Objects that repair replaced inside dictionaries, kept until the end.
  int orphans_capacity;
  int orphans_count;
  pdf_object* orphans;
};

// The handler that opens PDF files by path and from streams.
extern const gf_document_handler pdf_document_handler;

// A zeroed record (all but the bytes of its large lexer buffer) with one
// reference, its operation slots filled, the lexer buffer set up and a
// reference to the file.
pdf_document* pdf_create_document(gf_context* ctx, gf_stream* file);
// Header, cross-reference (repaired when it cannot be read), the security
// handler and the passwords of the settings record (which get the access
// flags), the recovery of Root and Info after a repair, and the catalog's
// Version.
void pdf_init_document(gf_context* ctx, pdf_document* doc);
// pdf_create_document then pdf_init_document; the document is released when
// the opening fails.
pdf_document* pdf_open_document_with_stream(gf_context* ctx, gf_stream* file);
// The same over the file at path, opened read-only.
pdf_document* pdf_open_document(gf_context* ctx, const char* path);

pdf_document* pdf_keep_document(gf_context* ctx, pdf_document* doc);
// Releases what the document holds (the drop callback of the record).
void pdf_drop_document(gf_context* ctx, pdf_document* doc);
// Drops one reference; the last runs pdf_drop_document and frees the record
// (gf_drop_document on the header).
void pdf_release_document(gf_context* ctx, pdf_document* doc);

using pdf_document_holder = gf_holder<pdf_document, pdf_release_document>;

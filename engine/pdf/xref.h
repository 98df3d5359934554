// Where every object of a PDF file lies and how it is loaded: the
// cross-reference sections read from the file (classic tables, streams and
// hybrids, newest first along Prev), the object cache over their entries with
// object streams and reference resolution, the repair scan of a damaged file,
// and the incremental section in front of the file's sections that takes
// every change.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/object.h"
#include "engine/pdf/object_skim.h"
#include "engine/pdf/xref_blocks.h"

struct gf_buffer;

// Object numbers never exceed this, whatever the file claims.
enum { PDF_MAX_OBJECT_NUMBER = 0x7FFFFF };

// One cross-reference section: its entries (xref_blocks.h), listed by the
// runs its table or stream gives, and its trailer.
struct pdf_xref_section {
  int len;  // one more than the highest number its runs can hold
  pdf_xref_blocks entries;
  pdf_object trailer;
  pdf_object pre_repair_trailer;
};

// Reading.
void pdf_check_header(gf_context* ctx, pdf_document* doc);
void pdf_load_xref(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb);
int64_t pdf_find_startxref(gf_context* ctx, pdf_document* doc);

// The current entry of num: the newest section's from the base section on
// that sets it, else the base section's unset one. The lookup allocates
// nothing and writes no listed entry; it memoises where it found the entry
// in num's index slot (or clears the slot when no section sets num). A
// number that no section lists gets the document's absent entry, free and
// holding nothing, which the lookup writes anew each time: it is good only
// until the next lookup, and a caller writes nothing to it (the object
// cache never does: it fills only entries that are in the file or in a
// stream).
pdf_xref_entry* pdf_get_xref_entry(gf_context* ctx, pdf_document* doc, int num);
// The entry of num in the section being filled (the last one), listed there
// when it was not.
pdf_xref_entry* pdf_populating_entry(gf_context* ctx, pdf_document* doc, int num);
// The listed entry of num in the section, or null.
inline pdf_xref_entry* pdf_section_entry(const pdf_xref_section* sec, int num) {
  return num < sec->len ? pdf_xref_blocks_find(&sec->entries, num) : nullptr;
}
// The lowest number at or above from that some section lists, or -1.
int pdf_next_listed_number(pdf_document* doc, int from);
// Where the index says num's current entry was last found; 0 when it has
// no slot.
int pdf_xref_index_of(pdf_document* doc, int num);
// Section 0's trailer, or null; no new reference.
pdf_object pdf_document_trailer(gf_context* ctx, pdf_document* doc);
inline int pdf_xref_length(gf_context*, pdf_document* doc) { return doc->xref_length; }
void pdf_rebuild_xref_index(gf_context* ctx, pdf_document* doc);
void pdf_free_xref_sections(gf_context* ctx, pdf_xref_section* sections, int count);

// Run operations shared by the reader, repair and the incremental section.
// Listing a run makes the entries it lacks, cleared, and never moves one.
void pdf_list_run(gf_context* ctx, pdf_document* doc, pdf_xref_section* section, int start, int count);
// The same in the section being filled.
void pdf_section_run(gf_context* ctx, pdf_document* doc, int start, int count);
void pdf_grow_xref_index(gf_context* ctx, pdf_document* doc, int n);
void pdf_append_empty_section(gf_context* ctx, pdf_document* doc);
// Lengthens section 0 (the incremental one) to n numbers; their entries are
// made as they are changed.
void pdf_extend_current_section(gf_context* ctx, pdf_document* doc, int n);
// f(number) for every number that some section lists, in rising order.
template <class F>
void pdf_for_each_listed_number(pdf_document* doc, F f) {
  if (doc->num_xref_sections == 1) {
    pdf_xref_blocks_each(&doc->xref_sections[0].entries, [&](int num, pdf_xref_entry*) { f(num); });
    return;
  }
  for (int i = 0; (i = pdf_next_listed_number(doc, i)) >= 0; i++) f(i);
}
// Every listed entry of every section.
template <class F>
void pdf_for_each_xref_entry(pdf_document* doc, F f) {
  for (int i = 0; i < doc->num_xref_sections; i++)
    pdf_xref_blocks_each(&doc->xref_sections[i].entries, [&](int, pdf_xref_entry* e) { f(e); });
}

// Object cache and resolution. The cache keeps each object in its current
// entry (obj, and stm_ofs for one in the file); an entry that proves wrong
// becomes free or the file is repaired, after which the current entries are
// others. Objects inside an object stream are parsed one at a time, as they
// are asked for, from the stream's data (object_stream_record.h).
pdf_xref_entry* pdf_cache_object(gf_context* ctx, pdf_document* doc, int num);
pdf_object pdf_resolve_one_reference(gf_context* ctx, pdf_object ref);
// The entry of wanted holding its object, parsed now from object stream
// stm_num when it was not yet; null when the stream does not give it.
pdf_xref_entry* pdf_load_object_stream(gf_context* ctx, pdf_document* doc, int stm_num, pdf_lexbuf* lb,
                                       int wanted);
// True when num lies in an object stream already read that does not give
// it, so that pdf_cache_object would throw "XRF2152"; a damaged file's
// thousands of lost objects are then told without a throw each.
bool pdf_object_stream_lacks(gf_context* ctx, pdf_document* doc, int num);
// The name that key holds in the dictionary ref names, read from the
// dictionary's text where the object waits unparsed in an object stream
// already read, and left unparsed: true where the lookup of the key in the
// resolved object would give that name, without a warning (the text skimmed
// as object_skim.h says); false where that cannot be told so, and the
// caller looks the object up.
bool pdf_peek_unparsed_name(gf_context* ctx, pdf_object ref, const char* key, char name[PDF_SKIM_NAME_SIZE]);
void pdf_mark_cached_objects(gf_context* ctx, pdf_document* doc);
void pdf_clear_unmarked_cached_objects(gf_context* ctx, pdf_document* doc);
void pdf_drop_xref_only_objects(gf_context* ctx, pdf_document* doc);
int pdf_lookup_metadata(gf_context* ctx, pdf_document* doc, const char* key, char* buf, int size);

// Repair: once per document. The sections read before become the saved
// sections, their entries and objects kept until the document is dropped,
// and one new section takes their place; the index is rebuilt and the
// object streams read so far are forgotten.
void pdf_repair_document(gf_context* ctx, pdf_document* doc);
void pdf_repair_object_streams(gf_context* ctx, pdf_document* doc);
void pdf_discard_xref(gf_context* ctx, pdf_document* doc);
void pdf_keep_orphan(gf_context* ctx, pdf_document* doc, pdf_object obj);

// Changes, all made in the incremental section.
pdf_object pdf_add_object(gf_context* ctx, pdf_document* doc, pdf_object obj);
pdf_object pdf_add_object_drop(gf_context* ctx, pdf_document* doc, pdf_object obj);
pdf_object pdf_add_stream(gf_context* ctx, pdf_document* doc, gf_buffer* buf);
void pdf_replace_object(gf_context* ctx, pdf_document* doc, int num, pdf_object obj);
void pdf_update_stream(gf_context* ctx, pdf_document* doc, pdf_object obj, gf_buffer* buf, int compressed);

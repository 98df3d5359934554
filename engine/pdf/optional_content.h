// Optional content: the groups of a document with their on/off states under
// its default configuration, and the test of whether content marked with a
// group or membership dictionary is hidden for a usage ("View", "Print",
// "Export").
//
// The hidden test sets and clears the mark flag of membership dictionaries,
// so it must not run for one document on two threads at once.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

struct pdf_document;

struct pdf_ocg_entry {
  pdf_object obj;  // as the OCGs array holds it; one reference
  int state;       // 1 on, 0 off
  uint32_t hash;   // of the resolved object, consistent with pdf_compare_objects
};

struct pdf_ocg_descriptor {
  int count;
  pdf_ocg_entry* groups;
  pdf_object intent;  // the configuration's Intent (name or array), or null; one reference
  // Group indexes ordered by (hash, index): the first group equal to an
  // object is found without a scan of every group, which content with many
  // marked sections over many groups would otherwise pay on every section.
  int* by_hash;
};

// Reads the catalog's OCProperties into the document's descriptor and
// applies the first configuration. Throws on a broken configuration; the
// descriptor attached by then stays (every group on).
void pdf_load_optional_content(gf_context* ctx, pdf_document* doc);
// Applies the first configuration of Configs, else D, to the states.
void pdf_select_layer_config(gf_context* ctx, pdf_document* doc);
// Releases the descriptor; nothing when the document has none.
void pdf_drop_optional_content(gf_context* ctx, pdf_document* doc);

// 1 when content of the intent name takes part under the configuration.
int pdf_is_ocg_intent_enabled(gf_context* ctx, pdf_ocg_descriptor* desc, const char* name);

// 1 when content marked with oc (a group, a membership dictionary, or a name
// of the resources' Properties) is hidden for usage; 0 without a descriptor,
// usage or oc.
int pdf_is_hidden_content(gf_context* ctx, pdf_ocg_descriptor* desc, pdf_object resources, const char* usage,
                          pdf_object oc);

// The extended graphics state a content stream set last, by its resource
// name. Some producers (Cairo) set the same one around every glyph; each
// setting would otherwise look the name up in the resources again. A
// stream's resources do not change while it runs (see recent_fonts.h), so
// a name gives the same dictionary each time.
#pragma once

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

enum { PDF_RECENT_EXTGSTATE_NAME = 32 };  // longer names are not remembered

// Zeroed is empty.
struct pdf_recent_extgstate {
  char name[PDF_RECENT_EXTGSTATE_NAME];
  pdf_object gs;  // one reference; null when empty
};

// The dictionary remembered under the name (borrowed), or null.
pdf_object pdf_find_recent_extgstate(const pdf_recent_extgstate* recent, const char* name);
// Remembers the dictionary under the name with a reference of its own, in
// place of the one before. Long names are not remembered.
void pdf_remember_extgstate(gf_context* ctx, pdf_recent_extgstate* recent, const char* name, pdf_object gs);
// Drops the dictionary; the record is empty again.
void pdf_forget_recent_extgstate(gf_context* ctx, pdf_recent_extgstate* recent);

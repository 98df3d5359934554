// The extended graphics state a content stream set last, by its resource
// name. Some producers (Cairo) set the same one around every glyph; each
// setting would otherwise look the name up in the resources again and walk
// the dictionary for the entries "gs" applies. A stream's resources do not
// change while it runs (see recent_fonts.h), so a name gives the same
// dictionary, and the dictionary the same entries, each time.
#pragma once

#include "engine/foundation/context.h"
#include "engine/pdf/object.h"

enum { PDF_RECENT_EXTGSTATE_NAME = 32 };  // longer names are not remembered

// The entries "gs" reads, in the order it applies them.
enum pdf_extgstate_entry {
  PDF_GS_LW, PDF_GS_LC, PDF_GS_LJ, PDF_GS_ML, PDF_GS_D, PDF_GS_RI, PDF_GS_FL, PDF_GS_FONT, PDF_GS_OP,
  PDF_GS_OP_FILL, PDF_GS_OPM, PDF_GS_BLACK_POINT, PDF_GS_TR2, PDF_GS_TR, PDF_GS_CA, PDF_GS_CA_FILL,
  PDF_GS_BM, PDF_GS_SMASK, PDF_GS_ENTRIES
};

// Each entry's value in the extended graphics state gs (a reference is
// resolved), null where it has none; the values are borrowed from it. Gives
// the entries that have one, bit 1 << entry each.
unsigned pdf_read_extgstate_entries(gf_context* ctx, pdf_object gs, pdf_object (&values)[PDF_GS_ENTRIES]);

// Zeroed is empty.
struct pdf_recent_extgstate {
  char name[PDF_RECENT_EXTGSTATE_NAME];
  pdf_object gs;    // one reference; null when empty
  pdf_object dict;  // what gs resolved to when its entries were read, one reference
  pdf_object entries[PDF_GS_ENTRIES];  // borrowed from dict
  unsigned present;                    // the entries with a value, bit 1 << entry each
};

// The dictionary remembered under the name (borrowed), or null.
pdf_object pdf_find_recent_extgstate(const pdf_recent_extgstate* recent, const char* name);
// Remembers the dictionary under the name with a reference of its own, in
// place of the one before; false, with nothing changed, for a long name.
bool pdf_remember_extgstate(gf_context* ctx, pdf_recent_extgstate* recent, const char* name, pdf_object gs);
// The entries of the dictionary remembered, read the first time they are
// asked for and again only when it resolves to another object (borrowed,
// valid until the record changes); null when nothing is remembered or it
// resolves to no dictionary. *present gives the entries with a value.
const pdf_object* pdf_recent_extgstate_entries(gf_context* ctx, pdf_recent_extgstate* recent, unsigned* present);
// Drops the dictionary; the record is empty again.
void pdf_forget_recent_extgstate(gf_context* ctx, pdf_recent_extgstate* recent);

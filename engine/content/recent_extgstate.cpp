#include "engine/content/recent_extgstate.h"

#include <algorithm>
#include <cstring>


// One walk over the dictionary's few entries, not a lookup for each of the
// many it might hold. A name made on the heap never holds a predefined
// text, so only equal handles match.
unsigned pdf_read_extgstate_entries(gf_context* ctx, pdf_object gs, pdf_object (&values)[PDF_GS_ENTRIES]) {
  static const pdf_object keys[PDF_GS_ENTRIES] = {
      PDF_NAME(LW), PDF_NAME(LC),  PDF_NAME(LJ),  PDF_NAME(ML),  PDF_NAME(D),  PDF_NAME(RI),
      PDF_NAME(FL), PDF_NAME(Font), PDF_NAME(OP), PDF_NAME(op),  PDF_NAME(OPM), PDF_NAME(UseBlackPtComp),
      PDF_NAME(TR2), PDF_NAME(TR), PDF_NAME(CA),  PDF_NAME(ca),  PDF_NAME(BM), PDF_NAME(SMask)};
  std::fill_n(values, PDF_GS_ENTRIES, PDF_NULL);
  gs = pdf_resolve_indirect(ctx, gs);
  const int n = pdf_dict_length(ctx, gs);
  for (int i = 0; i < n; i++) {
    const pdf_object key = pdf_dict_key_at(ctx, gs, i);
    for (int k = 0; k < PDF_GS_ENTRIES; k++)
      if (keys[k] == key) {
        values[k] = pdf_dict_value_at(ctx, gs, i);
        break;
      }
  }
  unsigned present = 0;
  for (int k = 0; k < PDF_GS_ENTRIES; k++)
    if (values[k]) present |= 1u << k;
  return present;
}

pdf_object pdf_find_recent_extgstate(const pdf_recent_extgstate* recent, const char* name) {
  if (!recent->gs || std::strcmp(recent->name, name) != 0) return PDF_NULL;
  return recent->gs;
}

bool pdf_remember_extgstate(gf_context* ctx, pdf_recent_extgstate* recent, const char* name, pdf_object gs) {
  const size_t n = std::strlen(name);
  if (n >= PDF_RECENT_EXTGSTATE_NAME) return false;
  pdf_forget_recent_extgstate(ctx, recent);
  std::memcpy(recent->name, name, n + 1);
  recent->gs = pdf_keep_object(ctx, gs);
  return true;
}

const pdf_object* pdf_recent_extgstate_entries(gf_context* ctx, pdf_recent_extgstate* recent, unsigned* present) {
  if (!recent->gs) return nullptr;
  // Resolved each time, which costs little once the object is loaded: a
  // repair of the document meanwhile may have given the reference another
  // object.
  const pdf_object dict = pdf_resolve_indirect(ctx, recent->gs);
  if (dict && dict == recent->dict) {
    *present = recent->present;
    return recent->entries;
  }
  if (!pdf_is_dict(ctx, dict)) return nullptr;
  *present = recent->present = pdf_read_extgstate_entries(ctx, dict, recent->entries);
  // Its own reference keeps the values while the record holds them.
  pdf_drop_object(ctx, recent->dict);
  recent->dict = pdf_keep_object(ctx, dict);
  return recent->entries;
}

void pdf_forget_recent_extgstate(gf_context* ctx, pdf_recent_extgstate* recent) {
  pdf_drop_object(ctx, recent->gs);
  pdf_drop_object(ctx, recent->dict);
  recent->gs = PDF_NULL;
  recent->dict = PDF_NULL;
  recent->name[0] = 0;
}

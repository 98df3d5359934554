// Stand-ins for the two services the object model takes from the
// cross-reference layer, until that layer defines them: with no object
// cache a reference names nothing, and there is no newer section to move a
// changed object into.
#include "engine/pdf/object.h"

pdf_object pdf_resolve_indirect(gf_context*, pdf_object ref) {
  return pdf_is_indirect(nullptr, ref) ? PDF_NULL : ref;
}

void pdf_ensure_object_in_current_section(gf_context*, pdf_document*, int) {}

#include "engine/content/recent_extgstate.h"

#include <cstring>

pdf_object pdf_find_recent_extgstate(const pdf_recent_extgstate* recent, const char* name) {
  if (!recent->gs || std::strcmp(recent->name, name) != 0) return PDF_NULL;
  return recent->gs;
}

void pdf_remember_extgstate(gf_context* ctx, pdf_recent_extgstate* recent, const char* name, pdf_object gs) {
  const size_t n = std::strlen(name);
  if (n >= PDF_RECENT_EXTGSTATE_NAME) return;
  pdf_forget_recent_extgstate(ctx, recent);
  std::memcpy(recent->name, name, n + 1);
  recent->gs = pdf_keep_object(ctx, gs);
}

void pdf_forget_recent_extgstate(gf_context* ctx, pdf_recent_extgstate* recent) {
  pdf_drop_object(ctx, recent->gs);
  recent->gs = PDF_NULL;
  recent->name[0] = 0;
}

#include "engine/content/recent_fonts.h"

#include <cstring>

#include "engine/content/pdf_font.h"

pdf_font_desc* pdf_find_recent_font(pdf_recent_fonts* fonts, const char* name) {
  for (int i = 0; i < fonts->count; i++)
    if (std::strcmp(fonts->entries[i].name, name) == 0) return fonts->entries[i].font;
  return nullptr;
}

void pdf_remember_font(gf_context* ctx, pdf_recent_fonts* fonts, const char* name, pdf_font_desc* font) {
  const size_t n = std::strlen(name);
  if (!font || n >= PDF_RECENT_FONT_NAME) return;
  pdf_recent_font* e;
  if (fonts->count < PDF_RECENT_FONTS) {
    e = &fonts->entries[fonts->count++];
  } else {
    e = &fonts->entries[fonts->next];
    fonts->next = (fonts->next + 1) % PDF_RECENT_FONTS;
    pdf_drop_font_desc(ctx, e->font);
  }
  std::memcpy(e->name, name, n + 1);
  e->font = pdf_keep_font_desc(ctx, font);
}

void pdf_forget_recent_fonts(gf_context* ctx, pdf_recent_fonts* fonts) {
  for (int i = 0; i < fonts->count; i++) pdf_drop_font_desc(ctx, fonts->entries[i].font);
  fonts->count = 0;
  fonts->next = 0;
}

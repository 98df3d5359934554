#include "engine/content/recent_fonts.h"

#include <cstring>

#include "engine/content/pdf_font.h"

namespace {

// The first eight bytes of a name, zero past its end, as one word, and its
// length: resource names ("F1", "F15", "T1_0") are mostly told apart by
// the word alone, where a string comparison per entry cost a call each.
struct name_key {
  uint64_t head = 0;
  size_t length = 0;
};

name_key key_of(const char* name) {
  name_key key;
  size_t n = 0;
  for (; n < 8 && name[n]; n++) key.head |= uint64_t{static_cast<unsigned char>(name[n])} << (8 * n);
  key.length = n == 8 ? 8 + std::strlen(name + 8) : n;
  return key;
}

}  // namespace

pdf_font_desc* pdf_find_recent_font(pdf_recent_fonts* fonts, const char* name) {
  const name_key key = key_of(name);
  // A name too long to be remembered matches none.
  if (key.length >= PDF_RECENT_FONT_NAME) return nullptr;
  for (int i = 0; i < fonts->count; i++) {
    const pdf_recent_font& e = fonts->entries[i];
    if (e.head == key.head && static_cast<size_t>(e.length) == key.length &&
        (key.length <= 8 || std::memcmp(e.name + 8, name + 8, key.length - 8) == 0))
      return e.font;
  }
  return nullptr;
}

void pdf_remember_font(gf_context* ctx, pdf_recent_fonts* fonts, const char* name, pdf_font_desc* font) {
  const name_key key = key_of(name);
  if (!font || key.length >= PDF_RECENT_FONT_NAME) return;
  pdf_recent_font* e;
  if (fonts->count < PDF_RECENT_FONTS) {
    e = &fonts->entries[fonts->count++];
  } else {
    e = &fonts->entries[fonts->next];
    fonts->next = (fonts->next + 1) % PDF_RECENT_FONTS;
    pdf_drop_font_desc(ctx, e->font);
  }
  std::memcpy(e->name, name, key.length + 1);
  e->head = key.head;
  e->length = static_cast<int>(key.length);
  e->font = pdf_keep_font_desc(ctx, font);
}

void pdf_forget_recent_fonts(gf_context* ctx, pdf_recent_fonts* fonts) {
  for (int i = 0; i < fonts->count; i++) pdf_drop_font_desc(ctx, fonts->entries[i].font);
  fonts->count = 0;
  fonts->next = 0;
}

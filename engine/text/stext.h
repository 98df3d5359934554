// The structured-text page and the device that fills it.
//
// A page is a list of blocks; a text block is a list of lines; a line is a
// list of characters, each with its Unicode value, origin, box and size in
// page space. Readers walk it like this, after the device was closed:
//
//   for (gf_stext_block* b = page->first_block; b; b = b->next) {
//     if (b->type != GF_STEXT_BLOCK_TEXT) continue;
//     for (gf_stext_line* l = b->u.t.first_line; l; l = l->next)
//       for (gf_stext_char* ch = l->first_char; ch; ch = ch->next)
//         use(ch->c, ch->bbox);
//   }
//
// The page and everything in it live in its memory pool: gf_drop_stext_page
// frees it all at once, releasing the images of image blocks. Character records point at their fonts without
// holding them, so a page must not outlive its document's fonts.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/text/device.h"

struct gf_pool;
struct gf_font;
struct gf_image;
struct gf_shade;
struct gf_color_params;
struct gf_text_span;

enum { GF_STEXT_BLOCK_TEXT = 0, GF_STEXT_BLOCK_IMAGE = 1 };

// Settings: bit 4 asks for image blocks. Ligatures are always expanded and
// whitespace always folded, whatever bits 1 and 2 say.
enum { GF_STEXT_PRESERVE_LIGATURES = 1, GF_STEXT_PRESERVE_WHITESPACE = 2, GF_STEXT_PRESERVE_IMAGES = 4 };

struct gf_stext_char {
  int c;             // Unicode code point
  gf_point origin;   // where the character starts
  gf_point end;      // the origin moved by its advance (for a glyph's first letter, the whole glyph's)
  gf_rect bbox;      // its box in page space
  float size;        // font size in page space
  gf_font* font;     // not kept
  gf_stext_char* next;
};

struct gf_stext_line {
  int wmode;      // 0 horizontal, 1 vertical
  gf_point dir;   // unit writing direction of the first character
  gf_rect bbox;   // union of the characters' boxes (set when the device closes)
  gf_stext_char* first_char;
  gf_stext_char* last_char;
  gf_stext_line* prev;
  gf_stext_line* next;
};

struct gf_stext_block {
  int type;
  gf_rect bbox;  // text: union of the lines' boxes; image: the image's unit square placed
  union {
    struct {
      gf_stext_line* first_line;
      gf_stext_line* last_line;
    } t;
    struct {
      gf_matrix transform;
      gf_image* image;  // one reference, released when the page is dropped
    } i;
  } u;
  gf_stext_block* prev;
  gf_stext_block* next;
};

struct gf_stext_page {
  gf_pool* pool;
  gf_rect mediabox;
  gf_stext_block* first_block;
  gf_stext_block* last_block;
};

struct gf_stext_settings {
  int flags;
};

struct gf_stext_device {
  gf_device super;
  gf_stext_page* page;
  gf_point pen;         // where the last character ended
  gf_point line_start;  // where the current line's first character started
  gf_point last_start;  // where the last character with a glyph of its own started
  gf_point last_dir_vec;  // the unit writing direction of that character
  int new_obj;          // set from the start of a text object to its first character
  int last_dir;         // 1 left to right, -1 right to left, 0 neutral
  int last_char;
  int flags;
  // Text drawn again over itself (stext_repeat.h): where the first drawing
  // goes on, and whether the last character was dropped as a repeat (the
  // rest of its ligature goes with it).
  const gf_stext_char* repeat_next;
  int dropped_repeat;
};

gf_stext_page* gf_new_stext_page(gf_context* ctx, const gf_rect* mediabox);
void gf_drop_stext_page(gf_context* ctx, gf_stext_page* page);

// The device holds no reference to the page.
gf_device* gf_new_stext_device(gf_context* ctx, gf_stext_page* page,
                               const gf_stext_settings* options);

// The steps of the device, for callers that feed it directly.
//
// A span's glyph that carries several characters (its further ones in the
// items after it, without a glyph) shares its advance among their letters.
// Each glyph advances by its item's advance, as shown. (The words of OCR
// layers are placed over their images before they come here: stext_ocr.h.)
void gf_stext_append_span(gf_context* ctx, gf_stext_device* dev, const gf_text_span* span,
                          const gf_matrix* ctm);
// The advance is the whole glyph's: a ligature's letters share it, each
// where the one before it ends.
void gf_stext_append_char(gf_context* ctx, gf_stext_device* dev, gf_font* font, int c, int glyph,
                          const gf_matrix* trm, float advance, int wmode);
// A character without a glyph of its own (glyph -1) is placed at the pen. A
// glyph that turns from its line's direction joins the line when it starts
// where the glyph before it, of its font and size, ends (text along a
// curve).
void gf_stext_place_char(gf_context* ctx, gf_stext_device* dev, gf_font* font, int c, int glyph,
                         const gf_matrix* trm, float advance, int wmode);
// The glyph is the one shown, -1 for none (an inserted space, a ligature's
// later letters); a font whose boxes follow their glyphs asks it for its box.
gf_stext_char* gf_stext_line_append_char(gf_context* ctx, gf_stext_page* page,
                                         gf_stext_line* line, const gf_matrix* trm,
                                         gf_font* font, float size, int c, gf_point p,
                                         gf_point q, int glyph = -1);
// The ascender and descender, in em units, of the line a horizontal
// character's box spans.
void gf_stext_line_metrics(gf_context* ctx, gf_font* font, int c, int glyph, float* ascender, float* descender);
// Whether the device takes the character as a space.
bool gf_stext_is_space(int c);
// Appends an image block holding a new reference to the image, with the
// unit square through the matrix as its box.
gf_stext_block* gf_stext_append_image_block(gf_context* ctx, gf_stext_page* page,
                                            const gf_matrix* ctm, gf_image* image);
// The shading rendered into a new RGB image over its bounds under ctm within
// area (with alpha unless it has a background), and ctm replaced by the
// image's placement; null when that is empty or no shade painter is
// installed. Throws when the shading cannot be rendered.
gf_image* gf_shade_to_image(gf_context* ctx, gf_shade* shade, gf_matrix* ctm, const gf_color_params* params,
                            const gf_rect* area);
// Computes the boxes of lines and blocks.
void gf_stext_finish(gf_context* ctx, gf_device* dev);

// The invisible text layers that OCR programs lay over a page image, framed
// over the words' images.
//
// Two layers are told by what they are, whatever later rewrites (Ghostscript
// splitting each string into one show per glyph in fonts of their own,
// moving the spaces, re-encoding the font) did to how their strings are cut:
// - tesseract's own layer (OCRmyPDF's default renderer), in its glyphless
//   font (GlyphLessFont, with or without a subset tag): each word and the
//   space after it are shown in glyphs all one width, stretched over the
//   word's image, so a word's letters stand for its image only when they
//   spread over one more glyph's width, the space's;
// - OCRmyPDF's hOCR renderer, in Helvetica: each word its own show scaled
//   horizontally to fit its image alone, so its letters stay where shown.
// In both the size chosen for a line stands above its baseline (tesseract
// sets its row's height there, the hOCR renderer the height of the line's
// box above the baseline), and the scan's descenders hang below it, which
// the layer's font does not tell: the glyphless font has no descent and
// Helvetica's own line is shorter. Their words' boxes span that size above
// the baseline and the descenders below it.
//
// Any other invisible text (another OCR program fitting each word alone in
// a font of its own, a Type3 glyph drawn in the caller's colour, text hidden
// on purpose) is placed as it is shown.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_stext_device;
struct gf_text;

// Adds invisible text to the structured-text device's page.
void gf_stext_append_invisible_text(gf_context* ctx, gf_stext_device* dev, const gf_text* text,
                                    const gf_matrix* ctm);

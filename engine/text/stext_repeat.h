// Text drawn again over itself, as producers fake bold (wkhtmltopdf draws
// each line twice 0.3 points apart, Chromium its headings 0.75 points
// apart): one occurrence to the reader, so the structured-text device keeps
// the first drawing and drops the second.
//
// A character repeats an earlier one of the page when both have the same
// Unicode value, the same font, the same size and the same advance (the
// same writing direction and width), and its origin lies less than a tenth
// of the font size from the earlier one's. Text that merely overlaps other
// text differs in one of these and stays.
#pragma once

#include "engine/foundation/geometry.h"

struct gf_font;
struct gf_stext_char;
struct gf_stext_device;

// A character about to be placed: from p to q, in direction u, with its
// font's size and the size that judges distances (for a Type3 font, the
// size its glyphs really have).
struct gf_stext_placing {
  int c;
  gf_font* font;
  float size;
  float layout_size;
  int wmode;
  gf_point p, q, u;
};

// Whether the character repeats one already placed: the character where
// the last repeat's first drawing goes on (or one of the few after it), or,
// when look_back is set, one of the last lines of the page. The device
// remembers where the first drawing goes on, so that a run drawn again is
// matched character by character.
bool gf_stext_is_repeat(gf_stext_device* dev, const gf_stext_placing& ch, bool look_back);

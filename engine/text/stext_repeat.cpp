#include "engine/text/stext_repeat.h"

#include <cmath>

#include "engine/text/stext.h"

namespace {

// How far back the first drawing is looked for: producers draw the text
// again right after it, a line or a few. The characters compared are
// bounded too, so that a page of one endless line costs no more than
// linear time.
constexpr int kLookbackLines = 16;
constexpr int kLookbackChars = 1024;
// The origin of a repeat lies within this fraction of the size of the first
// drawing's; sizes and advances within this fraction count as the same.
constexpr float kNear = 0.1f;
constexpr float kSame = 0.01f;
// The characters after the expected one tried before looking further back:
// the spaces the device put into the first drawing and the letters of its
// ligatures are not drawn again.
constexpr int kEchoSkip = 3;

bool repeats(const gf_stext_char* e, const gf_stext_placing& ch) {
  if (e->c != ch.c || e->font != ch.font || std::fabs(e->size - ch.size) > kSame * ch.size) return false;
  const float near = kNear * ch.layout_size, same = kSame * ch.layout_size;
  const float dx = ch.p.x - e->origin.x, dy = ch.p.y - e->origin.y;
  if (!(dx * dx + dy * dy < near * near)) return false;
  return std::fabs((ch.q.x - ch.p.x) - (e->end.x - e->origin.x)) <= same &&
         std::fabs((ch.q.y - ch.p.y) - (e->end.y - e->origin.y)) <= same;
}

float across(gf_point u, gf_point from, gf_point to) {
  return std::fabs(u.x * (to.y - from.y) - u.y * (to.x - from.x));
}

const gf_stext_char* find_in_line(const gf_stext_line* line, const gf_stext_placing& ch, int* budget) {
  if (!line->first_char || line->wmode != ch.wmode ||
      ch.u.x * line->dir.x + ch.u.y * line->dir.y < 0.999f ||
      !(across(ch.u, line->first_char->origin, ch.p) < 0.8f * ch.layout_size))
    return nullptr;
  for (const gf_stext_char* e = line->first_char; e && *budget > 0; e = e->next, --*budget)
    if (repeats(e, ch)) return e;
  return nullptr;
}

const gf_stext_char* find_earlier(const gf_stext_page* page, const gf_stext_placing& ch) {
  int lines = 0, budget = kLookbackChars;
  for (const gf_stext_block* b = page->last_block; b && lines < kLookbackLines && budget > 0; b = b->prev) {
    if (b->type != GF_STEXT_BLOCK_TEXT) {
      ++lines;
      continue;
    }
    for (const gf_stext_line* l = b->u.t.last_line; l && lines < kLookbackLines && budget > 0; l = l->prev, ++lines)
      if (const gf_stext_char* e = find_in_line(l, ch, &budget)) return e;
  }
  return nullptr;
}

}  // namespace

bool gf_stext_is_repeat(gf_stext_device* dev, const gf_stext_placing& ch, bool look_back) {
  const gf_stext_char* found = nullptr;
  const gf_stext_char* e = dev->repeat_next;
  for (int i = 0; e && i <= kEchoSkip && !found; ++i, e = e->next)
    if (repeats(e, ch)) found = e;
  if (!found && look_back) found = find_earlier(dev->page, ch);
  dev->repeat_next = found ? found->next : nullptr;
  return found != nullptr;
}

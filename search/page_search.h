// Search of one page: the hit boxes of every occurrence of the search string
// in the page's text lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/geometry.h"

// The search string as code points: a surrogate pair is one character, so
// characters above U+FFFF can be found. A lone surrogate stays a unit.
std::vector<uint32_t> search_code_points(std::u16string_view search);

// Adds to `hits` the box of every occurrence of `needle` (not empty) that
// starts at a character of the line; occurrences may overlap and never run
// past the line's end. A hit's box is the union of its characters' boxes,
// where empty boxes add nothing and an infinite one wins.
template <class Char, class Next, class Code, class Box>
void match_line(const Char* first, Next next, Code code, Box box, const std::vector<uint32_t>& needle,
                std::vector<gf_rect>& hits) {
  const size_t n = needle.size();
  for (const Char* start = first; start; start = next(start)) {
    if (static_cast<uint32_t>(code(start)) != needle[0]) continue;  // most characters start no hit
    const Char* ch = start;
    size_t matched = 0;
    gf_rect b = {0, 0, 0, 0};
    while (matched < n && ch && static_cast<uint32_t>(code(ch)) == needle[matched]) {
      gf_rect cb = box(ch);
      gf_union_rect(&b, &cb);
      ++matched;
      ch = next(ch);
    }
    if (matched == n) {
      hits.push_back(b);
    } else if (!ch) {
      return;  // the line ended: no later start can match either
    }
  }
}

// The hits of one page (0-based) of the SDK's open document, in the reading
// order of its structured text, and into `bounds` (when given) the page's
// bounds, from which the hit image takes its size: the empty rectangle when
// the page cannot be loaded. An empty search string finds nothing, loads no
// page and leaves `bounds` alone.
int search_page(int page_index, const std::u16string& search, std::vector<gf_rect>* hits,
                gf_rect* bounds = nullptr);

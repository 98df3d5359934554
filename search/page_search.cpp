#include "search/page_search.h"

gf_rect last_page_bounds = {0, 0, 0, 0};

std::vector<uint32_t> search_code_points(std::u16string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = s[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(u);
  }
  return out;
}

// The engine's document and structured-text interfaces are not part of the
// engine yet, and the SDK opens no document before they are: a page has no
// bounds and no text.
int search_page(int, const std::u16string& search, std::vector<gf_rect>* hits) {
  if (search.empty()) return 0;
  last_page_bounds = gf_rect{0, 0, 0, 0};
  if (hits) hits->clear();
  return 0;
}

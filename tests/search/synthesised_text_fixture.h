// The fixture of the runs over text that the page's load synthesises: a
// search in a scratch folder, its rows read back as hits, and whether a
// hit lies inside a rectangle of the page.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace synthesised_text_test {

using test_support::run_search_program;

struct hit {
  int page, number;
  float x0, y0, x1, y1;
};

inline std::vector<hit> hits(const std::string& csv) {
  std::vector<hit> out;
  size_t at = 0;
  while (at < csv.size()) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    hit h{};
    if (std::sscanf(csv.substr(at, end - at).c_str(), "%d,%d,%f,%f,%f,%f", &h.page, &h.number, &h.x0, &h.y0, &h.x1,
                    &h.y1) == 6)
      out.push_back(h);
    at = end + 1;
  }
  return out;
}

// Inside a PDF rectangle of a 792-unit-high page, as the rows give boxes
// (origin at the top left).
inline bool inside(const hit& h, float x0, float y0, float x1, float y1) {
  return h.x0 >= x0 - 0.5f && h.x1 <= x1 + 0.5f && h.y0 >= 792 - y1 - 0.5f && h.y1 <= 792 - y0 + 0.5f;
}

struct SynthesisedTextTest : ::testing::Test {
  test_support::scratch_folder dir;

  std::vector<hit> search(const std::string& word, const std::string& file) {
    auto r = run_search_program({"-H", "-P", "-Q", "-R", word, file}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    return hits(r.out);
  }
};

}  // namespace synthesised_text_test

// The search program's steps over one file, for the targets that search:
// opened through the SDK, its first pages searched for "e" with the rows
// written to /dev/null, and closed.
#pragma once

#include <functional>
#include <string>

namespace fuzz {

// `opened` runs on the open document before its pages are searched,
// `searched` after them, before it is closed.
void search_file(const std::string& path, int max_pages, const std::function<void()>& opened = {},
                 const std::function<void()>& searched = {});

}  // namespace fuzz

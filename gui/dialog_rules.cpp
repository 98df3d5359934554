/*
 * Works out, from plain UTF-8 strings, which button is the default and what the input path turns
 * into when the mode changes. The two mode functions look at the file system on each call and hand
 * back the original text, untrimmed, when it already suits the new mode.
 */
#include "gui/dialog_rules.h"

#include <dirent.h>
#include <sys/stat.h>

#include "gui/settings.h"
#include "platform/paths.h"

namespace orvane {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_pdf_extension(const char* name, size_t len) {
  if (len < 4) return false;
  const char* ext = name + len - 4;
  static const char lower[] = ".pdf";
  for (int i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != lower[i]) return false;
  }
  return true;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool search_possible(const std::string& input, const std::string& search_string) {
  return !input.empty() && !search_string.empty();
}

int default_button(bool answer, const std::string& search_string) {
  return answer && !search_string.empty() ? kIdSearch : kIdClose;
}

bool create_image_allowed(const std::string& output_folder) {
  return text_length(output_folder) >= 2;
}

std::string input_for_file_mode(const std::string& input) {
  std::string path = plat::trim_trailing_separator(input);
  if (!is_folder(path)) return input;
  DIR* dir = opendir(path.c_str());
  if (!dir) return std::string();
  std::string first;
  while (dirent* e = readdir(dir)) {
    size_t len = std::char_traits<char>::length(e->d_name);
    if (!has_pdf_extension(e->d_name, len)) continue;
    // readdir gives no sorted order, so the smallest name in byte order is kept: with "b.pdf"
    // held, "a.pdf" replaces it and "c.pdf" is skipped before it costs a stat.
    if (!first.empty() && first.compare(e->d_name) <= 0) continue;
    if (is_folder(join(path, e->d_name))) continue;
    first = e->d_name;
  }
  closedir(dir);
  return first.empty() ? std::string() : join(path, first);
}

std::string input_for_folder_mode(const std::string& input) {
  std::string path = plat::trim_trailing_separator(input);
  if (is_folder(path)) return input;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/a.pdf" has its slash at 0 and gives "/" rather than an empty string; "/docs/a.pdf" gives
  // "/docs".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace orvane

#include "search/csv.h"

#include <charconv>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "search/csv_number.h"
#include "search/hit_image.h"
#include "search/messages.h"
#include "search/page_search.h"

namespace {

constexpr size_t kMostImagesWaiting = 256;

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += "\",";
}

}  // namespace

std::string csv_header(int columns) {
  std::string h;
  if (columns & CSV_FOLDER) h += "\"パス名\",";
  if (columns & CSV_FILE) h += "\"ファイル名\",";
  if (columns & CSV_SEARCH) h += "\"検索文字列\",";
  if (columns & CSV_PAGE) h += "\"ページ番号\",";
  h += "\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n";
  return plat::to_ansi(h);
}

csv_text csv_rows(const search_options& o, const std::string& ansi_path, int page_number,
                  const std::vector<gf_rect>& hits) {
  auto parts = plat::split_path(ansi_path);
  std::string prefix;
  if (o.csv_columns & CSV_FOLDER) append_quoted(prefix, parts.drive + parts.folder);
  if (o.csv_columns & CSV_FILE) append_quoted(prefix, parts.name + parts.extension);
  if (o.csv_columns & CSV_SEARCH) append_quoted(prefix, o.search);
  if (o.csv_columns & CSV_PAGE) prefix += std::to_string(page_number) + ",";
  csv_text rows;
  rows.ends.reserve(hits.size());
  char line[24 + 4 * (1 + kCsvNumberRoom) + 2];
  for (size_t i = 0; i < hits.size(); ++i) {
    const gf_rect& r = hits[i];
    size_t n = static_cast<size_t>(std::to_chars(line, line + 24, i + 1).ptr - line);
    for (float v : {r.x0, r.y0, r.x1, r.y1}) {
      line[n++] = ',';
      n += format_csv_number(v, line + n);
    }
    line[n++] = '\r';
    line[n++] = '\n';
    rows.text += prefix;
    rows.text.append(line, n);
    rows.ends.push_back(rows.text.size());
  }
  return rows;
}

std::string hit_image_name(const search_options& o, const std::u16string& path, int page_number) {
  auto parts = plat::split_path(path);
  std::u16string folder = parts.folder;
  for (char16_t& c : folder) {
    if (c == u'/') c = u'_';
    else if (c == u'.') c = u'-';
  }
  std::string folder_ansi, name_ansi;
  if (!plat::utf16_to_ansi(folder, &folder_ansi) || !plat::utf16_to_ansi(parts.name, &name_ansi)) return {};
  std::string name = o.output_folder.empty() ? std::string() : o.output_folder + "/";
  name += folder_ansi + name_ansi + "-" + std::to_string(page_number) + o.image_extension;
  if (name.size() >= plat::kPathMax) return {};
  return name;
}

int write_page_hits(const std::string& ansi_path, const std::u16string& path, int page_index,
                    search_run& o) {
  std::vector<gf_rect> hits;
  gf_rect bounds = gf_empty_rect;
  int count = search_page(page_index, o.options.search_utf16, &hits, &bounds);
  // What the libraries said while the page was read comes before its rows.
  tell_library_messages(o);
  if (count <= 0) return 0;
  put_rows(o, csv_rows(o.options, ansi_path, page_index + 1, hits));
  if (o.options.image) {
    const std::string name = hit_image_name(o.options, path, page_index + 1);
    // Those that have ended have their say first. Images that have ended
    // behind one still being made each keep their file and what is held
    // behind them until it ends: past a few hundred, all are waited for.
    settle_hit_image(o, o.images.size() >= kMostImagesWaiting);
    // The rows are written before the image is begun, or, held behind
    // images under way, before it takes its name.
    flush_rows(o);
    if (output_failed(o)) return count;
    switch (start_hit_image(page_index + 1, hits, bounds, name, o.options)) {
      case hit_image_start::nothing: break;
      case hit_image_start::started: expect_hit_image(o, ansi_path, page_index + 1, name); break;
      case hit_image_start::failed: tell_image_failure(o, ansi_path, page_index + 1, name); break;
    }
  }
  return count;
}

/*
 * Builds the search's messages as strings and leaves putting them out to the caller. Except for
 * progress, which joins its parts directly, the functions in texts hand a UTF-8 format and their
 * arguments to format_message, and format_args converts the format and fills it in. Nothing is
 * kept between calls.
 */
#include "search/texts.h"

#include <cstdarg>
#include <cstdio>

#include "platform/codepage.h"

namespace {

std::string format_args(const char* fmt, va_list args) {
  // Only the format is converted, before the arguments go in: they are in the user's character set
  // already and would otherwise be converted twice.
  const std::string ansi = plat::to_ansi(fmt);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy taken before it.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, ansi.c_str(), args);
  // A failed format (n below 0) gives an empty string, as an empty message does.
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  // The size counts the terminating null, which lands on the string's own: for n = 5, 6 is passed
  // and five characters are kept.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, ansi.c_str(), again);
  va_end(again);
  return text;
}

}  // namespace

std::string format_message(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format_args(fmt, args);
  va_end(args);
  return text;
}

namespace texts {

std::string no_search_string_or_input() { return format_message("検索文字列、入力を指定してください。\n\n"); }
std::string unknown_format(const char* format) { return format_message("\nオプション　-F %s は不正です。\n\n", format); }
std::string csv_is_an_input(const std::string& path) {
  return format_message("CSVファイル\"%s\"は検索対象のファイルです。標準出力に出力します。\n", path.c_str());
}
std::string csv_not_created(const std::string& path) {
  return format_message("CSVファイル\"%s\"を作成できません。標準出力に出力します。\n", path.c_str());
}
std::string sdk_not_started() { return format_message("SDKを開始できません。\n"); }
std::string bad_search_string() { return format_message("検索文字列エラー\n"); }

std::string bad_input_name(const std::string& argument) {
  return format_message("ファイル名\"%s\"が不正です。\n", argument.c_str());
}
std::string wildcard_in_name(const std::string& path) {
  return format_message("このファイル名\"%s\"は使えません。", path.c_str());
}
std::string input_not_searchable(const std::string& path) {
  return format_message("ファイル\"%s\"を検索できません。", path.c_str());
}
std::string bad_found_name(const std::string& path) {
  return format_message("ファイル名\"%s\"が不正です。(1)\n", path.c_str());
}

std::string not_decrypted() { return format_message("ファイル復号できません\n"); }
std::string not_parsed() { return format_message("解析できません\n"); }
// The page number is printed as passed; progress, by contrast, adds 1 to its index.
std::string page_not_searched(const std::string& file, int page_number, const std::string& reason) {
  return format_message("ファイル\"%s\"のページ%dを検索できません。(%s)\n", file.c_str(), page_number, reason.c_str());
}
std::string rest_skipped(const std::string& file) {
  return format_message("ファイル\"%s\"の残りのページを省略します。\n", file.c_str());
}
std::string image_not_made(const std::string& file, int page_number, const std::string& image) {
  return format_message("ファイル\"%s\"のページ%dの画像\"%s\"を作成できません。\n", file.c_str(), page_number,
                        image.c_str());
}

std::string csv_not_written(const std::string& path, const std::string& reason) {
  return format_message("CSVファイル\"%s\"に書き込めません。(%s)\n", path.c_str(), reason.c_str());
}
std::string standard_output_not_written(const std::string& reason) {
  return format_message("標準出力にCSVを書き込めません。(%s)\n", reason.c_str());
}

std::string progress(const std::string& label, int page_index) {
  // Index 0 shows as page-1. The label is no format here, so a % in it stays as it is.
  return label + " page-" + std::to_string(page_index + 1) + "\r";
}

std::string file_not_searched(const std::string& file, const std::string& reason) {
  return format_message("ファイル\"%s\"を検索できません。(%s)\n", file.c_str(), reason.c_str());
}
std::string file_not_searched_again(const std::string& file) {
  return format_message("ファイル\"%s\"を検索できません。\n", file.c_str());
}

}  // namespace texts

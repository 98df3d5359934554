#include "search/messages.h"

#include <cstdarg>
#include <cstdio>

#include "platform/codepage.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"

void tell_text(search_options& o, const std::string& text) {
  settle_hit_image(o, false);
  if (!o.images.empty())
    o.images.back().held += text;
  else
    std::fputs(text.c_str(), stderr);
}

namespace {

// The message in the user's character set.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_args(const char* fmt, va_list args) {
  const std::string ansi = plat::to_ansi(fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, ansi.c_str(), args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, ansi.c_str(), again);
  va_end(again);
  return text;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format_args(fmt, args);
  va_end(args);
  return text;
}

std::string image_failure(const std::string& ansi_path, int page_number, const std::string& name) {
  return format("ファイル\"%s\"のページ%dの画像\"%s\"を作成できません。\n", ansi_path.c_str(), page_number,
                name.c_str());
}

}  // namespace

void tell(search_options& o, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = format_args(fmt, args);
  va_end(args);
  tell_text(o, text);
}

void expect_hit_image(search_options& o, const std::string& ansi_path, int page_number, const std::string& name) {
  o.images.push_back({ansi_path, page_number, name, {}});
}

void tell_image_failure(search_options& o, const std::string& ansi_path, int page_number, const std::string& name) {
  tell_text(o, image_failure(ansi_path, page_number, name));
  o.exit_code = 1;
}

void settle_hit_image(search_options& o, bool wait) {
  while (!o.images.empty()) {
    const int result = qm_api_finish_hit_image(wait);
    if (result == QM_JOB_RUNNING) return;
    const pending_hit_image image = std::move(o.images.front());
    o.images.pop_front();
    // Told here, before what was held behind the image.
    if (result != QM_OK) {
      std::fputs(image_failure(image.file, image.page, image.name).c_str(), stderr);
      o.exit_code = 1;
    }
    std::fputs(image.held.c_str(), stderr);
  }
}
